#pragma once
// PhysicsScene: a handle to one physics world. The default scene's is the world behind
// Physics (stepped by the player loop unless the simulation mode is Script); a scene
// created with LocalPhysicsMode::Physics3D has a world of its own that its colliders and
// bodies join, stepped only by its PhysicsScene's Simulate and gone with the scene.
// Queries answer from the handle's world alone, transforms synced first as Physics does.

#include <cstdint>
#include <vector>

#include "platform/engine/scene.h"
#include "platform/physics/collision.h"
#include "platform/physics/physics_world.h"

namespace corvend::engine {
class SceneObject;
}

namespace corvend::physics {

class PhysicsScene {
 public:
  // The default world.
  PhysicsScene() = default;
  // The world of a scene: its own when it was made with local 3D physics, else the
  // default one.
  static PhysicsScene Of(engine::Scene scene);
  // The world an object's colliders and bodies are in.
  static PhysicsScene Of(const engine::SceneObject* object);

  // False once the scene of a local world is gone.
  bool IsValid() const;
  bool IsEmpty() const;
  bool isDefault() const { return sceneHandle_ == 0; }
  int sceneHandle() const { return sceneHandle_; }
  // The world; only while IsValid.
  PhysicsWorld& world() const;

  // One step of `step` seconds with the same sync, write-back and events as the player
  // loop's. The default world steps only in SimulationMode::Script (an error is logged
  // otherwise). Returns whether it stepped.
  bool Simulate(float step) const;

  // While held, steps deliver no contact or trigger events, and releasing puts the pair
  // sets back as they stood when the hold began: a replay of ticks already heard is not
  // heard again.
  void SetContactEventsHeld(bool held) const;
  bool contactEventsHeld() const;

  bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hit = nullptr,
               float maxDistance = kInfinity, std::int32_t layerMask = kDefaultRaycastLayers,
               QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal) const;
  bool BoxCast(const Vector3& center, const Vector3& halfExtents, const Vector3& direction, RaycastHit* hit = nullptr,
               const Quaternion& orientation = Quaternion::identity, float maxDistance = kInfinity,
               std::int32_t layerMask = kDefaultRaycastLayers,
               QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal) const;
  // Every hit along the cast, nearest first.
  std::vector<RaycastHit> BoxCastAll(const Vector3& center, const Vector3& halfExtents, const Vector3& direction,
                                     const Quaternion& orientation = Quaternion::identity,
                                     float maxDistance = kInfinity, std::int32_t layerMask = kDefaultRaycastLayers,
                                     QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal) const;

  bool operator==(const PhysicsScene& o) const { return sceneHandle_ == o.sceneHandle_; }
  bool operator!=(const PhysicsScene& o) const { return sceneHandle_ != o.sceneHandle_; }

 private:
  explicit PhysicsScene(int sceneHandle) : sceneHandle_(sceneHandle) {}
  int sceneHandle_ = 0;  // 0: the default world
};

}  // namespace corvend::physics
