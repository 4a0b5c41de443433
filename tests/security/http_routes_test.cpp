// HttpManager from a Game script on a game server: loopback, private and link-local
// addresses (the machine's and the cluster's services) are out of reach, by number, by
// name and through a redirect. The platform's own scripts, and a player's process, are
// not held to this.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/run_core.h"
#include "platform/engine/web/web_egress.h"
#include "tests/security/security_fixture.h"

namespace corvend::security {
namespace {

struct Peer {
  httplib::Server server;
  std::thread thread;
  std::string address;
  int port = 0;
  std::atomic<int> hits{0};

  explicit Peer(std::string bindTo) : address(std::move(bindTo)) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      if (req.has_param("to")) return res.set_redirect(req.get_param_value("to"));
      res.set_content("inside", "text/plain");
    };
    server.Get("/x", serve);
    server.Post("/x", serve);
    port = server.bind_to_any_port(address);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Peer() {
    server.stop();
    thread.join();
  }
  std::string At(const std::string& host) const { return "http://" + host + ":" + std::to_string(port) + "/x"; }
};

class HttpRoutes : public SandboxEscape {
 protected:
  static void SetUpTestSuite() {
    SandboxEscape::SetUpTestSuite();
    outside_ = new Peer("127.0.0.1");
    inside_ = new Peer("127.0.0.2");
  }
  static void TearDownTestSuite() {
    delete outside_;
    delete inside_;
  }
  void SetUp() override {
    SandboxEscape::SetUp();
    outside_->hits = inside_->hits = 0;
  }
  void TearDown() override {
    engine::egress::SetAddressCheckForTesting({});
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    SandboxEscape::TearDown();
  }

  // Calls each URL in turn (GET, and POST for the first) and prints success and error.
  ScriptRun Call(const std::vector<std::string>& urls, core::LuauContext context) {
    std::string source;
    for (const std::string& url : urls)
      source += "do local r = HttpManager:GetAsync(\"" + url + "\") print(r.success, r.data, r.error) end\n";
    source += "do local r = HttpManager:PostAsync(\"" + urls.front() +
              "\", \"{}\") print(r.success, r.data, r.error) end\nprint(\"done\")\n";
    return Run(source, context, 400, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(3)); });
  }

  static inline Peer* outside_ = nullptr;
  static inline Peer* inside_ = nullptr;
};

TEST_F(HttpRoutes, AServersGameScriptReachesNoInternalAddress) {
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  const std::vector<std::string> urls = {outside_->At("127.0.0.1"), outside_->At("localhost"), outside_->At("[::1]"),
                                         inside_->At("127.0.0.2"), "http://10.0.0.1/x", "http://169.254.169.254/latest"};
  const ScriptRun r = Call(urls, core::LuauContext::Game);
  EXPECT_FALSE(r.failed) << r.err;  // refused as answers, nothing thrown
  EXPECT_EQ(Count(r.out, "false\t\t[Corvend] Access denied"), urls.size() + 1) << r.out;
  EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
  EXPECT_EQ(outside_->hits + inside_->hits, 0);
}

TEST_F(HttpRoutes, ARedirectToAnInternalAddressIsRefused) {
  // 127.0.0.1 stands in for a public host here; everything else counts as internal.
  engine::egress::SetAddressCheckForTesting([](const sockaddr* a) {
    return a->sa_family != AF_INET || ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) != 0x7F000001;
  });
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  const ScriptRun r = Call({outside_->At("127.0.0.1") + "?to=" + inside_->At("127.0.0.2")}, core::LuauContext::Game);
  EXPECT_EQ(Count(r.out, "false\t\t" + std::string(engine::egress::kRefusedConnection)), 2u) << r.out << r.err;
  EXPECT_EQ(outside_->hits, 2);
  EXPECT_EQ(inside_->hits, 0);
}

TEST_F(HttpRoutes, PlatformScriptsAreNotRestrictedAndGamesArentOnAPlayersMachineEither) {
  // The control: a platform script follows the same redirect to the inside server.
  const std::string hop = outside_->At("127.0.0.1") + "?to=" + inside_->At("127.0.0.2");
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  const ScriptRun platform = Call({hop}, core::LuauContext::Protected);
  EXPECT_EQ(Count(platform.out, "true\tinside\t"), 2u) << platform.out << platform.err;
  EXPECT_EQ(inside_->hits, 2);  // POST too follows the redirect
  // A game's script on a player's machine does not reach the player's own network.
  core::RunCore::SetProcessRole(core::RunCore::Role::Client);
  const ScriptRun player = Call({hop}, core::LuauContext::Game);
  EXPECT_EQ(Count(player.out, "false\t\t[Corvend] Access denied"), 2u) << player.out << player.err;
  EXPECT_EQ(outside_->hits, 2);
  EXPECT_EQ(inside_->hits, 2);
}

}  // namespace
}  // namespace corvend::security
