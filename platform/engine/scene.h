#pragma once
// Scenes as the core engine sees them: a handle, a name, and the root scene objects it
// owns. Every scene object belongs to exactly one scene; a default scene exists once the
// engine is initialised and is active until another is made active. Loading scenes from
// files, additive loads and bundles build on this (platform/engine/scene).
//
// A handle is issued per created scene and never reused, so a scene unloaded and
// created again under the same name has a new handle.

#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/event.h"

namespace corvend::engine {

class SceneObject;

namespace detail {
void ResetScenes(bool createDefault);
std::vector<int> SearchableSceneHandles();
}  // namespace detail

enum class LoadSceneMode { Single = 0, Additive = 1 };
// Whether a scene gets physics of its own, apart from the default scene's (the physics
// layer reads it when the scene's first collider or body joins).
enum class LocalPhysicsMode { None = 0, Physics2D = 1, Physics3D = 2 };

class Scene {
 public:
  static constexpr std::string_view kDefaultSceneName = "Default";
  static constexpr std::string_view kDontDestroyOnLoadName = "DontDestroyOnLoad";

  Scene() = default;
  explicit Scene(int handle) : handle_(handle) {}

  int handle() const { return handle_; }
  // A scene that exists (created and not yet unloaded).
  bool IsValid() const;
  std::string name() const;
  std::string path() const;
  int buildIndex() const;
  bool isLoaded() const;
  int rootCount() const;
  LocalPhysicsMode localPhysicsMode() const;
  std::vector<SceneObject*> GetRootSceneObjects() const;
  bool operator==(const Scene& o) const { return handle_ == o.handle_; }
  bool operator!=(const Scene& o) const { return handle_ != o.handle_; }

  // --- the scene registry ---
  // A new, empty, loaded scene (not active). sceneCreated is raised at once; sceneLoaded
  // is not: the loader does that once the scene's content is in (NotifyLoaded).
  static Scene Create(std::string name, std::string path = {}, int buildIndex = -1,
                      LocalPhysicsMode physics = LocalPhysicsMode::None);
  // Destroys every object of the scene at once, raises sceneUnloaded, and, when it was
  // active, makes the first other loaded scene active. The DontDestroyOnLoad scene
  // cannot be unloaded. False when the scene is not valid.
  static bool Unload(Scene scene);
  static Scene GetActive();
  // False when the scene is not loaded or is the DontDestroyOnLoad scene.
  static bool SetActive(Scene scene);
  // Loaded scenes in load order, without the DontDestroyOnLoad scene.
  static std::vector<Scene> Loaded();
  static Scene FindByName(std::string_view name);
  // The scene that holds objects kept across loads; created on first use.
  static Scene DontDestroyOnLoadScene();
  // Whether `scene` is that scene (without creating it). Inline: the script bridge asks on
  // every member access.
  static bool IsDontDestroyOnLoadScene(Scene scene) {
    return dontDestroyOnLoad_ != 0 && scene.handle_ == dontDestroyOnLoad_;
  }
  // Moves a root object (and its hierarchy) into another loaded scene.
  static bool MoveSceneObjectToScene(SceneObject* object, Scene scene);
  // For the loader: raises sceneLoaded.
  static void NotifyLoaded(Scene scene, LoadSceneMode mode);

  // Every scene Create makes, loaded or made empty, before it holds any object.
  static Event<Scene>& sceneCreated();
  static Event<Scene, LoadSceneMode>& sceneLoaded();
  static Event<Scene>& sceneUnloaded();
  static Event<Scene, Scene>& activeSceneChanged();

 private:
  friend void detail::ResetScenes(bool createDefault);
  friend std::vector<int> detail::SearchableSceneHandles();
  int handle_ = 0;
  static inline int dontDestroyOnLoad_ = 0;  // 0: not created
};

namespace detail {
// The engine's start-up and shutdown: unload everything (including DontDestroyOnLoad),
// then, when createDefault, create the default scene and make it active.
void ResetScenes(bool createDefault);
// Root list maintenance for SceneObject and Transform.
void AddRoot(int sceneHandle, SceneObject* object, int index = -1);
void RemoveRoot(int sceneHandle, SceneObject* object);
int RootIndex(int sceneHandle, const SceneObject* object);
std::vector<SceneObject*> Roots(int sceneHandle);
// Loaded scenes in load order, then DontDestroyOnLoad when it exists.
std::vector<int> SearchableSceneHandles();
// The active scene's handle; a default scene is made when no scene is loaded.
int ActiveSceneHandle();
}  // namespace detail

}  // namespace corvend::engine
