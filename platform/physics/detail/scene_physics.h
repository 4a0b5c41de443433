#pragma once

// The glue between scene components and the world: who is in it, transform sync, the
// player-loop step and event delivery.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine/player_loop.h"
#include "platform/physics/collision.h"
#include "platform/physics/physics_world.h"

namespace corvend::physics {

class Collider;
class Rigidbody;
class Joint;

namespace detail {

struct ScenePhysics {
  static ScenePhysics& Get();
  static void Reset();

  PhysicsWorld& world() { return *world_; }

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
  void Restore(const PhysicsSnapshot& snapshot);
  Collider* ColliderOf(ColliderId id) const;
  RaycastHit ToHit(const HitInfo& h) const;

  bool autoSync = true;

 private:
  ScenePhysics();
  ~ScenePhysics();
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
  std::uint64_t syncedStamp_ = 0;  // scene change stamp of the last full sync; 0 = never
};

}  // namespace detail
}  // namespace corvend::physics
