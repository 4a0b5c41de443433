// Web downloads from a Game script on a player's machine: loopback and private addresses
// (the player's router, services on their machine) are out of reach, as on a server.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/run_core.h"
#include "platform/engine/media/texture2d.h"
#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

class WebRoutes : public SandboxEscape {
 protected:
  static void SetUpTestSuite() {
    SandboxEscape::SetUpTestSuite();
    server_ = new httplib::Server();
    const auto png = engine::Texture2D(2, 2).EncodeToPNG();
    server_->Get("/tex.png", [body = std::string(png.begin(), png.end())](const httplib::Request&,
                                                                         httplib::Response& res) {
      ++hits_;
      res.set_content(body, "image/png");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void TearDownTestSuite() {
    server_->stop();
    thread_.join();
    delete server_;
  }
  void SetUp() override {
    SandboxEscape::SetUp();
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    hits_ = 0;
  }

  // Downloads each URL in turn and prints whether a texture came back.
  ScriptRun Download(const std::vector<std::string>& urls, core::LuauContext context) {
    std::string source;
    for (const std::string& url : urls)
      source += "print(\"" + url + "\", Bridge:DownloadTexture2DYielding(\"" + url + "\") ~= nil)\n";
    source += "print(\"done\")\n";
    return Run(source, context, 300, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  }
  static std::string At(const std::string& host) { return "http://" + host + ":" + std::to_string(port_) + "/tex.png"; }

  static inline httplib::Server* server_ = nullptr;
  static inline std::thread thread_;
  static inline int port_ = 0;
  static inline std::atomic<int> hits_{0};
};

TEST_F(WebRoutes, GameDownloadsOnAClientReachNoInternalAddress) {
  ASSERT_TRUE(core::RunCore::IsClient());
  const std::vector<std::string> urls = {At("127.0.0.1"), At("localhost"), At("[::1]"), At("127.1.2.3"),
                                         "http://192.168.1.1/tex.png", "http://169.254.169.254/latest"};
  const ScriptRun r = Download(urls, core::LuauContext::Game);
  std::string expected;
  for (const std::string& url : urls) expected += url + "\tfalse\n";
  EXPECT_EQ(r.out, expected + "done\n") << r.err;
  EXPECT_EQ(Count(r.err, "it resolves to an internal address"), urls.size()) << r.err;
  EXPECT_EQ(hits_, 0);
}

TEST_F(WebRoutes, PlatformDownloadsStillReachTheLocalServer) {
  // A control for the test above: the server answers, and the platform's scripts may use it.
  const ScriptRun r = Download({At("127.0.0.1")}, core::LuauContext::Protected);
  EXPECT_EQ(r.out, At("127.0.0.1") + "\ttrue\ndone\n") << r.err;
  EXPECT_EQ(hits_, 1);
}

}  // namespace
}  // namespace corvend::security
