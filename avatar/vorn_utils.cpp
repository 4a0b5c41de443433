/*
 * Small conversions and scene chores that tolerate poor input: null or dead objects and a zero
 * stride give a no-op or an empty value, and integer steps that could overflow are widened or done
 * unsigned. The helpers keep no state apart from the sphere cast, which writes into one static
 * array that its results point to. Read a result's hits before casting again.
 */
#include "avatar/vorn_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/physics/physics.h"

namespace corvend::avatar {

// Halves until 1 is left, counting the steps: 8 gives 3, and so does 12 (bits 2 and 3), since
// lower bits are lost. Bit 31 is the sign bit, so a mask holding it is negative and takes the
// early return.
int LayerUtil::LayerValueToLayerNumber(std::int32_t bitmask) {
  if (bitmask <= 0) return 31;
  int layer = 0;
  for (std::int32_t v = bitmask; v > 1; v /= 2) ++layer;
  return layer;
}

bool LayerUtil::ContainsLayer(engine::LayerMask mask, int layer) {
  // The remainder keeps the sign of a negative layer, so 32 is added and the remainder taken
  // again: -1 becomes 31. This keeps the shift below within 0 to 31.
  const int bit = ((layer % 32) + 32) % 32;
  const auto value = static_cast<std::uint32_t>(mask.value);
  return (value | (1u << bit)) == value;
}

void VornExtensions::DestroyAllChildren(engine::SceneObject* sceneObject) {
  if (!engine::EngineObject::IsAlive(sceneObject)) return;
  engine::Transform* t = sceneObject->transform();
  // Counting upwards relies on Destroy leaving the child list unchanged during the loop; if
  // children were detached at once, every second one would be skipped.
  for (int i = 0; i < t->childCount(); ++i) engine::EngineObject::Destroy(t->GetChild(i)->sceneObject());
}

object::Ref<engine::Sprite> VornExtensions::CreateSprite(object::Ref<engine::Texture2D> texture) {
  if (texture == nullptr) return nullptr;
  // The size is read before the texture reference is moved into the call below.
  const engine::Rect rect(0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height()));
  return engine::Sprite::Create(std::move(texture), rect, {0.5f, 0.5f});
}

object::Ref<engine::Sprite> VornExtensions::CreateSprite(object::Ref<engine::Texture2D> texture,
                                                         const engine::Rect& rect, engine::Vector2 pivot,
                                                         float pixelsPerUnit) {
  if (texture == nullptr) return nullptr;
  return engine::Sprite::Create(std::move(texture), rect, pivot, pixelsPerUnit);
}

void VornExtensions::ClearLocalTransform(engine::Transform* transform) {
  if (!engine::EngineObject::IsAlive(transform)) return;
  transform->SetLocalPositionAndRotation(engine::Vector3::zero, engine::Quaternion::identity);
  transform->SetLocalScale(engine::Vector3::one);
}

engine::Rect VornExtensions::RectTransformToScreenSpace(engine::RectTransform* rectTransform) {
  if (!engine::EngineObject::IsAlive(rectTransform)) return {};
  const engine::Vector3 scale = rectTransform->lossyScale();
  const engine::Rect r = rectTransform->rect();
  const float w = r.width * scale.x;
  const float h = r.height * scale.y;
  const engine::Vector3 p = rectTransform->position();
  // Treats the position as the centre: a 40 x 20 rect at (100, 50) with scale 2 gives (60, 30, 80,
  // 40).
  return {p.x - w / 2, p.y - h / 2, w, h};
}

engine::Vector2Int VornExtensions::ConvertToLinearToTile(int value, int stride) {
  if (stride == 0) return {0, 0};
  // In 64 bits, so that INT_MIN by -1 cannot trap.
  const auto x = static_cast<int>(static_cast<std::int64_t>(value) % stride);
  const double y = std::floor(static_cast<double>(static_cast<float>(value) / static_cast<float>(stride)));
  // INT_MIN by -1 gives 2147483648, one more than an int holds; the clamp keeps the cast defined.
  return {x, static_cast<int>(std::clamp(y, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)))};
}

int VornExtensions::ConvertTileToLinear(engine::Vector2Int tile, int stride) {
  // Wraps like 32-bit arithmetic instead of overflowing.
  const auto v = static_cast<std::uint32_t>(tile.x) +
                 static_cast<std::uint32_t>(tile.y) * static_cast<std::uint32_t>(stride);
  return static_cast<int>(v);
}

const std::shared_ptr<SphereCastReturnData::Hits>& PhysicsExt::raycast_hits() {
  static const auto hits = std::make_shared<SphereCastReturnData::Hits>();
  return hits;
}

object::Ref<SphereCastReturnData> PhysicsExt::VornSphereCast(const engine::Vector3& start,
                                                             const engine::Vector3& direction, float radius,
                                                             float distance, engine::LayerMask layerMask) {
  const float length = direction.magnitude();
  // Normalised so that distance alone sets the reach: direction (0, 0, 2) with distance 5 sweeps 5
  // units, not 10. The threshold avoids dividing by a length near zero.
  const engine::Vector3 dir = length > 1e-5f ? direction / length : engine::Vector3::zero;
  const auto& hits = raycast_hits();
  // The span caps the count at 10. Entries from count onwards may still hold an earlier cast's
  // hits, so readers must stop at HitCount.
  const int count = physics::Physics::SphereCastNonAlloc(start, radius, dir, std::span(*hits), distance, layerMask);
  return object::MakeRef<SphereCastReturnData>(count, hits);
}

}  // namespace corvend::avatar
