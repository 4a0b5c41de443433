/*
 * Answers the calls that scripts make on host objects and classes. A call arrives by the general
 * callback or by the flat one, which passes plain numbers and has no script thread; a flat call
 * that cannot be answered returns -1, and its exception is kept in a shared slot for the general
 * call that follows. The general path first tries a direct stub on the held object, then Dispatch,
 * which asks direct calls, API class overrides, events and finally reflection. Every route sets
 * the current context first, and objects from the id table are used under a pin.
 */
#include "bridge/method_calls.h"

#include <algorithm>
#include <exception>
#include <span>
#include <utility>

#include "bridge/async_tasks.h"
#include "bridge/bridge_services.h"
#include "bridge/direct_call_table.h"
#include "bridge/event_connections.h"
#include "bridge/extension_methods.h"
#include "bridge/object_roles.h"
#include "bridge/plugin_text.h"
#include "core/call_context.h"
#include "core/luau_core.h"
#include "core/luau_values.h"
#include "core/script_reentry.h"
#include "core/thread_data_manager.h"
#include "platform/engine/component.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/object/object_cast.h"

namespace corvend::bridge {

using core::LuauContext;
using core::LuauCore;
namespace luau_values = core::luau_values;
using object::Type;
using object::TypeOf;
using object::Value;

namespace {

using detail::Bytes;
using detail::Str;

// A cheap filter before the event lookup. The length test leaves out a bare "On", but a name such
// as "once" still passes; FindEventForName decides, and a null from it lets the name go on as an
// ordinary method.
bool StartsWithOn(std::string_view name) {
  return name.size() >= 3 && (name[0] == 'o' || name[0] == 'O') && (name[1] == 'n' || name[1] == 'N');
}

// A scene object stands for itself and a component for its owner; anything else gives null, which
// Dispatch takes to mean that the scene access rule does not apply.
engine::SceneObject* SceneObjectOf(const Value& v) {
  object::Object* o = v.AsObject();
  if (auto* so = object::ObjectCast<engine::SceneObject>(o)) return so;
  if (auto* c = object::ObjectCast<engine::Component>(o)) return c->sceneObject();
  return nullptr;
}

std::string Quoted(std::string_view s) { return "\"" + Str(s) + "\""; }

// Gives Dispatch something to point at for a static call, so its target reference is valid in both
// cases and IsNull() tells them apart.
const Value kNoTarget = nullptr;

// Kept out of line so that the string building does not swell the call paths that use it. The
// result is that of LuauError, ready to be returned as the answer of the call.
[[gnu::noinline]] int32_t MemberThrew(void* thread, const Type& t, std::string_view methodName, const char* what) {
  return LuauCore::LuauError(thread, "Error: Exception thrown in method " + Str(t.Name()) + "." + Str(methodName) +
                                         ": " + what);
}

// A member that threw under a flat call: the plugin's general call of it, made next,
// reports it instead of running the member a second time.
struct FlatCallFailure {
  // Null means that no failure is being kept; the other two fields have meaning only when this is
  // set.
  const DirectCallStub* stub = nullptr;
  // Compared by address and never dereferenced, so it does not need to keep the object alive.
  const object::Object* target = nullptr;
  std::exception_ptr error;
};
// A single slot: a flat call that throws fills it, the next general call takes it, and a further
// flat call empties it. It therefore never holds more than the latest failure.
FlatCallFailure g_flatCallFailure;

// The failure `flat` kept for this call, reported as the stub's own would be.
[[gnu::noinline]] int32_t FlatCallFailed(void* thread, const Type& t, std::string_view methodName,
                                         std::exception_ptr error) {
  // Rethrowing is the way to reach what() from an exception_ptr. An exception not derived from
  // std::exception passes through here to the catch-all in Answer.
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return MemberThrew(thread, t, methodName, e.what());
  }
}

// The stub of an instance call on an id table entry, when nothing before the stub in the
// general dispatch would answer the call: the entry is an object, and the default
// protected-scene rule lets the call through. Null otherwise.
[[gnu::always_inline]] inline const DirectCallStub* StubForHeld(LuauContext context, const Value* held,
                                                                std::string_view methodName,
                                                                const CallArguments& args) {
  // Boxed values are left to Dispatch, which works on a copy of them.
  if (held == nullptr || !held->IsObject()) return nullptr;
  const object::Object& o = *held->AsObject();
  const DirectCallStub* stub = DirectCallTable::Get().StubFor(o.GetType(), methodName, args);
  if (stub == nullptr) return nullptr;
  // DefaultRuleBlocks knows the default rule alone. Once another rule is installed its answer
  // proves nothing, so the call goes to Dispatch, which asks the installed rule. The Protected
  // context is exempt, as it is there.
  if (context != LuauContext::Protected &&
      (!BridgeServices::Get().isAccessBlocked.IsDefault() || ObjectRoles::DefaultRuleBlocks(context, o)))
    return nullptr;
  return stub;
}

// An instance call on an object held by id that a stub serves (StubForHeld). False leaves
// the call to Dispatch, which then answers it from the start.
[[gnu::always_inline]] inline bool CallStubOnObject(LuauContext context, int32_t instanceId,
                                                    std::string_view methodName, const CallArguments& args,
                                                    const FlatCallFailure& flat, int32_t& result) {
  // The casts fold two tests into one: a count of -1 becomes 4294967295 and fails like a count
  // that is too large. Dispatch then writes the error message.
  if (static_cast<uint32_t>(args.count) > static_cast<uint32_t>(kMaxParameters)) return false;
  // Taken before the lookup, because held points into the id table and is used until the member
  // has returned.
  const core::ThreadDataManager::ObjectPin pin;
  const Value* held = core::ThreadDataManager::FindObjectOrNull(instanceId);
  const DirectCallStub* stub = StubForHeld(context, held, methodName, args);
  if (stub == nullptr) return false;
  const object::Object& o = *held->AsObject();
  const Type& t = o.GetType();
  // Both stub and target must match, since the kept exception belongs to one member on one object.
  // On a match the member is not run again, so its side effects do not happen twice; otherwise the
  // kept failure is dropped.
  if (flat.stub == stub && flat.target == &o) [[unlikely]] {
    result = FlatCallFailed(args.thread, t, methodName, flat.error);
    return true;
  }
  // Watched: a member seen running script code is never made a flat call.
  const core::ScriptReentry::Scope watch(core::ScriptReentry::Mode::Watched);
  try {
    result = stub->RunOnOwnType(context, *held, args);
  } catch (const std::exception& e) {
    result = MemberThrew(args.thread, t, methodName, e.what());
  }
  // Read after the run, whether the member returned or threw. Script code may run in a general
  // call but not in a flat one, so a member seen doing so here is withdrawn before a flat call has
  // to refuse it.
  if (watch.Entered() && stub->AnswersFlat()) [[unlikely]]
    stub->DeclineFlat();
  return true;
}

// A flat call whose member tried to run script code: refused (the VM cannot be entered
// from there), and the member takes the general call from now on.
[[gnu::noinline]] void FlatCallReentered(const DirectCallStub& stub) noexcept {
  // Once the stub has declined, later calls return here, so the message is logged once per stub
  // and not at each call.
  if (!stub.AnswersFlat()) return;
  try {
    // Comes before the message is built: the string work can throw, and the stub must have
    // declined by then.
    stub.DeclineFlat();
    engine::Debug::LogError("[Corvend] " + Str(stub.type().Name()) + "." + Str(stub.method().Name()) +
                            " ran script code inside a direct call from compiled script code; that script "
                            "code was refused, and the member takes the general call path from now on");
  } catch (...) {
    // Out of memory: the stub declines already.
  }
}

}  // namespace

void MethodCalls::Install() {
  // A second handler would run both resets twice for each context reset, so repeated calls do
  // nothing.
  static bool installed = false;
  if (installed) return;
  installed = true;
  LuauCore::onResetInstance.Add([](LuauContext context) {
    AsyncTasks::ResetContext(context);
    EventConnections::ResetContext(context);
  });
}

int32_t MethodCalls::CallMethodCallback(int32_t context, void* thread, int32_t instanceId,
                                        const char* classNamePtr, int32_t classNameSize,
                                        const char* methodNamePtr, int32_t methodNameLength,
                                        int32_t /*methodNameAtom*/, int32_t numParameters,
                                        const int32_t* kinds, const void* const* data,
                                        const int32_t* sizes, const int32_t* isTable,
                                        int32_t* shouldYield) {
  const auto ctx = static_cast<LuauContext>(context);
  core::CallContext::CurrentContext = ctx;
  if (shouldYield != nullptr) *shouldYield = 0;
  // Before the core is ready the call answers with zero return values and raises no error.
  if (!LuauCore::IsReady()) return 0;
  return Answer(ctx, thread, instanceId, classNamePtr, classNameSize, methodNamePtr, methodNameLength,
                numParameters, kinds, data, sizes, isTable, shouldYield);
}

int32_t MethodCalls::Answer(LuauContext ctx, void* thread, int32_t instanceId, const char* classNamePtr,
                            int32_t classNameSize, const char* methodNamePtr, int32_t methodNameLength,
                            int32_t numParameters, const int32_t* kinds, const void* const* data,
                            const int32_t* sizes, const int32_t* isTable, int32_t* shouldYield) {
  // Context and yield flag are set here as well, so Answer does not depend on its caller having
  // done it. Of all the routes below, just the task branch of Dispatch raises the flag again.
  core::CallContext::CurrentContext = ctx;
  if (shouldYield != nullptr) *shouldYield = 0;
  // Taken by this call, whichever way it goes: it is the one the flat call declined.
  FlatCallFailure flat;
  // The slot is emptied before any member runs, so a call nested inside this one cannot pick up
  // the same failure. The null test spares the usual call the exchange.
  if (g_flatCallFailure.stub != nullptr) [[unlikely]]
    flat = std::exchange(g_flatCallFailure, {});
  try {
    // The names are read in place: the plugin keeps them alive for the call, and nothing
    // of the dispatch keeps a view past it (texts that stay are copied).
    const std::string_view method = Bytes(methodNamePtr, methodNameLength);
    int32_t result = 0;
    // An empty class name marks an instance call, the one kind a stub can answer this early. A
    // false result has run nothing, so Dispatch can start over with the same arguments.
    if (classNameSize < 1 &&
        CallStubOnObject(ctx, instanceId, method, CallArguments{thread, numParameters, kinds, data, sizes, isTable},
                         flat, result))
      return result;
    const std::string_view cls = classNameSize < 1 ? std::string_view() : Bytes(classNamePtr, classNameSize);
    const CallArguments args{thread, numParameters, kinds, data, sizes, isTable};
    return Dispatch(ctx, instanceId, cls, method, args, shouldYield);
  } catch (const std::exception& e) {
    // Exceptions end here and become script errors, so none travels on into the plugin that made
    // the call.
    return LuauCore::LuauError(thread, "Error: " + Str(e.what()));
  } catch (...) {
    return LuauCore::LuauError(thread, "Error: unknown exception in a host method call");
  }
}

// Returns the kind given by RunFlat, with the number in result, or -1 to ask for the general call.
// There is no script thread here, so an error cannot be raised on the spot; it is kept for that
// general call to report.
int32_t MethodCalls::CallFlatMethodCallback(int32_t context, int32_t instanceId, const char* methodNamePtr,
                                            int32_t methodNameLength, int32_t numParameters, const double* arguments,
                                            double* result) noexcept {
  if (g_flatCallFailure.stub != nullptr) [[unlikely]]
    g_flatCallFailure = {};  // never left for another call
  // Declared outside the try, like the scope below, because the handler needs to know how far the
  // call came.
  const DirectCallStub* stub = nullptr;
  const object::Object* target = nullptr;
  // Closed: nothing the member runs may use a VM state.
  const core::ScriptReentry::Scope closed(core::ScriptReentry::Mode::Closed);
  try {
    const auto ctx = static_cast<LuauContext>(context);
    core::CallContext::CurrentContext = ctx;
    // The local arrays have room for three arguments, so a longer call is declined before they are
    // set up.
    if (numParameters < 0 || numParameters > 3) return -1;
    // The arguments as the plugin encodes numbers for the general call.
    const int32_t kinds[3] = {POD_DOUBLE, POD_DOUBLE, POD_DOUBLE};
    const void* const data[3] = {&arguments[0], &arguments[1], &arguments[2]};
    const int32_t sizes[3] = {0, 0, 0};
    const int32_t isTable[3] = {0, 0, 0};
    const CallArguments args{nullptr, numParameters, kinds, data, sizes, isTable};
    const core::ThreadDataManager::ObjectPin pin;
    const Value* held = core::ThreadDataManager::FindObjectOrNull(instanceId);
    stub = StubForHeld(ctx, held, Bytes(methodNamePtr, methodNameLength), args);
    if (stub == nullptr) return -1;
    // Set last, just before the member runs. A target that is still null in the handler means that
    // the lookup threw, not the member, and then nothing is kept and the general call starts
    // afresh.
    target = held->AsObject();
    const int32_t kind = stub->RunFlat(ctx, *held, args, result);
    // The member has finished and its result stands; the stub is withdrawn for the calls to come.
    if (closed.Entered()) [[unlikely]]
      FlatCallReentered(*stub);
    return kind;
  } catch (...) {
    // The exception is stored with the stub and object it came from, which is what
    // CallStubOnObject compares before reporting it.
    if (target != nullptr) g_flatCallFailure = {stub, target, std::current_exception()};
    if (closed.Entered() && stub != nullptr) [[unlikely]]
      FlatCallReentered(*stub);
    return -1;
  }
}

// Asks the possible answerers in a fixed order and stops at the first that takes the call. A
// non-negative result is the number of values written for the script; a negative one means that
// the call failed.
int32_t MethodCalls::Dispatch(LuauContext context, int32_t instanceId, std::string_view className,
                              std::string_view methodName, const CallArguments& args, int32_t* shouldYield) {
  void* thread = args.thread;
  // Must come before the spans below: a count of -1 cast to size_t would give them an enormous
  // length.
  if (args.count > kMaxParameters || args.count < 0) {
    return LuauCore::LuauError(thread, "Error: " + Str(methodName) + " was called with " +
                                           std::to_string(args.count) +
                                           " arguments; a host method takes at most " +
                                           std::to_string(kMaxParameters));
  }
  BridgeServices& services = BridgeServices::Get();

  const std::span<const int32_t> kinds(args.kinds, static_cast<size_t>(args.count));
  const std::span<const void* const> data(args.data, static_cast<size_t>(args.count));
  const std::span<const int32_t> sizes(args.sizes, static_cast<size_t>(args.count));

  // Static call on a class the scripts know by name: its API object has the first word,
  // then the call goes on on the served type. Otherwise an instance call.
  const Type* t = nullptr;
  if (!className.empty()) {
    if (core::BaseLuaAPIClass* api = services.findAPIClass(className)) {
      t = &api->GetAPIType();
      // A negative result from an override has two meanings, and this counter separates them. With
      // 4 errors before and 4 after, the override did not know the method and the search goes on;
      // with 5 after, it has already raised an error and a second one must not follow.
      const uint64_t raised = LuauCore::ScriptErrorsRaised();
      const int32_t r = api->OverrideStaticMethod(context, thread, methodName, args.count, kinds, data, sizes);
      if (r >= 0) return r;
      if (LuauCore::ScriptErrorsRaised() != raised) return -1;  // it failed the call
    } else {
      // Can be null for an unknown class. The call is then treated as an instance call, and if the
      // id finds nothing either, the error below includes the class name.
      t = services.findStaticType(className);
    }
  }
  // An object target is the id table's own value (pinned: it outlives anything the call
  // purges); a boxed value is copied, so the call works on a copy as it always has.
  const core::ThreadDataManager::ObjectPin pin;
  const Value* held = &kNoTarget;
  Value copied;
  if (t == nullptr) {
    held = &core::ThreadDataManager::FindObjectReference(thread, instanceId);
    if (!held->IsNull() && !held->IsObject()) {
      copied = *held;
      held = &copied;
    }
  }
  const Value& target = *held;
  if (t == nullptr) {
    if (target.IsNull()) {
      return LuauCore::LuauError(thread, "Error: InstanceId not currently available for " +
                                             std::to_string(instanceId) + " " + Str(methodName) +
                                             " " + Str(className) + " (" +
                                             luau_values::LuaThreadToString(thread) + ")");
    }
    t = &target.GetType();
    if (context != LuauContext::Protected) {
      // The tests run from cheap to specific: the rule is asked about engine objects that are not
      // destroyed and that belong to a scene object. Plain host objects pass without it.
      const auto* e = object::ObjectCast<engine::EngineObject>(target.AsObject());
      std::string scene;
      if (e != nullptr && !e->IsDestroyed() && SceneObjectOf(target) != nullptr &&
          services.isAccessBlocked(context, target, scene)) {
        return LuauCore::LuauError(thread, "[Corvend] Access denied when trying to call method " +
                                               e->name() + "." + Str(methodName) +
                                               ". Full type name: " + Str(t->FullName()));
      }
    }
  }
  const std::string_view shortName = t->Name();

  // Direct call.
  try {
    int32_t result = 0;
    if (DirectCallTable::Get().CallMethodDirectly(context, *t, methodName, target, args, result)) return result;
  } catch (const std::exception& e) {
    // Caught here and not left to Answer, whose message would lack the type and the method.
    return MemberThrew(thread, *t, methodName, e.what());
  }

  // Member override of the target's exact type (or a descendant type its API object names).
  if (!target.IsNull()) {
    if (core::BaseLuaAPIClass* api = services.findMemberAPIClass(*t)) {
      const auto* e = object::ObjectCast<engine::EngineObject>(target.AsObject());
      // Tested before the override runs, so an API class is not handed a destroyed engine object
      // and the script gets a message that names the call.
      if (e != nullptr && e->IsDestroyed()) {
        return LuauCore::LuauError(thread, "Attempt to call method " + Str(shortName) + "." + Str(methodName) +
                                               " but the object is already destroyed. You may need to check "
                                               "if the object is undefined before calling this method.");
      }
      const uint64_t raised = LuauCore::ScriptErrorsRaised();
      // A named local, so it lasts until the override has returned.
      const MemberOverrideTarget overrideTarget(instanceId);
      const int32_t r = api->OverrideMemberMethod(context, thread, target, methodName, args.count, kinds, data, sizes);
      if (r >= 0) return r;
      if (LuauCore::ScriptErrorsRaised() != raised) return -1;  // it failed the call
    }
  }

  // Placed after the overrides, so an API class may answer IsA itself. A missing or non-string
  // argument becomes an empty name and goes through the same type lookup.
  if (methodName == "IsA") {
    core::PooledString typeName =
        luau_values::GetParameterAsString(0, args.count, args.kinds, args.data, args.sizes);
    const std::string name = typeName ? *typeName : std::string();
    const Type* u = services.getTypeFromString(name);
    if (u == nullptr) {
      return LuauCore::LuauError(thread, "Error: Unknown type " + Quoted(name) + " when calling " +
                                             Str(shortName) + ".IsA");
    }
    // The named type is asked whether it can hold the target's type, so a base type answers true
    // for a derived target and not the other way round.
    luau_values::WritePropertyToThreadBoolean(thread, u->IsAssignableFrom(*t));
    return 1;
  }

  if (StartsWithOn(methodName)) {
    if (const object::EventMember* ev = EventConnections::FindEventForName(*t, methodName))
      return EventConnections::Connect(context, *t, *ev, target, methodName, args);
  }

  // Filled once from the raw arguments, then shared by overload matching and by parsing, so both
  // work on the same objects.
  ResolvedObjects objects;
  ArgumentMatching::UnrollPodObjects(args, objects);
  const FindMethodResult found = FindMethod(context, *t, methodName, args, objects);
  if (found.method == nullptr) {
    const std::string where = Str(shortName) + "(" + std::to_string(instanceId) + ")";
    // The messages go from the most to the least specific finding. A refused overload was a full
    // match, so it is reported first; with a known name, "could not match parameter types" means
    // that the count fitted, and "No version" that it did not.
    if (found.insufficientContext)
      return LuauCore::LuauError(thread, "Error: Method " + Str(methodName) + " on " + Str(shortName) +
                                             " is not allowed in this context (" +
                                             core::ContextName(context) +
                                             "). Full type name: " + Str(t->FullName()));
    if (!found.nameFound)
      return LuauCore::LuauError(thread, "Error: Method " + Str(methodName) + " not found on " + where);
    if (found.countFound)
      return LuauCore::LuauError(thread, "Error: Method " + Str(methodName) +
                                             " could not match parameter types on " + where);
    return LuauCore::LuauError(thread, "Error: No version of " + Str(methodName) + " on " + where +
                                           " takes " + std::to_string(args.count) + " parameters.");
  }
  const object::Method& m = *found.method;

  // A static method named through a type that inherits it: the API object of the type
  // that declares it has its word too (its refusals must not be bypassed by naming a
  // subclass).
  if (target.IsNull() && m.IsStatic() && &m.DeclaringType() != t) {
    // Looked up by the declaring type, since the type named in the call has had its turn already.
    if (core::BaseLuaAPIClass* api = services.findMemberAPIClass(m.DeclaringType())) {
      const uint64_t raised = LuauCore::ScriptErrorsRaised();
      const int32_t r = api->OverrideStaticMethod(context, thread, methodName, args.count, kinds, data, sizes);
      if (r >= 0) return r;
      if (LuauCore::ScriptErrorsRaised() != raised) return -1;  // it failed the call
    }
  }

  std::vector<Value> parsed;
  std::string why;
  // The first parameter of an extension method is the target, which the script does not pass as an
  // argument; it is put in front of the parsed values later.
  const auto params = found.extension ? m.Parameters().subspan(1) : m.Parameters();
  if (!ArgumentMatching::ParseParameterData(args, params, objects, found.attachContext, parsed, why)) {
    engine::Debug::LogError(why);
    return LuauCore::LuauError(thread, "Error: Unable to parse parameters for " + Str(shortName) + " " +
                                           Str(m.Name()) + ": " + why);
  }
  // The first slot belongs to the context parameter. For a method taking a context and a number,
  // the script passes one argument and the bridge supplies the other.
  if (found.attachContext) parsed[0] = Value(context);
  // Fills in what the script left off. With three parameters, the last two defaulting to 5 and 6,
  // one argument gives a parsed size of 1, and the loop appends 5 and then 6.
  for (size_t i = parsed.size(); !found.extension && i < params.size(); ++i) parsed.push_back(params[i].defaultValue);

  std::string refusal;
  // Has to wait for the parsed values, because what is refused depends on the objects passed. It
  // runs before the extension target is inserted, so index 0 is still the first argument here.
  if (context != LuauContext::Protected && IsProtectedObjectCall(context, *t, target, m, parsed, refusal))
    return LuauCore::LuauError(thread, refusal);

  if (found.extension) parsed.insert(parsed.begin(), target);
  if (m.GetReturnKind() == object::ReturnKind::Task || m.GetReturnKind() == object::ReturnKind::TaskWithResult) {
    bool yield = false;
    const int32_t r = AsyncTasks::InvokeMethodAsync(context, thread, *t, m, target, parsed, yield);
    // A failed start leaves shouldYield at the 0 set on entry, so the script is not suspended for
    // a task that never began.
    if (r < 0) return r;
    if (shouldYield != nullptr) *shouldYield = yield ? 1 : 0;
    return r;
  }

  Value result;
  try {
    result = m.IsStatic() ? m.InvokeStatic(parsed) : m.Invoke(target, parsed);
  } catch (const std::exception& e) {
    return LuauCore::LuauError(thread, "Error: Exception thrown in method " + Str(shortName) + "." +
                                           Str(m.Name()) + ": " + e.what());
  }
  // An attached context or an extension target takes the first place in parsed, and the offset of
  // 1 keeps it out of the search for out parameters.
  return WriteMethodReturnValuesToThread(thread, *t, m, result, parsed,
                                         found.attachContext || found.extension ? 1 : 0);
}

// Searches in three passes: overloads with the right count, overloads whose missing tail has
// defaults, then extension methods. The first match ends the search even when it is not allowed,
// so a refused overload is never replaced by a looser one. The flags record how far the search
// came, for the error text in Dispatch.
FindMethodResult MethodCalls::FindMethod(LuauContext context, const Type& t, std::string_view name,
                                         const CallArguments& args, const ResolvedObjects& objects) {
  FindMethodResult r;
  const auto methods = t.GetMethods(name);
  if (!methods.empty()) r.nameFound = true;
  const size_t n = static_cast<size_t>(args.count);
  for (const object::Method* m : methods) {
    const auto ps = m->Parameters();
    const bool exact = ps.size() == n;
    // One parameter more than the arguments is accepted if the first is a context marked for
    // attaching. Two arguments thus fit a method with three parameters that starts with such a
    // context.
    if (!exact && !(ps.size() == n + 1 && ps[0].type == &TypeOf<LuauContext>() &&
                    m->GetAttribute<object::AttachContext>() != nullptr))
      continue;
    r.countFound = true;
    if (!ArgumentMatching::MatchParameters(args, ps, objects, !exact)) continue;
    // Array types skip the member permission list; for other types the answer depends on the
    // calling context.
    if (t.IsArray() || BridgeServices::Get().isMemberAllowed(t, *m, context)) {
      r.method = m;
      r.attachContext = !exact;
    } else {
      r.insufficientContext = true;
    }
    return r;
  }
  // Trailing parameters with defaults may be left off, as the engine's own languages
  // allow; only when no overload takes exactly the arguments given.
  for (const object::Method* m : methods) {
    const auto ps = m->Parameters();
    // The range starts at the first parameter without an argument. One argument against three
    // parameters checks the second and the third, and both must be optional.
    if (ps.size() <= n || !std::all_of(ps.begin() + static_cast<std::ptrdiff_t>(n), ps.end(),
                                       [](const object::Parameter& p) { return p.isOptional; }))
      continue;
    r.countFound = true;
    if (!ArgumentMatching::MatchParameters(args, ps, objects, false)) continue;
    if (t.IsArray() || BridgeServices::Get().isMemberAllowed(t, *m, context))
      r.method = m;
    else
      r.insufficientContext = true;
    return r;
  }
  // Extension methods take the target as their first parameter.
  for (const object::Method* m : ExtensionMethods::GetCachedExtensionMethods(t)) {
    if (m->Name() != name) continue;
    r.nameFound = true;
    const auto ps = m->Parameters();
    // One more than the arguments, as the target fills the first parameter. Defaults are not
    // considered for extension methods, which is why Dispatch does not append any for them.
    if (ps.size() != n + 1) continue;
    r.countFound = true;
    // Matching starts at the second parameter, so the script's first argument is compared with the
    // first one after the target.
    if (!ArgumentMatching::MatchParameters(args, ps.subspan(1), objects, false)) continue;
    if (BridgeServices::Get().isMemberAllowed(t, *m, context)) {
      r.method = m;
      r.extension = true;
    } else {
      r.insufficientContext = true;
    }
    return r;
  }
  return r;
}

// Writes the return value, then the out parameters in declaration order, and returns how many
// values were written, or -1 if one could not be. A method that returns an int and has one out
// parameter gives 2.
int32_t MethodCalls::WriteMethodReturnValuesToThread(void* thread, const Type& t, const object::Method& m,
                                                     const Value& returnValue,
                                                     std::span<const Value> parsed, size_t argOffset) {
  const Type* r = &m.ReturnType();
  // An array's element accessors answer boxed elements; anything else (a length, an
  // index) keeps its own type.
  if (t.IsArray() && r == &object::TypeOf<object::Value>() && t.ElementType() != nullptr) r = t.ElementType();
  int32_t n = 0;
  // A void method writes a null and counts it, so a successful call has at least one value and out
  // parameters start at the second place.
  if (r->IsVoid() || returnValue.IsNull())
    luau_values::WritePropertyToThreadNull(thread);
  else if (!luau_values::WritePropertyToThread(thread, returnValue, *r))
    return -1;
  ++n;
  const auto ps = m.Parameters();
  // parsed and the parameter list use the same indexes, including the leading slot that argOffset
  // skips. The second bound guards against a parsed list shorter than the parameters.
  for (size_t i = argOffset; i < ps.size() && i < parsed.size(); ++i) {
    if (!ps[i].isOut) continue;
    if (parsed[i].IsNull())
      luau_values::WritePropertyToThreadNull(thread);
    else if (!luau_values::WritePropertyToThread(thread, parsed[i], *ps[i].type))
      return -1;
    ++n;
  }
  return n;
}

// Returns true when the call must be refused, with the reason in error. Dispatch asks it for
// contexts other than Protected, on top of its own target check, because the object at risk may be
// an argument of a static method and not the target.
bool MethodCalls::IsProtectedObjectCall(LuauContext context, const Type& /*t*/, const Value& target,
                                        const object::Method& m, std::span<const Value> parsed,
                                        std::string& error) {
  BridgeServices& services = BridgeServices::Get();
  const std::string_view name = m.Name();
  std::string scene;
  // By the type that declares the method: the base object's statics can be named through
  // any type that inherits them.
  const bool onEngineObject = &m.DeclaringType() == &TypeOf<engine::EngineObject>();
  if (onEngineObject && name == "Instantiate" && !parsed.empty() && services.isAccessBlocked(context, parsed[0], scene)) {
    // A copy would hand the game the platform's objects and everything they hold.
    const auto* e = object::ObjectCast<engine::EngineObject>(parsed[0].AsObject());
    error = "[Corvend] Access denied when trying to call Object.Instantiate() on a protected object " +
            Quoted(e != nullptr ? e->name() : std::string());
    return true;
  }
  if (onEngineObject && name == "Instantiate") {
    const size_t n = m.Parameters().size();
    // The parent's place follows from the overload: second of two or three parameters, last of
    // four. SIZE_MAX stands for no parent and fails the bounds test. A three-parameter overload
    // may hold something else in second place, so the value must also prove to be a Transform.
    const size_t parentIndex = (n == 2 || n == 3) ? 1 : n == 4 ? 3 : SIZE_MAX;
    if (parentIndex < parsed.size() && object::ObjectCast<engine::Transform>(parsed[parentIndex].AsObject()) &&
        services.isAccessBlocked(context, parsed[parentIndex], scene)) {
      error = "[Corvend] Access denied when trying call Object.Instantiate() with a parent transform "
              "inside a protected scene " + Quoted(scene);
      return true;
    }
  }
  // Scene objects and components are tested separately because the message names them differently;
  // a null argument is let through to the method itself.
  if (onEngineObject && (name == "Destroy" || name == "DestroyImmediate") && !parsed.empty() &&
      !parsed[0].IsNull()) {
    object::Object* o = parsed[0].AsObject();
    if (auto* so = object::ObjectCast<engine::SceneObject>(o)) {
      if (services.isAccessBlocked(context, parsed[0], scene)) {
        error = "[Corvend] Access denied when trying to destroy a protected SceneObject " + Quoted(so->name());
        return true;
      }
    } else if (auto* c = object::ObjectCast<engine::Component>(o)) {
      if (services.isAccessBlocked(context, parsed[0], scene)) {
        // The message prefers the owner's name and falls back to the component's own when there is
        // no owner.
        engine::SceneObject* owner = c->sceneObject();
        error = "[Corvend] Access denied when trying to destroy a protected Component " +
                Quoted(owner != nullptr ? owner->name() : c->name());
        return true;
      }
    }
  }
  // Both ends of the move are tested: first the transform being moved, so nothing is taken out of
  // a protected scene, then the new parent, so nothing is put into one.
  if (name == "SetParent" && object::ObjectCast<engine::Transform>(target.AsObject())) {
    if (services.isAccessBlocked(context, target, scene)) {
      error = "[Corvend] Access denied when trying set parent of a transform inside a protected scene " +
              Quoted(scene);
      return true;
    }
    if (!parsed.empty() && object::ObjectCast<engine::Transform>(parsed[0].AsObject()) &&
        services.isAccessBlocked(context, parsed[0], scene)) {
      error = "[Corvend] Access denied when trying set parent to a transform inside a protected scene " +
              Quoted(scene);
      return true;
    }
  }
  return false;
}

}  // namespace corvend::bridge
