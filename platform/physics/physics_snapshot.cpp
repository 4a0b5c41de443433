// Rollback of PhysicsWorld: snapshots of the bodies, and the restore that makes a replay
// depend only on the snapshot.

#include <memory>
#include <set>

#include "platform/physics/detail/world_impl.h"
#include "platform/physics/physics_world.h"

namespace corvend::physics {
namespace detail {

// Saves the state of the bodies and puts it back so that later steps don't depend on contacts
// cached by earlier ones. Snapshot only reads; Restore writes poses, velocities and pairs while
// the bodies are out of the world, then ends with Canonicalise, which puts everything in again in
// container order. ResetContactCaches does that rebuild alone and leaves poses as they are.
void WorldImpl::Canonicalise() {
  for (auto& [id, b] : bodies) RemoveBodyObject(*b);
  for (auto& [id, c] : colliders) RemoveColliderObject(*c);
  // A fresh broadphase: pair order, proxy ids and tree shape then depend only on what is added.
  auto fresh = std::make_unique<btDbvtBroadphase>();
  // The world is pointed at the new broadphase before the assignment below destroys the old one,
  // so it never holds a dangling pointer.
  world->setBroadphase(fresh.get());
  broadphase = std::move(fresh);
  solver->reset();
  for (auto& [id, c] : colliders) {
    // Colliders without a body go in first; those on a body come with it in the next loop, where
    // its triggers are added as objects of their own.
    if (c->body == nullptr) AddColliderObject(*c);
  }
  for (auto& [id, b] : bodies) {
    AddBodyObject(*b);
    SyncTriggersOfBody(*b);
    for (ColliderRec* c : b->colliders) {
      if (c->isTrigger) AddColliderObject(*c);
    }
  }
}

}  // namespace detail

using detail::BodyRec;
using detail::FromBt;
using detail::ToBt;

PhysicsSnapshot PhysicsWorld::Snapshot() const {
  PhysicsSnapshot s;
  for (auto& [id, b] : impl_->bodies) {
    const btRigidBody& r = *b->rigid;
    PhysicsSnapshot::BodyState st;
    st.body = id;
    const btTransform& t = r.getWorldTransform();
    st.position = FromBt(t.getOrigin());
    st.rotation = FromBt(t.getRotation());
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) st.basis[row * 3 + col] = t.getBasis()[row][col];
    }
    st.velocity = FromBt(r.getLinearVelocity());
    st.angularVelocity = FromBt(r.getAngularVelocity());
    st.activationState = r.getActivationState();
    st.deactivationTime = r.getDeactivationTime();
    s.bodies.push_back(st);
  }
  s.collisionPairs.assign(impl_->collisionPairs.begin(), impl_->collisionPairs.end());
  s.triggerPairs.assign(impl_->triggerPairs.begin(), impl_->triggerPairs.end());
  return s;
}

void PhysicsWorld::Restore(const PhysicsSnapshot& snapshot) {
  detail::WorldImpl& w = *impl_;
  for (auto& [id, b] : w.bodies) w.RemoveBodyObject(*b);
  for (const PhysicsSnapshot::BodyState& st : snapshot.bodies) {
    BodyRec* b = w.FindBody(st.body);
    // A body removed since the snapshot is skipped. One created since keeps its pose and velocity,
    // and loses only its pending forces below.
    if (b == nullptr) continue;
    btRigidBody& r = *b->rigid;
    btMatrix3x3 basis(st.basis[0], st.basis[1], st.basis[2], st.basis[3], st.basis[4], st.basis[5], st.basis[6],
                      st.basis[7], st.basis[8]);
    // No rotation has a zero first row, so this marks a state whose matrix was left at its
    // default; the quaternion is used instead.
    b->basisFromQuaternion = basis.getRow(0).length2() == 0;
    b->hasWrittenRotation = false;
    if (b->basisFromQuaternion) basis.setRotation(detail::SafeRotation(st.rotation));
    const btTransform t(basis, ToBt(st.position));
    r.setCenterOfMassTransform(t);
    r.setInterpolationWorldTransform(t);
    r.setLinearVelocity(ToBt(st.velocity));
    r.setAngularVelocity(ToBt(st.angularVelocity));
    r.setInterpolationLinearVelocity(ToBt(st.velocity));
    r.setInterpolationAngularVelocity(ToBt(st.angularVelocity));
    r.clearForces();
    // Bullet's setActivationState won't leave DISABLE_DEACTIVATION, so the state is forced.
    if (!b->isKinematic) r.forceActivationState(w.canonical ? DISABLE_DEACTIVATION : st.activationState);
    r.setDeactivationTime(st.deactivationTime);
    b->hasMoveTarget = false;
  }
  for (auto& [id, b] : w.bodies) b->rigid->clearForces();
  w.collisionPairs = std::set<std::uint64_t>(snapshot.collisionPairs.begin(), snapshot.collisionPairs.end());
  w.triggerPairs = std::set<std::uint64_t>(snapshot.triggerPairs.begin(), snapshot.triggerPairs.end());
  w.events.clear();
  w.Canonicalise();
}

void PhysicsWorld::ResetContactCaches() { impl_->Canonicalise(); }

}  // namespace corvend::physics
