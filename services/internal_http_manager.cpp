/*
 * Sends requests to the platform's services and decides, at the moment each one starts, whether it
 * carries a bearer. GET and POST calls go through Gated and wait for the flag that SetAuthToken
 * raises; PUT, PATCH, DELETE and image uploads go through Now and start at once. Both attach
 * Prepare as the pre-start hook, so a token replaced while a call waits is sent in its new form.
 * Token and gate live in one process-wide State.
 */
#include "services/internal_http_manager.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/run_core.h"
#include "platform/engine/debug.h"
#include "services/platform_settings.h"

namespace corvend::services {

namespace {

struct State {
  // Guards the strings only; the gate is atomic so that waiting calls can test it without the
  // lock.
  std::mutex mutex;
  std::string token, editorToken;
  std::atomic<bool> gate{false};
};
State& S() {
  // Built on first use, which the language makes thread-safe, so no caller depends on static
  // initialisation order.
  static State s;
  return s;
}

std::string Lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative char values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The bearer for a request starting now, or none for a URL outside the services.
std::optional<std::string> BearerFor(const std::string& url) {
  // The URL test comes first, so a mismatch never reads a token. A client's token is returned as
  // it stands: after ClearAuthToken that is an empty string, not nullopt.
  if (!InternalHttpManager::MatchesServiceUrl(url, CurrentSettings()->ServiceBaseUrls())) return std::nullopt;
  if (core::RunCore::IsClient()) return InternalHttpManager::AuthToken();
  // A server without its start-up object, or without an allocation (a local game), has
  // no token and sends none.
  if (InternalHttpManager::serverToken)
    if (std::string token = InternalHttpManager::serverToken(); !token.empty()) return token;
  return std::nullopt;
}

// Fills in what is read when the request starts: the bearer and the internal-build item.
void Prepare(HttpRequestData& s) {
  s.bearer = BearerFor(s.url);
  if (core::RunCore::IsInternal()) s.extraHeaders.emplace_back("x-corvend-ignore-rate-limit", "true");
}

Ref<HttpCall> Gated(HttpRequestData request) {
  auto call = engine::MakeRef<HttpCall>(std::move(request));
  call->beforeStart = &Prepare;
  // The acquire load pairs with the release store in SetAuthToken: a call that sees the gate open
  // also sees the token stored before it.
  call->StartWhen([] { return S().gate.load(std::memory_order_acquire); });
  return call;
}

Ref<HttpCall> Now(HttpRequestData request) {
  auto call = engine::MakeRef<HttpCall>(std::move(request));
  call->beforeStart = &Prepare;
  call->Start();
  return call;
}

}  // namespace

bool InternalHttpManager::IsLoopbackHost(const std::string& host) {
  const std::string h = Lower(host);
  if (h == "localhost" || h == "[::1]" || h == "::1") return true;
  // 127.0.0.0/8 in dotted form
  if (!h.starts_with("127.")) return false;
  // Past the prefix only digits and dots may follow, so a host name that merely begins with "127."
  // is refused at its first letter.
  int dots = 0;
  for (char c : h) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

// Scheme and host compare without regard to case, the path exactly. An unparsable URL or an empty
// list gives false; an unparsable base is skipped and the others still count.
bool InternalHttpManager::MatchesServiceUrl(const std::string& url, const std::vector<std::string>& bases) {
  engine::Uri u;
  if (!engine::Uri::Parse(url, u)) return false;
  const std::string scheme = Lower(u.scheme);
  if (scheme != "https" && !(scheme == "http" && IsLoopbackHost(u.host))) return false;
  for (const std::string& base : bases) {
    engine::Uri b;
    if (!engine::Uri::Parse(base, b)) continue;
    if (Lower(b.scheme) != scheme || Lower(b.host) != Lower(u.host) || b.port != u.port) continue;
    std::string basePath = b.path;
    // "/api/" and "/api" must act alike, so the trailing slash goes; a lone "/" is kept and
    // matches any path.
    if (basePath.size() > 1 && basePath.back() == '/') basePath.pop_back();
    if (basePath == "/") return true;
    // A plain prefix test would be too wide: with base "/api", "/api" and "/api/users" match but
    // "/apix" does not.
    if (u.path == basePath || (u.path.starts_with(basePath) && u.path[basePath.size()] == '/')) return true;
  }
  return false;
}

Ref<HttpCall> InternalHttpManager::GetAsync(const std::string& url) { return Gated(HttpRequestData::Make("GET", url, nullptr, {})); }
Ref<HttpCall> InternalHttpManager::GetAsyncWithHeaders(const std::string& url, const std::string& headers) {
  return Gated(HttpRequestData::Make("GET", url, nullptr, headers));
}
Ref<HttpCall> InternalHttpManager::PostAsync(const std::string& url, const std::string& data) {
  return Gated(HttpRequestData::Make("POST", url, &data, {}));
}
Ref<HttpCall> InternalHttpManager::PostAsync(const std::string& url) { return Gated(HttpRequestData::Make("POST", url, nullptr, {})); }
Ref<HttpCall> InternalHttpManager::PutAsync(const std::string& url, const std::string& data) {
  return Now(HttpRequestData::Make("PUT", url, &data, {}));
}
Ref<HttpCall> InternalHttpManager::PatchAsync(const std::string& url, const std::string& data) {
  return Now(HttpRequestData::Make("PATCH", url, &data, {}));
}
Ref<HttpCall> InternalHttpManager::DeleteAsync(const std::string& url) { return Now(HttpRequestData::Make("DELETE", url, nullptr, {})); }

Ref<HttpCall> InternalHttpManager::PutImageAsync(const std::string& url, const std::string& filePath) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(filePath, ec)) {
    engine::Debug::LogError("Image Upload unable to find file: " + filePath);
    return nullptr;
  }
  const std::size_t limit = CurrentSettings()->maxBodyBytes;
  std::ifstream in(filePath, std::ios::binary);
  std::string bytes;
  if (in) {
    // One byte past the limit is enough to detect excess without loading the whole file: with a
    // limit of 1000, a 5000-byte file yields 1001 bytes and is refused below. gcount trims the
    // buffer for shorter files.
    bytes.resize(limit + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
  }
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF};
  auto startsWith = [&](const unsigned char* magic, std::size_t n) {
    // The size test keeps std::equal from reading past a buffer shorter than the signature; a file
    // that could not be opened leaves the buffer empty and fails here.
    return bytes.size() >= n && std::equal(magic, magic + n, reinterpret_cast<const unsigned char*>(bytes.data()));
  };
  if (!startsWith(kPng, sizeof kPng) && !startsWith(kJpeg, sizeof kJpeg)) {
    engine::Debug::LogError("Image Upload refused: not a PNG or JPEG file: " + filePath);
    return nullptr;
  }
  if (bytes.size() > limit) {
    engine::Debug::LogError("Image Upload refused: the file exceeds the limit of " + std::to_string(limit) + " bytes");
    return nullptr;
  }
  const std::string ext = std::filesystem::path(filePath).extension().string();
  const std::string type = ext == ".png" ? "image/png" : ext == ".jpg" ? "image/jpeg" : "";
  HttpRequestData request = HttpRequestData::Make("PUT", url, &bytes, {});
  request.extraHeaders.emplace_back("Content-Type", type);
  request.errorStatusIsReply = false;
  return Now(std::move(request));
}

void InternalHttpManager::SetAuthToken(const std::string& token) {
  {
    // The token is stored before the gate opens; in the other order a waiting call could start
    // with an empty bearer.
    std::lock_guard lock(S().mutex);
    S().token = token;
  }
  S().gate.store(true, std::memory_order_release);
}

void InternalHttpManager::ClearAuthToken() {
  std::lock_guard lock(S().mutex);
  S().token.clear();
}

void InternalHttpManager::SetEditorAuthToken(const std::string& token) {
  std::lock_guard lock(S().mutex);
  S().editorToken = token;
}

std::string InternalHttpManager::AuthToken() {
  std::lock_guard lock(S().mutex);
  return S().token;
}

bool InternalHttpManager::GateOpen() { return S().gate.load(std::memory_order_acquire); }

void InternalHttpManager::ResetForTesting() {
  std::lock_guard lock(S().mutex);
  S().token.clear();
  S().editorToken.clear();
  S().gate = false;
  // Cleared as well, so a provider set by one test does not answer in the next.
  serverToken = nullptr;
}

}  // namespace corvend::services
