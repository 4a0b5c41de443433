#include "services/auth_manager.h"

#include <ctime>

#include "platform/engine/debug.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"
#include "services/saved_session.h"
#include "services/service_clients.h"

namespace corvend::services {

namespace {

constexpr const char* kTokenPath = "/v1/token";
constexpr std::size_t kLoggedErrorBytes = 512;

// `text` fit for a log line: without `secret` anywhere, and short.
std::string Scrubbed(std::string text, const std::string& secret) {
  if (!secret.empty())
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
      text.replace(at, secret.size(), "<token>");
  if (text.size() > kLoggedErrorBytes) text = text.substr(0, kLoggedErrorBytes) + "...";
  return text;
}

}  // namespace

std::optional<AuthSave> AuthManager::GetSavedAccount() { return SavedSessionFile::Read(); }

void AuthManager::SaveAuthAccount(const std::string& refreshToken) {
  AuthSave save;
  save.refreshToken = refreshToken;
  save.time = static_cast<std::int64_t>(std::time(nullptr));
  SavedSessionFile::Write(save);
}

void AuthManager::ClearSavedAccount() {
  InternalHttpManager::ClearAuthToken();
  SavedSessionFile::Remove();
}

std::string AuthManager::RefreshBody(const std::string& refreshToken) {
  FirebaseTokenRequest request;
  request.refresh_token = refreshToken;
  return "grant_type=" + PercentEncode(request.grant_type) + "&refresh_token=" + PercentEncode(request.refresh_token);
}

Ref<HttpCall> AuthManager::ExchangeRefreshToken(const std::string& refreshToken,
                                                std::function<void(RefreshOutcome)> done) {
  const auto settings = CurrentSettings();
  std::string unset;
  if (settings->identityTokenService.empty()) unset = "identityTokenService";
  else if (settings->firebaseApiKey.empty()) unset = "firebaseApiKey";
  if (!unset.empty()) {
    const std::string message = PlatformSettings::UnsetMessage(unset);
    engine::Debug::LogError("Refresh token exchange not made: " + message);
    auto call = HttpCall::Failed(message);
    if (done) done(RefreshOutcome{});
    return call;
  }
  std::string origin = settings->identityTokenService;
  while (origin.ends_with('/')) origin.pop_back();
  const std::string body = RefreshBody(refreshToken);
  HttpRequestData request =
      HttpRequestData::Make("POST", origin + kTokenPath + "?key=" + PercentEncode(settings->firebaseApiKey), &body);
  request.extraHeaders.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  auto call = engine::MakeRef<HttpCall>(std::move(request));
  call->onDone = [refreshToken, done = std::move(done)](const HttpResponse& r) {
    RefreshOutcome outcome;
    if (!r.success) {
      // A refusal carries the service's text; a failed connection reads as no answer.
      if (r.statusCode != 0)
        engine::Debug::LogError("Refresh token exchange refused (HTTP " + std::to_string(r.statusCode) +
                                "): " + Scrubbed(r.error.value_or(""), refreshToken));
      else
        engine::Debug::LogError("Refresh token exchange failed: " + Scrubbed(r.error.value_or(""), refreshToken));
    } else if (!r.data || r.data->empty()) {
      outcome.fault = "the identity service's reply is empty";
    } else {
      std::string why;
      outcome.reply = ReadRecord<FirebaseTokenResponse>(*r.data, &why);
      if (!outcome.reply) outcome.fault = "the identity service's reply does not read: " + why;
    }
    if (outcome.fault) engine::Debug::LogError("Refresh token exchange: " + *outcome.fault);
    if (done) done(std::move(outcome));
  };
  call->Start();
  return call;
}

Ref<TokenTask> AuthManager::LoginWithRefreshToken(const std::string& refreshToken) {
  auto task = engine::MakeRef<TokenTask>();
  ExchangeRefreshToken(refreshToken, [task](RefreshOutcome o) {
    if (o.fault) task->SetFaulted(*o.fault);
    else if (o.reply) task->SetResult(engine::MakeRef<FirebaseTokenResponseObject>(std::move(*o.reply)));
    else task->SetResult(nullptr);
  });
  return task;
}

std::optional<std::string> AuthManager::SavedRefreshToken() {
  std::optional<AuthSave> save = GetSavedAccount();
  if (!save || save->refreshToken.empty()) return std::nullopt;
  return save->refreshToken;
}

Ref<object::TaskOf<std::string>> AuthManager::ExchangeForIdentityToken(const std::string& refreshToken) {
  auto task = engine::MakeRef<object::TaskOf<std::string>>();
  ExchangeRefreshToken(refreshToken, [task](RefreshOutcome o) {
    if (o.reply && !o.reply->id_token.empty()) task->SetResult(o.reply->id_token);
    else task->SetFaulted(o.fault.value_or("the identity service gave no identity token"));
  });
  return task;
}

}  // namespace corvend::services
