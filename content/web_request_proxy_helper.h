#pragma once
// Sends the outgoing web requests of an allocated game server through the cluster's
// egress proxy. The allocation sets the credentials; until then requests go out as they
// are. The proxy is a setting, read from the environment on first use: its whole base
// URL (CORVEND_EGRESS_PROXY_URL, http or https, e.g. "https://egress.internal:8443/proxy"),
// else its host and port (CORVEND_EGRESS_PROXY_HOST and CORVEND_EGRESS_PROXY_PORT) over
// plain HTTP as the in-cluster proxy speaks it; SetProxyAddress and SetProxyUrl set it
// directly. The credentials travel in a header; nothing here logs headers.

#include <string>

#include "platform/engine/web/web_request.h"

namespace corvend::content {

class WebRequestProxyHelper {
 public:
  static constexpr const char* kDefaultProxyHost = "egress-proxy";
  static constexpr int kDefaultProxyPort = 8080;
  static constexpr const char* kProxyPath = "/proxy";
  static constexpr const char* kHostHeader = "x-vornproxy-host";
  static constexpr const char* kPortHeader = "x-vornproxy-port";
  static constexpr const char* kProtoHeader = "x-vornproxy-proto";
  static constexpr const char* kAuthorizationHeader = "x-vornproxy-authorization";

  // Empty until the allocation sets the server's token.
  static inline std::string ProxyAuthCredentials;

  static bool IsProxyActive() { return !ProxyAuthCredentials.empty(); }
  static constexpr const char* kProxyUrlVariable = "CORVEND_EGRESS_PROXY_URL";
  static void SetProxyAddress(std::string host, int port = kDefaultProxyPort);
  // A whole base URL, http or https (a trailing "/" is dropped); false, leaving the
  // setting as it was, for anything else or a URL with a query or user info.
  static bool SetProxyUrl(const std::string& url);
  // The URL setting, else "http://" + host + ":" + port + "/proxy".
  static std::string ProxyBaseUrl();

  // With credentials set, rewrites the request to the proxy (base + path + "?" + query)
  // and adds the target and credential headers. Redirects are then not followed by the
  // transfer: a followed redirect would leave the proxy and carry the credentials to
  // whatever host the answer names. Without credentials the request is unchanged. Does
  // not send it. A request whose URL cannot be parsed is left unchanged (it fails on send).
  static engine::WebRequest* ApplyProxySettings(engine::WebRequest* request);

  // Start-up hook: no credentials, proxy address from the environment or the defaults.
  static void Reset();
};

}  // namespace corvend::content
