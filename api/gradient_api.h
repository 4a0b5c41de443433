#pragma once

#include "bridge/custom_type_api.h"

namespace corvend::api {

// Colour gradients: arrays of zeroed colour or alpha keys for scripts to fill in.
class GradientAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(GradientAPI)

 public:
  // Setting: the most keys one factory call makes; larger counts are cut to it (a
  // gradient keeps only eight keys of each kind anyway).
  static inline int32_t maxKeyCount = 1024;

  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<GradientAPI>(); }
  int32_t OverrideStaticMethod(core::LuauContext context, void* thread, std::string_view methodName,
                               int32_t numParameters, std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
