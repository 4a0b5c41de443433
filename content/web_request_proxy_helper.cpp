#include "content/web_request_proxy_helper.h"

#include <cstdlib>
#include <optional>

#include "platform/engine/startup_hooks.h"

namespace corvend::content {

namespace {

struct ProxyAddress {
  std::string host;
  int port;
};

ProxyAddress FromEnvironment() {
  ProxyAddress a{WebRequestProxyHelper::kDefaultProxyHost, WebRequestProxyHelper::kDefaultProxyPort};
  if (const char* h = std::getenv("CORVEND_EGRESS_PROXY_HOST"); h && *h) a.host = h;
  if (const char* p = std::getenv("CORVEND_EGRESS_PROXY_PORT"); p && *p) {
    const int port = std::atoi(p);
    if (port > 0 && port < 65536) a.port = port;
  }
  return a;
}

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

void WebRequestProxyHelper::SetProxyAddress(std::string host, int port) { Address() = ProxyAddress{std::move(host), port}; }

std::string WebRequestProxyHelper::ProxyBaseUrl() {
  const ProxyAddress& a = CurrentAddress();
  return "http://" + a.host + ":" + std::to_string(a.port) + kProxyPath;
}

engine::WebRequest* WebRequestProxyHelper::ApplyProxySettings(engine::WebRequest* request) {
  if (!request || ProxyAuthCredentials.empty()) return request;
  engine::Uri uri;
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
