#pragma once

#include "bridge/custom_type_api.h"

namespace corvend::api {

// Particle systems: emission at one position with the shape applied, and a fresh
// emit-parameter record.
class ParticleSystemAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(ParticleSystemAPI)

 public:
  // Setting: the most particles one EmitAtPosition call emits; larger counts are cut to
  // it, so a script cannot stall the frame with one call.
  static inline int32_t maxEmitCount = 10'000;

  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<ParticleSystemAPI>(); }
  int32_t OverrideStaticMethod(core::LuauContext context, void* thread, std::string_view methodName,
                               int32_t numParameters, std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
  int32_t OverrideMemberMethod(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view methodName, int32_t numParameters,
                               std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
