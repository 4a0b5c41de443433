#pragma once

#include <string>

#include "platform/engine/component.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/object/type.h"

namespace corvend::core {

// Base of the program's scene-wide managers. The one T is found among the active objects
// of the loaded scenes or, once the active scene is loaded, created on a new object named
// after T and moved into "CoreScene" (which stays loaded while games load additively)
// when that scene is loaded. A destroyed manager is replaced on the next request.
// Main thread only.
template <class T>
class Singleton : public engine::Behaviour {
 public:
  static constexpr const char* kCoreSceneName = "CoreScene";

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
    }
    _instance = object::Ref<T>(holder->AddComponent<T>());
    return _instance.get();
  }

 protected:
  void OnApplicationQuit() override { _instance = nullptr; }

 private:
  static inline object::Ref<T> _instance;
};

}  // namespace corvend::core
