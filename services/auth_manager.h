#pragma once
// The saved session and identity tokens: the refresh token kept across runs (sealed, see
// saved_session.h) and its exchange at the identity service for a fresh identity token.
// The exchange stores nothing: the caller decides what to do with the token. Protected
// scripts only; no log line holds a token.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/object/event.h"
#include "platform/object/object.h"
#include "platform/object/task.h"
#include "services/http_manager.h"
#include "services/platform_records.h"

namespace corvend::services {

// The script faces of the two records.
class AuthSaveObject final : public object::Object {
  CORVEND_OBJECT(AuthSaveObject)

 public:
  AuthSaveObject() = default;
  explicit AuthSaveObject(AuthSave s) : save(std::move(s)) {}
  std::string refreshToken() const { return save.refreshToken; }
  std::int64_t time() const { return save.time; }
  AuthSave save;
};

class FirebaseTokenResponseObject final : public object::Object {
  CORVEND_OBJECT(FirebaseTokenResponseObject)

 public:
  FirebaseTokenResponseObject() = default;
  explicit FirebaseTokenResponseObject(FirebaseTokenResponse r) : reply(std::move(r)) {}
  std::string id_token() const { return reply.id_token; }
  std::string user_id() const { return reply.user_id; }
  FirebaseTokenResponse reply;
};

// Null result: the service refused the token, or did not answer.
using TokenTask = object::TaskOf<Ref<FirebaseTokenResponseObject>>;

// The outcome of a provider sign-in: success, and the text to show when there is one.
class SignInResult final : public object::Object {
  CORVEND_OBJECT(SignInResult)

 public:
  SignInResult() = default;
  SignInResult(bool ok, std::string text) : Item1(ok), Item2(std::move(text)) {}
  bool Item1 = false;
  std::string Item2;
};
using SignInTask = object::TaskOf<Ref<SignInResult>>;

class AuthManager {
 public:
  static std::optional<AuthSave> GetSavedAccount();
  // Saves `refreshToken` with the current time; throws std::runtime_error on a failed write.
  static void SaveAuthAccount(const std::string& refreshToken);
  // Empties the bearer (the token gate stays as it is) and forgets the saved session.
  static void ClearSavedAccount();

  // The exchange's outcome: the reply; none (a refusal or no answer, logged); or a fault
  // (the reply does not read, or the request could not be made) with its message.
  struct RefreshOutcome {
    std::optional<FirebaseTokenResponse> reply;
    std::optional<std::string> fault;
  };
  // POSTs grant_type=refresh_token&refresh_token=... as a form body to the token
  // service's /v1/token?key=...; `done` runs on the main thread.
  static Ref<HttpCall> ExchangeRefreshToken(const std::string& refreshToken, std::function<void(RefreshOutcome)> done);
  static Ref<TokenTask> LoginWithRefreshToken(const std::string& refreshToken);

  // For the login handshake: the saved session's refresh token (none without one), and
  // its exchange ending with the new identity token (faulted when there is none).
  static std::optional<std::string> SavedRefreshToken();
  static Ref<object::TaskOf<std::string>> ExchangeForIdentityToken(const std::string& refreshToken);

  // The form body of the exchange.
  static std::string RefreshBody(const std::string& refreshToken);

  // Google sign-in through the system browser: a loopback redirect to 127.0.0.1 on the
  // registered port with PKCE and a checked state, the code exchanged at the provider's
  // token endpoint, then the identity service's sign-in with the access token. Completes
  // with (true, "") once the session is saved and the bearer set; (false, text) for the
  // player to read (an empty text: nothing to show); faulted when the code exchange
  // fails.
  static Ref<SignInTask> AuthWithGoogle();
  // Raised after a successful Google sign-in.
  static inline object::Event<> authed;

  // Opens `url` in the browser; true when something was asked to. Null: the system's
  // (xdg-open when there is a display). The URL is never logged.
  static inline std::function<bool(const std::string& url)> openBrowser;
  static bool OpenSystemBrowser(const std::string& url);
  // How long the browser has to come back.
  static constexpr std::chrono::minutes kGoogleAnswerTimeout{5};
  static inline std::chrono::milliseconds googleAnswerTimeout = kGoogleAnswerTimeout;
  // The process-wide string store (the program points it at its own); tokens the
  // sign-in keeps for the platform's scripts go there.
  static inline std::function<void(const std::string& key, const std::string& value)> storeString;
  static constexpr const char* kRefreshTokenKey = "firebase_refreshToken";

  static constexpr const char* kCancelledText = "Sign in cancelled";
  static constexpr const char* kAuthFailedText = "Authentication request failed";
  static constexpr const char* kQuv2Text = "Failed to login. Error Code: Quv-2. Please try again.";
  static constexpr const char* kGoogleScope = "openid email profile";
  static constexpr const char* kSignInWithIdpPath = "/v1/accounts:signInWithIdp";
  static constexpr const char* kLoopbackRequestUri = "http://localhost";

  // The account step's common part: saves the session, sets the bearer and stores the
  // refresh token (throws when the save fails).
  static void AdoptSignIn(const LoginResponse& reply);
  // POSTs `body` as JSON to the identity service's accounts origin + `path`, with the
  // web API key (and `extraQuery`, "&"-joined) in the query. Fails at once naming an
  // unset setting.
  static Ref<HttpCall> PostToAccounts(const std::string& path, const std::string& body,
                                      const std::string& extraQuery = {});
};


}  // namespace corvend::services
