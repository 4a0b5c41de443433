#pragma once

#include <string>

#include "platform/engine/component.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/object/type.h"

namespace corvend::core {

// Base of the program's scene-wide managers. The one T is found among the active objects
// of the loaded scenes or, once the active scene is loaded, created on a new object named
// after T and moved into "CoreScene" (which stays loaded while games load additively)
// when that scene is loaded. A destroyed manager is replaced on the next request.
// "CoreScene" is closed to Game scripts; a manager they use as an object (T declares
// `static constexpr bool kOpenToGameScripts = true`) is placed there under the root object
// "GameReadAccess", the one opening the protected-scene rule keeps.
// Main thread only.
template <class T>
class Singleton : public engine::Behaviour {
 public:
  static constexpr const char* kCoreSceneName = "CoreScene";
  static constexpr const char* kGameReadAccessName = "GameReadAccess";

  Singleton() = default;

  static T* Instance() {
    if (_instance && engine::EngineObject::IsAlive(_instance.get())) return _instance.get();
    _instance = object::Ref<T>(engine::EngineObject::FindFirstObjectByType<T>());
    if (_instance) return _instance.get();

    if (!engine::Scene::GetActive().isLoaded()) return nullptr;
    std::string name(object::TypeOf<T>().FullName());
    if (name.empty()) name = "Singleton";
    object::Ref<engine::SceneObject> holder = engine::SceneObject::Create(std::move(name));
    const engine::Scene core = engine::Scene::FindByName(kCoreSceneName);
    if (core.IsValid() && core.isLoaded()) {
      engine::Scene::MoveSceneObjectToScene(holder.get(), core);
      if constexpr (requires { requires T::kOpenToGameScripts; }) {
        holder->transform()->SetParent(GameReadAccessIn(core)->transform());
      }
    }
    _instance = object::Ref<T>(holder->AddComponent<T>());
    return _instance.get();
  }

 protected:
  void OnApplicationQuit() override { _instance = nullptr; }

 private:
  static engine::SceneObject* GameReadAccessIn(const engine::Scene& core) {
    for (engine::SceneObject* root : core.GetRootSceneObjects()) {
      if (root->name() == kGameReadAccessName) return root;
    }
    object::Ref<engine::SceneObject> open = engine::SceneObject::Create(kGameReadAccessName);
    engine::Scene::MoveSceneObjectToScene(open.get(), core);
    return open.get();
  }

  static inline object::Ref<T> _instance;
};

}  // namespace corvend::core
