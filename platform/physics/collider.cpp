/*
 * Keeps a component's shape present in the physics world while the component is enabled. Join
 * describes the collider from its transform, layer, material and parent body and creates it; Leave
 * removes it again. In between, setters store their value and push it on only while id_ is set,
 * since Join reads the stored values anyway. Queries first bring the world's poses up to date and
 * then ask the world about this one collider.
 */
#include "platform/physics/collider.h"

#include <cmath>

#include "platform/engine/media/mesh.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/collision.h"
#include "platform/physics/detail/scene_physics.h"
#include "platform/physics/rigidbody.h"

namespace corvend::physics {

using detail::ScenePhysics;

namespace {

std::shared_ptr<const MeshData> MeshDataFrom(const engine::Mesh& mesh) {
  auto data = std::make_shared<MeshData>();
  data->vertices = mesh.vertices();
  // Held in one local vector so that begin and end below belong to the same container.
  const std::vector<int> tris = mesh.triangles();
  data->indices.assign(tris.begin(), tris.end());
  return data;
}
}  // namespace

// The world and the scene's list hold bare pointers to this component, so it must be taken out
// before its memory goes.
Collider::~Collider() {
  if (id_ != kNoCollider) Leave();
}

void Collider::OnEnable() { Join(); }
void Collider::OnDisable() { Leave(); }
// A component disabled earlier has already left; Leave then returns at its first check.
void Collider::OnDestroy() { Leave(); }

void Collider::Join() {
  if (id_ != kNoCollider) return;
  ScenePhysics& s = ScenePhysics::For(sceneObject());
  engine::Transform* t = transform();
  ColliderDesc d;
  d.shape = Shape();
  t->GetPositionAndRotation(d.pose.position, d.pose.rotation);
  d.pose.scale = t->lossyScale();
  d.layer = sceneObject()->layer();
  d.isTrigger = isTrigger_;
  d.isMover = !JoinsBodies();
  d.userData = this;
  if (engine::EngineObject::IsAlive(material_.get())) {
    d.material = material_->surface();
    syncedMaterialVersion_ = material_->version();
  }
  // Stays null for a collider that is static or moved by its own component.
  body_ = nullptr;
  if (JoinsBodies()) {
    Rigidbody* rb = sceneObject()->GetComponentInParent<Rigidbody>();
    // A body id means something only in the world that issued it, so a body outside the world or
    // in another scene's physics is not joined.
    if (rb != nullptr && rb->id() != kNoBody && rb->physics_ == &s) {
      body_ = rb;
      d.body = rb->id();
    }
  }
  id_ = s.world().CreateCollider(d);
  // Records what the world was just given, as the starting point for later syncs.
  synced_ = d.pose;
  syncedMatrix_ = t->localToWorldMatrix();
  syncedLayer_ = d.layer;
  object_ = sceneObject();
  physics_ = &s;
  // Registered last, when the id, the world and the synced values are all in place.
  s.AddCollider(this);
}

void Collider::Leave() {
  if (id_ == kNoCollider || physics_ == nullptr) return;
  ScenePhysics& s = *physics_;
  s.world().DestroyCollider(id_);
  s.RemoveCollider(this);
  // Cleared only after the world has used the id; from here on a second Leave does nothing and the
  // setters stop pushing.
  id_ = kNoCollider;
  physics_ = nullptr;
  body_ = nullptr;
}

// Outside the world only the reference is kept, and Join reads the surface later. Null brings back
// the default surface.
void Collider::SetSharedMaterial(PhysicMaterial* material) {
  CheckAlive();
  material_ = engine::Ref<PhysicMaterial>(material);
  syncedMaterialVersion_ = 0;
  if (id_ != kNoCollider) {
    physics_->world().SetColliderMaterial(id_, engine::EngineObject::IsAlive(material) ? material->surface() : SurfaceMaterial{});
    if (material) syncedMaterialVersion_ = material->version();
  }
}

// Fetches the whole shape anew through the virtual Shape(), so a setter must store its value
// before calling this.
void Collider::ShapeChanged() {
  if (id_ != kNoCollider) physics_->world().SetColliderShape(id_, Shape());
}

void Collider::SetIsTrigger(bool isTrigger) {
  CheckAlive();
  isTrigger_ = isTrigger;
  if (id_ != kNoCollider) physics_->world().SetColliderTrigger(id_, isTrigger);
}

Rigidbody* Collider::attachedRigidbody() const {
  CheckAlive();
  return body_;
}

Bounds Collider::bounds() const {
  CheckAlive();
  if (id_ == kNoCollider) return Bounds();
  // Without this, a transform moved since the last step would still give the old bounds.
  physics_->SyncForQuery();
  return physics_->world().GetColliderBounds(id_);
}

bool Collider::Raycast(const engine::Ray& ray, RaycastHit& hit, float maxDistance) const {
  CheckAlive();
  if (id_ == kNoCollider) return false;
  ScenePhysics& s = *physics_;
  s.SyncForQuery();
  HitInfo h;
  // On a miss the caller's hit is left untouched.
  if (!s.world().ColliderRaycast(id_, ray.origin, ray.direction, &h, maxDistance)) return false;
  hit = s.ToHit(h);
  return true;
}

Vector3 Collider::ClosestPoint(const Vector3& position) const {
  CheckAlive();
  // Outside the world there is no shape to measure against, so the point comes back unchanged.
  if (id_ == kNoCollider) return position;
  physics_->SyncForQuery();
  return physics_->world().ClosestPoint(id_, position);
}

Vector3 Collider::ClosestPointOnBounds(const Vector3& position) const { return bounds().ClosestPoint(position); }

void BoxCollider::SetCenter(const Vector3& center) {
  CheckAlive();
  center_ = center;
  ShapeChanged();
}

void BoxCollider::SetSize(const Vector3& size) {
  CheckAlive();
  size_ = size;
  ShapeChanged();
}

void SphereCollider::SetCenter(const Vector3& center) {
  CheckAlive();
  center_ = center;
  ShapeChanged();
}

void SphereCollider::SetRadius(float radius) {
  CheckAlive();
  radius_ = radius;
  ShapeChanged();
}

void CapsuleCollider::SetCenter(const Vector3& center) {
  CheckAlive();
  center_ = center;
  ShapeChanged();
}

void CapsuleCollider::SetRadius(float radius) {
  CheckAlive();
  radius_ = radius;
  ShapeChanged();
}

void CapsuleCollider::SetHeight(float height) {
  CheckAlive();
  height_ = height;
  ShapeChanged();
}

void CapsuleCollider::SetDirection(int direction) {
  CheckAlive();
  // Shape() casts the stored number straight to CapsuleDirection, so nothing but the three axis
  // values may get through.
  if (direction < 0 || direction > 2) return;  // not an axis: kept as it was
  direction_ = direction;
  ShapeChanged();
}

void MeshCollider::SetSharedMesh(engine::Mesh* mesh) {
  CheckAlive();
  mesh_ = engine::Ref<engine::Mesh>(mesh);
  // A null or destroyed mesh drops the copy, and Shape() then passes null data on.
  data_ = engine::EngineObject::IsAlive(mesh) ? MeshDataFrom(*mesh) : nullptr;
  ShapeChanged();
}

// Reuses the copied triangles; edits made to the mesh since SetSharedMesh are not picked up here.
void MeshCollider::SetConvex(bool convex) {
  CheckAlive();
  convex_ = convex;
  ShapeChanged();
}

ColliderShape MeshCollider::Shape() const { return ColliderShape::Mesh(data_, convex_); }

}  // namespace corvend::physics
