#pragma once
// The saved session and identity tokens: the refresh token kept across runs (sealed, see
// saved_session.h) and its exchange at the identity service for a fresh identity token.
// The exchange stores nothing: the caller decides what to do with the token. Protected
// scripts only; no log line holds a token.

#include <functional>
#include <optional>
#include <string>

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
};


}  // namespace corvend::services
