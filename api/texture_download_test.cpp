// The texture download against a real HTTP server on 127.0.0.1.
#include "api/texture_download.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "content/web_request_proxy_helper.h"
#include "core/run_core.h"
#include "platform/engine/web/web_egress.h"
#include "platform/engine/detail/engine_test_support.h"

namespace corvend::api {
namespace {

using content::WebRequestProxyHelper;

constexpr const char* kPublicHost = "93.184.216.34";  // a public address; only the proxy answers for it

// One HTTP server serves the whole suite and plays two parts: the site itself and, under /proxy/,
// the egress proxy. The two hit counters tell which way a request came. Proxy settings, address
// check and process role outlive a single test, so they are put back around each one.
class DownloadTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() {
    server = new httplib::Server();
    // Width and height differ and only the far corner is set to blue, so a swapped size or a
    // picture that was not really decoded would show.
    engine::Texture2D t(3, 2);
    t.SetPixel(2, 1, engine::Color(0, 0, 1, 1));
    const auto png = t.EncodeToPNG();
    pngBody = std::string(png.begin(), png.end());
    server->Get("/tex.png", [](const httplib::Request&, httplib::Response& res) {
      ++directHits;
      res.set_content(pngBody, "image/png");
    });
    server->Get("/missing.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server->Get("/broken.png", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("oops", "text/plain");
    });
    // The status stays a success here, so only the decoding of the body can fail.
    server->Get("/noimage.png", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    // The egress proxy: serves only requests that carry the credentials and a target.
    server->Get(R"(/proxy/(.*))", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value(WebRequestProxyHelper::kAuthorizationHeader) != "token" ||
          req.get_header_value(WebRequestProxyHelper::kHostHeader) != kPublicHost) {
        res.status = 403;
        return;
      }
      // The part after /proxy/ is the path asked of the target, so a download of "/hop" arrives as
      // "hop".
      const std::string path = req.matches[1];
      // Counted after the credentials check, so a request answered with 403 does not show up in
      // the number.
      ++proxyHits;
      if (path == "hop") return res.set_redirect(std::string("http://") + kPublicHost + "/img.png");
      if (path == "inside") return res.set_redirect("http://10.1.2.3/admin");
      res.set_content(pngBody, "image/png");
    });
    // Binding happens before the thread starts, so the port the system picked is known to the
    // tests. The wait below holds them back until the server is listening.
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void TearDownTestSuite() {
    // Stopping makes the listening call return, which lets the join finish; the server is deleted
    // only once its thread no longer uses it.
    server->stop();
    thread.join();
    delete server;
  }
  void SetUp() override {
    EngineTest::SetUp();
    WebRequestProxyHelper::Reset();
    // The counters are shared by the suite, so each test starts its counts from zero.
    directHits = proxyHits = 0;
  }
  void TearDown() override {
    // An empty function removes the check a test has put in, even if that test ended early.
    engine::egress::SetAddressCheckForTesting({});
    WebRequestProxyHelper::Reset();
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    EngineTest::TearDown();
  }
  static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  Ref<engine::Texture2D> Download(const std::string& url, EgressPolicy policy) {
    auto task = TextureDownload::Start(url, policy);
    // Stepping the clock drives the polling, and the sleep gives the server's thread real time to
    // answer. The limit of 1000 rounds is 10 seconds of engine time, below the request's own
    // timeout of 60, and at least 2 seconds of real time.
    for (int i = 0; i < 1000 && !task->IsCompleted(); ++i) {
      clock.StepFrame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Needed because many tests expect no texture: a download that never ended also returns null,
    // and this line makes it fail.
    EXPECT_TRUE(task->IsCompleted());
    return task->IsCompleted() ? task->Result() : nullptr;
  }
  bool LoggedFailure() const { return Logged(engine::LogType::Error, "Download texture failed. "); }

  static inline httplib::Server* server = nullptr;
  static inline std::thread thread;
  static inline int port = 0;
  static inline std::string pngBody;
  static inline std::atomic<int> directHits{0}, proxyHits{0};
};

TEST_F(DownloadTest, AnswersOfTheServer) {
  Ref<engine::Texture2D> t = Download(Url("/tex.png"), EgressPolicy::Open);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width(), 3);
  EXPECT_EQ(t->GetPixel(2, 1), engine::Color(0, 0, 1, 1));
  EXPECT_FALSE(LoggedFailure());

  EXPECT_FALSE(Download(Url("/missing.png"), EgressPolicy::Open));
  EXPECT_FALSE(LoggedFailure());  // a 404 is quiet

  EXPECT_FALSE(Download(Url("/broken.png"), EgressPolicy::Open));
  // The text after the prefix is the request's own error, here the status line, and not the "HTTP
  // 500" fallback.
  EXPECT_TRUE(Logged(engine::LogType::Error, "Download texture failed. HTTP/1.1 500"));

  // Drops the lines of the 500 answer, so the next check sees only what this download logs.
  logged.clear();
  EXPECT_FALSE(Download(Url("/noimage.png"), EgressPolicy::Open));
  EXPECT_TRUE(Logged(engine::LogType::Error, "Failed to decode the downloaded texture"));
}

TEST_F(DownloadTest, GameDownloadsNeverReachInternalAddresses) {
  // The player's own network is kept from a creator's script as much as a server's.
  for (const auto role : {core::RunCore::Role::Client, core::RunCore::Role::DedicatedServer}) {
    // PolicyFor takes only the caller's context; running both roles pins down that a client gets
    // no looser rule than a server.
    core::RunCore::SetProcessRole(role);
    EXPECT_EQ(TextureDownload::PolicyFor(core::LuauContext::Game), EgressPolicy::PublicOnly);
    EXPECT_EQ(TextureDownload::PolicyFor(core::LuauContext::Protected), EgressPolicy::Open);
  }
  // Loopback is tried as an IPv4 literal, as a host name and as an IPv6 literal, then a link-local
  // address.
  for (const std::string& url : {Url("/tex.png"), "http://localhost:" + std::to_string(port) + "/tex.png",
                                "http://[::1]:" + std::to_string(port) + "/tex.png", std::string("http://169.254.169.254/")}) {
    // Without this, the error logged for an earlier URL would satisfy the check for the next one.
    logged.clear();
    EXPECT_FALSE(Download(url, EgressPolicy::PublicOnly)) << url;
    EXPECT_TRUE(Logged(engine::LogType::Error, "internal address")) << url;
  }
  // The IPv4 loopback URL points at the running server, so a zero here shows that it was refused
  // before the request arrived, not merely that the answer was dropped.
  EXPECT_EQ(directHits, 0);
  EXPECT_FALSE(Download("ftp://example.com/x.png", EgressPolicy::PublicOnly));
}

TEST_F(DownloadTest, ThePinnedTransferConnectsOnlyThroughTheGate) {
  // Every IP address counts as public here, so the pinned transfer can reach this server.
  engine::egress::SetAddressCheckForTesting([](const sockaddr* a) { return a->sa_family != AF_INET && a->sa_family != AF_INET6; });
  // A host name is used so that the transfer has to look up its address first.
  Ref<engine::Texture2D> t = Download("http://localhost:" + std::to_string(port) + "/tex.png", EgressPolicy::PublicOnly);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width(), 3);
  EXPECT_EQ(directHits, 1);

  // The lookup's one address passes; the connection to it does not: nothing reaches the server.
  auto calls = std::make_shared<std::atomic<int>>(0);
  // The check returns true for an address to refuse. fetch_add gives the old value, so the first
  // call compares 0 > 0 and lets the address pass, and the second compares 1 > 0 and refuses it.
  engine::egress::SetAddressCheckForTesting([calls](const sockaddr*) { return calls->fetch_add(1) > 0; });
  EXPECT_FALSE(Download(Url("/tex.png"), EgressPolicy::PublicOnly));
  EXPECT_TRUE(Logged(engine::LogType::Error, "connect to an internal address"));
  // Two calls: one for the looked-up address, one for the connection.
  EXPECT_EQ(calls->load(), 2);
  // Still the 1 from the first download, so the refused connection brought no request.
  EXPECT_EQ(directHits, 1);
  engine::egress::SetAddressCheckForTesting({});
}

TEST_F(DownloadTest, ThroughTheProxyEachRedirectHopIsCheckedAndProxied) {
  // The proxy is this same test server, so an answer for the public host can only have come
  // through its /proxy/ route.
  WebRequestProxyHelper::SetProxyAddress("127.0.0.1", port);
  WebRequestProxyHelper::ProxyAuthCredentials = "token";
  const std::string target = std::string("http://") + kPublicHost;
  EXPECT_TRUE(Download(target + "/img.png", EgressPolicy::PublicOnly));
  EXPECT_EQ(proxyHits, 1);
  EXPECT_TRUE(Download(target + "/hop", EgressPolicy::PublicOnly));  // the second hop goes through the proxy too
  // Two more than before: one request for "hop" and one for the image it redirects to.
  EXPECT_EQ(proxyHits, 3);
  EXPECT_FALSE(Download(target + "/inside", EgressPolicy::PublicOnly));
  EXPECT_TRUE(Logged(engine::LogType::Error, "internal address (10.1.2.3)"));
  // One more, for "inside" alone: its redirect to a private address is refused before a second
  // request goes out.
  EXPECT_EQ(proxyHits, 4);
  EXPECT_FALSE(Download(Url("/tex.png"), EgressPolicy::PublicOnly));  // a loopback target is refused before the proxy
  EXPECT_EQ(proxyHits, 4);
}

}  // namespace
}  // namespace corvend::api
