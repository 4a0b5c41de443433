/*
 * Wraps a Bullet world behind an id-based API: callers hold collider and body ids, and each call
 * looks up the record that owns the Bullet object. Solid colliders of a body are merged into that
 * body's collision shape, while free colliders and triggers get collision objects of their own. A
 * change of shape, trigger state or attachment goes through RebuildBody or AddColliderObject,
 * which keep the records, the compound and the broadphase in agreement. Step applies pending move
 * targets, runs one Bullet step, moves the triggers along with their bodies and then has
 * CollectEvents compare the current pairs with those of the step before. Canonical mode also drops
 * state that Bullet carries between steps, so that a result depends on poses and velocities and
 * not on history.
 */
#include "platform/physics/physics_world.h"

#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionDispatch/btSimulationIslandManager.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>

#include <algorithm>
#include <cmath>

#include "platform/physics/detail/world_impl.h"

namespace corvend::physics {
namespace detail {

namespace {

constexpr int kStaticGroup = btBroadphaseProxy::StaticFilter;
// Bullet forms a pair only if each side's group is in the other's mask. Leaving the static group
// out of this mask means static objects, and the kinematic bodies filed with them, form no pairs
// among themselves.
constexpr int kStaticMask = btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter;
constexpr int kDynamicGroup = btBroadphaseProxy::DefaultFilter;
constexpr int kDynamicMask = btBroadphaseProxy::AllFilter;
// Triggers form no Bullet pairs; their overlaps are found by our own pass after a step.
constexpr int kTriggerGroup = btBroadphaseProxy::SensorTrigger;
constexpr int kTriggerMask = 0;
// Floor for box half extents and for sphere and capsule radii, so that a zero size or scale still
// gives Bullet a shape with some volume.
constexpr float kMinExtent = 1e-4f;

// Sizes and radii need the magnitude of a mirroring scale. Mesh vertices and the centre offset use
// the signed scale instead, because there the mirroring must show.
btVector3 AbsScale(const btVector3& s) { return btVector3(std::fabs(s.x()), std::fabs(s.y()), std::fabs(s.z())); }

// Bullet multiplies a velocity by (1 - damping)^dt, so this damping makes it decay as exp(-drag *
// dt) whatever the step length. A drag of 1 gives 0.632, which leaves 0.368 of the velocity after
// one second. Zero, negative and NaN drag all give no damping.
float DampingFromDrag(float drag) { return drag > 0 ? 1.0f - std::exp(-drag) : 0.0f; }

btTransform MakeTransform(Vector3 position, Quaternion rotation) {
  return btTransform(SafeRotation(rotation), ToBt(position));
}

}  // namespace

namespace {
// A pair the broadphase still holds from earlier bounds meets no test when the shapes'
// own bounds are apart, as a compound's children would not: contacts then follow from
// the poses alone (canonical steps rely on it), whether or not a body is a compound.
void NearCallback(btBroadphasePair& pair, btCollisionDispatcher& dispatcher, const btDispatcherInfo& info) {
  const auto* a = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
  const auto* b = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
  const btCollisionShape* sa = a->getCollisionShape();
  const btCollisionShape* sb = b->getCollisionShape();
  // Compounds are let through, since their own algorithm compares the children's bounds. For two
  // plain shapes the bounds are computed afresh from the current transforms, not taken from the
  // broadphase.
  if (!sa->isCompound() && !sb->isCompound()) {
    btVector3 mna, mxa, mnb, mxb;
    sa->getAabb(a->getWorldTransform(), mna, mxa);
    sb->getAabb(b->getWorldTransform(), mnb, mxb);
    if (!TestAabbAgainstAabb2(mna, mxa, mnb, mxb)) return;
  }
  btCollisionDispatcher::defaultNearCallback(pair, dispatcher, info);
}
}  // namespace

WorldImpl::WorldImpl() {
  // Later objects keep raw pointers to the earlier ones, so the order of construction matters. The
  // world does not own the dispatcher, broadphase, solver or configuration; this object does.
  // ApplySettings comes last because it writes into the finished world.
  config = std::make_unique<btDefaultCollisionConfiguration>();
  dispatcher = std::make_unique<Dispatcher>(config.get(), this);
  dispatcher->setNearCallback(&NearCallback);
  broadphase = std::make_unique<btDbvtBroadphase>();
  solver = std::make_unique<btSequentialImpulseConstraintSolver>();
  world = std::make_unique<DynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(), config.get(), this);
  world->getDispatchInfo().m_allowedCcdPenetration = 0.0f;
  ApplySettings();
}

WorldImpl::~WorldImpl() {
  wheels.reset();  // its vehicles hold bodies and a tick callback
  // Constraints refer to rigid bodies, so they leave the world before the bodies do.
  for (auto& [id, j] : joints) world->removeConstraint(j->constraint.get());
  for (auto& [id, b] : bodies) RemoveBodyObject(*b);
  for (auto& [id, c] : colliders) RemoveColliderObject(*c);
  joints.clear();
  // The world's destructor still uses the dispatcher and the broadphase, so it must be destroyed
  // while both are alive, and not left to the order of the members.
  world.reset();
}

ColliderRec* WorldImpl::FindCollider(ColliderId id) const {
  auto it = colliders.find(id);
  return it == colliders.end() ? nullptr : it->second.get();
}

BodyRec* WorldImpl::FindBody(BodyId id) const {
  auto it = bodies.find(id);
  return it == bodies.end() ? nullptr : it->second.get();
}

// Builds the Bullet shape from the stored description and scale. btShape stays null when a mesh is
// absent or has no usable vertex or face, so callers must be ready for a collider without a shape.
// The caller must also have taken the old shape out of its compound or object first, as
// SetColliderShape does.
void WorldImpl::BuildShape(ColliderRec& c) {
  // The order follows the references: the scaled shape points to the tree, and the tree points to
  // the triangle array.
  c.btShape.reset();
  c.meshBvh.reset();
  c.meshArray.reset();
  const ColliderShape& s = c.shape;
  const btVector3 scale = AbsScale(c.scale);
  const float margin = settings.defaultContactOffset > 0 ? settings.defaultContactOffset : 0.0f;
  // The centre is moved by the signed scale but not rotated: a centre of (1, 0, 0) under a scale
  // of (-2, 1, 1) lies at (-2, 0, 0) in the collider's frame. A centre that is not finite counts
  // as zero.
  c.centerOffset = btTransform(btQuaternion::getIdentity(), Finite(s.center) ? ToBt(s.center) * c.scale : btVector3(0, 0, 0));
  switch (s.kind) {
    case ShapeKind::Box: {
      btVector3 half = btVector3(Extent(s.size.x), Extent(s.size.y), Extent(s.size.z)) * scale * 0.5f;
      half.setMax(btVector3(kMinExtent, kMinExtent, kMinExtent));
      auto box = std::make_unique<btBoxShape>(half);
      // A margin may take at most half of the thinnest half extent. With a contact offset of 0.01,
      // a box 0.01 thick has a half extent of 0.005 there and gets a margin of 0.0025.
      box->setMargin(std::min(margin, half[half.minAxis()] * 0.5f));
      c.btShape = std::move(box);
      break;
    }
    case ShapeKind::Sphere: {
      // A sphere cannot be stretched, so the largest axis of the scale wins: radius 0.5 under a
      // scale of (1, 2, 3) becomes 1.5.
      const float r = std::max(Extent(s.radius) * scale[scale.maxAxis()], kMinExtent);
      c.btShape = std::make_unique<btSphereShape>(r);
      break;
    }
    case ShapeKind::Capsule: {
      const int axis = std::clamp(static_cast<int>(s.direction), 0, 2);
      // The two axes across the capsule decide its radius and the larger one wins, as for spheres;
      // the axis along it scales only the height.
      const float radialScale = std::max(scale[(axis + 1) % 3], scale[(axis + 2) % 3]);
      const float r = std::max(Extent(s.radius) * radialScale, kMinExtent);
      // The described height includes both caps, while Bullet wants the straight part alone.
      // Height 2 with radius 0.5 leaves 1; height 0.8 with the same radius would leave -0.2, which
      // becomes 0 and makes the capsule a sphere.
      const float cylinder = std::max(Extent(s.height) * scale[axis] - 2 * r, 0.0f);
      if (axis == 0) {
        c.btShape = std::make_unique<btCapsuleShapeX>(r, cylinder);
      } else if (axis == 2) {
        c.btShape = std::make_unique<btCapsuleShapeZ>(r, cylinder);
      } else {
        c.btShape = std::make_unique<btCapsuleShape>(r, cylinder);
      }
      break;
    }
    case ShapeKind::ConvexMesh: {
      if (!s.mesh || s.mesh->vertices.empty()) break;
      auto hull = std::make_unique<btConvexHullShape>();
      for (const Vector3& v : s.mesh->vertices) {
        // Passing false puts off the bounds update for each point, so recalcLocalAabb must run
        // once after the loop. Points that are not finite are dropped and the hull is made from
        // the rest.
        if (Finite(v)) hull->addPoint(ToBt(v) * c.scale, false);
      }
      if (hull->getNumPoints() == 0) break;
      hull->recalcLocalAabb();
      hull->setMargin(margin);
      c.btShape = std::move(hull);
      break;
    }
    case ShapeKind::TriangleMesh: {
      if (!s.mesh) break;
      const auto& v = s.mesh->vertices;
      const auto& idx = s.mesh->indices;
      auto tris = std::make_unique<btTriangleMesh>();
      // The vertex count is widened to a signed 64-bit value so that it compares with the signed
      // indices without a sign conversion.
      const auto count = static_cast<std::int64_t>(v.size());
      // Only whole triples are read: with 7 indices the loop takes faces at 0 and 3 and ignores
      // the last index.
      for (std::size_t i = 0; i + 2 < idx.size(); i += 3) {
        const std::int32_t a = idx[i], b = idx[i + 1], d = idx[i + 2];
        if (a < 0 || b < 0 || d < 0 || a >= count || b >= count || d >= count) continue;  // bad index: skip face
        if (!Finite(v[a]) || !Finite(v[b]) || !Finite(v[d])) continue;
        // Vertices go in unscaled, because the scaled wrapper below applies c.scale to the
        // finished tree. Scaling here as well would apply it twice.
        tris->addTriangle(ToBt(v[a]), ToBt(v[b]), ToBt(v[d]), false);
      }
      if (tris->getNumTriangles() == 0) break;
      c.meshArray = std::move(tris);
      // The tree keeps a pointer to the triangle array and the wrapper a pointer to the tree, so
      // the record holds all three for as long as the shape is in use.
      c.meshBvh = std::make_unique<btBvhTriangleMeshShape>(c.meshArray.get(), true);
      c.meshBvh->setMargin(margin);
      auto scaled = std::make_unique<btScaledBvhTriangleMeshShape>(c.meshBvh.get(), c.scale);
      scaled->setMargin(margin);
      c.btShape = std::move(scaled);
      break;
    }
  }
  if (c.btShape) {
    c.btShape->setUserIndex(static_cast<int>(c.id));
  }
}

// Gives the frame of the shape, with the centre offset included. bodyLocal already contains that
// offset, whereas pose does not. To get the collider's own pose back, multiply by the inverse of
// centerOffset, as GetColliderPose does.
btTransform WorldImpl::ColliderWorldTransform(const ColliderRec& c) const {
  if (c.body != nullptr) return c.body->rigid->getWorldTransform() * c.bodyLocal;
  return c.pose * c.centerOffset;
}

// Solid children of a body normally have no object and return here; they move with the compound.
// For an object in the world the bounds are refreshed at once, so a broadphase query finds it at
// its new place.
void WorldImpl::PlaceCollider(ColliderRec& c) {
  if (c.object == nullptr) return;
  c.object->setWorldTransform(ColliderWorldTransform(c));
  if (c.inWorld) world->updateSingleAabb(c.object.get());
}

// Does nothing for a collider that is already in the world, inactive or a solid child, so callers
// may use it without checking. It does not move an object that is already in; RebuildBody calls
// PlaceCollider afterwards for that.
void WorldImpl::AddColliderObject(ColliderRec& c) {
  if (c.inWorld || !c.Active()) return;
  // Solid children of a body live in its compound; everything else gets an object.
  if (c.body != nullptr && !c.isTrigger) return;
  if (c.object == nullptr) {
    // The object is made on first use and kept when the collider leaves the world. Its user index
    // tells which type the user pointer has, and every cast of that pointer relies on the two
    // being set together.
    c.object = std::make_unique<btCollisionObject>();
    c.object->setUserIndex(static_cast<int>(ObjectKind::Collider));
    c.object->setUserPointer(&c);
  }
  c.object->setCollisionShape(c.btShape.get());
  c.object->setWorldTransform(ColliderWorldTransform(c));
  // The object may have served the other role before, so the no-response flag is cleared for
  // solids as well as set for triggers.
  int flags = c.object->getCollisionFlags() | btCollisionObject::CF_STATIC_OBJECT;
  if (c.isTrigger) flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
  else flags &= ~btCollisionObject::CF_NO_CONTACT_RESPONSE;
  c.object->setCollisionFlags(flags);
  if (c.isTrigger) {
    world->addCollisionObject(c.object.get(), kTriggerGroup, kTriggerMask);
  } else {
    world->addCollisionObject(c.object.get(), kStaticGroup, kStaticMask);
  }
  c.inWorld = true;
}

void WorldImpl::RemoveColliderObject(ColliderRec& c) {
  if (!c.inWorld) return;
  world->removeCollisionObject(c.object.get());
  c.inWorld = false;
}

// The group is chosen from isKinematic at the time of adding, so a body that changes this must be
// removed and added again, as SetKinematic does.
void WorldImpl::AddBodyObject(BodyRec& b) {
  if (b.rigid->isInWorld()) return;
  if (b.isKinematic) {
    world->addRigidBody(b.rigid.get(), kStaticGroup, kStaticMask);
  } else {
    world->addRigidBody(b.rigid.get(), kDynamicGroup, kDynamicMask);
  }
  ApplyBodyFlags(b);
}

void WorldImpl::RemoveBodyObject(BodyRec& b) {
  if (b.rigid && b.rigid->isInWorld()) world->removeRigidBody(b.rigid.get());
}

// Pushes the record's settings into the Bullet body. It can be repeated at will, and it is called
// after changes to drag, gravity, constraints, detection mode, mass or world settings. It reads
// the compound's bounds, so the compound must be up to date.
void WorldImpl::ApplyBodyFlags(BodyRec& b) {
  btRigidBody& r = *b.rigid;
  int flags = r.getFlags();
  if (b.useGravity && !b.isKinematic) {
    // The flag stops Bullet from writing the world's gravity into a body that should feel none;
    // the body's own gravity must be set too, since the flag alone does not clear a value written
    // earlier.
    r.setFlags(flags & ~BT_DISABLE_WORLD_GRAVITY);
    r.setGravity(ToBt(settings.gravity));
  } else {
    r.setFlags(flags | BT_DISABLE_WORLD_GRAVITY);
    r.setGravity(btVector3(0, 0, 0));
  }
  r.setDamping(DampingFromDrag(b.drag), DampingFromDrag(b.angularDrag));
  // Turns the threshold into the speed v at which v * v / 2 equals it: 0.005 gives sqrt(0.01) =
  // 0.1. The same number serves as linear and angular limit.
  const float sleep = settings.sleepThreshold > 0 ? std::sqrt(2.0f * settings.sleepThreshold) : 0.0f;
  r.setSleepingThresholds(sleep, sleep);
  // Sleep is state no replay record holds: canonical worlds keep every body awake.
  if (!b.isKinematic) {
    if (canonical && r.getActivationState() != DISABLE_DEACTIVATION) {
      // The forced setter is needed in both directions here: Bullet's plain setActivationState
      // does not leave the DISABLE_DEACTIVATION state.
      r.forceActivationState(DISABLE_DEACTIVATION);
    } else if (!canonical && r.getActivationState() == DISABLE_DEACTIVATION) {
      r.forceActivationState(ACTIVE_TAG);
    }
  }
  const std::int32_t k = b.constraints;
  // A frozen axis gets factor 0, which cancels any velocity change on it. Freezing only position Y
  // gives (1, 0, 1).
  r.setLinearFactor(btVector3((k & FreezePositionX) ? 0 : 1, (k & FreezePositionY) ? 0 : 1,
                              (k & FreezePositionZ) ? 0 : 1));
  r.setAngularFactor(btVector3((k & FreezeRotationX) ? 0 : 1, (k & FreezeRotationY) ? 0 : 1,
                               (k & FreezeRotationZ) ? 0 : 1));
  // Without solid children there is no size to measure, so such a body gets no swept test whatever
  // its mode.
  if (b.detection != CollisionDetectionMode::Discrete && !b.children.empty()) {
    btVector3 mn, mx;
    b.compound->getAabb(btTransform::getIdentity(), mn, mx);
    const btVector3 size = mx - mn;
    const float smallest = size[size.minAxis()];
    // A body whose thinnest side is 1 is swept once it moves more than 0.5 in a step, with a
    // sphere of radius 0.4 that fits inside it. A threshold of 0 switches the sweep off.
    r.setCcdMotionThreshold(smallest * 0.5f);
    r.setCcdSweptSphereRadius(smallest * 0.4f);
  } else {
    r.setCcdMotionThreshold(0);
    r.setCcdSweptSphereRadius(0);
  }
}

// Recomputes mass and inertia from the record and the compound, then ends in ApplyBodyFlags. That
// order matters: Bullet's gravity force is the acceleration times the mass, and the activation
// state set here may have to be replaced in a canonical world.
void WorldImpl::UpdateBodyMass(BodyRec& b) {
  btRigidBody& r = *b.rigid;
  int flags = r.getCollisionFlags();
  if (b.isKinematic) {
    r.setCollisionFlags(flags | btCollisionObject::CF_KINEMATIC_OBJECT);
    r.setMassProps(0, btVector3(0, 0, 0));
    // Keeps a kinematic body from falling asleep, since no force would wake it before its next
    // move.
    r.setActivationState(DISABLE_DEACTIVATION);
  } else {
    r.setCollisionFlags(flags & ~btCollisionObject::CF_KINEMATIC_OBJECT);
    // In Bullet a mass of 0 means an immovable body, so a mass that is not positive becomes a tiny
    // one and the body stays dynamic.
    const float mass = b.mass > 0 ? b.mass : 1e-7f;
    btVector3 inertia(0, 0, 0);
    if (!b.children.empty()) {
      // Bullet approximates a compound's inertia by the box around its children, so adding or
      // moving a child changes it.
      b.compound->calculateLocalInertia(mass, inertia);
    } else {
      inertia.setValue(mass * 0.1f, mass * 0.1f, mass * 0.1f);  // a solid sphere of radius 0.5
    }
    r.setMassProps(mass, inertia);
    // Undoes the state that the kinematic branch left behind, so that the body may sleep again. In
    // a canonical world ApplyBodyFlags puts it straight back.
    if (r.getActivationState() == DISABLE_DEACTIVATION) r.forceActivationState(ACTIVE_TAG);
  }
  // The world-space tensor is derived from the local inertia and the rotation, and would otherwise
  // stay the old one until Bullet next refreshes it.
  r.updateInertiaTensor();
  ApplyBodyFlags(b);
}

// Only a body's triggers have objects in the world, and Bullet does not know that they belong to
// the body. They must be moved by hand after each change of the body's pose.
void WorldImpl::SyncTriggersOfBody(BodyRec& b) {
  for (ColliderRec* c : b.colliders) {
    if (c->object != nullptr && c->inWorld) PlaceCollider(*c);
  }
}

namespace {
// Within round-off of the body's own frame (a collider on the body's object).
bool AtBodyOrigin(const btTransform& local) {
  const btMatrix3x3& m = local.getBasis();
  // The limits are on squared lengths, so 1e-10 allows a deviation of 1e-5 in the origin and in
  // each row of the basis.
  return local.getOrigin().length2() <= 1e-10f && (m[0] - btVector3(1, 0, 0)).length2() <= 1e-10f &&
         (m[1] - btVector3(0, 1, 0)).length2() <= 1e-10f && (m[2] - btVector3(0, 0, 1)).length2() <= 1e-10f;
}
}  // namespace

// Picks the shape the rigid body should carry at present. The answer can change when a child is
// added, removed or moved, and the caller must then hand it to Bullet; SetColliderPose compares it
// with the current shape to find out.
btCollisionShape* WorldImpl::BodyShape(const BodyRec& b) {
  if (b.children.empty()) return &emptyShape;
  // One solid collider at the body's origin collides as itself: a compound of one child
  // costs a second algorithm, bounds tests and transforms for every pair. The compound
  // is still kept: the inertia and swept-sphere size come from it either way.
  if (b.children.size() == 1 && b.children[0]->btShape->isConvex() && AtBodyOrigin(b.children[0]->bodyLocal)) {
    return b.children[0]->btShape.get();
  }
  return b.compound.get();
}

// Rebuilds the compound, the children list and the mass after a change to the body's colliders.
// bodyLocal must already be right for all of them. Colliders that are not active are left out,
// which is how SetColliderShape makes the body let go of a shape before replacing it.
void WorldImpl::RebuildBody(BodyRec& b) {
  while (b.compound->getNumChildShapes() > 0) b.compound->removeChildShapeByIndex(b.compound->getNumChildShapes() - 1);
  b.children.clear();
  for (ColliderRec* c : b.colliders) {
    c->childIndex = -1;
    if (c->Active() && !c->isTrigger) {
      RemoveColliderObject(*c);
      // childIndex, the place in children and the index in the compound are one number.
      // ColliderOfPoint depends on this to turn a contact's child index back into a collider.
      c->childIndex = static_cast<int>(b.children.size());
      b.compound->addChildShape(c->bodyLocal, c->btShape.get());
      b.children.push_back(c);
    } else if (c->Active()) {
      // A trigger that was already in the world is skipped by AddColliderObject, so PlaceCollider
      // is what moves it to its new place.
      AddColliderObject(*c);
      PlaceCollider(*c);
    } else {
      RemoveColliderObject(*c);
    }
  }
  btCollisionShape* shape = BodyShape(b);
  const bool inWorld = b.rigid->isInWorld();
  // A shape change must not meet collision algorithms cached for the old shape.
  if (inWorld) RemoveBodyObject(b);
  b.rigid->setCollisionShape(shape);
  UpdateBodyMass(b);
  if (inWorld) AddBodyObject(b);
}

// The final word on whether two solid colliders may touch. Colliders of one body never do, but two
// free colliders both have a null body, hence the null test. The matrix is read on each call, so a
// layer change needs no rebuild.
bool WorldImpl::Collide(const ColliderRec& a, const ColliderRec& b) const {
  if (!a.Active() || !b.Active() || a.isTrigger || b.isTrigger) return false;
  if (a.body != nullptr && a.body == b.body) return false;
  return matrix.LayersCollide(a.layer, b.layer);
}

namespace {
// The solid colliders an object stands for.
template <typename F>
void ForEachSolid(const btCollisionObject* o, F&& f) {
  // Visits the collider itself for a collider object and all solid children for a body. An object
  // of another kind is passed over silently, so it matches nothing.
  if (o->getUserIndex() == static_cast<int>(ObjectKind::Collider)) {
    f(*static_cast<const ColliderRec*>(o->getUserPointer()));
  } else if (o->getUserIndex() == static_cast<int>(ObjectKind::Body)) {
    for (const ColliderRec* c : static_cast<const BodyRec*>(o->getUserPointer())->children) f(*c);
  }
}
}  // namespace

// A coarse test for whole objects: one permitted pair of solids is enough. A body with one
// permitted and one forbidden child therefore still gets contacts for both, and FilterManifolds
// removes the forbidden ones point by point.
bool WorldImpl::ObjectsMayCollide(const btCollisionObject* a, const btCollisionObject* b) const {
  bool any = false;
  ForEachSolid(a, [&](const ColliderRec& ca) {
    if (any) return;
    ForEachSolid(b, [&](const ColliderRec& cb) {
      if (!any && Collide(ca, cb)) any = true;
    });
  });
  return any;
}

ColliderRec* WorldImpl::ColliderOfPoint(const btCollisionObject* object, int index) const {
  if (object->getUserIndex() == static_cast<int>(ObjectKind::Collider)) {
    return static_cast<ColliderRec*>(object->getUserPointer());
  }
  if (object->getUserIndex() != static_cast<int>(ObjectKind::Body)) return nullptr;
  const auto* b = static_cast<const BodyRec*>(object->getUserPointer());
  // A single child may be the body's shape itself, without a compound around it. The index then
  // says nothing about a child, so it is not looked at.
  if (b->children.size() == 1) return b->children[0];
  if (index >= 0 && index < static_cast<int>(b->children.size())) return b->children[index];
  return nullptr;
}

// Removes the points of forbidden collider pairs and gives the others their materials. It must run
// after Bullet has found the contacts and before the solver uses them.
void WorldImpl::FilterManifolds() {
  const int n = dispatcher->getNumManifolds();
  for (int i = 0; i < n; ++i) {
    btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
    // Runs backwards because removeContactPoint fills the gap with the last point; going forwards
    // would skip the point that was moved.
    for (int j = m->getNumContacts() - 1; j >= 0; --j) {
      const btManifoldPoint& p = m->getContactPoint(j);
      const ColliderRec* a = ColliderOfPoint(m->getBody0(), p.m_index0);
      const ColliderRec* b = ColliderOfPoint(m->getBody1(), p.m_index1);
      if (a == nullptr || b == nullptr || !Collide(*a, *b)) {
        m->removeContactPoint(j);
        continue;
      }
      // Materials are per collider, so they are set per point, before the solver reads them.
      btManifoldPoint& q = m->getContactPoint(j);
      q.m_combinedFriction = SurfaceMaterial::CombineFriction(a->material, b->material);
      q.m_combinedRestitution = SurfaceMaterial::CombineBounciness(a->material, b->material);
    }
  }
}

namespace {
// A collision object's place in the manifold order: its kind, then its body or collider id.
std::uint64_t ObjectOrder(const btCollisionObject* o) {
  const int kind = o->getUserIndex();
  std::uint64_t id = 0;
  if (kind == static_cast<int>(ObjectKind::Body)) {
    id = static_cast<const BodyRec*>(o->getUserPointer())->id;
  } else if (kind == static_cast<int>(ObjectKind::Collider)) {
    id = static_cast<const ColliderRec*>(o->getUserPointer())->id;
  }
  // The kind fills the upper 32 bits and the id the lower ones, so all objects of one kind sort
  // together and by id within it.
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(kind)) << 32) | id;
}
}  // namespace

void Dispatcher::SortManifolds() {
  // The solver takes contacts in manifold order, and the dispatcher's order follows when
  // each manifold was made. Sorted by the objects' ids and the children that touch (one
  // manifold per child pair), the order depends on the contacts alone. Empty manifolds
  // give the solver nothing and go last.
  const int n = m_manifoldsPtr.size();
  if (n < 2) return;
  keyed_.clear();
  for (int i = 0; i < n; ++i) {
    btPersistentManifold* m = m_manifoldsPtr[i];
    std::uint64_t a = ObjectOrder(m->getBody0());
    std::uint64_t b = ObjectOrder(m->getBody1());
    if (m->getNumContacts() == 0) {
      // The highest possible keys put empty manifolds behind the others, and their index i keeps
      // them apart in the comparison.
      keyed_.push_back({~std::uint64_t{0}, ~std::uint64_t{0}, static_cast<std::int64_t>(i), m});
      continue;
    }
    const btManifoldPoint& p = m->getContactPoint(0);
    // Packs child and triangle numbers into 16 bits each. A mask keeps an index of -1 from
    // spilling into the neighbouring fields: it becomes 65535 in its own.
    std::int64_t parts = (static_cast<std::int64_t>(p.m_index0 & 0xFFFF) << 48) |
                         (static_cast<std::int64_t>(p.m_partId0 & 0xFFFF) << 32) |
                         (static_cast<std::int64_t>(p.m_index1 & 0xFFFF) << 16) | (p.m_partId1 & 0xFFFF);
    // Bullet may list the same two objects either way round; with the smaller key first the pair
    // sorts alike in both cases.
    if (a > b) std::swap(a, b);
    keyed_.push_back({a, b, parts, m});
  }
  std::sort(keyed_.begin(), keyed_.end(), [](const KeyedManifold& x, const KeyedManifold& y) {
    if (x.lo != y.lo) return x.lo < y.lo;
    if (x.hi != y.hi) return x.hi < y.hi;
    return x.parts < y.parts;
  });
  for (int i = 0; i < n; ++i) {
    m_manifoldsPtr[i] = keyed_[i].m;
    // Bullet finds a manifold in its array through this stored index when it releases one. Without
    // the update a release would take out a different manifold.
    keyed_[i].m->m_index1a = i;
  }
}

// Carries the settings and the canonical flag over to Bullet. It must run after either changes;
// the loop at the end is needed because gravity, sleep limits and activation state are kept in
// each body.
void WorldImpl::ApplySettings() {
  world->setGravity(ToBt(settings.gravity));
  btContactSolverInfo& info = world->getSolverInfo();
  if (canonical) {
    // Warm starting feeds the impulses of the last step into the next solve, which would make a
    // step depend on more than the current poses and velocities.
    info.m_solverMode &= ~SOLVER_USE_WARMSTARTING;
  } else {
    info.m_solverMode |= SOLVER_USE_WARMSTARTING;
  }
  world->getDispatchInfo().m_deterministicOverlappingPairs = canonical;
  // Split islands are sorted by island ids, which follow the broadphase's pair history;
  // solved as one, the constraints keep the (sorted) order of their pairs.
  world->getSimulationIslandManager()->setSplitIslands(!canonical);
  info.m_numIterations = std::max(1, settings.defaultSolverIterations);
  info.m_restitutionVelocityThreshold = settings.bounceThreshold;
  for (auto& [id, b] : bodies) ApplyBodyFlags(*b);
}

// Both colliders must be non-null. Velocities are those recorded by Step before the solver ran, so
// the impact speed is still visible in the event: a body hitting a static collider at 5 reports 5,
// though it may be at rest by now. A collider without a body counts as still.
ContactEvent WorldImpl::MakeCollisionEvent(ContactEventType type, ColliderRec* a, ColliderRec* b) const {
  ContactEvent e;
  e.type = type;
  e.a = a->id;
  e.b = b->id;
  e.bodyA = a->body ? a->body->id : kNoBody;
  e.bodyB = b->body ? b->body->id : kNoBody;
  const btVector3 va = a->body ? a->body->stepStartVelocity : btVector3(0, 0, 0);
  const btVector3 vb = b->body ? b->body->stepStartVelocity : btVector3(0, 0, 0);
  e.relativeVelocity = FromBt(va - vb);
  return e;
}

void WorldImpl::PrepareCanonicalStep() {
  // Manifolds carry contact points from step to step; emptied, a pair's contacts follow
  // from the poses alone. The collision algorithms stay (making them anew each step cost
  // a fifth of the step): once their manifolds are empty they keep nothing that shapes a
  // contact, and SortManifolds puts the manifolds in an order of their own. (Pairs the
  // broadphase still holds from earlier bounds make no contacts: the near callback and
  // compounds test the shapes' own bounds first.)
  const int n = dispatcher->getNumManifolds();
  for (int i = 0; i < n; ++i) dispatcher->getManifoldByIndexInternal(i)->clearManifold();
  // A rotation write goes through the quaternion; the step must start from the same basis
  // whether the pose came from the last step or from such a write.
  for (auto& [id, b] : bodies) {
    // Kinematic bodies keep the pose they were given. A basis that already came from a quaternion
    // is skipped, since a second round trip could change its last bits.
    if (b->isKinematic || b->hasMoveTarget || b->basisFromQuaternion) continue;
    b->basisFromQuaternion = true;
    btRigidBody& r = *b->rigid;
    btTransform t = r.getWorldTransform();
    // Goes from matrix to quaternion and back, which gives the same bits as writing the body's
    // rotation through SetBodyRotation. The interpolation pose is set along with it so that both
    // start equal.
    t.setRotation(SafeRotation(FromBt(t.getRotation())));
    r.setCenterOfMassTransform(t);
    r.setInterpolationWorldTransform(t);
  }
}

// Works in three stages: gather and group the contact points, compare the pairs with those of the
// last step, then do the same for trigger overlaps. Collision events therefore come before trigger
// events, each group in ascending key order.
void WorldImpl::CollectEvents() {
  // The vectors are members and their elements are overwritten, not made anew: in a
  // steady scene a step's events allocate nothing.
  std::size_t used = 0;
  // Hands back a reference to the stored copy so that the caller can still set its type. The
  // reference holds only until the next call, which may grow the vector.
  auto put = [&](const ContactEvent& e) -> ContactEvent& {
    if (used < events.size()) {
      events[used] = e;
    } else {
      events.push_back(e);
    }
    return events[used++];
  };
  // Current collision points, keyed by collider pair; sorted by key and then by the
  // order they were found in, they group into the pairs' events.
  pointScratch.clear();
  const float touching = std::max(settings.defaultContactOffset, 0.0f);
  const int n = dispatcher->getNumManifolds();
  for (int i = 0; i < n; ++i) {
    btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
    for (int j = 0; j < m->getNumContacts(); ++j) {
      const btManifoldPoint& p = m->getContactPoint(j);
      // A manifold may keep points that are a little apart. With a contact offset of 0.01, a gap
      // of 0.005 counts as touching and one of 0.02 does not; penetrating points have a negative
      // distance and pass.
      if (p.getDistance() > touching) continue;
      ColliderRec* c0 = ColliderOfPoint(m->getBody0(), p.m_index0);
      ColliderRec* c1 = ColliderOfPoint(m->getBody1(), p.m_index1);
      if (c0 == nullptr || c1 == nullptr || !Collide(*c0, *c1)) continue;
      // The collider with the smaller id becomes side a, whichever way round Bullet stored the
      // pair. Normals, points and the order of ids below all follow from this choice.
      const bool zeroIsA = c0->id < c1->id;
      PointScratch& ps = pointScratch.emplace_back();
      ps.a = zeroIsA ? c0 : c1;
      ps.b = zeroIsA ? c1 : c0;
      ps.key = PairKey(ps.a->id, ps.b->id);
      // std::sort does not keep equal elements in order, so the position is stored as a second
      // key.
      ps.order = static_cast<std::uint32_t>(pointScratch.size() - 1);
      // Bullet's normal points from body 1 toward body 0.
      const btVector3 normalToA = zeroIsA ? p.m_normalWorldOnB : -p.m_normalWorldOnB;
      ContactInfo& cp = ps.contact;
      // In both cases this picks the point on b's surface, since b is body 1 when zeroIsA holds
      // and body 0 otherwise.
      cp.point = FromBt(zeroIsA ? p.getPositionWorldOnB() : p.getPositionWorldOnA());
      cp.normal = FromBt(normalToA);
      cp.separation = p.getDistance();
      // The normal points toward a, so this is the impulse that a received; b received the
      // opposite.
      cp.impulse = FromBt(normalToA * p.getAppliedImpulse());
      cp.thisCollider = ps.a->id;
      cp.otherCollider = ps.b->id;
    }
  }
  std::sort(pointScratch.begin(), pointScratch.end(), [](const PointScratch& x, const PointScratch& y) {
    return x.key != y.key ? x.key < y.key : x.order < y.order;
  });
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < pointScratch.size(); ++i) {
    const PointScratch& ps = pointScratch[i];
    // The points are sorted, so a key that differs from the one before starts a new pair.
    if (i == 0 || ps.key != pointScratch[i - 1].key) {
      if (pairs == pairScratch.size()) pairScratch.emplace_back();
      ContactEvent& e = pairScratch[pairs++];
      // The contacts vector is taken out before the event is overwritten and put back empty, so
      // that its allocated memory is used again. Entries of pairScratch from index pairs onward
      // are leftovers of earlier steps and must not be read.
      std::vector<ContactInfo> kept = std::move(e.contacts);
      e = MakeCollisionEvent(ContactEventType::CollisionStay, ps.a, ps.b);
      kept.clear();
      e.contacts = std::move(kept);
    }
    ContactEvent& e = pairScratch[pairs - 1];
    e.impulse = FromBt(ToBt(e.impulse) + ToBt(ps.contact.impulse));
    e.contacts.push_back(ps.contact);
  }

  // Both sides are in ascending key order; `previous` becomes the current keys in place.
  auto emit = [&](std::set<std::uint64_t>& previous, std::size_t count, auto&& keyAt, auto&& eventAt,
                  ContactEventType enter, ContactEventType stay, ContactEventType exit) {
    // Walks both sorted sequences together. With previous {3, 5} and current {5, 7} it reports an
    // exit for 3, a stay for 5 and an enter for 7, and leaves {5, 7} behind for the next step.
    auto p = previous.begin();
    std::size_t c = 0;
    while (p != previous.end() || c < count) {
      // The smaller previous key cannot appear later among the current ones, so that pair has
      // ended. Its colliders are looked up by the two halves of the key, and the exit is dropped
      // if either no longer exists.
      if (c == count || (p != previous.end() && *p < keyAt(c))) {
        ColliderRec* a = FindCollider(static_cast<ColliderId>(*p >> 32));
        ColliderRec* b = FindCollider(static_cast<ColliderId>(*p & 0xFFFFFFFFu));
        if (a != nullptr && b != nullptr) put(MakeCollisionEvent(exit, a, b));
        p = previous.erase(p);
      } else {
        const bool stays = p != previous.end() && *p == keyAt(c);
        put(eventAt(c)).type = stays ? stay : enter;
        if (stays) {
          ++p;
        } else {
          // The new key belongs directly before p, so p serves as the insertion hint and remains
          // the next key to compare.
          previous.insert(p, keyAt(c));
        }
        ++c;
      }
    }
  };
  emit(
      collisionPairs, pairs, [&](std::size_t i) { return PairKey(pairScratch[i].a, pairScratch[i].b); },
      [&](std::size_t i) -> const ContactEvent& { return pairScratch[i]; }, ContactEventType::CollisionEnter,
      ContactEventType::CollisionStay, ContactEventType::CollisionExit);

  // Trigger overlaps: every active trigger against what its bounds touch.
  std::map<std::uint64_t, ContactEvent> overlaps;
  struct AabbCollect : btBroadphaseAabbCallback {
    std::vector<const btCollisionObject*> found;
    bool process(const btBroadphaseProxy* proxy) override {
      found.push_back(static_cast<const btCollisionObject*>(proxy->m_clientObject));
      return true;
    }
  };
  for (auto& entry : colliders) {
    ColliderRec* t = entry.second.get();  // a plain name: lambdas below capture it
    if (!t->isTrigger || !t->inWorld) continue;
    const btTransform tw = ColliderWorldTransform(*t);
    btVector3 mn, mx;
    t->btShape->getAabb(tw, mn, mx);
    AabbCollect cb;
    // This query ignores groups and masks, so it finds triggers too, the trigger t itself among
    // them; consider sorts these out.
    world->getBroadphase()->aabbTest(mn, mx, cb);
    for (const btCollisionObject* o : cb.found) {
      auto consider = [&](ColliderRec& other) {
        if (&other == t || !other.Active()) return;
        // A trigger does not report the solids or other triggers of its own body.
        if (other.body != nullptr && other.body == t->body) return;
        if (!other.Moves() && !t->Moves()) return;  // two static shapes never report
        if (!matrix.LayersCollide(t->layer, other.layer)) return;
        const std::uint64_t key = PairKey(t->id, other.id);
        // Two triggers that touch are met twice, once from each side. The key is the same, so the
        // second visit skips the costly shape test.
        if (overlaps.count(key)) return;
        if (!ShapesOverlap(t->btShape.get(), tw, other.btShape.get(), ColliderWorldTransform(other))) return;
        ColliderRec* a = t->id < other.id ? t : &other;
        ColliderRec* b = t->id < other.id ? &other : t;
        overlaps.emplace(key, MakeCollisionEvent(ContactEventType::TriggerStay, a, b));
      };
      if (o->getUserIndex() == static_cast<int>(ObjectKind::Collider)) {
        consider(*static_cast<ColliderRec*>(o->getUserPointer()));
      } else if (o->getUserIndex() == static_cast<int>(ObjectKind::Body)) {
        // The body's bounds enclose all its children, so a hit says little about any one of them
        // and each is tested by itself.
        for (ColliderRec* c : static_cast<BodyRec*>(o->getUserPointer())->children) consider(*c);
      }
    }
  }
  std::vector<const ContactEvent*> overlapList;
  overlapList.reserve(overlaps.size());
  // The map is not changed after this, so the pointers to its events stay valid while emit reads
  // them.
  for (const auto& [key, e] : overlaps) overlapList.push_back(&e);
  emit(
      triggerPairs, overlapList.size(), [&](std::size_t i) { return PairKey(overlapList[i]->a, overlapList[i]->b); },
      [&](std::size_t i) -> const ContactEvent& { return *overlapList[i]; }, ContactEventType::TriggerEnter,
      ContactEventType::TriggerStay, ContactEventType::TriggerExit);
  // Cuts off events left from an earlier, busier step.
  events.resize(used);
}

bool WorldImpl::ShapesOverlap(const btCollisionShape* shapeA, const btTransform& ta, const btCollisionShape* shapeB,
                              const btTransform& tb) const {
  // Spheres against spheres and boxes are the common case and need no algorithm.
  if (shapeA->getShapeType() == SPHERE_SHAPE_PROXYTYPE) {
    const float ra = static_cast<const btSphereShape*>(shapeA)->getRadius();
    if (shapeB->getShapeType() == SPHERE_SHAPE_PROXYTYPE) {
      const float rb = static_cast<const btSphereShape*>(shapeB)->getRadius();
      // Comparing squares avoids a root. The test is strict, so mere touching does not count:
      // radii 1 and 0.5 at a distance of 1.5 give 2.25 < 2.25, which is false.
      return (ta.getOrigin() - tb.getOrigin()).length2() < (ra + rb) * (ra + rb);
    }
    if (shapeB->getShapeType() == BOX_SHAPE_PROXYTYPE) {
      const btVector3 half = static_cast<const btBoxShape*>(shapeB)->getHalfExtentsWithMargin();
      // The sphere's centre is moved into the box's frame and clamped to the half extents, which
      // gives the nearest point of the box. A centre inside the box is its own nearest point, so
      // the distance is 0 and the shapes overlap.
      const btVector3 local = tb.invXform(ta.getOrigin());
      btVector3 closest = local;
      closest.setMax(-half);
      closest.setMin(half);
      return (closest - local).length2() < ra * ra;
    }
  } else if (shapeB->getShapeType() == SPHERE_SHAPE_PROXYTYPE) {
    // Swaps the arguments so that the sphere comes first. The second call cannot come back here,
    // because its first shape is a sphere.
    return ShapesOverlap(shapeB, tb, shapeA, ta);
  }
  // Temporary objects carry the shapes through Bullet's general pair test. They are not added to
  // the world, so the simulation does not see them.
  btCollisionObject a;
  btCollisionObject b;
  a.setCollisionShape(const_cast<btCollisionShape*>(shapeA));
  a.setWorldTransform(ta);
  b.setCollisionShape(const_cast<btCollisionShape*>(shapeB));
  b.setWorldTransform(tb);
  struct Result : btCollisionWorld::ContactResultCallback {
    bool hit = false;
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
      // Only real penetration counts, in keeping with the strict comparisons above.
      if (cp.getDistance() < 0) hit = true;
      return 0;
    }
  } result;
  result.m_closestDistanceThreshold = 0;
  world->contactPairTest(&a, &b, result);
  return result.hit;
}

// Tells whether a world point lies strictly inside the shape; a point on the surface does not.
// Boxes, spheres and capsules are solved in the shape's own frame, other convex shapes by a
// distance query in world space.
bool WorldImpl::PointInside(const ColliderRec& c, const btVector3& point) const {
  if (!c.btShape) return false;
  const btTransform w = ColliderWorldTransform(c);
  const btVector3 local = w.invXform(point);
  switch (c.btShape->getShapeType()) {
    case BOX_SHAPE_PROXYTYPE: {
      const btVector3 h = static_cast<const btBoxShape*>(c.btShape.get())->getHalfExtentsWithMargin();
      return std::fabs(local.x()) < h.x() && std::fabs(local.y()) < h.y() && std::fabs(local.z()) < h.z();
    }
    case SPHERE_SHAPE_PROXYTYPE: {
      const float r = static_cast<const btSphereShape*>(c.btShape.get())->getRadius();
      return local.length2() < r * r;
    }
    case CAPSULE_SHAPE_PROXYTYPE: {
      const auto* cap = static_cast<const btCapsuleShape*>(c.btShape.get());
      const int axis = cap->getUpAxis();
      btVector3 onAxis(0, 0, 0);
      // The nearest point on the capsule's inner segment; the half height leaves out the caps, so
      // the radius test alone covers them.
      onAxis[axis] = std::clamp(local[axis], -cap->getHalfHeight(), cap->getHalfHeight());
      return (local - onAxis).length2() < cap->getRadius() * cap->getRadius();
    }
    case TRIANGLE_MESH_SHAPE_PROXYTYPE:
    case SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE:
      return false;  // a triangle soup has no inside
    default: {
      if (!c.btShape->isConvex()) return false;
      btGjkEpaSolver2::sResults r;
      // The point is treated as a sphere of radius 0, and a negative signed distance means that it
      // is inside the hull.
      const btScalar d = btGjkEpaSolver2::SignedDistance(point, 0, static_cast<const btConvexShape*>(c.btShape.get()), w, r);
      return d < 0;
    }
  }
}

}  // namespace detail

using detail::BodyRec;
using detail::ColliderRec;
using detail::FromBt;
using detail::ToBt;

PhysicsWorld::PhysicsWorld() : impl_(std::make_unique<detail::WorldImpl>()) {}
PhysicsWorld::~PhysicsWorld() = default;

const PhysicsSettings& PhysicsWorld::settings() const { return impl_->settings; }

// Gravity or a contact offset that cannot be used is replaced by the current value, and the rest
// is taken over as given. A new offset means that all shapes must be rebuilt, since their margins
// were fixed when they were built.
void PhysicsWorld::SetSettings(const PhysicsSettings& in) {
  PhysicsSettings settings = in;
  if (!detail::Finite(settings.gravity)) settings.gravity = impl_->settings.gravity;
  if (!std::isfinite(settings.defaultContactOffset) || settings.defaultContactOffset < 0) {
    settings.defaultContactOffset = impl_->settings.defaultContactOffset;
  }
  const bool marginsChanged = settings.defaultContactOffset != impl_->settings.defaultContactOffset;
  // Must precede the rebuilds below, because BuildShape reads the margin from the stored settings.
  impl_->settings = settings;
  impl_->ApplySettings();
  if (!marginsChanged) return;
  for (auto& [id, c] : impl_->colliders) SetColliderShape(id, c->shape);
}

Vector3 PhysicsWorld::gravity() const { return impl_->settings.gravity; }

void PhysicsWorld::SetGravity(Vector3 gravity) {
  if (!detail::Finite(gravity)) return;
  impl_->settings.gravity = gravity;
  impl_->ApplySettings();
}

LayerCollisionMatrix& PhysicsWorld::layerMatrix() { return impl_->matrix; }
const LayerCollisionMatrix& PhysicsWorld::layerMatrix() const { return impl_->matrix; }

void PhysicsWorld::IgnoreLayerCollision(int layer1, int layer2, bool ignore) {
  impl_->matrix.IgnoreLayerCollision(layer1, layer2, ignore);
}

bool PhysicsWorld::GetIgnoreLayerCollision(int layer1, int layer2) const {
  return impl_->matrix.GetIgnoreLayerCollision(layer1, layer2);
}

SimulationMode PhysicsWorld::simulationMode() const { return impl_->mode; }
void PhysicsWorld::SetSimulationMode(SimulationMode mode) { impl_->mode = mode; }

// ---- colliders

ColliderId PhysicsWorld::CreateCollider(const ColliderDesc& desc) {
  // Records live on the heap and are then moved into the map by pointer, so the reference c and
  // the user pointer made from it stay good for the record's life.
  auto rec = std::make_unique<ColliderRec>();
  ColliderRec& c = *rec;
  c.id = impl_->nextCollider++;
  c.shape = desc.shape;
  c.material = desc.material;
  // A pose that is not finite would poison the broadphase: such a collider starts at the origin.
  const bool finite = detail::Finite(desc.pose.position) && detail::Finite(desc.pose.rotation) &&
                      detail::Finite(desc.pose.scale);
  c.pose = finite ? detail::MakeTransform(desc.pose.position, desc.pose.rotation) : btTransform::getIdentity();
  c.scale = finite ? ToBt(desc.pose.scale) : btVector3(1, 1, 1);
  c.layer = std::clamp(desc.layer, 0, kLayerCount - 1);
  c.isTrigger = desc.isTrigger;
  c.enabled = desc.enabled;
  c.isMover = desc.isMover;
  c.userData = desc.userData;
  impl_->BuildShape(c);
  impl_->colliders.emplace(c.id, std::move(rec));
  // Replaces the plain copy above by one with its values brought into range. It looks the collider
  // up by id, so the record has to be in the map already.
  SetColliderMaterial(c.id, desc.material);
  // An unknown body id is not an error: the collider is created as a free one.
  if (desc.body != kNoBody && impl_->FindBody(desc.body) != nullptr) {
    AttachCollider(c.id, desc.body);
  } else {
    impl_->AddColliderObject(c);
  }
  return c.id;
}

namespace {
// Drops every remembered pair in which this collider is either half of the key. No exit event
// follows for these pairs, and if the two still touch in a later step, that is reported as an
// enter.
void ForgetPairs(std::set<std::uint64_t>& pairs, ColliderId id) {
  for (auto it = pairs.begin(); it != pairs.end();) {
    if ((*it >> 32) == id || (*it & 0xFFFFFFFFu) == id) {
      it = pairs.erase(it);
    } else {
      ++it;
    }
  }
}
}  // namespace

void PhysicsWorld::DestroyCollider(ColliderId id) {
  ColliderRec* c = impl_->FindCollider(id);
  if (c == nullptr) return;
  // Detaching first rebuilds the old body without this shape. It also gives the collider an object
  // of its own, which the next call takes out of the world before the record is freed.
  if (c->body != nullptr) AttachCollider(id, kNoBody);
  impl_->RemoveColliderObject(*c);
  ForgetPairs(impl_->collisionPairs, id);
  ForgetPairs(impl_->triggerPairs, id);
  impl_->colliders.erase(id);
}

bool PhysicsWorld::ColliderExists(ColliderId id) const { return impl_->FindCollider(id) != nullptr; }

// Swaps the shape while the collider's pose in the world stays the same. Settings and scale
// changes also come through here, passing the collider's own stored description.
void PhysicsWorld::SetColliderShape(ColliderId id, const ColliderShape& shape) {
  ColliderRec* c = impl_->FindCollider(id);
  if (c == nullptr) return;
  // Read before anything changes, as both the old offset and the old bodyLocal are needed to find
  // the pose.
  const btTransform poseWorld = impl_->ColliderWorldTransform(*c) * c->centerOffset.inverse();
  impl_->RemoveColliderObject(*c);
  // The old shape lives until no compound or object refers to it any more.
  std::unique_ptr<btCollisionShape> old = std::move(c->btShape);
  // With btShape moved out, the collider has no shape to offer, so this rebuild removes the old
  // one from the compound.
  if (c->body) impl_->RebuildBody(*c->body);
  c->shape = shape;
  impl_->BuildShape(*c);
  if (c->body) {
    // The new shape may have another centre offset, so bodyLocal is worked out again from the
    // unchanged pose.
    c->bodyLocal = c->body->rigid->getWorldTransform().inverse() * poseWorld * c->centerOffset;
    impl_->RebuildBody(*c->body);
  } else {
    impl_->AddColliderObject(*c);
  }
}

const ColliderShape* PhysicsWorld::GetColliderShape(ColliderId id) const {
  ColliderRec* c = impl_->FindCollider(id);
  return c ? &c->shape : nullptr;
}

void PhysicsWorld::SetColliderPose(ColliderId id, const Pose& pose) {
  ColliderRec* c = impl_->FindCollider(id);
  if (c == nullptr || !detail::Finite(pose.position) || !detail::Finite(pose.rotation) || !detail::Finite(pose.scale)) {
    return;  // not finite: ignored, the collider stays where it was
  }
  const btVector3 scale = ToBt(pose.scale);
  const btTransform t = detail::MakeTransform(pose.position, pose.rotation);
  // A transform's lossy scale wobbles in its last bits as it turns; only a real change
  // rebuilds the shape (a rebuild changes the body's inertia, and replays would drift).
  const bool rescaled = (scale - c->scale).length2() > 1e-10f * std::max(btScalar(1), c->scale.length2());
  c->pose = t;
  if (rescaled) {
    // The shape is rebuilt where the collider was; the move below then takes it on.
    c->scale = scale;
    SetColliderShape(id, c->shape);
  }
  if (c->body == nullptr) {
    impl_->PlaceCollider(*c);
    return;
  }
  // A child that rides its body reports back the pose the body gave it; only a real move
  // relative to the body rebuilds the compound (and keeps replays free of round-off drift).
  const btTransform local = c->body->rigid->getWorldTransform().inverse() * t * c->centerOffset;
  const btTransform& old = c->bodyLocal;
  const bool moved = (local.getOrigin() - old.getOrigin()).length2() > 1e-10f ||
                     (local.getBasis()[0] - old.getBasis()[0]).length2() > 1e-10f ||
                     (local.getBasis()[1] - old.getBasis()[1]).length2() > 1e-10f ||
                     (local.getBasis()[2] - old.getBasis()[2]).length2() > 1e-10f;
  if (!moved) return;
  c->bodyLocal = local;
  // Solid children are changed inside the compound, which is cheaper than a rebuild. Triggers have
  // a childIndex of -1 and an object of their own to move.
  if (c->childIndex >= 0) {
    c->body->compound->updateChildTransform(c->childIndex, local, true);
    if (impl_->BodyShape(*c->body) != c->body->rigid->getCollisionShape()) {
      impl_->RebuildBody(*c->body);  // off the body's origin (or back on it): the other shape
    } else if (c->body->rigid->isInWorld()) {
      impl_->world->updateSingleAabb(c->body->rigid.get());
    }
  } else {
    impl_->PlaceCollider(*c);
  }
}

Pose PhysicsWorld::GetColliderPose(ColliderId id) const {
  ColliderRec* c = impl_->FindCollider(id);
  if (c == nullptr) return {};
  const btTransform t = impl_->ColliderWorldTransform(*c) * c->centerOffset.inverse();
  return Pose{FromBt(t.getOrigin()), FromBt(t.getRotation()), FromBt(c->scale)};
}

void PhysicsWorld::SetColliderLayer(ColliderId id, int layer) {
  ColliderRec* c = impl_->FindCollider(id);
  if (c == nullptr) return;
  // No rebuild is needed, because layers are read from the record when contacts are filtered and
  // overlaps are collected.
  c->layer = std::clamp(layer, 0, kLayerCount - 1);
}

int PhysicsWorld::GetColliderLayer(ColliderId id) const {
  ColliderRec* c = impl_->FindCollider(id);
  return c ? c->layer : 0;
}

void PhysicsWorld::SetColliderTrigger(ColliderId id, bool isTrigger) {
  ColliderRec* c = impl_->FindCollider(id);
  if (c == nullptr || c->isTrigger == isTrigger) return;
  // Solids and triggers use different broadphase groups, so the object leaves the world under its
  // old role and comes back under the new one.
  impl_->RemoveColliderObject(*c);
  ForgetPairs(impl_->collisionPairs, id);
  ForgetPairs(impl_->triggerPairs, id);
  c->isTrigger = isTrigger;
  if (c->body) {
    impl_->RebuildBody(*c->body);
  } else {
    impl_->AddColliderObject(*c);
  }
}

bool PhysicsWorld::IsColliderTrigger(ColliderId id) const {
  ColliderRec* c = impl_->FindCollider(id);
  return c && c->isTrigger;
}

void PhysicsWorld::SetColliderEnabled(ColliderId id, bool enabled) {
  ColliderRec* c = impl_->FindCollider(id);
  if (c == nullptr || c->enabled == enabled) return;
  c->enabled = enabled;
  // Forgetting the pairs means that disabling a collider ends its contacts without an exit event.
  if (!enabled) {
    ForgetPairs(impl_->collisionPairs, id);
    ForgetPairs(impl_->triggerPairs, id);
  }
  if (c->body) {
    impl_->RebuildBody(*c->body);
  } else if (enabled) {
    impl_->AddColliderObject(*c);
  } else {
    impl_->RemoveColliderObject(*c);
  }
}

bool PhysicsWorld::IsColliderEnabled(ColliderId id) const {
  ColliderRec* c = impl_->FindCollider(id);
  return c && c->enabled;
}

// Moves a collider to another body, or to none, without changing its place in the world. It is
// also the way to detach: an id that matches no body gives a null target.
void PhysicsWorld::AttachCollider(ColliderId id, BodyId bodyId) {
  ColliderRec* c = impl_->FindCollider(id);
  if (c == nullptr) return;
  BodyRec* target = impl_->FindBody(bodyId);
  if (c->body == target) return;
  const btTransform shapeWorld = impl_->ColliderWorldTransform(*c);
  ForgetPairs(impl_->collisionPairs, id);
  ForgetPairs(impl_->triggerPairs, id);
  impl_->RemoveColliderObject(*c);
  if (BodyRec* old = c->body) {
    old->colliders.erase(std::remove(old->colliders.begin(), old->colliders.end(), c), old->colliders.end());
    c->body = nullptr;
    c->childIndex = -1;
    // Once free, the collider is placed by pose again, so pose is brought up to date from where
    // the body last held it.
    c->pose = shapeWorld * c->centerOffset.inverse();
    impl_->RebuildBody(*old);
  }
  if (target == nullptr) {
    impl_->AddColliderObject(*c);
    return;
  }
  c->body = target;
  c->bodyLocal = target->rigid->getWorldTransform().inverse() * shapeWorld;
  // Inserting by id keeps the list sorted, so the order of children in the compound does not
  // depend on the order in which they were attached.
  auto pos = std::lower_bound(target->colliders.begin(), target->colliders.end(), c,
                              [](const ColliderRec* x, const ColliderRec* y) { return x->id < y->id; });
  target->colliders.insert(pos, c);
  impl_->RebuildBody(*target);
}

BodyId PhysicsWorld::GetColliderBody(ColliderId id) const {
  ColliderRec* c = impl_->FindCollider(id);
  return c && c->body ? c->body->id : kNoBody;
}

void* PhysicsWorld::GetColliderUserData(ColliderId id) const {
  ColliderRec* c = impl_->FindCollider(id);
  return c ? c->userData : nullptr;
}

void PhysicsWorld::SetColliderUserData(ColliderId id, void* userData) {
  if (ColliderRec* c = impl_->FindCollider(id)) c->userData = userData;
}

void PhysicsWorld::SetColliderMaterial(ColliderId id, const SurfaceMaterial& material) {
  ColliderRec* c = impl_->FindCollider(id);
  if (c == nullptr) return;
  SurfaceMaterial m = material;
  // A value that is not finite becomes the lower bound, here 0. A bounciness of 1.5 becomes 1.
  auto clean = [](float v, float lo, float hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : lo; };
  m.dynamicFriction = clean(m.dynamicFriction, 0, BT_LARGE_FLOAT);
  m.staticFriction = clean(m.staticFriction, 0, BT_LARGE_FLOAT);
  m.bounciness = clean(m.bounciness, 0, 1);
  c->material = m;
}

SurfaceMaterial PhysicsWorld::GetColliderMaterial(ColliderId id) const {
  ColliderRec* c = impl_->FindCollider(id);
  return c ? c->material : SurfaceMaterial{};
}

Bounds PhysicsWorld::GetColliderBounds(ColliderId id) const {
  Bounds out;
  ColliderRec* c = impl_->FindCollider(id);
  if (c == nullptr) return out;
  const btTransform w = impl_->ColliderWorldTransform(*c);
  // Without an active shape there is nothing to measure, so only the centre is set.
  if (!c->Active()) {
    out.center = FromBt(w.getOrigin());
    return out;
  }
  btVector3 mn, mx;
  c->btShape->getAabb(w, mn, mx);
  out.SetMinMax(FromBt(mn), FromBt(mx));
  return out;
}

// ---- bodies

BodyId PhysicsWorld::CreateBody(const BodyDesc& desc) {
  auto rec = std::make_unique<BodyRec>();
  BodyRec& b = *rec;
  b.id = impl_->nextBody++;
  b.mass = desc.mass;
  b.drag = desc.drag;
  b.angularDrag = desc.angularDrag;
  b.isKinematic = desc.isKinematic;
  b.useGravity = desc.useGravity;
  b.constraints = desc.constraints;
  b.interpolation = desc.interpolation;
  b.detection = desc.collisionDetectionMode;
  b.userData = desc.userData;
  b.compound = std::make_unique<btCompoundShape>(true, 0);
  // The mass of 1 and the empty shape are placeholders until UpdateBodyMass runs. There is no
  // motion state, so poses are read from and written to the rigid body directly.
  btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, &impl_->emptyShape);
  b.rigid = std::make_unique<btRigidBody>(info);
  b.rigid->setUserIndex(static_cast<int>(detail::ObjectKind::Body));
  b.rigid->setUserPointer(&b);
  // A starting value only: FilterManifolds sets friction for each contact point from the two
  // colliders' materials.
  b.rigid->setFriction(0.6f);
  const bool finite = detail::Finite(desc.position) && detail::Finite(desc.rotation);
  b.rigid->setCenterOfMassTransform(finite ? detail::MakeTransform(desc.position, desc.rotation)
                                           : btTransform::getIdentity());
  impl_->UpdateBodyMass(b);
  impl_->AddBodyObject(b);
  impl_->bodies.emplace(b.id, std::move(rec));
  return b.id;
}

void PhysicsWorld::DestroyBody(BodyId id) {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr) return;
  // Ids are collected first because DestroyJoint may change the map being walked. Joints and
  // wheels must go before the body that they refer to.
  std::vector<JointId> doomed;
  for (auto& [jid, j] : impl_->joints) {
    if (j->body == b || j->connected == b) doomed.push_back(jid);
  }
  for (JointId jid : doomed) DestroyJoint(jid);
  detail::DestroyWheelsOfBody(*impl_, id);
  // A copy, because AttachCollider removes entries from the body's own list. The colliders outlive
  // the body as free static ones at their current place.
  const std::vector<ColliderRec*> attached = b->colliders;
  for (ColliderRec* c : attached) AttachCollider(c->id, kNoBody);
  impl_->RemoveBodyObject(*b);
  impl_->bodies.erase(id);
}

bool PhysicsWorld::BodyExists(BodyId id) const { return impl_->FindBody(id) != nullptr; }

std::vector<ColliderId> PhysicsWorld::GetBodyColliders(BodyId id) const {
  std::vector<ColliderId> out;
  if (BodyRec* b = impl_->FindBody(id)) {
    for (ColliderRec* c : b->colliders) out.push_back(c->id);
  }
  return out;
}

void* PhysicsWorld::GetBodyUserData(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  return b ? b->userData : nullptr;
}

void PhysicsWorld::SetBodyUserData(BodyId id, void* userData) {
  if (BodyRec* b = impl_->FindBody(id)) b->userData = userData;
}

Vector3 PhysicsWorld::GetBodyPosition(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  return b ? FromBt(b->rigid->getWorldTransform().getOrigin()) : Vector3{0, 0, 0};
}

Quaternion PhysicsWorld::GetBodyRotation(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr) return Quaternion{0, 0, 0, 1};
  // Until the next step the caller gets back the quaternion it wrote; a trip through the matrix
  // could change its last bits or its sign.
  if (b->hasWrittenRotation) return b->writtenRotation;
  return FromBt(b->rigid->getWorldTransform().getRotation());
}

namespace {
// Places a body with no motion implied: the interpolation pose is set too, so Bullet does not see
// the jump as movement. Bounds and triggers follow at once, and a sleeping body is woken.
void Teleport(detail::WorldImpl& w, BodyRec& b, const btTransform& t) {
  b.rigid->setCenterOfMassTransform(t);
  b.rigid->setInterpolationWorldTransform(t);
  if (b.rigid->isInWorld()) w.world->updateSingleAabb(b.rigid.get());
  w.SyncTriggersOfBody(b);
  b.rigid->activate(true);
}
}  // namespace

void PhysicsWorld::SetBodyPosition(BodyId id, Vector3 position) {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr || !detail::Finite(position)) return;
  btTransform t = b->rigid->getWorldTransform();
  t.setOrigin(ToBt(position));
  Teleport(*impl_, *b, t);
  // A move that is still waiting would otherwise carry the body back in the next step. Only the
  // position is replaced, so a waiting rotation survives.
  if (b->hasMoveTarget) b->moveTarget.setOrigin(ToBt(position));
}

void PhysicsWorld::SetBodyRotation(BodyId id, Quaternion rotation) {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr || !detail::Finite(rotation)) return;
  btTransform t = b->rigid->getWorldTransform();
  t.setRotation(detail::SafeRotation(rotation));
  Teleport(*impl_, *b, t);
  b->basisFromQuaternion = true;
  b->hasWrittenRotation = true;
  const float norm = rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z + rotation.w * rotation.w;
  // Rotations whose squared length is within 1e-5 of 1 are kept bit for bit. Something like (0, 0,
  // 0, 2), with squared length 4, is stored as SafeRotation returns it.
  b->writtenRotation = std::abs(norm - 1.0f) < 1e-5f ? rotation : FromBt(detail::SafeRotation(rotation));
  if (b->hasMoveTarget) b->moveTarget.setRotation(detail::SafeRotation(rotation));
}

void PhysicsWorld::MovePosition(BodyId id, Vector3 position) {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr || !detail::Finite(position)) return;
  // The target starts from the current pose, so moving only the position leaves the rotation
  // alone. MoveRotation does the same, and the two can be combined before a step.
  if (!b->hasMoveTarget) b->moveTarget = b->rigid->getWorldTransform();
  b->moveTarget.setOrigin(ToBt(position));
  b->hasMoveTarget = true;
}

void PhysicsWorld::MoveRotation(BodyId id, Quaternion rotation) {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr || !detail::Finite(rotation)) return;
  if (!b->hasMoveTarget) b->moveTarget = b->rigid->getWorldTransform();
  b->moveTarget.setRotation(detail::SafeRotation(rotation));
  b->hasMoveTarget = true;
}

Vector3 PhysicsWorld::GetVelocity(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  return b ? FromBt(b->rigid->getLinearVelocity()) : Vector3{0, 0, 0};
}

void PhysicsWorld::SetVelocity(BodyId id, Vector3 velocity) {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr || !detail::Finite(velocity) || b->isKinematic) return;
  b->rigid->setLinearVelocity(ToBt(velocity));
  b->rigid->activate(true);  // a sleeping body must not swallow the write
}

Vector3 PhysicsWorld::GetAngularVelocity(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  return b ? FromBt(b->rigid->getAngularVelocity()) : Vector3{0, 0, 0};
}

void PhysicsWorld::SetAngularVelocity(BodyId id, Vector3 angularVelocity) {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr || !detail::Finite(angularVelocity) || b->isKinematic) return;
  b->rigid->setAngularVelocity(ToBt(angularVelocity));
  b->rigid->activate(true);
}

Vector3 PhysicsWorld::GetPointVelocity(BodyId id, Vector3 worldPoint) const {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr) return Vector3{0, 0, 0};
  // Despite the name of the Bullet call, it wants the offset from the centre of mass in world
  // axes. Spinning at 2 about Z, a point 1 away along X adds (0, 2, 0) to the linear velocity.
  const btVector3 rel = ToBt(worldPoint) - b->rigid->getCenterOfMassPosition();
  return FromBt(b->rigid->getVelocityInLocalPoint(rel));
}

namespace {
bool FiniteBt(const btVector3& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

// Forces act during the next step; impulses change the velocity at once.
void ApplyLinear(BodyRec& b, const btVector3& f, ForceMode mode, const btVector3* rel) {
  // One value that is not finite would spread into the body's velocity and pose, so such input is
  // dropped before it reaches Bullet.
  if (b.isKinematic || !FiniteBt(f) || (rel && !FiniteBt(*rel))) return;
  btRigidBody& r = *b.rigid;
  const btVector3 zero(0, 0, 0);
  const btVector3& at = rel ? *rel : zero;
  switch (mode) {
    case ForceMode::Force: r.applyForce(f, at); break;
    // Multiplying by the mass cancels Bullet's later division: an acceleration of 3 on a mass of 4
    // becomes a force of 12, and 12 / 4 is 3 again.
    case ForceMode::Acceleration: r.applyForce(f * b.mass, at); break;
    case ForceMode::Impulse: r.applyImpulse(f, at); break;
    case ForceMode::VelocityChange: r.applyImpulse(f * b.mass, at); break;
    default: return;
  }
  r.activate(true);
}

// Torque scaled by the world inertia tensor (acceleration and velocity-change modes).
btVector3 InertiaTimes(const btRigidBody& r, const btVector3& t) {
  const btVector3 inv = r.getInvInertiaDiagLocal();
  // Bullet stores the inverse inertia, so it is inverted back; an axis with inverse 0 cannot turn
  // and stays 0.
  const btVector3 diag(inv.x() != 0 ? 1 / inv.x() : 0, inv.y() != 0 ? 1 / inv.y() : 0, inv.z() != 0 ? 1 / inv.z() : 0);
  const btMatrix3x3& basis = r.getWorldTransform().getBasis();
  // The inertia is diagonal only in the body's frame, so the vector is turned into that frame,
  // scaled there and turned back.
  const btVector3 local = basis.transpose() * t;
  return basis * (local * diag);
}

void ApplyAngular(BodyRec& b, const btVector3& t, ForceMode mode) {
  if (b.isKinematic || !FiniteBt(t)) return;
  btRigidBody& r = *b.rigid;
  switch (mode) {
    case ForceMode::Force: r.applyTorque(t); break;
    case ForceMode::Acceleration: r.applyTorque(InertiaTimes(r, t)); break;
    case ForceMode::Impulse: r.applyTorqueImpulse(t); break;
    case ForceMode::VelocityChange: r.applyTorqueImpulse(InertiaTimes(r, t)); break;
    default: return;
  }
  r.activate(true);
}
}  // namespace

void PhysicsWorld::AddForce(BodyId id, Vector3 force, ForceMode mode) {
  if (BodyRec* b = impl_->FindBody(id)) ApplyLinear(*b, ToBt(force), mode, nullptr);
}

void PhysicsWorld::AddRelativeForce(BodyId id, Vector3 force, ForceMode mode) {
  if (BodyRec* b = impl_->FindBody(id)) {
    ApplyLinear(*b, b->rigid->getWorldTransform().getBasis() * ToBt(force), mode, nullptr);
  }
}

void PhysicsWorld::AddForceAtPosition(BodyId id, Vector3 force, Vector3 position, ForceMode mode) {
  if (BodyRec* b = impl_->FindBody(id)) {
    // The offset is measured from the centre of mass, so a force whose line misses it also turns
    // the body.
    const btVector3 rel = ToBt(position) - b->rigid->getCenterOfMassPosition();
    ApplyLinear(*b, ToBt(force), mode, &rel);
  }
}

void PhysicsWorld::AddTorque(BodyId id, Vector3 torque, ForceMode mode) {
  if (BodyRec* b = impl_->FindBody(id)) ApplyAngular(*b, ToBt(torque), mode);
}

void PhysicsWorld::AddRelativeTorque(BodyId id, Vector3 torque, ForceMode mode) {
  if (BodyRec* b = impl_->FindBody(id)) ApplyAngular(*b, b->rigid->getWorldTransform().getBasis() * ToBt(torque), mode);
}

float PhysicsWorld::GetMass(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  return b ? b->mass : 0.0f;
}

void PhysicsWorld::SetMass(BodyId id, float mass) {
  BodyRec* b = impl_->FindBody(id);
  // Written as a negation so that NaN is refused together with zero and negative values.
  if (b == nullptr || !(mass > 0) || !std::isfinite(mass)) return;
  b->mass = mass;
  impl_->UpdateBodyMass(*b);
}

float PhysicsWorld::GetDrag(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  return b ? b->drag : 0.0f;
}

void PhysicsWorld::SetDrag(BodyId id, float drag) {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr) return;
  b->drag = std::max(drag, 0.0f);
  impl_->ApplyBodyFlags(*b);
}

float PhysicsWorld::GetAngularDrag(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  return b ? b->angularDrag : 0.0f;
}

void PhysicsWorld::SetAngularDrag(BodyId id, float angularDrag) {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr) return;
  b->angularDrag = std::max(angularDrag, 0.0f);
  impl_->ApplyBodyFlags(*b);
}

bool PhysicsWorld::IsKinematic(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  return b && b->isKinematic;
}

void PhysicsWorld::SetKinematic(BodyId id, bool isKinematic) {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr || b->isKinematic == isKinematic) return;
  // Bullet files kinematic and dynamic bodies under different broadphase groups, so the
  // body is re-added; layers, triggers and joints are ours and survive untouched.
  impl_->RemoveBodyObject(*b);
  // Changed while the body is out of the world, because AddBodyObject picks the group by this
  // flag.
  b->isKinematic = isKinematic;
  if (isKinematic) {
    b->rigid->setLinearVelocity(btVector3(0, 0, 0));
    b->rigid->setAngularVelocity(btVector3(0, 0, 0));
  }
  impl_->UpdateBodyMass(*b);
  // Makes the previous pose equal to the current one, so that no velocity is derived from an older
  // difference between them.
  b->rigid->setInterpolationWorldTransform(b->rigid->getWorldTransform());
  impl_->AddBodyObject(*b);
  b->rigid->activate(true);
}

bool PhysicsWorld::GetUseGravity(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  return b && b->useGravity;
}

void PhysicsWorld::SetUseGravity(BodyId id, bool useGravity) {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr) return;
  b->useGravity = useGravity;
  impl_->ApplyBodyFlags(*b);
  // A sleeping body would otherwise hang in place after gravity is turned on.
  b->rigid->activate(true);
}

std::int32_t PhysicsWorld::GetConstraints(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  return b ? b->constraints : 0;
}

void PhysicsWorld::SetConstraints(BodyId id, std::int32_t constraints) {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr) return;
  b->constraints = constraints & RigidbodyConstraints::FreezeAll;
  impl_->ApplyBodyFlags(*b);
}

RigidbodyInterpolation PhysicsWorld::GetInterpolation(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  return b ? b->interpolation : RigidbodyInterpolation::None;
}

void PhysicsWorld::SetInterpolation(BodyId id, RigidbodyInterpolation interpolation) {
  if (BodyRec* b = impl_->FindBody(id)) b->interpolation = interpolation;
}

CollisionDetectionMode PhysicsWorld::GetCollisionDetectionMode(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  return b ? b->detection : CollisionDetectionMode::Discrete;
}

void PhysicsWorld::SetCollisionDetectionMode(BodyId id, CollisionDetectionMode mode) {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr) return;
  b->detection = mode;
  impl_->ApplyBodyFlags(*b);
}

Vector3 PhysicsWorld::GetCenterOfMass(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  return b ? FromBt(b->rigid->getCenterOfMassPosition()) : Vector3{0, 0, 0};
}

bool PhysicsWorld::IsSleeping(BodyId id) const {
  BodyRec* b = impl_->FindBody(id);
  return b && b->rigid->getActivationState() == ISLAND_SLEEPING;
}

void PhysicsWorld::Sleep(BodyId id) {
  BodyRec* b = impl_->FindBody(id);
  if (b == nullptr || b->isKinematic) return;
  b->rigid->setLinearVelocity(btVector3(0, 0, 0));
  b->rigid->setAngularVelocity(btVector3(0, 0, 0));
  // Bullet ignores this for a body in the DISABLE_DEACTIVATION state, so in a canonical world the
  // call stops the body but leaves it awake.
  b->rigid->setActivationState(ISLAND_SLEEPING);
}

void PhysicsWorld::WakeUp(BodyId id) {
  if (BodyRec* b = impl_->FindBody(id)) b->rigid->activate(true);
}

// ---- stepping

void PhysicsWorld::Step(float dt) {
  // The negated test also refuses NaN. A refused step leaves everything as it was, including the
  // step counter and the last events.
  if (!(dt > 0) || !std::isfinite(dt)) return;
  detail::WorldImpl& w = *impl_;
  for (auto& [id, b] : w.bodies) {
    // Recorded before the solver changes it, for the relative velocities in this step's events.
    b->stepStartVelocity = b->rigid->getLinearVelocity();
    if (!b->hasMoveTarget) continue;
    b->hasMoveTarget = false;
    if (b->isKinematic) {
      // The step derives the sweep velocity from the old pose to this one.
      b->rigid->setWorldTransform(b->moveTarget);
      if (b->rigid->isInWorld()) w.world->updateSingleAabb(b->rigid.get());
    } else {
      Teleport(w, *b, b->moveTarget);
    }
  }
  // Penetration shallower than the threshold is resolved through the velocity (Bullet's
  // split impulse takes the rest as a position-only push), so this caps the velocity a
  // depenetration adds at defaultMaxDepenetrationVelocity.
  btContactSolverInfo& info = w.world->getSolverInfo();
  info.m_splitImpulse = 1;
  const float maxPush = std::isfinite(w.settings.defaultMaxDepenetrationVelocity)
                            ? std::max(w.settings.defaultMaxDepenetrationVelocity, 0.0f)
                            : 0.0f;
  // Bullet corrects a depth at the speed depth * erp / dt, and this solves for the depth that
  // gives maxPush. For 10 with dt 0.02 and erp 0.2 the threshold is -1: a depth of 1 yields 1 *
  // 0.2 / 0.02 = 10.
  info.m_splitImpulsePenetrationThreshold = -maxPush * dt / info.m_erp;  // the rate of that part
  if (w.canonical) w.PrepareCanonicalStep();
  // Zero substeps makes Bullet advance by exactly dt in one go, without collecting leftover time
  // for later.
  w.world->stepSimulation(dt, 0, dt);
  for (auto& [id, b] : w.bodies) {
    // Must come before CollectEvents, whose broadphase query finds a trigger only where its
    // object's bounds are.
    w.SyncTriggersOfBody(*b);
    // The step has written a new basis by integration, so the next canonical step has to pass it
    // through a quaternion again.
    if (!b->isKinematic) b->basisFromQuaternion = false;
    b->hasWrittenRotation = false;
  }
  ++w.steps;
  w.CollectEvents();
}

bool PhysicsWorld::Simulate(float dt) {
  // Manual stepping works only in Script mode. The result says whether the mode allowed the call;
  // a dt that Step refuses still returns true.
  if (impl_->mode != SimulationMode::Script) return false;
  Step(dt);
  return true;
}

// The vector is reused, so its contents last only until the next step. Copy what is needed for
// longer.
const std::vector<ContactEvent>& PhysicsWorld::ContactEvents() const { return impl_->events; }

void PhysicsWorld::SetCanonicalSteps(bool on) {
  if (impl_->canonical == on) return;
  impl_->canonical = on;
  impl_->ApplySettings();
}

bool PhysicsWorld::canonicalSteps() const { return impl_->canonical; }

void PhysicsWorld::GetContactPairs(std::vector<std::uint64_t>& collision, std::vector<std::uint64_t>& trigger) const {
  // The keys come out in ascending order, as the sets keep them. Together with SetContactPairs
  // this lets a caller save and restore which pairs count as already touching.
  collision.assign(impl_->collisionPairs.begin(), impl_->collisionPairs.end());
  trigger.assign(impl_->triggerPairs.begin(), impl_->triggerPairs.end());
}

void PhysicsWorld::SetContactPairs(const std::vector<std::uint64_t>& collision,
                                   const std::vector<std::uint64_t>& trigger) {
  // The next step compares against these sets: a restored pair that still touches reports a stay
  // instead of an enter, and one that has parted reports an exit. Input order and duplicates do
  // not matter.
  impl_->collisionPairs = std::set<std::uint64_t>(collision.begin(), collision.end());
  impl_->triggerPairs = std::set<std::uint64_t>(trigger.begin(), trigger.end());
  impl_->events.clear();
}

std::uint64_t PhysicsWorld::stepCount() const { return impl_->steps; }

}  // namespace corvend::physics
