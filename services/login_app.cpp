/*
 * Drives sign-in from the login page to the main menu or the username page, as chains of callbacks
 * that report to a view. Google and Steam each obtain a session by their own route and meet in
 * AccountStep, whose outcome AfterAccountStep turns into a scene change, a page or an error.
 * WhenDone links the steps. Replies can outlive the objects that asked, so continuations in
 * LoginApp and PickUsernamePage test a weak pointer to life_ before touching members.
 * PickUsernamePage also delays and numbers its name checks so that only the newest reply counts.
 */
#include "services/login_app.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/scene/polled_operation.h"
#include "platform/engine/screen/screen.h"
#include "services/auth_manager.h"
#include "services/desktop_bridge.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"
#include "services/service_clients.h"

namespace corvend::services {

namespace {

// Polls a task once per frame and runs the continuation on the main thread.
class TaskWatch final : public engine::PolledOperation {
  CORVEND_OBJECT(TaskWatch)

 public:
  TaskWatch(Ref<object::Task> task, std::function<void()> then) : task_(std::move(task)), then_(std::move(then)) {}
  void Begin() { StartPolling(); }

 protected:
  void Poll() override {
    if (!task_->IsCompleted()) return;
    Complete();
    // The continuation moves to a local before it runs, so it outlasts its own call even if the
    // watch is dropped meanwhile.
    auto then = std::move(then_);
    then();
  }

 private:
  Ref<object::Task> task_;
  std::function<void()> then_;
};

// Strips trailing slashes because the paths appended to the result begin with one. An unset
// coordinator gives an empty string, which QueryAccount rules out before calling this.
std::string Coordinator() {
  std::string base = CurrentSettings()->gameCoordinator;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// The text for an account query that failed; StepFailure is for an empty answer or a session that
// could not be saved. Apple has its own pair, while Google and Steam share Quv-3 and Quv-2.
const char* AccountFailure(SignInProvider p) { return p == SignInProvider::Apple ? AccountStep::kQuv4 : AccountStep::kQuv3; }
const char* StepFailure(SignInProvider p) { return p == SignInProvider::Apple ? AccountStep::kQuv5 : AccountStep::kQuv2; }

}  // namespace

// When the task has already ended, the continuation runs inside this call, so a caller must set up
// its state beforehand. The task must not be null; the same goes for the call in the other
// overload.
void WhenDone(const Ref<object::Task>& task, std::function<void()> then) {
  if (task->IsCompleted()) return then();
  engine::MakeRef<TaskWatch>(task, std::move(then))->Begin();
}

void WhenDone(const Ref<HttpCall>& call, std::function<void(const HttpResponse&)> then) {
  if (call->isDone()) return then(call->response());
  // There is one handler slot: a second WhenDone on the same pending call would replace the first
  // continuation.
  call->onDone = std::move(then);
}

// ---- the account step

AccountOutcome AccountStep::Classify(SignInProvider provider, const HttpResponse& r) {
  // Starts out as Failed, so the early returns below only have to add the message.
  AccountOutcome o;
  if (!r.success) {
    engine::Debug::Log("Failed to get self: " + r.error.value_or("HTTP " + std::to_string(r.statusCode)));
    o.message = AccountFailure(provider);
    return o;
  }
  const std::string body = r.data.value_or("");
  // An empty success body is an error for Apple and Steam; for Google it passes through as "no
  // account" and leads to the username page.
  if (body.empty() && provider != SignInProvider::Google) {
    engine::Debug::LogError("[Login] The account query answered nothing");
    o.message = StepFailure(provider);
    return o;
  }
  bool hasUser = false;
  if (!body.empty() && body != "{}") {
    // The false argument turns malformed JSON into a discarded value instead of an exception. That
    // is not an object, so it counts as no user, just like "{}" or a null "user". The contains
    // test must precede operator[], which on a const document requires the key to exist.
    const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    hasUser = doc.is_object() && doc.contains("user") && !doc["user"].is_null();
  }
  o.kind = hasUser ? AccountOutcome::Kind::MainMenu : AccountOutcome::Kind::PickUsername;
  return o;
}

void AccountStep::QueryAccount(SignInProvider provider, std::function<void(AccountOutcome)> done) {
  // Without a coordinator the joined URL would be a bare path, so the step fails here; done then
  // runs before QueryAccount returns.
  if (CurrentSettings()->gameCoordinator.empty()) {
    engine::Debug::Log("Failed to get self: " + PlatformSettings::UnsetMessage("gameCoordinator"));
    return done(AccountOutcome{AccountOutcome::Kind::Failed, AccountFailure(provider)});
  }
  // This GET waits behind the token gate, which is why Run adopts the sign-in before it queries.
  WhenDone(InternalHttpManager::GetAsync(Coordinator() + kSelfPath),
           [provider, done = std::move(done)](const HttpResponse& r) { done(Classify(provider, r)); });
}

void AccountStep::Run(SignInProvider provider, const LoginResponse& reply, std::function<void(AccountOutcome)> done) {
  // An exception from saving becomes a Failed outcome, so done still runs and the page can leave
  // its loading state.
  try {
    AuthManager::AdoptSignIn(reply);
  } catch (const std::exception& e) {
    engine::Debug::LogError(std::string("[Login] Saving the session failed: ") + e.what());
    return done(AccountOutcome{AccountOutcome::Kind::Failed, StepFailure(provider)});
  }
  QueryAccount(provider, std::move(done));
}

// ---- the login page

void LoginApp::LayOut() {
  screenWidth = engine::Screen::width();
  screenHeight = engine::Screen::height();
  mobileMode = engine::Screen::deviceForm() == engine::DeviceForm::Phone;
  view_.SetMobileMode(mobileMode);
}

void LoginApp::Start() {
  engine::Cursor::SetLockState(engine::CursorLockMode::None);
  engine::Cursor::SetVisible(true);
  engine::Debug::Log("Starting as PRODUCTION");
  const engine::DeviceForm form = engine::Screen::deviceForm();
  engine::Screen::SetOrientation(form == engine::DeviceForm::Phone ? engine::ScreenOrientation::Portrait
                                                                   : engine::ScreenOrientation::LandscapeLeft);
  // No Apple sign-in service here: its button is always hidden.
  view_.HideStartButtons(true, form == engine::DeviceForm::Tablet);
  // Rounds up so that a fractional rate is not cut below the display's own: 59.94 gives 60, not
  // 59.
  engine::Application::SetTargetFrameRate(static_cast<int>(std::ceil(static_cast<double>(engine::Screen::refreshRate()))));
  if (clearStringStore) clearStringStore();
  if (disconnectSocket) disconnectSocket();
  if (ensurePackageLoader) ensurePackageLoader();
  // Sets mobileMode, which LoginScreen::RouteToPage reads to choose between the sheet and the
  // desktop pages, so it has to come before the routing.
  LayOut();
  RouteToPage(LoginPage::Login, false, true);
  view_.SetSteamLoading(false);
  CloseError();
}

void LoginApp::Update() {
  if (engine::Screen::width() != screenWidth || engine::Screen::height() != screenHeight) LayOut();
  view_.SetLoadingPage(loading);
  // An unset hook counts as online. The flag limits the message to one per outage: once closed,
  // the panel stays closed until the connection has returned and dropped again.
  const bool online = !internetReachable || internetReachable();
  if (online) {
    showedNoInternet = false;
  } else if (!showedNoInternet) {
    showedNoInternet = true;
    SetError(kOfflineText);
  }
  // On desktop the button follows the window state each frame; other forms keep what
  // HideStartButtons left.
  if (engine::Screen::deviceForm() == engine::DeviceForm::Desktop) view_.SetQuitButtonVisible(engine::Screen::fullScreen());
}

void LoginApp::RouteToPage(LoginPage page, bool fullScreen, bool instant) {
  loading = false;
  view_.RouteToPage(page, fullScreen, instant);
}

// MainMenu leaves loading set, so the loading page stays up while the scene changes. The other
// outcomes clear it, PickUsername by way of RouteToPage.
void LoginApp::AfterAccountStep(const AccountOutcome& o) {
  switch (o.kind) {
    case AccountOutcome::Kind::MainMenu:
      view_.LoadMainMenu();
      return;
    case AccountOutcome::Kind::PickUsername:
      RouteToPage(LoginPage::PickUsername, true, false);
      return;
    case AccountOutcome::Kind::Failed:
      loading = false;
      SetError(o.message);
      return;
  }
}

void LoginApp::PressContinueWithGoogle() {
  loading = true;
  // Numbers the press so that a stale result can be told apart: after presses 1 and 2, the result
  // of 1 finds googlePress_ at 2 and returns without clearing loading, which now belongs to press
  // 2.
  const std::uint64_t press = ++googlePress_;
  Ref<SignInTask> task = AuthManager::AuthWithGoogle();
  WhenDone(task, [this, task, press, life = std::weak_ptr<int>(life_)] {
    if (life.expired() || press != googlePress_) return;  // a later press took over
    if (task->Status() != object::TaskStatus::Completed) {
      engine::Debug::LogError("[Login] Google sign-in failed: " + task->ErrorMessage());
      loading = false;
      return;
    }
    const Ref<SignInResult> r = task->Result();
    // Item1 marks success, and the session is already stored by then, so only the account query
    // remains. Otherwise Item2 is the text to show; when it is empty, the page just stops loading.
    if (r && r->Item1) {
      AccountStep::QueryAccount(SignInProvider::Google, [this, life](AccountOutcome o) {
        if (!life.expired()) AfterAccountStep(o);
      });
      return;
    }
    loading = false;
    if (r && !r->Item2.empty()) SetError(r->Item2);
  });
}

// Runs four steps in a row: the store token, its exchange at the coordinator for a custom token,
// the sign-in at the identity service, then the account step. Each continuation tests life first,
// and failures before the account step end through endBoth, so the button's indicator and the
// loading page go off together.
void LoginApp::AuthenticateFirebaseWithSteam() {
  view_.SetSteamLoading(true);
  loading = true;
  const std::weak_ptr<int> life = life_;
  auto endBoth = [this, life] {
    if (life.expired()) return;
    view_.SetSteamLoading(false);
    loading = false;
  };
  Ref<object::TaskOf<std::string>> token;
  if (steamToken) token = steamToken();
  else if (SteamLuauAPI* api = SteamLuauAPI::Instance()) token = api->GetSteamTokenAsync();
  if (!token) return endBoth();
  WhenDone(token, [this, token, endBoth, life] {
    if (life.expired()) return;
    const std::string steam = token->Status() == object::TaskStatus::Completed ? token->Result() : std::string();
    if (steam.empty()) return endBoth();  // no store client: nothing to say
    // Goes through the plain HttpManager: on a first sign-in a gated GET would wait for the very
    // token this exchange is meant to lead to.
    HttpRequestData request = HttpRequestData::Make("GET", Coordinator() + kSteamExchangePath);
    request.extraHeaders.emplace_back("steam-token", steam);
    WhenDone(HttpManager::Send(std::move(request)), [this, endBoth, life](const HttpResponse& r) {
      if (life.expired()) return;
      std::string why;
      const std::optional<SteamInGameLoginResponse> exchange =
          r.success ? ReadRecord<SteamInGameLoginResponse>(r.data.value_or(""), &why) : std::nullopt;
      if (!exchange) {
        engine::Debug::LogError("Failed in-game steam login: " +
                                (r.success ? why : r.error.value_or("HTTP " + std::to_string(r.statusCode))));
        SetError(kSteamFailedText);
        return endBoth();
      }
      FirebaseSignInWithCustomToken body;
      body.token = exchange->firebaseToken;
      WhenDone(AuthManager::PostToAccounts(kSignInWithCustomTokenPath, WriteRecord(body)),
               [this, endBoth, life](const HttpResponse& idp) {
                 if (life.expired()) return;
                 std::string why;
                 const std::optional<LoginResponse> reply =
                     idp.success ? ReadRecord<LoginResponse>(idp.data.value_or(""), &why) : std::nullopt;
                 if (!reply) {
                   engine::Debug::LogError("Failed login. " + (idp.success ? why : "HTTP " + std::to_string(idp.statusCode)));
                   SetError(AccountStep::kQuv1);
                   return endBoth();
                 }
                 AccountStep::Run(SignInProvider::Steam, *reply, [this, life](AccountOutcome o) {
                   if (life.expired()) return;
                   // Only the indicator is reset here; AfterAccountStep settles loading according
                   // to the outcome.
                   view_.SetSteamLoading(false);
                   AfterAccountStep(o);
                 });
               });
    });
  });
}

void LoginApp::OpenPrivacyPolicy() { engine::UrlRequests::OpenURL(CurrentSettings()->mainWeb + "/privacy"); }
void LoginApp::OpenTermsAndConditions() { engine::UrlRequests::OpenURL(CurrentSettings()->mainWeb + "/tos"); }
void LoginApp::Button_QuitApp() { engine::Application::Quit(0); }

// ---- the username page

void PickUsernamePage::UsernameValueChanged(float now) {
  inputDirty = true;
  inputDirtyTime = now;
}

void PickUsernamePage::Tick(float now, const std::string& name) {
  // Both waits must have passed, and each edit restarts the input delay. With the default 0.15,
  // edits at 10.00 and 10.10 send nothing at 10.20, since only 0.10 has passed; a frame at 10.26
  // sends one check for the final text.
  if (inputDirty && now - lastCheckUsernameTime > checkUsernameCooldown && now - inputDirtyTime > checkUsernameInputDelay) {
    inputDirty = false;
    lastCheckUsernameTime = now;
    CheckUsername(name);
  }
}

void PickUsernamePage::SetContinueButtonState(bool enabled) {
  continueBtnEnabled = enabled;
  view_.SetContinueButtonState(enabled);
}

void PickUsernamePage::CheckUsername(const std::string& name) {
  // Raised before the empty test, so clearing the field also invalidates a check still on its way.
  const std::uint64_t serial = ++checkSerial_;
  if (name.empty()) {
    view_.SetResponse({});
    SetContinueButtonState(false);
    return;
  }
  // Until the reply, continue stays off: the name it would confirm is not this one.
  SetContinueButtonState(false);
  WhenDone(InternalHttpManager::GetAsync(Coordinator() + kAvailabilityPath + PercentEncode(name)),
           [this, serial, life = std::weak_ptr<int>(life_)](const HttpResponse& r) {
             // This test must come first, because the serial comparison already reads a member of
             // the page.
             if (life.expired()) return;
             if (serial != checkSerial_) return;  // a newer check is out
             std::optional<CheckUsernameResponse> reply;
             std::string why;
             if (r.success) reply = ReadRecord<CheckUsernameResponse>(r.data.value_or(""), &why);
             else why = r.error.value_or("HTTP " + std::to_string(r.statusCode));
             // Continue turns on only for a readable reply that says available. A failed request
             // or an unreadable reply is logged and then treated like a taken name.
             if (reply && reply->available) {
               SetContinueButtonState(true);
               view_.SetResponse({});
               return;
             }
             if (!reply) engine::Debug::LogError("[Login] Name check failed: " + why);
             view_.SetResponse(usernameTakenText);
             SetContinueButtonState(false);
           });
}

void PickUsernamePage::Submit(const std::string& name) {
  if (!continueBtnEnabled) return;
  view_.SetResponse({});
  CreateAccountRequest body;
  body.username = name;
  // Posts to the same path the account query reads; success goes straight to the main menu without
  // another query.
  WhenDone(InternalHttpManager::PostAsync(Coordinator() + AccountStep::kSelfPath, WriteRecord(body)),
           [this, life = std::weak_ptr<int>(life_)](const HttpResponse& r) {
             if (life.expired()) return;
             if (r.success) return view_.LoadMainMenu();
             engine::Debug::LogError("[Login] Creating the account failed: " +
                                     r.error.value_or("HTTP " + std::to_string(r.statusCode)));
             view_.SetResponse(kSetUsernameFailedText);
           });
}

}  // namespace corvend::services
