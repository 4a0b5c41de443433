// The demo's packed content (bin/demo) served by the content server stand-in: `corvend
// fetch` downloads the demo game and its core as a player does, a second fetch finds them
// cached, and `corvend run --package` plays the fetched game's starting scene. Then the
// whole flow: `corvend demo` itself, and a game server allocated by the demo's back end
// that refuses clients (a wrong passkey, a token the coordinator refuses, a user without
// a reservation) and dies under a playing client.
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>

#include "apps/corvend/child_process.h"
#include "apps/corvend/commands.h"
#include "apps/corvend/demo_backend.h"
#include "standins/standins.h"
#include "tests/corvend_run_fixture.h"

namespace corvend::e2e {
namespace {

// Fetch and the inherited Run meet in one place: Fetch downloads into dir_/data, and the tests
// hand Run a package folder from inside it.
class Demo : public RunCommand {
 protected:
  // Builds one shell line and decodes its wait status as Run does, giving -1 when the shell did
  // not exit normally. Repeated calls in a test share the data folder, so a second call meets what
  // the first one stored. Each call overwrites out.txt and err.txt, so both are read into the
  // Outcome before returning.
  Outcome Fetch(const std::string& cdn) {
    const std::string cmd = CORVEND_CHILD_LSAN " '" CORVEND_EXE "' fetch --cdn " + cdn +
                            " --data '" + (dir_ / "data").string() + "' --game-code " + cdn +
                            "/private/corvend-demo/1/code.zip @Vorn/Core:1:1 corvend-demo:1:1 > '" +
                            (dir_ / "out.txt").string() + "' 2> '" + (dir_ / "err.txt").string() + "'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir_ / "out.txt"), Slurp(dir_ / "err.txt")};
  }
  // Counts exact matches of method, path and status, each comparison adding 0 or 1. A 404 for a
  // path therefore does not count towards its 200s.
  static size_t Count(const std::vector<standins::RecordedRequest>& got, const std::string& method,
                      const std::string& path, int status) {
    size_t n = 0;
    for (const standins::RecordedRequest& r : got) n += r.method == method && r.path == path && r.status == status;
    return n;
  }
};

TEST_F(Demo, FetchDownloadsTheDemoFromTheContentServerAndRunPlaysIt) {
  standins::ContentServer cdn(CORVEND_DEMO_DIR);
  ASSERT_TRUE(cdn.Start());

  const Outcome fetched = Fetch(cdn.url());
  ASSERT_EQ(fetched.code, 0) << fetched.out << fetched.err;
  EXPECT_NE(fetched.out.find("corvend-demo 1 code 1: "), std::string::npos) << fetched.out;
  EXPECT_NE(fetched.out.find("@Vorn/Core 1 code 1: "), std::string::npos) << fetched.out;
  const std::vector<standins::RecordedRequest> got = cdn.requests();
  const std::string game = "/game/corvend-demo/assets/1/Windows/shared/";
  const std::string core = "/package/@vorn/core/assets/1/Windows/shared/";
  // Exactly one GET per bundle: zero means it was never fetched, two means it was downloaded twice
  // within a single fetch.
  for (const std::string& bundle : {game + "resources", game + "scenes", core + "resources"})
    EXPECT_EQ(Count(got, "GET", bundle, 200), 1u) << bundle;
  EXPECT_EQ(Count(got, "GET", core + "scenes", 404), 1u);  // the core has no scenes
  EXPECT_EQ(Count(got, "GET", "/package/@vorn/core/code/1/code.zip", 200), 1u);
  EXPECT_EQ(Count(got, "GET", "/private/corvend-demo/1/code.zip", 200), 1u);
  EXPECT_TRUE(cdn.RequestsTo("/private/corvend-demo/1/server/").empty());  // a player never asks for server files
  const fs::path folder = dir_ / "data" / "Games" / "corvend-demo_v1";
  // The server paths above say Windows while the folder on disk says Linux, so the two platform
  // names must not be checked as one. Likewise the core is requested as @vorn/core but stored
  // under @Vorn/Core_v1.
  EXPECT_TRUE(fs::exists(folder / "Linux" / "shared" / "scenes"));
  EXPECT_TRUE(fs::exists(dir_ / "data" / "Packages" / "@Vorn" / "Core_v1" / "code.zip"));

  // Without clearing, the first fetch's bundle downloads would still be in the list and fail the
  // loop below.
  cdn.ClearRequests();
  const Outcome again = Fetch(cdn.url());
  ASSERT_EQ(again.code, 0) << again.out << again.err;
  // Only GETs under /assets/ are forbidden the second time; other requests, code archives
  // included, may still be made.
  for (const standins::RecordedRequest& r : cdn.requests())
    EXPECT_FALSE(r.method == "GET" && r.path.find("/assets/") != std::string::npos) << "downloaded again: " << r.path;

  const Outcome ran = Run("--package '" + folder.string() + "' --scene Arena --frames 10");
  EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
  // The shared, client-only and server-only scripts all compile; the scene's two run.
  EXPECT_NE(ran.out.find("Compiled 4 Luau scripts"), std::string::npos) << ran.out;
  for (const char* line : {"[demo] Corvend demo awake\n", "[demo] starting scene running\n", "[demo] fixed step 0.0167\n",
                           "[demo] spinner at 90 degrees a second\n", "[demo] 3 frames\n"})
    EXPECT_NE(ran.out.find(line), std::string::npos) << line << "\n" << ran.out << ran.err;
  // Leaving out the first letter matches both "Error" and "error".
  EXPECT_EQ(ran.err.find("rror"), std::string::npos) << ran.err;

  // The core has no scene of its own (its scripts run from the program's scenes), but its
  // three scripts compile when it loads.
  const fs::path coreFolder = dir_ / "data" / "Packages" / "@Vorn" / "Core_v1";
  // The exit code is deliberately left out of the checks, since the core has no scene named None
  // to play; only the compile messages count.
  const Outcome coreRun = Run("--package '" + coreFolder.string() + "' --scene None --frames 1");
  EXPECT_NE(coreRun.out.find("Compiled 3 Luau scripts"), std::string::npos) << coreRun.out << coreRun.err;
  EXPECT_EQ(coreRun.err.find("ompil"), std::string::npos) << coreRun.err;
}

// The game server and client commands exist (they come with the start-up).
bool HaveStartupCommands() {
  // Both names must be registered: one alone gives 1 and the DemoFlow tests are skipped.
  int found = 0;
  for (const cli::Command& c : cli::Commands()) found += c.name == "server" || c.name == "client";
  return found == 2;
}

using cli::ChildProcess;
using namespace std::chrono_literals;
// Generous: sanitized processes on a shared machine.
constexpr auto kLimit = 180s;

class DemoFlow : public RunCommand {
 protected:
  // The skip returns before dir_ is set and before the back end exists, and GoogleTest still calls
  // TearDown afterwards, which is why TearDown tests its pointers. The base SetUp has to run
  // before the back end is built, because that takes dir_.
  void SetUp() override {
    if (!HaveStartupCommands()) GTEST_SKIP() << "corvend server and client are not built yet";
    RunCommand::SetUp();
    backEnd_ = std::make_unique<cli::DemoBackEnd>(CORVEND_DEMO_DIR, dir_);
    std::string error;
    ASSERT_TRUE(backEnd_->Start(&error)) << error;
  }
  // The server stops before the back end it was launched against, and the folder goes last because
  // the children's logs and data live in it.
  void TearDown() override {
    if (server_) server_->Stop();
    if (backEnd_) backEnd_->Stop();
    RunCommand::TearDown();
  }

  // Polls every 20 ms until the condition holds, the watched child ends or kLimit passes. The
  // condition is asked once more at the end, since a child may print the awaited line just before
  // it exits. Without a watched child only the deadline ends a failed wait.
  static bool WaitFor(const std::function<bool()>& done, ChildProcess* watched = nullptr) {
    const auto deadline = ChildProcess::Clock::now() + kLimit;
    while (!done()) {
      if ((watched != nullptr && watched->Poll()) || ChildProcess::Clock::now() > deadline) return done();
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  static std::string Output(const ChildProcess& child) {
    std::string all;
    for (const ChildProcess::Line& l : child.lines()) all += l.text + "\n";
    return all;
  }

  std::unique_ptr<ChildProcess> Spawn(const std::string& log, std::vector<std::string> args,
                                      std::vector<std::string> env) {
    auto child = std::make_unique<ChildProcess>();
    std::string error;
    ChildProcess::Launch launch;
    launch.executable = CORVEND_EXE;
    launch.args = std::move(args);
    launch.env = std::move(env);
    launch.log = dir_ / log;
    // This is EXPECT rather than ASSERT because ASSERT returns without a value, which a function
    // returning a pointer cannot do. After a failed start the caller still receives the child
    // object.
    EXPECT_TRUE(child->Start(std::move(launch), &error)) << error;
    return child;
  }

  // A game server under the agent, allocated to the demo and running its starting scene.
  void StartAllocatedServer() {
    // The port is kept in port_ because Client later connects to the same one; it stays 0 until
    // this runs, so clients come after this call.
    port_ = cli::DemoBackEnd::PickFreePort();
    ASSERT_NE(port_, 0);
    server_ = Spawn("server.log", backEnd_->ServerArgs(port_, dir_ / "server-data"), backEnd_->ServerEnvironment());
    // The allocation waits until the back end has seen the server marked ready. Watching server_
    // ends the wait early, with its output, if the server dies during start-up.
    ASSERT_TRUE(WaitFor([&] { return backEnd_->ServerMarkedReady(); }, server_.get())) << Output(*server_);
    backEnd_->Allocate();
    ASSERT_TRUE(WaitFor([&] { return server_->FindLine("server: ready on port").has_value(); }, server_.get()))
        << Output(*server_);
  }

  // The name selects both the log and the data folder, so clients in one test need different names
  // to avoid sharing caches.
  std::unique_ptr<ChildProcess> Client(const std::string& name, std::vector<std::string> env, int frames = 120) {
    return Spawn(name + ".log", backEnd_->ClientArgs(port_, dir_ / (name + "-data"), frames), std::move(env));
  }

  // The client ends by itself with exit code 1 and the disconnected page's `text`.
  void ExpectRefused(ChildProcess& client, const std::string& text) {
    // The wait comes first because exit() is dereferenced next. A failed ASSERT leaves only this
    // helper, not the calling test.
    ASSERT_TRUE(client.WaitUntil(ChildProcess::Clock::now() + kLimit)) << Output(client);
    EXPECT_EQ(client.exit()->Describe(), "exit code 1") << Output(client);
    EXPECT_TRUE(client.FindLine(text)) << text << "\n" << Output(client);
    EXPECT_FALSE(client.FindLine("[demo] starting scene running")) << Output(client);
  }

  std::unique_ptr<cli::DemoBackEnd> backEnd_;
  std::unique_ptr<ChildProcess> server_;
  int port_ = 0;
};

TEST_F(DemoFlow, CorvendDemoRunsEveryStepAndExitsZero) {
  std::unique_ptr<ChildProcess> demo = Spawn("demo.log", {"demo"}, {});
  ASSERT_TRUE(demo->WaitUntil(ChildProcess::Clock::now() + kLimit)) << Output(*demo);
  const std::string out = Output(*demo);
  ASSERT_EQ(demo->exit()->Describe(), "exit code 0") << out;
  // Each text is searched for in the whole output, so their order is not checked.
  for (const char* line : {"stand-ins on 127.0.0.1: content server :", "ready for an allocation after ",
                           "allocated to corvend-demo v1 with @Vorn/Core v1, a reservation for DemoPlayer",
                           "client 1: joined as DemoPlayer, downloaded ", "got the scripts from the server",
                           "client 2: joined as DemoPlayer from its caches (no download, no script transfer)",
                           "the game's exit handler called Shutdown, one SDK shutdown, server exit code 0",
                           "demo passed in "})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // Output ends every line with a newline, so this counts lines: 12 pass, 13 fail.
  EXPECT_LE(std::count(out.begin(), out.end(), '\n'), 12) << out;
}

TEST_F(DemoFlow, ARefusedClientShowsWhyAndExitsOneWhileTheServerPlaysOn) {
  // An ASSERT inside the helper returns only from the helper; this wrapper stops the test as well.
  ASSERT_NO_FATAL_FAILURE(StartAllocatedServer());
  // A user the coordinator knows but the allocation reserved no place for.
  backEnd_->coordinator().AddUser("demo-unreserved-token", {"demo-user-unreserved", "Unreserved", "", "Member"});
  // Starts from the same environment the accepted client uses below and adds only the passkey, so
  // the refusal can be put down to that.
  std::vector<std::string> wrongPasskey = backEnd_->ClientEnvironment();
  wrongPasskey.push_back("CORVEND_CONNECT_PASSKEY=not-the-servers-passkey");
  const struct Case {
    const char* name;
    std::vector<std::string> env;
    const char* text;
  } cases[] = {
      {"wrong-passkey", wrongPasskey, "Invalid passkey."},
      {"unknown-token", backEnd_->ClientEnvironment("a-token-the-coordinator-does-not-know"),
       "An error occured while authenticating."},
      {"unreserved", backEnd_->ClientEnvironment("demo-unreserved-token"), "Failed to authenticate. No reservation."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ChildProcess> client = Client(c.name, c.env);
    ExpectRefused(*client, c.text);
  }
  const std::vector<standins::RecordedRequest> checks = backEnd_->coordinator().RequestsTo("/transfers/transfer/validate");
  // Three clients were refused but just one validation may have answered 403: the unreserved user
  // is known to the coordinator, so that refusal has to come from elsewhere.
  EXPECT_EQ(std::count_if(checks.begin(), checks.end(), [](const auto& r) { return r.status == 403; }), 1);
  EXPECT_FALSE(server_->Poll()) << Output(*server_);

  // The server still takes the demo user.
  std::unique_ptr<ChildProcess> client = Client("accepted", backEnd_->ClientEnvironment(), 30);
  ASSERT_TRUE(client->WaitUntil(ChildProcess::Clock::now() + kLimit)) << Output(*client);
  EXPECT_EQ(client->exit()->Describe(), "exit code 0") << Output(*client) << Output(*server_);
}

TEST_F(DemoFlow, AClientWhoseServerIsKilledMidGameExitsOne) {
  ASSERT_NO_FATAL_FAILURE(StartAllocatedServer());
  // The frame count keeps the client from finishing by itself: at 60 frames a second a million
  // frames take over four hours, against the 180 second limit.
  std::unique_ptr<ChildProcess> client = Client("playing", backEnd_->ClientEnvironment(), 1000000);
  ASSERT_TRUE(WaitFor([&] { return client->FindLine("[demo] starting scene running").has_value(); }, client.get()))
      << Output(*client) << Output(*server_);
  // The kill waits for the scene line, so the client loses a running game rather than failing to
  // connect.
  server_->Kill();
  // For a killed process the code field holds the signal number, not an exit code.
  EXPECT_EQ(server_->exit()->code, SIGKILL);
  ASSERT_TRUE(client->WaitUntil(ChildProcess::Clock::now() + kLimit)) << Output(*client);
  // ExpectRefused would not fit here although the exit code is the same, since it demands that the
  // scene line never appeared.
  EXPECT_EQ(client->exit()->Describe(), "exit code 1") << Output(*client);
  EXPECT_TRUE(client->FindLine("Lost connection to the server.")) << Output(*client);
}

}  // namespace
}  // namespace corvend::e2e
