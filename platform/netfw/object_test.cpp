/*
 * Exercises networked objects end to end: state encoding, spawning, host mode, remote calls and
 * malformed input within one process, then a client here against a server in a child process.
 * Tests that need traffic start an action and pump engine frames through Until until its effect
 * shows, so both ends advance only while a test is pumping or, across processes, while the peer
 * runs. Results are read from synced fields, from recorded events and from captured log lines.
 * Those records and the registered templates are shared beyond one test, which is why the fixture
 * sets them up and clears them around each.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "platform/netfw/network_manager.h"
#include "platform/netfw/object_test_support.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the peer
// inherits the environment.
extern char** environ;

namespace corvend::netfw {
namespace {

using testing::Count;
using testing::Counter;
using testing::Events;
using testing::Tag;

// Tests the condition before the first frame, so one that already holds costs no frame. A
// condition that is never true turns this into "run frames for that long", which some tests use to
// show that nothing more happens. The deadline is looked at between frames only.
bool Until(const std::function<bool()>& done, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    engine::PlayerLoop::RunFrame(0.001);
    // Leaves processor time to the peer process and other threads instead of spinning.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// std::span has no operator==, and the copy stays valid when the writer changes or goes.
std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

class ObjectTest : public ::testing::Test {
 protected:
  // Runs before each test, so the registrations are repeated when several tests share a process.
  void SetUp() override {
    engine::Engine::Initialize();
    RegisterNetfwTypes();
    RegisterObjectMessages();
    testing::RegisterControl();
    testing::RegisterTestTypes();
    Events().clear();
    // The sink captures this, so it must not outlive the fixture; TearDown resets Debug for that
    // reason.
    engine::Debug::SetSink([this](engine::LogType, const std::string& line) { log.push_back(line); });
  }
  // The log is printed only for a failed test, and before anything is torn down.
  void TearDown() override {
    if (HasFailure())
      for (auto& l : log) std::fprintf(stderr, "log: %s\n", l.c_str());
    engine::PlayerLoop::RemoveExternalHooks();
    NetworkTemplates::Clear();
    engine::Debug::Reset();
    ResetMemoryTransports();
  }
  // Counts lines, not occurrences: a line holding the text twice counts once. The tests compare
  // with exact numbers to catch repeated reports as well as absent ones.
  int Logged(std::string_view text) {
    int n = 0;
    for (auto& l : log) n += l.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> log;
};

TEST_F(ObjectTest, SettersMarkOnlyChangesAndOneFieldSendsMaskAndField) {
  auto obj = engine::SceneObject::Create("Crate");
  auto* id = obj->AddComponent<NetworkIdentity>();
  auto* c = obj->AddComponent<Counter>();
  c->SetScore(0);  // the value it holds
  EXPECT_FALSE(id->AnyDirty());
  c->SetLabel("x");
  // Bits follow field order: the score is 1, the label 2 and the dictionary 4.
  EXPECT_EQ(c->syncVarDirtyBits(), 2u);
  NetworkWriter w;
  id->SerializeState(w, false);
  // behaviours mask 1; part length 11; dirty mask 2; "x" (u16 2, 'x').
  std::vector<std::uint8_t> want = {1, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 'x'};
  // The length of 11 covers the 8-byte dirty mask and the 3 bytes of the label; the untouched
  // score and dictionary take no space.
  EXPECT_EQ(Bytes(w.data()), want);
  // The full state: every field in order, no masks.
  NetworkWriter full;
  id->SerializeState(full, true);
  // The behaviours mask and part length still lead. The part is 11 bytes again by coincidence: 4
  // for the score, 3 for the label and 4 for the empty dictionary's count.
  std::vector<std::uint8_t> wantFull = {1, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 2, 0, 'x', 0, 0, 0, 0};
  EXPECT_EQ(Bytes(full.data()), wantFull);
  id->ClearAllDirtyBits();
  EXPECT_FALSE(id->AnyDirty());
}

// The length in front of each part lets the reader find the next behaviour even when the one
// before it cannot be read.
TEST_F(ObjectTest, ABadPartDoesNotShiftTheNextBehaviours) {
  auto src = engine::SceneObject::Create("Src");
  auto* srcId = src->AddComponent<NetworkIdentity>();
  src->AddComponent<Counter>()->SetScore(5);
  src->AddComponent<Tag>()->SetText("kept");
  NetworkWriter w;
  srcId->SerializeState(w, true);
  std::vector<std::uint8_t> bytes = Bytes(w.data());
  // Corrupt the Counter part (its label's length) without changing the part's size.
  bytes[8 + 4 + 4] = 0xFF;
  auto dst = engine::SceneObject::Create("Dst");
  auto* dstId = dst->AddComponent<NetworkIdentity>();
  auto* dstCounter = dst->AddComponent<Counter>();
  auto* dstTag = dst->AddComponent<Tag>();
  NetworkReader r(bytes);
  dstId->DeserializeState(r, true);
  // Would fail if the reader went on from where the Counter gave up instead of from the end of its
  // part.
  EXPECT_EQ(dstTag->text, "kept");
  EXPECT_EQ(dstCounter->score, 5);  // read before the bad field
  EXPECT_EQ(Logged("could not read the state"), 1);
  // A part longer than the message is an error of the whole state.
  std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + 14);
  // 14 bytes end two bytes into the Counter's part, whose length field promises 10 (score 4, empty
  // label 2, dictionary count 4). With no next part to be found, this throws instead of being
  // logged.
  NetworkReader r2(cut);
  EXPECT_THROW(dstId->DeserializeState(r2, true), NetworkReadError);
}

// Neither object is spawned and no transport is involved; the names server and client only mark
// which one is written and which one is read.
TEST_F(ObjectTest, SyncedDictionaryChangesTravelAsOperations) {
  auto a = engine::SceneObject::Create("A");
  a->AddComponent<NetworkIdentity>();
  auto* server = a->AddComponent<Counter>();
  auto b = engine::SceneObject::Create("B");
  b->AddComponent<NetworkIdentity>();
  auto* client = b->AddComponent<Counter>();
  std::vector<std::string> seen;
  client->items.onChange += [&](SyncDictionaryOp op, const std::string& k, const std::int32_t& v) {
    // Each entry is the operation's number, the key, "=" and the value, so "0a=1" is an addition
    // of a with value 1.
    seen.push_back(std::to_string(static_cast<int>(op)) + k + "=" + std::to_string(v));
  };
  // Carries one state across by hand. ExpectEnd proves that the client consumed exactly what the
  // server wrote, and clearing the dirty bits keeps these changes out of the next delta.
  auto ship = [&](bool initial) {
    NetworkWriter w;
    server->OnSerialize(w, initial);
    NetworkReader r(w.data());
    client->OnDeserialize(r, initial);
    r.ExpectEnd("Counter");
    server->ClearAllDirtyBits();
  };
  server->items.Add("a", 1);
  // A key already present is refused and keeps its value, so the client later sees only "0a=1".
  EXPECT_FALSE(server->items.Add("a", 2));
  server->items.Set("b", 2);
  server->items.Set("b", 2);  // unchanged
  EXPECT_EQ(server->syncVarDirtyBits(), 4u);
  ship(false);
  // Setting a new key arrives as the same operation as Add, and the repeated Set of b left no
  // entry.
  EXPECT_EQ(seen, (std::vector<std::string>{"0a=1", "0b=2"}));
  server->items.Set("a", 3);
  server->items.Remove("b");
  server->items.Remove("missing");
  ship(false);
  EXPECT_EQ(client->items.items(), (std::map<std::string, std::int32_t>{{"a", 3}}));
  // A removal reports the value that was removed. Had the missing key produced an operation, this
  // would not be the last entry.
  EXPECT_EQ(seen.back(), "2b=2");
  server->items.Set("z", 9);
  server->items.Clear();
  ship(false);
  EXPECT_EQ(client->items.size(), 0u);
  // A clear reports an empty key and a zero value.
  EXPECT_EQ(seen.back(), "3=0");
  server->items.Set("late", 4);
  // Emptied after the change but before the full state, so any callback the full state raised
  // would be visible.
  seen.clear();
  ship(true);  // a late joiner's full state raises nothing
  EXPECT_EQ(client->items.items(), (std::map<std::string, std::int32_t>{{"late", 4}}));
  EXPECT_TRUE(seen.empty());
}

// On a host the server and the client work on one object, so the risk is start, stop and change
// callbacks running twice or not at all. Hence the exact counts.
TEST_F(ObjectTest, HostModeSharesObjectsAndRunsEachHookOnce) {
  testing::MakeTemplates();
  object::Ref<NetworkManager> manager = object::MakeRef<NetworkManager>();
  manager->makeServerTransport = &MakeMemoryServerTransport;
  manager->makeClientTransport = [](const TransportSettings& s) { return MakeMemoryClientTransport(s); };
  manager->port = 0;
  ASSERT_TRUE(manager->StartHost());
  NetworkServerObjects* so = manager->serverObjects();
  NetworkClientObjects* co = manager->clientObjects();
  ASSERT_TRUE(so && co);
  ASSERT_TRUE(Until([&] { return manager->client()->ready(); }));
  auto* player = engine::detail::CopyTreeAsleep(NetworkTemplates::Find(AssetIdOf(testing::kPlayerPath)));
  // Renamed before it is spawned, because the events recorded for it start with the object's name.
  player->SetName("Host");
  auto* conn = manager->server()->FindConnection(kLocalConnectionId);
  ASSERT_TRUE(so->AddPlayerForConnection(*conn, player));
  auto* id = player->GetComponent<NetworkIdentity>();
  // Adding the player makes it a server object; its client side may need further frames.
  ASSERT_TRUE(Until([&] { return id->isClient(); }));
  EXPECT_TRUE(id->isServer());
  EXPECT_TRUE(id->isLocalPlayer());
  // The same pointer, not an equal copy: the client found the server's object.
  EXPECT_EQ(co->localPlayer(), id);
  EXPECT_EQ(Count("Host start server"), 1);
  // The trailing space belongs to the text, as the label after it is empty.
  EXPECT_EQ(Count("Host start client score 0 label "), 1);
  EXPECT_EQ(Count("Host local player"), 1);
  // The hook runs at once on a host.
  player->GetComponent<Counter>()->SetScore(3);
  EXPECT_EQ(Count("Host score 0->3"), 1);
  // Read while the object is still alive, for the lookups after Destroy.
  std::uint32_t netId = id->netId();
  so->Destroy(player);
  EXPECT_EQ(Count("Host stop client"), 1);
  EXPECT_EQ(Count("Host stop server"), 1);
  // The result is ignored on purpose. These frames give a late destroy message the chance to cause
  // a second stop event.
  Until([] { return false; }, 0.05);
  EXPECT_EQ(Count("Host stop client"), 1);
  EXPECT_EQ(co->Find(netId), nullptr);
  EXPECT_EQ(so->Find(netId), nullptr);
  manager->StopHost();
}

// Only the client has an object layer here. The server's connection sends hand-made messages, so
// the ids need not exist anywhere.
TEST_F(ObjectTest, UnknownTemplateAndSceneIdsAreNamedErrors) {
  NetworkSettings settings;
  auto server = object::MakeRef<NetworkServer>(settings, MakeMemoryServerTransport(settings.transport));
  auto client = object::MakeRef<NetworkClient>(settings, MakeMemoryClientTransport(settings.transport));
  ASSERT_TRUE(server->Listen(0));
  NetworkClientObjects objects(*client);
  // Listening on 0 lets the port be chosen, so it has to be asked for afterwards.
  client->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
  ASSERT_TRUE(Until([&] { return client->isConnected() && !server->connections().empty(); }));
  auto* conn = server->connections().begin()->second.get();
  SpawnMessage m;
  m.netId = 5;
  m.assetId = 999;
  conn->Send(m);
  m.netId = 6;
  // The asset id 999 is still set, so the error about the scene id also shows that a scene id
  // takes precedence.
  m.sceneId = 0xABCDEF0000000007ull;
  conn->Send(m);
  conn->Send(EntityStateMessage{77, {}});
  // This message was sent last. Once it is reported, the two spawns before it are taken as handled
  // and their log lines are checked without waiting.
  ASSERT_TRUE(Until([&] { return Logged("state for unknown netId 77") == 1; }));
  EXPECT_EQ(Logged("spawn of netId 5: no template with asset id 999"), 1);
  EXPECT_EQ(Logged("spawn of netId 6: no scene object with scene id 0xABCDEF0000000007"), 1);
  EXPECT_TRUE(objects.spawned().empty());
  EXPECT_TRUE(client->isConnected());
}

// One server and one client in the same process, each with its own copies of a player that the
// client owns and a crate that nobody owns. The calls differ in who may send them and who receives
// them.
TEST_F(ObjectTest, RemoteCallsKeepToTheirSideAndOwner) {
  testing::MakeTemplates();
  NetworkSettings settings;
  auto server = object::MakeRef<NetworkServer>(settings, MakeMemoryServerTransport(settings.transport));
  auto client = object::MakeRef<NetworkClient>(settings, MakeMemoryClientTransport(settings.transport));
  ASSERT_TRUE(server->Listen(0));
  // Declared after the server and client they refer to, so they are destroyed first.
  NetworkServerObjects so(*server);
  NetworkClientObjects co(*client);
  // Attached before Connect so the event cannot be missed. Without Ready the wait for isReady
  // below would time out.
  client->onConnected += [&] { client->Ready(); };
  client->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
  ASSERT_TRUE(Until([&] { return !server->connections().empty() && server->connections().begin()->second->isReady(); }));
  auto* conn = server->connections().begin()->second.get();
  // The server's copies get their own names, which keeps their events apart from those of the
  // client's "Player" and "Crate".
  auto make = [](std::string_view path, std::string name) {
    auto* o = engine::detail::CopyTreeAsleep(NetworkTemplates::Find(AssetIdOf(path)));
    o->SetName(std::move(name));
    return o;
  };
  auto* serverPlayer = make(testing::kPlayerPath, "ServerPlayer");
  auto* serverCrate = make(testing::kCratePath, "ServerCrate");
  ASSERT_TRUE(so.AddPlayerForConnection(*conn, serverPlayer));
  ASSERT_TRUE(so.Spawn(serverCrate));
  ASSERT_TRUE(Until([&] { return co.spawned().size() == 2 && co.localPlayer(); }));
  auto* sp = serverPlayer->GetComponent<Counter>();
  // Keeps the component readable after the disconnect at the end, when the player itself may be
  // destroyed.
  object::Ref<Counter> keptServerPlayer(sp);
  auto* sc = serverCrate->GetComponent<Counter>();
  auto* cp = co.localPlayer()->GetComponent<Counter>();
  Counter* cc = nullptr;
  // With only two spawned objects, the one that is not the local player is the crate.
  for (auto& [netId, id] : co.spawned())
    if (id != co.localPlayer()) cc = id->GetComponent<Counter>();
  ASSERT_TRUE(cc);

  // An owner-only command from the owner runs on the server, and syncs back.
  Counter::kCmdAdd.Send(*cp, 5);
  // Waiting on the client's copy covers the whole round trip; the server's copy must have changed
  // before it.
  ASSERT_TRUE(Until([&] { return cp->score == 5; }));
  EXPECT_EQ(sp->score, 5);
  // The same command on an object it does not own: refused before sending, and by the
  // server when sent anyway.
  Counter::kCmdAdd.Send(*cc, 5);
  // Checked without running a frame, since the refusal happens inside Send.
  EXPECT_EQ(Logged("without authority"), 1);
  NetworkWriter args;
  args.WriteInt32(5);
  // Building the message by hand goes past the check in Send, so the server's own ownership check
  // is what has to refuse it.
  client->Send(CommandMessage{cc->netId(), 0, Counter::kCmdAdd.call().id, Bytes(args.data())});
  ASSERT_TRUE(Until([&] { return Logged("which it does not own; dropped") == 1; }));
  EXPECT_EQ(sc->score, 0);
  // Any client may call this one; the body gets the sender's connection.
  Counter::kCmdAnyone.Send(*cc, std::string("hi"));
  ASSERT_TRUE(Until([&] { return sc->label == fmt::format("from {} hi", conn->connectionId()); }));

  // A target call goes to the owner when given no connection; without either, nothing.
  Counter::kTargetHello.Send(*sc, nullptr, std::string("nobody"));
  // The crate has no owner to fall back on, so the call is reported on the spot.
  EXPECT_EQ(Logged("TargetRPC Tests.Counter.TargetHello was given a null connection"), 1);
  Counter::kTargetHello.Send(*sp, nullptr, std::string("you"));
  Counter::kTargetHello.Send(*sc, conn, std::string("explicit"));
  // Client calls: to every ready observer, or all but the owner. (The client's copies
  // keep their templates' names.)
  Counter::kRpcNotOwner.Send(*sp, 1);
  Counter::kRpcPing.Send(*sc, 2);
  // The ping is sent last, so its arrival is the cue to check the earlier calls.
  ASSERT_TRUE(Until([&] { return Count("Crate ping 2") == 1; }));
  EXPECT_EQ(Count("Player target you"), 1);
  EXPECT_EQ(Count("Crate target explicit"), 1);
  EXPECT_EQ(Count("Crate target nobody"), 0);
  // The only client is the player's owner, so leaving out the owner leaves nobody to receive this
  // call.
  EXPECT_EQ(Count("Player not owner 1"), 0);

  // Calls that reach the wrong side are logged and dropped.
  conn->Send(CommandMessage{cc->netId(), 0, Counter::kCmdAdd.call().id, Bytes(args.data())});
  NetworkWriter text;
  text.WriteString("wrong");
  // The arguments are well formed, so it is the direction that gets the call refused.
  client->Send(RpcMessage{cc->netId(), 0, Counter::kTargetHello.call().id, Bytes(text.data())});
  // The two messages travel in opposite directions and can arrive in either order, so both are
  // awaited.
  ASSERT_TRUE(Until([&] {
    return Logged("Command Tests.Counter.CmdAdd called on client.") == 1 &&
           Logged("TargetRPC Tests.Counter.TargetHello called on server.") == 1;
  }));
  EXPECT_EQ(cc->score, 0);
  EXPECT_EQ(Count("Crate target wrong"), 0);
  // Unreadable arguments from a client: dropped and the client disconnected.
  client->Send(CommandMessage{cp->netId(), 0, Counter::kCmdAdd.call().id, {1, 2}});
  ASSERT_TRUE(Until([&] { return server->connections().empty(); }));
  EXPECT_EQ(keptServerPlayer->score, 5);  // the bad command did not run
}

// A call whose framing cannot be read drops a client sender (and is only logged by a
// client); the framing's own fields fail as its arguments do.
TEST_F(ObjectTest, MalformedCallFramingDropsTheSender) {
  NetworkSettings settings;
  auto server = object::MakeRef<NetworkServer>(settings, MakeMemoryServerTransport(settings.transport));
  auto client = object::MakeRef<NetworkClient>(settings, MakeMemoryClientTransport(settings.transport));
  ASSERT_TRUE(server->Listen(0));
  NetworkServerObjects so(*server);
  NetworkClientObjects co(*client);
  client->onConnected += [&] { client->Ready(); };
  client->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
  ASSERT_TRUE(Until([&] { return !server->connections().empty() && server->connections().begin()->second->isReady(); }));
  // Puts the message id in front of the body, low byte first. The body therefore starts at offset
  // 2, the offset in the errors expected below.
  auto packet = [](std::uint16_t id, std::vector<std::uint8_t> body) {
    body.insert(body.begin(), {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)});
    return body;
  };
  // To the client: an overlong netId, then one cut short; both dropped, still connected.
  auto* conn = server->connections().begin()->second.get();
  // 81 00 spells the value 1 in two bytes where one is enough.
  conn->SendRaw(packet(MessageId<RpcMessage>(), {0x81, 0x00, 0, 1, 0}), Channel::Reliable, 0);
  // Both bytes announce another one, and then the packet ends.
  conn->SendRaw(packet(MessageId<RpcMessage>(), {0xFF, 0xFF}), Channel::Reliable, 0);
  ASSERT_TRUE(Until([&] { return Logged("[NetworkClient] unreadable message") == 2; }));
  EXPECT_EQ(Logged("RpcMessage: cannot read VarUInt32 at offset 2: overlong form"), 1);
  EXPECT_EQ(Logged("RpcMessage: cannot read VarUInt32 at offset 2: truncated after 2 bytes"), 1);
  EXPECT_TRUE(client->isConnected());
  // To the server: a netId of six bytes; the client is disconnected.
  client->connection()->SendRaw(packet(MessageId<CommandMessage>(), {0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0, 1, 0}),
                                Channel::Reliable, 0);
  // The fifth byte is 0x80, above the 0x0F that still fits in 32 bits, so reading stops there and
  // the sixth is never looked at.
  ASSERT_TRUE(Until([&] { return server->connections().empty(); }));
  EXPECT_EQ(Logged("CommandMessage: cannot read VarUInt32 at offset 2: more than 32 bits"), 1);
  EXPECT_EQ(Logged("[NetworkServer] unreadable message"), 1);
}

// There are 65536 possible ids, so a repeat is certain by the 65537th name at the latest.
TEST_F(ObjectTest, ClashingCallIdsFailRegistration) {
  // Find two signatures with one 16-bit id, then register both.
  std::map<std::uint16_t, std::string> seen;
  std::string a, b;
  for (int i = 0; a.empty(); ++i) {
    std::string name = "M" + std::to_string(i);
    // Has to match the signature text that Command hashes, otherwise the pair found here would not
    // clash when registered.
    std::string sig = "Tests.Clash." + name + "(" + detail::ArgList<std::int32_t>() + ")";
    auto [it, fresh] = seen.emplace(StableMessageId(sig), name);
    if (!fresh) {
      a = it->second;
      b = name;
    }
  }
  Command<Counter, std::int32_t> first("Tests.Clash", a, &Counter::CmdAdd);
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_THROW((Command<Counter, std::int32_t>("Tests.Clash", b, &Counter::CmdAdd)), std::logic_error);
}

// --- across processes: the peer's server, this process's client ---

class PeerTest : public ObjectTest {
 protected:
  // Starts the peer with its standard input and output on two pipes and learns its port from the
  // first line it prints. An ASSERT that fails here skips the test body, but TearDown still runs.
  void SetUp() override {
    ObjectTest::SetUp();
    testing::MakeTemplates();
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // The child must not keep the parent's ends: holding the write end of its own input, it would
    // never see end of file there.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char* argv[] = {const_cast<char*>(NETFW_TEST_PEER), nullptr};
    ASSERT_EQ(posix_spawn(&peer, NETFW_TEST_PEER, &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // Closing the child's ends here lets read report end of file if the peer exits before it
    // prints a port.
    close(in[0]);
    close(out[1]);
    toPeer = in[1];
    fromPeer = out[0];
    // "PORT n\n", within a deadline.
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The line may arrive in pieces, so it is collected up to the newline. The short poll timeout
    // brings the loop back to its deadline, and end of file leaves it at once.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{fromPeer, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      ssize_t n = read(fromPeer, buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    // rfind with position 0 tests for a prefix. stoi then stops at the newline, so "PORT 7777\n"
    // gives 7777.
    ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
    port = std::stoi(line.substr(5));
    settings.transport.deadPeerTimeoutMs = 3000;
  }
  // The object layer refers to the client and goes first. The base class comes last, because it
  // prints the log and clears what the objects used.
  void TearDown() override {
    objects.reset();
    client.reset();
    // Gives the peer end of file on its standard input. The check covers a SetUp that stopped
    // before the pipe was stored.
    if (toPeer >= 0) close(toPeer);
    if (fromPeer >= 0) close(fromPeer);
    // A pid of 0 means nothing was started; waitpid and kill would take 0 as the whole process
    // group, this process included.
    if (peer > 0) {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      int status = 0;
      // With WNOHANG the result is 0 while the peer still runs. After 10 seconds it is killed, and
      // the blocking waitpid then reaps it.
      while (waitpid(peer, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
          kill(peer, SIGKILL);
          waitpid(peer, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    ObjectTest::TearDown();
  }
  // Returns before the connection is up. The tests attach onConnected afterwards, but before they
  // run the next frame.
  object::Ref<NetworkClient> Connect() {
    auto c = object::MakeRef<NetworkClient>(settings, MakeEnetClientTransport(settings.transport));
    c->Connect("kcp://127.0.0.1:" + std::to_string(port));
    return c;
  }
  void Control(std::string op, std::string key = {}, std::int32_t value = 0) {
    client->Send(testing::Control{std::move(op), std::move(key), value});
  }
  // Liveness is tested before the name is read, since an entry may refer to an object already
  // destroyed. Returns nullptr when no name matches.
  Counter* Named(std::string_view name) {
    for (auto& [netId, id] : objects->spawned())
      if (engine::EngineObject::IsAlive(id) && id->sceneObject()->name() == name) return id->GetComponent<Counter>();
    return nullptr;
  }

  // The starting values mean "not opened" and "not started" to TearDown.
  pid_t peer = 0;
  int toPeer = -1, fromPeer = -1;
  int port = 0;
  NetworkSettings settings;
  object::Ref<NetworkClient> client;
  std::unique_ptr<NetworkClientObjects> objects;
};

TEST_F(PeerTest, LateJoinerGetsFullStatesPlayerAndSceneObjectsAfterItsSceneLoads) {
  client = Connect();
  objects = std::make_unique<NetworkClientObjects>(*client);
  // The scene is still loading when the server's objects arrive: they wait for it.
  client->SetLoadingScene(true);
  client->onConnected += [&] { client->Ready(); };
  ASSERT_TRUE(Until([&] { return client->ready(); }));
  // Gives the server's spawns time to arrive, so that an empty list shows they are being held back
  // and not merely late.
  Until([] { return false; }, 0.1);
  EXPECT_TRUE(objects->spawned().empty());
  engine::Scene arena = testing::MakeArena();
  // The arena is announced before the loading flag drops, because one of the waiting spawns, the
  // Beacon, refers to an object inside it.
  engine::Scene::NotifyLoaded(arena, engine::LoadSceneMode::Additive);
  client->SetLoadingScene(false);
  ASSERT_TRUE(Until([&] { return objects->spawned().size() == 3; }));
  Counter* crate = Named("Crate");
  ASSERT_TRUE(crate);
  EXPECT_EQ(crate->score, 7);
  EXPECT_EQ(crate->label, "wood");
  EXPECT_EQ(crate->GetComponent<Tag>()->text, "t0");
  EXPECT_EQ(crate->transform()->position(), engine::Vector3(1, 2, 3));
  EXPECT_EQ(Count("Crate start client score 7 label wood"), 1);
  EXPECT_EQ(Count("Crate score 0->7"), 1);  // the full state's hook
  NetworkIdentity* player = objects->localPlayer();
  ASSERT_TRUE(player);
  EXPECT_TRUE(player->isOwned());
  EXPECT_FALSE(player->isServer());
  // The server picks this name, so it is read here instead of being written into the expectations.
  std::string playerName = player->sceneObject()->name();
  EXPECT_EQ(Count(playerName + " local player"), 1);
  EXPECT_EQ(Count(playerName + " authority"), 1);
  EXPECT_FALSE(crate->netIdentity()->isOwned());
  Counter* beacon = Named("Beacon");
  ASSERT_TRUE(beacon);
  EXPECT_TRUE(beacon->sceneObject()->activeSelf());
  EXPECT_EQ(beacon->netIdentity()->sceneId(), SceneIdOf(testing::kArenaPath, testing::kBeaconFileId));
  EXPECT_EQ(Count("Beacon start client score 0 label "), 1);
  // Changes reach the client with their hooks; unchanged values send nothing.
  Control("score", "beacon", 11);
  Control("score", "crate", 9);
  Control("score", "crate", 9);
  Control("tag", "crate", 4);
  Control("dict-set", "player", 5);
  ASSERT_TRUE(Until([&] { return player->GetComponent<Counter>()->items.ContainsKey("k5"); }));
  EXPECT_EQ(crate->score, 9);
  EXPECT_EQ(Count("Crate score 7->9"), 1);
  EXPECT_EQ(crate->GetComponent<Tag>()->text, "t4");
  EXPECT_EQ(beacon->score, 11);
  // Keeps a reference so that IsAlive can still be asked about the crate after it is destroyed.
  object::Ref<Counter> keptCrate(crate);
  // Calls across the processes: an owner's command, a target call and a client call.
  Counter::kCmdAdd.Send(*player->GetComponent<Counter>(), 3);
  Control("target", "player", 8);
  Control("rpc", "crate", 6);
  // The score needs a round trip through the server, and the ping is the last of the requested
  // calls.
  ASSERT_TRUE(Until([&] { return player->GetComponent<Counter>()->score == 3 && Count("Crate ping 6") == 1; }));
  EXPECT_EQ(Count(playerName + " target t8"), 1);
  Control("destroy", "crate");
  ASSERT_TRUE(Until([&] { return !engine::EngineObject::IsAlive(keptCrate.get()); }));
  EXPECT_EQ(Count("Crate stop client"), 1);
  EXPECT_EQ(objects->spawned().size(), 2u);
  Control("quit");
  // No more frames run in this test, so the quit request has to be pushed out now.
  client->Flush();
}

TEST_F(PeerTest, ADisconnectDestroysTheConnectionsObjectsOnOtherClients) {
  client = Connect();
  objects = std::make_unique<NetworkClientObjects>(*client);
  // Built before the first frame, so the Beacon's spawn finds its scene object without the waiting
  // that the test above covers.
  engine::Scene arena = testing::MakeArena();
  (void)arena;
  client->onConnected += [&] { client->Ready(); };
  ASSERT_TRUE(Until([&] { return objects->localPlayer() != nullptr && objects->spawned().size() == 3; }));
  // A second client, without objects of its own, joins and gets a player.
  auto other = Connect();
  other->onConnected += [&] { other->Ready(); };
  // The crate, the Beacon, this client's player and the newcomer's make four.
  ASSERT_TRUE(Until([&] { return objects->spawned().size() == 4; }));
  NetworkIdentity* theirs = nullptr;
  // Player names are chosen by the server, so the newcomer's is found by its prefix and by not
  // being the local one.
  for (auto& [netId, id] : objects->spawned())
    if (id->sceneObject()->name().rfind("Player", 0) == 0 && id != objects->localPlayer()) theirs = id;
  ASSERT_TRUE(theirs);
  EXPECT_FALSE(theirs->isOwned());
  EXPECT_FALSE(theirs->isLocalPlayer());
  object::Ref<NetworkIdentity> kept(theirs);
  other->Disconnect();
  // The second client only disconnects. The destruction seen here has to come from the server,
  // passed on to the client that stayed.
  ASSERT_TRUE(Until([&] { return !engine::EngineObject::IsAlive(kept.get()); }));
  EXPECT_EQ(objects->spawned().size(), 3u);
  // Only the departed client's player may go.
  EXPECT_TRUE(engine::EngineObject::IsAlive(objects->localPlayer()));
}

}  // namespace
}  // namespace corvend::netfw
