#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/luau_context.h"
#include "platform/object/type.h"
#include "platform/object/value.h"

namespace corvend::core {

// Base of the API override objects the API registration hands to the script host. The
// host keys them by the short name of the type they stand for.
//
// The four overrides answer -1 when they do not handle the access (the caller goes on
// with its own lookup), 0 when they handled it and pushed nothing, n > 0 when they
// pushed n values onto the thread. A failing override marks the thread errored, logs
// and answers 0: -1 never reports an error.
class BaseLuaAPIClass {
 public:
  virtual ~BaseLuaAPIClass() = default;
  // The engine or program type this override answers for.
  virtual const object::Type& GetAPIType() const = 0;
  virtual int32_t OverrideStaticMethod(LuauContext /*context*/, void* /*thread*/,
                                       std::string_view /*methodName*/, int32_t /*numParameters*/,
                                       std::span<const int32_t> /*parameterDataPODTypes*/,
                                       std::span<const void* const> /*parameterDataPtrs*/,
                                       std::span<const int32_t> /*parameterDataSizes*/) {
    return -1;
  }
  virtual int32_t OverrideMemberMethod(LuauContext /*context*/, void* /*thread*/,
                                       const object::Value& /*targetObject*/,
                                       std::string_view /*methodName*/, int32_t /*numParameters*/,
                                       std::span<const int32_t> /*parameterDataPODTypes*/,
                                       std::span<const void* const> /*parameterDataPtrs*/,
                                       std::span<const int32_t> /*parameterDataSizes*/) {
    return -1;
  }
  virtual int32_t OverrideMemberGetter(LuauContext /*context*/, void* /*thread*/,
                                       const object::Value& /*targetObject*/,
                                       std::string_view /*getterName*/) {
    return -1;
  }
  // Whether this class overrides OverrideMemberGetter: a read may then skip asking it.
  // Claimed by default, so a class that says nothing is always asked; a class answers
  // with DeclaresMemberGetter<Self>(), which follows its declarations.
  virtual bool OverridesMemberGetter() const { return true; }
  virtual int32_t OverrideMemberSetter(LuauContext /*context*/, void* /*thread*/,
                                       const object::Value& /*targetObject*/,
                                       std::string_view /*setterName*/, int32_t /*dataType*/,
                                       const void* /*dataPtr*/, int32_t /*dataPtrSize*/) {
    return -1;
  }
  // Types deriving from the API type that the same override answers for; empty for none.
  virtual std::vector<const object::Type*> GetDescendantTypes() const { return {}; }
};

// Whether Api (or a base between it and BaseLuaAPIClass) declares its own
// OverrideMemberGetter: the member found through Api belongs to BaseLuaAPIClass otherwise.
template <class Api>
constexpr bool DeclaresMemberGetter() {
  return !std::is_same_v<decltype(&Api::OverrideMemberGetter), decltype(&BaseLuaAPIClass::OverrideMemberGetter)>;
}

}  // namespace corvend::core
