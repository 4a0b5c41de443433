// The voice transport: the server's peer registry and relay between real framework
// connections (in-memory transport), and a client's receive path.
#include "net/corvend_kestra_network.h"

#include <gtest/gtest.h>

#include <limits>

#include "bridge/bridge_hooks.h"
#include "net/voice_segment.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_objects.h"
#include "platform/netfw/remote_calls.h"

namespace corvend::net {
namespace {

using netfw::NetworkReader;
using netfw::Read;
using Bytes = std::optional<std::vector<std::uint8_t>>;

// Sixteen hundred samples at 16000 a second make a tenth of a second of sound, the length the
// flood test's arithmetic counts on. All samples are equal, so one sample is enough to check a
// gain or a level.
std::vector<std::uint8_t> Encoded(float value, std::int32_t index = 1) {
  return VoiceSegmentCodec::Encode({index, 16000, 1, std::vector<float>(1600, value)});
}

// One recorded remote call: the full name found through its function hash, or "?" for an unknown
// hash, and the payload still undecoded.
struct Call {
  std::string name;
  std::vector<std::uint8_t> payload;
};

// Runs a listening server with the voice component spawned on it. Tests call the component's
// server methods directly with a connection from Join, then look at what each client received:
// Join records the calls, Until steps the clock until they arrive, and Of picks them out by name.
class KestraServerTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    netfw::RegisterPrimitiveCodecs();
    netfw::RegisterFrameworkMessages();
    netfw::RegisterObjectMessages();
    netfw::RegisterRemoteCallMessages();
    RegisterVoiceTypes();
    server = object::MakeRef<netfw::NetworkServer>(settings, netfw::MakeMemoryServerTransport(settings.transport));
    ASSERT_TRUE(server->Listen(0));
    objects = std::make_unique<netfw::NetworkServerObjects>(*server);
    holder = engine::SceneObject::Create("VoiceChat");
    holder->AddComponent<netfw::NetworkIdentity>();
    voice = holder->AddComponent<CorvendKestraNetwork>();
    // The handlers go on before Spawn because spawning creates the chatroom; attached later, they
    // would miss that event and created would stay 0.
    voice->OnCreatedChatroom.Add([this] { ++created; });
    voice->OnPeerLeftChatroom.Add([this](std::int16_t id) { left.push_back(id); });
    ASSERT_TRUE(objects->Spawn(holder.get()));
  }
  void TearDown() override {
    // Users go before what they use: clients first, then the object registry built on the server,
    // then the server, and the shared in-memory transports last.
    clients.clear();
    objects.reset();
    server.reset();
    netfw::ResetMemoryTransports();
    EngineTest::TearDown();
  }
  // Advances one millisecond a turn, so it gives up after 20 simulated seconds. The condition is
  // tested before each step and once more after the last, so one that already holds costs no time.
  bool Until(const std::function<bool()>& done) {
    for (int i = 0; i < 20000; ++i) {
      if (done()) return true;
      clock.Step(1, 0.001);
    }
    return done();
  }
  // A client whose voice calls are recorded, and its server connection (ready).
  netfw::NetworkConnectionToClient* Join() {
    const std::size_t n = clients.size();
    auto c = object::MakeRef<netfw::NetworkClient>(settings, netfw::MakeMemoryClientTransport(settings.transport));
    calls.emplace_back();
    // The handler captures the index n and looks up calls[n] for each message. A reference to the
    // inner vector would dangle once a later Join makes calls grow.
    c->RegisterHandler<netfw::RpcMessage>([this, n](netfw::NetworkConnectionToServer&, const netfw::RpcMessage& m) {
      const netfw::RemoteCall* call = netfw::FindRemoteCall(m.functionHash);
      calls[n].push_back({call ? call->name : "?", m.payload});
    });
    c->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
    const std::size_t before = server->connections().size();
    EXPECT_TRUE(Until([&] { return c->isConnected() && server->connections().size() == before + 1; }));
    clients.push_back(c);
    // Takes the last map entry as the newcomer, which relies on later connections getting higher
    // keys.
    netfw::NetworkConnectionToClient* conn = server->connections().rbegin()->second.get();
    conn->SetReady(true);
    return conn;
  }
  // Takes the bare method name and adds the class prefix itself. The result is a copy, so it stays
  // valid while more calls are recorded.
  std::vector<Call> Of(std::size_t client, const std::string& name) {
    std::vector<Call> out;
    for (const Call& c : calls[client])
      if (c.name == "Pellor.Kestra.CorvendKestraNetwork." + name) out.push_back(c);
    return out;
  }

  netfw::NetworkSettings settings;
  object::Ref<netfw::NetworkServer> server;
  std::unique_ptr<netfw::NetworkServerObjects> objects;
  object::Ref<engine::SceneObject> holder;
  CorvendKestraNetwork* voice = nullptr;
  std::vector<object::Ref<netfw::NetworkClient>> clients;
  std::vector<std::vector<Call>> calls;
  int created = 0;
  std::vector<std::int16_t> left;
};

TEST_F(KestraServerTest, PeersAreRegisteredOncePerConnection) {
  EXPECT_EQ(created, 1);
  netfw::NetworkConnectionToClient* a = Join();
  netfw::NetworkConnectionToClient* b = Join();
  netfw::NetworkConnectionToClient* c = Join();
  voice->OnReadyCommand(a);
  voice->OnReadyCommand(b);
  voice->OnReadyCommand(a);  // again: ignored
  EXPECT_TRUE(Logged(engine::LogType::Warning, "ready command again"));
  EXPECT_EQ(voice->PeerIDs(), (std::vector<std::int16_t>{1, 2}));
  // Client 2 never becomes a peer, yet it should hear of both a and b, hence two calls there.
  ASSERT_TRUE(Until([&] { return Of(1, "TargetNewClientInit").size() == 1 && Of(2, "TargetClientJoined").size() == 2; }));
  {
    auto init = Of(0, "TargetNewClientInit");
    ASSERT_EQ(init.size(), 1u);
    // Values must be read in the order they were written: the receiver's own peer id, the peer
    // ids, then the connection ids at matching positions. The first peer finds only itself in the
    // lists.
    NetworkReader r(init[0].payload);
    EXPECT_EQ(Read<std::int16_t>(r), 1);
    EXPECT_EQ(Read<std::optional<std::vector<std::int16_t>>>(r), (std::vector<std::int16_t>{1}));
    EXPECT_EQ(Read<std::optional<std::vector<std::int32_t>>>(r), (std::vector<std::int32_t>{a->connectionId()}));
  }
  {
    auto init = Of(1, "TargetNewClientInit");
    NetworkReader r(init[0].payload);
    EXPECT_EQ(Read<std::int16_t>(r), 2);
    EXPECT_EQ(Read<std::optional<std::vector<std::int16_t>>>(r), (std::vector<std::int16_t>{1, 2}));
    EXPECT_EQ(Read<std::optional<std::vector<std::int32_t>>>(r),
              (std::vector<std::int32_t>{a->connectionId(), b->connectionId()}));
  }
  // Every other connection hears of the newcomer, also one without a peer id.
  auto joined = Of(0, "TargetClientJoined");
  ASSERT_EQ(joined.size(), 1u);
  NetworkReader r(joined[0].payload);
  // The peer id is 32 bits wide here but 16 in the init call; reading the wrong width would shift
  // the value after it.
  EXPECT_EQ(Read<std::int32_t>(r), 2);
  EXPECT_EQ(Read<std::int32_t>(r), b->connectionId());
  EXPECT_EQ(Of(2, "TargetClientJoined").size(), 2u);
  EXPECT_TRUE(Of(2, "TargetNewClientInit").empty());
  EXPECT_EQ(voice->CommandLines().front(), "VoiceChat Players (0):");

  // A connection that never joined the chatroom leaves with peer id -1; a peer with its own.
  const std::int32_t cid = c->connectionId(), aid = a->connectionId();
  // The ids were copied beforehand because the connection objects may be gone after a disconnect.
  // Waiting for c's departure before a leaves fixes the order of the two records.
  clients[2]->Disconnect();
  ASSERT_TRUE(Until([&] { return Of(1, "ObserversClientLeft").size() == 1; }));
  clients[0]->Disconnect();
  ASSERT_TRUE(Until([&] { return Of(1, "ObserversClientLeft").size() == 2; }));
  auto gone = Of(1, "ObserversClientLeft");
  NetworkReader g0(gone[0].payload), g1(gone[1].payload);
  EXPECT_EQ(Read<std::int32_t>(g0), -1);
  EXPECT_EQ(Read<std::int32_t>(g0), cid);
  EXPECT_EQ(Read<std::int32_t>(g1), 1);
  EXPECT_EQ(Read<std::int32_t>(g1), aid);
  EXPECT_EQ(left, (std::vector<std::int16_t>{-1, 1}));
  EXPECT_EQ(voice->PeerIDs(), (std::vector<std::int16_t>{2}));
  // A reconnect gets a new id.
  voice->OnReadyCommand(Join());
  // Id 1 is free again after a left, but numbering goes on to 3.
  EXPECT_EQ(voice->PeerIDs(), (std::vector<std::int16_t>{2, 3}));
}

TEST_F(KestraServerTest, RelayCarriesOnlyBoundedAudioFromPeers) {
  netfw::NetworkConnectionToClient* a = Join();
  netfw::NetworkConnectionToClient* b = Join();
  netfw::NetworkConnectionToClient* outsider = Join();
  voice->OnReadyCommand(a);
  voice->OnReadyCommand(b);
  const std::vector<std::uint8_t> bytes = Encoded(0.1f);
  voice->RpcSendAudioToServer(a, bytes);
  voice->RpcSendAudioToServer(outsider, bytes);                                   // no peer id
  voice->RpcSendAudioToServer(b, std::vector<std::uint8_t>(16 * 1024 + 1, 0));  // too big
  voice->RpcSendAudioToServer(b, std::vector<std::uint8_t>(16 * 1024, 0));      // at the limit: relayed undecoded
  // Two of the four sends get through: the first from a, and the one from b at exactly 16384
  // bytes. One byte more is refused.
  ASSERT_TRUE(Until([&] { return Of(2, "RpcSendAudioToClient").size() == 2; }));
  for (std::size_t client = 0; client < 3; ++client) {  // the sender and the outsider too
    auto got = Of(client, "RpcSendAudioToClient");
    ASSERT_EQ(got.size(), 2u) << client;
    // The payload is the sender's peer id, the audio bytes and a counter. The counter moves only
    // for relayed segments, so the two refused sends between these leave no gap: 1, then 2.
    NetworkReader r(got[0].payload);
    EXPECT_EQ(Read<std::int16_t>(r), 1);
    EXPECT_EQ(Read<Bytes>(r), bytes);
    EXPECT_EQ(Read<std::uint32_t>(r), 1u);
    NetworkReader r2(got[1].payload);
    EXPECT_EQ(Read<std::int16_t>(r2), 2);
    EXPECT_EQ(Read<Bytes>(r2)->size(), 16u * 1024);
    EXPECT_EQ(Read<std::uint32_t>(r2), 2u);
  }
  // A flood: the bucket holds 20 segments (two seconds of speech), one connection's only.
  for (int i = 0; i < 60; ++i) voice->RpcSendAudioToServer(a, bytes);
  // The counter stood at 2 and a had already used one of its 20 places, so about 19 of the 60
  // pass, giving 21. The range up to 23 allows for places refilled as time passes.
  EXPECT_GE(voice->audioNonce(), 2u + 19u);
  EXPECT_LE(voice->audioNonce(), 2u + 21u);
  const std::uint32_t afterFlood = voice->audioNonce();
  // The flood from a must not use up what b may send, so this one segment passes and moves the
  // counter by exactly one.
  voice->RpcSendAudioToServer(b, bytes);
  EXPECT_EQ(voice->audioNonce(), afterFlood + 1);
}

TEST_F(KestraServerTest, DestroyOnAServerReportsTheFailedJoin) {
  std::string why;
  // Only the text is kept, since the exception is lent to the handler by reference.
  voice->OnChatroomJoinFailed.Add([&](const std::exception& e) { why = e.what(); });
  objects->Destroy(holder.get());
  clock.Step(1, 0.01);
  EXPECT_EQ(why, "Could not join chatroom");
}

// Accepts each command and records it. The added commands are kept as copies, so a test can still
// run one after the component that added it is gone.
class FakeConsole final : public bridge::IDevConsole {
 public:
  void Enable() override {}
  void Open() override {}
  bool AddCommand(const bridge::ConsoleCommand& c) override {
    added.push_back(c);
    return true;
  }
  bool RemoveCommand(const std::string& name) override {
    removed.push_back(name);
    return true;
  }
  std::vector<bridge::ConsoleCommand> added;
  std::vector<std::string> removed;
};

TEST_F(KestraServerTest, VoicechatCommandLivesWithTheTransport) {
  FakeConsole console;
  // Installed before the step that runs Start, where the command is added. The hook is global and
  // the console is a local, so the last line clears it.
  bridge::BridgeHooks::console = &console;
  object::Ref<engine::SceneObject> other = engine::SceneObject::Create("Other");
  other->AddComponent<CorvendKestraNetwork>();
  clock.Step(1, 0.01);  // Start
  ASSERT_FALSE(console.added.empty());
  // This refers into console.added, which removal leaves untouched, so it is still valid for the
  // final run.
  const bridge::ConsoleCommand& c = console.added.back();
  EXPECT_EQ(c.name, "voicechat");
  EXPECT_EQ(c.aliases, "vc");
  EXPECT_EQ(c.help, "");
  // Emptied so that the next check sees only what the command prints.
  logged.clear();
  c.run();
  EXPECT_TRUE(Logged(engine::LogType::Log, "VoiceChat Players (0):"));
  engine::EngineObject::Destroy(other.get());
  clock.Step(1, 0.01);
  EXPECT_EQ(console.removed, (std::vector<std::string>{"voicechat"}));
  c.run();  // a command kept past its transport does nothing
  bridge::BridgeHooks::console = nullptr;
}

// NextPeerId advances the counter while it can and looks for gaps only after 32767 is reached.
// That is why 3 follows 2 here although 1 is free.
TEST(KestraPeerIdsTest, CountUpThenReuseTheLowestFree) {
  std::map<std::int16_t, std::int32_t> taken;
  std::int16_t count = 0;
  EXPECT_EQ(CorvendKestraNetwork::NextPeerId(count, taken), 1);
  EXPECT_EQ(CorvendKestraNetwork::NextPeerId(count, taken), 2);
  taken = {{2, 0}};
  EXPECT_EQ(CorvendKestraNetwork::NextPeerId(count, taken), 3);  // ids are not reused early
  count = 32766;
  EXPECT_EQ(CorvendKestraNetwork::NextPeerId(count, taken), 32767);
  // With the counter at its top, the search starts from 1: 1 and 2 are taken, so 3 is the lowest
  // free id.
  taken = {{1, 0}, {2, 0}, {4, 0}, {32767, 0}};
  EXPECT_EQ(CorvendKestraNetwork::NextPeerId(count, taken), 3);
  taken.clear();
  EXPECT_EQ(CorvendKestraNetwork::NextPeerId(count, taken), 1);
  // The loop variable is an int because a 16-bit one could not go past 32767 to end the loop.
  for (int id = 1; id <= 32767; ++id) taken[static_cast<std::int16_t>(id)] = 0;
  EXPECT_EQ(CorvendKestraNetwork::NextPeerId(count, taken), -1);
  // The counter stays at its top when no id is free, so it never overflows into negative ids.
  EXPECT_EQ(count, 32767);
}

// --- receive path ---

TEST(KestraSamplesTest, BoostLimitAndLevel) {
  // The gain is 1.4 and the level is ten times the boosted loudness, capped at 1. So 0.01 becomes
  // 0.014 and shows 0.14, while 0.1 becomes 0.14 and its 1.4 is cut to 1. The sign does not count.
  struct Case {
    float in, boosted, level;
  } cases[] = {{0.01f, 0.014f, 0.14f}, {0.1f, 0.14f, 1.0f}, {0.0f, 0.0f, 0.0f}, {-0.1f, -0.14f, 1.0f}};
  for (const Case& c : cases) {
    std::vector<float> s(1600, c.in);
    CorvendKestraNetwork::BoostAndLimit(s);
    EXPECT_NEAR(s[0], c.boosted, 1e-6) << c.in;
    EXPECT_NEAR(CorvendKestraNetwork::SpeakingLevel(s), c.level, 1e-5) << c.in;
  }
  std::vector<float> peaked(1600, 0.1f);
  // Boosted, this sample would be -0.7, beyond the limit of 0.25. The whole segment is scaled by
  // 0.25 / 0.7, so the quiet samples drop from 0.14 to 0.05 as well and the peak is not clipped
  // alone.
  peaked[7] = -0.5f;
  CorvendKestraNetwork::BoostAndLimit(peaked);
  EXPECT_FLOAT_EQ(peaked[7], -0.25f);
  EXPECT_NEAR(peaked[0], 0.14f * 0.25f / 0.7f, 1e-6);
}

// Calls the client-side methods directly, with no server or connection. Their effects are checked
// right after each call, without stepping the clock.
class KestraClientTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RegisterVoiceTypes();
    voice = engine::SceneObject::Create("VoiceChat")->AddComponent<CorvendKestraNetwork>();
    // Levels are reported by connection id, while received segments below are reported by peer id.
    voice->onPlayerSpeakingLevel.Add([this](object::Value conn, object::Value level) {
      levels.emplace_back(conn.Get<std::int32_t>(), level.Get<float>());
    });
    voice->OnAudioReceived.Add([this](std::int16_t peer, const ChatroomAudioSegment&) { received.push_back(peer); });
    voice->OnJoinedChatroom.Add([this](std::int16_t id) { joined = id; });
    // Comes after the handlers because it raises the joined event. This client is peer 2; the
    // lists pair peer 1 with connection 1048576 and peer 2 with 1048577.
    voice->TargetNewClientInit(2, std::vector<std::int16_t>{1, 2}, std::vector<std::int32_t>{1048576, 1048577});
  }
  CorvendKestraNetwork* voice = nullptr;
  std::vector<std::pair<std::int32_t, float>> levels;
  std::vector<std::int16_t> received;
  std::int16_t joined = -1;
};

TEST_F(KestraClientTest, MutesDeafeningAndBadSegments) {
  EXPECT_EQ(joined, 2);
  EXPECT_EQ(voice->LocalPeerId(), 2);
  EXPECT_TRUE(voice->PeerIDs().empty());  // not filled from the newcomer's list
  EXPECT_EQ(voice->peerIdToConnectionIdMap().at(1), 1048576);
  voice->RpcSendAudioToClient(1, Encoded(0.01f), 1);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].first, 1048576);
  // A level of 0.14 and not 0.1 shows that the boost is applied before the level is measured.
  EXPECT_NEAR(levels[0].second, 0.14f, 1e-5);
  voice->RpcSendAudioToClient(7, Encoded(0.01f), 2);  // unknown sender: no level, still handed on
  EXPECT_EQ(received, (std::vector<std::int16_t>{1, 7}));

  // Muting goes by connection id although a segment names its peer, so the map from the init call
  // links the two.
  voice->SetConnectionMuted(1048576, true);
  voice->RpcSendAudioToClient(1, Encoded(0.1f), 3);
  EXPECT_EQ(levels.size(), 1u);
  EXPECT_EQ(received.size(), 2u);
  voice->SetConnectionMuted(1048576, false);
  voice->RpcSendAudioToClient(1, Encoded(0.1f), 4);
  EXPECT_EQ(levels.size(), 2u);
  EXPECT_EQ(received.size(), 3u);

  voice->SetDeafened(true);
  voice->RpcSendAudioToClient(1, Encoded(0.1f), 5);
  // Hearing again brings nothing back: the segment sent while deafened was dropped, not held.
  voice->SetDeafened(false);
  auto nan = Encoded(0.1f);
  const float bad = std::numeric_limits<float>::quiet_NaN();
  // Overwrites four bytes that end just before the last one. memcpy is used because the offset
  // need not be aligned for a float.
  std::memcpy(nan.data() + nan.size() - 5, &bad, 4);
  voice->RpcSendAudioToClient(1, nan, 6);
  voice->RpcSendAudioToClient(1, VoiceSegmentCodec::Encode({1, 16000, 1, {}}), 7);  // no samples
  voice->RpcSendAudioToClient(1, std::nullopt, 8);
  voice->RpcSendAudioToClient(1, std::vector<std::uint8_t>{1, 2, 3}, 9);
  // None of the five sends since the last check, from the deafened one to the three stray bytes,
  // may give a level or an event.
  EXPECT_EQ(levels.size(), 2u);
  EXPECT_EQ(received.size(), 3u);

  voice->ObserversClientLeft(1, 1048576);
  // count is used because at would throw for a missing peer.
  EXPECT_FALSE(voice->peerIdToConnectionIdMap().count(1));
}

}  // namespace
}  // namespace corvend::net
