#pragma once
// The platform records: JSON bodies written with the field names as keys in declaration
// order and read back by the same table. Reading ignores keys a record does not list,
// leaves missing ones at their defaults, fails naming the first field of the wrong type,
// and reads an empty text as no record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace corvend::services {

template <class R, class V>
struct RecordField {
  const char* name;
  V R::*member;
};
template <class R, class V>
constexpr RecordField<R, V> F(const char* name, V R::*member) {
  return {name, member};
}

struct ActivePackage {
  std::string name, version;
  static constexpr auto kFields = std::tuple{F("name", &ActivePackage::name), F("version", &ActivePackage::version)};
};

struct ReportableError {
  std::string timestamp, stackTrace, message;
  static constexpr auto kFields = std::tuple{F("timestamp", &ReportableError::timestamp),
                                             F("stackTrace", &ReportableError::stackTrace),
                                             F("message", &ReportableError::message)};
};

struct CorvendAnalyticsServerDto {
  std::string gameVersionId, playerVersionId;
  std::vector<ActivePackage> activePackages;
  std::vector<ReportableError> errors;
  static constexpr auto kFields = std::tuple{F("gameVersionId", &CorvendAnalyticsServerDto::gameVersionId),
                                             F("playerVersionId", &CorvendAnalyticsServerDto::playerVersionId),
                                             F("activePackages", &CorvendAnalyticsServerDto::activePackages),
                                             F("errors", &CorvendAnalyticsServerDto::errors)};
};

struct CorvendAnalyticsClientDto {
  std::string gameId, gameVersionId, serverId, playerVersionId;
  std::vector<ActivePackage> activePackages;
  std::vector<ReportableError> errors;
  static constexpr auto kFields = std::tuple{
      F("gameId", &CorvendAnalyticsClientDto::gameId), F("gameVersionId", &CorvendAnalyticsClientDto::gameVersionId),
      F("serverId", &CorvendAnalyticsClientDto::serverId),
      F("playerVersionId", &CorvendAnalyticsClientDto::playerVersionId),
      F("activePackages", &CorvendAnalyticsClientDto::activePackages), F("errors", &CorvendAnalyticsClientDto::errors)};
};

struct PlatformUserData {
  std::string uid, username, usernameLower;
  static constexpr auto kFields = std::tuple{F("uid", &PlatformUserData::uid), F("username", &PlatformUserData::username),
                                             F("usernameLower", &PlatformUserData::usernameLower)};
};

struct UserResponse {
  PlatformUserData user;
  static constexpr auto kFields = std::tuple{F("user", &UserResponse::user)};
};

struct User {
  std::string uid, username, usernameLower, lastUsernameChangeTime, profileImageId;
  static constexpr auto kFields = std::tuple{
      F("uid", &User::uid), F("username", &User::username), F("usernameLower", &User::usernameLower),
      F("lastUsernameChangeTime", &User::lastUsernameChangeTime), F("profileImageId", &User::profileImageId)};
};

struct TransferData {
  User user;
  std::string orgRoleName;
  static constexpr auto kFields = std::tuple{F("user", &TransferData::user), F("orgRoleName", &TransferData::orgRoleName)};
};

// The saved session: the identity service's refresh token and when it was saved (Unix
// seconds, UTC).
struct AuthSave {
  std::string refreshToken;
  std::int64_t time = 0;
  static constexpr auto kFields = std::tuple{F("refreshToken", &AuthSave::refreshToken), F("time", &AuthSave::time)};
};

// The refresh exchange's reply (other keys are ignored) and the names of its form body.
struct FirebaseTokenResponse {
  std::string id_token, user_id;
  static constexpr auto kFields =
      std::tuple{F("id_token", &FirebaseTokenResponse::id_token), F("user_id", &FirebaseTokenResponse::user_id)};
};
struct FirebaseTokenRequest {
  std::string grant_type = "refresh_token", refresh_token;
  static constexpr auto kFields = std::tuple{F("grant_type", &FirebaseTokenRequest::grant_type),
                                             F("refresh_token", &FirebaseTokenRequest::refresh_token)};
};

// The body of `record`.
template <class R>
std::string WriteRecord(const R& record);
// The record of `text`; none for an empty text or on `error` (which names the field).
template <class R>
std::optional<R> ReadRecord(std::string_view text, std::string* error = nullptr);

}  // namespace corvend::services
