/*
 * Describes JSON bodies as plain structs, each with a constexpr kFields tuple tying keys to
 * members, and declares the two templates that walk those tuples. Records nest by value, so the
 * shape of the structs is the shape of the JSON. Member initialisers serve both directions: they
 * are what a write emits for an untouched member and what a read leaves for a missing or null key.
 * A successful read therefore does not prove that a key was present. A new member has no effect on
 * the JSON until it is also listed in kFields.
 */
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

// One row of a record's table. V keeps the member's type in the row's own type, which is how the
// conversion is picked at compile time.
template <class R, class V>
struct RecordField {
  // Used as the JSON key and as a step in error paths. It is a bare pointer, so it must outlive
  // the table; string literals do.
  const char* name;
  // A pointer to member holds no object, so one static table serves every instance.
  V R::*member;
};
// Deduces both types from the member pointer, which lets tables mix strings, vectors and nested
// records without spelling out template arguments.
template <class R, class V>
constexpr RecordField<R, V> F(const char* name, V R::*member) {
  return {name, member};
}

// An aggregate that callers may fill by position, as in {"Core", "12"}, so swapping the two
// strings would still compile and exchange their values.
struct ActivePackage {
  std::string name, version;
  static constexpr auto kFields = std::tuple{F("name", &ActivePackage::name), F("version", &ActivePackage::version)};
};

struct ReportableError {
  // The timestamp is carried as plain text; reading checks that it is a string, not that it is a
  // date.
  std::string timestamp, stackTrace, message;
  static constexpr auto kFields = std::tuple{F("timestamp", &ReportableError::timestamp),
                                             F("stackTrace", &ReportableError::stackTrace),
                                             F("message", &ReportableError::message)};
};

// Carries neither gameId nor serverId, unlike the client record. Reading a client body as this
// type succeeds and drops both.
struct CorvendAnalyticsServerDto {
  std::string gameVersionId, playerVersionId;
  std::vector<ActivePackage> activePackages;
  // With no errors the key is still written, as an empty array.
  std::vector<ReportableError> errors;
  static constexpr auto kFields = std::tuple{F("gameVersionId", &CorvendAnalyticsServerDto::gameVersionId),
                                             F("playerVersionId", &CorvendAnalyticsServerDto::playerVersionId),
                                             F("activePackages", &CorvendAnalyticsServerDto::activePackages),
                                             F("errors", &CorvendAnalyticsServerDto::errors)};
};

// serverId sits between the two version ids in the output, so this table is not the server table
// with keys added at one end.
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
  // Nothing here derives usernameLower from username; code that fills the record must set both.
  std::string uid, username, usernameLower;
  static constexpr auto kFields = std::tuple{F("uid", &PlatformUserData::uid), F("username", &PlatformUserData::username),
                                             F("usernameLower", &PlatformUserData::usernameLower)};
};

// Wraps the user one level down, as {"user":{...}}. A body of {} also reads successfully, leaving
// a user whose uid is empty.
struct UserResponse {
  PlatformUserData user;
  static constexpr auto kFields = std::tuple{F("user", &UserResponse::user)};
};

// Has the three keys of PlatformUserData and two more, but is a separate type: a key added to one
// does not reach the other.
struct User {
  std::string uid, username, usernameLower, lastUsernameChangeTime, profileImageId;
  static constexpr auto kFields = std::tuple{
      F("uid", &User::uid), F("username", &User::username), F("usernameLower", &User::usernameLower),
      F("lastUsernameChangeTime", &User::lastUsernameChangeTime), F("profileImageId", &User::profileImageId)};
};

struct TransferData {
  User user;
  // Written after the whole nested user object. A null here reads as an empty string.
  std::string orgRoleName;
  static constexpr auto kFields = std::tuple{F("user", &TransferData::user), F("orgRoleName", &TransferData::orgRoleName)};
};

// Reading a TransferData body as this type keeps the user and ignores orgRoleName.
struct TransferUserResponse {
  User user;
  static constexpr auto kFields = std::tuple{F("user", &TransferUserResponse::user)};
};

// Inventory records. Enumerations are written as their integer values, floats as JSON
// numbers in their shortest form; a derived record's base fields come first.
enum class ResourceType : std::int32_t { GAME = 0, ORGANIZATION = 1 };

// Makes the flag an object, {"permitted":true}. A bare true in its place fails the read as not an
// object.
struct Permitted {
  bool permitted = false;
  static constexpr auto kFields = std::tuple{F("permitted", &Permitted::permitted)};
};

struct ItemClass {
  // Written as 0 or 1. A body without the key reads as GAME, the same as an explicit 0.
  ResourceType resourceType = ResourceType::GAME;
  std::string resourceId, classId, name, imageId;
  std::vector<std::string> tags;
  std::string description;
  // The member cannot share its key's name, because default is a C++ keyword.
  bool isDefault = false;  // "default"
  // Nested objects here, while PlatformItemCreateRequest has plain booleans under the same two
  // keys, so the bodies are not interchangeable.
  Permitted tradable, marketable;
  static constexpr auto kFields =
      std::tuple{F("resourceType", &ItemClass::resourceType), F("resourceId", &ItemClass::resourceId),
                 F("classId", &ItemClass::classId),           F("name", &ItemClass::name),
                 F("imageId", &ItemClass::imageId),           F("tags", &ItemClass::tags),
                 F("description", &ItemClass::description),   F("default", &ItemClass::isDefault),
                 F("tradable", &ItemClass::tradable),         F("marketable", &ItemClass::marketable)};
};

struct GearClass : ItemClass {
  // The rows point at ItemClass members, and such pointers also apply to a derived object, so the
  // table is reused unchanged. A member added to GearClass would need a table of its own.
  static constexpr auto kFields = ItemClass::kFields;
};

struct PlatformItemCreateRequest {
  std::string name, imageId;
  std::vector<std::string> tags;
  std::string description;
  bool isDefault = false;  // "default"
  // Plain true or false in the JSON, not the Permitted objects of ItemClass.
  bool tradable = false, marketable = false;
  static constexpr auto kFields = std::tuple{F("name", &PlatformItemCreateRequest::name),
                                             F("imageId", &PlatformItemCreateRequest::imageId),
                                             F("tags", &PlatformItemCreateRequest::tags),
                                             F("description", &PlatformItemCreateRequest::description),
                                             F("default", &PlatformItemCreateRequest::isDefault),
                                             F("tradable", &PlatformItemCreateRequest::tradable),
                                             F("marketable", &PlatformItemCreateRequest::marketable)};
};

struct GearCreateRequest : PlatformItemCreateRequest {
  std::vector<std::string> quvAssets;
  std::string category, subcategory;
  // Joins the seven base rows and then the three new ones. This table hides the inherited one;
  // without it kFields would still resolve to the base's, and the gear keys would silently go
  // unwritten.
  static constexpr auto kFields =
      std::tuple_cat(PlatformItemCreateRequest::kFields, std::tuple{F("quvAssets", &GearCreateRequest::quvAssets),
                                                                    F("category", &GearCreateRequest::category),
                                                                    F("subcategory", &GearCreateRequest::subcategory)});
};

// The class id can occur twice, here and inside gear. The two are read independently and not
// compared.
struct GearCreateResponse {
  std::string classId;
  GearClass gear;
  static constexpr auto kFields =
      std::tuple{F("classId", &GearCreateResponse::classId), F("gear", &GearCreateResponse::gear)};
};

// All three keys are written whatever was set, so an untouched member goes out as [] or "" and is
// not left out of the patch.
struct GearPatchRequest {
  std::vector<std::string> quvAssets;
  std::string category, subcategory;
  static constexpr auto kFields =
      std::tuple{F("quvAssets", &GearPatchRequest::quvAssets), F("category", &GearPatchRequest::category),
                 F("subcategory", &GearPatchRequest::subcategory)};
};

struct ImageId {
  std::string imageId;
  static constexpr auto kFields = std::tuple{F("imageId", &ImageId::imageId)};
};

struct ItemInstanceDto {
  std::string ownerId, classId;
  // Renamed because class is a C++ keyword; error paths use the key, as in "class.tags[0]".
  ItemClass itemClass;  // "class"
  std::string instanceId, createdAt;
  // float is a keyword as well. Reading accepts a whole number, so 3 becomes 3.0f.
  float value = 0;  // "float"
  static constexpr auto kFields =
      std::tuple{F("ownerId", &ItemInstanceDto::ownerId),     F("classId", &ItemInstanceDto::classId),
                 F("class", &ItemInstanceDto::itemClass),     F("instanceId", &ItemInstanceDto::instanceId),
                 F("createdAt", &ItemInstanceDto::createdAt), F("float", &ItemInstanceDto::value)};
};

// Has no classId beside the class object, unlike ItemInstanceDto; a top-level classId in the body
// is ignored, and the id is found only in gearClass.
struct GearInstanceDto {
  GearClass gearClass;  // "class"
  std::string ownerId, instanceId, createdAt;
  float value = 0;  // "float"
  static constexpr auto kFields =
      std::tuple{F("class", &GearInstanceDto::gearClass), F("ownerId", &GearInstanceDto::ownerId),
                 F("instanceId", &GearInstanceDto::instanceId), F("createdAt", &GearInstanceDto::createdAt),
                 F("float", &GearInstanceDto::value)};
};

struct OutfitPatch {
  // Plain strings here, whereas OutfitDto holds whole gear instances under the same key, so a body
  // of one type with gear in it does not read as the other.
  std::vector<std::string> gear;
  std::string skinColor, name;
  static constexpr auto kFields =
      std::tuple{F("gear", &OutfitPatch::gear), F("skinColor", &OutfitPatch::skinColor), F("name", &OutfitPatch::name)};
};

// Three levels of records meet here, so an error path can run as deep as
// outfit.gear[0].class.tradable when read through OutfitResponse.
struct OutfitDto {
  std::string outfitId, owner, name, skinColor;
  std::vector<GearInstanceDto> gear;
  bool equipped = false;
  static constexpr auto kFields = std::tuple{F("outfitId", &OutfitDto::outfitId), F("owner", &OutfitDto::owner),
                                             F("name", &OutfitDto::name),         F("skinColor", &OutfitDto::skinColor),
                                             F("gear", &OutfitDto::gear),         F("equipped", &OutfitDto::equipped)};
};

struct OutfitResponse {
  OutfitDto outfit;
  static constexpr auto kFields = std::tuple{F("outfit", &OutfitResponse::outfit)};
};

// The saved session: the identity service's refresh token and when it was saved (Unix
// seconds, UTC).
struct AuthSave {
  std::string refreshToken;
  // Must be a JSON integer: "5" and 5.0 both fail the read. A missing key leaves 0.
  std::int64_t time = 0;
  static constexpr auto kFields = std::tuple{F("refreshToken", &AuthSave::refreshToken), F("time", &AuthSave::time)};
};

// The refresh exchange's reply (other keys are ignored) and the names of its form body.
struct FirebaseTokenResponse {
  // Spelled with underscores because the keys are. LoginResponse uses idToken, and reading one
  // reply as the other succeeds with empty strings.
  std::string id_token, user_id;
  static constexpr auto kFields =
      std::tuple{F("id_token", &FirebaseTokenResponse::id_token), F("user_id", &FirebaseTokenResponse::user_id)};
};
struct FirebaseTokenRequest {
  // The initialiser is the text sent as the grant type, not a reference to the member declared
  // after it. A default request needs only refresh_token filled in.
  std::string grant_type = "refresh_token", refresh_token;
  static constexpr auto kFields = std::tuple{F("grant_type", &FirebaseTokenRequest::grant_type),
                                             F("refresh_token", &FirebaseTokenRequest::refresh_token)};
};

// The identity service's sign-in reply and the body of a provider sign-in.
struct LoginResponse {
  std::string idToken, refreshToken, localId;
  static constexpr auto kFields = std::tuple{F("idToken", &LoginResponse::idToken),
                                             F("refreshToken", &LoginResponse::refreshToken),
                                             F("localId", &LoginResponse::localId)};
};
struct SignInWithIdpRequest {
  std::string postBody, requestUri;
  // Starts true, so a request asks for this unless the caller clears it; a body read without the
  // key also gives true.
  bool returnSecureToken = true;
  static constexpr auto kFields = std::tuple{F("postBody", &SignInWithIdpRequest::postBody),
                                             F("requestUri", &SignInWithIdpRequest::requestUri),
                                             F("returnSecureToken", &SignInWithIdpRequest::returnSecureToken)};
};
// The provider's token endpoint reply (authorization-code grant); other keys ignored.
struct OAuthTokenResponse {
  // Shares the key id_token with FirebaseTokenResponse, so a mix-up of the two types would fill
  // that member and leave the others empty.
  std::string access_token, id_token, token_type;
  static constexpr auto kFields = std::tuple{F("access_token", &OAuthTokenResponse::access_token),
                                             F("id_token", &OAuthTokenResponse::id_token),
                                             F("token_type", &OAuthTokenResponse::token_type)};
};

// The sign-in flow's coordinator and identity-service records.
struct CheckUsernameResponse {
  // A reply without the key reads as not available.
  bool available = false;
  static constexpr auto kFields = std::tuple{F("available", &CheckUsernameResponse::available)};
};
struct CreateAccountRequest {
  std::string username;
  static constexpr auto kFields = std::tuple{F("username", &CreateAccountRequest::username)};
};
struct SteamInGameLoginResponse {
  std::string firebaseToken;
  static constexpr auto kFields = std::tuple{F("firebaseToken", &SteamInGameLoginResponse::firebaseToken)};
};
struct FirebaseSignInWithCustomToken {
  std::string token;
  // Preset to true as in SignInWithIdpRequest, leaving only the token to fill in.
  bool returnSecureToken = true;
  static constexpr auto kFields = std::tuple{F("token", &FirebaseSignInWithCustomToken::token),
                                             F("returnSecureToken", &FirebaseSignInWithCustomToken::returnSecureToken)};
};
struct UserSelfResponse {
  // Both keys also occur in User; a fuller user object reads here with its other keys ignored.
  std::string uid, lastUsernameChangeTime;
  static constexpr auto kFields = std::tuple{F("uid", &UserSelfResponse::uid),
                                             F("lastUsernameChangeTime", &UserSelfResponse::lastUsernameChangeTime)};
};

// The body of `record`.
template <class R>
std::string WriteRecord(const R& record);
// The record of `text`; none for an empty text or on `error` (which names the field).
template <class R>
std::optional<R> ReadRecord(std::string_view text, std::string* error = nullptr);

}  // namespace corvend::services
