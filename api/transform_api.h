#pragma once

// The transform type as scripts see it beyond reflection: the script-component and
// component lookups of the scene-object API started from a transform, rotation in a
// chosen space, a clamp of the local rotation about the vertical axis, and the list of a
// transform with all its descendants. Calls with other parameter counts than listed go
// on to the bridge.

#include <cstdint>
#include <vector>

#include "bridge/custom_type_api.h"

namespace corvend::engine {
class Transform;
}

namespace corvend::api {

class TransformAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(TransformAPI)

 public:
  TransformAPI() = default;

  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<TransformAPI>(); }
  int32_t OverrideMemberMethod(core::LuauContext context, void* thread, const object::Value& targetObject,
                               std::string_view methodName, int32_t numParameters,
                               std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;

  // Appends the transform, then each child's list in child order (depth-first preorder).
  static void GetAllChildren(std::vector<engine::Transform*>& list, engine::Transform* transform);
  // The local Euler angles keep x and z; y becomes `angle` clamped into [-limit, limit]
  // moved by whole turns toward it.
  static void ClampRotationY(engine::Transform* transform, float angle, float limit);
};

}  // namespace corvend::api
