/*
 * Rewrites a web request so that it goes to the egress proxy, with its real target carried in
 * headers. Two pieces of static state steer this: the credentials, which switch the rewriting on,
 * and the proxy address, which is read from the environment on first use unless a setter came
 * first. Reset clears both, so the next use reads the environment again.
 */
#include "content/web_request_proxy_helper.h"

#include <cstdlib>
#include <optional>

#include "platform/engine/debug.h"
#include "platform/engine/startup_hooks.h"

namespace corvend::content {

namespace {

// A non-empty `base` wins; `host` and `port` then go unused.
struct ProxyAddress {
  std::string host;
  int port;
  std::string base;  // a whole base URL when set
};

// An http or https URL with a host, no user info and no query or fragment, without a
// trailing "/"; empty when it is not one.
std::string BaseUrl(const std::string& url) {
  engine::Uri u;
  if (!engine::Uri::Parse(url, u) || (u.scheme != "http" && u.scheme != "https") || u.host.empty()) return {};
  if (url.find_first_of("?#") != std::string::npos) return {};
  const std::size_t authority = url.find("://") + 3;
  const std::size_t pathStart = url.find('/', authority);
  if (url.substr(authority, pathStart - authority).find('@') != std::string::npos) return {};
  std::string base = url;
  while (base.size() > authority && base.back() == '/') base.pop_back();
  return base;
}

ProxyAddress FromEnvironment() {
  ProxyAddress a{WebRequestProxyHelper::kDefaultProxyHost, WebRequestProxyHelper::kDefaultProxyPort, {}};
  if (const char* u = std::getenv(WebRequestProxyHelper::kProxyUrlVariable); u && *u) {
    a.base = BaseUrl(u);
    // Not the plain in-cluster default: a wrong setting must not send the token elsewhere.
    if (a.base.empty()) {
      engine::Debug::LogError(std::string(WebRequestProxyHelper::kProxyUrlVariable) +
                              " is not an http or https URL without user info or query; proxied requests will fail");
      a.base = "https://invalid.invalid/proxy";
    }
  }
  if (const char* h = std::getenv("CORVEND_EGRESS_PROXY_HOST"); h && *h) a.host = h;
  if (const char* p = std::getenv("CORVEND_EGRESS_PROXY_PORT"); p && *p) {
    // atoi gives 0 for text that is no number, so that, like "70000", leaves the default port in
    // place.
    const int port = std::atoi(p);
    if (port > 0 && port < 65536) a.port = port;
  }
  return a;
}

// An empty optional means the address has not been settled yet.
std::optional<ProxyAddress>& Address() {
  static std::optional<ProxyAddress> address;
  return address;
}

const ProxyAddress& CurrentAddress() {
  if (!Address()) Address() = FromEnvironment();
  return *Address();
}

const engine::StartupHook kReset{engine::StartupPhase::SubsystemRegistration, "WebRequestProxyHelper.Reset",
                                 &WebRequestProxyHelper::Reset};

}  // namespace

// Replaces the whole address, so a base URL set earlier no longer applies.
void WebRequestProxyHelper::SetProxyAddress(std::string host, int port) {
  Address() = ProxyAddress{std::move(host), port, {}};
}

bool WebRequestProxyHelper::SetProxyUrl(const std::string& url) {
  std::string base = BaseUrl(url);
  if (base.empty()) return false;
  Address() = ProxyAddress{kDefaultProxyHost, kDefaultProxyPort, std::move(base)};
  return true;
}

std::string WebRequestProxyHelper::ProxyBaseUrl() {
  const ProxyAddress& a = CurrentAddress();
  if (!a.base.empty()) return a.base;
  return "http://" + a.host + ":" + std::to_string(a.port) + kProxyPath;
}

engine::WebRequest* WebRequestProxyHelper::ApplyProxySettings(engine::WebRequest* request) {
  if (!request || ProxyAuthCredentials.empty()) return request;
  engine::Uri uri;
  // Parsed before SetUrl, since the headers below need the original host, port and scheme.
  if (!engine::Uri::Parse(request->url(), uri)) return request;
  request->SetUrl(ProxyBaseUrl() + uri.path + (uri.query.empty() ? "" : "?" + uri.query));
  request->SetRequestHeader(kHostHeader, uri.host);
  request->SetRequestHeader(kPortHeader, std::to_string(uri.port));
  if (!uri.scheme.empty()) request->SetRequestHeader(kProtoHeader, uri.scheme);
  request->SetRequestHeader(kAuthorizationHeader, ProxyAuthCredentials);
  request->SetProxiedDestination(uri.host, uri.port);
  request->redirectLimit = 0;
  return request;
}

void WebRequestProxyHelper::Reset() {
  ProxyAuthCredentials.clear();
  Address().reset();
}

}  // namespace corvend::content
