#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/physics/physics_snapshot.h"
#include "platform/physics/physics_types.h"
#include "platform/physics/wheel_types.h"

namespace corvend::physics {

namespace detail {
struct WorldImpl;
}

struct QueryFilter {
  std::int32_t layerMask = kDefaultRaycastLayers;
  QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal;
  // Colliders of this body are skipped (a mover's own shape).
  BodyId ignoreBody = kNoBody;
  ColliderId ignoreCollider = kNoCollider;
};

// A Bullet world behind the engine's physics semantics.
//
// Colliders without a body are static. A body's solid colliders form one compound
// shape (one convex collider at the body's origin collides as itself); its triggers stay
// separate objects so they never push anything. Layers and
// surface materials are per collider, applied per contact point in the narrow phase.
// A body's centre of mass is its origin; its inertia is Bullet's estimate from the
// compound's bounds. Kinematic bodies meet neither static colliders nor each other.
//
// defaultMaxDepenetrationVelocity caps the velocity that pushing bodies apart adds
// (deeper overlaps are pushed out without velocity). Stored without acting, as Bullet
// has no counterpart: defaultSolverVelocityIterations; a body's interpolation (nothing
// is rendered).
//
// Queries: a single ray or cast never reports a collider it starts inside; the All
// forms of the volume casts report colliders overlapping at the start with distance 0,
// point (0,0,0) and the negated direction as normal. Rays ignore triangle backfaces
// unless settings().queriesHitBackfaces. Every pose write is visible to the next query.
//
// Stepping: Step(dt) is exactly one Bullet step of dt (no sub-steps). After it,
// ContactEvents() lists the pair events of that step: collision pairs in ascending
// collider-id order, then trigger pairs likewise, each pair's enter or stay or exit.
// A pair whose collider is disabled or destroyed leaves silently, as in the engine.
//
// Replay guarantee: Restore(s) rebuilds the broadphase in id order and drops every
// contact cache and warm-start value, so the world after a restore depends only on s,
// the colliders, bodies and settings. Two restores of one snapshot followed by the same
// steps give bit-identical poses (in one build: the code is compiled without fast-math).
// Continuing without a restore keeps warm starting and so is not bit-identical to a
// replay. Snapshots hold bodies only; colliders follow their transforms.
class PhysicsWorld {
 public:
  PhysicsWorld();
  ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  // Settings and layers.
  const PhysicsSettings& settings() const;
  void SetSettings(const PhysicsSettings& settings);
  Vector3 gravity() const;
  void SetGravity(Vector3 gravity);
  LayerCollisionMatrix& layerMatrix();
  const LayerCollisionMatrix& layerMatrix() const;
  void IgnoreLayerCollision(int layer1, int layer2, bool ignore = true);
  bool GetIgnoreLayerCollision(int layer1, int layer2) const;
  SimulationMode simulationMode() const;
  void SetSimulationMode(SimulationMode mode);

  // Colliders. Unknown ids are ignored by setters and give defaults from getters.
  ColliderId CreateCollider(const ColliderDesc& desc);
  void DestroyCollider(ColliderId id);
  bool ColliderExists(ColliderId id) const;
  void SetColliderShape(ColliderId id, const ColliderShape& shape);
  const ColliderShape* GetColliderShape(ColliderId id) const;
  void SetColliderPose(ColliderId id, const Pose& pose);
  Pose GetColliderPose(ColliderId id) const;
  void SetColliderLayer(ColliderId id, int layer);
  int GetColliderLayer(ColliderId id) const;
  void SetColliderTrigger(ColliderId id, bool isTrigger);
  bool IsColliderTrigger(ColliderId id) const;
  void SetColliderEnabled(ColliderId id, bool enabled);
  bool IsColliderEnabled(ColliderId id) const;
  void AttachCollider(ColliderId id, BodyId body);
  BodyId GetColliderBody(ColliderId id) const;
  void* GetColliderUserData(ColliderId id) const;
  void SetColliderUserData(ColliderId id, void* userData);
  void SetColliderMaterial(ColliderId id, const SurfaceMaterial& material);
  SurfaceMaterial GetColliderMaterial(ColliderId id) const;
  // World-space axis-aligned bounds; zero-sized at the pose when disabled.
  Bounds GetColliderBounds(ColliderId id) const;

  // Bodies.
  BodyId CreateBody(const BodyDesc& desc);
  // Its colliders stay and become static.
  void DestroyBody(BodyId id);
  bool BodyExists(BodyId id) const;
  std::vector<ColliderId> GetBodyColliders(BodyId id) const;
  void* GetBodyUserData(BodyId id) const;
  void SetBodyUserData(BodyId id, void* userData);

  Vector3 GetBodyPosition(BodyId id) const;
  Quaternion GetBodyRotation(BodyId id) const;
  // Teleports: visible to queries at once, no velocity change, nothing pushed.
  void SetBodyPosition(BodyId id, Vector3 position);
  void SetBodyRotation(BodyId id, Quaternion rotation);
  // Applied at the next step; a kinematic body sweeps there and pushes what it meets.
  void MovePosition(BodyId id, Vector3 position);
  void MoveRotation(BodyId id, Quaternion rotation);

  Vector3 GetVelocity(BodyId id) const;
  void SetVelocity(BodyId id, Vector3 velocity);
  Vector3 GetAngularVelocity(BodyId id) const;
  void SetAngularVelocity(BodyId id, Vector3 angularVelocity);
  Vector3 GetPointVelocity(BodyId id, Vector3 worldPoint) const;

  void AddForce(BodyId id, Vector3 force, ForceMode mode = ForceMode::Force);
  void AddRelativeForce(BodyId id, Vector3 force, ForceMode mode = ForceMode::Force);
  void AddForceAtPosition(BodyId id, Vector3 force, Vector3 position, ForceMode mode = ForceMode::Force);
  void AddTorque(BodyId id, Vector3 torque, ForceMode mode = ForceMode::Force);
  void AddRelativeTorque(BodyId id, Vector3 torque, ForceMode mode = ForceMode::Force);

  float GetMass(BodyId id) const;
  void SetMass(BodyId id, float mass);
  float GetDrag(BodyId id) const;
  void SetDrag(BodyId id, float drag);
  float GetAngularDrag(BodyId id) const;
  void SetAngularDrag(BodyId id, float angularDrag);
  bool IsKinematic(BodyId id) const;
  void SetKinematic(BodyId id, bool isKinematic);
  bool GetUseGravity(BodyId id) const;
  void SetUseGravity(BodyId id, bool useGravity);
  std::int32_t GetConstraints(BodyId id) const;
  void SetConstraints(BodyId id, std::int32_t constraints);
  RigidbodyInterpolation GetInterpolation(BodyId id) const;
  void SetInterpolation(BodyId id, RigidbodyInterpolation interpolation);
  CollisionDetectionMode GetCollisionDetectionMode(BodyId id) const;
  void SetCollisionDetectionMode(BodyId id, CollisionDetectionMode mode);
  Vector3 GetCenterOfMass(BodyId id) const;  // world space
  bool IsSleeping(BodyId id) const;
  void Sleep(BodyId id);
  void WakeUp(BodyId id);

  // Joints between a body and another body, or the world when `connected` is kNoBody.
  // Anchors are in `body`'s local space.
  JointId CreateFixedJoint(BodyId body, BodyId connected, bool enableCollision = false);
  JointId CreateCharacterJoint(BodyId body, BodyId connected, Vector3 anchor, Vector3 axis, Vector3 swingAxis,
                               float swingLimitDegrees, float twistLimitDegrees, bool enableCollision = false);
  void DestroyJoint(JointId id);
  bool JointExists(JointId id) const;

  // Canonical steps: every step starts without contact points or warm-start values, walks
  // its pairs in a fixed order, hands the solver its contacts in an order of their own
  // (by the ids of what touches), re-derives each dynamic body's rotation from its
  // quaternion, and no body falls asleep. A step then depends only on the bodies' poses
  // and velocities, the colliders and the settings: writing a tick's recorded poses and
  // velocities back with the ordinary setters and stepping again gives that tick's
  // bodies bit for bit. Off by default (it costs the contacts kept between steps).
  void SetCanonicalSteps(bool on);
  bool canonicalSteps() const;

  // The current collision and trigger pairs (PairKey form, ascending), and their
  // replacement: what the next step's enter, stay and exit events are measured against.
  void GetContactPairs(std::vector<std::uint64_t>& collision, std::vector<std::uint64_t>& trigger) const;
  void SetContactPairs(const std::vector<std::uint64_t>& collision, const std::vector<std::uint64_t>& trigger);

  // Stepping.
  void Step(float dt);
  // Steps only in SimulationMode::Script; false (and nothing stepped) otherwise.
  bool Simulate(float dt);
  const std::vector<ContactEvent>& ContactEvents() const;
  std::uint64_t stepCount() const;

  // Rollback.
  PhysicsSnapshot Snapshot() const;
  void Restore(const PhysicsSnapshot& snapshot);
  // Drops contact caches and warm starting and rebuilds the broadphase in id order.
  void ResetContactCaches();

  // Queries. Directions need not be normalised; a zero direction hits nothing.
  bool Raycast(Vector3 origin, Vector3 direction, HitInfo* hit = nullptr, float maxDistance = kInfinity,
               const QueryFilter& filter = {}) const;
  std::vector<HitInfo> RaycastAll(Vector3 origin, Vector3 direction, float maxDistance = kInfinity,
                                     const QueryFilter& filter = {}) const;
  int RaycastNonAlloc(Vector3 origin, Vector3 direction, std::span<HitInfo> results,
                      float maxDistance = kInfinity, const QueryFilter& filter = {}) const;

  bool SphereCast(Vector3 origin, float radius, Vector3 direction, HitInfo* hit = nullptr,
                  float maxDistance = kInfinity, const QueryFilter& filter = {}) const;
  std::vector<HitInfo> SphereCastAll(Vector3 origin, float radius, Vector3 direction,
                                        float maxDistance = kInfinity, const QueryFilter& filter = {}) const;
  bool BoxCast(Vector3 center, Vector3 halfExtents, Vector3 direction, HitInfo* hit = nullptr,
               Quaternion orientation = {0, 0, 0, 1}, float maxDistance = kInfinity,
               const QueryFilter& filter = {}) const;
  std::vector<HitInfo> BoxCastAll(Vector3 center, Vector3 halfExtents, Vector3 direction,
                                     Quaternion orientation = {0, 0, 0, 1}, float maxDistance = kInfinity,
                                     const QueryFilter& filter = {}) const;
  bool CapsuleCast(Vector3 point1, Vector3 point2, float radius, Vector3 direction, HitInfo* hit = nullptr,
                   float maxDistance = kInfinity, const QueryFilter& filter = {}) const;
  std::vector<HitInfo> CapsuleCastAll(Vector3 point1, Vector3 point2, float radius, Vector3 direction,
                                         float maxDistance = kInfinity, const QueryFilter& filter = {}) const;

  bool CheckSphere(Vector3 position, float radius, const QueryFilter& filter = {}) const;
  bool CheckBox(Vector3 center, Vector3 halfExtents, Quaternion orientation = {0, 0, 0, 1},
                const QueryFilter& filter = {}) const;
  bool CheckCapsule(Vector3 point1, Vector3 point2, float radius, const QueryFilter& filter = {}) const;
  // Results in ascending collider-id order.
  std::vector<ColliderId> OverlapSphere(Vector3 position, float radius, const QueryFilter& filter = {}) const;
  std::vector<ColliderId> OverlapBox(Vector3 center, Vector3 halfExtents, Quaternion orientation = {0, 0, 0, 1},
                                     const QueryFilter& filter = {}) const;
  std::vector<ColliderId> OverlapCapsule(Vector3 point1, Vector3 point2, float radius,
                                         const QueryFilter& filter = {}) const;
  int OverlapSphereNonAlloc(Vector3 position, float radius, std::span<ColliderId> results,
                            const QueryFilter& filter = {}) const;
  int OverlapBoxNonAlloc(Vector3 center, Vector3 halfExtents, std::span<ColliderId> results,
                         Quaternion orientation = {0, 0, 0, 1}, const QueryFilter& filter = {}) const;
  int OverlapCapsuleNonAlloc(Vector3 point1, Vector3 point2, float radius, std::span<ColliderId> results,
                             const QueryFilter& filter = {}) const;

  // Wheels: raycast suspensions on a body, driven by Bullet's raycast vehicle after each
  // step's integration. A wheel goes with its body; unknown ids are ignored.
  WheelId CreateWheel(BodyId body, const WheelDesc& desc);
  void DestroyWheel(WheelId id);
  bool WheelExists(WheelId id) const;
  void SetWheel(WheelId id, const WheelDesc& desc);
  WheelState GetWheelState(WheelId id) const;

  // One collider alone: layers and trigger settings do not apply; a disabled one misses.
  bool ColliderRaycast(ColliderId id, Vector3 origin, Vector3 direction, HitInfo* hit, float maxDistance) const;
  // The point itself when inside; triangle meshes answer the point unchanged.
  Vector3 ClosestPoint(ColliderId id, Vector3 point) const;

 private:
  std::unique_ptr<detail::WorldImpl> impl_;
};

}  // namespace corvend::physics
