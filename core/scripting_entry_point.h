#pragma once

// Starts the platform's two core scripts once, when the first script component
// initialises: the in-game menu in Protected and the core bootstrap in Game.

#include "platform/engine/component.h"
#include "platform/engine/event.h"

namespace corvend::core {

class ScriptingEntryPoint final : public engine::Behaviour {
  CORVEND_OBJECT(ScriptingEntryPoint)

 public:
  static constexpr const char* MainMenuEntryScript =
      "assets/corvendpackages/@vorn/core/shared/mainmenuingame.ts";
  static constexpr const char* CoreEntryScript =
      "assets/corvendpackages/@vorn/core/shared/corebootstrap.ts";
  static constexpr const char* kCoreSceneCameraName = "CorvendCoreSceneCamera";
  static constexpr const char* kMainMenuObjectName = "MainMenuInGame";
  static constexpr const char* kCoreObjectName = "@Vorn/Core";

  ScriptingEntryPoint() = default;

  static inline bool IsLoaded = false;
  static inline engine::Event<> OnScriptBindingRun;

  // Called by every script component's initialisation before its script runs.
  static void InvokeOnLuauStartup();
  // Start-up hook.
  static void OnLoad() { IsLoaded = false; }
  void StartCoreScripts();

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  engine::EventToken subscription_ = 0;
};

// Re-arms the core-script start for a fresh core scene and carries two events for
// Protected scripts (scripts raise and receive them; the host never does).
class CoreScriptingManager final : public engine::Behaviour {
  CORVEND_OBJECT(CoreScriptingManager)

 public:
  CoreScriptingManager() = default;
  engine::Event<object::Value, object::Value, object::Value> OnClientPresenceChangeStart;
  engine::Event<object::Value, object::Value, object::Value> OnClientPresenceChangeEnd;

 protected:
  void Awake() override { ScriptingEntryPoint::IsLoaded = false; }
};

}  // namespace corvend::core
