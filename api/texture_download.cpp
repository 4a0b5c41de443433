#include "api/texture_download.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "api/api_hooks.h"
#include "core/run_core.h"
#include "platform/engine/debug.h"

namespace corvend::api {

namespace detail {

namespace {

bool IsInternalV4(std::uint32_t a) {  // host byte order
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000, 8)       // "this" network
         || in(0x0A000000, 8)    // private
         || in(0x64400000, 10)   // shared address space (carrier NAT, cluster networks)
         || in(0x7F000000, 8)    // loopback
         || in(0xA9FE0000, 16)   // link-local, cloud metadata services
         || in(0xAC100000, 12)   // private
         || in(0xC0000000, 24)   // protocol assignments
         || in(0xC0A80000, 16)   // private
         || in(0xC6120000, 15)   // benchmarking
         || in(0xE0000000, 4)    // multicast
         || in(0xF0000000, 4);   // reserved, broadcast
}

bool IsInternalV6(const std::uint8_t* b) {
  static constexpr std::uint8_t kZero[16] = {};
  auto embeddedV4 = [b] {
    return (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
  };
  if (std::memcmp(b, kZero, 12) == 0) return true;  // unspecified, loopback and the old v4-compatible form
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, kMapped, 12) == 0) return IsInternalV4(embeddedV4());
  static constexpr std::uint8_t kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, kNat64, 12) == 0) return IsInternalV4(embeddedV4());
  if ((b[0] & 0xFE) == 0xFC) return true;                  // unique local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // link-local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return true;  // old site-local
  if (b[0] == 0xFF) return true;                           // multicast
  return false;
}

std::string NumericText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

std::string StripBrackets(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool IsNumericHost(const std::string& host) {
  in6_addr v6;
  in_addr v4;
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

}  // namespace

bool IsInternalAddress(const sockaddr* address) {
  if (!address) return true;
  if (address->sa_family == AF_INET)
    return IsInternalV4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  if (address->sa_family == AF_INET6)
    return IsInternalV6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
  return true;  // no other family is a web destination
}

bool IsInternalAddressText(std::string_view numeric) {
  const std::string s = StripBrackets(std::string(numeric));
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET, s.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return IsInternalAddress(reinterpret_cast<const sockaddr*>(&v4));
  }
  if (inet_pton(AF_INET6, s.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    return IsInternalAddress(reinterpret_cast<const sockaddr*>(&v6));
  }
  return false;
}

namespace {
AddressCheck& TestCheck() {
  static AddressCheck check;
  return check;
}
}  // namespace

void SetAddressCheckForTesting(AddressCheck isInternal) { TestCheck() = std::move(isInternal); }

CheckedHost ResolvePublicHost(const std::string& rawHost, int port, const AddressCheck& isInternal) {
  CheckedHost out;
  const std::string host = StripBrackets(rawHost);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (host.empty() || getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
    out.error = "Cannot resolve destination host " + host;
    return out;
  }
  for (const addrinfo* a = list; a; a = a->ai_next) {
    const std::string text = NumericText(a->ai_addr);
    if (isInternal ? isInternal(a->ai_addr) : IsInternalAddress(a->ai_addr)) {
      out.error = "[Corvend] Access denied when trying to download from " + host +
                  ": it resolves to an internal address (" + text + ")";
      out.addresses.clear();
      break;
    }
    if (std::find(out.addresses.begin(), out.addresses.end(), text) == out.addresses.end())
      out.addresses.push_back(text);
  }
  freeaddrinfo(list);
  if (out.error.empty() && out.addresses.empty()) out.error = "Cannot resolve destination host " + host;
  return out;
}

std::string ResolveRedirect(const std::string& base, const std::string& location) {
  CURLU* h = curl_url();
  if (!h) return {};
  std::string out;
  char* full = nullptr;
  if (curl_url_set(h, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(h, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(h, CURLUPART_URL, &full, 0) == CURLUE_OK && full)
    out = full;
  curl_free(full);
  curl_url_cleanup(h);
  return out;
}

}  // namespace detail

namespace {

void CurlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string TrimLine(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

// Off the main thread: the lookup and check, then (without the proxy) the pinned transfer.
struct TextureDownload::Worker {
  std::string url, host;
  int port = 0;
  bool fetch = false;
  detail::AddressCheck isInternal;  // empty: detail::IsInternalAddress

  std::atomic<bool> done{false};
  std::atomic<bool> abort{false};
  // Written before `done`, read after it.
  detail::CheckedHost check;
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string statusLine, location, curlError;
  std::vector<std::uint8_t> body;
  bool tooLarge = false;
  bool refusedAddress = false;

  static size_t OnBody(char* p, size_t size, size_t n, void* self) {
    auto* w = static_cast<Worker*>(self);
    const size_t len = size * n;
    if (w->body.size() + len > kMaxBodyBytes) {
      w->tooLarge = true;
      return 0;
    }
    w->body.insert(w->body.end(), p, p + len);
    return len;
  }
  static size_t OnHeader(char* p, size_t size, size_t n, void* self) {
    auto* w = static_cast<Worker*>(self);
    const std::string line(p, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
      w->statusLine = TrimLine(line);
      w->location.clear();
    } else if (line.size() > 9 && strncasecmp(line.c_str(), "location:", 9) == 0) {
      std::string v = TrimLine(line.substr(9));
      v.erase(0, v.find_first_not_of(' '));
      w->location = v;
    }
    return size * n;
  }
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Worker*>(self)->abort ? 1 : 0;
  }
  // The last gate: whatever the resolver said, no socket opens to an internal address.
  static curl_socket_t OnOpenSocket(void* self, curlsocktype, curl_sockaddr* a) {
    auto* w = static_cast<Worker*>(self);
    if (w->isInternal ? w->isInternal(&a->addr) : detail::IsInternalAddress(&a->addr)) {
      w->refusedAddress = true;
      return CURL_SOCKET_BAD;
    }
    return socket(a->family, a->socktype, a->protocol);
  }

  void Run() {
    check = detail::ResolvePublicHost(host, port, isInternal);
    if (check.error.empty() && fetch && !abort) Transfer();
    done = true;
  }

  void Transfer() {
    CURL* c = curl_easy_init();
    if (!c) {
      code = CURLE_FAILED_INIT;
      curlError = "Cannot start the transfer";
      return;
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* pin = nullptr;
    const std::string bare = detail::StripBrackets(host);
    if (!detail::IsNumericHost(bare)) {  // a numeric host is connected to as it is
      std::string entry = bare + ":" + std::to_string(port) + ":";
      for (size_t i = 0; i < check.addresses.size(); ++i) {
        const std::string& a = check.addresses[i];
        entry += (i ? "," : "") + (a.find(':') != std::string::npos ? "[" + a + "]" : a);
      }
      pin = curl_slist_append(pin, entry.c_str());
      curl_easy_setopt(c, CURLOPT_RESOLVE, pin);
    }
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // never an environment proxy
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(kTimeoutSeconds));
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    code = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curlError = errbuf[0] ? errbuf : curl_easy_strerror(code);
    curl_slist_free_all(pin);
    curl_easy_cleanup(c);
  }
};

EgressPolicy TextureDownload::PolicyFor(core::LuauContext caller) {
  // A client's own network (its router, services on the player's machine) is as much
  // out of a creator's reach as a server's.
  return caller == core::LuauContext::Protected ? EgressPolicy::Open : EgressPolicy::PublicOnly;
}

TextureDownload::TextureDownload(EgressPolicy policy, Ref<ResultTask> task) : policy_(policy), task_(std::move(task)) {}

TextureDownload::~TextureDownload() {
  if (worker_) worker_->abort = true;  // the detached thread owns its share and ends on its own
}

Ref<TextureDownload::ResultTask> TextureDownload::Start(const std::string& url, EgressPolicy policy) {
  CurlInit();
  auto task = engine::MakeRef<ResultTask>();
  auto op = engine::MakeRef<TextureDownload>(policy, task);
  op->Begin(url);
  if (!op->isDone()) op->StartPolling();
  return task;
}

void TextureDownload::Begin(const std::string& url) {
  url_ = url;
  if (policy_ == EgressPolicy::Open) {
    SendThroughEngine(url);
    return;
  }
  engine::Uri uri;
  if (!engine::Uri::Parse(url, uri) || (uri.scheme != "http" && uri.scheme != "https")) {
    Fail("Malformed URL '" + url + "'", "");
    return;
  }
  worker_ = std::make_shared<Worker>();
  worker_->url = url;
  worker_->host = uri.host;
  worker_->port = uri.port;
  worker_->fetch = ApiHooks::content == nullptr || !ApiHooks::content->IsWebProxyActive();
  worker_->isInternal = detail::TestCheck();
  std::thread([w = worker_] { w->Run(); }).detach();
}

void TextureDownload::SendThroughEngine(const std::string& url) {
  try {
    request_ = engine::WebRequestTexture::GetTexture(url);
    request_->timeout = kTimeoutSeconds;
    if (ApiHooks::content != nullptr) ApiHooks::content->ApplyWebProxy(request_.get());
    request_->SendWebRequest();
  } catch (const std::exception& e) {
    request_ = nullptr;
    Fail(e.what(), "");
  }
}

void TextureDownload::Poll() {
  if (worker_) {
    if (!worker_->done) return;
    const std::shared_ptr<Worker> w = std::move(worker_);
    if (!w->check.error.empty()) return Fail(w->check.error, "");
    if (!w->fetch) return SendThroughEngine(url_);  // checked; the proxy makes the connection
    if (w->code != CURLE_OK) {
      if (w->tooLarge) return Fail("Download exceeds the limit of " + std::to_string(kMaxBodyBytes) + " bytes", "");
      if (w->refusedAddress) return Fail("[Corvend] Access denied when trying to connect to an internal address", "");
      return Fail(w->curlError, "");
    }
    std::string requestError, handlerError;
    Ref<engine::Texture2D> texture;
    if (w->status >= 200 && w->status < 300) {
      texture = engine::MakeRef<engine::Texture2D>(2, 2);
      std::string why;
      if (!texture->LoadImage(w->body, false, &why)) {
        texture = nullptr;
        requestError = "Data Processing Error, see Download Handler error";
        handlerError = "Failed to decode the downloaded texture: " + why;
      }
    } else if (w->status >= 400) {
      requestError = w->statusLine.empty() ? "HTTP/1.1 " + std::to_string(w->status) : w->statusLine;
    }
    return OnAnswer(w->status, w->location, requestError, handlerError, texture);
  }
  if (request_) {
    if (!request_->isDone()) return;
    const Ref<engine::WebRequest> r = std::move(request_);
    const engine::DownloadHandler* handler = r->downloadHandler();
    return OnAnswer(r->responseCode(), r->GetResponseHeader("Location"), r->error(),
                    handler ? handler->error() : std::string(),
                    Ref<engine::Texture2D>(engine::DownloadHandlerTexture::GetContent(r.get())));
  }
}

void TextureDownload::OnAnswer(long status, const std::string& location, const std::string& requestError,
                               const std::string& handlerError, Ref<engine::Texture2D> texture) {
  if (status >= 300 && status < 400 && !location.empty()) {
    if (++hops_ > kMaxRedirects) return Fail("Too many redirects", "", status);
    const std::string next = detail::ResolveRedirect(url_, location);
    if (next.empty()) return Fail("Bad redirect location '" + location + "'", "", status);
    return Begin(next);
  }
  if (texture) {
    task_->SetResult(std::move(texture));
    Complete();
    return;
  }
  Fail(requestError.empty() ? "HTTP " + std::to_string(status) : requestError, handlerError, status);
}

void TextureDownload::Fail(const std::string& requestError, const std::string& handlerError, long status) {
  if (status != kNotFound) engine::Debug::LogError("Download texture failed. " + requestError + " " + handlerError);
  task_->SetResult(nullptr);
  if (!isDone()) Complete();
}

}  // namespace corvend::api
