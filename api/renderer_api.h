#pragma once

#include "bridge/custom_type_api.h"

namespace corvend::api {

// Renderers and their subtypes: a material slot set by index, on the renderer's own
// copies (SetMaterial) or on the shared materials (SetSharedMaterial).
class RendererAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(RendererAPI)

 public:
  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<RendererAPI>(); }
  std::vector<const object::Type*> GetDescendantTypes() const override;
  int32_t OverrideMemberMethod(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view methodName, int32_t numParameters,
                               std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
