#pragma once

// The plain script runner: one compiled script run as a module thread on a scene object,
// and the common way to turn a script asset into a running thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/corvend_script.h"
#include "core/luau_context.h"
#include "platform/engine/component.h"

namespace corvend::engine {
class SceneObject;
}

namespace corvend::core {

class IAssetBridge;

enum class LuauScriptCacheMode : int32_t { NotCached = 0, Cached = 1 };

class LuauScript final : public engine::Behaviour {
  CORVEND_OBJECT(LuauScript)

 public:
  static constexpr const char* kCoreSceneName = "CoreScene";
  static constexpr const char* kMainMenuSceneName = "MainMenu";
  static constexpr bool ElevateToProtectedWithinCoreScene = true;

  struct AwakeData {
    object::Ref<CorvendScript> Script;
    LuauContext Context = LuauContext::Game;
    bool ForceContext = false;
  };

  LuauScript() = default;

  object::Ref<CorvendScript> script;
  void* thread = nullptr;
  LuauContext context = LuauContext::Game;
  bool forceContext = false;
  // The status of the creation step's run: 0 finished, 1 yielded, else failed (-1 when
  // no thread was made); unset before the step ran.
  std::optional<int32_t> status;

  // Set by the scene's asset-bridge injector.
  static inline IAssetBridge* AssetBridge = nullptr;

  static std::string CleanupFilePath(std::string_view path);
  // Throws "AssetBridge not loaded" when there is no usable bridge.
  static CorvendScript* LoadCorvendScriptFromPath(std::string_view path);
  // Throws "Failed to load script from file: " + path when no script is found.
  static LuauScript* Create(engine::SceneObject* sceneObject, std::string_view scriptPath,
                            LuauContext context, bool forceContext);
  static LuauScript* Create(engine::SceneObject* sceneObject, CorvendScript* script,
                            LuauContext context, bool forceContext);
  // The context a script on this object runs in: Protected inside the platform's own
  // scenes unless forced.
  static LuauContext ApplyContextRule(const engine::SceneObject* sceneObject, LuauContext context,
                                      bool forceContext);

  static void* LoadScript(engine::SceneObject* sceneObject, LuauContext context,
                          LuauScriptCacheMode mode, const CorvendScript* script);
  static int32_t ExecuteScript(void* thread);
  static void* LoadAndExecuteScript(engine::SceneObject* sceneObject, LuauContext context,
                                    LuauScriptCacheMode mode, const CorvendScript* script,
                                    int32_t& status);
  static void OnReload() { QueuedAwakeData.reset(); }

 protected:
  void Awake() override;

 private:
  static inline std::optional<AwakeData> QueuedAwakeData;
};

}  // namespace corvend::core
