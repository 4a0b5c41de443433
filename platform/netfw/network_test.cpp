#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/engine/debug.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/time.h"
#include "platform/netfw/network_manager.h"

namespace corvend::netfw {
namespace {

struct Chat {
  static constexpr std::string_view kTypeName = "Tests.Chat";
  std::string text;
};

struct Hello {
  static constexpr std::string_view kTypeName = "Tests.Hello";
  std::string name;
};
struct Welcome {
  static constexpr std::string_view kTypeName = "Tests.Welcome";
};

// Logs in with Hello and Welcome as handshake messages; the client sends a ping ahead of
// its Hello and a game message (Chat) right behind it, and the server may send one ahead
// of its Welcome.
struct HandshakeAuth : NetworkAuthenticator {
  bool chatBeforeWelcome = false;
  void OnStartServer() override {
    server->RegisterHandshakeHandler<Hello>([this](NetworkConnectionToClient& c, const Hello&) {
      if (chatBeforeWelcome) c.Send(Chat{"first"});
      c.Send(Welcome{});
      ServerAccept(c);
    });
  }
  void OnStartClient() override {
    client->RegisterHandshakeHandler<Welcome>([this](NetworkConnectionToServer&, const Welcome&) { ClientAccept(); });
  }
  void OnServerAuthenticate(NetworkConnectionToClient&) override {}
  void OnClientAuthenticate() override {
    client->Send(NetworkPingMessage{NetworkLocalTime()});  // kept for the frame, holding nothing up
    client->Send(Hello{"ada"});
    client->Send(Chat{"from client"});
  }
};

// Holds every connection unauthenticated until told.
struct ManualAuth : NetworkAuthenticator {
  std::vector<NetworkConnectionToClient*> pending;
  void OnServerAuthenticate(NetworkConnectionToClient& c) override { pending.push_back(&c); }
  void OnClientAuthenticate() override {}
};

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Time::Reset();
    RegisterFrameworkMessages();
    RegisterMessage<Chat>([](NetworkWriter& w, const Chat& m) { w.WriteString(m.text); },
                          [](NetworkReader& r) { return Chat{r.ReadString()}; });
    RegisterMessage<Hello>([](NetworkWriter& w, const Hello& m) { w.WriteString(m.name); },
                           [](NetworkReader& r) { return Hello{r.ReadString()}; });
    RegisterMessage<Welcome>([](NetworkWriter&, const Welcome&) {}, [](NetworkReader&) { return Welcome{}; });
    engine::Debug::SetSink([this](engine::LogType, const std::string& line) { log.push_back(line); });
  }
  void TearDown() override {
    client.reset();
    server.reset();
    engine::PlayerLoop::RemoveExternalHooks();
    engine::Debug::Reset();
    ResetMemoryTransports();
  }
  void Start(bool enet, std::optional<LinkConditionerSettings> link = {}, NetworkAuthenticator* auth = nullptr) {
    settings.transport.deadPeerTimeoutMs = 5000;
    settings.pingInterval = 0.1;
    server = object::MakeRef<NetworkServer>(settings, enet ? MakeEnetServerTransport(settings.transport)
                                                           : MakeMemoryServerTransport(settings.transport));
    client = object::MakeRef<NetworkClient>(settings, enet ? MakeEnetClientTransport(settings.transport)
                                                           : MakeMemoryClientTransport(settings.transport, link));
    server->SetAuthenticator(auth);
    client->SetAuthenticator(auth);
    ASSERT_TRUE(server->Listen(0));
    std::uint16_t port = server->port();
    if (enet && link) {
      relay = std::make_unique<ConditionedUdpRelay>(port, *link);
      port = relay->port();
      relayHook = engine::PlayerLoop::AddHook(engine::PlayerLoopPhase::FrameBegin, -1, "relay", [this] { relay->Pump(); });
    }
    client->Connect("kcp://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(Until([&] { return client->isConnected() && !server->connections().empty(); }));
  }
  bool Until(const std::function<bool()>& done, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (manual) {
        manual->StepFrame(0.001);
      } else {
        engine::PlayerLoop::RunFrame(0.001);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }
    return true;
  }
  void Frames(double seconds) {
    if (manual) return manual->Step(static_cast<int>(seconds / 0.001), 0.001);
    Until([] { return false; }, seconds);
  }
  // Waits between frames only (as the real-time runner does), until `done`.
  static bool ServeUntil(const std::function<bool()>& done, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      engine::FrameWait::Until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    }
    return true;
  }
  // An ENet pair with `a` on both ends whose events and chats land in serverSeen/clientSeen.
  void StartHandshake(HandshakeAuth& a) {
    server = object::MakeRef<NetworkServer>(settings, MakeEnetServerTransport(settings.transport));
    client = object::MakeRef<NetworkClient>(settings, MakeEnetClientTransport(settings.transport));
    server->SetAuthenticator(&a);
    client->SetAuthenticator(&a);
    server->RegisterHandler<Chat>([this](NetworkConnectionToClient&, const Chat& m) { serverSeen.push_back("chat " + m.text); });
    client->RegisterHandler<Chat>([this](NetworkConnectionToServer&, const Chat& m) { clientSeen.push_back("chat " + m.text); },
                                  false);
    server->onTransportConnected += [this](NetworkConnectionToClient*) { serverSeen.push_back("transport"); };
    server->onConnected += [this](NetworkConnectionToClient*) { serverSeen.push_back("connected"); };
    client->onTransportConnected += [this] { clientSeen.push_back("transport"); };
    client->onConnected += [this] { clientSeen.push_back("connected"); };
    ASSERT_TRUE(server->Listen(0));
    client->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
    engine::PlayerLoop::RunFrame(0.001);  // the client's frame sends the dial
  }
  HandshakeAuth handshake;
  std::vector<std::string> serverSeen, clientSeen;
  NetworkConnectionToClient* First() { return server->connections().begin()->second.get(); }
  int Warnings(std::string_view text) {
    int n = 0;
    for (auto& l : log) n += l.find(text) != std::string::npos;
    return n;
  }

  ManualAuth auth;
  // When set, frames move this clock 1 ms each (and the in-memory links with it).
  std::unique_ptr<engine::ManualClock> manual;
  NetworkSettings settings;
  object::Ref<NetworkServer> server;
  object::Ref<NetworkClient> client;
  std::unique_ptr<ConditionedUdpRelay> relay;
  engine::PlayerLoopHookId relayHook = 0;
  std::vector<std::string> log;
};

TEST_F(NetworkTest, ConnectionIdsStartHighAndAreNeverReused) {
  ResetConnectionIds();
  Start(false);
  int first = First()->connectionId();
  EXPECT_EQ(first, kFirstConnectionId);
  object::Ref<NetworkConnectionToClient> kept(First());
  client->Disconnect();
  ASSERT_TRUE(Until([&] { return server->connections().empty(); }));
  EXPECT_FALSE(kept->isOpen());
  EXPECT_FALSE(kept->Send(Chat{"late"}));  // a closed connection drops sends
  client->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
  ASSERT_TRUE(Until([&] { return !server->connections().empty(); }));
  EXPECT_EQ(First()->connectionId(), first + 1);
}

TEST_F(NetworkTest, InboundRulesDropWithWarningsAndDisconnectUnreadableSenders) {
  Start(false, {}, &auth);
  std::vector<std::string> got;
  server->RegisterHandler<Chat>([&](NetworkConnectionToClient&, const Chat& m) { got.push_back(m.text); });
  ASSERT_EQ(auth.pending.size(), 1u);
  // Before authentication the message is dropped.
  client->connection()->Send(Chat{"early"});
  Frames(0.05);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(Warnings("Tests.Chat from unauthenticated"), 1);
  auth.ServerAccept(*auth.pending[0]);
  client->connection()->Send(Chat{"hello"});
  ASSERT_TRUE(Until([&] { return got.size() == 1; }));
  EXPECT_EQ(got[0], "hello");
  // Unknown id: dropped, the connection stays.
  const std::uint8_t unknown[] = {0x01, 0x00};
  client->connection()->SendRaw(unknown, Channel::Reliable, 1);
  ASSERT_TRUE(Until([&] { return Warnings("unknown message id 1 ") == 1; }));
  EXPECT_EQ(server->connections().size(), 1u);
  // Unreadable payload (string length past the end): dropped and the sender disconnected.
  std::uint16_t id = MessageId<Chat>();
  const std::uint8_t bad[] = {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), 50, 0, 'x'};
  client->connection()->SendRaw(bad, Channel::Reliable, id);
  ASSERT_TRUE(Until([&] { return server->connections().empty() && !client->active(); }));
  EXPECT_EQ(Warnings("unreadable message"), 1);
  EXPECT_EQ(got.size(), 1u);
}

TEST_F(NetworkTest, UnauthenticatedConnectionsTimeOut) {
  settings.authenticationTimeout = 0.2;
  Start(false, {}, &auth);
  ASSERT_TRUE(Until([&] { return server->connections().empty(); }));
  EXPECT_EQ(Warnings("did not authenticate"), 1);
}

TEST_F(NetworkTest, TimeAgreesWithTheServerOnLoopback) {
  Start(true);
  ASSERT_TRUE(Until([&] { return client->timeSynchronized() && client->rtt() > 0; }));
  Frames(0.5);
  EXPECT_NEAR(client->serverTime(), server->time(), 0.005);
  EXPECT_NEAR(client->time(), server->time() - client->rtt() / 2 - client->bufferTime(), 0.005);
  EXPECT_DOUBLE_EQ(client->bufferTime(), 2.0 / 30.0);
}

TEST_F(NetworkTest, RttFollowsAHundredMillisecondLink) {
  // On a manual clock the estimate is exact to the frame, whatever the machine's load.
  manual = std::make_unique<engine::ManualClock>(1.0);
  SetMemoryTransportClock([this] { return manual->now(); });
  LinkConditionerSettings link;
  link.latencyMs = 50;  // each way
  Start(false, link);
  ASSERT_TRUE(Until([&] { return client->rtt() > 0 && First()->rtt() > 0; }));
  Frames(2.0);
  EXPECT_NEAR(client->rtt(), 0.100, 0.003);
  EXPECT_NEAR(First()->rtt(), 0.100, 0.003);
  // Half a round trip is added back: the estimate still matches the server's clock.
  EXPECT_NEAR(client->serverTime(), server->time(), 0.002);
}

TEST_F(NetworkTest, RttOverEnetIncludesTheRelaysLatency) {
  // Real sockets and real time: only bounds that hold on a loaded machine.
  LinkConditionerSettings link;
  link.latencyMs = 50;
  Start(true, link);
  ASSERT_TRUE(Until([&] { return client->rtt() > 0 && First()->rtt() > 0; }));
  Frames(1.0);
  EXPECT_GE(client->rtt(), 0.095);
  EXPECT_LT(client->rtt(), 1.0);
  EXPECT_GE(First()->rtt(), 0.095);
}

// A client that disconnects and goes away at once (a stopped manager's client) reaches
// the server long before its dead-peer time-out.
TEST_F(NetworkTest, AClientThatDisconnectsAndGoesAwayReachesTheServerAtOnce) {
  settings.transport.deadPeerTimeoutMs = 120000;
  server = object::MakeRef<NetworkServer>(settings, MakeEnetServerTransport(settings.transport));
  ASSERT_TRUE(server->Listen(0));
  client = object::MakeRef<NetworkClient>(settings, MakeEnetClientTransport(settings.transport));
  client->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
  ASSERT_TRUE(Until([&] { return client->isConnected() && !server->connections().empty(); }));
  client->Disconnect();
  client.reset();
  EXPECT_TRUE(Until([&] { return server->connections().empty(); }, 30));
}

// While a drop waits for the far side (here a slow link), the server's pings and time
// snapshots to that connection are skipped without an error each.
TEST_F(NetworkTest, ADroppedConnectionIsSentNothingWhileItsDropCompletes) {
  LinkConditionerSettings link;
  link.latencyMs = 150;  // each way
  Start(true, link);
  ASSERT_TRUE(Until([&] { return First()->rtt() > 0; }));
  First()->Disconnect();
  ASSERT_TRUE(Until([&] { return server->connections().empty(); }, 30));
  EXPECT_EQ(Warnings("Congestion"), 0);
}

TEST_F(NetworkTest, ReadyAndSceneMessagesOnTheManager) {
  NetworkManager manager;
  manager.settings = settings;
  manager.port = 0;
  manager.makeServerTransport = &MakeMemoryServerTransport;
  manager.makeClientTransport = [](const TransportSettings& s) { return MakeMemoryClientTransport(s); };
  ASSERT_TRUE(manager.StartServer());
  auto* srv = manager.server();
  // A plain client with the manager's base behaviour for scene messages.
  NetworkManager clientManager;
  clientManager.settings = settings;
  clientManager.makeClientTransport = [](const TransportSettings& s) { return MakeMemoryClientTransport(s); };
  clientManager.StartClient("kcp://127.0.0.1:" + std::to_string(srv->port()));
  auto* cl = clientManager.client();
  ASSERT_TRUE(Until([&] { return !srv->connections().empty() && srv->connections().begin()->second->isReady(); }))
      << srv->connections().size() << " " << cl->isConnected() << " " << cl->ready() << " " << log.size();
  auto* conn = srv->connections().begin()->second.get();
  // A scene message marks the connection not ready; the client holds messages while it loads.
  std::vector<std::string> got;
  cl->RegisterHandler<Chat>([&](NetworkConnectionToServer&, const Chat& m) { got.push_back(m.text); });
  conn->Send(SceneMessage{"Arena", SceneOperation::LoadAdditive, true});
  conn->Send(Chat{"after scene"});
  EXPECT_FALSE(conn->isReady());
  ASSERT_TRUE(Until([&] { return cl->isLoadingScene(); }));
  Frames(0.05);
  EXPECT_TRUE(got.empty());
  // The custom load finishes: messages flow and the client reports ready.
  auto op = object::MakeRef<engine::AsyncOperation>();
  clientManager.loadingSceneAsync = op;
  op->Complete();
  ASSERT_TRUE(Until([&] { return conn->isReady() && got.size() == 1; }));
  EXPECT_FALSE(cl->isLoadingScene());
  clientManager.StopClient();
  manager.StopServer();
}

// Between frames the login handshake runs as it arrives, on both ends; the events it
// raises, and the game message behind the login, wait for the next frame, in order.
TEST_F(NetworkTest, ALoginCompletesBetweenFramesAndGameMessagesWaitForAFrame) {
  StartHandshake(handshake);
  ASSERT_TRUE(ServeUntil([&] { return client->connection() && client->connection()->isAuthenticated(); }));
  ASSERT_EQ(server->connections().size(), 1u);
  EXPECT_TRUE(First()->isAuthenticated());
  EXPECT_TRUE(serverSeen.empty());
  EXPECT_TRUE(clientSeen.empty());
  ASSERT_TRUE(Until([&] { return serverSeen.size() == 3 && clientSeen.size() == 2; }));
  EXPECT_EQ(serverSeen, (std::vector<std::string>{"transport", "connected", "chat from client"}));
  EXPECT_EQ(clientSeen, (std::vector<std::string>{"transport", "connected"}));
  EXPECT_EQ(Warnings("unauthenticated"), 0);

  // The client leaves between frames: the link closes at once, the server hears of it
  // in its next frame.
  int gone = 0;
  server->onDisconnected += [&](NetworkConnectionToClient*) { ++gone; };
  object::Ref<NetworkConnectionToClient> conn(First());
  client = nullptr;
  ASSERT_TRUE(ServeUntil([&] { return !conn->isOpen(); }));
  EXPECT_EQ(gone, 0);
  EXPECT_EQ(server->connections().size(), 1u);
  ASSERT_TRUE(Until([&] { return gone == 1; }));
  EXPECT_TRUE(server->connections().empty());
}

// A handshake message behind a kept game message is kept too: the client sees the game
// message before its login's answer, as it was sent.
TEST_F(NetworkTest, AHandshakeMessageWaitsBehindAKeptMessage) {
  handshake.chatBeforeWelcome = true;
  StartHandshake(handshake);
  ASSERT_TRUE(ServeUntil([&] { return !server->connections().empty() && First()->isAuthenticated(); }));
  ServeUntil([] { return false; }, 0.1);  // the answer reaches the client meanwhile
  EXPECT_FALSE(client->connection()->isAuthenticated());
  ASSERT_TRUE(Until([&] { return clientSeen.size() == 3; }));
  EXPECT_EQ(clientSeen, (std::vector<std::string>{"transport", "chat first", "connected"}));
  EXPECT_TRUE(client->connection()->isAuthenticated());
}

}  // namespace
}  // namespace corvend::netfw
