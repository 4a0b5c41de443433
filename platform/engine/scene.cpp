/*
 * Keeps the table of scenes behind the integer handles that Scene objects carry, with the root
 * objects each scene owns. Scene methods look their handle up again on each call, so a handle
 * whose scene is gone yields empty values or false instead of a dangling pointer. Create and
 * Unload change the table and the load order and raise the events, while the detail functions let
 * objects keep root lists up to date and find a scene to live in. The DontDestroyOnLoad scene is
 * in the table but not in the load order, which keeps it out of name searches and out of the
 * choice of a new active scene.
 */
#include "platform/engine/scene.h"

#include <algorithm>
#include <map>
#include <memory>

#include "platform/engine/scene_object.h"
#include "platform/engine/detail/engine_access.h"
#include "platform/engine/transform.h"

namespace corvend::engine {
namespace {

// The root list holds a reference to each object, and its order is the index order that AddRoot
// and RootIndex work with.
struct SceneData {
  int handle;
  std::string name, path;
  int buildIndex;
  std::vector<Ref<SceneObject>> roots;
  bool loaded = true;
  LocalPhysicsMode physics = LocalPhysicsMode::None;
};

// Handles count up from 1, so 0 can stand for "no scene" in the active field. The map is sorted by
// handle, which is also creation order.
struct SceneRegistry {
  std::map<int, std::unique_ptr<SceneData>> scenes;
  std::vector<int> loadOrder;  // loaded scenes, without DontDestroyOnLoad
  int lastHandle = 0;
  int active = 0;
};

SceneRegistry& Registry() {
  static auto* r = new SceneRegistry;  // never destroyed: see engine_object.cpp
  return *r;
}

// The pointer is good only until the scene is erased, so don't keep it across an Unload or a
// reset.
SceneData* Data(int handle) {
  auto& r = Registry();
  auto it = r.scenes.find(handle);
  return it == r.scenes.end() ? nullptr : it->second.get();
}

// An unknown handle, such as 0, falls back to the active scene, and asking for that may create the
// default scene.
SceneData* DataOrActive(int handle) {
  if (SceneData* d = Data(handle)) return d;
  return Data(detail::ActiveSceneHandle());
}

void DestroyRoots(SceneData& d) {
  // Destroying an object removes it from the root list; work on a copy.
  auto roots = d.roots;
  for (auto& o : roots) EngineObject::DestroyImmediate(o.get());
  d.roots.clear();
}

}  // namespace

bool Scene::IsValid() const { return Data(handle_) != nullptr; }
std::string Scene::name() const {
  auto* d = Data(handle_);
  return d ? d->name : std::string();
}
std::string Scene::path() const {
  auto* d = Data(handle_);
  return d ? d->path : std::string();
}
int Scene::buildIndex() const {
  auto* d = Data(handle_);
  return d ? d->buildIndex : -1;
}
bool Scene::isLoaded() const {
  auto* d = Data(handle_);
  return d && d->loaded;
}
int Scene::rootCount() const {
  auto* d = Data(handle_);
  return d ? static_cast<int>(d->roots.size()) : 0;
}
LocalPhysicsMode Scene::localPhysicsMode() const {
  auto* d = Data(handle_);
  return d ? d->physics : LocalPhysicsMode::None;
}
std::vector<SceneObject*> Scene::GetRootSceneObjects() const { return detail::Roots(handle_); }

// The scene is in the table and the load order before sceneCreated is raised, so listeners can
// query it. When no scene is active it becomes the active one, without activeSceneChanged being
// raised.
Scene Scene::Create(std::string name, std::string path, int buildIndex, LocalPhysicsMode physics) {
  auto& r = Registry();
  int handle = ++r.lastHandle;
  r.scenes.emplace(handle, std::make_unique<SceneData>(SceneData{handle, std::move(name), std::move(path), buildIndex, {}, true, physics}));
  r.loadOrder.push_back(handle);
  if (r.active == 0) r.active = handle;
  sceneCreated().Raise(Scene(handle));
  return Scene(handle);
}

// The scene stays in the table while its roots are destroyed, so lookups by its handle still work
// then. It leaves the load order before a new active scene is picked: with 1, 2, 3 loaded and 2
// active, 1 takes over. With nothing left, the active handle becomes 0 and listeners receive an
// invalid scene as the new one.
bool Scene::Unload(Scene scene) {
  auto& r = Registry();
  SceneData* d = Data(scene.handle_);
  if (!d || scene.handle_ == Scene::dontDestroyOnLoad_) return false;
  DestroyRoots(*d);
  std::erase(r.loadOrder, scene.handle_);
  d->loaded = false;
  if (r.active == scene.handle_) {
    Scene old(r.active);
    r.active = r.loadOrder.empty() ? 0 : r.loadOrder.front();
    activeSceneChanged().Raise(old, Scene(r.active));
  }
  // Listeners can still read the scene's name; it is gone right after.
  sceneUnloaded().Raise(scene);
  r.scenes.erase(scene.handle_);
  return true;
}

Scene Scene::GetActive() { return Scene(Registry().active); }

bool Scene::SetActive(Scene scene) {
  auto& r = Registry();
  if (!Data(scene.handle_) || scene.handle_ == Scene::dontDestroyOnLoad_) return false;
  // Activating the scene that is already active succeeds without raising the event.
  if (r.active == scene.handle_) return true;
  Scene old(r.active);
  r.active = scene.handle_;
  activeSceneChanged().Raise(old, scene);
  return true;
}

std::vector<Scene> Scene::Loaded() {
  std::vector<Scene> out;
  for (int h : Registry().loadOrder) out.emplace_back(h);
  return out;
}

// With duplicate names the scene loaded first wins. No match gives a Scene with handle 0, which is
// not valid.
Scene Scene::FindByName(std::string_view name) {
  for (int h : Registry().loadOrder)
    if (Data(h)->name == name) return Scene(h);
  return Scene();
}

// Inserted directly rather than through Create, so it joins no load order, raises no sceneCreated
// and does not become active by being first.
Scene Scene::DontDestroyOnLoadScene() {
  auto& r = Registry();
  if (!Data(Scene::dontDestroyOnLoad_)) {
    int handle = ++r.lastHandle;
    r.scenes.emplace(handle, std::make_unique<SceneData>(
                                 SceneData{handle, std::string(kDontDestroyOnLoadName), std::string(), -1, {}, true}));
    Scene::dontDestroyOnLoad_ = handle;
  }
  return Scene(Scene::dontDestroyOnLoad_);
}

// The target is checked only for existence, so the DontDestroyOnLoad scene is accepted as well.
bool Scene::MoveSceneObjectToScene(SceneObject* object, Scene scene) {
  if (!EngineObject::IsAlive(object) || !Data(scene.handle_)) return false;
  if (object->transform()->parent()) return false;  // only roots move between scenes
  SceneObjectAccess::MoveToScene(object, scene.handle_);
  return true;
}

void Scene::NotifyLoaded(Scene scene, LoadSceneMode mode) {
  if (scene.IsValid()) sceneLoaded().Raise(scene, mode);
}

// Each event is a function-local static, built on first use, so code that runs during static
// initialisation can already subscribe.
Event<Scene>& Scene::sceneCreated() {
  static Event<Scene> e;
  return e;
}
Event<Scene, LoadSceneMode>& Scene::sceneLoaded() {
  static Event<Scene, LoadSceneMode> e;
  return e;
}
Event<Scene>& Scene::sceneUnloaded() {
  static Event<Scene> e;
  return e;
}
Event<Scene, Scene>& Scene::activeSceneChanged() {
  static Event<Scene, Scene> e;
  return e;
}

namespace detail {

void ResetScenes(bool createDefault) {
  auto& r = Registry();
  // Unload in reverse load order, DontDestroyOnLoad last; events are not raised.
  while (!r.scenes.empty()) {
    auto it = std::prev(r.scenes.end());
    // Taking the data out leaves a null entry, so lookups treat the scene as gone while its roots
    // are destroyed. The loop takes the highest handle again on each pass until the map is empty,
    // which includes scenes created meanwhile.
    std::unique_ptr<SceneData> d = std::move(it->second);
    DestroyRoots(*d);
    r.scenes.erase(d->handle);
  }
  r.loadOrder.clear();
  r.active = 0;
  Scene::dontDestroyOnLoad_ = 0;
  // The active handle was just set to 0, so Create makes this scene active. The handle counter is
  // not reset, so handles from before can't match new scenes.
  if (createDefault) Scene::Create(std::string(Scene::kDefaultSceneName));
}

// A negative index or one at or past the end appends. With three roots, index 1 inserts before the
// second and index 3 appends.
void AddRoot(int sceneHandle, SceneObject* object, int index) {
  SceneData* d = DataOrActive(sceneHandle);
  Ref<SceneObject> ref(object);
  if (index < 0 || index >= static_cast<int>(d->roots.size()))
    d->roots.push_back(std::move(ref));
  else
    d->roots.insert(d->roots.begin() + index, std::move(ref));
}

// The list's reference goes with the entry, so the object may be freed here if nothing else holds
// one.
void RemoveRoot(int sceneHandle, SceneObject* object) {
  if (SceneData* d = Data(sceneHandle))
    std::erase_if(d->roots, [object](const Ref<SceneObject>& r) { return r.get() == object; });
}

int RootIndex(int sceneHandle, const SceneObject* object) {
  SceneData* d = Data(sceneHandle);
  if (!d) return -1;
  for (size_t i = 0; i < d->roots.size(); ++i)
    if (d->roots[i].get() == object) return static_cast<int>(i);
  return -1;
}

// A snapshot of plain pointers: changing the root list does not disturb a loop over it, but it
// keeps no object alive.
std::vector<SceneObject*> Roots(int sceneHandle) {
  std::vector<SceneObject*> out;
  if (SceneData* d = Data(sceneHandle))
    for (auto& r : d->roots) out.push_back(r.get());
  return out;
}

std::vector<int> SearchableSceneHandles() {
  auto& r = Registry();
  std::vector<int> out = r.loadOrder;
  if (Data(Scene::dontDestroyOnLoad_)) out.push_back(Scene::dontDestroyOnLoad_);
  return out;
}

int ActiveSceneHandle() {
  auto& r = Registry();
  if (!Data(r.active)) {
    // Objects made before the engine is initialised (or with every scene unloaded) go
    // to a default scene made on demand.
    r.active = r.loadOrder.empty() ? Scene::Create(std::string(Scene::kDefaultSceneName)).handle() : r.loadOrder.front();
  }
  return r.active;
}

}  // namespace detail
}  // namespace corvend::engine
