// Google sign-in on the desktop: there is no native sign-in here, so the system browser
// carries the authorization request and comes back to a one-request listener on
// 127.0.0.1 (RFC 8252), the code bound to this process by PKCE (S256) and the answer to
// this sign-in by a random state. Nothing of the client secret, the code or the tokens is
// ever logged.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/engine/debug.h"
#include "platform/engine/scene/polled_operation.h"
#include "platform/engine/screen/screen.h"
#include "services/auth_manager.h"
#include "services/internal_http_manager.h"
#include "services/loopback_redirect.h"
#include "services/platform_settings.h"
#include "services/service_clients.h"

// Handed to posix_spawnp so that the browser helper inherits this process's environment, the
// display variables included.
extern char** environ;

namespace corvend::services {

namespace {

constexpr const char* kTag = "[Authenticator] ";
constexpr std::size_t kStateBytes = 24;

std::string Trimmed(std::string origin) {
  while (origin.ends_with('/')) origin.pop_back();
  return origin;
}

// The redirect target registered for the client: the loopback address on its port.
std::string RedirectUri(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// The first Google setting a sign-in needs that is unset, or empty.
std::string MissingGoogleSetting(const PlatformSettings& s) {
  // The first unset name is returned, so several gaps show up one attempt at a time. An empty
  // answer means all six are set.
  if (s.googleClientId.empty()) return "googleClientId";
  if (s.googleClientSecret.empty()) return "googleClientSecret";
  if (s.googleAuthEndpoint.empty()) return "googleAuthEndpoint";
  if (s.googleTokenEndpoint.empty()) return "googleTokenEndpoint";
  if (s.identityAccountService.empty()) return "identityAccountService";
  if (s.firebaseApiKey.empty()) return "firebaseApiKey";
  return {};
}

// One sign-in, polled each frame while the browser is away, then a chain of requests.
class GoogleSignIn final : public engine::PolledOperation {
  // Control runs from Begin through Poll, ExchangeCode and OnTokens to OnIdentity; each step
  // either completes the task or starts the next. The object keeps itself alive through self_
  // while the browser is away, and after that through the Ref captured by each request's callback.
  CORVEND_OBJECT(GoogleSignIn)

 public:
  explicit GoogleSignIn(Ref<SignInTask> task) : task_(std::move(task)) {}

  void Begin() {
    const auto settings = CurrentSettings();
    if (const std::string missing = MissingGoogleSetting(*settings); !missing.empty()) {
      const std::string message = PlatformSettings::UnsetMessage(missing);
      engine::Debug::LogError(std::string(kTag) + "Google sign-in not made: " + message);
      return End(false, "Google sign-in is not configured. " + message);
    }
    settings_ = settings;
    // One browser round at a time: a new press replaces the one still waiting, which
    // ends quietly.
    if (waiting_) waiting_->Supersede();
    std::string error;
    if (!listener_.Bind(settings->googleRedirectPort, error)) {
      engine::Debug::LogError(std::string(kTag) + error);
      return End(false, error);
    }
    // Built from the port the listener reports and kept, because the token request must repeat the
    // redirect address of the authorization request exactly.
    redirectUri_ = RedirectUri(listener_.port());
    // Only the challenge goes into the browser's address; the verifier stays here until the code
    // is exchanged.
    pkce_ = Pkce::Make();
    const std::string state = RandomUrlToken(kStateBytes);
    const std::string url = settings->googleAuthEndpoint + "?response_type=code&client_id=" +
                            PercentEncode(settings->googleClientId) + "&redirect_uri=" + PercentEncode(redirectUri_) +
                            "&scope=" + PercentEncode(AuthManager::kGoogleScope) + "&state=" + state +
                            "&code_challenge=" + pkce_.challenge + "&code_challenge_method=S256";
    // Listening starts before the browser opens, so even an immediate redirect finds the port
    // answered.
    listener_.Start(state, AuthManager::googleAnswerTimeout);
    const bool opened = AuthManager::openBrowser ? AuthManager::openBrowser(url) : AuthManager::OpenSystemBrowser(url);
    // Not an end of the round: the listener is already waiting, and the address can still be
    // opened by hand.
    if (!opened)
      engine::Debug::LogWarning(std::string(kTag) + "No browser could be opened: open the sign-in address by hand");
    self_ = Ref<GoogleSignIn>(this);  // held until the browser answers
    waiting_ = this;
    StartPolling();
  }

  // Leaves the task unanswered; the next Poll that finds the listener done completes it with an
  // empty text. waiting_ is cleared here so that the replacement can take the slot.
  void Supersede() {
    superseded_ = true;
    listener_.Stop();
    waiting_ = nullptr;
  }

 protected:
  void Poll() override {
    if (!listener_.Done()) return;
    Complete();
    const RedirectOutcome o = listener_.Outcome();
    // Breaks the reference to itself but holds the object until Poll returns; without the local,
    // dropping self_ could destroy it while its members are still in use.
    Ref<GoogleSignIn> keep = std::move(self_);
    // A replaced round must not clear the slot, which may already belong to its successor.
    if (waiting_ == this) waiting_ = nullptr;
    // Tested before the outcome, so a replaced round ends quietly even if a code had arrived.
    if (superseded_) return End(false, "");
    if (o.cancelled) return End(false, AuthManager::kCancelledText);
    if (!o.code) {
      engine::Debug::LogWarning(std::string(kTag) + o.error);
      return End(false, o.error);
    }
    ExchangeCode(*o.code);
  }

 private:
  // The authorization-code grant (RFC 6749, 4.1.3) with the PKCE verifier.
  void ExchangeCode(const std::string& code) {
    // Each variable value is percent-encoded, since a bare "&" would split the form and a bare "+"
    // would be read as a space.
    const std::string body = "grant_type=authorization_code&code=" + PercentEncode(code) +
                             "&client_id=" + PercentEncode(settings_->googleClientId) +
                             "&client_secret=" + PercentEncode(settings_->googleClientSecret) +
                             "&redirect_uri=" + PercentEncode(redirectUri_) +
                             "&code_verifier=" + PercentEncode(pkce_.verifier);
    HttpRequestData request = HttpRequestData::Make("POST", settings_->googleTokenEndpoint, &body);
    request.extraHeaders.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    auto call = engine::MakeRef<HttpCall>(std::move(request));
    // Set before Start, so a call that finishes at once still reports. The captured Ref keeps this
    // object alive, as self_ has been given up by now.
    call->onDone = [self = Ref<GoogleSignIn>(this)](const HttpResponse& r) { self->OnTokens(r); };
    call->Start();
  }

  void OnTokens(const HttpResponse& r) {
    // Status 0 stands for no HTTP answer at all. A failed exchange faults the task, unlike the
    // endings through End, which complete it with a result.
    if (!r.success) {
      const std::string why = r.statusCode != 0 ? "the token endpoint refused the code (HTTP " +
                                                      std::to_string(r.statusCode) + ")"
                                                : "the token endpoint did not answer";
      return task_->SetFaulted("Google code exchange failed: " + why), void();
    }
    std::string why;
    const std::optional<OAuthTokenResponse> tokens = ReadRecord<OAuthTokenResponse>(r.data.value_or(""), &why);
    if (!tokens) return task_->SetFaulted("Google code exchange failed: the reply does not read (" + why + ")"), void();
    // A readable reply without an access token is treated as a cancelled login: a plain log line
    // and an empty text.
    if (tokens->access_token.empty()) {
      engine::Debug::Log("Login cancelled.");
      return End(false, "");
    }
    SignInWithIdpRequest idp;
    // This is a form inside a JSON field, so the token is encoded for the form here, apart from
    // what WriteRecord does for the JSON.
    idp.postBody = "access_token=" + PercentEncode(tokens->access_token) + "&providerId=google.com";
    idp.requestUri = AuthManager::kLoopbackRequestUri;
    idp.returnSecureToken = true;
    Ref<HttpCall> call = AuthManager::PostToAccounts(AuthManager::kSignInWithIdpPath, WriteRecord(idp));
    auto onDone = [self = Ref<GoogleSignIn>(this)](const HttpResponse& reply) { self->OnIdentity(reply); };
    // PostToAccounts returns a call that is already started, or already failed when a setting is
    // missing, so it may be done before a callback can be attached. That case is handled directly;
    // otherwise the task would never complete.
    if (call->isDone()) return onDone(call->response());
    call->onDone = std::move(onDone);
  }

  void OnIdentity(const HttpResponse& r) {
    // An HTTP refusal such as 400 ends here with its own text. No answer (status 0) goes on into
    // the try block and shares the ending of an unreadable reply.
    if (!r.success && r.statusCode != 0) return End(false, AuthManager::kAuthFailedText);
    try {
      if (!r.success) throw std::runtime_error("the identity service did not answer");
      std::string why;
      const std::optional<LoginResponse> reply = ReadRecord<LoginResponse>(r.data.value_or(""), &why);
      if (!reply) throw std::runtime_error("the identity service's reply does not read (" + why + ")");
      // Inside the try block, so a standard exception thrown while the tokens are stored also
      // completes the task as failed.
      AuthManager::AdoptSignIn(*reply);
    } catch (const std::exception& e) {
      engine::Debug::LogError(std::string(kTag) + "Google sign-in: " + e.what());
      return End(false, AuthManager::kQuv2Text);
    }
    // Raised once the tokens are adopted and before the task completes, so handlers of the event
    // run ahead of whoever awaits the result.
    AuthManager::authed.Raise();
    End(true, "");
  }

  void End(bool ok, std::string text) { task_->SetResult(engine::MakeRef<SignInResult>(ok, std::move(text))); }

  // The round whose browser answer is still awaited, or null. It owns nothing: self_ keeps the
  // object alive for as long as this points to it.
  static inline GoogleSignIn* waiting_ = nullptr;
  Ref<SignInTask> task_;
  Ref<GoogleSignIn> self_;
  bool superseded_ = false;
  // Held from Begin on, so the code is exchanged with the same client values that requested it,
  // even if the current settings change meanwhile.
  std::shared_ptr<const PlatformSettings> settings_;
  LoopbackRedirectListener listener_;
  Pkce pkce_;
  std::string redirectUri_;
};

// A variable that is set but empty counts as no display.
bool HasDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* d = std::getenv(v); d && *d) return true;
  return false;
}

}  // namespace

bool AuthManager::OpenSystemBrowser(const std::string& url) {
  // Called before the display check, so the address is passed on even when the answer is false.
  engine::UrlRequests::OpenURL(url);
  if (!HasDisplay()) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard streams go to /dev/null, so the helper neither reads from nor prints to
  // the player's terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Passed as an argument vector without a shell, so the "&" between query parameters has no
  // special meaning.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error instead of setting errno. Zero means the helper was started,
  // not that a page was shown.
  if (rc != 0) return false;
  // xdg-open hands the address to the browser and ends; reap it off the main thread.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

Ref<SignInTask> AuthManager::AuthWithGoogle() {
  auto task = engine::MakeRef<SignInTask>();
  auto signIn = engine::MakeRef<GoogleSignIn>(task);
  // May complete the task before returning, for instance on a missing setting, so callers can
  // receive a finished task. Once a round is waiting, it outlives this function's reference
  // through self_.
  signIn->Begin();
  return task;
}

void AuthManager::AdoptSignIn(const LoginResponse& reply) {
  SaveAuthAccount(reply.refreshToken);
  InternalHttpManager::SetAuthToken(reply.idToken);
  // The hook is optional; without it the refresh token goes only to SaveAuthAccount.
  if (storeString) storeString(kRefreshTokenKey, reply.refreshToken);
}

Ref<HttpCall> AuthManager::PostToAccounts(const std::string& path, const std::string& body,
                                          const std::string& extraQuery) {
  const auto settings = CurrentSettings();
  std::string unset;
  if (settings->identityAccountService.empty()) unset = "identityAccountService";
  else if (settings->firebaseApiKey.empty()) unset = "firebaseApiKey";
  // A missing setting gives a call that has already failed rather than null, so callers handle it
  // like any other failed request.
  if (!unset.empty()) return HttpCall::Failed(PlatformSettings::UnsetMessage(unset));
  std::string url = Trimmed(settings->identityAccountService) + path + "?key=" + PercentEncode(settings->firebaseApiKey);
  // Appended as it stands, so the caller must have encoded it; the key before it always supplies
  // the "?".
  if (!extraQuery.empty()) url += "&" + extraQuery;
  HttpRequestData request = HttpRequestData::Make("POST", url, &body);
  request.extraHeaders.emplace_back("Content-Type", "application/json");
  auto call = engine::MakeRef<HttpCall>(std::move(request));
  call->Start();
  return call;
}

}  // namespace corvend::services
