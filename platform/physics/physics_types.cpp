/*
 * Builds collider shapes, mirrors contact events, blends the surface values of two touching
 * colliders and stores which layer pairs collide. The shape factories, Flipped() and the blending
 * work on values and keep no state. The layer matrix is the only lasting state: one 32-bit row per
 * layer, kept symmetric by its setter so that a reader needs just one of a pair's two rows.
 */
#include "platform/physics/physics_types.h"

#include <algorithm>
#include <utility>

namespace corvend::physics {

ColliderShape ColliderShape::Box(Vector3 size, Vector3 center) {
  // Fields that the chosen kind does not use keep their defaults, so a box still carries radius
  // 0.5.
  ColliderShape s;
  s.kind = ShapeKind::Box;
  s.size = size;
  s.center = center;
  return s;
}

ColliderShape ColliderShape::Sphere(float radius, Vector3 center) {
  ColliderShape s;
  s.kind = ShapeKind::Sphere;
  s.radius = radius;
  s.center = center;
  return s;
}

ColliderShape ColliderShape::Capsule(float radius, float height, CapsuleDirection direction, Vector3 center) {
  ColliderShape s;
  s.kind = ShapeKind::Capsule;
  s.radius = radius;
  s.height = height;
  s.direction = direction;
  s.center = center;
  return s;
}

ColliderShape ColliderShape::Mesh(std::shared_ptr<const MeshData> mesh, bool convex) {
  ColliderShape s;
  s.kind = convex ? ShapeKind::ConvexMesh : ShapeKind::TriangleMesh;
  s.mesh = std::move(mesh);
  return s;
}

ContactEvent ContactEvent::Flipped() const {
  ContactEvent e = *this;
  std::swap(e.a, e.b);
  std::swap(e.bodyA, e.bodyB);
  e.relativeVelocity = Vector3{-relativeVelocity.x, -relativeVelocity.y, -relativeVelocity.z};
  e.impulse = Vector3{-impulse.x, -impulse.y, -impulse.z};
  // Point and separation read the same from both sides, so they stay as copied.
  for (ContactInfo& p : e.contacts) {
    p.normal = Vector3{-p.normal.x, -p.normal.y, -p.normal.z};
    p.impulse = Vector3{-p.impulse.x, -p.impulse.y, -p.impulse.z};
    std::swap(p.thisCollider, p.otherCollider);
  }
  return e;
}

namespace {

// Ranks differ from the enum's numbers, where Multiply is 1 and Minimum is 2, so comparing raw
// values would pick the wrong winner.
int Priority(PhysicMaterialCombine c) {
  switch (c) {
    case PhysicMaterialCombine::Average: return 0;
    case PhysicMaterialCombine::Minimum: return 1;
    case PhysicMaterialCombine::Multiply: return 2;
    case PhysicMaterialCombine::Maximum: return 3;
  }
  return 0;
}

float Combine(float a, PhysicMaterialCombine ca, float b, PhysicMaterialCombine cb) {
  // Friction 0.5 with Multiply against 0.4 with Minimum gives 0.2, because Multiply ranks higher.
  // Swapping the two sides gives the same result.
  const PhysicMaterialCombine mode = Priority(ca) >= Priority(cb) ? ca : cb;
  switch (mode) {
    case PhysicMaterialCombine::Minimum: return std::min(a, b);
    case PhysicMaterialCombine::Multiply: return a * b;
    case PhysicMaterialCombine::Maximum: return std::max(a, b);
    default: return (a + b) * 0.5f;
  }
}

}  // namespace

float SurfaceMaterial::CombineFriction(const SurfaceMaterial& a, const SurfaceMaterial& b) {
  return Combine(a.dynamicFriction, a.frictionCombine, b.dynamicFriction, b.frictionCombine);
}

float SurfaceMaterial::CombineBounciness(const SurfaceMaterial& a, const SurfaceMaterial& b) {
  return Combine(a.bounciness, a.bounceCombine, b.bounciness, b.bounceCombine);
}

namespace {
bool ValidLayer(int layer) { return layer >= 0 && layer < kLayerCount; }
}  // namespace

LayerCollisionMatrix::LayerCollisionMatrix() { Reset(); }

void LayerCollisionMatrix::Reset() { collides_.fill(0xFFFFFFFFu); }

void LayerCollisionMatrix::IgnoreLayerCollision(int layer1, int layer2, bool ignore) {
  // Must come before the shifts and indexing, which are undefined outside 0..31.
  if (!ValidLayer(layer1) || !ValidLayer(layer2)) return;
  const std::uint32_t bit1 = 1u << layer1;
  const std::uint32_t bit2 = 1u << layer2;
  if (ignore) {
    // Ignoring layers 3 and 5 clears bit 5 in row 3 and bit 3 in row 5.
    collides_[layer1] &= ~bit2;
    collides_[layer2] &= ~bit1;
  } else {
    collides_[layer1] |= bit2;
    collides_[layer2] |= bit1;
  }
}

bool LayerCollisionMatrix::GetIgnoreLayerCollision(int layer1, int layer2) const {
  if (!ValidLayer(layer1) || !ValidLayer(layer2)) return false;
  return (collides_[layer1] & (1u << layer2)) == 0;
}

std::uint32_t LayerCollisionMatrix::CollisionMask(int layer) const {
  // An out-of-range layer gets an empty mask, although GetIgnoreLayerCollision answers false for
  // it.
  return ValidLayer(layer) ? collides_[layer] : 0u;
}

}  // namespace corvend::physics
