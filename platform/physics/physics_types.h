#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "platform/physics/physics_math.h"

namespace corvend::physics {

// Handles into a PhysicsWorld. 0 is never issued and means "none".
using ColliderId = std::uint32_t;
using BodyId = std::uint32_t;
using JointId = std::uint32_t;
inline constexpr ColliderId kNoCollider = 0;
inline constexpr BodyId kNoBody = 0;

inline constexpr int kLayerCount = 32;
inline constexpr int kIgnoreRaycastLayer = 2;
// Every layer except "Ignore Raycast": the default mask of every query.
inline constexpr std::int32_t kDefaultRaycastLayers = -5;
inline constexpr std::int32_t kAllLayers = -1;
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

enum class ForceMode : std::int32_t { Force = 0, Impulse = 1, VelocityChange = 2, Acceleration = 5 };

enum class QueryTriggerInteraction : std::int32_t { UseGlobal = 0, Ignore = 1, Collide = 2 };

// Bit flags, combinable.
enum RigidbodyConstraints : std::int32_t {
  None = 0,
  FreezePositionX = 2,
  FreezePositionY = 4,
  FreezePositionZ = 8,
  FreezeRotationX = 16,
  FreezeRotationY = 32,
  FreezeRotationZ = 64,
  FreezePosition = 14,
  FreezeRotation = 112,
  FreezeAll = 126,
};

enum class RigidbodyInterpolation : std::int32_t { None = 0, Interpolate = 1, Extrapolate = 2 };

enum class CollisionDetectionMode : std::int32_t {
  Discrete = 0,
  Continuous = 1,
  ContinuousDynamic = 2,
  ContinuousSpeculative = 3,
};

// Who steps the world: the player loop's fixed step, the frame update, or only Simulate().
enum class SimulationMode : std::int32_t { FixedUpdate = 0, Update = 1, Script = 2 };

enum class ShapeKind : std::int32_t { Box, Sphere, Capsule, ConvexMesh, TriangleMesh };

// Capsule axis in the collider's local space.
enum class CapsuleDirection : std::int32_t { X = 0, Y = 1, Z = 2 };

struct MeshData {
  std::vector<Vector3> vertices;
  std::vector<std::int32_t> indices;  // triangles, three per face
};

// A collider's shape in its transform's local space, before the transform's scale.
struct ColliderShape {
  ShapeKind kind = ShapeKind::Box;
  Vector3 center{0, 0, 0};
  Vector3 size{1, 1, 1};  // box
  float radius = 0.5f;    // sphere, capsule
  float height = 2.0f;    // capsule, end to end
  CapsuleDirection direction = CapsuleDirection::Y;
  std::shared_ptr<const MeshData> mesh;  // convex and triangle meshes

  static ColliderShape Box(Vector3 size, Vector3 center = {0, 0, 0});
  static ColliderShape Sphere(float radius, Vector3 center = {0, 0, 0});
  static ColliderShape Capsule(float radius, float height, CapsuleDirection direction = CapsuleDirection::Y,
                               Vector3 center = {0, 0, 0});
  static ColliderShape Mesh(std::shared_ptr<const MeshData> mesh, bool convex);
};

// World pose of the transform a collider or body belongs to.
struct Pose {
  Vector3 position{0, 0, 0};
  Quaternion rotation{0, 0, 0, 1};
  Vector3 scale{1, 1, 1};
};

// How two colliders' values meet; when the two differ, the later in this list wins:
// Average, Minimum, Multiply, Maximum.
enum class PhysicMaterialCombine : std::int32_t { Average = 0, Multiply = 1, Minimum = 2, Maximum = 3 };

// Surface response. Bullet has one friction coefficient: the dynamic one acts, the
// static one is kept for scripts.
struct SurfaceMaterial {
  float dynamicFriction = 0.6f;
  float staticFriction = 0.6f;
  float bounciness = 0.0f;
  PhysicMaterialCombine frictionCombine = PhysicMaterialCombine::Average;
  PhysicMaterialCombine bounceCombine = PhysicMaterialCombine::Average;

  // The value of a contact between `a` and `b`.
  static float CombineFriction(const SurfaceMaterial& a, const SurfaceMaterial& b);
  static float CombineBounciness(const SurfaceMaterial& a, const SurfaceMaterial& b);
};

struct ColliderDesc {
  ColliderShape shape;
  SurfaceMaterial material;
  Pose pose;
  int layer = 0;
  bool isTrigger = false;
  bool enabled = true;
  // Moved by a character mover: static for the solver, but it meets static triggers.
  bool isMover = false;
  BodyId body = kNoBody;
  void* userData = nullptr;
};

struct BodyDesc {
  Vector3 position{0, 0, 0};
  Quaternion rotation{0, 0, 0, 1};
  float mass = 1.0f;
  float drag = 0.0f;
  float angularDrag = 0.05f;
  bool isKinematic = false;
  bool useGravity = true;
  std::int32_t constraints = RigidbodyConstraints::None;
  RigidbodyInterpolation interpolation = RigidbodyInterpolation::None;
  CollisionDetectionMode collisionDetectionMode = CollisionDetectionMode::Discrete;
  void* userData = nullptr;
};

struct HitInfo {
  Vector3 point{0, 0, 0};
  Vector3 normal{0, 0, 0};
  float distance = 0.0f;
  ColliderId collider = kNoCollider;
  BodyId rigidbody = kNoBody;
  std::int32_t triangleIndex = -1;  // triangle meshes only
};

struct ContactInfo {
  Vector3 point{0, 0, 0};
  Vector3 normal{0, 0, 0};  // points from the other collider toward this one
  float separation = 0.0f;  // negative while penetrating
  Vector3 impulse{0, 0, 0};
  ColliderId thisCollider = kNoCollider;
  ColliderId otherCollider = kNoCollider;
};

enum class ContactEventType : std::int32_t {
  CollisionEnter,
  CollisionStay,
  CollisionExit,
  TriggerEnter,
  TriggerStay,
  TriggerExit,
};

// One pair event, told from collider `a`'s side; Flipped() tells it from `b`'s.
struct ContactEvent {
  ContactEventType type = ContactEventType::CollisionEnter;
  ColliderId a = kNoCollider;
  ColliderId b = kNoCollider;
  BodyId bodyA = kNoBody;
  BodyId bodyB = kNoBody;
  Vector3 relativeVelocity{0, 0, 0};  // of a relative to b, as they met: at the step's start
  Vector3 impulse{0, 0, 0};           // total impulse on a
  std::vector<ContactInfo> contacts;  // collisions only; empty on exit

  ContactEvent Flipped() const;
  bool IsTrigger() const { return type >= ContactEventType::TriggerEnter; }
};

// The global 3D settings a game configuration sets; defaults are the platform's.
struct PhysicsSettings {
  Vector3 gravity{0, -9.81f, 0};
  float bounceThreshold = 2.0f;
  float defaultMaxDepenetrationVelocity = 10.0f;
  float sleepThreshold = 0.005f;
  float defaultContactOffset = 0.01f;
  int defaultSolverIterations = 6;
  int defaultSolverVelocityIterations = 1;
  bool queriesHitBackfaces = false;
  bool queriesHitTriggers = true;
  bool reuseCollisionCallbacks = true;
};

// Which layer pairs collide. Symmetric; every pair collides until told otherwise.
class LayerCollisionMatrix {
 public:
  LayerCollisionMatrix();
  // Layers outside 0..31 are ignored by the setter; the getter reports them as colliding.
  void IgnoreLayerCollision(int layer1, int layer2, bool ignore = true);
  bool GetIgnoreLayerCollision(int layer1, int layer2) const;
  bool LayersCollide(int layer1, int layer2) const { return !GetIgnoreLayerCollision(layer1, layer2); }
  // Bit mask of the layers that `layer` collides with (the engine's per-layer collision mask).
  std::uint32_t CollisionMask(int layer) const;
  void Reset();

 private:
  std::array<std::uint32_t, kLayerCount> collides_;
};

}  // namespace corvend::physics
