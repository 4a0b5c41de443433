#pragma once

// Internals of PhysicsWorld: the Bullet objects behind colliders and bodies.

#include <btBulletCollisionCommon.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/physics/physics_world.h"

namespace corvend::physics::detail {

inline btVector3 ToBt(Vector3 v) { return btVector3(v.x, v.y, v.z); }
inline btQuaternion ToBt(Quaternion q) { return btQuaternion(q.x, q.y, q.z, q.w); }
inline Vector3 FromBt(const btVector3& v) { return Vector3{v.x(), v.y(), v.z()}; }
inline Quaternion FromBt(const btQuaternion& q) { return Quaternion{q.x(), q.y(), q.z(), q.w()}; }

inline bool Finite(float f) { return std::isfinite(f); }
inline bool Finite(Vector3 v) { return Finite(v.x) && Finite(v.y) && Finite(v.z); }
inline bool Finite(Quaternion q) { return Finite(q.x) && Finite(q.y) && Finite(q.z) && Finite(q.w); }
// A size, radius or height from outside: NaN and infinities count as nothing.
inline float Extent(float f) { return std::isfinite(f) ? std::fabs(f) : 0.0f; }

// A rotation that is all zeros (a default-constructed record) means identity.
inline btQuaternion SafeRotation(Quaternion q) {
  btQuaternion r = ToBt(q);
  const btScalar len2 = r.length2();
  if (!(len2 > btScalar(1e-12))) return btQuaternion::getIdentity();
  return r / btSqrt(len2);
}

// What a Bullet object stands for, in its user index.
enum class ObjectKind : int { Collider = 1, Body = 2 };

struct BodyRec;

struct ColliderRec {
  ColliderId id = kNoCollider;
  ColliderShape shape;
  SurfaceMaterial material;
  btTransform pose = btTransform::getIdentity();  // the owning transform's world pose
  btVector3 scale{1, 1, 1};
  int layer = 0;
  bool isTrigger = false;
  bool enabled = true;
  bool isMover = false;
  BodyRec* body = nullptr;
  void* userData = nullptr;

  std::unique_ptr<btCollisionShape> btShape;  // scaled, in the collider's centre frame
  std::unique_ptr<btTriangleMesh> meshArray;
  std::unique_ptr<btBvhTriangleMeshShape> meshBvh;  // unscaled, shared by the scaled wrapper
  btTransform centerOffset = btTransform::getIdentity();  // centre × scale in the pose frame
  btTransform bodyLocal = btTransform::getIdentity();     // shape frame relative to the body

  // Static colliders and every trigger have an object of their own.
  std::unique_ptr<btCollisionObject> object;
  int childIndex = -1;  // in the body's compound, when a solid child
  bool inWorld = false;

  bool Active() const { return enabled && btShape != nullptr; }
  // Rides a body or a mover: what may enter a static trigger.
  bool Moves() const { return body != nullptr || isMover; }
};

struct BodyRec {
  BodyId id = kNoBody;
  float mass = 1.0f;
  float drag = 0.0f;
  float angularDrag = 0.05f;
  bool isKinematic = false;
  bool useGravity = true;
  std::int32_t constraints = 0;
  RigidbodyInterpolation interpolation = RigidbodyInterpolation::None;
  CollisionDetectionMode detection = CollisionDetectionMode::Discrete;
  void* userData = nullptr;

  std::unique_ptr<btCompoundShape> compound;  // every solid child; also the body's shape unless one sits at its origin
  std::unique_ptr<btRigidBody> rigid;
  std::vector<ColliderRec*> colliders;  // ascending id
  std::vector<ColliderRec*> children;   // compound child index -> collider
  bool hasMoveTarget = false;
  btTransform moveTarget = btTransform::getIdentity();
  // Velocity at the start of the last step: contacts report what met, not what the
  // solver left.
  btVector3 stepStartVelocity{0, 0, 0};
  // The basis was last set from a quaternion (a rotation write), not by a step.
  bool basisFromQuaternion = true;
  // The rotation last written, answered by reads until the next step: a basis made from
  // a quaternion does not give back that quaternion's last bits, and a state written and
  // read again must be the state that was written.
  bool hasWrittenRotation = false;
  Quaternion writtenRotation{0, 0, 0, 1};
};

struct JointRec {
  JointId id = 0;
  BodyRec* body = nullptr;
  BodyRec* connected = nullptr;
  std::unique_ptr<btTypedConstraint> constraint;
  bool enableCollision = false;
};

class Dispatcher;
class DynamicsWorld;
struct WorldImpl;
// The wheels and their raycast vehicles (physics_wheels.cpp).
struct WheelSystem;
struct WheelSystemDeleter {
  void operator()(WheelSystem* w) const;
};
void DestroyWheelsOfBody(WorldImpl& w, BodyId body);

struct WorldImpl {
  WorldImpl();
  ~WorldImpl();

  PhysicsSettings settings;
  LayerCollisionMatrix matrix;
  SimulationMode mode = SimulationMode::FixedUpdate;
  bool canonical = false;

  std::unique_ptr<btDefaultCollisionConfiguration> config;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<btBroadphaseInterface> broadphase;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver;
  std::unique_ptr<DynamicsWorld> world;
  btEmptyShape emptyShape;

  std::map<ColliderId, std::unique_ptr<ColliderRec>> colliders;
  std::map<BodyId, std::unique_ptr<BodyRec>> bodies;
  std::map<JointId, std::unique_ptr<JointRec>> joints;
  ColliderId nextCollider = 1;
  BodyId nextBody = 1;
  JointId nextJoint = 1;
  std::uint64_t steps = 0;
  std::unique_ptr<WheelSystem, WheelSystemDeleter> wheels;  // made by the first wheel

  std::vector<ContactEvent> events;
  // CollectEvents' working space, kept from step to step.
  struct PointScratch {
    std::uint64_t key;
    std::uint32_t order;
    ColliderRec* a;
    ColliderRec* b;
    ContactInfo contact;
  };
  std::vector<PointScratch> pointScratch;
  std::vector<ContactEvent> pairScratch;
  std::set<std::uint64_t> collisionPairs;
  std::set<std::uint64_t> triggerPairs;

  ColliderRec* FindCollider(ColliderId id) const;
  BodyRec* FindBody(BodyId id) const;

  // Shapes and placement.
  void BuildShape(ColliderRec& c);
  void PlaceCollider(ColliderRec& c);  // world transform of its own object, from pose
  btTransform ColliderWorldTransform(const ColliderRec& c) const;
  void RebuildBody(BodyRec& b);        // compound children, mass, triggers
  // What the body collides as: nothing, its one collider's shape, or its compound.
  btCollisionShape* BodyShape(const BodyRec& b);
  void UpdateBodyMass(BodyRec& b);
  void SyncTriggersOfBody(BodyRec& b);
  void AddColliderObject(ColliderRec& c);
  void RemoveColliderObject(ColliderRec& c);
  void AddBodyObject(BodyRec& b);
  void RemoveBodyObject(BodyRec& b);
  void ApplySettings();
  void ApplyBodyFlags(BodyRec& b);

  // Filtering.
  bool Collide(const ColliderRec& a, const ColliderRec& b) const;
  bool ObjectsMayCollide(const btCollisionObject* a, const btCollisionObject* b) const;
  ColliderRec* ColliderOfPoint(const btCollisionObject* object, int index) const;
  void FilterManifolds();

  // Events.
  void CollectEvents();
  ContactEvent MakeCollisionEvent(ContactEventType type, ColliderRec* a, ColliderRec* b) const;

  // Narrow-phase helpers shared by queries and trigger overlaps.
  bool ShapesOverlap(const btCollisionShape* shapeA, const btTransform& ta, const btCollisionShape* shapeB,
                     const btTransform& tb) const;
  bool PointInside(const ColliderRec& c, const btVector3& point) const;
  void Canonicalise();
  // The start of a canonical step (see PhysicsWorld::SetCanonicalSteps).
  void PrepareCanonicalStep();
};

// Pairs are decided per collider: layers live on colliders, not on Bullet objects.
class Dispatcher : public btCollisionDispatcher {
 public:
  Dispatcher(btCollisionConfiguration* config, WorldImpl* owner) : btCollisionDispatcher(config), owner_(owner) {}
  bool needsCollision(const btCollisionObject* a, const btCollisionObject* b) override {
    return btCollisionDispatcher::needsCollision(a, b) && owner_->ObjectsMayCollide(a, b);
  }
  // Puts the manifolds in an order that depends only on what touches (canonical steps).
  void SortManifolds();

 private:
  struct KeyedManifold {
    std::uint64_t lo, hi;
    std::int64_t parts;
    btPersistentManifold* m;
  };
  WorldImpl* owner_;
  std::vector<KeyedManifold> keyed_;  // kept: no allocation per step
};

// Drops contact points of collider pairs that must not touch before the solver sees them.
class DynamicsWorld : public btDiscreteDynamicsWorld {
 public:
  DynamicsWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase, btConstraintSolver* solver,
                btCollisionConfiguration* config, WorldImpl* owner)
      : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, config), owner_(owner) {}
  void performDiscreteCollisionDetection() override {
    btDiscreteDynamicsWorld::performDiscreteCollisionDetection();
    if (owner_->canonical) owner_->dispatcher->SortManifolds();
    owner_->FilterManifolds();
  }

 private:
  WorldImpl* owner_;
};

// Unordered pair key, low id in the high half.
inline std::uint64_t PairKey(ColliderId a, ColliderId b) {
  if (a > b) std::swap(a, b);
  return (static_cast<std::uint64_t>(a) << 32) | b;
}

}  // namespace corvend::physics::detail
