#pragma once

// Which loaded scenes are the platform's own, and whether a Game script may reach an
// object in one. Scenes are known by handle; names are compared once, when a scene is
// made. A scene with a reserved name is only accepted from the platform's own content
// (scenes the program ships or builds, and the bundles named as platform bundles).

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/call_context.h"
#include "core/luau_context.h"
#include "platform/engine/scene.h"

namespace corvend::engine {
class EngineObject;
class SceneObject;
}  // namespace corvend::engine

namespace corvend::bridge {

using core::LuauContext;

class LuauProtection {
 public:
  static constexpr std::array<std::string_view, 6> protectedScenesNames{
      "corescene", "mainmenu", "login", "disconnected", "corvendupdateapp", "dontdestroyonload"};
  static constexpr std::string_view kGameReadAccessName = "GameReadAccess";

  static bool IsProtectedScene(const engine::Scene& scene);
  // Whole name, ignoring ASCII case; false for an empty name.
  static bool IsProtectedSceneName(std::string_view sceneName);
  // Adds the scene when its name is protected and it comes from the platform's content;
  // a protected name from any other bundle is refused (logged and unloaded).
  static void RegisterPossiblyProtectedScene(const engine::Scene& scene);
  // Registers the scenes loaded now and follows loads and unloads from then on.
  static void SetupProtectedSceneHandleListener();
  // A scene made under a reserved name is protected from its first moment, whoever made
  // it and whether or not a load event follows (SceneManager.CreateScene raises none).
  static void OnSceneCreated(const engine::Scene& scene);
  static void OnSceneLoaded(const engine::Scene& scene, engine::LoadSceneMode mode);
  static void OnSceneUnloaded(const engine::Scene& scene);

  static bool IsAccessBlocked(LuauContext context, const engine::EngineObject* object);
  static bool IsAccessBlocked(LuauContext context, const engine::SceneObject* object);

  // Bundles whose scenes count as the platform's own (the core package's bundles).
  static void AddPlatformBundle(std::string bundleName);
  // The scene was shipped with the program, built by it, or read from a platform bundle.
  static bool IsPlatformScene(const engine::Scene& scene);
  static bool IsPlatformScene(std::string_view path, int buildIndex);

  // Start-up hook: Game context, no scenes, no listeners, no platform bundles.
  static void ResetOnReload();
  // Plugs the listener set-up into the script host's start-up and registers the reset
  // hook; safe to call again.
  static void Install();

  static size_t ProtectedSceneCount() { return protectedSceneHandles_.size(); }

 private:
  // A handful at most (the platform's own scenes): a scan beats hashing on every read.
  static inline std::vector<int> protectedSceneHandles_;
  static inline std::unordered_set<std::string> platformBundles_;
  static inline engine::EventToken createdToken_ = 0;
  static inline engine::EventToken loadedToken_ = 0;
  static inline engine::EventToken unloadedToken_ = 0;
};

// The host's scoped context setter, under the name the bridge's callers use.
using core::ScopedContext;

}  // namespace corvend::bridge
