#pragma once

// RigidbodyAPI: AddForce_ForceMode(force, mode), a force with the mode given as a number
// (0 force, 1 impulse, 2 velocity change, 5 acceleration).

#include "bridge/custom_type_api.h"

namespace corvend::api {

class RigidbodyAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(RigidbodyAPI)

 public:
  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<RigidbodyAPI>(); }
  int32_t OverrideMemberMethod(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view methodName, int32_t numParameters,
                               std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
