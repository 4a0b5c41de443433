#pragma once

// The few engine facts the object-id tables and per-frame handles need.

#include "platform/object/object.h"

namespace corvend::engine {
class SceneObject;
}

namespace corvend::core::detail {

// Whether the object is an engine object at all.
bool IsEngineObject(const object::Object* obj);
// An engine object that has been destroyed (it may still be allocated).
bool IsDestroyedEngineObject(const object::Object* obj);
// Null or destroyed: gone for every per-frame handle it gates.
bool IsGone(const engine::SceneObject* sceneObject);
bool IsActiveInHierarchy(const engine::SceneObject& sceneObject);

}  // namespace corvend::core::detail
