/*
 * Declares the script-side override for volume profiles, a single class that names its engine type
 * and handles member calls on it.
 */
#pragma once

#include "bridge/custom_type_api.h"

namespace corvend::api {

// The post-processing volume profile: its depth-of-field override and its list of
// override components.
class VolumeProfileAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(VolumeProfileAPI)

 public:
  // The key passed to the profile's TryGet, so it must match the component's name there exactly,
  // or GetDepthOfField returns no result.
  static constexpr std::string_view kDepthOfField = "DepthOfField";

  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<VolumeProfileAPI>(); }
  int32_t OverrideMemberMethod(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view methodName, int32_t numParameters,
                               std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
