#pragma once

// NavMeshAPI: the navigation mesh's static queries, each answering its hit record when
// the query succeeds and nil otherwise: SamplePosition(position, maxDistance, areaMask),
// FindClosestEdge(position, areaMask) and Raycast(source, target, areaMask), which
// succeeds when the walk is blocked.

#include "bridge/custom_type_api.h"

namespace corvend::api {

class NavMeshAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(NavMeshAPI)

 public:
  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<NavMeshAPI>(); }
  int32_t OverrideStaticMethod(core::LuauContext context, void* thread, std::string_view methodName,
                               int32_t numParameters, std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;
};

}  // namespace corvend::api
