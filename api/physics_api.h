#pragma once

// PhysicsAPI: the physics type's ray, sphere and box casts for scripts, answered as
// plain multiple results instead of the engine's out parameters.

#include "bridge/custom_type_api.h"
#include "platform/physics/collision.h"

namespace corvend::api {

class PhysicsAPI final : public bridge::BaseLuaAPIObject {
  CORVEND_OBJECT(PhysicsAPI)

 public:
  // The engine's mask when a script leaves it out: every layer but "Ignore Raycast".
  static constexpr int32_t kDefaultLayerMask = -5;

  const object::Type& GetAPIType() const override;
  bool OverridesMemberGetter() const override { return core::DeclaresMemberGetter<PhysicsAPI>(); }
  int32_t OverrideStaticMethod(core::LuauContext context, void* thread, std::string_view methodName,
                               int32_t numParameters, std::span<const int32_t> parameterDataPODTypes,
                               std::span<const void* const> parameterDataPtrs,
                               std::span<const int32_t> parameterDataSizes) override;

  // Miss: false (1 value). Hit: true, point, normal, collider or nil when gone (4 values).
  static int32_t WriteRaycastResultToThread(void* thread, bool didHit, const physics::RaycastHit& hit);
};

// Registers the physics and layer API classes: PhysicsAPI, LayerMaskAPI, ColliderAPI,
// CharacterControllerAPI, WheelColliderAPI, RigidbodyAPI and NavMeshAPI.
void RegisterPhysicsApi(object::Module& module);

}  // namespace corvend::api
