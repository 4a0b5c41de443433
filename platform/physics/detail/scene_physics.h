#pragma once

// The glue between scene components and the world: who is in it, transform sync, the
// player-loop step and event delivery.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"
#include "platform/physics/collision.h"
#include "platform/physics/physics_world.h"

namespace corvend::physics {

class Collider;
class Rigidbody;
class Joint;

namespace detail {

struct ScenePhysics {
  // The default world, stepped by the player loop.
  static ScenePhysics& Get();
  // The world an object's components join: its scene's own when the scene was made with
  // local 3D physics (made on first use), else the default one.
  static ScenePhysics& For(const engine::SceneObject* object);
  // A scene's own world, or null (made when `create` and the scene asks for one).
  static ScenePhysics* Local(int sceneHandle, bool create);
  static void Reset();

  PhysicsWorld& world() const { return *world_; }

  void AddCollider(Collider* c);
  void RemoveCollider(Collider* c);
  void AddBody(Rigidbody* b);
  void RemoveBody(Rigidbody* b);
  void AddJoint(Joint* j);
  void RemoveJoint(Joint* j);

  // Pushes changed transforms into the world.
  void Sync();
  void SyncForQuery() {
    if (autoSync) Sync();
  }
  bool Step(float dt);
  bool isDefault() const { return sceneHandle_ == 0; }
  int sceneHandle() const { return sceneHandle_; }
  // While held, steps deliver no contact or trigger events; releasing puts the pair sets
  // back as they stood when the hold began.
  void HoldContactEvents(bool hold);
  bool contactEventsHeld() const { return held_; }
  void Restore(const PhysicsSnapshot& snapshot);
  Collider* ColliderOf(ColliderId id) const;
  RaycastHit ToHit(const HitInfo& h) const;

  bool autoSync = true;

 private:
  explicit ScenePhysics(int sceneHandle);
  ~ScenePhysics();
  friend struct std::default_delete<ScenePhysics>;
  void InstallHooks();
  void RemoveHooks();
  void WriteBack();
  void Dispatch();
  void Forget();

  std::unique_ptr<PhysicsWorld> world_;
  std::vector<Collider*> colliders_;
  std::vector<Rigidbody*> bodies_;
  std::vector<Joint*> joints_;
  engine::PlayerLoopHookId fixedHook_ = 0;
  engine::PlayerLoopHookId updateHook_ = 0;
  engine::Ref<Collision> reused_;
  bool stepping_ = false;
  bool held_ = false;
  std::vector<std::uint64_t> heldCollisionPairs_, heldTriggerPairs_;
  int sceneHandle_ = 0;  // 0: the default world
  std::uint64_t syncedStamp_ = 0;  // scene change stamp of the last full sync; 0 = never
};

}  // namespace detail
}  // namespace corvend::physics
