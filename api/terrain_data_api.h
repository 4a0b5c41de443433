/*
 * Binds the terrain data type to a single override of a method called on an object, which behaves
 * the same in each script context.
 */
#pragma once

#include "bridge/custom_type_api.h"

namespace corvend::api {

// Terrain data: one tree removed by index, the terrain refreshed after.
class TerrainDataAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(TerrainDataAPI)

 public:
  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<TerrainDataAPI>(); }
  // The three spans run in parallel: entry i of each gives the kind, address and size of parameter
  // i.
  int32_t OverrideMemberMethod(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view methodName, int32_t numParameters,
                               std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
