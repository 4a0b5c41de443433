#pragma once
// The sign-in flow: a provider (Google; Steam through the store bridge; Apple has no
// service here) ends with tokens from the identity service, then the account step asks
// the game coordinator whether the player has an account: the main menu if so, the
// username page otherwise, which checks names as the player types and creates the
// account. The logic is in plain classes speaking to a view, so that the "Login" scene
// and the terminal's `corvend account login` run the same flow. No token reaches a log.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/object/task.h"
#include "services/http_manager.h"
#include "services/platform_records.h"

namespace corvend::services {

// Runs `then` once `task` has finished (at once when it has).
void WhenDone(const Ref<object::Task>& task, std::function<void()> then);
// Runs `then` with the call's response once it has ended (at once when it has).
void WhenDone(const Ref<HttpCall>& call, std::function<void(const HttpResponse&)> then);

enum class SignInProvider { Google, Apple, Steam };

struct AccountOutcome {
  enum class Kind { MainMenu, PickUsername, Failed } kind = Kind::Failed;
  std::string message;  // Failed: the text to show
};

// What every provider shares once the identity service has answered.
class AccountStep {
 public:
  static constexpr const char* kSelfPath = "/users/self";
  static constexpr const char* kQuv1 = "Failed to reach login servers. Error Code: Quv-1. Please try again.";
  static constexpr const char* kQuv2 = "Failed to login. Error Code: Quv-2. Please try again.";
  static constexpr const char* kQuv3 = "Failed to fetch account. Error Code: Quv-3. Please try again.";
  static constexpr const char* kQuv4 = "Failed to login with Apple. Error Code: Quv-4";
  static constexpr const char* kQuv5 = "Failed to login with Apple. Error Code: Quv-5";

  // Saves the session, sets the bearer, keeps the refresh token, then queries the
  // account. A failed save is the step's failure.
  static void Run(SignInProvider provider, const LoginResponse& reply, std::function<void(AccountOutcome)> done);
  // The account query alone (Google: its sign-in has stored everything).
  static void QueryAccount(SignInProvider provider, std::function<void(AccountOutcome)> done);
  // Where a reply of the account query leads.
  static AccountOutcome Classify(SignInProvider provider, const HttpResponse& reply);
};

// What the sign-in flow shows.
enum class LoginPage { Login, PickUsername };

class LoginView {
 public:
  virtual ~LoginView() = default;
  virtual void RouteToPage(LoginPage page, bool fullScreen, bool instant) = 0;
  // Shows the error panels with `message`; an empty one hides them.
  virtual void ShowError(const std::string& message) = 0;
  virtual void SetSteamLoading(bool loading) = 0;
  virtual void LoadMainMenu() = 0;
  // Per frame: whether the loading page is up, and the quit button.
  virtual void SetLoadingPage(bool) {}
  virtual void SetQuitButtonVisible(bool) {}
  // Which layout is active; the Apple, Steam and quit buttons at start.
  virtual void SetMobileMode(bool) {}
  virtual void HideStartButtons(bool apple, bool steamAndQuit) { (void)apple, (void)steamAndQuit; }
};

class LoginApp {
 public:
  static constexpr const char* kOfflineText = "Your internet connection is offline.";
  static constexpr const char* kSteamFailedText = "Failed to login with steam.";
  static constexpr const char* kSteamExchangePath = "/auth/steam/in-game";
  static constexpr const char* kSignInWithCustomTokenPath = "/v1/accounts:signInWithCustomToken";

  // The program's parts the flow reaches (unset: nothing to do, or reachable).
  static inline std::function<bool()> internetReachable;
  static inline std::function<void()> clearStringStore;
  // The coordinator socket's disconnect, set by the program.
  static inline std::function<void()> disconnectSocket;
  static inline std::function<void()> ensurePackageLoader;
  // The store bridge's token; unset: the bridge's own.
  static inline std::function<Ref<object::TaskOf<std::string>>()> steamToken;

  explicit LoginApp(LoginView& view) : view_(view) {}

  bool loading = false;
  bool mobileMode = false;
  int screenWidth = 0, screenHeight = 0;
  bool showedNoInternet = false;

  // The scene's first frame, and each frame after.
  void Start();
  void Update();

  void PressContinueWithGoogle();
  void AuthenticateFirebaseWithSteam();
  void SetError(const std::string& message) { view_.ShowError(message); }
  void CloseError() { view_.ShowError({}); }
  void StopLoading() { loading = false; }
  void RouteToPage(LoginPage page, bool fullScreen, bool instant);
  void BackToLoginPage() { RouteToPage(LoginPage::Login, false, false); }
  void BackToFirstPage() { RouteToPage(LoginPage::Login, false, false); }
  void OpenPrivacyPolicy();
  void OpenTermsAndConditions();
  void Button_QuitApp();

 private:
  void LayOut();
  void AfterAccountStep(const AccountOutcome& o);
  LoginView& view_;
  std::uint64_t googlePress_ = 0;
  // Replies arriving after the page has gone find this expired.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

class PickUsernameView {
 public:
  virtual ~PickUsernameView() = default;
  // Shows `text` under the name; an empty one hides it.
  virtual void SetResponse(const std::string& text) = 0;
  virtual void SetContinueButtonState(bool enabled) = 0;
  virtual void LoadMainMenu() = 0;
};

class PickUsernamePage {
 public:
  static constexpr const char* kAvailabilityPath = "/users/availability?username=";
  static constexpr const char* kSetUsernameFailedText = "Failed to set username. Please try again.";

  explicit PickUsernamePage(PickUsernameView& view) : view_(view) {}

  std::string usernameTakenText = "Username is unavailable.";
  float checkUsernameCooldown = 0.1f;
  float checkUsernameInputDelay = 0.15f;
  bool inputDirty = false;
  float inputDirtyTime = 0, lastCheckUsernameTime = 0;
  bool continueBtnEnabled = false;

  // The page became active: one check of the name as it stands.
  void OnBecameActive(const std::string& name) { CheckUsername(name); }
  // Either input changed, at game time `now`.
  void UsernameValueChanged(float now);
  void TagValueChanged(float now) { UsernameValueChanged(now); }
  // The frame's debounced check.
  void Tick(float now, const std::string& name);
  void CheckUsername(const std::string& name);
  // Creates the account; nothing while continue is disabled.
  void Submit(const std::string& name);
  // Name checks sent so far.
  std::uint64_t checksSent() const { return checkSerial_; }

 private:
  void SetContinueButtonState(bool enabled);
  PickUsernameView& view_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  // Only the reply to the latest check applies: an older "available" must not enable
  // continue for the name typed since.
  std::uint64_t checkSerial_ = 0;
};

void RegisterLoginTypes();

}  // namespace corvend::services
