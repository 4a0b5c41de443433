// `corvend server` under the stand-ins: the orchestrator's agent, the content server over
// the packed demo, the deployment service and the game coordinator run in this process on
// 127.0.0.1; the server is the real program in a child process, and a bare networking
// client of this process joins it over UDP on loopback.
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/network_codecs.h"
#include "net/testing/peer_process.h"
#include "platform/engine/engine.h"
#include "platform/netfw/network.h"
#include "standins/orchestrator_agent.h"
#include "standins/standins.h"
#include "tests/corvend_run_fixture.h"

namespace corvend::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
// Generous: a sanitized server compiles and loads on a shared machine.
constexpr auto kWait = std::chrono::seconds(120);

// The server's process: stdout and stderr read as lines, its exit status kept; killed at
// once if the test ends while it runs.
class ServerProcess : public net::testing::PeerProcess {
 public:
  ServerProcess(std::vector<std::string> args, const std::vector<std::string>& env)
      : PeerProcess(CORVEND_EXE, std::move(args), env, /*withStderr=*/true) {}
  ~ServerProcess() { Kill(); }
  void Pump() { PeerProcess::Pump(std::chrono::milliseconds(10)); }
};

class ServerStartup : public RunCommand {
 protected:
  static constexpr const char* kGame = "corvend-demo";
  static constexpr const char* kGameConfigPath = "/game/corvend-demo/code/1/gameConfig.json";
  static constexpr const char* kServerToken = "server-token-1";

  void SetUp() override {
    RunCommand::SetUp();
    ASSERT_TRUE(content.Start());
    ASSERT_TRUE(deployment.Start());
    ASSERT_TRUE(coordinator.Start());
    ASSERT_TRUE(proxy.Start());
    deployment.SetToken(kServerToken);
    coordinator.SetServerToken(kServerToken);
    agent.Start();
  }

  void StartServer() {
    server.emplace(std::vector<std::string>{"server", "--port", "0", "--data", (dir_ / "data").string()},
                   std::vector<std::string>{CORVEND_CHILD_LSAN,
                                            "AGONES_SDK_HTTP_PORT=" + agent.portText(),
                                            "CORVEND_PLATFORM_CONFIG=" + (dir_ / "none.json").string(),
                                            "CORVEND_GAME_CDN_URL=" + content.url(),
                                            "CORVEND_DEPLOYMENT_URL=" + deployment.url(),
                                            "CORVEND_COORDINATOR_URL=" + coordinator.url(),
                                            // Once allocated, every request goes through it.
                                            "CORVEND_EGRESS_PROXY_URL=" + proxy.url() + "/proxy"});
  }

  // Pumps the server's output until `done` or the process ends or the time is up.
  bool Until(const std::function<bool()>& done) {
    const auto until = Clock::now() + kWait;
    while (Clock::now() < until) {
      server->Pump();
      if (done()) return true;
      if (server->exitCode()) return done();
    }
    return false;
  }
  bool ExitsWith(int code) {
    Until([] { return false; });
    return server->exitCode() == code;
  }

  // The allocation the orchestrator writes, with these required packages.
  void Allocate(const json& required, bool withPackages = true) {
    const std::string privateBase = content.url() + "/private/corvend-demo/1";
    const std::pair<std::string, std::string> annotations[] = {
        {"GameId", kGame},
        {"JWT", kServerToken},
        {"ServerId", "server-1"},
        {"GameAssetVersion", "1"},
        {"GameCodeVersion", "1"},
        {"GamePublishVersion", "1"},
        {"GameSceneId", "Arena"},
        {"OrganizationId", "org-1"},
        {std::string(kGame) + "_code", privateBase + "/code.zip"},
        {std::string(kGame) + "_resources", privateBase + "/server/resources"},
        {std::string(kGame) + "_scenes", privateBase + "/server/scenes"}};
    for (const auto& [key, value] : annotations) agent.SetAnnotation(key, value);
    if (withPackages) agent.SetAnnotation("RequiredPackages", required.dump());
    agent.PushRecord();
  }
  static json Required(const std::string& slug, int asset) {
    return {{"packageSlug", slug},
            {"packetVersionId", slug + "-" + std::to_string(asset)},
            {"assetVersionNumber", asset},
            {"codeVersionNumber", 1},
            {"publishVersionNumber", 1}};
  }
  // Ready, and the watch open: a record pushed before the watch connects never reaches
  // the server (the agent streams only what changes after that).
  bool AgentSawReady() {
    return Until([&] { return !agent.RequestsTo("/ready").empty() && agent.openStreams() > 0; });
  }
  size_t ContentRequests(const std::string& part) {
    size_t n = 0;
    for (const standins::RecordedRequest& r : content.requests()) n += r.path.find(part) != std::string::npos;
    return n;
  }

  // Fails `path` on the content server, joins the server with a bare client before the
  // allocation and checks the verdict it gets, the server's exit code and `line`.
  void ExpectFailureVerdict(const std::string& path, const std::string& line) {
  content.FailPath(path, 404);
  StartServer();
  ASSERT_TRUE(AgentSawReady()) << server->Text();
  const std::string listening = server->Find("server: listening on port ");
  ASSERT_NE(listening, "");
  const std::string port = listening.substr(listening.rfind(' ') + 1);

  engine::Engine::Initialize();
  net::NetworkCodecs::InitReadWriters();
  std::optional<std::string> verdict;
  bool disconnected = false;
  {
    auto client = object::MakeRef<netfw::NetworkClient>(netfw::NetworkSettings{},
                                                        netfw::MakeEnetClientTransport(netfw::TransportSettings{}));
    client->RegisterHandler<net::ServerStartupFailureMessage>(
        [&](netfw::NetworkConnectionToServer&, const net::ServerStartupFailureMessage& m) {
          verdict = m.reason.value_or("");
        },
        false);
    client->onDisconnected.Add([&] { disconnected = true; });
    client->Connect("kcp://127.0.0.1:" + port);
    auto pump = [&](const std::function<bool()>& done) {
      const auto until = Clock::now() + kWait;
      while (Clock::now() < until && !done()) {
        client->Receive();
        client->Flush();
        server->Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return done();
    };
    ASSERT_TRUE(pump([&] { return client->isConnected() || server->exitCode().has_value(); }));
    ASSERT_TRUE(client->isConnected()) << server->Text();
    Allocate(json::array({Required("@Vorn/Core", 1)}));
    ASSERT_TRUE(pump([&] { return disconnected && server->exitCode().has_value(); })) << server->Text();
    client->Disconnect();
  }
  engine::Engine::Shutdown();
  ASSERT_TRUE(verdict.has_value()) << server->Text();
  EXPECT_EQ(*verdict,
            "Server failed to download required game assets.\n\nIf you are the game developer, ensure your game / "
            "packages have all been properly published.\n\nCheck the error console in the Corvend Create portal "
            "for more details.");
  EXPECT_EQ(server->exitCode(), 1) << server->Text();
  EXPECT_NE(server->Find(line), "") << server->Text();
  EXPECT_NE(server->Find("server: failed to start: "), "");
  EXPECT_EQ(server->Count("server: ready on port"), 0);
  }

  standins::ContentServer content{CORVEND_DEMO_DIR};
  standins::DeploymentService deployment;
  standins::GameCoordinator coordinator;
  standins::EgressProxy proxy{kServerToken};
  standins::OrchestratorAgent agent;
  std::optional<ServerProcess> server;
};

TEST_F(ServerStartup, TakesTheAllocationOnceRetriesItsConfigurationAndRunsTheGameUntilTheShutdownLabel) {
  StartServer();
  ASSERT_TRUE(AgentSawReady()) << server->Text();
  EXPECT_NE(server->Find("server: listening on port "), "") << server->Text();

  // Not allocated yet: no package list.
  Allocate({}, /*withPackages=*/false);
  content.FailPath(kGameConfigPath, 503);
  // The core under an id that differs in case from gameConfig.json's "@Vorn/Core"; a
  // package with no assets; the shipped materials, which a server never fetches.
  Allocate(json::array({Required("@vorn/CORE", 1), Required("@demo/empty", 0), Required("@Vorn/CoreMaterials", 1)}));
  ASSERT_TRUE(Until([&] { return content.RequestsTo(kGameConfigPath).size() >= 2; })) << server->Text();
  content.ClearFailures();
  ASSERT_TRUE(Until([&] { return server->Count("server: ready on port ") == 1; })) << server->Text();

  EXPECT_EQ(server->Count("will run game corvend-demo"), 1) << server->Text();
  EXPECT_GE(server->Count("Failed to download gameConfig.json. url=" + content.url() + kGameConfigPath), 2);
  EXPECT_GE(server->Count("Retrying in 1s..."), 2);
  // The annotation's entry kept, gameConfig.json's "@Vorn/Core" dropped; the game last.
  EXPECT_EQ(server->Count("id=@vorn/CORE, version=1, code-version=1, publish=1, game=False,"), 1) << server->Text();
  EXPECT_EQ(server->Count("id=@Vorn/Core,"), 0);
  EXPECT_EQ(server->Count("id=@demo/empty"), 0);
  EXPECT_EQ(server->Count("id=corvend-demo, version=1, code-version=1, publish=1, game=True,"), 1);
  EXPECT_EQ(ContentRequests("@demo/empty"), 0u);
  EXPECT_EQ(ContentRequests("corematerials"), 0u);
  EXPECT_GE(ContentRequests("/private/corvend-demo/1/server/"), 1u);  // the server's own files
  // Through the proxy, whose record hides the token; the server's output never shows it.
  EXPECT_GE(proxy.RequestsTo("/proxy/game/corvend-demo/code/1/gameConfig.json").size(), 1u);
  EXPECT_EQ(server->Count(kServerToken), 0);
  EXPECT_NE(server->Find("[demo] starting scene running"), "");

  // A later allocation never restarts the game.
  agent.SetAnnotation("GameId", "another-game");
  agent.PushRecord();
  // The label on two records: the exit path runs once (no handler: it quits at once).
  agent.SetLabel("MarkedForShutdown", "true");
  agent.PushRecord();
  agent.PushRecord();
  ASSERT_TRUE(ExitsWith(0)) << server->Text();
  EXPECT_EQ(server->Count("Found \"MarkedForShutdown\" label!"), 1) << server->Text();
  EXPECT_EQ(server->Count("will run game"), 1);
  EXPECT_EQ(ContentRequests("another-game"), 0u);
  EXPECT_EQ(agent.RequestsTo("/shutdown").size(), 1u);
  EXPECT_EQ(server->Count("server: failed to start"), 0);
}

// A game bundle the content server does not have (a missing file counts as downloaded, so
// the scene is not found) or a private file that fails the download.
TEST_F(ServerStartup, AMissingGameBundleTellsConnectedClientsWhyAndExitsWithOne) {
  ExpectFailureVerdict("/game/corvend-demo/assets/1/Windows/shared/scenes", "the starting scene \"Arena\" did not load");
}

TEST_F(ServerStartup, AFailedDownloadTellsConnectedClientsWhyAndExitsWithOne) {
  ExpectFailureVerdict("/private/corvend-demo/1/code.zip",
                       "[Corvend]: Failed to download required files. See above logs for details. Shutting down server.");
}

// Against an agent that answers nothing but errors the server does not wait for ever.
TEST_F(ServerStartup, AnAgentThatRefusesEverythingEndsTheStartWithOne) {
  agent.FailWith(500);
  StartServer();
  ASSERT_TRUE(ExitsWith(1)) << server->Text();
  EXPECT_NE(server->Find("Failed to connect to Agones SDK server."), "") << server->Text();
  EXPECT_NE(server->Find("server: failed to start: "), "") << server->Text();
}

// A refused Ready is asked again each second; after ten more refusals the start fails.
TEST_F(ServerStartup, AReadyTheAgentKeepsRefusingIsRetriedTenTimesThenExitsWithOne) {
  agent.FailPath("/ready", 500);
  StartServer();
  ASSERT_TRUE(ExitsWith(1)) << server->Text();
  EXPECT_EQ(agent.RequestsTo("/ready").size(), 11u);
  EXPECT_EQ(server->Count("[Agones]: Ready was not accepted"), 11) << server->Text();
  EXPECT_NE(server->Find("attempt 11 of 11."), "");
  EXPECT_NE(server->Find("server: failed to start: the orchestrator did not accept Ready"), "");
  EXPECT_EQ(agent.RequestsTo("/shutdown").size(), 1u);  // the quit still tells the orchestrator
}

// Without the orchestrator: a fetched cache folder as it is, and its scene; a stop signal
// ends it with 0.
TEST_F(ServerStartup, TheLocalPathRunsACacheFolderAndItsScene) {
  const std::string fetch = CORVEND_CHILD_LSAN " '" CORVEND_EXE "' fetch --server --cdn " +
                            content.url() + " --data '" + (dir_ / "cache").string() + "' --game-code " + content.url() +
                            "/private/corvend-demo/1/code.zip corvend-demo:1:1 > /dev/null 2>&1";
  ASSERT_EQ(std::system(fetch.c_str()), 0);
  const size_t fetched = content.requests().size();
  server.emplace(std::vector<std::string>{"server", "--port", "0", "--game",
                                          (dir_ / "cache" / "Games" / "corvend-demo_v1").string(), "--scene", "Arena"},
                 std::vector<std::string>{CORVEND_CHILD_LSAN, "AGONES_SDK_HTTP_PORT",
                                          "CORVEND_PLATFORM_CONFIG=" + (dir_ / "none.json").string()});
  ASSERT_TRUE(Until([&] { return server->Count("server: ready on port ") == 1; })) << server->Text();
  EXPECT_NE(server->Find("[demo] starting scene running"), "") << server->Text();
  EXPECT_EQ(content.requests().size(), fetched);  // it downloads nothing
  server->Signal(SIGTERM);
  ASSERT_TRUE(ExitsWith(0)) << server->Text();
}

TEST_F(ServerStartup, UsageErrorsAndTheLocalPathNeedTheirFlags) {
  const auto run = [&](const std::string& args, const std::string& env) {
    const std::string cmd = CORVEND_CHILD_LSAN " " + env + " '" CORVEND_EXE "' server " + args +
                            " > '" + (dir_ / "out.txt").string() + "' 2> '" + (dir_ / "err.txt").string() + "'";
    const int status = std::system(cmd.c_str());
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir_ / "out.txt"), Slurp(dir_ / "err.txt")};
  };
  const Outcome help = run("--help", "");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: corvend server"), std::string::npos);
  struct Case {
    const char* args;
    const char* env;
    const char* error;
  } cases[] = {
      {"", "env -u AGONES_SDK_HTTP_PORT", "give --game DIR --scene NAME"},
      {"--game x", "env -u AGONES_SDK_HTTP_PORT", "--game and --scene go together"},
      {"--game x --scene y", "AGONES_SDK_HTTP_PORT=1", "AGONES_SDK_HTTP_PORT is set"},
      {"--port 70000", "AGONES_SDK_HTTP_PORT=1", "--port needs a port number"},
      {"--bogus 1", "AGONES_SDK_HTTP_PORT=1", "unknown option '--bogus'"},
      {"--broker broker.example:0", "AGONES_SDK_HTTP_PORT=1", "--broker needs HOST or HOST:PORT"},
      {"--broker broker.example/mqtt", "AGONES_SDK_HTTP_PORT=1", "--broker needs a bare host name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome o = run(c.args, c.env);
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
  }
  const Outcome notAPackage = run("--game '" + dir_.string() + "' --scene Arena", "env -u AGONES_SDK_HTTP_PORT");
  EXPECT_EQ(notAPackage.code, 1) << notAPackage.err;
}

}  // namespace
}  // namespace corvend::e2e
