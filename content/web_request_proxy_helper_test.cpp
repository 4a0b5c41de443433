/*
 * Checks the request rewriting by its visible results: the URL, the added headers and the redirect
 * limit. The requests are built and inspected but never sent. Because the credentials and the
 * proxy address are static, the fixture resets them around each test, and each test then sets just
 * what it needs.
 */
#include "content/web_request_proxy_helper.h"

#include <gtest/gtest.h>

namespace corvend::content {
namespace {

using engine::WebRequest;

// Resetting before as well as after keeps a test independent of state left by code outside this
// fixture.
class ProxyRule : public ::testing::Test {
 protected:
  void SetUp() override { WebRequestProxyHelper::Reset(); }
  void TearDown() override { WebRequestProxyHelper::Reset(); }
};

TEST_F(ProxyRule, WithoutCredentialsRequestsGoOutUnchanged) {
  auto r = WebRequest::Get("https://cdn.example.com/a/b.png?x=1");
  EXPECT_EQ(WebRequestProxyHelper::ApplyProxySettings(r.get()), r.get());
  EXPECT_EQ(r->url(), "https://cdn.example.com/a/b.png?x=1");
  EXPECT_EQ(r->GetRequestHeader(WebRequestProxyHelper::kAuthorizationHeader), "");
  // Shows that the limit starts above zero, so the zero expected after a rewrite comes from the
  // rewrite.
  EXPECT_GT(r->redirectLimit, 0);
}

TEST_F(ProxyRule, WithCredentialsTheRequestGoesToTheProxy) {
  // Set explicitly so that the expected URLs do not depend on the environment.
  WebRequestProxyHelper::SetProxyAddress("egress.internal", 8080);
  WebRequestProxyHelper::ProxyAuthCredentials = "server-token";
  struct Case {
    const char* url;
    const char* rewritten;
    const char* host;
    const char* port;
    const char* proto;
  };
  // The cases cover a query with several parameters, an explicit port, and a URL without a path,
  // which gains a "/". Where no port is given, the header carries the scheme's default, 443 or 80.
  const Case cases[] = {
      {"https://cdn.example.com/a/b.png?x=1&y=2", "http://egress.internal:8080/proxy/a/b.png?x=1&y=2",
       "cdn.example.com", "443", "https"},
      {"http://api.example.com:9000/v1", "http://egress.internal:8080/proxy/v1", "api.example.com", "9000", "http"},
      {"http://example.com", "http://egress.internal:8080/proxy/", "example.com", "80", "http"},
  };
  for (const Case& c : cases) {
    auto r = WebRequest::Get(c.url);
    WebRequestProxyHelper::ApplyProxySettings(r.get());
    EXPECT_EQ(r->url(), c.rewritten);
    EXPECT_EQ(r->GetRequestHeader(WebRequestProxyHelper::kHostHeader), c.host);
    EXPECT_EQ(r->GetRequestHeader(WebRequestProxyHelper::kPortHeader), c.port);
    EXPECT_EQ(r->GetRequestHeader(WebRequestProxyHelper::kProtoHeader), c.proto);
    EXPECT_EQ(r->GetRequestHeader(WebRequestProxyHelper::kAuthorizationHeader), "server-token");
    // A followed redirect would carry the credential header past the proxy.
    EXPECT_EQ(r->redirectLimit, 0) << c.url;
  }
}

TEST_F(ProxyRule, AnUnparsableUrlIsLeftToFailOnSend) {
  // With credentials set, the request can stay unchanged only because its URL does not parse; the
  // null request below likewise gets past the credentials check.
  WebRequestProxyHelper::ProxyAuthCredentials = "t";
  auto r = WebRequest::Get("not a url");
  WebRequestProxyHelper::ApplyProxySettings(r.get());
  EXPECT_EQ(r->url(), "not a url");
  EXPECT_EQ(r->GetRequestHeader(WebRequestProxyHelper::kAuthorizationHeader), "");
  EXPECT_EQ(WebRequestProxyHelper::ApplyProxySettings(nullptr), nullptr);
}

TEST_F(ProxyRule, TheProxyMayBeAnHttpsUrlAndAnythingElseIsRefused) {
  WebRequestProxyHelper::ProxyAuthCredentials = "server-token";
  // The trailing "/" has to go, or joining "/a" would give "/proxy//a".
  ASSERT_TRUE(WebRequestProxyHelper::SetProxyUrl("https://egress.example:8443/proxy/"));
  auto r = WebRequest::Get("https://cdn.example.com/a?x=1");
  WebRequestProxyHelper::ApplyProxySettings(r.get());
  EXPECT_EQ(r->url(), "https://egress.example:8443/proxy/a?x=1");
  EXPECT_EQ(r->GetRequestHeader(WebRequestProxyHelper::kAuthorizationHeader), "server-token");
  // In turn: a wrong scheme, user info, a query, a missing scheme and an empty string.
  for (const char* bad : {"ftp://egress.example/proxy", "https://user:pw@egress.example/proxy",
                          "https://egress.example/proxy?x=1", "egress.example:8080", ""}) {
    EXPECT_FALSE(WebRequestProxyHelper::SetProxyUrl(bad)) << bad;
    // A refused URL must leave the earlier setting in force, so this is checked after each one.
    EXPECT_EQ(WebRequestProxyHelper::ProxyBaseUrl(), "https://egress.example:8443/proxy") << bad;
  }
}

}  // namespace
}  // namespace corvend::content
