#pragma once

// Static helpers for creators' content: layer masks, a sphere cast into one shared hit
// array, and common chores on scene objects. Main thread only.

#include <array>
#include <cstdint>
#include <memory>

#include "platform/engine/component.h"
#include "platform/engine/geometry.h"
#include "platform/engine/layers.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/vector.h"
#include "platform/physics/collider.h"
#include "platform/physics/collision.h"
#include "platform/physics/rigidbody.h"

namespace corvend::avatar {

class LayerUtil {
 public:
  static int LayerMaskToLayerNumber(engine::LayerMask mask) { return LayerValueToLayerNumber(mask.value); }
  // The highest set bit; 31 for 0 and for negative values.
  static int LayerValueToLayerNumber(std::int32_t bitmask);
  // Whether bit (layer mod 32) is set in the mask.
  static bool ContainsLayer(engine::LayerMask mask, int layer);
};

class VornExtensions {
 public:
  static void DestroyAllChildren(engine::SceneObject* sceneObject);
  static void HideAllRenderers(engine::SceneObject* sceneObject) {
    ToggleAllRenderersInChildren<engine::Renderer>(sceneObject, false);
  }
  static void ShowAllRenderers(engine::SceneObject* sceneObject) {
    ToggleAllRenderersInChildren<engine::Renderer>(sceneObject, true);
  }
  template <class T>
  static void ToggleAllRenderersInChildren(engine::SceneObject* sceneObject, bool show) {
    if (!engine::EngineObject::IsAlive(sceneObject)) return;
    for (T* r : sceneObject->GetComponentsInChildren<T>()) r->SetEnabled(show);
  }
  template <class T>
  static void ToggleAllComponentsInChildren(engine::SceneObject* sceneObject, bool show) {
    if (!engine::EngineObject::IsAlive(sceneObject)) return;
    for (T* b : sceneObject->GetComponentsInChildren<T>()) b->SetEnabled(show);
  }
  template <class T>
  static void DisableAllComponentsInChildren(engine::SceneObject* sceneObject) {
    ToggleAllComponentsInChildren<T>(sceneObject, false);
  }
  template <class T>
  static void EnableAllComponentsInChildren(engine::SceneObject* sceneObject) {
    ToggleAllComponentsInChildren<T>(sceneObject, true);
  }
  // The T on the object of the collider's rigidbody, or of the collider without one.
  template <class T>
  static T* GetRootComponent(physics::Collider* collider) {
    if (!engine::EngineObject::IsAlive(collider)) return nullptr;
    physics::Rigidbody* body = collider->attachedRigidbody();
    engine::SceneObject* owner = body ? body->sceneObject() : collider->sceneObject();
    return owner->GetComponent<T>();
  }
  static object::Ref<engine::Sprite> CreateSprite(object::Ref<engine::Texture2D> texture);
  static object::Ref<engine::Sprite> CreateSprite(object::Ref<engine::Texture2D> texture, const engine::Rect& rect,
                                                  engine::Vector2 pivot, float pixelsPerUnit = 100.0f);
  static void ClearLocalTransform(engine::Transform* transform);
  // (px - w/2, py - h/2, w, h) with w, h the rect's size times the lossy scale; the pivot
  // is not considered.
  static engine::Rect RectTransformToScreenSpace(engine::RectTransform* rectTransform);
  static engine::Vector4 ConvertToVector4(const engine::Quaternion& q) { return {q.x, q.y, q.z, q.w}; }
  static engine::Quaternion ConvertToQuaternion(const engine::Vector4& v) { return {v.x, v.y, v.z, v.w}; }
  static int ConvertTileToLinear(engine::Vector2Int tile, int stride);
  static engine::Vector2Int ConvertToLinearToTile(int value, int stride);
};

// The result of a sphere cast: a count and the shared hit array, which the next cast
// overwrites.
class SphereCastReturnData final : public object::Object {
  CORVEND_OBJECT(SphereCastReturnData)

 public:
  static constexpr int kMaxHits = 10;
  using Hits = std::array<physics::RaycastHit, kMaxHits>;

  SphereCastReturnData(int hitCount, std::shared_ptr<Hits> hits) : hitCount_(hitCount), hits_(std::move(hits)) {}
  int HitCount() const { return hitCount_; }
  std::vector<physics::RaycastHit> RaycastHits() const { return {hits_->begin(), hits_->end()}; }
  const Hits& hits() const { return *hits_; }

 private:
  int hitCount_;
  std::shared_ptr<Hits> hits_;
};

class PhysicsExt {
 public:
  // Sweeps a sphere along the normalised direction (zero when its length is at most
  // 1e-5) into the one shared 10-entry hit array.
  static object::Ref<SphereCastReturnData> VornSphereCast(const engine::Vector3& start,
                                                          const engine::Vector3& direction, float radius,
                                                          float distance, engine::LayerMask layerMask);
  static const std::shared_ptr<SphereCastReturnData::Hits>& raycast_hits();
};

}  // namespace corvend::avatar
