#pragma once
// The desktop-facing pieces of the player: the window's focus as a script event, the
// full-screen key, the macOS title bar around full-screen changes, and the bridge to a
// store client (rich presence, join requests, launch parameters, the store's sign-in
// token). No store client runs here: the bridge reports itself not initialised and its
// token wait answers "" at once. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/singleton.h"
#include "platform/engine/component.h"
#include "platform/object/event.h"
#include "platform/engine/routine.h"
#include "platform/engine/ui/linked.h"
#include "platform/object/task.h"

namespace corvend::services {

class WindowProxy final : public engine::Behaviour {
  CORVEND_OBJECT(WindowProxy)

 public:
  // Raised with the new state on every focus change of the application window.
  object::Event<bool> windowFocus;
  bool HasFocus() const;

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  engine::EventToken token_ = 0;
};

class WindowCore {
 public:
  static WindowProxy* Window() { return window_.get(); }
  static void SetWindowProxy(WindowProxy* proxy) { window_ = engine::Linked<WindowProxy>(proxy); }

 private:
  static inline engine::Linked<WindowProxy> window_;
};

// F11 switches full screen.
class ToggleFullScreen final : public engine::Behaviour {
  CORVEND_OBJECT(ToggleFullScreen)

 protected:
  void Update() override;
};

// The macOS title bar follows full screen: shown one frame after entering it (when still
// full screen), hidden on leaving. On every other platform it turns itself off.
class WindowManager final : public engine::Behaviour {
  CORVEND_OBJECT(WindowManager)

 public:
  bool isFullScreen = false;
  // The native entry points ("ShowTitleBar", "HideTitleBar"); the library is macOS's.
  static inline std::function<int()> showTitleBar, hideTitleBar;
  // Whether this is the macOS player (never here; tests say so).
  static inline std::function<bool()> isMacPlayer;

 protected:
  void Awake() override;
  void Update() override;

 private:
  void Apply();
  engine::Routine ShowAfterAFrame();
};

// Stored only: this platform has nothing to switch.
class ManageFullscreenSwitch final : public engine::Behaviour {
  CORVEND_OBJECT(ManageFullscreenSwitch)

 private:
  int fullscreenWidth_ = 0, fullscreenHeight_ = 0, aspectRatio_ = 0;
  bool fullScreen_ = false;
};

class SteamLuauAPI final : public core::Singleton<SteamLuauAPI> {
  CORVEND_OBJECT(SteamLuauAPI)

 public:
  struct JoinRequest {
    std::string a, b;
  };
  struct LaunchParams {
    std::string a, b, c;
  };
  static inline std::vector<JoinRequest> commandLineQueue;
  static inline std::optional<LaunchParams> paramsQueue;
  static inline object::Event<std::string, std::string> OnRichPresenceGameJoinRequest;
  static inline object::Event<std::string, std::string, std::string> OnNewLaunchParams;
  // A store client sets these; none runs here.
  static inline bool initialized = false;

  std::string steamToken;
  bool steamTokenLoaded = false;

  static bool IsSteamInitialized() { return initialized; }
  static bool SetGameRichPresence(const std::string& gameName, const std::string& status);
  static bool SetRichPresence(const std::string& key, const std::string& tag);
  static void ProcessPendingJoinRequests();
  // The store's sign-in token once loaded; "" at once while no store client runs.
  object::Ref<object::TaskOf<std::string>> GetSteamTokenAsync();

  static void ResetForTesting();
};

void RegisterDesktopBridge();

}  // namespace corvend::services
