// The networked character on the rollback harness, at a step of 0.025 s and sends 30
// times a second: the server's whole step per player (commands, movement ticks,
// physics, capture), a predicting client's 20-tick replay with its own character and
// 31 observed ones, and the bytes per player per second at the transport with 64
// players walking and jumping.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <vector>

#include "platform/netfw/remote_calls.h"
#include "platform/netfw/transport.h"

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

// ---- sends and bytes with every connection observing every character

// A connection that only watches: it joins, is ready and takes whatever the server sends
// without making objects of it, so a server can be measured with hundreds of clients.
// Its link counts the bytes at the transport as the harness's clients do.
class Watcher {
 public:
  Watcher(Harness& h, netfw::NetworkSettings settings) : stats_(std::make_shared<netfw::MemoryLinkStats>()) {
    netfw::MemoryLinkSettings link;
    netfw::LinkConditionerSettings lag;
    lag.latencyMs = 30;
    link.up = lag;
    link.down = lag;
    link.stats = stats_;
    client_ = object::MakeRef<netfw::NetworkClient>(settings, netfw::MakeMemoryClientTransport(settings.transport, link));
    Ignore<netfw::SpawnMessage>();
    Ignore<netfw::ObjectDestroyMessage>();
    Ignore<netfw::ObjectSpawnStartedMessage>();
    Ignore<netfw::ObjectSpawnFinishedMessage>();
    Ignore<netfw::EntityStateMessage>();
    Ignore<netfw::RpcMessage>();
    client_->Connect(fmt::format("kcp://127.0.0.1:{}", h.server().port()));
    h.FramesUntil([this] { return client_->isConnected(); });
    client_->Ready();
  }
  std::uint64_t down() const { return stats_->bytes[1][0] + stats_->bytes[1][1]; }

 private:
  template <class T>
  void Ignore() {
    client_->RegisterHandler<T>([](netfw::NetworkConnectionToServer&, const T&) {});
  }
  std::shared_ptr<netfw::MemoryLinkStats> stats_;
  object::Ref<netfw::NetworkClient> client_;
};

// Step 0.025 s with sends at 1/30 s, or step 1/64 s with sends at 1/32 s.
Options SendOptions(int config) {
  Options o;
  o.printSeed = false;
  if (config == 1) {
    o.step = 1.0f / 64.0f;
    o.sendRate = 32;
  }
  return o;
}
const char* ConfigLabel(int config) { return config == 1 ? "step 1/64 s, sends 1/32 s" : "step 0.025 s, sends 1/30 s"; }

CharacterCommandInput Stand(std::int32_t) { return {}; }

// `players` characters owned by eight predicting clients; the rest of the players are
// watchers, so that every one of `players` connections observes every character.
struct SendWorld {
  static constexpr int kOwners = 8;
  Harness h;
  std::vector<std::unique_ptr<Watcher>> watchers;
  std::vector<CharacterNetworkedStateManager*> managers;  // the server's
  int players;

  SendWorld(int config, int players, bool walking) : h(SendOptions(config)), players(players) {
    for (int c = 0; c < kOwners; ++c) h.AddClient(Link::Both(Direction::Latency(30)));
    netfw::NetworkSettings settings;
    settings.sendRate = h.options().sendRate;
    settings.bufferTimeMultiplier = h.options().bufferTimeMultiplier;
    for (int i = kOwners; i < players; ++i) watchers.push_back(std::make_unique<Watcher>(h, settings));
    h.Frames(10);
    for (int i = 0; i < players; ++i)
      managers.push_back(h.CharacterManager(
          Harness::kServer, h.Spawn({.owner = i % kOwners, .position = Place(i, 24), .character = true,
                                     .characterInput = walking ? WalkAndJump : Stand})));
    h.Seconds(1.0);
  }
  // Players who joined at different times hold bases of different ticks: spread the
  // connections' next full states over one second of sends.
  void SpreadBases() {
    const int sends = h.options().sendRate;
    std::vector<int> ids;
    for (const auto& [id, c] : h.server().connections()) ids.push_back(id);
    for (int s = 0; s < sends; ++s) {
      for (std::size_t k = static_cast<std::size_t>(s); k < ids.size(); k += static_cast<std::size_t>(sends))
        for (CharacterNetworkedStateManager* m : managers) m->serverAckedSnapshots.erase(ids[k]);
      h.Seconds(1.0 / sends);
    }
    h.Seconds(1.0);
  }
  bool spread = false;

  std::uint64_t encoded() const {
    std::uint64_t n = 0;
    for (auto* m : managers) n += m->probes.diffsEncoded;
    return n;
  }
  std::uint64_t diffsSent() const {
    std::uint64_t n = 0;
    for (auto* m : managers) n += m->probes.diffsSent;
    return n;
  }
  std::uint64_t watcherDown() const {
    std::uint64_t n = 0;
    for (const auto& w : watchers) n += w->down();
    return n;
  }
  std::uint64_t ownerUp() const {
    std::uint64_t n = 0;
    for (int c = 0; c < kOwners; ++c) n += h.linkStats(c).bytes[0][0] + h.linkStats(c).bytes[0][1];
    return n;
  }
};

// Building a world of 256 players takes minutes: repetitions and arguments reuse the
// last one built (one harness at a time: it owns the engine). These benchmarks run
// last; the final world is left to the end of the process, after the engine's statics
// would be gone.
SendWorld& SharedWorld(int config, int players, bool walking) {
  static SendWorld* world = nullptr;
  static int key = -1;
  const int want = config * 100000 + players * 2 + (walking ? 1 : 0);
  if (world == nullptr || key != want) {
    delete world;
    world = nullptr;
    world = new SendWorld(config, players, walking);
    key = want;
  }
  return *world;
}

// The server's send phase alone: every character's state or diff to every connection,
// per (character, connection) pair. Arguments: players, bases (0: every connection
// holds the same base, players who joined together; 1: bases spread over a second).
void BM_ServerSendPerPair(benchmark::State& state) {
  const int players = static_cast<int>(state.range(0));
  SendWorld& w = SharedWorld(0, players, true);
  if (state.range(1) == 1 && !w.spread) w.SpreadBases();
  const std::uint64_t encoded0 = w.encoded(), sent0 = w.diffsSent();
  for (auto _ : state) {
    for (CharacterNetworkedStateManager* m : w.managers) {
      m->lastServerSend = -1e9;
      m->SendNetworkMessages();
    }
    state.PauseTiming();
    w.h.Frames(1);  // delivers the queue and moves the world on
    state.ResumeTiming();
  }
  const double pairs = static_cast<double>(players) * players;
  state.counters["per_pair"] =
      benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  const double encoded = static_cast<double>(w.encoded() - encoded0);
  state.counters["connections_per_encoded_diff"] = static_cast<double>(w.diffsSent() - sent0) / encoded;
  state.SetLabel(state.range(1) == 1 ? "bases spread over a second" : "one base");
}

// Downstream bytes per observed character per second at the transport (the framework's
// per-call header included), standing and walking. Arguments: walking, config, and the
// servers' base lifetime in tenths of a second (0: the one-second history).
void BM_DownstreamPerObservedCharacter(benchmark::State& state) {
  const bool walking = state.range(0) == 1;
  const int config = static_cast<int>(state.range(1));
  const double baseLifetime = static_cast<double>(state.range(2)) / 10;
  for (auto _ : state) {
    constexpr int kPlayers = 64;
    SendWorld& w = SharedWorld(config, kPlayers, walking);
    for (CharacterNetworkedStateManager* m : w.managers) m->serverBaseLifetime = baseLifetime;
    if (baseLifetime > 0) w.h.Seconds(1.0);  // every base made under the lifetime
    const std::uint64_t down0 = w.watcherDown();
    constexpr double kSeconds = 5.0;
    w.h.Seconds(kSeconds);
    state.counters["down_B_per_observed_character_s"] =
        static_cast<double>(w.watcherDown() - down0) / static_cast<double>(w.watchers.size()) / kPlayers / kSeconds;
    for (CharacterNetworkedStateManager* m : w.managers) m->serverBaseLifetime = 0;
  }
  state.SetLabel(fmt::format("{}, {}{}", walking ? "walking" : "standing", ConfigLabel(config),
                             baseLifetime > 0 ? fmt::format(", bases kept {} s", baseLifetime) : ""));
}

// Bytes per player per second (up, down, total) with diffs and with full states only.
// Arguments: players, full states only, config.
void BM_TotalBytesPerPlayer(benchmark::State& state) {
  const int players = static_cast<int>(state.range(0));
  const bool fullOnly = state.range(1) == 1;
  const int config = static_cast<int>(state.range(2));
  for (auto _ : state) {
    SendWorld& w = SharedWorld(config, players, true);
    const std::uint64_t down0 = w.watcherDown(), up0 = w.ownerUp();
    constexpr double kSeconds = 3.0;
    const int frames = static_cast<int>(kSeconds / w.h.options().frame + 0.5);
    for (int f = 0; f < frames; ++f) {
      if (fullOnly)
        for (CharacterNetworkedStateManager* m : w.managers) m->serverAckedSnapshots.clear();
      w.h.Frames(1);
    }
    const double up = static_cast<double>(w.ownerUp() - up0) / players / kSeconds;
    const double down = static_cast<double>(w.watcherDown() - down0) / static_cast<double>(w.watchers.size()) / kSeconds;
    state.counters["up_B_per_player_s"] = up;
    state.counters["down_B_per_player_s"] = down;
    state.counters["total_B_per_player_s"] = up + down;
  }
  state.SetLabel(fmt::format("{}, {}", fullOnly ? "full states only" : "diffs", ConfigLabel(config)));
}

// In an order that builds each world once: config 0 with 64 walking, then 256 walking,
// then the standing and config 1 worlds.
BENCHMARK(BM_ServerSendPerPair)->Args({64, 0})->Args({64, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownstreamPerObservedCharacter)->Args({1, 0, 0})->Args({1, 0, 25})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TotalBytesPerPlayer)->Args({64, 0, 0})->Args({64, 1, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ServerSendPerPair)->Args({256, 0})->Args({256, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TotalBytesPerPlayer)->Args({256, 0, 0})->Args({256, 1, 0})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownstreamPerObservedCharacter)
    ->Args({0, 0, 0})
    ->Args({0, 0, 25})
    ->Args({0, 1, 0})
    ->Args({0, 1, 25})
    ->Args({1, 1, 0})
    ->Args({1, 1, 25})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TotalBytesPerPlayer)->Args({64, 0, 1})->Args({64, 1, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
