#pragma once

// Script "new" on a class name: the class's public constructor whose parameters fit the
// arguments, or a value type's default value. Failures mark the thread errored, are
// logged and answer no value.

#include <cstdint>
#include <string_view>

#include "bridge/argument_matching.h"
#include "core/luau_context.h"
#include "platform/object/type.h"

namespace corvend::bridge {

class Constructors {
 public:
  // The plugin's constructor callback. Nothing thrown crosses back into the plugin.
  static int32_t ConstructorCallback(int32_t context, void* thread, const char* classNamePtr,
                                     int32_t classNameSize, int32_t classNameAtom,
                                     int32_t numParameters, const int32_t* firstParameterType,
                                     const void* const* firstParameterData,
                                     const int32_t* firstParameterSize,
                                     const int32_t* firstParameterIsTable);
  // The callback's work without the host's readiness test; catches everything.
  static int32_t Answer(core::LuauContext context, void* thread, const char* classNamePtr,
                        int32_t classNameSize, int32_t numParameters, const int32_t* kinds,
                        const void* const* data, const int32_t* sizes, const int32_t* isTable);
  static int32_t Construct(core::LuauContext context, std::string_view className,
                           const CallArguments& args);
  static int32_t RunConstructor(core::LuauContext context, const object::Type& t,
                                const CallArguments& args);
  static const object::Constructor* FindConstructor(const object::Type& t, const CallArguments& args,
                                                    const ResolvedObjects& objects, bool& countFound);
};

}  // namespace corvend::bridge
