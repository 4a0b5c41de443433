/*
 * Conditions add themselves from OnEnable and are tested at once; Start sets the first due time
 * and Update runs Tick once it has passed. Tick walks the list, erases dead entries and retests
 * the others. Both paths share Apply and CurrentCamera, and with no camera they leave the objects
 * as they are.
 */
#include "avatar/canvas_distance_manager.h"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/engine/debug.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"

namespace corvend::avatar {

using engine::EngineObject;

engine::Camera* CanvasDistanceManager::CurrentCamera() {
  if (!EngineObject::IsAlive(camera_.get())) camera_ = object::Ref<engine::Camera>(engine::Camera::main());
  return camera_.get();
}

void CanvasDistanceManager::SetCamera(engine::Camera* camera) {
  camera_ = object::Ref<engine::Camera>(camera);
}

void CanvasDistanceManager::Register(CanvasDistanceCondition* condition) {
  if (!EngineObject::IsAlive(condition)) return;
  engine::Camera* camera = CurrentCamera();
  // A condition deactivated by the manager is enabled again when it comes back into
  // range; listing it once keeps the list from growing with every such return.
  const bool listed = std::any_of(canvasObjects_.begin(), canvasObjects_.end(),
                                  [&](const auto& c) { return c.get() == condition; });
  if (!listed) canvasObjects_.emplace_back(condition);
  if (camera != nullptr) Apply(*condition, *camera);
}

void CanvasDistanceManager::Apply(CanvasDistanceCondition& condition, const engine::Camera& camera) {
  engine::SceneObject* target = condition.sceneObject();
  const engine::Vector3 d = target->transform()->position() - camera.transform()->position();
  // Only the squared field is read, so a change to _maxDistance needs maxDistanceSqrd set with it.
  // A limit of 10 gives 100: at distance 10 the test 100 < 100 fails and the object is hidden.
  const bool show = d.sqrMagnitude() < condition.maxDistanceSqrd;
  if (target->activeSelf() != show) target->SetActive(show);
}

void CanvasDistanceManager::Start() {
  CurrentCamera();
  nextTick_ = engine::Time::time() + kTickInterval;
}

void CanvasDistanceManager::Update() {
  const float now = engine::Time::time();
  if (now < nextTick_) return;
  // Counted from now, not from the missed due time, so a long frame is followed by one tick and
  // not a burst.
  nextTick_ = now + kTickInterval;
  Tick();
}

void CanvasDistanceManager::Tick() {
  try {
    engine::Camera* camera = CurrentCamera();
    // Walking backwards means an erase at i shifts only entries already visited.
    for (size_t i = canvasObjects_.size(); i-- > 0;) {
      if (i >= canvasObjects_.size()) continue;  // a switch above shortened the list
      CanvasDistanceCondition* condition = canvasObjects_[i].get();
      if (!EngineObject::IsAlive(condition)) {
        canvasObjects_.erase(canvasObjects_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (camera != nullptr) Apply(*condition, *camera);
    }
  } catch (const std::exception& e) {
    // An exception ends this pass only; the next due time is already set, so Update tries again
    // later.
    engine::Debug::LogError(std::string(kTickErrorPrefix) + e.what(), this);
  }
}

void CanvasDistanceCondition::OnEnable() {
  if (CanvasDistanceManager* manager = CanvasDistanceManager::Instance()) manager->Register(this);
}

}  // namespace corvend::avatar
