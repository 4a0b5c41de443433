#pragma once

// ColliderAPI and CharacterControllerAPI: a ray against one collider, answered as the
// hit record or nil instead of the engine's out parameter.

#include "bridge/custom_type_api.h"

namespace corvend::api {

// Serves the collider base type and its box, sphere, capsule and mesh subtypes.
class ColliderAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(ColliderAPI)

 public:
  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<ColliderAPI>(); }
  std::vector<const object::Type*> GetDescendantTypes() const override;
  int32_t OverrideMemberMethod(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view methodName, int32_t numParameters,
                               std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

class CharacterControllerAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(CharacterControllerAPI)

 public:
  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<CharacterControllerAPI>(); }
  int32_t OverrideMemberMethod(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view methodName, int32_t numParameters,
                               std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
