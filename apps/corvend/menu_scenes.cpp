/*
 * Builds the client's pages outside a game in code and passes their visible texts on to an echo
 * function. RegisterMenuScenes registers the component types first, then gives the scene manager
 * one builder for each scene name. Three of the builders assemble their objects from the small
 * helpers and store the parts in the page component's fields; the login builder leaves that to the
 * services code. A click goes from the button through a weak link to a method of its page. The
 * disconnected, update and login builders also add a PageTextEcho, whose list is filled while
 * building and compared with the live texts at the end of each frame.
 */
#include "apps/corvend/menu_scenes.h"

#include <mutex>

#include "content/asset_bridge_injector.h"
#include "content/startup/loading_screens.h"
#include "content/startup/main_menu_scene_manager.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/engine/ui/button.h"
#include "platform/object/registration.h"
#include "services/login_scene.h"

namespace corvend::cli {

namespace {

using engine::SceneObject;

object::Ref<SceneObject> Child(SceneObject* parent, std::string name) {
  object::Ref<SceneObject> child = SceneObject::Create(std::move(name));
  child->transform()->SetParent(parent->transform(), false);
  return child;
}

// Without a text the label starts empty, and Shown treats an empty label as hidden, so nothing is
// passed on until the page fills it in.
object::Ref<engine::Text> AddText(SceneObject* parent, std::string name, std::string text = {}) {
  object::Ref<SceneObject> holder = Child(parent, std::move(name));
  object::Ref<engine::Text> label(holder->AddComponent<engine::Text>());
  label->text = std::move(text);
  return label;
}

// A button with its caption; `onClick` runs on a click.
object::Ref<engine::Button> AddButton(SceneObject* parent, std::string name, std::string caption,
                                      std::function<void()> onClick) {
  object::Ref<SceneObject> holder = Child(parent, std::move(name));
  object::Ref<engine::Button> button(holder->AddComponent<engine::Button>());
  AddText(holder.get(), "Text", std::move(caption));
  button->onClick->AddListener(std::move(onClick));
  return button;
}

// Finds the label that AddButton placed in a child object. A null button gives null, which Watch
// accepts, so the two can be chained without a check.
engine::Text* Caption(engine::Button* button) {
  return button ? button->sceneObject()->GetComponentInChildren<engine::Text>(true) : nullptr;
}

object::Ref<SceneObject> NewCanvas(std::string name) {
  object::Ref<SceneObject> canvas = SceneObject::Create(std::move(name));
  canvas->AddComponent<engine::Canvas>();
  return canvas;
}

// The screens' handlers reach their page through weak links: a page and its parts own
// each other's objects, and strong references both ways would never be freed.
template <class T>
std::function<void()> Call(T* page, void (T::*handler)()) {
  // The link is resolved at each click, not once here: a click that arrives after the page is gone
  // finds null and does nothing.
  return [link = engine::Linked<T>(page), handler] {
    if (T* p = link.get()) (p->*handler)();
  };
}

// Creates the loading screen and its scene manager as separate root objects and then connects them
// in both directions, since each has to reach the other.
void BuildMainMenu(engine::Scene) {
  // The main-menu script is found through the loaded packages.
  SceneObject::Create("AssetBridgeInjector")->AddComponent<content::AssetBridgeInjector>();
  object::Ref<SceneObject> canvasObject = NewCanvas("MainMenuLoadingScreen");
  auto* screen = canvasObject->AddComponent<content::MainMenuLoadingScreen>();
  screen->canvas = object::Ref<engine::Canvas>(canvasObject->GetComponent<engine::Canvas>());
  object::Ref<SceneObject> content = Child(canvasObject.get(), "MainContent");
  screen->mainContent = object::Ref<engine::RectTransform>(content->AddComponent<engine::RectTransform>());
  screen->mainContentCanvasGroup = object::Ref<engine::CanvasGroup>(content->AddComponent<engine::CanvasGroup>());
  screen->logo = Child(content.get(), "Logo");
  screen->progressText = AddText(content.get(), "ProgressText");
  screen->spinner = Child(content.get(), "Spinner");
  screen->continueButton = AddButton(content.get(), "ContinueButton", "Continue",
                                     Call(screen, &content::MainMenuLoadingScreen::ClickContinueButton));
  // The error text and the Retry button both sit under this wrapper, so switching it on or off
  // shows or hides them together.
  screen->errorWrapper = Child(content.get(), "ErrorWrapper");
  screen->errorText = AddText(screen->errorWrapper.get(), "ErrorText");
  AddButton(screen->errorWrapper.get(), "RetryButton", "Retry", Call(screen, &content::MainMenuLoadingScreen::Retry));

  object::Ref<SceneObject> managerObject = SceneObject::Create("MainMenuSceneManager");
  auto* manager = managerObject->AddComponent<content::MainMenuSceneManager>();
  manager->loadingScreen = screen;
  // The way back to the manager is a weak link like those of the buttons, so the screen does not
  // keep the manager alive.
  screen->sceneManagerRetry = Call(manager, &content::MainMenuSceneManager::Retry);
}

void BuildDisconnected(engine::Scene) {
  object::Ref<SceneObject> canvas = NewCanvas("DisconnectedScreen");
  auto* page = canvas->AddComponent<content::DisconnectedScreen>();
  page->reasonText = AddText(canvas.get(), "ReasonText");
  page->continueButton = AddButton(canvas.get(), "ContinueButton", "Continue",
                                   Call(page, &content::DisconnectedScreen::ContinueButton_OnClick));
  page->logoutButton =
      AddButton(canvas.get(), "LogoutButton", "Logout", Call(page, &content::DisconnectedScreen::LogoutButton_OnClick));
  page->quitButton =
      AddButton(canvas.get(), "QuitButton", "Quit", Call(page, &content::DisconnectedScreen::QuitButton_OnClick));
  auto* echo = canvas->AddComponent<PageTextEcho>();
  // The order of the Watch calls is the order in which texts are passed on and listed by Visible:
  // the reason first, then Continue, Logout and Quit.
  echo->Watch(page->reasonText.get());
  // All three captions are watched although the page may hide some buttons; a caption under an
  // inactive button does not count as shown.
  for (engine::Button* b : {page->continueButton.get(), page->logoutButton.get(), page->quitButton.get()})
    echo->Watch(Caption(b));
}

void BuildUpdateApp(engine::Scene) {
  object::Ref<SceneObject> canvas = NewCanvas("UpdateAppPage");
  auto* page = canvas->AddComponent<content::UpdateAppPage>();
  object::Ref<engine::Text> title = AddText(canvas.get(), "TitleText", "An update is required.");
  page->subtitleText = AddText(canvas.get(), "SubtitleText", "Update Corvend to keep playing.");
  page->linkButton = AddButton(canvas.get(), "LinkButton", "Update",
                               Call(page, &content::UpdateAppPage::Button_ClickAppStoreLink));
  // The caption is looked up in the finished button, because AddButton returns only the button and
  // not its label.
  page->linkButtonText = object::Ref<engine::Text>(Caption(page->linkButton.get()));
  auto* echo = canvas->AddComponent<PageTextEcho>();
  echo->Watch(title.get());
  echo->Watch(page->subtitleText.get());
  echo->Watch(page->linkButtonText.get());
}

// The sign-in flow's scene, its error texts passed on like the other pages'.
void BuildLogin(engine::Scene scene) {
  // The scene must be built first, as the search below finds the screen that this call creates. If
  // there is none, the scene stays without an echo.
  services::BuildLoginScene(scene);
  auto* screen = engine::EngineObject::FindFirstObjectByType<services::LoginScreen>();
  if (!screen) return;
  auto* echo = screen->sceneObject()->AddComponent<PageTextEcho>();
  echo->Watch(screen->errorMessageText.get());
}

// Null covers a label that is gone by now. activeInHierarchy also takes the parents into account,
// so a label under a hidden button or wrapper is not shown even if it is active itself.
bool Shown(const engine::Text* text) {
  return text != nullptr && text->sceneObject()->activeInHierarchy() && !text->text.empty();
}

}  // namespace

void PageTextEcho::Watch(engine::Text* text) {
  // A new entry starts as not shown with nothing passed, so the first visible text is passed on
  // whatever it says.
  if (text != nullptr) watched_.push_back({text, {}, false});
}

void PageTextEcho::LateUpdate() {
  for (Watched& w : watched_) {
    const bool shown = Shown(w.text.get());
    // Passes a text on when it appears or when it changes while visible. "Continue" shown for ten
    // frames is passed once; if it is hidden for a frame and comes back unchanged, it is passed
    // again, because w.shown was false in between.
    if (shown && (!w.shown || w.text->text != w.passed)) {
      // Remembered even when no echo function is set, so one installed later is not handed a text
      // that has been standing there unchanged.
      w.passed = w.text->text;
      if (content::LoadingScreenEcho::echo) content::LoadingScreenEcho::echo(w.passed, false);
    }
    w.shown = shown;
  }
}

// Asks for the state at the moment of the call instead of reading the stored flags, so the answer
// is right even before the first LateUpdate.
std::vector<std::string> PageTextEcho::Visible() const {
  std::vector<std::string> out;
  for (const Watched& w : watched_)
    if (Shown(w.text.get())) out.push_back(w.text->text);
  return out;
}

void RegisterMenuScenes() {
  static std::once_flag once;
  // Only the type registration is limited to one run per process. The scene builders below are
  // registered again on every call.
  std::call_once(once, [] {
    content::RegisterLoadingScreens();
    content::MainMenuSceneManager::Register();
    object::Module& module = object::DefineModule("Corvend.Cli.Pages");
    object::Register<PageTextEcho>(module, "Corvend.Pages", "PageTextEcho").Base<engine::Behaviour>().Constructor<>();
  });
  engine::SceneManager::RegisterBuiltInScene(kMainMenuScene, {}, &BuildMainMenu);
  engine::SceneManager::RegisterBuiltInScene(kDisconnectedScene, {}, &BuildDisconnected);
  engine::SceneManager::RegisterBuiltInScene(kUpdateAppScene, {}, &BuildUpdateApp);
  engine::SceneManager::RegisterBuiltInScene(kLoginScene, {}, &BuildLogin);
}

}  // namespace corvend::cli
