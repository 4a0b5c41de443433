#include "apps/corvend/menu_scenes.h"

#include <mutex>

#include "content/asset_bridge_injector.h"
#include "core/cross_scene_state.h"
#include "net/network_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/transform.h"
#include "platform/object/registration.h"

namespace corvend::cli {

namespace {

using engine::SceneObject;

object::Ref<SceneObject> Child(SceneObject* parent, std::string name) {
  object::Ref<SceneObject> child = SceneObject::Create(std::move(name));
  child->transform()->SetParent(parent->transform(), false);
  return child;
}

engine::Text* AddText(SceneObject* parent, std::string name, std::string text = {}) {
  object::Ref<SceneObject> holder = Child(parent, std::move(name));
  engine::Text* label = holder->AddComponent<engine::Text>();
  label->text = std::move(text);
  return label;
}

engine::Button* AddButton(SceneObject* parent, std::string name, std::string caption) {
  object::Ref<SceneObject> holder = Child(parent, std::move(name));
  engine::Button* button = holder->AddComponent<engine::Button>();
  AddText(holder.get(), "Text", std::move(caption));
  return button;
}

object::Ref<SceneObject> NewCanvas(std::string name) {
  object::Ref<SceneObject> canvas = SceneObject::Create(std::move(name));
  canvas->AddComponent<engine::Canvas>();
  return canvas;
}

engine::Text* Caption(engine::Button* button) {
  return button ? button->sceneObject()->GetComponentInChildren<engine::Text>(true) : nullptr;
}

void Show(engine::Button* button, bool shown) {
  if (button) button->sceneObject()->SetActive(shown);
}

void BuildMainMenu(engine::Scene) {
  // The main-menu script is found through the loaded packages.
  SceneObject::Create("AssetBridgeInjector")->AddComponent<content::AssetBridgeInjector>();
  object::Ref<SceneObject> canvas = NewCanvas("MainMenuLoadingScreen");
  MenuLoadingScreen* screen = canvas->AddComponent<MenuLoadingScreen>();
  screen->progressText = AddText(canvas.get(), "ProgressText");
  screen->spinner = Child(canvas.get(), "Spinner").get();
  screen->continueButton = AddButton(canvas.get(), "ContinueButton", "Continue");
  screen->errorWrapper = Child(canvas.get(), "ErrorWrapper").get();
  screen->errorText = AddText(screen->errorWrapper, "ErrorText");
  screen->retryButton = AddButton(screen->errorWrapper, "RetryButton", "Retry");
  object::Ref<SceneObject> manager = SceneObject::Create("MainMenuSceneManager");
  content::MainMenuSceneManager* sceneManager = manager->AddComponent<content::MainMenuSceneManager>();
  sceneManager->loadingScreen = screen;
  screen->sceneManager = sceneManager;
}

void BuildDisconnected(engine::Scene) {
  object::Ref<SceneObject> canvas = NewCanvas("DisconnectedScreen");
  DisconnectedPage* page = canvas->AddComponent<DisconnectedPage>();
  page->reasonText = AddText(canvas.get(), "ReasonText");
  page->continueButton = AddButton(canvas.get(), "ContinueButton", "Continue");
  page->logoutButton = AddButton(canvas.get(), "LogoutButton", "Logout");
  page->quitButton = AddButton(canvas.get(), "QuitButton", "Quit");
}

void BuildUpdateApp(engine::Scene) {
  object::Ref<SceneObject> canvas = NewCanvas("UpdateAppPage");
  UpdateAppPage* page = canvas->AddComponent<UpdateAppPage>();
  page->titleText = AddText(canvas.get(), "TitleText", UpdateAppPage::kTitle);
  page->subtitleText = AddText(canvas.get(), "SubtitleText");
  page->linkButton = AddButton(canvas.get(), "LinkButton", "Update");
}

}  // namespace

void TextEcho::Watch(engine::Text* text) {
  if (text == nullptr) return;
  watched_.push_back({text, {}, false});
}

void TextEcho::Print() {
  for (Watched& w : watched_) {
    const bool shown = w.text && w.text->sceneObject()->activeInHierarchy() &&
                       !w.text->text.empty();
    if (shown && (!w.shown || w.text->text != w.printed)) {
      w.printed = w.text->text;
      engine::Debug::Log(std::string(kPrefix) + w.printed);
    }
    w.shown = shown;
  }
}

std::vector<std::string> TextEcho::Visible() const {
  std::vector<std::string> out;
  for (const Watched& w : watched_)
    if (w.text && w.text->sceneObject()->activeInHierarchy() &&
        !w.text->text.empty())
      out.push_back(w.text->text);
  return out;
}

void MenuLoadingScreen::Wire() {
  if (wired_) return;
  wired_ = true;
  echo_.Watch(progressText.get());
  echo_.Watch(Caption(continueButton));
  echo_.Watch(errorText.get());
  echo_.Watch(Caption(retryButton));
  if (continueButton) continueButton->onClick->AddListener([this] { ClickContinueButton(); });
  if (retryButton) retryButton->onClick->AddListener([this] { Retry(); });
}

void MenuLoadingScreen::Start() {
  Wire();
  // A headless player is its own screen: it never leaves the progress view to the canvas.
  errorWrapper->SetActive(false);
  spinner->SetActive(true);
  progressText->sceneObject()->SetActive(true);
  Show(continueButton, false);
}

void MenuLoadingScreen::SetProgress(const std::string& text, float) {
  Wire();
  progressText->text = text;
}

void MenuLoadingScreen::SetTotalDownloadSize(int64_t bytes) {
  Wire();
  content::BundleDownloader* downloader = content::BundleDownloader::Instance();
  if (bytes < kPromptBytes) {
    if (downloader) downloader->downloadAccepted = true;
    return;
  }
  progressText->text = "A " + std::to_string(bytes / kBytesPerMegabyte) + "MB update is required.\nWould you like to continue?";
  spinner->SetActive(false);
  Show(continueButton, true);
}

void MenuLoadingScreen::ClickContinueButton() {
  if (content::BundleDownloader* downloader = content::BundleDownloader::Instance()) downloader->downloadAccepted = true;
  Show(continueButton, false);
  spinner->SetActive(true);
}

void MenuLoadingScreen::SetError(const std::string& message) {
  Wire();
  spinner->SetActive(false);
  progressText->sceneObject()->SetActive(false);
  errorText->text = message;
  errorWrapper->SetActive(true);
}

void MenuLoadingScreen::Retry() {
  spinner->SetActive(true);
  Show(continueButton, false);
  progressText->sceneObject()->SetActive(true);
  errorWrapper->SetActive(false);
  if (sceneManager) sceneManager->Retry();
}

void DisconnectedPage::Start() {
  echo_.Watch(reasonText.get());
  for (engine::Button* button : {continueButton.get(), logoutButton.get(), quitButton.get()})
    echo_.Watch(Caption(button));
  reasonText->text = core::CrossSceneState::kickMessage + "\n" + net::CorvendNetworkManager::lastClientError.value_or("");
  const bool forcedLogout = core::CrossSceneState::kickForceLogout;
  core::CrossSceneState::kickForceLogout = false;
  Show(continueButton, !forcedLogout);
  Show(logoutButton, forcedLogout);
  Show(quitButton, forcedLogout);
  continueButton->onClick->AddListener([] { engine::SceneManager::LoadSceneAsync(kMainMenuScene); });
  // Clearing the saved account comes with sign-in; so does the "Login" scene.
  logoutButton->onClick->AddListener(
      [] { engine::SceneManager::LoadSceneAsync(content::MainMenuSceneManager::kLoginScene); });
  quitButton->onClick->AddListener([] { engine::Application::Quit(0); });
}

void UpdateAppPage::Start() {
  echo_.Watch(titleText.get());
  echo_.Watch(subtitleText.get());
  echo_.Watch(Caption(linkButton));
  // The players built so far are desktop ones.
  Show(linkButton, false);
  subtitleText->text = kDesktopSubtitle;
}

void RegisterMenuScenes() {
  static std::once_flag once;
  std::call_once(once, [] {
    content::MainMenuSceneManager::Register();
    object::Module& module = object::DefineModule("Corvend.Cli.Pages");
    object::Register<MenuLoadingScreen>(module, "Corvend.Pages", "MenuLoadingScreen")
        .Base<content::BundleLoadingScreen>()
        .Constructor<>();
    object::Register<DisconnectedPage>(module, "Corvend.Pages", "DisconnectedPage")
        .Base<engine::Behaviour>()
        .Constructor<>();
    object::Register<UpdateAppPage>(module, "Corvend.Pages", "UpdateAppPage")
        .Base<engine::Behaviour>()
        .Constructor<>();
  });
  engine::SceneManager::RegisterBuiltInScene(kMainMenuScene, {}, &BuildMainMenu);
  engine::SceneManager::RegisterBuiltInScene(kDisconnectedScene, {}, &BuildDisconnected);
  engine::SceneManager::RegisterBuiltInScene(kUpdateAppScene, {}, &BuildUpdateApp);
}

}  // namespace corvend::cli
