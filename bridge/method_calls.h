#pragma once

// Script method calls by name: the host's method callback resolves the target, keeps Game
// scripts away from protected scenes, runs a direct-call stub when one serves the call,
// answers "IsA" and event connections ("on" + event name), and otherwise picks an
// overload by reflection, converts the arguments, invokes the method and writes its
// result and out parameters back. A method returning an unfinished task suspends the
// calling thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/argument_matching.h"
#include "core/luau_context.h"
#include "platform/object/member.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::bridge {

struct FindMethodResult {
  bool nameFound = false;
  bool countFound = false;
  bool insufficientContext = false;
  bool attachContext = false;
  // The method is an extension method: the target goes first, the call has no target.
  bool extension = false;
  const object::Method* method = nullptr;
};

class MethodCalls {
 public:
  // Empties a reset context's waiting threads and event connections when the host resets
  // it; safe to call again.
  static void Install();

  // The plugin's method callback. Nothing thrown crosses back into the plugin.
  static int32_t CallMethodCallback(int32_t context, void* thread, int32_t instanceId,
                                    const char* classNamePtr, int32_t classNameSize,
                                    const char* methodNamePtr, int32_t methodNameLength,
                                    int32_t methodNameAtom, int32_t numParameters,
                                    const int32_t* firstParameterType,
                                    const void* const* firstParameterData,
                                    const int32_t* firstParameterSize,
                                    const int32_t* firstParameterIsTable, int32_t* shouldYield);

  // The plugin's flat call callback (plugin/luau_plugin.h): a call that a stub answers
  // with numbers alone; -1 for every other call.
  static int32_t CallFlatMethodCallback(int32_t context, int32_t instanceId, const char* methodNamePtr,
                                        int32_t methodNameLength, int32_t numParameters, const double* arguments,
                                        double* result) noexcept;

  // The callback's work without the host's readiness test; catches everything.
  static int32_t Answer(core::LuauContext context, void* thread, int32_t instanceId,
                        const char* classNamePtr, int32_t classNameSize, const char* methodNamePtr,
                        int32_t methodNameLength, int32_t numParameters, const int32_t* kinds,
                        const void* const* data, const int32_t* sizes, const int32_t* isTable,
                        int32_t* shouldYield);
  // The dispatch once the host is ready; may throw (the callback catches).
  static int32_t Dispatch(core::LuauContext context, int32_t instanceId, std::string_view className,
                          std::string_view methodName, const CallArguments& args, int32_t* shouldYield);

  // The first overload of `name` on t (inherited ones included) whose parameters fit.
  static FindMethodResult FindMethod(core::LuauContext context, const object::Type& t,
                                     std::string_view name, const CallArguments& args,
                                     const ResolvedObjects& objects);

  // The result (as the method's return type; an array's elements as its element type),
  // then each out parameter's value. Returns the number of values written.
  static int32_t WriteMethodReturnValuesToThread(void* thread, const object::Type& t,
                                                 const object::Method& m,
                                                 const object::Value& returnValue,
                                                 std::span<const object::Value> parsed,
                                                 size_t argOffset);

  // Whether calling `m` on t from `context` is refused because one of its arguments (or
  // the target) lies in a protected scene; `error` is the refusal.
  static bool IsProtectedObjectCall(core::LuauContext context, const object::Type& t,
                                    const object::Value& target, const object::Method& m,
                                    std::span<const object::Value> parsed, std::string& error);
};

}  // namespace corvend::bridge
