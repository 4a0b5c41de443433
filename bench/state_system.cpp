// The networked state system on the rollback harness: the managers' work per object per
// tick (server and predicting client; the step of the world is left out, the sample's
// own Tick and capture are in) with 256 objects, and the bytes per player per second with
// 64 clients at a step of 0.025 s and sends 30 times a second, counted at the transport.

#include <benchmark/benchmark.h>

#include "tests/simulation/rollback_harness.h"

using namespace corvend;
using namespace corvend::simulation;
using namespace corvend::simulation::testing;

namespace {

TestMovementCommandInput Walk(std::int32_t n) {
  TestMovementCommandInput in;
  in.moveDirection = (n / 40) % 2 ? engine::Vector3(1, 0, 0) : engine::Vector3(0, 0, 1);
  in.jump = n % 50 == 0;
  return in;
}

void BM_ManagerTickPerObject(benchmark::State& state) {
  Options o;
  o.printSeed = false;
  Harness h(o);
  const int c = h.AddClient(Link::Both(Direction::Latency(20)));
  constexpr int kObjects = 256;
  for (int i = 0; i < kObjects; ++i)
    h.Spawn({.owner = c, .position = engine::Vector3(static_cast<float>(i % 16) * 2 - 16, 0.5f,
                                                      static_cast<float>(i / 16) * 2 - 16),
             .input = Walk});
  h.Seconds(1.0);
  const int peer = state.range(0) == 0 ? Harness::kServer : c;
  std::vector<TestNetworkedStateManager*> managers;
  for (int i = 0; i < kObjects; ++i) managers.push_back(h.Manager(peer, i));
  std::int32_t tick = h.Simulation(peer)->tick;
  for (auto _ : state) {
    ++tick;
    const object::Value t(tick), at(tick * 0.025), replay(false);
    for (TestNetworkedStateManager* m : managers) {
      m->OnTick(t, at, replay);
      m->OnCaptureSnapshot(tick, tick * 0.025, false);
    }
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
  state.SetLabel(state.range(0) == 0 ? "server" : "predicting client");
}
BENCHMARK(BM_ManagerTickPerObject)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BytesPerPlayer(benchmark::State& state) {
  for (auto _ : state) {
    Options o;
    o.printSeed = false;
    Harness h(o);
    constexpr int kClients = 64;
    for (int i = 0; i < kClients; ++i) h.AddClient(Link::Both(Direction::Latency(30)));
    for (int i = 0; i < kClients; ++i)
      h.Spawn({.owner = i, .position = engine::Vector3(static_cast<float>(i % 8) * 3 - 12, 0.5f,
                                                        static_cast<float>(i / 8) * 3 - 12),
               .input = Walk});
    h.Seconds(1.0);
    std::uint64_t up0 = 0, down0 = 0;
    for (int i = 0; i < kClients; ++i) {
      up0 += h.linkStats(i).bytes[0][0] + h.linkStats(i).bytes[0][1];
      down0 += h.linkStats(i).bytes[1][0] + h.linkStats(i).bytes[1][1];
    }
    constexpr double kSeconds = 5.0;
    h.Seconds(kSeconds);
    std::uint64_t up = 0, down = 0;
    for (int i = 0; i < kClients; ++i) {
      up += h.linkStats(i).bytes[0][0] + h.linkStats(i).bytes[0][1];
      down += h.linkStats(i).bytes[1][0] + h.linkStats(i).bytes[1][1];
    }
    state.counters["up_B_per_player_s"] = static_cast<double>(up - up0) / kClients / kSeconds;
    state.counters["down_B_per_player_s"] = static_cast<double>(down - down0) / kClients / kSeconds;
  }
}
BENCHMARK(BM_BytesPerPlayer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
