#pragma once
// The client's built-in pages outside a game: "MainMenu" (the core package's loading
// screen beside the main-menu scene manager), "Disconnected" (why the last game ended)
// and "CorvendUpdateApp" (this build is too old). They are made of the engine's UI; a
// headless player draws nothing, so each page prints a shown text once whenever it
// changes, and tests read the texts from the pages.

#include <string>
#include <vector>

#include "content/bundle_downloader.h"
#include "content/startup/main_menu_scene_manager.h"
#include "platform/engine/component.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/ui/button.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/linked.h"

namespace corvend::cli {

inline constexpr const char* kMainMenuScene = "MainMenu";
inline constexpr const char* kDisconnectedScene = "Disconnected";
inline constexpr const char* kUpdateAppScene = "CorvendUpdateApp";

// The texts of a page, printed ("[page] " + text, rich-text tags kept) once each time a
// shown one changes; checked at the end of each frame, so a text set and replaced within
// one frame prints once.
class TextEcho {
 public:
  static constexpr const char* kPrefix = "[page] ";
  void Watch(engine::Text* text);
  void Print();
  // The texts now shown, in the page's order.
  std::vector<std::string> Visible() const;

 private:
  struct Watched {
    engine::Linked<engine::Text> text;
    std::string printed;
    bool shown = false;
  };
  std::vector<Watched> watched_;
};

// The main menu's loading screen with its three views: progress (spinner and text),
// prompt (text and continue button) and error (error text and retry button).
class MenuLoadingScreen final : public content::BundleLoadingScreen {
  CORVEND_OBJECT(MenuLoadingScreen)

 public:
  engine::Linked<engine::Text> progressText;
  engine::Linked<engine::SceneObject> spinner;
  engine::Linked<engine::Button> continueButton;
  engine::Linked<engine::SceneObject> errorWrapper;
  engine::Linked<engine::Text> errorText;
  engine::Linked<engine::Button> retryButton;
  engine::Linked<content::MainMenuSceneManager> sceneManager;

  void SetProgress(const std::string& text, float percent) override;
  // 2,000,000 bytes or more asks first (in whole megabytes); less is accepted at once.
  void SetTotalDownloadSize(int64_t bytes) override;
  void SetError(const std::string& message) override;
  void ClickContinueButton();
  void Retry();
  std::vector<std::string> VisibleTexts() const { return echo_.Visible(); }

  static constexpr int64_t kPromptBytes = 2000000;
  static constexpr int64_t kBytesPerMegabyte = 1000000;

 protected:
  void Awake() override { showContinueButton = true; }
  void Start() override;
  void LateUpdate() override { echo_.Print(); }

 private:
  void Wire();
  TextEcho echo_;
  bool wired_ = false;
};

// "Disconnected": the kick reason and the last connection error; Continue goes back to the
// main menu, or, after a forced logout, Logout and Quit.
class DisconnectedPage final : public engine::Behaviour {
  CORVEND_OBJECT(DisconnectedPage)

 public:
  engine::Linked<engine::Text> reasonText;
  engine::Linked<engine::Button> continueButton;
  engine::Linked<engine::Button> logoutButton;
  engine::Linked<engine::Button> quitButton;
  std::vector<std::string> VisibleTexts() const { return echo_.Visible(); }

 protected:
  void Start() override;
  void LateUpdate() override { echo_.Print(); }

 private:
  TextEcho echo_;
};

// "CorvendUpdateApp": this build is older than the platform's minimum. Off a phone there
// is no store to link to, only the desktop store's wording.
class UpdateAppPage final : public engine::Behaviour {
  CORVEND_OBJECT(UpdateAppPage)

 public:
  static constexpr const char* kTitle = "An update is required.";
  static constexpr const char* kDesktopSubtitle = "UPDATE CORVEND IN STEAM";
  engine::Linked<engine::Text> titleText;
  engine::Linked<engine::Text> subtitleText;
  engine::Linked<engine::Button> linkButton;
  std::vector<std::string> VisibleTexts() const { return echo_.Visible(); }

 protected:
  void Start() override;
  void LateUpdate() override { echo_.Print(); }

 private:
  TextEcho echo_;
};

// Registers the pages' types and the three scenes (before the engine starts).
void RegisterMenuScenes();

}  // namespace corvend::cli
