/*
 * Drives the screens a player sees while connecting, downloading or after being dropped, by
 * switching optional UI parts on and off. Both loading screens pass progress, prompt, error and
 * retry through the same templates, which rely on the two classes using the same names for their
 * parts. A size prompt ends in the downloader's accepted flag, set either at once or by the
 * continue button. An error stays up until a retry restores the progress view and calls whoever
 * owns the download. The disconnected page instead takes its content from the state that survives
 * a scene change, and uses up the forced-logout flag as it reads it. RegisterLoadingScreens has to
 * run before the object system can know these types by name.
 */
#include "content/startup/loading_screens.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "api/bridge_utility.h"
#include "content/startup/client_bundle_loader.h"
#include "api/device_bridge.h"
#include "core/cross_scene_state.h"
#include "core/luau_context.h"
#include "core/run_core.h"
#include "net/network_manager.h"
#include "net/transfer_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/time.h"
#include "platform/engine/ui/button.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/toggle.h"
#include "platform/engine/web/web_request.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::content {

using engine::Debug;

namespace {

constexpr const char* kMainMenuScene = "MainMenu";
constexpr const char* kLoginScene = "Login";

// Takes either a scene object or a component. For a component the object that owns it is switched,
// so whatever else sits on that object goes with it. An empty reference is skipped, which is what
// lets a screen leave parts unset.
template <class T>
void SetShown(const object::Ref<T>& part, bool shown) {
  if (!part) return;
  if constexpr (std::is_same_v<T, engine::SceneObject>) {
    part->SetActive(shown);
  } else {
    part->sceneObject()->SetActive(shown);
  }
}

void SetText(const object::Ref<engine::Text>& label, const std::string& text) {
  if (label) label->text = text;
}

// Switches the canvas component and leaves its object active, unlike SetShown.
void SetCanvas(const object::Ref<engine::Canvas>& canvas, bool enabled) {
  if (canvas) canvas->SetEnabled(enabled);
}

// Passes a text to the headless echo unless it is the one shown already.
void Echo(std::string& shown, const std::string& text, bool error) {
  if (shown == text) return;
  // The text is remembered even when no echo is set, because shownText() and shownError() read it.
  shown = text;
  if (LoadingScreenEcho::echo) LoadingScreenEcho::echo(text, error);
}

// Every device type other than Desktop counts as mobile.
bool IsMobile() { return api::DeviceBridge::GetDeviceType() != api::CorvendDeviceType::Desktop; }

// Starts fast and slows towards the end: 0 gives 0, 0.5 gives 0.75 and 1 gives 1. Above 1 the
// curve falls again, so callers clamp t first.
float EaseOutQuad(float t) { return 1.0f - (1.0f - t) * (1.0f - t); }

// The download prompt, continue, error and retry handling both loading screens share
// (they name their parts alike).
void AcceptDownload() {
  // MainMenuSceneManager::PackageDownload clears this flag before it starts a download, so an
  // acceptance counts for the current download. Without a downloader there is nothing to accept.
  if (BundleDownloader* downloader = BundleDownloader::Instance()) downloader->downloadAccepted = true;
}

template <class Screen>
void PromptForDownload(Screen& screen, int64_t sizeBytes) {
  // An empty text means the download is too small to ask about: it is accepted at once and the
  // view stays as it is.
  const std::string prompt = DownloadSizePrompt::Text(sizeBytes);
  if (prompt.empty()) {
    AcceptDownload();
    return;
  }
  // Going through SetProgress sends the question to the echo as well, so a headless player sees
  // it.
  screen.SetProgress(prompt, 0.0f);
  SetShown(screen.spinner, false);
  SetShown(screen.continueButton, true);
}

template <class Screen>
void Continue(Screen& screen) {
  AcceptDownload();
  SetShown(screen.continueButton, false);
  SetShown(screen.spinner, true);
}

// `card` is the part the error view covers.
template <class Screen, class Card>
void ShowError(Screen& screen, std::string& shownError, const object::Ref<Card>& card, const std::string& msg) {
  SetShown(screen.spinner, false);
  SetShown(screen.progressText, false);
  SetShown(card, false);
  SetText(screen.errorText, msg);
  SetShown(screen.errorWrapper, true);
  Echo(shownError, msg, true);
}

template <class Screen, class Card>
void ShowRetrying(Screen& screen, std::string& shownError, const object::Ref<Card>& card) {
  SetShown(screen.spinner, true);
  SetShown(screen.continueButton, false);
  SetShown(screen.progressText, true);
  SetShown(screen.errorWrapper, false);
  SetShown(card, true);
  shownError.clear();  // the same failure again is news
}

}  // namespace

std::string DownloadSizePrompt::Text(int64_t sizeBytes) {
  // The limit itself prompts: 1999999 bytes give an empty text, 2000000 give "2MB". The division
  // drops the remainder, so 2999999 bytes also read as "2MB".
  if (sizeBytes < kPromptBytes) return {};
  return fmt::format("A {0}MB update is required.\nWould you like to continue?", sizeBytes / 1000000);
}

// --- CoreLoadingScreen ---

void CoreLoadingScreen::Awake() {
  showContinueButton = true;
  // A canvas that was already assigned is kept; the lookup on the own object is the fallback.
  if (!canvas) canvas = object::Ref<engine::Canvas>(GetComponent<engine::Canvas>());
}

void CoreLoadingScreen::Start() {
  // Without a client there is nobody to show progress to, so the canvas is switched off and no
  // image load or listener is started.
  if (!core::RunCore::IsClient()) {
    Close();
    return;
  }
  // White with zero alpha keeps the image invisible until FadeInImage raises the alpha, so no
  // blank rectangle shows while the texture loads.
  if (gameImage) gameImage->color = engine::Color(1, 1, 1, 0);
  StartRoutine(LoadGameImage(core::CrossSceneState::serverTransferData->loadingImageUrl));
  SetShown(voiceChatCard, false);
  engine::Screen::SetOrientation(engine::ScreenOrientation::LandscapeLeft);
  if (IsMobile() && bottomCard) {
    bottomCard->SetLocalScale(engine::Vector3(1.1f, 1.1f, 1.1f));
    bottomCard->SetAnchoredPosition(engine::Vector2(0, 185));
  }
  SetCanvas(canvas, true);
  SetShown(continueButton, false);
  SetShown(spinner, true);
  SetProgress(kConnecting, kConnectingPercent);
  if (voiceChatToggle)
    voiceChatToggle->onValueChanged->AddListener(
        engine::UIAction<bool>::Bind(this, &CoreLoadingScreen::OnVoiceChatToggle));
  if (engine::Screen::handheld() && disconnectButton)
    disconnectButton->transform()->SetLocalScale(engine::Vector3(1.3f, 1.2f, 1.2f));
}

void CoreLoadingScreen::OnEnable() { engine::Cursor::SetLockState(engine::CursorLockMode::None); }

void CoreLoadingScreen::OnDestroy() {
  // The toggle may be destroyed before this screen when a scene is torn down, so it is checked
  // before the listener is taken off. The binding names the same object and method as in Start,
  // which is how the listener is found.
  if (voiceChatToggle && !voiceChatToggle->IsDestroyed())
    voiceChatToggle->onValueChanged->RemoveListener(
        engine::UIAction<bool>::Bind(this, &CoreLoadingScreen::OnVoiceChatToggle));
}

// Ends in one of four ways: no URL, a cached texture, a failed request or a fresh texture. Each
// sets imageLoadDone_, so a waiter is released on failure too. The flag is set before the fade, so
// nobody waits the extra 0.7 seconds.
engine::Routine CoreLoadingScreen::LoadGameImage(std::string url) {
  if (url.empty()) {
    imageLoadDone_ = true;
    co_return;
  }
  // An entry holding an empty reference counts as a miss and is downloaded again.
  if (auto it = gameImageCache.find(url); it != gameImageCache.end() && it->second) {
    if (gameImage) gameImage->texture = it->second;
    imageLoadDone_ = true;
    co_await FadeInImage();
    co_return;
  }
  object::Ref<engine::WebRequest> request = engine::WebRequestTexture::GetTexture(url);
  co_await object::Ref<engine::AsyncOperation>(request->SendWebRequest());
  engine::Texture2D* texture = engine::DownloadHandlerTexture::GetContent(request.get());
  // A request can succeed and still bring no usable texture. That case has no request error, so
  // the log line supplies its own reason.
  if (request->result() != engine::WebRequest::Result::Success || !texture) {
    Debug::LogError(kImageFailed + (request->error().empty() ? std::string("no image in the answer") : request->error()));
    imageLoadDone_ = true;
    co_return;
  }
  object::Ref<engine::Texture2D> kept(texture);
  // Stored by URL for the whole process, so the next join with the same image skips the request.
  gameImageCache[url] = kept;
  if (gameImage) gameImage->texture = kept;
  imageLoadDone_ = true;
  co_await FadeInImage();
}

engine::Routine CoreLoadingScreen::FadeInImage() {
  if (!gameImage) co_return;
  float elapsed = 0.0f;
  while (elapsed < kImageFadeSeconds) {
    co_await engine::NextFrame{};
    // The image can go away while the routine waits for a frame, so it is checked again after each
    // wait.
    if (!gameImage) co_return;
    elapsed += engine::Time::deltaTime();
    // The alpha grows linearly with frame time: 0.35 of the 0.7 seconds gives 0.5. The clamp
    // covers a long last frame.
    gameImage->color.a = std::min(1.0f, elapsed / kImageFadeSeconds);
  }
  gameImage->color.a = 1.0f;
}

void CoreLoadingScreen::OnReload() { gameImageCache.clear(); }

// The percentage is ignored, since this screen shows progress as text.
void CoreLoadingScreen::SetProgress(const std::string& text, float) {
  SetText(progressText, text);
  Echo(shownText_, text, false);
}

void CoreLoadingScreen::SetTotalDownloadSize(int64_t sizeBytes) { PromptForDownload(*this, sizeBytes); }

void CoreLoadingScreen::ClickContinueButton() { Continue(*this); }

void CoreLoadingScreen::SetError(const std::string& msg) { ShowError(*this, shownError_, bottomCard, msg); }

void CoreLoadingScreen::RetryBtn_OnClick() {
  // The view is reset before the loader is called. In the other order, an error reported during
  // RetryDownload would be wiped off the screen.
  ShowRetrying(*this, shownError_, bottomCard);
  if (auto* loader = engine::EngineObject::FindFirstObjectByType<ClientBundleLoader>()) loader->RetryDownload();
}

void CoreLoadingScreen::DisconnectBtn_OnClick() {
  // A disconnect that is already under way is left alone, so repeated clicks do not start another.
  // The arguments below mark the departure as the player's own, not a kick, with no message.
  if (net::TransferManager::IsExpectingDisconnect()) return;
  if (net::TransferManager* transfers = net::TransferManager::Instance()) transfers->Disconnect(false, "");
}

void CoreLoadingScreen::OnVoiceChatToggle(bool on) {
  if (!on) return;
  api::Bridge::RequestMicrophonePermissionAsync();
  // Without the permission the toggle goes back to off. The change is made without notifying, so
  // this handler is not called again by its own correction.
  if (!api::Bridge::HasMicrophonePermission() && voiceChatToggle) voiceChatToggle->SetIsOnWithoutNotify(false);
}

void CoreLoadingScreen::Close() { SetCanvas(canvas, false); }

// --- MainMenuLoadingScreen ---

void MainMenuLoadingScreen::Start() {
  showContinueButton = true;
  if (!core::RunCore::IsClient()) {
    Close();
    return;
  }
  SetCanvas(canvas, true);
  SetShown(errorWrapper, false);
  SetShown(spinner, true);
  SetShown(progressText, true);
  SetShown(continueButton, false);
  StartRoutine(Intro());
}

// Slides the content up into place while fading it in. Half way through the second the eased value
// is 0.75, so the content sits 3.75 units below home with an alpha of 0.75.
engine::Routine MainMenuLoadingScreen::Intro() {
  engine::Vector2 home;
  if (mainContent) {
    // The resting position is read before the content is moved down, because each later step is
    // computed from it.
    home = mainContent->anchoredPosition();
    mainContent->SetAnchoredPosition(engine::Vector2(home.x, home.y - kIntroOffset));
  }
  if (mainContentCanvasGroup) mainContentCanvasGroup->alpha = 0.0f;
  float elapsed = 0.0f;
  while (elapsed < kIntroSeconds) {
    co_await engine::NextFrame{};
    elapsed += engine::Time::deltaTime();
    const float k = EaseOutQuad(std::min(1.0f, elapsed / kIntroSeconds));
    if (mainContent) mainContent->SetAnchoredPosition(engine::Vector2(home.x, home.y - kIntroOffset * (1.0f - k)));
    if (mainContentCanvasGroup) mainContentCanvasGroup->alpha = k;
  }
}

void MainMenuLoadingScreen::OnEnable() {
  SetCanvas(canvas, true);
  engine::Cursor::SetLockState(engine::CursorLockMode::None);
}

void MainMenuLoadingScreen::SetProgress(const std::string& text, float) {
  SetText(progressText, text);
  Echo(shownText_, text, false);
}

void MainMenuLoadingScreen::SetTotalDownloadSize(int64_t sizeBytes) { PromptForDownload(*this, sizeBytes); }

void MainMenuLoadingScreen::ClickContinueButton() { Continue(*this); }

void MainMenuLoadingScreen::SetError(const std::string& msg) { ShowError(*this, shownError_, logo, msg); }

void MainMenuLoadingScreen::Retry() {
  // Retrying leaves the logo as the error left it.
  ShowRetrying(*this, shownError_, object::Ref<engine::SceneObject>{});
  // The retry view is already up when the menu starts over, so an error from the new attempt stays
  // visible. With no callback set, the view changes and nothing is restarted.
  if (sceneManagerRetry) sceneManagerRetry();
}

void MainMenuLoadingScreen::Show() { SetCanvas(canvas, true); }
void MainMenuLoadingScreen::Close() { SetCanvas(canvas, false); }

// --- LoadingQuitButton ---

void LoadingQuitButton::Awake() { sceneObject()->SetActive(false); }

void LoadingQuitButton::Update() {
  if (visuals) visuals->SetActive(engine::Screen::fullScreen());
}

void LoadingQuitButton::Button_OnClick() { engine::Application::Quit(0); }

// --- DisconnectedScreen ---

std::string DisconnectedScreen::ReasonText() {
  // The line break is written even when there is no transport error, so the kick message can be
  // read as the part before it.
  return core::CrossSceneState::kickMessage + "\n" + net::CorvendNetworkManager::lastClientError.value_or("");
}

void DisconnectedScreen::Start() {
  SetText(reasonText, ReasonText());
  engine::Cursor::SetLockState(engine::CursorLockMode::None);
  // The flag is copied and then cleared, because it outlives the scene: left set, a later ordinary
  // disconnect would offer logout as well. The copy decides between continue on one side and
  // logout with quit on the other.
  offeredLogout_ = core::CrossSceneState::kickForceLogout;
  core::CrossSceneState::kickForceLogout = false;
  SetShown(continueButton, !offeredLogout_);
  SetShown(logoutButton, offeredLogout_);
  SetShown(quitButton, offeredLogout_);
}

void DisconnectedScreen::ContinueButton_OnClick() {
  engine::SceneManager::LoadScene(kMainMenuScene, engine::LoadSceneMode::Single);
}

void DisconnectedScreen::LogoutButton_OnClick() {
  // The saved account is dropped before the login scene loads, so that scene does not start with
  // it still stored.
  if (clearSavedAccount) clearSavedAccount();
  engine::SceneManager::LoadScene(kLoginScene, engine::LoadSceneMode::Single);
}

void DisconnectedScreen::QuitButton_OnClick() { engine::Application::Quit(0); }

// --- UpdateAppPage ---

void UpdateAppPage::Start() {
  // Mobile keeps the page as the scene laid it out. On desktop the link button is hidden and the
  // subtitle tells the player where to update.
  if (IsMobile()) return;
  SetShown(linkButton, false);
  SetText(subtitleText, kDesktopSubtitle);
}

void RegisterLoadingScreens() {
  // Makes repeated calls harmless: the types are defined by the first one.
  static std::once_flag once;
  std::call_once(once, [] {
    // The platform's own scripts drive the screens; a game's never.
    constexpr int32_t kPlatformScriptsOnly = static_cast<int32_t>(core::LuauContext::Protected);
    object::Module& m = object::DefineModule("Corvend.Content.Startup.Screens");
    object::Register<CoreLoadingScreen>(m, "Code.Bootstrap", "CoreLoadingScreen")
        .Base<BundleLoadingScreen>()
        .Constructor<>()
        .Method<&CoreLoadingScreen::OnReload>("OnReload")
        .Method<&CoreLoadingScreen::RetryBtn_OnClick>("RetryBtn_OnClick")
        .Method<&CoreLoadingScreen::ClickContinueButton>("ClickContinueButton")
        .Method<&CoreLoadingScreen::DisconnectBtn_OnClick>("DisconnectBtn_OnClick")
        .Method<&CoreLoadingScreen::Close>("Close")
        .Attribute(object::LuauAPIAttribute(kPlatformScriptsOnly));
    object::Register<MainMenuLoadingScreen>(m, "Code.MainMenu", "MainMenuLoadingScreen")
        .Base<BundleLoadingScreen>()
        .Constructor<>()
        .Method<&MainMenuLoadingScreen::ClickContinueButton>("ClickContinueButton")
        .Method<&MainMenuLoadingScreen::Retry>("Retry")
        .Method<&MainMenuLoadingScreen::Close>("Close")
        .Method<&MainMenuLoadingScreen::Show>("Show")
        .Attribute(object::LuauAPIAttribute(kPlatformScriptsOnly));
    // These last three types list no methods and carry no script attribute, unlike the two loading
    // screens above.
    object::Register<LoadingQuitButton>(m, "Code.Bootstrap", "LoadingQuitButton")
        .Base<engine::Behaviour>()
        .Constructor<>();
    object::Register<DisconnectedScreen>(m, "Code.Bootstrap", "DisconnectedScreen")
        .Base<engine::Behaviour>()
        .Constructor<>();
    object::Register<UpdateAppPage>(m, "Code.Bootstrap", "UpdateAppPage")
        .Base<engine::Behaviour>()
        .Constructor<>();
  });
}

}  // namespace corvend::content
