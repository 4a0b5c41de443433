#pragma once
// Colliders: the shapes of scene objects in the physics world. A collider without a
// Rigidbody in its parents is static; one below a Rigidbody moves with it. The layer is
// the scene object's; the scale comes from the transform (the world's lossy scale).
// Colliders follow their transforms: poses are synced before each step and each query.

#include <memory>

#include "platform/engine/component.h"
#include "platform/engine/geometry.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/media/mesh.h"
#include "platform/physics/physic_material.h"
#include "platform/physics/physics_types.h"

namespace corvend::physics {

class Rigidbody;
struct RaycastHit;
namespace detail {
struct ScenePhysics;
}

class Collider : public engine::Behaviour {
  CORVEND_OBJECT(Collider)

 public:
  ~Collider() override;

  bool isTrigger() const { return isTrigger_; }
  void SetIsTrigger(bool isTrigger);
  // The Rigidbody this collider moves with, or null when static.
  Rigidbody* attachedRigidbody() const;
  // World-space bounds; empty while disabled.
  Bounds bounds() const;
  // This collider alone; layers and triggers do not apply. A disabled one never hits.
  bool Raycast(const engine::Ray& ray, RaycastHit& hit, float maxDistance) const;
  // The point itself when inside; triangle meshes answer the point unchanged.
  Vector3 ClosestPoint(const Vector3& position) const;
  Vector3 ClosestPointOnBounds(const Vector3& position) const;
  // Null means the default surface (friction 0.6, no bounce).
  PhysicMaterial* sharedMaterial() const { return material_.get(); }
  void SetSharedMaterial(PhysicMaterial* material);
  // Asks for this collider's contacts to be offered for modification. Stored only: the
  // world has no contact-modification callback, so contacts are solved unchanged.
  bool hasModifiableContacts() const { return hasModifiableContacts_; }
  void SetHasModifiableContacts(bool value) {
    CheckAlive();
    hasModifiableContacts_ = value;
  }

  // The world's handle (kNoCollider while not in the world).
  ColliderId id() const { return id_; }
  // The world this collider is in (its scene's own or the default), or null.
  detail::ScenePhysics* physics() const { return physics_; }

 protected:
  Collider() = default;
  virtual ColliderShape Shape() const = 0;
  // Whether this collider rides a Rigidbody in its parents (else it is moved by its own
  // component, a character controller).
  virtual bool JoinsBodies() const { return true; }
  // Pushes a changed shape into the world.
  void ShapeChanged();

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend struct detail::ScenePhysics;
  friend class Rigidbody;
  void Join();
  void Leave();

  ColliderId id_ = kNoCollider;
  detail::ScenePhysics* physics_ = nullptr;
  bool isTrigger_ = false;
  bool hasModifiableContacts_ = false;
  Rigidbody* body_ = nullptr;
  // The pose last pushed into the world, and the transform matrix it came from: an
  // unchanged matrix is the cheap proof that nothing needs pushing.
  Pose synced_;
  engine::Matrix4x4 syncedMatrix_;
  engine::Ref<PhysicMaterial> material_;
  std::uint64_t syncedMaterialVersion_ = 0;
  // The owner, fixed for a component's life; saves the checked lookups in every sync.
  engine::SceneObject* object_ = nullptr;
  int syncedLayer_ = -1;
};

class BoxCollider : public Collider {
  CORVEND_OBJECT(BoxCollider)

 public:
  Vector3 center() const { return center_; }
  void SetCenter(const Vector3& center);
  Vector3 size() const { return size_; }
  void SetSize(const Vector3& size);

 protected:
  ColliderShape Shape() const override { return ColliderShape::Box(size_, center_); }

 private:
  Vector3 center_{0, 0, 0};
  Vector3 size_{1, 1, 1};
};

class SphereCollider : public Collider {
  CORVEND_OBJECT(SphereCollider)

 public:
  Vector3 center() const { return center_; }
  void SetCenter(const Vector3& center);
  float radius() const { return radius_; }
  void SetRadius(float radius);

 protected:
  ColliderShape Shape() const override { return ColliderShape::Sphere(radius_, center_); }

 private:
  Vector3 center_{0, 0, 0};
  float radius_ = 0.5f;
};

class CapsuleCollider : public Collider {
  CORVEND_OBJECT(CapsuleCollider)

 public:
  Vector3 center() const { return center_; }
  void SetCenter(const Vector3& center);
  float radius() const { return radius_; }
  void SetRadius(float radius);
  float height() const { return height_; }
  void SetHeight(float height);
  // 0 = X, 1 = Y, 2 = Z.
  int direction() const { return direction_; }
  void SetDirection(int direction);

 protected:
  ColliderShape Shape() const override {
    return ColliderShape::Capsule(radius_, height_, static_cast<CapsuleDirection>(direction_), center_);
  }

 private:
  Vector3 center_{0, 0, 0};
  float radius_ = 0.5f;
  float height_ = 2.0f;
  int direction_ = 1;
};

class MeshCollider : public Collider {
  CORVEND_OBJECT(MeshCollider)

 public:
  // The collider keeps a copy of the mesh's triangles: later edits of the mesh need
  // SetSharedMesh again, as in the engine.
  engine::Mesh* sharedMesh() const { return mesh_.get(); }
  void SetSharedMesh(engine::Mesh* mesh);
  bool convex() const { return convex_; }
  void SetConvex(bool convex);

 protected:
  ColliderShape Shape() const override;

 private:
  engine::Ref<engine::Mesh> mesh_;
  std::shared_ptr<const MeshData> data_;
  bool convex_ = false;
};

}  // namespace corvend::physics
