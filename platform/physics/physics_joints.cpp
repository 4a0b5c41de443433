// Joints of PhysicsWorld: Bullet constraints between two bodies, or a body and the world.

#include <algorithm>
#include <memory>

#include "platform/physics/detail/world_impl.h"
#include "platform/physics/physics_world.h"

namespace corvend::physics {

using detail::BodyRec;
using detail::ToBt;

JointId PhysicsWorld::CreateFixedJoint(BodyId bodyId, BodyId connectedId, bool enableCollision) {
  BodyRec* b = impl_->FindBody(bodyId);
  BodyRec* other = impl_->FindBody(connectedId);
  // Returns 0 and creates nothing when the first body is not found or both ids name the same body.
  // A connected body that is not found is no failure: the joint then ties the first body to the
  // world.
  if (b == nullptr || b == other) return 0;
  btRigidBody& ra = *b->rigid;
  btRigidBody& rb = other ? *other->rigid : btTypedConstraint::getFixedBody();
  const btTransform frameA = btTransform::getIdentity();
  // Body A's present pose seen from body B, so both frames coincide at creation and the joint
  // holds the bodies as they stand. With unrotated bodies, B at x = 2 and A at x = 5, the offset
  // is 3.
  const btTransform frameB = rb.getWorldTransform().inverse() * ra.getWorldTransform();
  auto j = std::make_unique<detail::JointRec>();
  j->id = impl_->nextJoint++;
  j->body = b;
  j->connected = other;
  j->enableCollision = enableCollision;
  j->constraint = std::make_unique<btFixedConstraint>(ra, rb, frameA, frameB);
  // Bullet's flag disables collision between the linked bodies, hence the negation. The world
  // keeps a bare pointer; the JointRec owns the constraint.
  impl_->world->addConstraint(j->constraint.get(), !enableCollision);
  const JointId id = j->id;
  impl_->joints.emplace(id, std::move(j));
  return id;
}

JointId PhysicsWorld::CreateCharacterJoint(BodyId bodyId, BodyId connectedId, Vector3 anchor, Vector3 axis,
                                           Vector3 swingAxis, float swingLimitDegrees, float twistLimitDegrees,
                                           bool enableCollision) {
  BodyRec* b = impl_->FindBody(bodyId);
  BodyRec* other = impl_->FindBody(connectedId);
  if (b == nullptr || b == other) return 0;
  btRigidBody& ra = *b->rigid;
  btRigidBody& rb = other ? *other->rigid : btTypedConstraint::getFixedBody();
  // Cone-twist frames twist about their x axis.
  btVector3 twist = ToBt(axis);
  if (twist.length2() < 1e-12f) twist = btVector3(1, 0, 0);
  twist.normalize();
  btVector3 swing = ToBt(swingAxis);
  // Removes the part of swing along twist so the axes are perpendicular: twist (1,0,0) and swing
  // (1,1,0) leave (0,1,0). Parallel or zero input leaves nothing to normalize, so a perpendicular
  // is picked below.
  swing -= twist * twist.dot(swing);
  if (swing.length2() < 1e-12f) {
    btVector3 unused;
    btPlaneSpace1(twist, swing, unused);
  }
  swing.normalize();
  const btVector3 third = twist.cross(swing);
  // The constructor takes rows, so this order makes twist, swing and third the columns, and the
  // frame's x axis maps onto twist.
  btMatrix3x3 basis(twist.x(), swing.x(), third.x(), twist.y(), swing.y(), third.y(), twist.z(), swing.z(), third.z());
  const btTransform frameA(basis, ToBt(anchor));
  const btTransform frameB = rb.getWorldTransform().inverse() * ra.getWorldTransform() * frameA;
  auto cone = std::make_unique<btConeTwistConstraint>(ra, rb, frameA, frameB);
  const float swingRad = btRadians(std::clamp(swingLimitDegrees, 0.0f, 180.0f));
  const float twistRad = btRadians(std::clamp(twistLimitDegrees, 0.0f, 180.0f));
  cone->setLimit(swingRad, swingRad, twistRad);
  auto j = std::make_unique<detail::JointRec>();
  j->id = impl_->nextJoint++;
  j->body = b;
  j->connected = other;
  j->enableCollision = enableCollision;
  j->constraint = std::move(cone);
  impl_->world->addConstraint(j->constraint.get(), !enableCollision);
  const JointId id = j->id;
  impl_->joints.emplace(id, std::move(j));
  return id;
}

void PhysicsWorld::DestroyJoint(JointId id) {
  auto it = impl_->joints.find(id);
  if (it == impl_->joints.end()) return;
  // The constraint leaves the world before the erase below frees it, or the world would step a
  // dangling pointer. Both bodies are woken because a sleeping one would not react to losing its
  // support.
  impl_->world->removeConstraint(it->second->constraint.get());
  it->second->body->rigid->activate(true);
  if (it->second->connected) it->second->connected->rigid->activate(true);
  impl_->joints.erase(it);
}

bool PhysicsWorld::JointExists(JointId id) const { return impl_->joints.count(id) != 0; }

}  // namespace corvend::physics
