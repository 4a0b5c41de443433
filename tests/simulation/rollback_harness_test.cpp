// The rollback cases on the harness: a clean link, an injected divergence, adverse
// networks, replay idempotence and lag compensation. Every case is seeded and runs on
// the manual clock.

#include "tests/simulation/rollback_harness.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <map>

namespace corvend::simulation::testing {
namespace {

using engine::Vector3;
// Each case builds its own Harness, adds clients on simulated links, spawns sample bodies driven
// by scripted inputs and advances the manual clock frame by frame. Expectations are drawn from the
// managers' probes, the histories, the link counters and the recorded trace. Counters are read
// once a case has settled and again at its end, so start-up traffic does not blur the result.
// Comparisons are bitwise where a replay must reproduce a tick, and within a small tolerance where
// two peers only have to come to rest together.
constexpr int kServer = Harness::kServer;

// A square path, a quarter each 2 s at a 0.025 s step, with a jump every 60 commands.
TestMovementCommandInput Square(std::int32_t n) {
  // Commands 0 to 79 go +x, 80 to 159 go +z, and so on. For n = 170, 170 / 80 = 2 picks -x, and
  // 170 % 60 = 50 means no jump. n must not be negative, or the index would fall outside the
  // array.
  static const Vector3 dirs[4] = {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}};
  TestMovementCommandInput in;
  in.moveDirection = dirs[(n / 80) % 4];
  in.jump = n % 60 == 30;
  return in;
}

TestMovementCommandInput East(std::int32_t) { return {Vector3(1, 0, 0), false}; }

// Commands the server ran, checked as they come: one per tick, in order, never twice.
struct CommandLog {
  // Counts commands by server tick. Reading a tick that ran no command through operator[] adds a
  // 0, so a skipped tick fails a check for 1 just as a doubled one does.
  std::map<std::int32_t, int> perTick;
  std::int32_t last = 0;
  bool any = false;
  int outOfOrder = 0;
  int substitutedRun = 0, longestSubstitutedRun = 0, substituted = 0;
  // The hook keeps `this`, so the log must stay at the same address and outlive the last command
  // the manager runs.
  void Attach(TestNetworkedStateManager* m) {
    m->probes.onServerCommand = [this](std::int32_t n, bool sub, std::int32_t tick) {
      ++perTick[tick];
      // The first command has nothing before it to be compared with, hence `any`. WrapNewer keeps
      // the order right when command numbers wrap. A gap in the numbers is not counted here, only
      // a number that fails to advance.
      if (any && !WrapNewer(n, last)) ++outOfOrder;
      last = n;
      any = true;
      // A real command ends the run. Flags 1, 1, 0, 1 give runs of 1, 2, 0, 1, so the longest is 2
      // while the total is 3.
      substitutedRun = sub ? substitutedRun + 1 : 0;
      substituted += sub;
      longestSubstitutedRun = std::max(longestSubstitutedRun, substitutedRun);
    };
  }
};

// Client b is the observer of a's object and also owns a body of its own, so one run checks
// prediction and interpolation together.
TEST(RollbackHarness, CleanLinkAgreesEverywhereAfterTheFirstSecond) {
  Harness h;
  const int a = h.AddClient(Link::Both(Direction::Latency(50)));
  const int b = h.AddClient(Link::Both(Direction::Latency(50)));
  const int moving = h.Spawn({.owner = a, .position = Vector3(-12, 0.5f, 0), .input = East});
  const int other = h.Spawn({.owner = b, .position = Vector3(0, 0.5f, 6), .input = Square});
  std::map<std::int32_t, int> sends;  // how often each input reached the server
  // Subscribed before the first second passes, so that an input whose first send falls before the
  // measured window still has both sends counted.
  h.Manager(kServer, moving)->OnServerReceiveInput += [&](std::shared_ptr<TestMovementInput> in) {
    if (in) ++sends[in->commandNumber];
  };
  h.Seconds(1.0);
  CommandLog log;
  log.Attach(h.Manager(kServer, moving));
  const int replays[2] = {h.replays(a), h.replays(b)};
  const auto agreed = h.Manager(a, moving)->probes.agreements;
  const auto reconciled = h.Manager(a, moving)->probes.reconciliations;
  // The log was attached after the current tick had run, so the next tick is the first it can hold
  // complete.
  const std::int32_t firstTick = h.Simulation(kServer)->tick + 1;

  const auto upBefore = h.linkStats(a).bytes[0][0] + h.linkStats(a).bytes[0][1];
  const double upSince = h.now();
  // Each frame: where client b shows the moving object, and how far behind the server.
  double lastShown = -1e9, maxLag = 0, minLag = 1e9;
  int stepsBack = 0;
  const auto reachedBefore = h.Manager(b, moving)->probes.reachedStates;
  const std::int32_t ticksBefore = h.Simulation(b)->tick;
  // 240 frames at 60 a second are 4 s, or about 160 ticks at the 0.025 s step.
  for (int f = 0; f < 240; ++f) {
    h.Frames(1);
    const float shown = h.System(b, moving)->rb->position().x;
    if (shown < lastShown) ++stepsBack;
    lastShown = shown;
    // Distance divided by speed gives the lag in seconds. This works because East moves the body
    // along x at a constant speed and never turns it back.
    const double lag = (h.System(kServer, moving)->rb->position().x - shown) / TestMovement::kSpeed;
    maxLag = std::max(maxLag, lag);
    minLag = std::min(minLag, lag);
  }
  const std::int32_t lastTick = h.Simulation(kServer)->tick;

  EXPECT_EQ(h.replays(a), replays[0]);
  EXPECT_EQ(h.replays(b), replays[1]);
  EXPECT_EQ(h.Manager(a, moving)->probes.fullStateRequests + h.Manager(b, other)->probes.fullStateRequests, 0u);
  EXPECT_EQ(h.Manager(a, moving)->probes.reconciliations, reconciled);
  // At 30 sends a second, 4 s bring about 120 server states, so 100 leaves some slack. It also
  // shows that states really were compared, without which zero replays would prove little.
  EXPECT_GT(h.Manager(a, moving)->probes.agreements, agreed + 100);
  // One command per server tick, in order, none substituted.
  for (std::int32_t t = firstTick; t <= lastTick; ++t) EXPECT_EQ(log.perTick[t], 1) << "tick " << t;
  EXPECT_EQ(log.outOfOrder, 0);
  EXPECT_EQ(log.substituted, 0);
  // Every input went out with two sends (the newest ones may still be on their way).
  int once = 0;
  // An input still counted once at the end may have its second copy in flight, which is why a few
  // are let through below.
  for (const auto& [n, count] : sends) once += count < 2;
  EXPECT_LE(once, 3);
  // Observers: behind by the buffer time (and the one-way delay), never backwards, and
  // told once per server state reached rather than once per tick.
  const double buffer = h.client(b).bufferTime();
  EXPECT_EQ(stepsBack, 0);
  EXPECT_GT(minLag, buffer - 0.02);
  // The terms after the buffer are the 50 ms one-way delay, one send interval at 30 a second, and
  // 30 ms of slack: about 0.113 s in all.
  EXPECT_LT(maxLag, buffer + 0.05 + 1.0 / 30 + 0.03);
  const auto reached = h.Manager(b, moving)->probes.reachedStates - reachedBefore;
  const std::int32_t ticks = h.Simulation(b)->tick - ticksBefore;
  EXPECT_GT(reached, 0u);
  // States come at 30 a second against 40 ticks, so the ratio must stay near 3/4. For 160 ticks
  // the bound is 160 * 31 / 40 + 2 = 126, well under one per tick.
  EXPECT_LT(reached, static_cast<std::uint64_t>(ticks) * 31 / 40 + 2);
  EXPECT_EQ(h.LogsContaining("Report this."), 0);
  // Upstream, with the framework's headers: inputs at 40 a second, each sent twice.
  const double up = (h.linkStats(a).bytes[0][0] + h.linkStats(a).bytes[0][1] - upBefore) / (h.now() - upSince);
  EXPECT_LT(up, 5000.0);
  // The floor is 40 inputs, two sends each, at 22 bytes: 1760 bytes a second.
  EXPECT_GT(up, 40 * 2 * 22.0);
}

TEST(RollbackHarness, InjectedDivergenceIsReconciledOnceAndBitExact) {
  Harness h;
  const int c = h.AddClient(Link::Both(Direction::Latency(50)));
  const int obj = h.Spawn({.owner = c, .position = Vector3(-12, 0.5f, 0), .input = Square});
  h.Seconds(2.0);
  TestNetworkedStateManager* m = h.Manager(c, obj);
  const int replaysBefore = h.replays(c);
  const auto reconciledBefore = m->probes.reconciliations;
  // Five ticks ahead is 0.125 s, so the hook is registered well before its tick comes.
  const std::int32_t t = h.Simulation(c)->tick + 5;
  std::int32_t commandAtT = 0;
  h.AtTick(c, t, [&] {
    physics::Rigidbody* rb = h.System(c, obj)->rb.get();
    rb->SetPosition(rb->position() + Vector3(0, 0, 1));
    // The hook runs before the objects tick, so the manager still holds the previous command's
    // number and the next one has to be computed.
    commandAtT = WrapIncrement(m->clientCommandNumber);  // the command this tick makes
  });
  // The first server state for a command at or after t: the reconciliation's base.
  std::int32_t firstAfter = 0;
  m->OnClientReceiveSnapshot += [&](std::shared_ptr<TestMovementState> s) {
    // Zero stands for "not yet" in both variables: states are ignored until the push has happened,
    // and only the first match is kept. The plain >= is enough because the numbers stay small in
    // so short a run.
    if (s && commandAtT != 0 && firstAfter == 0 && s->lastProcessedCommand >= commandAtT) firstAfter = s->lastProcessedCommand;
  };
  // Long enough for tick t, the 0.1 s round trip and a send, yet short enough that the base is
  // still in the history when it is read below.
  h.Seconds(0.6);
  // These two stop the test on failure, since the code below relies on a replay having recorded
  // its base.
  ASSERT_EQ(h.replays(c), replaysBefore + 1);
  ASSERT_EQ(m->probes.reconciliations, reconciledBefore + 1);
  const std::int32_t base = h.replayBases(c).back();
  ASSERT_NE(firstAfter, 0);
  EXPECT_EQ(m->stateHistory->GetExact(base)->lastProcessedCommand, firstAfter);
  EXPECT_TRUE(m->stateHistory->IsAuthoritativeEntry(base));

  // From the server's state at the base on, the client's history and its present state
  // are the oracle's run with the client's recorded inputs, bit for bit.
  const TestMovementState from = *m->stateHistory->GetExact(base);
  std::vector<std::shared_ptr<TestMovementInput>> inputs;
  std::vector<TestMovementState> recorded;
  for (const auto& [tick, s] : m->stateHistory->Entries()) {
    // The base entry is the starting state itself, so the first input to apply is the one of the
    // tick after it. The two vectors are filled in step: inputs[i] is what led to recorded[i].
    if (tick <= base) continue;
    inputs.push_back(m->inputHistory->GetExact(tick));
    recorded.push_back(*s);
  }
  // Guards against a comparison over an almost empty history.
  ASSERT_GT(inputs.size(), 10u);
  Oracle oracle(h.options().step);
  const std::vector<TestMovementState> expected = oracle.Run(from, inputs);
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_TRUE(SameBits(recorded[i], expected[i])) << i << ": " << Describe(recorded[i]) << " vs "
                                                    << Describe(expected[i]);
  // The client's own command number is passed because SameBits compares the command as well as the
  // motion.
  const auto present = h.System(c, obj)->GetCurrentState(m->clientCommandNumber, 0, 0);
  EXPECT_TRUE(SameBits(*present, expected.back()));
  // A further second without a replay shows that the corrected history agrees with the server
  // states that follow, so one divergence costs one replay and not a series.
  h.Seconds(1.0);
  EXPECT_EQ(h.replays(c), replaysBefore + 1);
}

struct AdverseRow {
  const char* name;
  Direction link;
  // Exclusive upper bound on the client's replays per second.
  double replaysPerSecond;
};

// GoogleTest finds this by argument lookup and prints the row's name in place of its raw bytes.
void PrintTo(const AdverseRow& row, std::ostream* os) { *os << row.name; }

class AdverseNetworks : public ::testing::TestWithParam<AdverseRow> {};

TEST_P(AdverseNetworks, HoldTheirBoundsAndSettleOnTheServer) {
  const AdverseRow& row = GetParam();
  Options o;
  o.seed = 41;
  Harness h(o);
  // A copy, because the outage times are shifted below and the shared row must stay as it is.
  Direction d = row.link;
  const double start = h.now();
  constexpr double kStorm = 20.0, kCalm = 2.0;
  d.calmFrom = start + kStorm;
  // Rows give outages relative to the start of the storm, while the link expects times of the
  // manual clock. With a start of 3, an outage of 8 to 9 becomes 11 to 12.
  for (auto& [from, to] : d.outages) {
    from += start;
    to += start;
  }
  const int c = h.AddClient(Link::Both(d));
  // Inputs stop with the storm: each client's command n is made at about n ticks.
  const auto stopAt = static_cast<std::int32_t>(kStorm / h.options().step);
  const int obj = h.Spawn({.owner = c, .position = Vector3(-5, 0.5f, -5), .input = [stopAt](std::int32_t n) {
                             return n < stopAt ? Square(n) : TestMovementCommandInput{};
                           }});
  CommandLog log;
  log.Attach(h.Manager(kServer, obj));
  const int replaysBefore = h.replays(c);
  TestNetworkedStateManager* server = h.Manager(kServer, obj);
  TestNetworkedStateManager* client = h.Manager(c, obj);
  std::size_t maxBuffer = 0, maxStates = 0, maxInputs = 0, maxBases = 0;
  // Rounded, since 22 / (1 / 60) may land just below 1320 and a plain cast would then lose a
  // frame.
  const int frames = static_cast<int>(std::lround((kStorm + kCalm) / h.options().frame));
  for (int f = 0; f < frames; ++f) {
    h.Frames(1);
    // Sizes are sampled after every frame, because a final reading would miss the peaks that the
    // storm causes.
    maxBuffer = std::max(maxBuffer, server->serverCommandBuffer.size());
    maxStates = std::max({maxStates, client->stateHistory->Count(), server->stateHistory->Count()});
    maxInputs = std::max(maxInputs, client->inputHistory->Count());
    maxBases = std::max(maxBases, client->baseHistory->Count());
  }
  const auto q = server->Quantities();
  const double replaysPerSecond = (h.replays(c) - replaysBefore) / kStorm;
  fmt::print("{}: {:.2f} replays/s, {} substituted (longest run {}), buffer max {}\n", row.name, replaysPerSecond,
             log.substituted, log.longestSubstitutedRun, maxBuffer);
  EXPECT_EQ(log.outOfOrder, 0);
  EXPECT_LE(log.longestSubstitutedRun, q.predictionLimit);
  EXPECT_LE(maxBuffer, static_cast<std::size_t>(q.limit + 1));
  // One second of ticks: the quotient is just under 40 and ceil brings it to 40.
  const std::size_t second = static_cast<std::size_t>(std::ceil(1.0 / h.options().step));
  EXPECT_LE(maxStates, second);
  EXPECT_LE(maxInputs, second);
  EXPECT_LE(maxBases, 3 * second);
  // The sample has no diffs: nothing is ever asked for again.
  EXPECT_EQ(client->probes.fullStateRequests, 0u);
  EXPECT_EQ(h.LogsContaining("Report this."), 0);
  const Vector3 there = h.System(kServer, obj)->rb->position();
  const Vector3 here = h.System(c, obj)->rb->position();
  // The client predicts ahead of the server, so the two positions are comparable only now that the
  // inputs have stopped and the calm link has delivered the last states.
  EXPECT_LT((there - here).magnitude(), 0.01f) << there.ToString() << " vs " << here.ToString();
  EXPECT_LT(replaysPerSecond, row.replaysPerSecond);
}

Direction Row(double latency, double jitter, double loss, int burst, double duplicate, double reorder) {
  Direction d = Direction::Latency(latency, jitter);
  d.loss = loss;
  d.burstLength = burst;
  d.duplicate = duplicate;
  d.reorder = reorder;
  return d;
}

// A one-second gap equals the longest history the test allows, so the client has to recover after
// its oldest predictions are gone.
Direction Outage() {
  Direction d = Direction::Latency(50);
  d.outages = {{8.0, 9.0}};
  return d;
}

// Link::Both applies a row to each direction, so the row of 100 ms has a round trip of about 200
// ms before jitter.
INSTANTIATE_TEST_SUITE_P(Rows, AdverseNetworks,
                         ::testing::Values(AdverseRow{"30ms", Row(30, 0, 0, 1, 0, 0), 0.5},
                                           AdverseRow{"100ms", Row(100, 20, 0.05, 1, 0, 0.05), 12},
                                           AdverseRow{"150ms-bursts", Row(150, 50, 0.2, 10, 0, 0), 15},
                                           AdverseRow{"300ms", Row(300, 100, 0.02, 1, 0.02, 0), 15},
                                           AdverseRow{"outage", Outage(), 2}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names: "150ms-bursts" becomes "150ms_bursts". The cast is needed
                           // because isalnum is undefined for negative char values.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// The three spawns cover a predicted body, a client-authoritative one and one whose commands the
// server makes, so each of these paths must be repeatable.
TEST(RollbackHarness, OneSeedGivesOneTrace) {
  auto run = [] {
    Options o;
    o.seed = 7;
    Harness h(o);
    Direction d = Row(100, 20, 0.05, 1, 0.02, 0.05);
    const int a = h.AddClient(Link::Both(d));
    const int b = h.AddClient(Link::Both(Row(60, 10, 0.02, 3, 0, 0)));
    h.Spawn({.owner = a, .input = Square});
    h.Spawn({.owner = b, .serverAuth = false, .position = Vector3(3, 0.5f, 3), .input = Square});
    h.Spawn({.serverGeneratesCommands = true, .position = Vector3(-3, 0.5f, 3), .input = Square});
    h.Seconds(4.0);
    // Returns a copy, made before the harness is destroyed.
    return h.trace();
  };
  // The first run ends, harness included, before the second begins, as only one harness may own
  // the engine at a time.
  const std::vector<std::uint8_t> first = run(), second = run();
  ASSERT_GT(first.size(), 1000u);
  EXPECT_TRUE(first == second) << first.size() << " vs " << second.size() << " bytes";
}

// Runs a client and an observer for a while, then optionally replays from an old tick
// twice in a row, and returns everything the peers recorded.
std::vector<std::uint8_t> ReplayRun(bool replay) {
  Options o;
  o.seed = 11;
  Harness h(o);
  const int a = h.AddClient(Link::Both(Direction::Latency(40)));
  const int b = h.AddClient(Link::Both(Direction::Latency(40)));
  const int oa = h.Spawn({.owner = a, .input = Square});
  const int ob = h.Spawn({.owner = b, .position = Vector3(2, 0.5f, 2), .input = Square});
  h.Seconds(2.0);
  // 20 ticks are half a second, still within the history.
  const std::int32_t old = h.Simulation(a)->tick - 20;
  if (replay) {
    const int before = h.replays(a);
    h.Simulation(a)->RequestResimulation(old);
    h.FramesUntil([&] { return h.replays(a) == before + 1; }, 5);
    h.Simulation(a)->RequestResimulation(old);
    h.FramesUntil([&] { return h.replays(a) == before + 2; }, 5);
    EXPECT_EQ(h.replays(a), before + 2);
  } else {
    // Lets two ticks pass, as the two replays do in the other branch. Both runs must cover the
    // same ticks, or their traces would differ in length whatever the replays did.
    h.FramesUntil([&] { return h.Simulation(a)->tick >= old + 22; }, 5);
  }
  // Gives any trace a replay left behind time to show in later ticks.
  h.Seconds(0.5);
  std::vector<std::uint8_t> out = h.trace();
  netfw::NetworkWriter w;
  for (int peer : {a, b}) {
    for (int obj : {oa, ob}) {
      TestNetworkedStateManager* m = h.Manager(peer, obj);
      for (const auto& [tick, s] : m->stateHistory->Entries()) {
        w.WriteInt32(tick);
        // The flag is written too, so a replay that turned a server state into a predicted one, or
        // the reverse, would be noticed.
        w.WriteBool(m->stateHistory->IsAuthoritativeEntry(tick));
        WriteTestMovementState(w, s);
      }
      for (const auto& [tick, in] : m->inputHistory->Entries()) WriteTestMovementInput(w, in);
      w.WriteInt32(m->clientCommandNumber);
      w.WriteInt32(m->lastReceivedSnapshotTick);
      w.WriteInt32(m->clientLastSentLocalTick);
      w.WriteInt32(m->clientLastInterpolatedStateTick);
      // Included so that a replay which counted states a second time would show. The number of
      // replays is left out because it differs by design.
      w.WriteUInt64(m->probes.reconciliations);
      w.WriteUInt64(m->probes.agreements);
      // Fixed arguments keep the command number from adding a difference of its own.
      WriteTestMovementState(w, m->stateSystem->GetCurrentState(0, 0, 0));
    }
  }
  out.insert(out.end(), w.data().begin(), w.data().end());
  return out;
}

TEST(RollbackHarness, ReplayWithNothingNewChangesNothing) {
  const std::vector<std::uint8_t> plain = ReplayRun(false), replayed = ReplayRun(true);
  ASSERT_GT(plain.size(), 1000u);
  EXPECT_TRUE(plain == replayed) << plain.size() << " vs " << replayed.size() << " bytes";
}

class LagCompensation : public ::testing::TestWithParam<double> {};

TEST_P(LagCompensation, RewindsToWhatTheRequesterShowed) {
  const double latencyMs = GetParam();
  Options o;
  o.seed = 5;
  Harness h(o);
  const int asker = h.AddClient(Link::Both(Direction::Latency(latencyMs)));
  const int mover = h.AddClient(Link::Both(Direction::Latency(latencyMs)));
  const int own = h.Spawn({.owner = asker, .position = Vector3(0, 0.5f, 8), .input = Square});
  const int target = h.Spawn({.owner = mover, .position = Vector3(-15, 0.5f, 0), .input = East});
  h.Seconds(3.0);  // round trips measured

  TestNetworkedStateManager* serverTarget = h.Manager(kServer, target);
  TestNetworkedStateManager* serverOwn = h.Manager(kServer, own);
  for (int round = 0; round < 3; ++round) {
    // Where the asker shows the target now; the request reaches the server a one-way
    // delay later and is checked at its next step.
    const Vector3 shown = h.System(asker, target)->rb->position();
    // The one-way delay is simulated by waiting, as the request below is made directly on the
    // server.
    const double arrives = h.now() + latencyMs / 1000.0;
    h.FramesUntil([&] { return h.now() >= arrives; });
    bool checked = false, completed = false;
    Vector3 rewound, ownThen;
    TestMovementState ownPresent, targetPresent;
    CorvendSimulationManager* sim = h.Simulation(kServer);
    h.Simulation(kServer)->ScheduleLagCompensation(
        h.ConnectionOf(asker),
        [&] {
          checked = true;
          rewound = h.System(kServer, target)->rb->position();
          ownThen = h.System(kServer, own)->rb->position();
          // Read from the history at the present tick, because the bodies themselves stand in the
          // past during this callback.
          ownPresent = *serverOwn->stateHistory->GetExact(sim->tick);
          targetPresent = *serverTarget->stateHistory->GetExact(sim->tick);
        },
        [&] {
          completed = true;
          // Runs after the rewind is undone. The saved command number is passed back in so that
          // only a change in the body's state can make SameBits fail.
          const auto nowOwn = h.System(kServer, own)->GetCurrentState(ownPresent.lastProcessedCommand, 0, 0);
          const auto nowTarget =
              h.System(kServer, target)->GetCurrentState(targetPresent.lastProcessedCommand, 0, 0);
          EXPECT_TRUE(SameBits(*nowOwn, ownPresent)) << Describe(*nowOwn) << " vs " << Describe(ownPresent);
          EXPECT_TRUE(SameBits(*nowTarget, targetPresent));
        });
    // Two frames are 33 ms, more than one 25 ms step, so the server steps at least once. Both
    // callbacks write to locals of this round and must have run before it ends.
    h.Frames(2);
    ASSERT_TRUE(checked && completed);
    // Two steps are 0.05 s of travel. Only x is compared with it, since East moves the target
    // along x alone.
    const float twoTicks = 2 * h.options().step * TestMovement::kSpeed;
    EXPECT_LT(std::abs(rewound.x - shown.x), twoTicks + 1e-3f)
        << "shown " << shown.ToString() << " rewound " << rewound.ToString();
    // The asker's own body must not be rewound: it is checked where the server has it now.
    EXPECT_EQ((ownThen - ownPresent.position).sqrMagnitude(), 0.0f);
    h.Seconds(0.5);
  }
}

// One-way delays in milliseconds, so the last case has a 600 ms round trip. The cast drops
// fractions to form names such as "ms50", so values must differ in their whole part.
INSTANTIATE_TEST_SUITE_P(Latencies, LagCompensation, ::testing::Values(0.0, 50.0, 150.0, 300.0),
                         [](const auto& info) { return fmt::format("ms{}", static_cast<int>(info.param)); });

}  // namespace
}  // namespace corvend::simulation::testing
