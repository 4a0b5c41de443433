#pragma once
// The screens a player sees while the program connects and loads: the loading screen of
// "CoreScene" (joining a game server), the main menu's loading screen, the hidden quit
// button, the page after a kick or a lost connection, and the app-update page. They sit
// on the engine's UI objects (a headless player draws nothing): each field is optional,
// and every new progress or error text also goes to `echo` once, which a headless
// client prints. A screen shows one of three views: progress (spinner and text), prompt
// (text and continue button) or error (error wrapper). Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "content/bundle_downloader.h"
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/routine.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/ui/button.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/toggle.h"


namespace corvend::content {

// Where a headless player shows the screens' texts; each screen passes each new text
// once (the same text again is not repeated). Unset: nothing.
struct LoadingScreenEcho {
  static inline std::function<void(const std::string& text, bool error)> echo;
};

// The download-size prompt of both loading screens.
struct DownloadSizePrompt {
  static constexpr int64_t kPromptBytes = 2000000;
  static constexpr const char* kPromptFormat = "A {0}MB update is required.\nWould you like to continue?";
  // The prompt's text for a total at or above kPromptBytes; empty below it.
  static std::string Text(int64_t sizeBytes);
};

class CoreLoadingScreen final : public BundleLoadingScreen {
  CORVEND_OBJECT(CoreLoadingScreen)

 public:
  static constexpr const char* kConnecting = "Connecting to Server";
  static constexpr float kConnectingPercent = 5.0f;
  static constexpr float kImageFadeSeconds = 0.7f;
  static constexpr const char* kImageFailed = "Failed to download loading screen image: ";

  object::Ref<engine::Canvas> canvas;  // its own, taken when it wakes
  object::Ref<engine::Text> progressText;
  object::Ref<engine::Button> disconnectButton;
  object::Ref<engine::Button> continueButton;
  object::Ref<engine::SceneObject> spinner;
  object::Ref<engine::RawImage> gameImage;
  object::Ref<engine::RectTransform> bottomCard;
  object::Ref<engine::SceneObject> errorWrapper;
  object::Ref<engine::Text> errorText;
  object::Ref<engine::SceneObject> voiceChatCard;
  object::Ref<engine::Toggle> voiceChatToggle;
  // Image URL -> downloaded texture, for the whole process (until OnReload).
  static inline std::map<std::string, object::Ref<engine::Texture2D>> gameImageCache;

  void SetProgress(const std::string& text, float percent) override;
  void SetTotalDownloadSize(int64_t sizeBytes) override;
  void SetError(const std::string& msg) override;

  static void OnReload();
  void RetryBtn_OnClick();
  void ClickContinueButton();
  void DisconnectBtn_OnClick();
  void Close();

  // What the screen shows now (for a headless player and tests).
  const std::string& shownText() const { return shownText_; }
  const std::string& shownError() const { return shownError_; }
  // Whether the game image's load has ended (shown, cached or failed).
  bool imageLoadDone() const { return imageLoadDone_; }

 protected:
  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDestroy() override;

 private:
  engine::Routine LoadGameImage(std::string url);
  engine::Routine FadeInImage();
  void OnVoiceChatToggle(bool on);
  std::string shownText_, shownError_;
  bool imageLoadDone_ = false;
};

class MainMenuLoadingScreen final : public BundleLoadingScreen {
  CORVEND_OBJECT(MainMenuLoadingScreen)

 public:
  static constexpr float kIntroSeconds = 1.0f;
  static constexpr float kIntroOffset = 15.0f;

  object::Ref<engine::Canvas> canvas;
  object::Ref<engine::Text> progressText;
  object::Ref<engine::Button> continueButton;
  object::Ref<engine::SceneObject> spinner;
  object::Ref<engine::SceneObject> errorWrapper;
  object::Ref<engine::SceneObject> logo;
  object::Ref<engine::Text> errorText;
  object::Ref<engine::RectTransform> mainContent;
  object::Ref<engine::CanvasGroup> mainContentCanvasGroup;
  // The main menu's retry (MainMenuSceneManager.Retry); the menu sets it.
  std::function<void()> sceneManagerRetry;

  void SetProgress(const std::string& text, float percent) override;
  void SetTotalDownloadSize(int64_t sizeBytes) override;
  void SetError(const std::string& msg) override;

  void ClickContinueButton();
  void Retry();
  void Show();
  void Close();

  const std::string& shownText() const { return shownText_; }
  const std::string& shownError() const { return shownError_; }

 protected:
  void Start() override;
  void OnEnable() override;

 private:
  engine::Routine Intro();
  std::string shownText_, shownError_;
};

// The quit button of the loading screens: hidden for good when it wakes.
class LoadingQuitButton final : public engine::Behaviour {
  CORVEND_OBJECT(LoadingQuitButton)

 public:
  object::Ref<engine::SceneObject> visuals;
  void Button_OnClick();

 protected:
  void Awake() override;
  void Update() override;
};

// The page of scene "Disconnected".
class DisconnectedScreen final : public engine::Behaviour {
  CORVEND_OBJECT(DisconnectedScreen)

 public:
  object::Ref<engine::Text> reasonText;
  object::Ref<engine::Button> continueButton;
  object::Ref<engine::Button> logoutButton;
  object::Ref<engine::Button> quitButton;
  // The sign-in flow's "forget the saved account"; unset until it exists.
  static inline std::function<void()> clearSavedAccount;

  // The kick message, a line break and the client's last transport error.
  static std::string ReasonText();

  void ContinueButton_OnClick();
  void QuitButton_OnClick();
  void LogoutButton_OnClick();

  // Whether this visit offered logout (a forced logout), as shown.
  bool offeredLogout() const { return offeredLogout_; }

 protected:
  void Start() override;

 private:
  bool offeredLogout_ = false;
};

// The page of scene "CorvendUpdateApp".
class UpdateAppPage final : public engine::Behaviour {
  CORVEND_OBJECT(UpdateAppPage)

 public:
  static constexpr const char* kDesktopSubtitle = "UPDATE CORVEND IN STEAM";
  object::Ref<engine::Button> linkButton;
  object::Ref<engine::Text> linkButtonText;
  object::Ref<engine::Text> subtitleText;
  // No store link target exists: the button does nothing.
  void Button_ClickAppStoreLink() {}

 protected:
  void Start() override;
};

void RegisterLoadingScreens();

}  // namespace corvend::content
