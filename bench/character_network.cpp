// The networked character on the rollback harness, at a step of 0.025 s and sends 30
// times a second: the server's whole step per player (commands, movement ticks,
// physics, capture), a predicting client's 20-tick replay with its own character and
// 31 observed ones, and the bytes per player per second at the transport with 64
// players walking and jumping.

#include <benchmark/benchmark.h>

#include "platform/engine/time.h"
#include "tests/simulation/rollback_harness.h"

using namespace corvend;
using namespace corvend::simulation;
using namespace corvend::simulation::testing;

namespace {

CharacterCommandInput WalkAndJump(std::int32_t n) {
  CharacterCommandInput in;
  in.move = (n / 40) % 2 ? engine::Vector3(1, 0, 0) : engine::Vector3(-1, 0, 0);
  in.jump = n % 60 == 0;
  return in;
}

// One fixed step of the client alone, as the player loop runs it: the clock moves on a
// step first (a Step at an unchanged time repeats its tick, and each repeat would join
// the manager's history and lengthen every later replay).
void ClientStep(CorvendSimulationManager* sim) {
  engine::detail::FrameClock::BeginFrame(engine::Time::fixedDeltaTime());
  while (engine::detail::FrameClock::NextFixedStep()) {
  }
  engine::detail::FrameClock::SetInFixedStep(true);
  sim->Step();
  engine::detail::FrameClock::SetInFixedStep(false);
}

engine::Vector3 Place(int i, int perRow) {
  return {static_cast<float>(i % perRow) * 1.5f - 20, 0, static_cast<float>(i / perRow) * 1.5f - 20};
}

// Players spread over a few clients (each character owned by one of them).
void BM_ServerStepPerPlayer(benchmark::State& state) {
  Options o;
  o.printSeed = false;
  Harness h(o);
  const int players = static_cast<int>(state.range(0));
  constexpr int kClients = 8;
  for (int c = 0; c < kClients; ++c) h.AddClient(Link::Both(Direction::Latency(20)));
  for (int i = 0; i < players; ++i)
    h.Spawn({.owner = i % kClients, .position = Place(i, 24), .character = true, .characterInput = WalkAndJump});
  h.Seconds(1.0);
  CorvendSimulationManager* server = h.Simulation(Harness::kServer);
  for (auto _ : state) server->Step();
  state.SetItemsProcessed(state.iterations() * players);
}
BENCHMARK(BM_ServerStepPerPlayer)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_Replay20TicksWith32Characters(benchmark::State& state) {
  Options o;
  o.printSeed = false;
  Harness h(o);
  const int me = h.AddClient(Link::Both(Direction::Latency(30)));
  const int others = h.AddClient(Link::Both(Direction::Latency(30)));
  h.Spawn({.owner = me, .position = Place(0, 8), .character = true, .characterInput = WalkAndJump});
  for (int i = 1; i < 32; ++i)
    h.Spawn({.owner = others, .position = Place(i, 8), .character = true, .characterInput = WalkAndJump});
  h.Seconds(2.0);
  CorvendSimulationManager* sim = h.Simulation(me);
  for (auto _ : state) {
    sim->RequestResimulation(sim->tick - 20);
    ClientStep(sim);  // the replay of 20 ticks, then one live tick
  }
  state.SetLabel("20 replayed ticks + 1 live");
}
BENCHMARK(BM_Replay20TicksWith32Characters)->Unit(benchmark::kMillisecond);

void BM_LiveStepWith32Characters(benchmark::State& state) {
  Options o;
  o.printSeed = false;
  Harness h(o);
  const int me = h.AddClient(Link::Both(Direction::Latency(30)));
  const int others = h.AddClient(Link::Both(Direction::Latency(30)));
  h.Spawn({.owner = me, .position = Place(0, 8), .character = true, .characterInput = WalkAndJump});
  for (int i = 1; i < 32; ++i)
    h.Spawn({.owner = others, .position = Place(i, 8), .character = true, .characterInput = WalkAndJump});
  h.Seconds(2.0);
  CorvendSimulationManager* sim = h.Simulation(me);
  for (auto _ : state) ClientStep(sim);
}
BENCHMARK(BM_LiveStepWith32Characters)->Unit(benchmark::kMicrosecond);

void BM_CharacterBytesPerPlayer(benchmark::State& state) {
  for (auto _ : state) {
    Options o;
    o.printSeed = false;
    Harness h(o);
    constexpr int kClients = 64;
    for (int i = 0; i < kClients; ++i) h.AddClient(Link::Both(Direction::Latency(30)));
    for (int i = 0; i < kClients; ++i)
      h.Spawn({.owner = i, .position = Place(i, 8), .character = true, .characterInput = WalkAndJump});
    h.Seconds(1.0);
    auto sum = [&](int direction) {
      std::uint64_t n = 0;
      for (int i = 0; i < kClients; ++i) n += h.linkStats(i).bytes[direction][0] + h.linkStats(i).bytes[direction][1];
      return n;
    };
    const std::uint64_t up0 = sum(0), down0 = sum(1);
    constexpr double kSeconds = 5.0;
    h.Seconds(kSeconds);
    state.counters["up_B_per_player_s"] = static_cast<double>(sum(0) - up0) / kClients / kSeconds;
    state.counters["down_B_per_player_s"] = static_cast<double>(sum(1) - down0) / kClients / kSeconds;
    state.counters["down_B_per_observed_character_s"] =
        static_cast<double>(sum(1) - down0) / kClients / kClients / kSeconds;
  }
}
BENCHMARK(BM_CharacterBytesPerPlayer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
