// The networking framework against bare ENet: a server with 100 loopback connections,
// each sending 20 unreliable 100-byte messages a second plus reliable chatter (a
// 40-byte message twice a second), at 60 frames a second of simulated time. Each
// iteration is one server frame; the measured time is the server's own work (receive
// and flush), the clients run outside it. Counters: bytes per second per connection on
// the server's socket. And one changed synced field, serialised.

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_identity.h"

namespace {

using namespace corvend;
using namespace corvend::netfw;

// Both server benchmarks take their load from these constants, so a change here keeps them
// comparable. Per connection and frame, the rates come to 20 / 60 = 1/3 unreliable and 2 / 60 =
// 1/30 reliable messages.
constexpr int kConnections = 100;
constexpr double kFrameRate = 60;
constexpr double kUnreliablePerSecond = 20;
constexpr double kReliablePerSecond = 2;
constexpr std::size_t kUnreliableBytes = 100;
constexpr std::size_t kReliableBytes = 40;

// Packet = id (2) + byte-array prefix (4) + bytes: sized so the packet is the payload.
struct BenchBlob {
  static constexpr std::string_view kTypeName = "Bench.Netfw.Blob";
  std::vector<std::uint8_t> bytes;
};
// Same shape as BenchBlob but a separate type, because handlers are registered by type and the two
// kinds of traffic are sent differently.
struct BenchChat {
  static constexpr std::string_view kTypeName = "Bench.Netfw.Chat";
  std::vector<std::uint8_t> bytes;
};

// The flag lets the benchmark function run more than once in a process without registering the
// types again. It is a plain bool, so calls must not overlap on different threads.
void RegisterBenchMessages() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterFrameworkMessages();
  // Writer and reader have to mirror each other: WriteByteArray adds the length prefix that
  // ReadByteArray expects.
  RegisterMessage<BenchBlob>([](NetworkWriter& w, const BenchBlob& m) { w.WriteByteArray(m.bytes); },
                             [](NetworkReader& r) { return BenchBlob{r.ReadByteArray()}; });
  RegisterMessage<BenchChat>([](NetworkWriter& w, const BenchChat& m) { w.WriteByteArray(m.bytes); },
                             [](NetworkReader& r) { return BenchChat{r.ReadByteArray()}; });
}

// Per-connection send schedule (fractional messages carried between frames).
struct Schedule {
  double unreliable = 0, reliable = 0;
  // Adds one frame's share to both counters and calls a sender once for each whole message that is
  // due. At 1/3 a frame, the unreliable sender runs on every third frame.
  template <class F, class G>
  void Frame(F&& sendUnreliable, G&& sendReliable) {
    unreliable += kUnreliablePerSecond / kFrameRate;
    reliable += kReliablePerSecond / kFrameRate;
    // Taking off 1 instead of clearing the counter keeps the fraction, so the average rate holds
    // even when it does not divide the frame rate. A rate above 60 would simply send several times
    // in one frame.
    for (; unreliable >= 1; unreliable -= 1) sendUnreliable();
    for (; reliable >= 1; reliable -= 1) sendReliable();
  }
};

// Calls pump until it returns true, without sleeping. The clock is read after a failed attempt, so
// pump runs at least once and the 30 seconds can be overrun by the length of one call. Running out
// of time throws, with what as the message.
template <class Pump>
void Deadline(Pump&& pump, const char* what) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pump())
    if (std::chrono::steady_clock::now() > end) throw std::runtime_error(what);
}

void BM_Server_Netfw(benchmark::State& state) {
  engine::Engine::Initialize();
  RegisterBenchMessages();
  NetworkSettings settings;
  settings.transport.maxConnections = kConnections + 8;
  auto server = object::MakeRef<NetworkServer>(settings, MakeEnetServerTransport(settings.transport));
  // Port 0 lets the system pick a free port; the clients read the choice back through
  // server->port().
  if (!server->Listen(0)) {
    state.SkipWithError("listen failed");
    return;
  }
  std::uint64_t received = 0;
  // Counts the array contents alone, without the six bytes of id and length prefix.
  server->RegisterHandler<BenchBlob>([&](NetworkConnectionToClient&, const BenchBlob& m) { received += m.bytes.size(); });
  server->RegisterHandler<BenchChat>([&](NetworkConnectionToClient&, const BenchChat& m) { received += m.bytes.size(); });
  std::vector<object::Ref<NetworkClient>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(object::MakeRef<NetworkClient>(settings, MakeEnetClientTransport(settings.transport)));
    clients.back()->Connect("kcp://127.0.0.1:" + std::to_string(server->port()));
  }
  // Receives before flushing, so replies caused by what just arrived can leave in the same pass.
  auto pumpClients = [&] {
    for (auto& c : clients) {
      c->Receive();
      c->Flush();
    }
  };
  // Waits for both views of the connection: every client must report itself connected and the
  // server must list 100. Either side can get there first.
  Deadline(
      [&] {
        server->Receive();
        server->Flush();
        pumpClients();
        for (auto& c : clients)
          if (!c->isConnected()) return false;
        return server->connections().size() == kConnections;
      },
      "netfw clients did not connect");
  // 2 bytes of id and 4 of length leave 94 bytes of content for a 100-byte packet, and 34 for a
  // 40-byte one.
  BenchBlob blob{std::vector<std::uint8_t>(kUnreliableBytes - 6, 7)};
  BenchChat chat{std::vector<std::uint8_t>(kReliableBytes - 6, 9)};
  std::vector<Schedule> schedules(kConnections);
  // The baseline is taken once everyone is connected, which keeps handshake traffic out of the
  // byte rate.
  const std::uint64_t bytes0 = server->transport().bytesSent() + server->transport().bytesReceived();
  std::int64_t frames = 0;
  for (auto _ : state) {
    // The schedules start equal and advance together, so the connections send in the same frames:
    // a burst of 100 blobs, then two frames without.
    for (int i = 0; i < kConnections; ++i)
      schedules[i].Frame([&] { clients[i]->Send(blob, Channel::Unreliable); }, [&] { clients[i]->Send(chat); });
    pumpClients();
    auto t0 = std::chrono::steady_clock::now();
    server->Receive();
    server->Flush();
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    ++frames;
  }
  // Simulated time, not wall time: 600 frames / 60 = 10 seconds, however fast the loop ran.
  const double seconds = frames / kFrameRate;
  const double bytes = static_cast<double>(server->transport().bytesSent() + server->transport().bytesReceived() - bytes0);
  state.counters["bytes_per_s_per_conn"] = seconds > 0 ? bytes / seconds / kConnections : 0;
  state.counters["payload_bytes"] = static_cast<double>(received);
  clients.clear();
  server->Shutdown();
}
// The fixed count gives this run and the bare ENet run the same 10 simulated seconds, and so the
// same number of scheduled messages.
BENCHMARK(BM_Server_Netfw)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(600);

// Repeats the load above with direct ENet calls, so the difference in time is what the framework
// adds. The structure is kept parallel: connect, take a baseline, send, pump the clients, time the
// server.
void BM_Server_BareEnet(benchmark::State& state) {
  if (enet_initialize() != 0) {
    state.SkipWithError("enet_initialize failed");
    return;
  }
  ENetAddress addr{};
  addr.host = ENET_HOST_ANY;
  addr.port = 0;
  // Two channels, one for each kind of traffic, and zeros for no bandwidth limit in either
  // direction.
  ENetHost* server = enet_host_create(&addr, kConnections + 8, 2, 0, 0);
  if (!server) {
    state.SkipWithError("enet_host_create failed");
    return;
  }
  ENetAddress local{};
  enet_address_set_host(&local, "127.0.0.1");
  local.port = server->address.port;
  std::vector<ENetHost*> hosts;
  std::vector<ENetPeer*> peers;
  for (int i = 0; i < kConnections; ++i) {
    // A null address makes a host that accepts no incoming connections; it needs a single peer
    // slot, for the server.
    hosts.push_back(enet_host_create(nullptr, 1, 2, 0, 0));
    peers.push_back(enet_host_connect(hosts.back(), &local, 2, 0));
  }
  std::uint64_t received = 0;
  // Plays the part of Receive plus Flush. A timeout of 0 returns at once, and the loop runs until
  // no event is left. A received packet belongs to the caller, so it is destroyed after its length
  // is counted.
  auto serviceServer = [&] {
    ENetEvent e;
    while (enet_host_service(server, &e, 0) > 0)
      if (e.type == ENET_EVENT_TYPE_RECEIVE) {
        received += e.packet->dataLength;
        enet_packet_destroy(e.packet);
      }
    enet_host_flush(server);
  };
  auto pumpClients = [&] {
    for (ENetHost* h : hosts) {
      ENetEvent e;
      while (enet_host_service(h, &e, 0) > 0)
        if (e.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(e.packet);
      enet_host_flush(h);
    }
  };
  Deadline(
      [&] {
        serviceServer();
        pumpClients();
        for (ENetPeer* p : peers)
          if (p->state != ENET_PEER_STATE_CONNECTED) return false;
        return true;
      },
      "enet clients did not connect");
  // Full packet sizes, with no room kept for a header. payload_bytes therefore counts 100 and 40
  // per message here, against 94 and 34 in the framework run.
  std::vector<std::uint8_t> blob(kUnreliableBytes, 7), chat(kReliableBytes, 9);
  std::vector<Schedule> schedules(kConnections);
  const std::uint64_t bytes0 = server->totalSentData + server->totalReceivedData;
  std::int64_t frames = 0;
  for (auto _ : state) {
    // Blobs go on channel 1 with no flags, which is unreliable but sequenced; chat goes reliably
    // on channel 0. enet_packet_create copies the bytes, so the same two buffers serve for all
    // sends.
    for (int i = 0; i < kConnections; ++i)
      schedules[i].Frame(
          [&] { enet_peer_send(peers[i], 1, enet_packet_create(blob.data(), blob.size(), 0)); },
          [&] { enet_peer_send(peers[i], 0, enet_packet_create(chat.data(), chat.size(), ENET_PACKET_FLAG_RELIABLE)); });
    pumpClients();
    auto t0 = std::chrono::steady_clock::now();
    serviceServer();
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    ++frames;
  }
  const double seconds = frames / kFrameRate;
  const double bytes = static_cast<double>(server->totalSentData + server->totalReceivedData - bytes0);
  state.counters["bytes_per_s_per_conn"] = seconds > 0 ? bytes / seconds / kConnections : 0;
  state.counters["payload_bytes"] = static_cast<double>(received);
  // Hosts are destroyed before enet_deinitialize, which has to be the last ENet call.
  for (ENetHost* h : hosts) enet_host_destroy(h);
  enet_host_destroy(server);
  enet_deinitialize();
}
BENCHMARK(BM_Server_BareEnet)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(600);

// Two synced fields of which the benchmark changes one, so the serialiser has an unchanged label
// to deal with beside the new score.
class BenchCounter : public NetworkBehaviour {
 public:
  std::int32_t score = 0;
  std::string label = "label";
  void SetScore(std::int32_t v) { SetSyncVar(score, v, 1); }
  void SerializeSyncVars(SyncWriter& s) override {
    s.Field(score);
    s.Field(label);
  }
};

// A one-field change: the setter, the object's state (mask, length, dirty mask,
// field) into a reused writer, and clearing the mask.
void BM_OneFieldSyncChange(benchmark::State& state) {
  engine::Engine::Initialize();
  RegisterFrameworkMessages();
  auto obj = engine::SceneObject::Create("Bench");
  auto* id = obj->AddComponent<NetworkIdentity>();
  auto* c = obj->AddComponent<BenchCounter>();
  NetworkWriter w;
  std::int32_t v = 0;
  for (auto _ : state) {
    // Counting up gives the setter a value that differs from the last, so each iteration is a real
    // change.
    c->SetScore(++v);
    w.Reset();
    id->SerializeState(w, false);
    // Clearing comes after serialising, which needs the mask; the next iteration then starts with
    // no change pending.
    id->ClearAllDirtyBits();
    benchmark::DoNotOptimize(w.data().data());
  }
}
BENCHMARK(BM_OneFieldSyncChange);

}  // namespace
