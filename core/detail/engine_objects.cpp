/*
 * Answers type and liveness questions for callers that hold only a base object pointer or a
 * forward-declared scene object.
 */
#include "core/detail/engine_objects.h"

#include "platform/engine/engine_object.h"
#include "platform/engine/scene_object.h"

namespace corvend::core::detail {

bool IsEngineObject(const object::Object* obj) {
  return dynamic_cast<const engine::EngineObject*>(obj) != nullptr;
}

bool IsDestroyedEngineObject(const object::Object* obj) {
  // A null pointer casts to null, so null and objects of other types both answer false.
  const auto* engineObject = dynamic_cast<const engine::EngineObject*>(obj);
  return engineObject != nullptr && engineObject->IsDestroyed();
}

}  // namespace corvend::core::detail

namespace corvend::core::detail {

bool IsGone(const engine::SceneObject* sceneObject) {
  return !engine::EngineObject::IsAlive(sceneObject);
}

bool IsActiveInHierarchy(const engine::SceneObject& sceneObject) {
  return sceneObject.activeInHierarchy();
}

}  // namespace corvend::core::detail
