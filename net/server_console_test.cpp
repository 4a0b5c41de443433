// The server log relay in one process on the in-memory transport: the start-up request's
// bounded wait, a host's console, and which processes keep lines.

#include "net/server_console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/run_core.h"
#include "net/network_codecs.h"
#include "net/network_manager.h"
#include "platform/engine/debug.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network.h"
#include "platform/netfw/transport.h"

namespace corvend::net {
namespace {

// Runs the server and its clients in one process over the memory transport. Time moves only when a
// test steps the clock, so long waits take no real time. The process role is set by hand where a
// test needs a dedicated server.
class ServerConsoleTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    NetworkCodecs::InitReadWriters();
    manager = object::MakeRef<CorvendNetworkManager>();
    manager->makeServerTransport = &netfw::MakeMemoryServerTransport;
    manager->makeClientTransport = [](const netfw::TransportSettings& s) { return netfw::MakeMemoryClientTransport(s); };
    manager->port = 0;
    manager->SetAuthenticator(&login);
    console = ServerConsole::CreateSceneObject();
    manager->serverConsole = console;
    // Catches lines that arrive through the console's own client handler. Clients made by Dial
    // bypass that handler and push into the same vector.
    ServerConsole::onLineReceived = [this](const ServerConsoleBroadcast& line) {
      received.push_back(line.message.value_or(""));
    };
  }
  void TearDown() override {
    // Cleared first because the callback captures this fixture, while the static it sits in
    // outlives it.
    ServerConsole::onLineReceived = nullptr;
    for (auto& c : clients) c->Disconnect();
    clients.clear();
    manager->StopHost();
    manager->serverConsole = nullptr;
    manager.reset();
    netfw::ResetMemoryTransports();
    // The role is process-wide, so a test that chose DedicatedServer would otherwise pass it on to
    // the next one.
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    EngineTest::TearDown();
  }
  bool FramesUntil(const std::function<bool()>& done, int frames = 600) {
    // The condition is tested before each step, so one that already holds costs no frame. The
    // default 600 frames at 1/60 second give up after 10 simulated seconds.
    for (int i = 0; !done(); ++i) {
      if (i >= frames) return false;
      clock.StepFrame(1.0 / 60.0);
    }
    return true;
  }
  // Another process's client: a bare framework client that asks for the start-up lines.
  netfw::NetworkClient* Dial() {
    auto c = object::MakeRef<netfw::NetworkClient>(netfw::NetworkSettings{},
                                                   netfw::MakeMemoryClientTransport(netfw::TransportSettings{}));
    c->RegisterHandler<ServerConsoleBroadcast>(
        [this](netfw::NetworkConnectionToServer&, const ServerConsoleBroadcast& m) { received.push_back(*m.message); });
    // The manager was given port 0, so the port to dial is read back from the running server.
    c->Connect("kcp://127.0.0.1:" + std::to_string(manager->server()->port()));
    // This reference keeps the client alive until TearDown; callers get only a raw pointer.
    clients.push_back(c);
    EXPECT_TRUE(FramesUntil([&] { return c->isConnected(); }));
    return c.get();
  }

  netfw::NetworkAuthenticator login;  // accepts everyone
  object::Ref<CorvendNetworkManager> manager;
  ServerConsole* console = nullptr;
  std::vector<object::Ref<netfw::NetworkClient>> clients;
  std::vector<std::string> received;
};

TEST_F(ServerConsoleTest, AStartupRequestWaitsForItsPlayerAtMostThirtySecondsAndOncePerConnection) {
  // Must come before StartServer, because OnStartServer looks at the role to decide whether to
  // subscribe to the log.
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  ASSERT_TRUE(manager->StartServer());
  EXPECT_TRUE(console->IsRelayingLog());
  engine::Debug::Log("kept line");
  ASSERT_EQ(console->startupMessages.size(), 1u);
  EXPECT_EQ(console->startupMessages[0].message, "kept line");
  EXPECT_TRUE(console->startupMessages[0].startup);

  // No player list here, so no record ever comes: the wait is what is bounded.
  netfw::NetworkClient* a = Dial();
  a->Send(RequestServerConsoleStartupLogs{});
  ASSERT_TRUE(FramesUntil([&] { return console->PendingStartupRequests() == 1; }));
  // Repeats from the same connection are refused by answered_, so after half a second of frames
  // the count is still 1.
  a->Send(RequestServerConsoleStartupLogs{});
  a->Send(RequestServerConsoleStartupLogs{});
  for (int i = 0; i < 30; ++i) clock.StepFrame(1.0 / 60.0);
  EXPECT_EQ(console->PendingStartupRequests(), 1u);
  // Half a second has passed since the request was queued, so a 29-second step reaches about 29.5
  // and the request still waits. The 2-second step after it reaches about 31.5, past the limit of
  // 30.
  clock.StepFrame(ServerConsole::kStartupRequestWaitSeconds - 1);
  EXPECT_EQ(console->PendingStartupRequests(), 1u);
  clock.StepFrame(2);
  EXPECT_EQ(console->PendingStartupRequests(), 0u);
  // Answered (with nothing) once; later requests of that connection are not taken.
  a->Send(RequestServerConsoleStartupLogs{});
  for (int i = 0; i < 30; ++i) clock.StepFrame(1.0 / 60.0);
  EXPECT_EQ(console->PendingStartupRequests(), 0u);

  // A connection that goes ends its wait at once.
  netfw::NetworkClient* b = Dial();
  b->Send(RequestServerConsoleStartupLogs{});
  ASSERT_TRUE(FramesUntil([&] { return console->PendingStartupRequests() == 1; }));
  b->Disconnect();
  // FramesUntil gives up after 10 simulated seconds, well short of the 30-second limit, so passing
  // here shows that the disconnect ended the wait and not the deadline.
  ASSERT_TRUE(FramesUntil([&] { return console->PendingStartupRequests() == 0; }));
  EXPECT_TRUE(received.empty());
}

TEST_F(ServerConsoleTest, AHostNeitherRelaysItsLogNorListensForRelayedLines) {
  ASSERT_TRUE(manager->StartHost());
  ASSERT_TRUE(FramesUntil([&] { return manager->client()->isConnected(); }));
  EXPECT_FALSE(console->IsRelayingLog());
  engine::Debug::Log("a host line");
  EXPECT_TRUE(console->startupMessages.empty());
  // A line reaching the host's own client finds no handler.
  manager->server()->FindConnection(0)->Send(ServerConsoleBroadcast{"sent to the host", "", engine::LogType::Log, "00:00:00", false});
  for (int i = 0; i < 10; ++i) clock.StepFrame(1.0 / 60.0);
  EXPECT_TRUE(received.empty());
  // Another client's request is taken and answered with no lines.
  netfw::NetworkClient* other = Dial();
  other->Send(RequestServerConsoleStartupLogs{});
  // The request stays queued because this connection has no player record.
  ASSERT_TRUE(FramesUntil([&] { return console->PendingStartupRequests() == 1; }));
  EXPECT_TRUE(received.empty());
}

TEST_F(ServerConsoleTest, AClientProcessKeepsNothingAndADisabledServerStopsKeeping) {
  // The process still has the client role here, so the call returns before storing anything.
  console->SendServerLogMessage("not a server");
  EXPECT_TRUE(console->startupMessages.empty());
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  ASSERT_TRUE(manager->StartServer());
  for (int i = 0; i < 105; ++i) engine::Debug::Log("line " + std::to_string(i + 1));
  ASSERT_EQ(console->startupMessages.size(), ServerConsole::maxStartupMessages);
  EXPECT_EQ(console->startupMessages.front().message, "line 1");
  EXPECT_EQ(console->startupMessages.back().message, "line 100");
  // OnDisable drops the log subscription only on a server, so the role must still be
  // DedicatedServer at this point.
  console->SetEnabled(false);
  EXPECT_FALSE(console->IsRelayingLog());
}

}  // namespace
}  // namespace corvend::net
