/*
 * Lets Luau scripts add console commands, run delayed actions and work the console window. Calls
 * that need the calling context arrive at an OverrideStaticMethod, are wrapped in an Args reader
 * and go to a function that checks them; simpler statics are plain registered methods. A script
 * function is kept as a handle stamped with its context's generation, and CallScript is the way
 * back into the VM, refusing a stale stamp. Each context's thread, generation and lists sit in a
 * ContextState, which a reset or the startup hook clears. Install must run first to register types
 * and subscribe to resets.
 */
#include "devconsole/script_console.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bridge/custom_type_api.h"
#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "core/luau_state.h"
#include "core/luau_values.h"
#include "devconsole/dev_console.h"
#include "platform/engine/debug.h"
#include "platform/engine/startup_hooks.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::devconsole {

namespace {

using core::LuauContext;
using core::LuauCore;
using core::LuauPlugin;
namespace luau_values = core::luau_values;

constexpr std::string_view kNamespace = "Corvend.DevConsole";
// The usage text in kCreateUsage spells this number out, so the two have to change together.
constexpr size_t kMaxScriptParameters = 5;

// One script function the console holds: its context and its handle in that context's
// VM state, valid only while the state it was made in lives (the generation).
struct ScriptFunction {
  LuauContext context;
  int32_t handle;
  uint64_t generation;
};

struct ContextState {
  // Null until the first call needs it, and null again after a reset, because a thread cannot
  // outlive the VM state it belongs to.
  void* thread = nullptr;  // the host's own thread the calls are made on
  uint64_t generation = 1;  // advanced by every reset
  // Weak, so this list does not keep a command alive; entries may be expired or unregistered until
  // LiveCommands prunes them.
  std::vector<std::weak_ptr<Command>> commands;
  std::vector<engine::RoutineHandle> delayed;
};

// Protected has slot 1 and any other value slot 0, so a further context would need a slot of its
// own. The array is static, so references to a slot stay valid across calls.
ContextState& StateOf(LuauContext context) {
  static ContextState states[2];
  return states[context == LuauContext::Protected ? 1 : 0];
}

// Calls go on a thread of the host's own rather than the one that made the function: a
// script's thread may be lent to other runs afterwards, or be gone.
void* CallThread(LuauContext context) {
  ContextState& s = StateOf(context);
  if (s.thread != nullptr) return s.thread;
  // Compiled once and shared by both contexts. If the compile throws, the static stays
  // uninitialised and the next call tries again.
  static const std::vector<uint8_t> bytecode = [] {
    const ::CompilationResult* r = LuauPlugin::CompileCode("return", "devconsole", core::LuauOptimizationLevel::Baseline);
    if (r == nullptr || r->Compiled == 0) throw std::runtime_error("the console's script thread could not be compiled");
    return std::vector<uint8_t>(r->Data, r->Data + r->DataSize);
  }();
  void* thread = LuauPlugin::CreateThread(context, bytecode, "devconsole", -1, false);
  if (thread == nullptr) throw std::runtime_error("no script thread for the console");
  LuauPlugin::PinThread(thread);
  // Stored only after creation and pinning have succeeded, so a throw above leaves the cache empty
  // and the next call starts afresh.
  s.thread = thread;
  return thread;
}

// Both tests matter: the generation rejects a function from an earlier state even when the context
// is running again, and the activity test rejects a current stamp while the context is not
// running.
bool Live(const ScriptFunction& f) {
  return f.generation == StateOf(f.context).generation && core::LuauState::IsContextActive(f.context);
}

// Calls `f` with the arguments (text, or nil for none). Throws when the function's state
// has gone or the call raised an error (the plugin has reported the script's error); a
// function that yields has started and counts as run.
void CallScript(const ScriptFunction& f, const std::vector<std::any>& args, std::string_view what) {
  // Tested before CallThread, so a stale function does not cause a new thread to be made in the
  // state that replaced its own.
  if (!Live(f)) throw std::runtime_error(std::string(what) + ": the script context that made it has been reset");
  void* thread = CallThread(f.context);
  // Counts completed writes only, so the handler pops exactly what was pushed: if the third
  // argument throws, two values come off and the thread's stack is balanced for the next call.
  int32_t pushed = 0;
  try {
    for (const std::any& a : args) {
      // Only a std::string is passed as text. An empty any, or one holding another type, reaches
      // the script as nil.
      if (const auto* text = std::any_cast<std::string>(&a)) {
        luau_values::WritePropertyToThreadString(thread, *text);
      } else {
        luau_values::WritePropertyToThreadNull(thread);
      }
      ++pushed;
    }
  } catch (...) {
    // A failing Pop is swallowed so that the rethrow below still reports the error that stopped
    // the arguments.
    try {
      if (pushed > 0) core::LuauPluginRaw::Pop(thread, pushed);
    } catch (...) {
    }
    throw;
  }
  if (LuauPlugin::CallMethodOnThread(thread, f.handle, pushed) < 0)
    throw std::runtime_error(std::string(what) + " raised an error");
}

// Parameter data carries the handle as a double, hence the narrowing. The stamp is the generation
// at this moment, so call it while handling the script call that supplied the handle: one stamped
// 3 is refused once a reset moves the context to 4.
std::shared_ptr<ScriptFunction> MakeFunction(LuauContext context, double handle) {
  return std::make_shared<ScriptFunction>(
      ScriptFunction{context, static_cast<int32_t>(handle), StateOf(context).generation});
}

// Argument readers over one call's parameters.
struct Args {
  void* thread;
  int32_t count;
  std::span<const int32_t> kinds;
  std::span<const void* const> data;
  std::span<const int32_t> sizes;

  bool IsFunction(int32_t i) const { return i < count && kinds[i] == POD_LUAFUNCTION && data[i] != nullptr; }
  // Does no checks of its own; IsFunction must have returned true for the same index.
  double Function(int32_t i) const { return *static_cast<const double*>(data[i]); }
  // An index past the end counts as nil, which lets optional trailing arguments be left out or
  // passed as nil with the same result.
  bool IsNil(int32_t i) const { return i >= count || kinds[i] == POD_NULL; }
  // Text, nil as empty; false for anything else.
  bool Text(int32_t i, std::string& out) const {
    if (IsNil(i)) {
      out.clear();
      return true;
    }
    // Numbers are refused here rather than converted to text.
    if (kinds[i] != POD_STRING || data[i] == nullptr) return false;
    // Takes the length from sizes instead of looking for a terminator, so embedded zero bytes are
    // kept.
    out.assign(static_cast<const char*>(data[i]), static_cast<size_t>(sizes[i]));
    return true;
  }
  template <class T>
  object::Ref<T> Object(int32_t i) const {
    if (i >= count || kinds[i] != POD_OBJECT || data[i] == nullptr) return {};
    const object::Value v =
        luau_values::GetParameterAsObject(i, count, kinds.data(), data.data(), sizes.data(), thread);
    return v.GetRef<T>();
  }
};

// Registered commands of the context that are still in the registry.
std::vector<std::weak_ptr<Command>>& LiveCommands(LuauContext context) {
  auto& list = StateOf(context).commands;
  DevConsoleComponent* console = DevConsole::ExistingConsole();
  if (console == nullptr) {
    list.clear();
    return list;
  }
  // The set lets one pass over the registry and one over the list do the pruning, instead of
  // searching the registry for each entry.
  std::unordered_set<const Command*> registered;
  registered.reserve(console->Commands().size());
  for (const auto& c : console->Commands()) registered.insert(c.get());
  std::erase_if(list, [&](const std::weak_ptr<Command>& w) {
    std::shared_ptr<Command> c = w.lock();
    // Being alive is not enough: a script may still hold a ScriptCommand whose command has left
    // the registry, and that one must stop counting towards the limit.
    return !c || !registered.contains(c.get());
  });
  return list;
}

// Drops finished routines first, so the size of the returned list is the number still waiting. The
// reference is to the stored list, and InvokeScriptDelayed appends through it.
std::vector<engine::RoutineHandle>& PendingActions(LuauContext context) {
  auto& list = StateOf(context).delayed;
  std::erase_if(list, [](const engine::RoutineHandle& h) { return h.isDone(); });
  return list;
}

constexpr std::string_view kCreateUsage =
    "Error: Command.Create takes a name, aliases, a help text, up to 5 parameters (Parameter.Create), a callback "
    "function and, with parameters, an optional default callback function";

// Reads the arguments from left to right with one index. For (name, aliases, help, p1, p2, f, g)
// the parameter loop stops at 5, f becomes the callback, g at 6 the default callback, and the
// index ends at 7, equal to the count.
int32_t CreateCommand(LuauContext context, const Args& a) {
  std::string name, aliases, help;
  if (a.count < 4 || !a.Text(0, name) || !a.Text(1, aliases) || !a.Text(2, help))
    return LuauCore::LuauError(a.thread, kCreateUsage);
  if (name.size() > ScriptConsole::kMaxNameLength || aliases.size() > ScriptConsole::kMaxNameLength ||
      help.size() > ScriptConsole::kMaxHelpLength)
    return LuauCore::LuauError(a.thread, "Error: Command.Create: the name and aliases may have at most " +
                                             std::to_string(ScriptConsole::kMaxNameLength) +
                                             " bytes each and the help text at most " +
                                             std::to_string(ScriptConsole::kMaxHelpLength));
  std::vector<Parameter> params;
  int32_t i = 3;
  for (; i < a.count && !a.IsFunction(i); ++i) {
    object::Ref<ScriptParameter> p = a.Object<ScriptParameter>(i);
    // The size is tested before the push, so a sixth parameter is refused rather than dropped.
    if (!p || params.size() == kMaxScriptParameters) return LuauCore::LuauError(a.thread, kCreateUsage);
    params.push_back(p->parameter);
  }
  // The loop also ends when the arguments run out; IsFunction is then false, so a missing callback
  // gets the usage error.
  if (!a.IsFunction(i)) return LuauCore::LuauError(a.thread, kCreateUsage);
  std::shared_ptr<ScriptFunction> callback = MakeFunction(context, a.Function(i++));
  std::shared_ptr<ScriptFunction> fallback;
  if (i < a.count) {
    // A default callback is accepted only alongside parameters. Without them a function in this
    // place falls through to the error, while an explicit nil passes.
    if (a.IsFunction(i) && !params.empty()) {
      fallback = MakeFunction(context, a.Function(i));
    } else if (!a.IsNil(i)) {
      return LuauCore::LuauError(a.thread, kCreateUsage);
    }
    ++i;
  }
  // Anything left after the optional default callback is an error.
  if (i != a.count) return LuauCore::LuauError(a.thread, kCreateUsage);

  auto command = Command::Create(name, aliases, help, nullptr);
  // A script's arguments come as they were typed; the function converts them itself.
  for (Parameter& p : params) p.SetType<std::string>();
  command->Parameters = std::move(params);
  // Captured by value below. Capturing the command itself would make it own a callback that owns
  // it, and it would never be freed.
  const size_t n = command->Parameters.size();
  // The command can outlive the VM state behind the handle; CallScript then throws instead of
  // calling it.
  command->callback = [callback, n](const std::vector<std::any>& args) {
    if (args.size() != n) throw std::invalid_argument("argument count");
    CallScript(*callback, args, "the command's script callback");
  };
  if (fallback)
    command->DefaultCallback = [fallback] { CallScript(*fallback, {}, "the command's script default callback"); };

  auto made = object::MakeRef<ScriptCommand>();
  made->command = std::move(command);
  made->context = context;
  luau_values::WritePropertyToThreadObject(a.thread, object::Value(made));
  return 1;
}

int32_t AddScriptCommand(LuauContext context, const Args& a) {
  // Reading before the count is checked is fine, as Object returns an empty reference for an index
  // beyond the count.
  object::Ref<ScriptCommand> c = a.Object<ScriptCommand>(0);
  if (a.count < 1 || a.count > 2 || !c || !c->command)
    return LuauCore::LuauError(a.thread, "Error: DevConsole.AddCommand takes a command (Command.Create) and an "
                                         "optional bool, onlyInDevBuild");
  // The command's handles belong to the context that made it. Listed under another one, it would
  // not be dropped when its maker resets.
  if (c->context != context)
    return LuauCore::LuauError(a.thread, "Error: DevConsole.AddCommand: the command was made by another context");
  bool onlyInDevBuild = false;
  if (a.count == 2 && !a.IsNil(1)) {
    if (a.kinds[1] != POD_BOOL || a.data[1] == nullptr)
      return LuauCore::LuauError(a.thread, "Error: DevConsole.AddCommand: onlyInDevBuild must be a bool");
    // Bool parameters are stored as doubles, so the value is read as one and compared with zero.
    onlyInDevBuild = *static_cast<const double*>(a.data[1]) != 0;
  }
  // Pruned only when full: a flood of refused adds stays cheap.
  std::vector<std::weak_ptr<Command>>* mine = &StateOf(context).commands;
  // With 256 entries of which 10 have left the registry, pruning leaves 246 and the add goes
  // ahead. With all 256 still registered the script gets false, not an error.
  if (mine->size() >= ScriptConsole::kMaxCommandsPerContext) mine = &LiveCommands(context);
  bool added = false;
  if (mine->size() < ScriptConsole::kMaxCommandsPerContext) {
    added = DevConsole::AddCommand(c->command, onlyInDevBuild);
    if (added) mine->push_back(c->command);
  }
  luau_values::WritePropertyToThreadBoolean(a.thread, added);
  return 1;
}

int32_t InvokeScriptDelayed(LuauContext context, const Args& a) {
  if (a.count != 2 || !a.IsFunction(0) || a.kinds[1] != POD_DOUBLE || a.data[1] == nullptr)
    return LuauCore::LuauError(a.thread, "Error: DevConsole.InvokeDelayed takes a function and a delay in seconds");
  double delay = *static_cast<const double*>(a.data[1]);
  // NaN and negatives, minus infinity included, become 0; plus infinity becomes 1e9 seconds; a
  // finite delay such as 2.5 is left alone.
  if (!std::isfinite(delay) || delay < 0) delay = std::isnan(delay) || delay < 0 ? 0 : 1e9;
  auto& pending = PendingActions(context);
  if (pending.size() >= ScriptConsole::kMaxDelayedActionsPerContext)
    return LuauCore::LuauError(a.thread, "Error: DevConsole.InvokeDelayed: this context already has " +
                                             std::to_string(ScriptConsole::kMaxDelayedActionsPerContext) +
                                             " actions waiting");
  std::shared_ptr<ScriptFunction> action = MakeFunction(context, a.Function(0));
  pending.push_back(DevConsole::InvokeDelayed(
      [action] {
        // An action whose context has gone ends quietly; without this test CallScript would throw
        // and the handler would log an error for it.
        if (!Live(*action)) return;
        // By now the script call that queued the action has returned, so a failure is logged
        // rather than passed on.
        try {
          CallScript(*action, {}, "a delayed console action");
        } catch (const std::exception& e) {
          engine::Debug::LogError(std::string("[Corvend] ") + e.what());
        }
      },
      static_cast<float>(delay)));
  return 0;
}

// The script-visible statics that need no script function.
struct ScriptDevConsole {
  static void LogSeperator(const std::string& message) { DevConsole::LogSeperator(message); }
  static void LogCommand(const std::string& name) { DevConsole::LogCommand(name); }
  static void DisableToggleKey() { DevConsole::DisableToggleKey(); }
  static void EnableConsole() { DevConsole::EnableConsole(); }
  static void DisableConsole() { DevConsole::DisableConsole(); }
  static void OpenConsole() { DevConsole::OpenConsole(); }
  static void CloseConsole() { DevConsole::CloseConsole(); }
  static void ClearConsole() { DevConsole::ClearConsole(); }
  static void ClearActiveConsoleContext() { DevConsole::ClearActiveConsoleContext(); }
};

class DevConsoleAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(DevConsoleAPI)

 public:
  const object::Type& GetAPIType() const override { return object::TypeOf<ScriptDevConsole>(); }
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<DevConsoleAPI>(); }
  int32_t OverrideStaticMethod(LuauContext context, void* thread, std::string_view methodName, int32_t n,
                               std::span<const int32_t> kinds, std::span<const void* const> data,
                               std::span<const int32_t> sizes) override {
    const Args a{thread, n, kinds, data, sizes};
    if (methodName == "AddCommand") return AddScriptCommand(context, a);
    if (methodName == "InvokeDelayed") return InvokeScriptDelayed(context, a);
    // Reports the name as not handled here, which covers the statics registered on
    // ScriptDevConsole itself.
    return -1;
  }
};

class CommandAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(CommandAPI)

 public:
  const object::Type& GetAPIType() const override { return object::TypeOf<ScriptCommand>(); }
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<CommandAPI>(); }
  int32_t OverrideStaticMethod(LuauContext context, void* thread, std::string_view methodName, int32_t n,
                               std::span<const int32_t> kinds, std::span<const void* const> data,
                               std::span<const int32_t> sizes) override {
    if (methodName != "Create") return -1;
    return CreateCommand(context, Args{thread, n, kinds, data, sizes});
  }
};

// A ScriptCommand that did not come from CreateCommand has no command, and its name then reads as
// empty.
std::string CommandName(const ScriptCommand& c) { return c.command ? c.command->Name : std::string(); }
std::string CommandHelp(const ScriptCommand& c) { return c.command ? c.command->HelpText : std::string(); }
std::string ParameterName(const ScriptParameter& p) { return p.parameter.Name; }
std::string ParameterHelp(const ScriptParameter& p) { return p.parameter.HelpText; }

// Unlike OnContextReset, it neither drops commands from the console nor stops routines; it only
// clears the records kept here. The generation is advanced, not set back to 1, so a function kept
// from before cannot match a new stamp.
void ForgetEverything() {
  for (LuauContext c : {LuauContext::Game, LuauContext::Protected}) {
    ContextState& s = StateOf(c);
    s.thread = nullptr;
    ++s.generation;
    s.commands.clear();
    s.delayed.clear();
  }
}

}  // namespace

// Applies the same byte limits as CreateCommand, but refuses by throwing, since a registered
// method has no thread argument to raise a Luau error on.
object::Ref<ScriptParameter> ScriptParameter::Create(const std::string& name, const std::string& helpText) {
  if (name.size() > ScriptConsole::kMaxNameLength || helpText.size() > ScriptConsole::kMaxHelpLength)
    throw std::invalid_argument("Parameter.Create: the name may have at most " +
                                std::to_string(ScriptConsole::kMaxNameLength) + " bytes and the help text at most " +
                                std::to_string(ScriptConsole::kMaxHelpLength));
  auto p = object::MakeRef<ScriptParameter>();
  p->parameter = Parameter::Create(name, helpText);
  return p;
}

void ScriptConsole::OnContextReset(LuauContext context) {
  ContextState& s = StateOf(context);
  ++s.generation;  // every function of the old state is dead from here on
  s.thread = nullptr;
  // The generation has already moved on, so a script function reached while commands are dropped
  // or routines stopped is refused.
  DevConsoleComponent* console = DevConsole::ExistingConsole();
  if (console != nullptr) {
    for (const auto& w : s.commands)
      if (std::shared_ptr<Command> c = w.lock()) console->DropCommand(c);
    for (const auto& h : s.delayed) console->StopRoutine(h);
  }
  s.commands.clear();
  s.delayed.clear();
}

// Asking for a count also prunes the list behind it, and DelayedActionCount does the same.
size_t ScriptConsole::CommandCount(LuauContext context) { return LiveCommands(context).size(); }
size_t ScriptConsole::DelayedActionCount(LuauContext context) { return PendingActions(context).size(); }

void ScriptConsole::Install() {
  static bool done = false;
  if (done) return;
  // Set before the work starts, so a later call does nothing even if this one throws part way.
  done = true;
  using object::Arg;
  object::Module& m = object::DefineModule("Corvend.DevConsole");
  const object::LuauAPIAttribute both(object::LuauAPIAttribute::kAllContexts);
  object::Register<ScriptDevConsole>(m, kNamespace, "DevConsole")
      .Static()
      .Method<&ScriptDevConsole::LogSeperator>("LogSeperator", {Arg("message", std::string())})
      .Method<&ScriptDevConsole::LogCommand>("LogCommand", {Arg("name")})
      .Method<&ScriptDevConsole::DisableToggleKey>("DisableToggleKey")
      .Method<&ScriptDevConsole::EnableConsole>("EnableConsole")
      .Method<&ScriptDevConsole::DisableConsole>("DisableConsole")
      .Method<&ScriptDevConsole::OpenConsole>("OpenConsole")
      .Method<&ScriptDevConsole::CloseConsole>("CloseConsole")
      .Method<&ScriptDevConsole::ClearConsole>("ClearConsole")
      .Method<&ScriptDevConsole::ClearActiveConsoleContext>("ClearActiveConsoleContext");
  object::Register<ScriptCommand>(m, kNamespace, "Command")
      .Property<&CommandName>("Name")
      .Property<&CommandHelp>("HelpText");
  object::Register<ScriptParameter>(m, kNamespace, "Parameter")
      .Method<&ScriptParameter::Create>("Create", {Arg("name"), Arg("helpText", std::string())})
      .Property<&ParameterName>("Name")
      .Property<&ParameterHelp>("HelpText")
      .Attribute(both);
  object::Register<DevConsoleAPI>(m, kNamespace, "DevConsoleAPI")
      .Base<bridge::BaseLuaAPIObject>()
      .Constructor<>()
      .Attribute(both);
  object::Register<CommandAPI>(m, kNamespace, "CommandAPI")
      .Base<bridge::BaseLuaAPIObject>()
      .Constructor<>()
      .Attribute(both);
  LuauCore::onResetInstance.Add([](LuauContext context) { OnContextReset(context); });
  engine::StartupHooks::Register(engine::StartupPhase::SubsystemRegistration, "ScriptConsole.Reset",
                                 &ForgetEverything);
}

}  // namespace corvend::devconsole
