/*
 * Declares the API class that serves AnimatorOverrideController to scripts and takes over one of
 * its methods.
 */
#pragma once

#include "bridge/custom_type_api.h"

namespace corvend::api {

// Animator override controllers: one clip overridden by the name of the clip it replaces.
class AnimatorOverrideControllerAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(AnimatorOverrideControllerAPI)

 public:
  const object::Type& GetAPIType() const override;
  // Worked out from what this class itself declares; it declares a method override and no member
  // getter.
  bool OverridesMemberGetter() const override {
    return core::DeclaresMemberGetter<AnimatorOverrideControllerAPI>();
  }
  // A negative result means the call was not handled; otherwise it is the number of values pushed.
  int32_t OverrideMemberMethod(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view methodName, int32_t numParameters,
                               std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
