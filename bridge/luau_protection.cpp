/*
 * Keeps a list of handles of protected scenes and answers from it whether a script context may
 * reach an object. A load filter turns away reserved names from foreign bundles before a scene
 * exists; the created and loaded events add handles, and the unloaded event removes them. Access
 * checks run from an object to its scene object, to its scene, and then up to two parents in
 * search of the read-access marker. All state is static, so ResetOnReload has to undo both the
 * lists and the event subscriptions before a new run.
 */
#include "bridge/luau_protection.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/engine/component.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/startup_hooks.h"
#include "platform/engine/transform.h"
#include "platform/object/object_cast.h"

namespace corvend::bridge {

namespace {

// Folds only A to Z, independent of locale. Lengths must agree first, so "LOGIN" equals "login"
// but "login2" does not.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The liveness test comes before sceneObject() is used. Unlike scene names, the marker name is
// compared with its exact case.
bool IsGameReadAccess(const engine::Transform* t) {
  return t != nullptr && engine::EngineObject::IsAlive(t) &&
         t->sceneObject()->name() == LuauProtection::kGameReadAccessName;
}

}  // namespace

bool LuauProtection::IsProtectedScene(const engine::Scene& scene) {
  // Objects kept across loads are the platform's (games may not keep any), and that
  // scene is never loaded like the others, so it is never registered.
  const int handle = scene.handle();
  for (int h : protectedSceneHandles_)
    if (h == handle) return true;
  return engine::Scene::IsDontDestroyOnLoadScene(scene);
}

bool LuauProtection::IsProtectedSceneName(std::string_view sceneName) {
  if (sceneName.empty()) return false;
  for (std::string_view n : protectedScenesNames)
    if (EqualsIgnoreCase(sceneName, n)) return true;
  return false;
}

void LuauProtection::AddPlatformBundle(std::string bundleName) {
  platformBundles_.insert(std::move(bundleName));
}

bool LuauProtection::IsPlatformScene(const engine::Scene& scene) {
  return IsPlatformScene(scene.path(), scene.buildIndex());
}

// The cheap facts are tried first. A scene with build index 0 or above is accepted without any
// bundle lookup; for one that a loaded bundle holds, the name of that bundle decides.
bool LuauProtection::IsPlatformScene(std::string_view path, int buildIndex) {
  if (buildIndex >= 0) return true;  // shipped with the program
  if (path.empty()) return true;     // built by the program itself
  object::Ref<engine::AssetBundle> bundle = engine::AssetBundle::FindBundleWithScene(path);
  if (!bundle) return true;
  return platformBundles_.count(bundle->name()) != 0;
}

// Names are tested before origin, so an ordinary scene such as "Lobby" leaves at once, whichever
// bundle it came from.
void LuauProtection::RegisterPossiblyProtectedScene(const engine::Scene& scene) {
  const std::string name = scene.name();
  if (!IsProtectedSceneName(name)) return;
  if (!IsPlatformScene(scene)) {
    object::Ref<engine::AssetBundle> bundle = engine::AssetBundle::FindBundleWithScene(scene.path());
    engine::Debug::LogError(fmt::format(
        "[Corvend] Refused scene \"{}\" from bundle \"{}\": that name is reserved for the platform's own scenes",
        name, bundle ? bundle->name() : std::string()));
    // Unloading raises the unloaded event, whose handler drops the handle that OnSceneCreated may
    // already have recorded.
    engine::Scene::Unload(scene);
    return;
  }
  // The created event has usually added this handle already; the search keeps it to one entry, so
  // ProtectedSceneCount counts scenes.
  if (std::find(protectedSceneHandles_.begin(), protectedSceneHandles_.end(), scene.handle()) ==
      protectedSceneHandles_.end())
    protectedSceneHandles_.push_back(scene.handle());
}

void LuauProtection::SetupProtectedSceneHandleListener() {
  // Refused before the scene makes a single object, so a creator's scene with a
  // reserved name never wakes, let alone runs as Protected.
  engine::SceneManager::SetLoadFilter([](std::string_view name, std::string_view path, int buildIndex) {
    // An empty string lets the load go on; a non-empty one refuses it and serves as the reason.
    if (!IsProtectedSceneName(name) || IsPlatformScene(path, buildIndex)) return std::string();
    object::Ref<engine::AssetBundle> bundle = engine::AssetBundle::FindBundleWithScene(path);
    return fmt::format("it comes from bundle \"{}\", and that name is reserved for the platform's own scenes",
                       bundle ? bundle->name() : std::string());
  });
  for (const engine::Scene& scene : engine::Scene::Loaded()) RegisterPossiblyProtectedScene(scene);
  // Each token guards its own subscription, so calling the set-up again doesn't add a second
  // handler. Scenes loaded earlier raise no new event, which is why they are registered in the
  // loop above.
  if (createdToken_ == 0)
    createdToken_ = engine::Scene::sceneCreated().Add([](engine::Scene s) { OnSceneCreated(s); });
  if (loadedToken_ == 0)
    loadedToken_ = engine::Scene::sceneLoaded().Add(
        [](engine::Scene s, engine::LoadSceneMode m) { OnSceneLoaded(s, m); });
  if (unloadedToken_ == 0)
    unloadedToken_ = engine::Scene::sceneUnloaded().Add([](engine::Scene s) { OnSceneUnloaded(s); });
}

void LuauProtection::OnSceneCreated(const engine::Scene& scene) {
  // No origin check here: a reserved name from a creator's bundle is refused before its
  // scene is made, or unloaded by the load event right after; until then it is shut.
  if (IsProtectedSceneName(scene.name()) &&
      std::find(protectedSceneHandles_.begin(), protectedSceneHandles_.end(), scene.handle()) ==
          protectedSceneHandles_.end())
    protectedSceneHandles_.push_back(scene.handle());
}

void LuauProtection::OnSceneLoaded(const engine::Scene& scene, engine::LoadSceneMode) {
  RegisterPossiblyProtectedScene(scene);
}

void LuauProtection::OnSceneUnloaded(const engine::Scene& scene) {
  // Does nothing for a scene that was not protected. Leaving the handle in would keep a scene that
  // is gone in the count and in each later scan.
  std::erase(protectedSceneHandles_, scene.handle());
}

// Reduces an object to the scene object that owns it. Null, destroyed components and objects that
// belong to no scene, such as meshes, are not blocked.
bool LuauProtection::IsAccessBlocked(LuauContext context, const engine::EngineObject* object) {
  if (object == nullptr) return false;
  if (const auto* so = object::ObjectCast<engine::SceneObject>(object)) return IsAccessBlocked(context, so);
  if (const auto* c = object::ObjectCast<engine::Component>(object)) {
    if (!engine::EngineObject::IsAlive(c)) return false;
    return IsAccessBlocked(context, c->sceneObject());
  }
  return false;
}

// The context and liveness tests come first because the later steps read the object's scene and
// transform.
bool LuauProtection::IsAccessBlocked(LuauContext context, const engine::SceneObject* object) {
  if (context == LuauContext::Protected) return false;
  if (!engine::EngineObject::IsAlive(object)) return false;
  if (!IsProtectedScene(object->scene())) return false;
  // Only the parent and grandparent are examined. GameReadAccess/A/Item is open through its
  // grandparent, GameReadAccess/A/B/Item is blocked, and the marker object itself stays blocked
  // because its own name is not looked at.
  const engine::Transform* parent = object->transform()->parent();
  if (IsGameReadAccess(parent)) return false;
  if (parent != nullptr && IsGameReadAccess(parent->parent())) return false;
  return true;
}

// Tokens are used to unsubscribe before they are zeroed; a zeroed token lets the next set-up
// subscribe again.
void LuauProtection::ResetOnReload() {
  engine::SceneManager::SetLoadFilter(nullptr);
  core::CallContext::CurrentContext = LuauContext::Game;
  protectedSceneHandles_.clear();
  platformBundles_.clear();
  if (createdToken_ != 0) engine::Scene::sceneCreated().Remove(createdToken_);
  if (loadedToken_ != 0) engine::Scene::sceneLoaded().Remove(loadedToken_);
  if (unloadedToken_ != 0) engine::Scene::sceneUnloaded().Remove(unloadedToken_);
  createdToken_ = loadedToken_ = unloadedToken_ = 0;
}

// Only stores the listener set-up for the host to call and registers the reset; no scene is
// examined yet.
void LuauProtection::Install() {
  core::CallContext::SetupProtectedSceneHandleListener = &SetupProtectedSceneHandleListener;
  engine::StartupHooks::Register(engine::StartupPhase::SubsystemRegistration, "LuauProtection.ResetOnReload",
                                 &ResetOnReload);
}

}  // namespace corvend::bridge
