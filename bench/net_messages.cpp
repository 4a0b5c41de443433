// The program's messages: LoginMessage written and read (goal: 1 µs), InitializeGameMessage
// with 20 packages (goal: 5 µs), and the server's cost per script blob with 50 clients
// each sending 100 blobs of 100 bytes in a frame, no script subscribed (goal: 2 µs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/net.h"
#include "net/network_codecs.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network.h"

namespace {

using namespace corvend;
using net::NetworkCodecs;

// Times one write plus one read of the same message per iteration. Codec set-up stays outside the
// loop, and one writer is reused throughout.
template <class M>
void WriteRead(benchmark::State& state, const M& message) {
  NetworkCodecs::InitReadWriters();
  netfw::NetworkWriter w;
  for (auto _ : state) {
    // Without the reset the writer would still hold the previous message, and the reader would
    // start on that old one.
    w.Reset();
    netfw::WriteMessage(w, message);
    netfw::NetworkReader r(w.data());
    // WriteMessage puts a two-byte id before the payload. Read<M> already knows its type, so the
    // id is taken off and dropped; left in place, it would be read as the start of the payload.
    r.ReadUInt16();
    M back = netfw::Read<M>(r);
    benchmark::DoNotOptimize(back);
  }
}

void BM_LoginMessageWriteRead(benchmark::State& state) {
  net::LoginMessage m{std::string(900, 't'), 16, std::nullopt, std::nullopt, std::nullopt, "passkey-0123456789"};
  WriteRead(state, m);
}
BENCHMARK(BM_LoginMessageWriteRead);

void BM_InitializeGameMessage20Packages(benchmark::State& state) {
  net::InitializeGameMessage m;
  // packages is reached through -> below, so it starts as an empty vector rather than unset.
  m.startupConfig = {"game-id", "12", "34", "Arena", "5", "https://cdn.example.com", std::vector<net::PackageDocumentRecord>{}};
  for (int i = 0; i < 20; ++i)
    m.startupConfig.packages->push_back(
        net::CorvendPackageDocument{"@Scope/Package" + std::to_string(i), "3", "7", "2", false, false, false, true, false});
  m.scriptsHash = std::string(40, 'a');
  WriteRead(state, m);
}
BENCHMARK(BM_InitializeGameMessage20Packages);

void BM_ServerBlobPerMessage(benchmark::State& state) {
  constexpr int kClients = 50, kBlobsEach = 100;
  NetworkCodecs::InitReadWriters();
  engine::Engine::Initialize();
  net::RegisterNetBlobTypes();
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("Net");
  net::Net* netComponent = holder->AddComponent<net::Net>();
  netfw::NetworkSettings settings;
  auto server = object::MakeRef<netfw::NetworkServer>(settings, netfw::MakeMemoryServerTransport(settings.transport));
  // The handler keeps a raw pointer to a component of holder, so holder has to outlive the
  // server's message handling.
  server->RegisterHandler<net::NetBroadcast>(
      [netComponent](netfw::NetworkConnectionToClient& c, const net::NetBroadcast& m) { netComponent->HandleFromClient(c, m); });
  server->Listen(47123);
  std::vector<object::Ref<netfw::NetworkClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(object::MakeRef<netfw::NetworkClient>(settings, netfw::MakeMemoryClientTransport(settings.transport)));
    clients.back()->Connect("kcp://localhost:47123");
  }
  // Clients and server share this thread, so the handshake advances only while both sides are
  // pumped in turn. The loop ends at 50 connections or after 1000 rounds, and the check further
  // down tells the two apart.
  for (int frame = 0; frame < 1000 && server->connections().size() < kClients; ++frame) {
    for (auto& c : clients) { c->Receive(); c->Flush(); }
    server->Receive();
    server->Flush();
  }
  for (int frame = 0; frame < 100; ++frame) {  // every client through authentication
    for (auto& c : clients) { c->Receive(); c->Flush(); }
    server->Receive();
    server->Flush();
  }
  if (server->connections().size() != kClients) {
    state.SkipWithError("the clients did not connect");
    return;
  }
  net::NetBroadcast blob{false, core::BinaryBlob(std::vector<std::uint8_t>(100, 7))};
  for (auto _ : state) {
    // Queues and flushes 50 x 100 = 5000 blobs before the clock starts, so the cost of sending
    // stays out of the result.
    for (auto& c : clients) {
      for (int i = 0; i < kBlobsEach; ++i) c->Send(blob);
      c->Flush();
    }
    const auto start = std::chrono::steady_clock::now();
    // The timed span is this one call, which covers taking in the messages and running the handler
    // for them.
    server->Receive();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    // The rest of the frame, untimed: the links stay answered.
    server->Flush();
    for (auto& c : clients) c->Receive();
  }
  // Seconds per blob: the inverse of the rate.
  state.counters["per_blob"] = benchmark::Counter(static_cast<double>(kClients * kBlobsEach),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
  // Tear-down runs from users to owners: clients, then the server with its handler, then the
  // object that handler points into, and the engine last.
  clients.clear();
  server->Shutdown();
  server.reset();
  holder.reset();
  engine::Engine::Shutdown();
}
// Manual time makes the library use the value from SetIterationTime. If Receive took 10 ms,
// per_blob would show 10 ms / 5000 = 2 µs.
BENCHMARK(BM_ServerBlobPerMessage)->UseManualTime();

}  // namespace
