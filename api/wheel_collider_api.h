#pragma once

// WheelColliderAPI: a wheel's ground contact and world pose as results instead of the
// engine's out parameters.

#include "bridge/custom_type_api.h"

namespace corvend::api {

class WheelColliderAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(WheelColliderAPI)

 public:
  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<WheelColliderAPI>(); }
  // GetGroundHit(): the contact record (1) or nothing off the ground (0).
  // GetWorldPose(): position and rotation (2).
  int32_t OverrideMemberMethod(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view methodName, int32_t numParameters,
                               std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
