/*
 * Settings are built in two layers: Load reads the JSON file through Parse, then ApplyEnvironment
 * writes environment values over the result. Both walk kFields and store strings through Assign,
 * so a value meets the same form check wherever it came from. Bad values become messages in an
 * optional vector instead of stopping the load. The process-wide copy sits in a mutex-guarded slot
 * that CurrentSettings fills on first use and hands out as a shared pointer to const, so a
 * snapshot already held stays intact when the slot is replaced.
 */
#include "services/platform_settings.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/engine/debug.h"

namespace corvend::services {

namespace {

// Selects the checks in FormError. Key gets only the shared test for spaces and control
// characters.
enum class Form { Url, Host, Path, Key };

// The member pointer lets one loop write any string field. The name is both the JSON key and the
// source of the environment variable's name.
struct FieldEntry {
  const char* name;
  std::string PlatformSettings::*member;
  Form form;
};

// A string field needs a row here: without one Parse reports its key as unknown and
// ApplyEnvironment never looks up its variable. The three integer settings are handled by hand in
// both functions.
constexpr FieldEntry kFields[] = {
    {"messaging", &PlatformSettings::messaging, Form::Host},
    {"certificatePath", &PlatformSettings::certificatePath, Form::Path},
    {"gameCoordinatorSocket", &PlatformSettings::gameCoordinatorSocket, Form::Url},
    {"gameCoordinator", &PlatformSettings::gameCoordinator, Form::Url},
    {"contentService", &PlatformSettings::contentService, Form::Url},
    {"dataStoreService", &PlatformSettings::dataStoreService, Form::Url},
    {"deploymentService", &PlatformSettings::deploymentService, Form::Url},
    {"analyticsService", &PlatformSettings::analyticsService, Form::Url},
    {"moderationService", &PlatformSettings::moderationService, Form::Url},
    {"cdn", &PlatformSettings::cdn, Form::Url},
    {"gameCdn", &PlatformSettings::gameCdn, Form::Url},
    {"mainWeb", &PlatformSettings::mainWeb, Form::Url},
    {"dashboardArtifacts", &PlatformSettings::dashboardArtifacts, Form::Url},
    {"identityTokenService", &PlatformSettings::identityTokenService, Form::Url},
    {"identityAccountService", &PlatformSettings::identityAccountService, Form::Url},
    {"firebaseApiKey", &PlatformSettings::firebaseApiKey, Form::Key},
    {"googleClientId", &PlatformSettings::googleClientId, Form::Key},
    {"googleClientSecret", &PlatformSettings::googleClientSecret, Form::Key},
    {"googleAuthEndpoint", &PlatformSettings::googleAuthEndpoint, Form::Url},
    {"googleTokenEndpoint", &PlatformSettings::googleTokenEndpoint, Form::Url},
};

bool HasControl(std::string_view v) {
  // Unsigned, because a signed char would make bytes from 0x80 up negative, and so below 0x20.
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Why `value` does not fit `form`; empty when it does.
std::string FormError(Form form, std::string_view value) {
  // Empty means unset and fits every form. Returning here also keeps back() and front() below
  // valid.
  if (value.empty()) return {};
  if (HasControl(value) || value.find(' ') != std::string_view::npos) return "holds a space or control character";
  switch (form) {
    case Form::Url: {
      const bool web = value.starts_with("https://") || value.starts_with("http://");
      if (!web) return "is not an http(s) URL";
      if (value.back() == '/') return "ends with \"/\"";
      if (value.find_first_of("?#@") != std::string_view::npos) return "holds a query, fragment or user info";
      return {};
    }
    case Form::Host:
      // With ':' and '/' excluded, neither a scheme nor a port gets through; the port is the
      // separate messagingPort.
      for (unsigned char c : value)
        if (!std::isalnum(c) && c != '.' && c != '-') return "is not a bare host name";
      return {};
    case Form::Path:
      // Two dots are refused anywhere, so a file name such as "a..b" fails as well.
      if (value.front() == '/' || value.find("..") != std::string_view::npos) return "is not a relative path";
      return {};
    case Form::Key:
      return {};
  }
  return {};
}

void Note(std::vector<std::string>* errors, std::string message) {
  if (errors) errors->push_back(std::move(message));
}

void Assign(PlatformSettings& s, const FieldEntry& f, const std::string& value, std::string_view source,
            std::vector<std::string>* errors) {
  if (const std::string why = FormError(f.form, value); !why.empty()) {
    // The message gives source, field and reason but not the value: these fields include a client
    // secret, and CurrentSettings logs the messages.
    Note(errors, std::string(source) + ": " + f.name + " " + why);
    // Clearing means a bad environment value also removes a good one from the file; there is no
    // falling back to it.
    s.*f.member = {};
    return;
  }
  s.*f.member = value;
}

bool ParseCount(const std::string& text, long long lo, long long hi, long long& out) {
  // Eighteen digits reach at most 999999999999999999, which fits a long long, so stoll below
  // cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  // Signs and spaces fail here, and so does "12ab", which stoll alone would read as 12.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // Written even when the range test then fails, so callers use it only after a true result.
  out = std::stoll(text);
  return out >= lo && out <= hi;
}

constexpr long long kMaxBodyLimit = 1ll << 32;

}  // namespace

// Each capital gets an underscore before it: "googleClientId" gives CORVEND_GOOGLE_CLIENT_ID.
std::string PlatformSettings::EnvironmentName(std::string_view field) {
  std::string out = "CORVEND_";
  for (char c : field) {
    if (std::isupper(static_cast<unsigned char>(c))) out += '_';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string PlatformSettings::ConfigPath() {
  // Here and below, a variable set to an empty string counts as not set.
  if (const char* p = std::getenv("CORVEND_PLATFORM_CONFIG"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/corvend/platform.json";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/corvend/platform.json";
  return {};
}

std::string PlatformSettings::UnsetMessage(std::string_view field) {
  const std::string path = ConfigPath();
  return "Platform setting '" + std::string(field) + "' is not configured (set it in " +
         (path.empty() ? std::string("the platform config file") : path) + " or " + EnvironmentName(field) + ")";
}

PlatformSettings PlatformSettings::Parse(std::string_view json, std::vector<std::string>* errors) {
  PlatformSettings s;
  // The last argument turns exceptions off; malformed text comes back as a discarded value, tested
  // next.
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    Note(errors, "platform config: not a JSON object");
    return s;
  }
  for (const FieldEntry& f : kFields) {
    auto it = doc.find(f.name);
    // An explicit null is treated like a missing key: no message, and the default stays.
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) {
      Note(errors, std::string("platform config: ") + f.name + " is not a string");
      continue;
    }
    Assign(s, f, it->get<std::string>(), "platform config", errors);
  }
  auto count = [&](const char* name, long long lo, long long hi, auto&& set) {
    auto it = doc.find(name);
    if (it == doc.end() || it->is_null()) return;
    // A float such as 8080.0 is refused. An unsigned value past the signed range turns negative in
    // the conversion and so falls below lo.
    if (!it->is_number_integer() || it->get<long long>() < lo || it->get<long long>() > hi) {
      Note(errors, std::string("platform config: ") + name + " is not an integer from " + std::to_string(lo) +
                       " to " + std::to_string(hi));
      return;
    }
    set(it->get<long long>());
  };
  count("messagingPort", 1, 65535, [&](long long v) { s.messagingPort = static_cast<int>(v); });
  count("maxBodyBytes", 1, kMaxBodyLimit, [&](long long v) { s.maxBodyBytes = static_cast<std::size_t>(v); });
  count("googleRedirectPort", 0, 65535, [&](long long v) { s.googleRedirectPort = static_cast<int>(v); });
  // This pass only reports misspelt keys and changes no setting. An integer setting must be named
  // here as well as in its count call.
  for (const auto& [key, value] : doc.items()) {
    (void)value;
    bool known = key == "messagingPort" || key == "maxBodyBytes" || key == "googleRedirectPort";
    for (const FieldEntry& f : kFields) known = known || key == f.name;
    if (!known) Note(errors, "platform config: unknown setting '" + key + "'");
  }
  return s;
}

void PlatformSettings::ApplyEnvironment(PlatformSettings& s, std::vector<std::string>* errors) {
  for (const FieldEntry& f : kFields) {
    const std::string env = EnvironmentName(f.name);
    // A variable that is set but empty still reaches Assign and clears the file's value.
    if (const char* v = std::getenv(env.c_str())) Assign(s, f, v, env, errors);
  }
  long long n = 0;
  // Unlike a string field, a number that fails its check keeps what the file or the default gave.
  if (const char* v = std::getenv("CORVEND_MESSAGING_PORT")) {
    if (ParseCount(v, 1, 65535, n))
      s.messagingPort = static_cast<int>(n);
    else
      Note(errors, "CORVEND_MESSAGING_PORT is not a port number");
  }
  if (const char* v = std::getenv("CORVEND_GOOGLE_REDIRECT_PORT")) {
    if (ParseCount(v, 0, 65535, n))
      s.googleRedirectPort = static_cast<int>(n);
    else
      Note(errors, "CORVEND_GOOGLE_REDIRECT_PORT is not a port number");
  }
  if (const char* v = std::getenv("CORVEND_MAX_BODY_BYTES")) {
    if (ParseCount(v, 1, kMaxBodyLimit, n))
      s.maxBodyBytes = static_cast<std::size_t>(n);
    else
      Note(errors, "CORVEND_MAX_BODY_BYTES is not a byte count");
  }
}

PlatformSettings PlatformSettings::Load(std::vector<std::string>* errors) {
  PlatformSettings s;
  const std::string path = ConfigPath();
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened is skipped silently, and the environment still applies.
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      // The limit is 1048576 bytes. A larger file is not parsed, but the overrides below still
      // run.
      if (text.str().size() > (1u << 20))
        Note(errors, "platform config: " + path + " is larger than 1 MB");
      else
        s = Parse(text.str(), errors);
    }
  }
  // Must follow Parse, whose fresh object replaces all of `s` and would wipe overrides made
  // earlier.
  ApplyEnvironment(s, errors);
  return s;
}

std::vector<std::string> PlatformSettings::ServiceBaseUrls() const {
  std::vector<std::string> out;
  // The socket, CDN, web and identity URLs are left out. Unset entries are dropped, so the result
  // holds zero to six URLs.
  for (const std::string* u : {&gameCoordinator, &contentService, &dataStoreService, &deploymentService,
                               &analyticsService, &moderationService})
    if (!u->empty()) out.push_back(*u);
  return out;
}

namespace {
std::mutex& SettingsMutex() {
  // A function-local static is built on first call, so the lock works even during static
  // initialization.
  static std::mutex m;
  return m;
}
std::shared_ptr<const PlatformSettings>& Slot() {
  static std::shared_ptr<const PlatformSettings> s;
  return s;
}
}  // namespace

std::shared_ptr<const PlatformSettings> CurrentSettings() {
  // Held through loading and logging, so concurrent first callers share one load. The mutex is not
  // recursive: nothing called from here may ask for CurrentSettings.
  std::lock_guard lock(SettingsMutex());
  if (!Slot()) {
    std::vector<std::string> errors;
    Slot() = std::make_shared<const PlatformSettings>(PlatformSettings::Load(&errors));
    for (const std::string& e : errors) engine::Debug::LogWarning(e);
  }
  return Slot();
}

void ReloadSettings() {
  {
    // The inner scope releases the lock before CurrentSettings takes it again; holding it would
    // deadlock.
    std::lock_guard lock(SettingsMutex());
    Slot().reset();
  }
  (void)CurrentSettings();
}

// Stores the copy without form checks. It stays in force until the next reload or call.
void SetSettingsForTesting(const PlatformSettings& s) {
  std::lock_guard lock(SettingsMutex());
  Slot() = std::make_shared<const PlatformSettings>(s);
}

}  // namespace corvend::services
