/*
 * Gives scripts and the engine their hold on the desktop: focus changes passed on as an event, F11
 * switching full screen, a Mac title bar that follows the full-screen state, and a store bridge
 * that replays queued join requests and hands out a token. The window components compare or
 * forward engine state, while the token task is either finished at once or left to a polled wait.
 * RegisterDesktopBridge describes these types to the object system, once per process.
 */
#include "services/desktop_bridge.h"

#include <mutex>

#include "core/luau_context.h"
#include "platform/engine/application.h"
#include "platform/engine/input/legacy_input.h"
#include "platform/engine/scene/polled_operation.h"
#include "platform/engine/screen/screen.h"
#include "platform/object/registration.h"

namespace corvend::services {

namespace {

SteamLuauAPI* SteamInstance() { return SteamLuauAPI::Instance(); }

// Waits a frame at a time for the store's token.
class SteamTokenWait final : public engine::PolledOperation {
  CORVEND_OBJECT(SteamTokenWait)

 public:
  SteamTokenWait(SteamLuauAPI* api, object::Ref<object::TaskOf<std::string>> task) : api_(api), task_(std::move(task)) {}
  void Begin() { StartPolling(); }

 protected:
  void Poll() override {
    // The bridge is held through a Linked, which reads as null once it is gone; the task is then
    // faulted instead of waiting for a token that can no longer come.
    SteamLuauAPI* api = api_.get();
    if (!api) {
      Complete();
      task_->SetFaulted("the store bridge went away while waiting for its token");
      return;
    }
    // Returning without completing leaves the wait running, so the flag is looked at again on the
    // next poll.
    if (!api->steamTokenLoaded) return;
    Complete();
    task_->SetResult(api->steamToken);
  }

 private:
  engine::Linked<SteamLuauAPI> api_;
  object::Ref<object::TaskOf<std::string>> task_;
};

}  // namespace

bool WindowProxy::HasFocus() const { return engine::Application::isFocused(); }

void WindowProxy::OnEnable() {
  WindowCore::SetWindowProxy(this);
  // The handler holds a Linked and not a bare pointer, so a focus change after the proxy is gone
  // finds null and raises nothing.
  token_ = engine::Application::focusChanged().Add([link = engine::Linked<WindowProxy>(this)](bool focused) {
    if (WindowProxy* p = link.get()) p->windowFocus.Raise(focused);
  });
}

void WindowProxy::OnDisable() {
  if (token_ != 0) engine::Application::focusChanged().Remove(token_);
  // Zero means not subscribed, so a second disable removes nothing.
  token_ = 0;
}

void ToggleFullScreen::Update() {
  if (engine::Input::GetKeyDown(engine::Key::F11)) engine::Screen::SetFullScreen(!engine::Screen::fullScreen());
}

void WindowManager::Awake() {
  if (!isMacPlayer || !isMacPlayer()) {
    // Off the Mac, or with no isMacPlayer set, the component turns itself off and touches no title
    // bar.
    SetEnabled(false);
    return;
  }
  isFullScreen = engine::Screen::fullScreen();
  Apply();
}

void WindowManager::Update() {
  if (engine::Screen::fullScreen() == isFullScreen) return;
  // The two values differ here, so flipping makes them equal. Comparing with the screen itself
  // catches a switch from any source, F11 included.
  isFullScreen = !isFullScreen;
  Apply();
}

void WindowManager::Apply() {
  if (isFullScreen) StartRoutine(ShowAfterAFrame());
  else if (hideTitleBar) (void)hideTitleBar();
}

engine::Routine WindowManager::ShowAfterAFrame() {
  co_await engine::NextFrame{};
  // Asked again because the screen may have left full screen during the frame; otherwise the bar
  // would be shown after hideTitleBar had already run.
  if (engine::Screen::fullScreen() && showTitleBar) (void)showTitleBar();
}

bool SteamLuauAPI::SetGameRichPresence(const std::string&, const std::string&) { return true; }
bool SteamLuauAPI::SetRichPresence(const std::string&, const std::string&) { return true; }

void SteamLuauAPI::ProcessPendingJoinRequests() {
  // Handlers may queue more; they wait for the next replay.
  const std::vector<JoinRequest> requests = std::move(commandLineQueue);
  const std::optional<LaunchParams> params = std::move(paramsQueue);
  commandLineQueue.clear();
  // A moved-from optional still counts as holding a value, so without this reset the next replay
  // would raise launch params again. Resetting before the events also keeps whatever a handler
  // queues.
  paramsQueue.reset();
  for (const JoinRequest& r : requests) OnRichPresenceGameJoinRequest.Raise(r.a, r.b);
  if (params) OnNewLaunchParams.Raise(params->a, params->b, params->c);
}

object::Ref<object::TaskOf<std::string>> SteamLuauAPI::GetSteamTokenAsync() {
  auto task = object::MakeRef<object::TaskOf<std::string>>();
  // No store client: nobody would ever load a token.
  if (!IsSteamInitialized()) {
    task->SetResult(std::string());
    return task;
  }
  if (steamTokenLoaded) {
    task->SetResult(steamToken);
    return task;
  }
  // The caller gets the unfinished task now, and SteamTokenWait settles that same task later.
  object::MakeRef<SteamTokenWait>(this, task)->Begin();
  return task;
}

void SteamLuauAPI::ResetForTesting() {
  commandLineQueue.clear();
  paramsQueue.reset();
  initialized = false;
}

void RegisterDesktopBridge() {
  static std::once_flag once;
  std::call_once(once, [] {
    using object::Arg;
    const object::LuauAPIAttribute protectedOnly(core::ToInt(core::LuauContext::Protected));
    object::Module& m = object::DefineModule("Corvend.Services.Desktop");
    object::Register<WindowProxy>(m, "Corvend", "WindowProxy")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Method<&WindowProxy::HasFocus>("HasFocus")
        .Event<&WindowProxy::windowFocus>("windowFocus", {"hasFocus"})
        .Attribute(protectedOnly);
    object::Register<WindowCore>(m, "Corvend", "WindowCore")
        .Static()
        .Property<&WindowCore::Window, &WindowCore::SetWindowProxy>("Window")
        .Method<&WindowCore::SetWindowProxy>("SetWindowProxy", {Arg("proxy")})
        .Attribute(protectedOnly);
    // This type and the next two are registered without the protectedOnly attribute; the other
    // three carry it.
    object::Register<ToggleFullScreen>(m, "Corvend", "ToggleFullScreen").Base<engine::Behaviour>().Constructor<>();
    object::Register<WindowManager>(m, "Corvend", "WindowManager")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Field<&WindowManager::isFullScreen>("isFullScreen");
    object::Register<ManageFullscreenSwitch>(m, "Corvend", "ManageFullscreenSwitch")
        .Base<engine::Behaviour>()
        .Constructor<>();
    object::Register<SteamLuauAPI>(m, "Corvend", "SteamLuauAPI")
        .Base<engine::Behaviour>()
        .Property<&SteamInstance>("Instance")
        .Method<&SteamLuauAPI::IsSteamInitialized>("IsSteamInitialized")
        .Method<&SteamLuauAPI::SetGameRichPresence>("SetGameRichPresence", {Arg("gameName"), Arg("status")})
        .Method<&SteamLuauAPI::SetRichPresence>("SetRichPresence", {Arg("key"), Arg("tag")})
        .Method<&SteamLuauAPI::ProcessPendingJoinRequests>("ProcessPendingJoinRequests")
        .Method<&SteamLuauAPI::GetSteamTokenAsync>("GetSteamTokenAsync")
        .Event<&SteamLuauAPI::OnRichPresenceGameJoinRequest>("OnRichPresenceGameJoinRequest", {"a", "b"})
        .Event<&SteamLuauAPI::OnNewLaunchParams>("OnNewLaunchParams", {"a", "b", "c"})
        .Attribute(protectedOnly);
  });
}

}  // namespace corvend::services
