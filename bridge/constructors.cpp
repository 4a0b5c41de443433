/*
 * Serves a script's "new" on a class name, from the plugin's raw arrays to the value pushed on the
 * thread. ConstructorCallback sets the context, Answer turns exceptions into logged failures, and
 * Construct copies the arguments and finds the type. An API class may answer "new" itself;
 * otherwise RunConstructor checks access, picks a constructor by argument count and kinds,
 * converts the arguments and writes the new object. The return value is the number of values
 * pushed, or -1 when an API class raised a script error.
 */
#include "bridge/constructors.h"

#include <array>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "bridge/bridge_services.h"
#include "core/call_context.h"
#include "core/luau_core.h"
#include "core/luau_values.h"
#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"

namespace corvend::bridge {

using core::LuauContext;
using core::LuauCore;
namespace luau_values = core::luau_values;
using object::Type;
using object::Value;

namespace {

// Refusals on this path mark the thread errored and are logged; the script gets no value.
int32_t Fail(void* thread, const std::string& text) {
  core::ThreadDataManager::Error(thread);
  engine::Debug::LogError(text);
  return 0;
}

}  // namespace

int32_t Constructors::ConstructorCallback(int32_t context, void* thread, const char* classNamePtr,
                                          int32_t classNameSize, int32_t /*classNameAtom*/,
                                          int32_t numParameters, const int32_t* kinds,
                                          const void* const* data, const int32_t* sizes,
                                          const int32_t* isTable) {
  const auto ctx = static_cast<LuauContext>(context);
  // Set even when the host is not ready, so the current context is that of the latest call either
  // way.
  core::CallContext::CurrentContext = ctx;
  if (!LuauCore::IsReady()) return 0;
  return Answer(ctx, thread, classNamePtr, classNameSize, numParameters, kinds, data, sizes, isTable);
}

int32_t Constructors::Answer(LuauContext ctx, void* thread, const char* classNamePtr, int32_t classNameSize,
                             int32_t numParameters, const int32_t* kinds, const void* const* data,
                             const int32_t* sizes, const int32_t* isTable) {
  core::CallContext::CurrentContext = ctx;
  // Nothing may escape from here, since the caller is the plugin and cannot handle a C++
  // exception.
  try {
    core::PooledString cls = luau_values::PtrToStringUTF8(classNamePtr, classNameSize);
    // The view points into `cls`, which therefore has to live until Construct returns. A missing
    // string becomes an empty class name.
    return Construct(ctx, cls ? std::string_view(*cls) : std::string_view(),
                     CallArguments{thread, numParameters, kinds, data, sizes, isTable});
  } catch (const std::exception& e) {
    return Fail(thread, "Error: constructor failed: " + std::string(e.what()));
  } catch (...) {
    return Fail(thread, "Error: constructor failed");
  }
}

int32_t Constructors::Construct(LuauContext context, std::string_view className, const CallArguments& args) {
  // Must come before the copy: the local arrays hold kMaxParameters entries, so a count of 21
  // would write past their end, and a negative one would turn into a huge size_t below.
  if (args.count > kMaxParameters || args.count < 0) {
    return Fail(args.thread, "Error: New on " + std::string(className) + " was called with " +
                                 std::to_string(args.count) + " arguments; at most " +
                                 std::to_string(kMaxParameters) + " are allowed.");
  }
  // The plugin's arrays may change under a nested call: this call works on its own copy.
  std::array<int32_t, kMaxParameters> kinds{}, sizes{}, tables{};
  std::array<const void*, kMaxParameters> data{};
  for (int32_t i = 0; i < args.count; ++i) {
    kinds[i] = args.kinds[i];
    sizes[i] = args.sizes[i];
    data[i] = args.data[i];
    // A null table array becomes zeros, which reads the same as no argument being a table.
    tables[i] = args.isTable != nullptr ? args.isTable[i] : 0;
  }
  const CallArguments copy{args.thread, args.count, kinds.data(), data.data(), sizes.data(), tables.data()};
  BridgeServices& services = BridgeServices::Get();
  const Type* t = nullptr;
  if (core::BaseLuaAPIClass* api = services.findAPIClass(className)) {
    t = &api->GetAPIType();
    const auto n = static_cast<size_t>(args.count);
    // A negative result from the override can mean "not handled" or "failed with a script error".
    // Comparing this counter before and after tells them apart: unchanged means the ordinary
    // constructor is tried, changed means the call ends with -1.
    const uint64_t raised = LuauCore::ScriptErrorsRaised();
    const int32_t r = api->OverrideStaticMethod(context, args.thread, "new", args.count, {kinds.data(), n},
                                                {data.data(), n}, {sizes.data(), n});
    if (r >= 0) return r;
    if (LuauCore::ScriptErrorsRaised() != raised) return -1;  // it failed the call
  } else {
    // Reached only when no API object is registered under the name; a registered one has already
    // supplied its type.
    t = services.findStaticType(className);
  }
  if (t == nullptr) {
    // An unknown class is only logged. Unlike the refusals through Fail, it does not mark the
    // thread errored.
    engine::Debug::Log("Constructor on " + std::string(className) + " failed. Types not found.");
    return 0;
  }
  return RunConstructor(context, *t, copy);
}

// Takes the first constructor that fits, in the order the type lists them, without ranking several
// that fit. countFound lets the caller tell a wrong number of arguments from wrong kinds.
const object::Constructor* Constructors::FindConstructor(const Type& t, const CallArguments& args,
                                                         const ResolvedObjects& objects, bool& countFound) {
  countFound = false;
  for (const object::Constructor* c : t.Constructors()) {
    if (c->Parameters().size() != static_cast<size_t>(args.count)) continue;
    countFound = true;
    if (ArgumentMatching::MatchParameters(args, c->Parameters(), objects, false)) return c;
  }
  return nullptr;
}

int32_t Constructors::RunConstructor(LuauContext context, const Type& t, const CallArguments& args) {
  void* thread = args.thread;
  const std::string shortName(t.Name());
  // Checked before arguments are resolved or converted, so a refused context causes no work on the
  // type.
  if (!BridgeServices::Get().isAllowed(t, context)) {
    return Fail(thread, "[Corvend] Access denied when trying to call New on " + shortName +
                            " from context " + core::ContextName(context));
  }
  // A value type without a public constructor yields its default value, and any arguments are
  // ignored on this path.
  if (!t.HasPublicConstructor() && t.IsValueType()) {
    Value def = t.DefaultValue();
    if (def.IsNull()) return Fail(thread, "Error: " + shortName + " has no default value.");
    if (!luau_values::WritePropertyToThread(thread, def, t)) return 0;
    return 1;
  }
  // Resolved once and shared by matching and conversion, so both see the same objects.
  ResolvedObjects objects;
  ArgumentMatching::UnrollPodObjects(args, objects);
  bool countFound = false;
  const object::Constructor* c = FindConstructor(t, args, objects, countFound);
  // With constructors of one and two parameters, three arguments give "No version of New", while
  // two of the wrong kind give "No matching New".
  if (c == nullptr) {
    return Fail(thread, countFound ? "Error: No matching New found for " + shortName
                                   : "Error: No version of New on " + shortName + " takes " +
                                         std::to_string(args.count) + " parameters.");
  }
  std::vector<Value> parsed;
  std::string why;
  // Can still fail after a match: nil fits an Int32 parameter by kind, but conversion refuses it.
  // The precise reason is logged first, then the general message.
  if (!ArgumentMatching::ParseParameterData(args, c->Parameters(), objects, false, parsed, why)) {
    engine::Debug::LogError(why);
    return Fail(thread, "Error: Unable to parse parameters for " + shortName + " constructor.");
  }
  // Declared outside the try so that only the constructor's own exceptions are reported as thrown
  // in New; one from the write below goes to the handler in Answer.
  Value made;
  try {
    made = c->Invoke(parsed);
  } catch (const std::exception& e) {
    return Fail(thread, "Error: Exception thrown in New on " + shortName + ": " + std::string(e.what()));
  }
  // Written as the requested type t; when the write is refused the script gets no value.
  if (!luau_values::WritePropertyToThread(thread, made, t)) return 0;
  return 1;
}

}  // namespace corvend::bridge
