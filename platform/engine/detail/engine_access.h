/*
 * Gives engine code static access to private scene and ownership fields, and moves a root object
 * with its whole subtree from one scene to another.
 */
#pragma once
// Internal: the engine's own files reach each other's private state through these.

#include "platform/engine/component.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::engine {

struct SceneObjectAccess {
  static void SetSceneRecursive(SceneObject* o, int handle) {
    o->sceneHandle_ = handle;
    for (auto& child : o->transform_->children_) SetSceneRecursive(child.get(), handle);
  }
  static void MoveToScene(SceneObject* root, int handle) {
    if (root->sceneHandle_ == handle) return;
    // Keeps the root alive while it is in neither scene's root list.
    Ref<SceneObject> hold(root);
    // Needs the old handle, so it has to run before SetSceneRecursive overwrites it.
    detail::RemoveRoot(root->sceneHandle_, root);
    SetSceneRecursive(root, handle);
    detail::AddRoot(handle, root);
  }
  static int SceneHandle(const SceneObject* o) { return o->sceneHandle_; }
  static bool Destroying(const SceneObject* o) { return o->destroying_; }
};

struct ComponentAccess {
  static SceneObject* Owner(const Component* c) { return c->owner_; }
};

}  // namespace corvend::engine
