/*
 * Converts record structs to JSON text and back by walking each struct's kFields tuple at compile
 * time. WriteRecord builds a JSON tree through ToJson and ValueToJson, which call each other for
 * nested records, and then dumps it; ReadRecord parses first and descends through FromJson and
 * ValueFromJson the same way. A field of the wrong type travels up as a ReadError carrying its
 * path, and ReadRecord turns that into an empty optional. The template bodies live here, so other
 * sources can use only the record types instantiated at the end.
 */
#include "services/platform_records.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>

namespace corvend::services {

namespace {

using Json = nlohmann::ordered_json;

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using Element = T;
};

template <class R>
Json ToJson(const R& record);

// Chooses the JSON form from the exact member type. A type with no branch, such as double or a
// 32-bit int, falls to ToJson and fails to compile for want of kFields.
template <class V>
Json ValueToJson(const V& v) {
  if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, bool> || std::is_same_v<V, std::int64_t>) {
    return v;
  } else if constexpr (std::is_enum_v<V>) {
    return static_cast<std::int64_t>(v);
  } else if constexpr (std::is_same_v<V, float>) {
    // The float's shortest text read as a double: 0.1f is written 0.1, not 0.100000001.
    char text[32];
    // to_chars adds no terminator, so the text is copied into a std::string before strtod reads
    // it.
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::strtod(std::string(text, end).c_str(), nullptr);
  } else if constexpr (IsVector<V>::value) {
    // Starting from an explicit array makes an empty vector come out as [] and not null.
    Json a = Json::array();
    for (const auto& e : v) a.push_back(ValueToJson(e));
    return a;
  } else {
    return ToJson(v);
  }
}

template <class R>
Json ToJson(const R& record) {
  Json o = Json::object();
  // The comma fold runs left to right and ordered_json keeps insertion order, so the order of
  // kFields is the order of the bytes.
  std::apply([&](const auto&... f) { ((o[f.name] = ValueToJson(record.*(f.member))), ...); }, R::kFields);
  return o;
}

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class R>
void FromJson(const Json& j, R& out, const std::string& path);

template <class V>
void ValueFromJson(const Json& j, V& out, const std::string& path) {
  if constexpr (std::is_same_v<V, std::string>) {
    if (!j.is_string()) throw ReadError(path + " is not a string");
    out = j.get<std::string>();
  } else if constexpr (std::is_same_v<V, bool>) {
    if (!j.is_boolean()) throw ReadError(path + " is not a boolean");
    out = j.get<bool>();
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    // Non-negative integers parse as unsigned, so 9223372036854775808 would turn negative in the
    // conversion; the bound refuses it first. 5.0 is refused too, being a float.
    if (j.is_number_integer() && (j.is_number_unsigned() ? j.get<std::uint64_t>() <= INT64_MAX : true)) {
      out = j.get<std::int64_t>();
    } else {
      throw ReadError(path + " is not a 64-bit integer");
    }
  } else if constexpr (std::is_enum_v<V>) {
    using U = std::underlying_type_t<V>;
    // Checks the 32-bit range before the cast: 4294967296 would otherwise keep only its low bits
    // and pass for 0. Membership is not checked, so 7 is stored as it is.
    if (!j.is_number_integer() || (j.is_number_unsigned() ? j.get<std::uint64_t>() > std::uint64_t{INT32_MAX}
                                                           : j.get<std::int64_t>() < INT32_MIN ||
                                                                 j.get<std::int64_t>() > INT32_MAX))
      throw ReadError(path + " is not an enumeration value");
    out = static_cast<V>(static_cast<U>(j.get<std::int64_t>()));
  } else if constexpr (std::is_same_v<V, float>) {
    if (!j.is_number() || !std::isfinite(static_cast<float>(j.get<double>())))
      throw ReadError(path + " is not a 32-bit float");
    out = static_cast<float>(j.get<double>());
  } else if constexpr (IsVector<V>::value) {
    if (!j.is_array()) throw ReadError(path + " is not an array");
    out.clear();
    for (std::size_t i = 0; i < j.size(); ++i) {
      // A fresh element for each entry, so keys missing from one entry take defaults and not its
      // neighbour's values.
      typename IsVector<V>::Element e{};
      ValueFromJson(j[i], e, path + "[" + std::to_string(i) + "]");
      out.push_back(std::move(e));
    }
  } else {
    FromJson(j, out, path);
  }
}

template <class R>
void FromJson(const Json& j, R& out, const std::string& path) {
  if (!j.is_object()) throw ReadError((path.empty() ? std::string("the body") : path) + " is not an object");
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              auto it = j.find(f.name);
              // Null counts as missing. The return leaves only this field's lambda, and the fold
              // goes on to the next field.
              if (it == j.end() || it->is_null()) return;
              ValueFromJson(*it, out.*(f.member), path.empty() ? std::string(f.name) : path + "." + f.name);
            }(),
            ...);
      },
      R::kFields);
}

}  // namespace

template <class R>
std::string WriteRecord(const R& record) {
  // dump throws on a string that is not valid UTF-8, so the record's strings must hold UTF-8.
  return ToJson(record).dump();
}

template <class R>
std::optional<R> ReadRecord(std::string_view text, std::string* error) {
  // Leaves `error` untouched, which lets a caller who cleared it beforehand tell an empty body
  // from a bad one.
  if (text.empty()) return std::nullopt;
  // The two false arguments turn off exceptions and comments; a syntax error gives a discarded
  // value instead.
  Json j = Json::parse(text, nullptr, false, false);
  if (j.is_discarded()) {
    if (error) *error = "not JSON";
    return std::nullopt;
  }
  R out{};
  try {
    FromJson(j, out, "");
  } catch (const ReadError& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  return out;
}

// A new record needs a line in this list, or its callers compile but do not link.
#define CORVEND_RECORD(R)                          \
  template std::string WriteRecord<R>(const R&); \
  template std::optional<R> ReadRecord<R>(std::string_view, std::string*);
CORVEND_RECORD(ActivePackage)
CORVEND_RECORD(ReportableError)
CORVEND_RECORD(CorvendAnalyticsServerDto)
CORVEND_RECORD(CorvendAnalyticsClientDto)
CORVEND_RECORD(PlatformUserData)
CORVEND_RECORD(UserResponse)
CORVEND_RECORD(User)
CORVEND_RECORD(TransferData)
CORVEND_RECORD(AuthSave)
CORVEND_RECORD(FirebaseTokenResponse)
CORVEND_RECORD(FirebaseTokenRequest)
CORVEND_RECORD(TransferUserResponse)
CORVEND_RECORD(Permitted)
CORVEND_RECORD(ItemClass)
CORVEND_RECORD(GearClass)
CORVEND_RECORD(PlatformItemCreateRequest)
CORVEND_RECORD(GearCreateRequest)
CORVEND_RECORD(GearCreateResponse)
CORVEND_RECORD(GearPatchRequest)
CORVEND_RECORD(ImageId)
CORVEND_RECORD(ItemInstanceDto)
CORVEND_RECORD(GearInstanceDto)
CORVEND_RECORD(OutfitPatch)
CORVEND_RECORD(OutfitDto)
CORVEND_RECORD(OutfitResponse)
CORVEND_RECORD(LoginResponse)
CORVEND_RECORD(SignInWithIdpRequest)
CORVEND_RECORD(OAuthTokenResponse)
CORVEND_RECORD(CheckUsernameResponse)
CORVEND_RECORD(CreateAccountRequest)
CORVEND_RECORD(SteamInGameLoginResponse)
CORVEND_RECORD(FirebaseSignInWithCustomToken)
CORVEND_RECORD(UserSelfResponse)
#undef CORVEND_RECORD

}  // namespace corvend::services
