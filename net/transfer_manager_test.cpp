/*
 * Tests TransferManager against in-memory transports, built-in scenes and a stepped clock, so no
 * real network or waiting is involved. Each test makes a request, checks that the call itself
 * changes little, then steps frames until the routine has finished and inspects the active scene,
 * CrossSceneState, the log and what the test doubles recorded. That state is shared by the whole
 * process, so the fixture resets it before and after each test.
 */
#include "net/transfer_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge_hooks.h"
#include "core/cross_scene_state.h"
#include "net/network_codecs.h"
#include "net/network_interfaces.h"
#include "net/network_manager.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/physics/physics.h"
#include "platform/physics/physics2d.h"

namespace corvend::net {
namespace {

using core::CrossSceneState;
using engine::LogType;
using engine::SceneManager;

// Records what the connector saw when the client stopped.
class TestConnector final : public engine::Behaviour, public IClientNetworkConnector {
  CORVEND_OBJECT(TestConnector)

 public:
  // Static, because a connector is destroyed with its scene while the test still has to read what
  // it saw. SetUp clears it for the same reason.
  static inline std::vector<bool> expectingAtStop;
  void NetworkClient_OnConnected() override {}
  void NetworkClient_OnDisconnected() override { expectingAtStop.push_back(expectingDisconnect); }
};

// Handed to BridgeHooks as a plain pointer to a fixture member, so TearDown must clear the hook
// before the fixture goes.
struct CountingAnalytics final : bridge::IAnalyticsRecorder {
  int resets = 0;
  void Reset() override { ++resets; }
};

class TransferManagerTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The kick test sends a KickMessage through the transport, which needs its reader and writer
    // in place.
    NetworkCodecs::InitReadWriters();
    CrossSceneState::Reset();
    TestConnector::expectingAtStop.clear();
    bridge::BridgeHooks::analytics = &analytics;
    for (const char* name : {TransferManager::kMainMenuScene, TransferManager::kDisconnectedScene, "Game"})
      SceneManager::RegisterBuiltInScene(name);
    // The callback runs on each load of the core scene, so a reload yields a new connector whose
    // flag is unset. This connector only records and does not dial.
    SceneManager::RegisterBuiltInScene(TransferManager::kCoreScene, {}, [](engine::Scene) {
      engine::SceneObject::Create("Connector")->AddComponent<TestConnector>();
    });
  }
  // Clients and servers go before the memory transports they use are reset, and the engine's own
  // teardown comes last.
  void TearDown() override {
    client.reset();
    manager.reset();
    if (server) server->Shutdown();
    server.reset();
    bridge::BridgeHooks::analytics = nullptr;
    CrossSceneState::Reset();
    SceneManager::Reset();
    netfw::ResetMemoryTransports();
    EngineTest::TearDown();
  }
  // Tests the condition before each step, so one that already holds costs no frame. The bound
  // keeps a failure from hanging: 300 frames at 1/60 s are 5 s of simulated time.
  bool FramesUntil(const std::function<bool()>& done, int frames = 300, double delta = 1.0 / 60.0) {
    for (int i = 0; i < frames && !done(); ++i) clock.StepFrame(delta);
    return done();
  }
  std::string Active() const { return SceneManager::GetActiveScene().name(); }
  int Count(LogType type, const std::string& part) const {
    int n = 0;
    // Adds 1 for a line that has both the type and the text, otherwise 0.
    for (const auto& [t, line] : logged) n += t == type && line.find(part) != std::string::npos;
    return n;
  }
  // A server on the in-memory transport (the program's manager, when `asManager`).
  void StartServer() {
    manager = object::MakeRef<CorvendNetworkManager>();
    manager->makeServerTransport = &netfw::MakeMemoryServerTransport;
    manager->makeClientTransport = [](const netfw::TransportSettings& s) {
      return netfw::MakeMemoryClientTransport(s);
    };
    // Port 0 leaves the choice to the transport; the kick test reads the actual port back from the
    // server.
    manager->port = 0;
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(manager->StartServer());
  }
  // A second process's client of a server of this process.
  void ConnectBareClient(std::uint16_t port) {
    // Built without a CorvendNetworkManager, since the manager in this process already plays the
    // server.
    client = object::MakeRef<netfw::NetworkClient>(netfw::NetworkSettings{},
                                                   netfw::MakeMemoryClientTransport(netfw::TransportSettings{}));
    client->RegisterHandler<KickMessage>([this](netfw::NetworkConnectionToServer&, const KickMessage& m) {
      // A missing reason is written as "<null>", so it can't pass for an empty one. Both handlers
      // append to events, which therefore also shows their order.
      events.push_back("kick " + m.reason.value_or("<null>"));
    });
    client->onDisconnected += [this] { events.push_back("dropped"); };
    client->Connect("kcp://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(FramesUntil([&] { return client->isConnected(); }));
  }

  CountingAnalytics analytics;
  object::Ref<CorvendNetworkManager> manager;
  object::Ref<netfw::NetworkServer> server;
  object::Ref<netfw::NetworkClient> client;
  std::vector<std::string> events;
};

TEST_F(TransferManagerTest, DisconnectReturnsAtOnceThenLoadsTheMainMenu) {
  SceneManager::RegisterBuiltInScene("MainMenu", {}, [](engine::Scene) {
    engine::SceneObject::Create("MenuRoot");
  });
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("transfer");
  TransferManager* tm = holder->AddComponent<TransferManager>();
  engine::EngineObject::DontDestroyOnLoad(holder.get());
  tm->Disconnect();
  EXPECT_TRUE(tm->busy());
  tm->Disconnect();  // a second request while one runs changes nothing
  EXPECT_NE(engine::SceneManager::GetActiveScene().name(), "MainMenu");
  // Two frames cover the routine's one-frame wait and the menu's asynchronous load.
  clock.Step(2, 1.0 / 60.0);
  EXPECT_FALSE(tm->busy());
  EXPECT_EQ(engine::SceneManager::GetActiveScene().name(), "MainMenu");
}

TEST_F(TransferManagerTest, EveryDisconnectEndsOnItsSceneWithItsReasonAndTheEngineReset) {
  enum class Connector { None, Expecting, NotExpecting };
  enum class Call { Plain, Kick, Lost };
  struct Case {
    const char* what;
    Connector connector;
    Call call;
    // The rows with a scene go through DisconnectRoutine; the one without must stop in
    // NetworkClient_OnDisconnected, before Disconnect is called.
    std::optional<const char*> scene;  // none: nothing happens
    const char* reason;
    bool kicked;
  };
  const Case cases[] = {
      {"no arguments: the main menu", Connector::None, Call::Plain, "MainMenu", "", false},
      {"a kick: the disconnected screen", Connector::NotExpecting, Call::Kick, "Disconnected", "Banned", true},
      {"an expected loss changes nothing", Connector::Expecting, Call::Lost, std::nullopt, "old", true},
      {"an unexpected loss is a kick", Connector::NotExpecting, Call::Lost, "Disconnected",
       TransferManager::kLostConnectionReason, true},
      {"a loss without a connector is a kick", Connector::None, Call::Lost, "Disconnected",
       TransferManager::kLostConnectionReason, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each round from the same scene and drops the connector of the round before, so a None
    // case really finds none.
    SceneManager::LoadScene("Game");
    TestConnector* connector = nullptr;
    if (c.connector != Connector::None) {
      connector = engine::SceneObject::Create("Connector")->AddComponent<TestConnector>();
      connector->expectingDisconnect = c.connector == Connector::Expecting;
    }
    // Seeded with values that differ from most results, so a missing write shows. For the plain
    // call, "old" and true must turn into "" and false.
    CrossSceneState::kickMessage = "old";
    CrossSceneState::disconnectKicked = true;
    engine::Time::SetTimeScale(0.0f);  // a paused game
    physics::Physics::SetReuseCollisionCallbacks(false);
    physics::Physics2D::settings().reuseCollisionCallbacks = false;
    analytics.resets = 0;
    logged.clear();

    TransferManager* tm = TransferManager::Instance();
    ASSERT_NE(tm, nullptr);
    switch (c.call) {
      case Call::Plain: tm->Disconnect(); break;
      case Call::Kick: tm->Disconnect(true, "Banned"); break;
      case Call::Lost: tm->NetworkClient_OnDisconnected(); break;
    }
    // Disconnect marks the connector inside the call, before a frame has passed.
    if (connector && c.scene) {
      EXPECT_TRUE(connector->expectingDisconnect);
      EXPECT_TRUE(TransferManager::IsExpectingDisconnect());
    }
    EXPECT_EQ(Active(), "Game") << "nothing changes inside the call";
    EXPECT_EQ(CrossSceneState::kickMessage, "old");

    if (!c.scene) {
      // Five frames are well past the routine's one-frame wait, so a disconnect started by mistake
      // would show by now.
      for (int i = 0; i < 5; ++i) clock.StepFrame(1.0 / 60.0);
      EXPECT_EQ(Active(), "Game");
      EXPECT_EQ(analytics.resets, 0);
      EXPECT_EQ(engine::Time::timeScale(), 0.0f);
      EXPECT_EQ(Count(LogType::Log, TransferManager::kUnexpectedLossLog), 0);
    } else {
      // Waits on the scene and not on busy(), which is cleared before the main menu's load has
      // finished.
      ASSERT_TRUE(FramesUntil([&] { return Active() == *c.scene; }));
      EXPECT_FALSE(tm->busy());
      EXPECT_EQ(CrossSceneState::kickMessage, c.reason);
      EXPECT_EQ(CrossSceneState::disconnectKicked, c.kicked);
      EXPECT_EQ(engine::Time::timeScale(), 1.0f);
      EXPECT_TRUE(physics::Physics::reuseCollisionCallbacks());
      EXPECT_TRUE(physics::Physics2D::settings().reuseCollisionCallbacks);
      // Exactly one reset: the routine ran, and ran once.
      EXPECT_EQ(analytics.resets, 1);
      EXPECT_EQ(Count(LogType::Log, TransferManager::kUnexpectedLossLog), c.call == Call::Lost ? 1 : 0);
    }
  }
}

TEST_F(TransferManagerTest, ATransferFromTheMainMenuLoadsTheCoreSceneForTheNewServer) {
  SceneManager::LoadScene("MainMenu");
  // Stands for the fields a transfer does not write.
  CrossSceneState::serverTransferData->gameId = "game-7";
  std::vector<std::string> unloaded;
  // The handler captures a local vector, so it is removed by its token before the test ends.
  const engine::EventToken token = SceneManager::sceneUnloaded().Add([&](engine::Scene s) {
    unloaded.push_back(s.name());
  });
  TransferManager* tm = TransferManager::Instance();
  EXPECT_TRUE(tm->ConnectToServer("10.0.0.5", 7001));
  EXPECT_EQ(CrossSceneState::serverTransferData->address, "localhost") << "stored one frame later";
  // busy_ is already set, so this request is dropped: neither its message nor the disconnected
  // scene may appear.
  tm->Disconnect(true, "ignored while the transfer runs");
  // Both conditions are needed, as the routine clears busy_ only after its wait for the load.
  ASSERT_TRUE(FramesUntil([&] { return Active() == "CoreScene" && !tm->busy(); }));
  // Extra frames in which a disconnect that had merely been postponed would change the scene.
  for (int i = 0; i < 3; ++i) clock.StepFrame(1.0 / 60.0);
  EXPECT_EQ(Active(), "CoreScene");
  EXPECT_EQ(CrossSceneState::kickMessage, "");
  SceneManager::sceneUnloaded().Remove(token);
  EXPECT_EQ(CrossSceneState::serverTransferData->address, "10.0.0.5");
  EXPECT_EQ(CrossSceneState::serverTransferData->port, 7001);
  EXPECT_EQ(CrossSceneState::serverTransferData->gameId, "game-7") << "the other fields stay";
  EXPECT_EQ(unloaded, (std::vector<std::string>{"MainMenu"})) << "no core scene to unload first";
}

TEST_F(TransferManagerTest, ATransferStopsTheClientAsExpectedAndLoadsTheCoreSceneAnew) {
  SceneManager::LoadScene("CoreScene");
  // Old and new core scene share a name, so only the handle can tell that the scene was really
  // replaced.
  const int firstCore = SceneManager::GetActiveScene().handle();
  // This process's server stands in for the old game server.
  server = object::MakeRef<netfw::NetworkServer>(netfw::NetworkSettings{},
                                                 netfw::MakeMemoryServerTransport(netfw::TransportSettings{}));
  ASSERT_TRUE(server->Listen(0));
  manager = object::MakeRef<CorvendNetworkManager>();
  manager->makeClientTransport = [](const netfw::TransportSettings& s) { return netfw::MakeMemoryClientTransport(s); };
  manager->StartClient("kcp://127.0.0.1:" + std::to_string(server->port()));
  // Waits for both ends, so that the later wait for an empty connection list proves a drop and not
  // a connection that never came up.
  ASSERT_TRUE(FramesUntil([&] { return manager->client()->isConnected() && !server->connections().empty(); }));

  TransferManager* tm = TransferManager::Instance();
  EXPECT_TRUE(tm->ConnectToServer("game2.example", 7654));
  // Also returns true, though it is ignored; the warning and the stored first address are what
  // show it.
  EXPECT_TRUE(tm->ConnectToServer("game3.example", 1));
  EXPECT_EQ(Count(LogType::Warning, "already under way"), 1);

  ASSERT_TRUE(FramesUntil([&] { return !tm->busy(); }));
  EXPECT_EQ(manager->client(), nullptr);
  // The server learns of the stop through the transport, so it may need further frames after the
  // client is gone.
  ASSERT_TRUE(FramesUntil([&] { return server->connections().empty(); }));
  // The connector knew the stop was coming (it would otherwise report a lost connection).
  EXPECT_EQ(TestConnector::expectingAtStop, (std::vector<bool>{true}));
  EXPECT_EQ(Active(), "CoreScene");
  EXPECT_NE(SceneManager::GetActiveScene().handle(), firstCore);
  EXPECT_EQ(CrossSceneState::serverTransferData->address, "game2.example");
  EXPECT_EQ(CrossSceneState::serverTransferData->port, 7654);
  EXPECT_EQ(CrossSceneState::kickMessage, "");
  // The new scene's connector starts afresh, so it dials and redials.
  EXPECT_FALSE(TransferManager::IsExpectingDisconnect());
}

TEST_F(TransferManagerTest, AKickSendsTheReasonAndDropsTheConnectionASecondLater) {
  StartServer();
  ConnectBareClient(manager->server()->port());
  ASSERT_TRUE(FramesUntil([&] { return !manager->server()->connections().empty(); }));
  // The server keys its connections by id, and the one client here is the first entry.
  const int id = manager->server()->connections().begin()->first;
  TransferManager* tm = TransferManager::Instance();

  // With a single connection, id + 1 matches none. The throw comes before anything is sent or
  // scheduled.
  EXPECT_THROW(tm->KickClient(id + 1, "wrong one"), std::invalid_argument);
  tm->KickClient(id, "Bye \"now\"");
  // Steps of 0.05 s make the one-second delay about 20 frames, leaving room for the reason to
  // arrive clearly before the drop.
  ASSERT_TRUE(FramesUntil([&] { return !events.empty(); }, 300, 0.05));
  EXPECT_EQ(events, (std::vector<std::string>{"kick Bye \"now\""})) << "the wrong id sent nothing";
  EXPECT_LT(engine::Time::timeAsDouble(), 1.0);
  ASSERT_TRUE(FramesUntil([&] { return events.size() == 2; }, 300, 0.05));
  EXPECT_EQ(events.back(), "dropped");
  // The kick was sent after time 0, so a drop one second later cannot fall before 1.0.
  EXPECT_GE(engine::Time::timeAsDouble(), 1.0);
  EXPECT_TRUE(FramesUntil([&] { return manager->server()->connections().empty(); }));
}

}  // namespace
}  // namespace corvend::net
