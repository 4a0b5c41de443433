// `corvend client` as a child process against a game server played by this test on the
// loopback (ENet, the program's login and kick messages): the usage errors, the token
// from the environment or a file, and each way a join ends early with the page's text
// and exit 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "content/content_registration.h"
#include "content/server_bootstrap.h"
#include "content/startup/client_bundle_loader.h"
#include "content/system_root.h"
#include "net/network_codecs.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "standins/standins.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/netfw/network.h"

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int code;
  std::string out;
};

// Runs `corvend client ARGS` to its end; stdout and stderr are read separately.
Ran RunClient(const std::string& args, const std::string& env = "") {
  // The name holds only this process's id, so two clients run at once from one test process would
  // write over each other's output; the tests run them one after another.
  const std::string out = (fs::temp_directory_path() / ("corvend-client-out-" + std::to_string(::getpid()))).string();
  // `env` comes first as the shell's command prefix, so a case can both set variables (`A=b`) and
  // remove them (`env -u A`) for the child alone. With `2>&1` a search of the text finds a message
  // from either stream.
  const std::string cmd = env + " '" CORVEND_EXE "' client " + args + " > '" + out + "' 2>&1";
  const int status = std::system(cmd.c_str());
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(out);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// The config folder lies inside the fresh data folder and the session bus is removed, to keep a
// session saved by the user running the test out of it. `--frames 3` bounds the run, and the
// missing "connecting to" shows that no join was attempted.
TEST(ClientCommand, WithoutATokenOrASavedSessionTheSignInPageShows) {
  const fs::path data = fs::temp_directory_path() / ("corvend-client-signin-" + std::to_string(::getpid()));
  fs::remove_all(data);
  for (const std::string& args : {std::string("a:1"), std::string("")}) {
    const Ran r = RunClient(args + " --data '" + data.string() + "' --frames 3",
                            "env -u CORVEND_DEV_LOGIN -u DBUS_SESSION_BUS_ADDRESS CORVEND_ID_TOKEN= XDG_CONFIG_HOME='" +
                                (data / "config").string() + "'");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("client: not signed in: showing the sign-in page (\"Login\")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("client: left (not signed in)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("connecting to"), std::string::npos) << r.out;
  }
  fs::remove_all(data);
}

TEST(ClientCommand, UsageErrorsExitTwoAndNameTheProblem) {
  struct Case {
    std::string args, env, says;
  };
  // All rows but the token-file one set a token, so a row fails for its own reason and not for
  // lack of a login. Ports 0 and 70000 lie on either side of the valid 1 to 65535. The quotes in
  // 'bad host' keep the shell from splitting it into two arguments.
  const std::vector<Case> cases = {
      {"", "CORVEND_ID_TOKEN=t", "needs a\nsigned-in account"},
      {"127.0.0.1:0", "CORVEND_ID_TOKEN=t", "the port '0'"},
      {"127.0.0.1:70000", "CORVEND_ID_TOKEN=t", "the port '70000'"},
      {"127.0.0.1:x", "CORVEND_ID_TOKEN=t", "the port 'x'"},
      {"'bad host':1", "CORVEND_ID_TOKEN=t", "not a host name"},
      {"::1", "CORVEND_ID_TOKEN=t", "goes in brackets"},
      {"a:1 b:2", "CORVEND_ID_TOKEN=t", "only one server address"},
      {"a:1 --token abc", "CORVEND_ID_TOKEN=t", "never an argument"},
      {"a:1 --frames -3", "CORVEND_ID_TOKEN=t", "--frames needs a whole number"},
      {"a:1 --frames", "CORVEND_ID_TOKEN=t", "--frames needs a value"},
      {"a:1 --wat", "CORVEND_ID_TOKEN=t", "unknown option '--wat'"},
      {"a:1 --input", "CORVEND_ID_TOKEN=t", "--input needs a value"},
      {"a:1 --console", "CORVEND_ID_TOKEN=t", "--console needs a value"},
      {"a:1 --input /nonexistent/input.txt", "CORVEND_ID_TOKEN=t", "--input cannot read '/nonexistent/input.txt'"},
      {"a:1 --token-file /nonexistent/token", "CORVEND_ID_TOKEN=", "cannot read the token file"},
      {"a:1", "CORVEND_ID_TOKEN=t CORVEND_GAME_CDN_URL=ftp://x", "CORVEND_GAME_CDN_URL is not an http(s) URL"},
  };
  for (const Case& c : cases) {
    const Ran r = RunClient(c.args, "env -u CORVEND_DEV_LOGIN " + c.env);
    EXPECT_EQ(r.code, 2) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
  }
  const Ran help = RunClient("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: corvend client HOST[:PORT] [--data DIR] [--frames N] [--token-file FILE]"),
            std::string::npos);
}

// How the test's server answers a login.
enum class Answer { Refuse, AcceptThenKick, AcceptThenStartupFailure, AcceptThenPlay };

// The server lives in this process and the client in a child process, so they meet only over the
// loopback. A case sets answer_, calls Join, and then compares the client's output and exit code
// with what the handlers recorded in tokens_, versions_ and greetings_.
class JoinTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    net::NetworkCodecs::InitReadWriters();
    dir_ = fs::temp_directory_path() / ("corvend-client-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    server_ = object::MakeRef<netfw::NetworkServer>(netfw::NetworkSettings{},
                                                    netfw::MakeEnetServerTransport(netfw::TransportSettings{}));
    server_->SetAuthenticator(&auth_);
    server_->RegisterHandler<net::LoginMessage>(
        [this](netfw::NetworkConnectionToClient& c, const net::LoginMessage& m) {
          tokens_.push_back(m.authToken.value_or("<none>"));
          versions_.push_back(m.playerVersion);
          if (answer_ == Answer::Refuse) {
            c.Send(net::LoginResponseMessage{false, std::string("Invalid passkey."), false});
            return;
          }
          // The connection is accepted before the reply goes out, so the server already counts it
          // as authenticated when the client hears the answer and sends its greeting.
          auth_.Accept(c);
          c.Send(net::LoginResponseMessage{true, std::nullopt, false});
        },
        false);
    // Port 0 lets the system choose a free port, which Args reads back through server_->port().
    ASSERT_TRUE(server_->Listen(0));
    // playable_ is read here, so a derived fixture has to set it before calling this SetUp.
    // greetings_ then stays 0, because the handler that counts is not registered.
    if (playable_) return;  // the script delivery's server side answers the greeting
    server_->RegisterHandler<net::GreetingMessage>(
        [this](netfw::NetworkConnectionToClient& c, const net::GreetingMessage&) {
          ++greetings_;
          // Both failures are sent only in answer to the greeting, so the client has already
          // passed the login when they arrive.
          if (answer_ == Answer::AcceptThenKick) c.Send(net::KickMessage{std::string("Kicked by the test.")});
          if (answer_ == Answer::AcceptThenStartupFailure)
            c.Send(net::ServerStartupFailureMessage{std::string("Server failed to download required game assets.")});
        },
        false);
  }
  void TearDown() override {
    // The loader works on server_, so it is cleaned up while the server still exists. It is null
    // in tests that do not play a game, and server_ is null if SetUp stopped early.
    if (serverLoader_) serverLoader_->CleanupServer();
    if (server_) server_->Shutdown();
    server_.reset();
    fs::remove_all(dir_);
    EngineTest::TearDown();
  }

  // Leaves a new connection undecided until the login handler calls Accept, so the handler can
  // record the token and choose the answer first.
  class TestAuthenticator final : public netfw::NetworkAuthenticator {
   public:
    void OnServerAuthenticate(netfw::NetworkConnectionToClient&) override {}  // waits for the login
    void Accept(netfw::NetworkConnectionToClient& c) { ServerAccept(c); }
  };

  // Runs the client against this server until it exits; the server runs meanwhile.
  Ran Join(const std::string& args, const std::string& env) {
    // Atomic because the helper thread sets it while this one polls it. ran can be a plain value,
    // since it is read only after the thread is joined.
    std::atomic<bool> done{false};
    Ran ran{-1, ""};
    // RunClient blocks until the child exits, so it gets its own thread; this one must keep
    // stepping the server, or the login would go unanswered.
    std::thread child([&] {
      ran = RunClient(args, env);
      done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!done && std::chrono::steady_clock::now() < until) {
      // Each pass advances the engine clock by about 16.7 ms and sleeps at least 2 ms, so engine
      // time can run up to about eight times faster than real time.
      clock.StepFrame(1.0 / 60.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    child.join();  // the client ends by itself: each case ends its join
    return ran;
  }
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  static int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  // The data folder stays the same within a test, which lets a second join find the first one's
  // caches. extra is appended as it is, so callers quote their own paths for the shell.
  std::string Args(const std::string& extra = "") {
    return "127.0.0.1:" + std::to_string(server_->port()) + " --data '" + (dir_ / "data").string() + "' " + extra;
  }
  bool playable_ = false;
  content::ClientBundleLoader* serverLoader_ = nullptr;
  fs::path dir_;
  TestAuthenticator auth_;
  object::Ref<netfw::NetworkServer> server_;
  Answer answer_ = Answer::Refuse;
  std::vector<std::string> tokens_;
  std::vector<int> versions_;
  int greetings_ = 0;
};

TEST_F(JoinTest, EachEarlyEndPrintsThePagesTextAndExitsOne) {
  struct Case {
    Answer answer;
    std::string line;
  };
  const std::vector<Case> cases = {
      {Answer::Refuse, "client: disconnected: Invalid passkey."},
      {Answer::AcceptThenKick, "client: disconnected: Kicked by the test."},
      {Answer::AcceptThenStartupFailure, "client: disconnected: Server failed to download required game assets."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    answer_ = c.answer;
    tokens_.clear();
    greetings_ = 0;
    const Ran r = Join(Args(), "env -u CORVEND_DEV_LOGIN CORVEND_ID_TOKEN=token-from-env");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find(c.line + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("client: connecting to 127.0.0.1:" + std::to_string(server_->port())), std::string::npos);
    EXPECT_NE(r.out.find("loading: Connecting to Server\n"), std::string::npos) << r.out;
    // Exactly one login: a client that tried again after the verdict would have left a second
    // token. It is an assertion because the next line reads the first element.
    ASSERT_EQ(tokens_.size(), 1u) << r.out;
    EXPECT_EQ(tokens_[0], "token-from-env");
    EXPECT_EQ(versions_.back(), 16);
    if (c.answer != Answer::Refuse) {
      EXPECT_EQ(greetings_, 1);
      EXPECT_EQ(Count(r.out, "client: connected to 127.0.0.1:"), 1) << r.out;
      EXPECT_NE(r.out.find("loading: Waiting for server...\n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(Count(r.out, "client: connected to"), 0) << r.out;
    }
    EXPECT_EQ(Count(r.out, "Reconnecting after 1s"), 0) << r.out;  // a verdict is not a drop
  }
}

TEST_F(JoinTest, TheTokenFileIsReadTrimmedAndWinsOverTheEnvironment) {
  answer_ = Answer::AcceptThenKick;
  const fs::path tokenFile = dir_ / "token";
  // The environment holds a different token, so one comparison covers both the trimming and the
  // precedence. The temporary stream closes at the end of this statement, so the file is complete
  // before the client starts.
  std::ofstream(tokenFile) << "  token-from-file\n";
  const Ran r = Join(Args("--token-file '" + tokenFile.string() + "'"),
                     "env -u CORVEND_DEV_LOGIN CORVEND_ID_TOKEN=token-from-env");
  EXPECT_EQ(r.code, 1) << r.out;
  ASSERT_EQ(tokens_.size(), 1u) << r.out;
  EXPECT_EQ(tokens_[0], "token-from-file");
  EXPECT_EQ(r.out.find("token-from-file"), std::string::npos) << "the token must not be printed:\n" << r.out;
}

// A game server that plays a small game from a content server stand-in: the client
// downloads it, gets its (empty) script set, loads the starting scene from the bundle
// and leaves after its frames; a second join from the same data folder uses the caches.
class PlayTest : public JoinTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which reads it to leave the greeting to the loader. The base call
    // must in turn come before the code below, which uses dir_ and server_.
    playable_ = true;
    JoinTest::SetUp();
    content::RegisterContent();
    content::RegisterClientBundleLoader();
    answer_ = Answer::AcceptThenPlay;
    const fs::path src = dir_ / "src";
    fs::create_directories(src / "scenes");
    fs::create_directories(src / "resources");
    std::ofstream(src / "scenes" / "plaza.scene")
        << R"({"format": "corvend-scene", "version": 1, "name": "Plaza", "objects": [)"
           R"({"id": 1, "name": "Ground", "components": [{"id": 2, "type": "Transform"}, {"id": 3, "type": "BoxCollider"}]}]})";
    std::ofstream(src / "resources" / "notes.txt") << "a resource\n";
    // The layout is the one the client requests: the game id, asset version "1" as in
    // startupConfig below, and one file per part. The failed-download test names the same path.
    const fs::path assets = dir_ / "cdn" / "game" / kGame / "assets" / "1" / "Windows" / "shared";
    fs::create_directories(assets);
    for (const char* part : {"scenes", "resources"}) {
      const std::string cmd = "'" CORVEND_EXE "' bundle pack '" + (src / part).string() + "' -o '" +
                              (assets / part).string() + "' --name " + kGame + "_shared_" + part + " > /dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    cdn_ = std::make_unique<standins::ContentServer>(dir_ / "cdn");
    ASSERT_TRUE(cdn_->Start());

    engine::SceneManager::SetActiveScene(engine::SceneManager::CreateScene("Server"));
    ASSERT_NE(content::SystemRoot::Instance(), nullptr);
    object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("GameServer");
    auto* bootstrap = holder->AddComponent<content::ServerBootstrap>();
    bootstrap->startupConfig.GameBundleId = kGame;
    bootstrap->startupConfig.GameAssetVersion = "1";
    bootstrap->startupConfig.GameCodeVersion = "1";
    bootstrap->startupConfig.StartingSceneName = "Plaza";
    bootstrap->startupConfig.CdnUrl = cdn_->url();
    content::CorvendPackageDocument game;
    game.id = kGame;
    game.assetVersion = game.codeVersion = "1";
    game.game = true;
    // One package is listed, hence the "downloading 1 package" line the join test expects,
    // although it is fetched as two bundle files.
    bootstrap->startupConfig.packages = {game};
    bootstrap->isServerReady = true;
    serverLoader_ = holder->AddComponent<content::ClientBundleLoader>();
    serverLoader_->serverBootstrap = bootstrap;
    serverLoader_->server = server_;
    serverLoader_->GenerateScriptsDto();
    serverLoader_->SetupServer();
    server_->RegisterHandler<netfw::ReadyMessage>(
        [](netfw::NetworkConnectionToClient& c, const netfw::ReadyMessage&) { c.SetReady(true); });
  }
  void TearDown() override {
    // The content server serves from dir_, so it goes before the base TearDown deletes that
    // folder.
    cdn_.reset();
    JoinTest::TearDown();
  }
  // The content URL through the platform settings, or through the client's own variable.
  std::string Env(bool ownVariable = false) const {
    return std::string("env -u CORVEND_DEV_LOGIN CORVEND_ID_TOKEN=t CORVEND_PLATFORM_CONFIG=/nonexistent ") +
           (ownVariable ? "CORVEND_GAME_CDN=http://127.0.0.1:9 CORVEND_GAME_CDN_URL=" : "CORVEND_GAME_CDN=") +
           cdn_->url() + (ownVariable ? "/" : "");
  }
  size_t AssetGets() const {
    size_t n = 0;
    for (const standins::RecordedRequest& r : cdn_->requests())
      n += r.method == "GET" && r.path.find("/assets/") != std::string::npos;
    return n;
  }
  bool ServerSeesNoConnectionWithin(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!server_->connections().empty() && std::chrono::steady_clock::now() < until) {
      clock.StepFrame(1.0 / 60.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return server_->connections().empty();
  }
  static constexpr const char* kGame = "corvend-client-test";
  std::unique_ptr<standins::ContentServer> cdn_;
};

TEST_F(PlayTest, AJoinPlaysTheGameSceneForItsFramesThenASecondJoinUsesTheCaches) {
  const Ran first = Join(Args("--frames 30"), Env(true));
  ASSERT_EQ(first.code, 0) << first.out;
  const std::vector<std::string> steps = {
      "client: connecting to 127.0.0.1:", "client: connected to 127.0.0.1:",
      "client: game corvend-client-test, starting scene Plaza", "client: downloading 1 package\n",
      "client: scripts: received from the server", "client: game scene active: Plaza", "client: left\n"};
  size_t at = 0;
  // Each search starts where the previous step was found, so the steps must appear in this order,
  // with other output allowed between them.
  for (const std::string& step : steps) {
    const size_t found = first.out.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << first.out;
    at = found;
  }
  EXPECT_EQ(AssetGets(), 2u);  // the scenes and resources bundles
  // It said goodbye: the server sees the leave at once, not after its dead-peer timeout.
  EXPECT_TRUE(ServerSeesNoConnectionWithin(std::chrono::seconds(3)));
  EXPECT_NE(first.out.find("loading: Loading Asset Bundles..."), std::string::npos) << first.out;

  cdn_->ClearRequests();
  const Ran second = Join(Args("--frames 5"), Env());
  ASSERT_EQ(second.code, 0) << second.out;
  EXPECT_NE(second.out.find("client: packages: using caches"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("client: scripts: from cache"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("client: game scene active: Plaza"), std::string::npos) << second.out;
  EXPECT_EQ(AssetGets(), 0u);
}

TEST_F(PlayTest, AStartingSceneTheBundlesLackEndsTheJoinWithExitOne) {
  // The bundles still hold only Plaza. The name changes after SetUp has finished, so the test
  // relies on the server reading it when the client joins.
  content::ServerBootstrap::Find()->startupConfig.StartingSceneName = "Nowhere";
  const Ran r = Join(Args("--frames 5"), Env());
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("client: failed: the starting scene Nowhere did not load"), std::string::npos) << r.out;
}

TEST_F(PlayTest, AFailedDownloadShowsTheErrorAndExitsOne) {
  // Only the scenes bundle fails; the resources bundle stays available. One failed file must be
  // enough to end the join before a scene becomes active.
  cdn_->FailPath(std::string("/game/") + kGame + "/assets/1/Windows/shared/scenes", 500);
  const Ran r = Join(Args("--frames 5"), Env());
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("error: Failed to download game content. An error has occurred.\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("client: failed: Failed to download game content. An error has occurred."), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("client: game scene active"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace corvend::cli
