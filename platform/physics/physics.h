#pragma once
// Physics: the engine's process-wide 3D physics. One world, stepped by the player loop
// (SimulationMode::FixedUpdate: once per fixed step with Time::fixedDeltaTime;
// SimulationMode::Update: once per frame with Time::deltaTime) or only by Simulate
// (SimulationMode::Script). Each step: transforms are synced into the world, the world
// steps once, bodies write their poses back to their transforms, then contact and
// trigger events go to the CollisionListener components of both objects of each pair.
//
// Queries sync changed transforms first (autoSyncTransforms, on by default), so a pose
// written by a script is seen by the next query.
//
// 2D physics does not exist here.

#include <span>
#include <vector>

#include "platform/engine/geometry.h"
#include "platform/physics/collision.h"
#include "platform/physics/physics_world.h"

namespace corvend::physics {

// A static class; an object type only so it can be registered as the engine's class.
class Physics : public object::Object {
 public:
  Physics() = delete;

  static constexpr std::int32_t IgnoreRaycastLayer = 1 << kIgnoreRaycastLayer;
  static constexpr std::int32_t DefaultRaycastLayers = kDefaultRaycastLayers;
  static constexpr std::int32_t AllLayers = kAllLayers;

  // The world behind the components (created on first use).
  static PhysicsWorld& world();
  // Start-up hook: a fresh world with the platform's defaults, every component forgotten.
  static void Reset();

  static Vector3 gravity();
  static void SetGravity(const Vector3& gravity);
  static const PhysicsSettings& settings();
  static void SetSettings(const PhysicsSettings& settings);
  static float bounceThreshold() { return settings().bounceThreshold; }
  static void SetBounceThreshold(float v);
  static float sleepThreshold() { return settings().sleepThreshold; }
  static void SetSleepThreshold(float v);
  static float defaultContactOffset() { return settings().defaultContactOffset; }
  static void SetDefaultContactOffset(float v);
  static int defaultSolverIterations() { return settings().defaultSolverIterations; }
  static void SetDefaultSolverIterations(int v);
  static int defaultSolverVelocityIterations() { return settings().defaultSolverVelocityIterations; }
  static void SetDefaultSolverVelocityIterations(int v);
  static float defaultMaxDepenetrationVelocity() { return settings().defaultMaxDepenetrationVelocity; }
  static void SetDefaultMaxDepenetrationVelocity(float v);
  static bool queriesHitBackfaces() { return settings().queriesHitBackfaces; }
  static void SetQueriesHitBackfaces(bool v);
  static bool queriesHitTriggers() { return settings().queriesHitTriggers; }
  static void SetQueriesHitTriggers(bool v);
  static bool reuseCollisionCallbacks() { return settings().reuseCollisionCallbacks; }
  static void SetReuseCollisionCallbacks(bool v);
  static bool autoSyncTransforms();
  static void SetAutoSyncTransforms(bool v);

  static SimulationMode simulationMode();
  static void SetSimulationMode(SimulationMode mode);
  // One step of `step` seconds; only in SimulationMode::Script (else an error is logged
  // and nothing happens). Returns whether it stepped.
  static bool Simulate(float step);
  static void SyncTransforms();
  // Body poses and velocities (see PhysicsWorld for what a restore guarantees). A
  // restore also puts the bodies' transforms back at once.
  static PhysicsSnapshot Snapshot();
  static void Restore(const PhysicsSnapshot& snapshot);

  static void IgnoreLayerCollision(int layer1, int layer2, bool ignore = true);
  static bool GetIgnoreLayerCollision(int layer1, int layer2);

  static bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hit = nullptr,
                      float maxDistance = kInfinity, std::int32_t layerMask = DefaultRaycastLayers,
                      QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static bool Raycast(const engine::Ray& ray, RaycastHit* hit = nullptr, float maxDistance = kInfinity,
                      std::int32_t layerMask = DefaultRaycastLayers,
                      QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static std::vector<RaycastHit> RaycastAll(const Vector3& origin, const Vector3& direction,
                                            float maxDistance = kInfinity,
                                            std::int32_t layerMask = DefaultRaycastLayers,
                                            QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static int RaycastNonAlloc(const Vector3& origin, const Vector3& direction, std::span<RaycastHit> results,
                             float maxDistance = kInfinity, std::int32_t layerMask = DefaultRaycastLayers,
                             QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static bool Linecast(const Vector3& start, const Vector3& end, RaycastHit* hit = nullptr,
                       std::int32_t layerMask = DefaultRaycastLayers,
                       QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);

  static bool SphereCast(const Vector3& origin, float radius, const Vector3& direction, RaycastHit* hit = nullptr,
                         float maxDistance = kInfinity, std::int32_t layerMask = DefaultRaycastLayers,
                         QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static std::vector<RaycastHit> SphereCastAll(const Vector3& origin, float radius, const Vector3& direction,
                                               float maxDistance = kInfinity,
                                               std::int32_t layerMask = DefaultRaycastLayers,
                                               QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  // The SphereCastAll hits, as many as fit, into results; returns how many.
  static int SphereCastNonAlloc(const Vector3& origin, float radius, const Vector3& direction,
                                std::span<RaycastHit> results, float maxDistance = kInfinity,
                                std::int32_t layerMask = DefaultRaycastLayers,
                                QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static bool BoxCast(const Vector3& center, const Vector3& halfExtents, const Vector3& direction,
                      RaycastHit* hit = nullptr, const Quaternion& orientation = Quaternion::identity,
                      float maxDistance = kInfinity, std::int32_t layerMask = DefaultRaycastLayers,
                      QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static std::vector<RaycastHit> BoxCastAll(const Vector3& center, const Vector3& halfExtents,
                                            const Vector3& direction,
                                            const Quaternion& orientation = Quaternion::identity,
                                            float maxDistance = kInfinity,
                                            std::int32_t layerMask = DefaultRaycastLayers,
                                            QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static bool CapsuleCast(const Vector3& point1, const Vector3& point2, float radius, const Vector3& direction,
                          RaycastHit* hit = nullptr, float maxDistance = kInfinity,
                          std::int32_t layerMask = DefaultRaycastLayers,
                          QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static std::vector<RaycastHit> CapsuleCastAll(const Vector3& point1, const Vector3& point2, float radius,
                                                const Vector3& direction, float maxDistance = kInfinity,
                                                std::int32_t layerMask = DefaultRaycastLayers,
                                                QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);

  static bool CheckSphere(const Vector3& position, float radius, std::int32_t layerMask = DefaultRaycastLayers,
                          QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static bool CheckBox(const Vector3& center, const Vector3& halfExtents,
                       const Quaternion& orientation = Quaternion::identity,
                       std::int32_t layerMask = DefaultRaycastLayers,
                       QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static bool CheckCapsule(const Vector3& start, const Vector3& end, float radius,
                           std::int32_t layerMask = DefaultRaycastLayers,
                           QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  // Overlaps list colliders in the order they joined the world.
  static std::vector<Collider*> OverlapSphere(const Vector3& position, float radius,
                                              std::int32_t layerMask = AllLayers,
                                              QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static std::vector<Collider*> OverlapBox(const Vector3& center, const Vector3& halfExtents,
                                           const Quaternion& orientation = Quaternion::identity,
                                           std::int32_t layerMask = AllLayers,
                                           QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static std::vector<Collider*> OverlapCapsule(const Vector3& point0, const Vector3& point1, float radius,
                                               std::int32_t layerMask = AllLayers,
                                               QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  // At most results.size() colliders; returns how many were written.
  static int OverlapSphereNonAlloc(const Vector3& position, float radius, std::span<Collider*> results,
                                   std::int32_t layerMask = AllLayers,
                                   QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static int OverlapBoxNonAlloc(const Vector3& center, const Vector3& halfExtents, std::span<Collider*> results,
                                const Quaternion& orientation = Quaternion::identity,
                                std::int32_t layerMask = AllLayers,
                                QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
  static int OverlapCapsuleNonAlloc(const Vector3& point0, const Vector3& point1, float radius,
                                    std::span<Collider*> results, std::int32_t layerMask = AllLayers,
                                    QueryTriggerInteraction triggers = QueryTriggerInteraction::UseGlobal);
};

// Registers the physics types and their members with the object model, once; the
// engine's first start-up phase calls it.
void RegisterPhysicsTypes();

}  // namespace corvend::physics
