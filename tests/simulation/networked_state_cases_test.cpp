// The state manager's rules, case by case, on harness peers: the server's buffer
// (start threshold, substitution, catch-up), commands the server makes, reconciliation
// of states arriving together, observer interpolation, sends and their bases, the
// framework's ownership rules, and the sample system's movement.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "platform/engine/input/devices.h"
#include "platform/object/registration.h"
#include "tests/simulation/rollback_harness.h"

namespace corvend::simulation::testing {
namespace {

using engine::Vector3;
constexpr int kServer = Harness::kServer;

// The direction follows the number, so neighbouring commands differ: 10 gives x = 0, 11 gives 1
// and 12 gives -1. For a negative number the remainder is zero or negative, so x then falls
// between -3 and -1.
std::shared_ptr<TestMovementInput> Command(std::int32_t n) {
  auto c = std::make_shared<TestMovementInput>();
  c->commandNumber = n;
  c->moveDirection = {static_cast<float>(n % 3) - 1, 0, 0};
  return c;
}

// A server object with nobody connected, driven tick by tick by hand.
class ServerBuffer : public ::testing::Test {
 protected:
  void SetUp() override {
    // With no clients connected Spawn returns without running a frame, so the manager has not
    // ticked yet; ComputeLimits is called by hand before a test reads Quantities or fills the
    // buffer.
    object = h.Spawn({.input = {}});
    m = h.Manager(kServer, object);
    m->probes.onServerCommand = [this](std::int32_t n, bool sub, std::int32_t) {
      // The sign tells a real command from a repeated one: 12 is a received command 12, -11 is
      // number 11 made up from the last command.
      ran.push_back(sub ? -n : n);
    };
    m->ComputeLimits();
  }
  void Buffer(std::initializer_list<std::int32_t> numbers) {
    for (std::int32_t n : numbers) m->ProcessClientInputOnServer(Command(n));
  }
  // The count runs on over calls: from 100 the first tick is 101 at 2.525 s, and a second call
  // continues where the first ended.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      ++tick;
      m->AuthServerTick(tick, tick * 0.025, false);
    }
  }
  Harness h;
  int object = 0;
  TestNetworkedStateManager* m = nullptr;
  std::vector<std::int32_t> ran;  // command numbers run, negative when substituted
  std::int32_t tick = 100;
};

TEST_F(ServerBuffer, StartsAtOneSendIntervalOfCommands) {
  const auto q = m->Quantities();
  ASSERT_EQ(q.startThreshold, 2);
  // With 10 done, 11 is the very next command, yet a buffer of one is below the threshold of 2:
  // the tick is counted as empty and the last number stays 10. Adding 12 lets 11 run on the next
  // tick.
  m->serverLastProcessedCommandNumber = 10;
  Buffer({11});
  Ticks(1);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(m->serverLastProcessedCommandNumber, 10);
  EXPECT_EQ(m->probes.emptyTicks, 1u);
  Buffer({12});
  Ticks(2);
  EXPECT_EQ(ran, (std::vector<std::int32_t>{11}));  // one left is below the threshold again
}

TEST_F(ServerBuffer, SubstitutesMissingCommandsUpToTheLimit) {
  struct Case {
    std::vector<std::int32_t> buffered;
    int ticks;
    std::vector<std::int32_t> ran;
  };
  // With {14, 15, 16} after 10, numbers 11 and 12 are made up from command 10, which uses up the
  // limit of 2; the third tick then passes over 13 and runs the real 14.
  const Case cases[] = {
      {{12, 13}, 2, {-11, 12}},           // 11 missing: the command of 10 again, then 12
      {{14, 15, 16}, 3, {-11, -12, 14}},  // limit 2, then the next real one
  };
  for (const Case& c : cases) {
    // The manager is shared by the cases, so the log, the buffer, the substitution count and the
    // last command are all put back; a count left over from one case would use up the next one's
    // limit.
    ran.clear();
    m->serverCommandBuffer.clear();
    m->serverPredictedCommandCount = 0;
    m->lastProcessedCommand = Command(10);
    m->serverLastProcessedCommandNumber = 10;
    for (std::int32_t n : c.buffered) m->ProcessClientInputOnServer(Command(n));
    Ticks(c.ticks);
    EXPECT_EQ(ran, c.ran) << c.buffered.front();
  }
  // A late 11, after 11 was substituted, is refused on arrival.
  ran.clear();
  m->serverCommandBuffer.clear();
  m->lastProcessedCommand = Command(10);
  m->serverLastProcessedCommandNumber = 10;
  m->serverPredictedCommandCount = 0;
  // The single tick substitutes 11 and so moves the last processed number to 11. From then on 11
  // and 10 are stale, and 12 is already held, so the buffer stays at 12 and 13.
  Buffer({12, 13});
  Ticks(1);
  m->ProcessClientInputOnServer(Command(11));
  EXPECT_EQ(m->serverCommandBuffer.count(11), 0u);
  Buffer({11, 10, 12});  // stale and duplicate too
  EXPECT_EQ(m->serverCommandBuffer.size(), 2u);  // 12 and 13
}

TEST_F(ServerBuffer, CatchesUpOrDrops) {
  // maxServerCommandCatchup 1 with a need of 3: two commands in one tick, need 2 left.
  m->serverLastProcessedCommandNumber = 10;
  m->lastProcessedCommand = Command(10);
  Buffer({11, 12, 13, 14, 15, 16});
  m->serverCommandCatchUpRequired = 3;
  Ticks(1);
  EXPECT_EQ(ran, (std::vector<std::int32_t>{11, 12}));
  EXPECT_EQ(m->serverCommandCatchUpRequired, 2);

  // maxServerCommandCatchup 0 with a need of 3: the three oldest dropped, one run.
  ran.clear();
  m->serverCommandBuffer.clear();
  m->lastProcessedCommand = nullptr;
  m->serverLastProcessedCommandNumber = 10;
  m->maxServerCommandCatchup = 0;
  m->serverCommandCatchUpRequired = 3;
  Buffer({11, 12, 13, 14, 15, 16});
  Ticks(1);
  EXPECT_EQ(ran, (std::vector<std::int32_t>{14}));
  EXPECT_EQ(m->probes.droppedCommands, 3u);
  EXPECT_EQ(m->serverCommandCatchUpRequired, 0);

  // The per-frame need is the buffer beyond the target.
  m->PerFrameUpdate();
  EXPECT_EQ(m->serverCommandCatchUpRequired,
            std::max<std::int32_t>(0, static_cast<std::int32_t>(m->serverCommandBuffer.size()) - m->Quantities().target));
}

TEST_F(ServerBuffer, CommandNumbersWrap) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // Order goes by wrapped distance, not by value: the smallest int32 is the number right after the
  // largest. After kMax - 1 the run is therefore kMax, then the minimum, though the minimum went
  // in first; a plain comparison would refuse it as stale.
  m->serverLastProcessedCommandNumber = kMax - 1;
  m->lastProcessedCommand = Command(kMax - 1);
  Buffer({std::numeric_limits<std::int32_t>::min(), kMax, std::numeric_limits<std::int32_t>::min() + 1});
  m->ProcessClientInputOnServer(Command(kMax - 5));  // behind: refused
  EXPECT_EQ(m->serverCommandBuffer.size(), 3u);
  Ticks(2);
  EXPECT_EQ(ran, (std::vector<std::int32_t>{kMax, std::numeric_limits<std::int32_t>::min()}));
  EXPECT_EQ(m->probes.substitutedCommands, 0u);
}

TEST_F(ServerBuffer, BufferHoldsOneEntryMoreThanTheLimit) {
  const auto q = m->Quantities();
  m->serverLastProcessedCommandNumber = 0;
  // Starts at 1, directly after the last processed number, and offers five more than the limit. A
  // limit of 10 would mean 15 offered, 11 held and four turned away.
  for (std::int32_t n = 1; n <= q.limit + 5; ++n) m->ProcessClientInputOnServer(Command(n));
  EXPECT_EQ(m->serverCommandBuffer.size(), static_cast<std::size_t>(q.limit + 1));
}

TEST(ServerCommands, TheServerNumbersItsOwnCommandsFromZero) {
  Harness h;
  std::vector<std::int32_t> asked;
  const int obj = h.Spawn({.serverGeneratesCommands = true, .input = [&](std::int32_t n) {
                             asked.push_back(n);
                             return TestMovementCommandInput{};
                           }});
  h.Frames(12);
  ASSERT_GE(asked.size(), 4u);
  EXPECT_EQ(asked[0], 0);
  TestNetworkedStateManager* m = h.Manager(kServer, obj);
  std::vector<std::int32_t> recorded;
  for (const auto& [tick, s] : m->stateHistory->Entries()) recorded.push_back(s->lastProcessedCommand);
  // The first command asked for is 0, yet the first state in the history says 1, and each later
  // one is one higher. The check counts from the oldest entry, so it needs a run short enough that
  // the history has dropped nothing.
  for (std::size_t i = 0; i < recorded.size(); ++i) EXPECT_EQ(recorded[i], static_cast<std::int32_t>(i + 1));
  EXPECT_EQ(h.LogsContaining("replay"), 0);
}

TEST(ClientStates, StatesArrivingTogetherGiveOneReconciliationWithTheNewest) {
  Harness h;
  const int c = h.AddClient(Link::Both(Direction::Latency(50)));
  const int obj = h.Spawn({.owner = c, .input = [](std::int32_t) { return TestMovementCommandInput{{0, 0, 1}, false}; }});
  h.Seconds(1.0);
  TestNetworkedStateManager* m = h.Manager(c, obj);
  // The two newest predictions, as if the server had computed them a metre away.
  const auto& entries = m->stateHistory->Entries();
  ASSERT_GE(entries.size(), 3u);
  const auto older = entries[entries.size() - 2].second, newer = entries.back().second;
  // The copies keep their command numbers, so they still match a prediction, but carry ticks 1000
  // and 1001 above the last one received, so that neither can be taken for an old state. One metre
  // in x puts them clearly off the prediction.
  auto moved = [&](const std::shared_ptr<TestMovementState>& s, int offset) {
    auto copy = std::dynamic_pointer_cast<TestMovementState>(s->Clone());
    copy->position.x += 1;
    copy->tick = m->lastReceivedSnapshotTick + 1000 + offset;
    return copy;
  };
  const int before = h.replays(c);
  // Neither call replays by itself; the newer state takes the place of the older as the confirmed
  // one, and the next frame reconciles once.
  m->ProcessNewStateOnClient(moved(older, 0));
  m->ProcessNewStateOnClient(moved(newer, 1));
  EXPECT_NE(m->clientLastConfirmedState, nullptr);
  h.Frames(1);
  EXPECT_EQ(h.replays(c), before + 1);
  // The replay starts from the client's own tick for that command, not from the tick stamped on
  // the server's copy, so the corrected state sits in the history under newer->tick with x one
  // metre further on.
  EXPECT_EQ(h.replayBases(c).back(), newer->tick);
  EXPECT_TRUE(m->stateHistory->IsAuthoritativeEntry(newer->tick));
  EXPECT_EQ(m->stateHistory->GetExact(newer->tick)->position.x, newer->position.x + 1);
  // The older one was never compared: its prediction stands.
  EXPECT_EQ(m->stateHistory->GetExact(older->tick), older);
  EXPECT_EQ(m->clientLastConfirmedState, nullptr);
}

TEST(ClientStates, ObserverInterpolatesAroundTheNetworkTime) {
  Harness h;
  const int owner = h.AddClient(Link::Both(Direction::Latency(20)));
  const int watcher = h.AddClient(Link::Both(Direction::Latency(20)));
  const int obj = h.Spawn({.owner = owner, .input = {}});
  h.Seconds(0.5);
  TestNetworkedStateManager* m = h.Manager(watcher, obj);
  ASSERT_TRUE(m->IsObservingClient());
  physics::Rigidbody* rb = h.System(watcher, obj)->rb.get();
  ASSERT_TRUE(rb->isKinematic());
  // The clock moves only when the harness runs frames, so this is also the time that Interpolate
  // sees below, and the cases can be placed around it exactly.
  const double now = m->NetworkTimeNow();
  auto at = [](double time, float x) {
    auto s = std::make_shared<TestMovementState>();
    s->time = time;
    s->position = {x, 0.5f, 0};
    return s;
  };
  struct Case {
    double first, second;
    float expectedX;
  };
  // Half way; exactly on the first state (the same state twice, delta 0); past both
  // (nothing is called: the body keeps what it showed, here 7).
  const Case cases[] = {{now - 0.05, now + 0.05, 0.5f}, {now, now + 0.1, 0.0f}, {now - 0.2, now - 0.1, 7.0f}};
  for (const Case& c : cases) {
    // 7 lies outside the range 0 to 1 of the two states, so a body still at 7 shows that nothing
    // moved it. The first case lands at 0.05 / 0.1 = 0.5 of the way, thus x = 0.5.
    rb->SetPosition({7, 0.5f, 0});
    m->observerHistory->Clear();
    m->observerHistory->Set(c.first, at(c.first, 0));
    m->observerHistory->Set(c.second, at(c.second, 1));
    m->Interpolate();
    EXPECT_NEAR(rb->position().x, c.expectedX, 1e-5f) << c.first - now;
  }
}

TEST(ServerSends, FullStatesToReadyConnectionsAndTheirBases) {
  Harness h;
  const int a = h.AddClient(Link::Both(Direction::Latency(10)));
  const int b = h.AddClient(Link::Both(Direction::Latency(10)));
  const int predicted = h.Spawn({.owner = a, .input = {}});
  const int ownState = h.Spawn({.owner = b, .serverAuth = false, .position = Vector3(3, 0.5f, 0), .input = {}});
  h.Seconds(1.0);
  TestNetworkedStateManager* sp = h.Manager(kServer, predicted);
  TestNetworkedStateManager* so = h.Manager(kServer, ownState);
  const int idA = h.ConnectionOf(a)->connectionId(), idB = h.ConnectionOf(b)->connectionId();
  // The sample makes no diffs: each send is a full state, which becomes the base.
  EXPECT_EQ(sp->probes.diffsSent, 0u);
  EXPECT_GT(sp->probes.fullStatesSent, 40u);
  ASSERT_EQ(sp->serverAckedSnapshots.size(), 2u);
  // The base is the tick of the state last sent, here the newest in the history: it is taken at
  // the send, without waiting for an answer from the client.
  EXPECT_EQ(sp->serverAckedSnapshots.at(idA), sp->stateHistory->Entries().back().first);
  // A client-authoritative object's states never go back to its owner.
  EXPECT_EQ(so->serverAckedSnapshots.count(idB), 0u);
  EXPECT_EQ(so->serverAckedSnapshots.count(idA), 1u);
  EXPECT_EQ(h.Manager(b, ownState)->probes.reconciliations, 0u);

  // An observer's full-state request is taken (any client may ask); an observer's input
  // is refused by the framework before it leaves.
  std::vector<int> requests;
  int inputs = 0;
  sp->OnServerReceiveFullSnapshotRequest += [&](int id) { requests.push_back(id); };
  // 100000 is far above what a client reaches in a few seconds, so a command with that number can
  // only be the one sent below. Checking both this event and the buffer shows that the input never
  // reached the manager.
  sp->OnServerReceiveInput += [&](std::shared_ptr<TestMovementInput> in) { inputs += in && in->commandNumber == 100000; };
  h.Manager(b, predicted)->SendRequestFullSnapshotToServer();
  h.Manager(b, predicted)->SendClientInputToServer(Command(100000));
  h.Frames(4);
  EXPECT_EQ(requests, std::vector<int>{idB});
  EXPECT_EQ(sp->serverCommandBuffer.count(100000), 0u);
  EXPECT_EQ(inputs, 0);
  EXPECT_GE(h.LogsContaining("without authority"), 1);

  // A disconnect clears the connection's base.
  h.client(b).Disconnect();
  // The server notices the disconnect some frames later; the extra frames then give the manager
  // time to drop the base. Connection a keeps its own, so only the lost one is cleared.
  h.FramesUntil([&] { return h.server().FindConnection(idB) == nullptr; });
  h.Frames(4);
  EXPECT_EQ(sp->serverAckedSnapshots.count(idB), 0u);
  EXPECT_EQ(sp->serverAckedSnapshots.count(idA), 1u);
}

// A state type whose diffs always fail: the warning names each connection and the send
// goes on with the next.
struct FailingState final : StateSnapshot {
  bool Compare(const NetworkedStateSystemBase*, const StateSnapshot&) const override { return true; }
  std::shared_ptr<StateDiff> CreateDiff(const StateSnapshot&) const override {
    // Thrown while the server prepares a send; unless it is caught for each connection, the loop
    // would end at the first client.
    throw std::runtime_error("no diff today");
  }
  std::shared_ptr<StateSnapshot> ApplyDiff(const StateDiff&) const override { return nullptr; }
  std::shared_ptr<StateSnapshot> Clone() const override { return std::make_shared<FailingState>(*this); }
};
struct FailingInput final : InputCommand {};
class FailingSystem final : public NetworkedStateSystem<FailingSystem, FailingState, StateDiff, FailingInput> {
  CORVEND_OBJECT(FailingSystem)

 public:
  void SetMode(NetworkedStateSystemMode) override {}
  void SetCurrentState(const FailingState&) override {}
  std::shared_ptr<FailingState> GetCurrentState(std::int32_t n, std::int32_t tick, double time) override {
    auto s = std::make_shared<FailingState>();
    s->lastProcessedCommand = n;
    s->tick = tick;
    s->time = time;
    return s;
  }
  std::shared_ptr<FailingInput> GetCommand(std::int32_t, std::int32_t) override { return nullptr; }
  void Tick(const FailingInput*, std::int32_t, double, bool) override {}
  void Interpolate(double, const FailingState&, const FailingState&) override {}
  void InterpolateReachedState(const FailingState&) override {}
};
class FailingManager final : public CorvendNetworkedStateManager<FailingSystem, FailingState, StateDiff, FailingInput> {
  CORVEND_OBJECT(FailingManager)

 public:
  std::vector<int> fullTo;
  void SendClientInputToServer(const InputPtr&) override {}
  void SendClientSnapshotToServer(const StatePtr&) override {}
  void SendRequestFullSnapshotToServer() override {}
  void SendServerSnapshotToClient(netfw::NetworkConnectionToClient& c, const StatePtr&) override {
    fullTo.push_back(c.connectionId());
  }
  // A diff can never get this far, because CreateDiff throws before there is one to send.
  void SendServerDiffToClient(netfw::NetworkConnectionToClient&, const DiffPtr&) override { ADD_FAILURE(); }
};

TEST(ServerSends, AFailedDiffIsReportedPerConnectionAndTheSendGoesOn) {
  // The static flag registers the two types once per process, however often the test body runs.
  static bool registered = false;
  if (!registered) {
    registered = true;
    object::Module& mod = object::DefineModule("Tests.Simulation");
    object::Register<FailingSystem>(mod, "Tests.Simulation", "FailingSystem").Base<netfw::NetworkBehaviour>().Constructor<>();
    object::Register<FailingManager>(mod, "Tests.Simulation", "FailingManager").Base<netfw::NetworkBehaviour>().Constructor<>();
  }
  Harness h;
  const int a = h.AddClient(Link::Both(Direction::Latency(0)));
  const int b = h.AddClient(Link::Both(Direction::Latency(0)));
  object::Ref<engine::SceneObject> obj = engine::SceneObject::Create("Failing");
  obj->SetActive(false);
  engine::Scene::MoveSceneObjectToScene(obj.get(), h.SceneOf(kServer));
  obj->AddComponent<netfw::NetworkIdentity>();
  obj->AddComponent<FailingSystem>();
  auto* m = obj->AddComponent<FailingManager>();
  m->serverAuth = true;
  ASSERT_TRUE(h.serverObjects().Spawn(obj.get()));
  h.Seconds(0.2);
  const int idA = h.ConnectionOf(a)->connectionId(), idB = h.ConnectionOf(b)->connectionId();
  // The first send is full to both; every later one fails for both, each logged.
  EXPECT_EQ(m->fullTo, (std::vector<int>{idA, idB}));
  EXPECT_GE(h.LogsContaining(fmt::format("Could not generate diff for client {}. Report this.", idA)), 2);
  EXPECT_EQ(h.LogsContaining(fmt::format("Could not generate diff for client {}. Report this.", idA)),
            h.LogsContaining(fmt::format("Could not generate diff for client {}. Report this.", idB)));
  // A full-state request makes the next send full again.
  m->ServerReceiveFullSnapshotRequest(idB);
  h.Frames(3);
  EXPECT_EQ(m->fullTo.back(), idB);
  engine::EngineObject::Destroy(obj.get());
}

TEST(SampleMovement, KeyboardDiagonalAtFiveAndJumpsEveryTenTicks) {
  Harness h;
  engine::InputSystem::Install();
  const int c = h.AddClient(Link::Both(Direction::Latency(0)));
  const int obj = h.Spawn({.owner = c, .input = {}});  // the keyboard
  h.Seconds(0.5);
  engine::InputInjection::KeyDown(engine::Key::D);
  engine::InputInjection::KeyDown(engine::Key::W);
  engine::InputInjection::KeyDown(engine::Key::Space);
  h.Seconds(1.0);
  TestNetworkedStateManager* m = h.Manager(c, obj);
  const auto& inputs = m->inputHistory->Entries();
  const auto last = inputs.back().second;
  // D and W together make (1, 0, 1), which is scaled to length 1: each component is the root of
  // 0.5, about 0.7071. Without the scaling a diagonal would be faster than a straight run.
  EXPECT_NEAR(last->moveDirection.x, std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(last->moveDirection.z, std::sqrt(0.5f), 1e-6f);
  EXPECT_TRUE(last->jump);
  const Vector3 v = h.System(c, obj)->rb->velocity();
  EXPECT_NEAR(std::sqrt(v.x * v.x + v.z * v.z), 5.0f, 1e-4f);
  // Held jump: the counter runs 9 .. 0 and the next jump comes 10 ticks after the last.
  std::vector<std::int32_t> counters;
  for (const auto& [tick, s] : m->stateHistory->Entries()) counters.push_back(s->jumpTicksUntil);
  int jumps = 0;
  for (std::size_t i = 1; i < counters.size(); ++i) {
    // A jump sets the counter back to 9 and must come straight after a 0, as in 1, 0, 9, 8. Any
    // other entry must be one less than the one before it.
    if (counters[i] == 9) {
      ++jumps;
      EXPECT_EQ(counters[i - 1], 0) << i;
    } else {
      EXPECT_EQ(counters[i], counters[i - 1] - 1) << i;
    }
  }
  // Jumps are ten entries apart and the first entry cannot count, so three of them need at least
  // 22 states in the history.
  EXPECT_GE(jumps, 3);
  engine::InputInjection::KeyUp(engine::Key::D);
  engine::InputInjection::KeyUp(engine::Key::W);
  engine::InputInjection::KeyUp(engine::Key::Space);
}

TEST(HostPeer, RunsEveryObjectAsAnAuthoritativeClientAndSendsNothing) {
  Harness h;
  h.AddHostClient();
  const int remote = h.AddClient(Link::Both(Direction::Latency(10)));
  const int obj = h.Spawn({.input = {}});
  TestNetworkedStateManager* m = h.Manager(kServer, obj);
  // Set by hand because the harness gives the server peer scripted inputs only for objects spawned
  // with serverGeneratesCommands, which this one is not.
  m->stateSystem->inputSource = [](std::int32_t) { return TestMovementCommandInput{{1, 0, 0}, false}; };
  h.Seconds(1.0);
  ASSERT_TRUE(m->IsHost());
  EXPECT_EQ(m->stateSystem->mode, NetworkedStateSystemMode::Authority);
  EXPECT_GT(m->inputHistory->Count(), 30u);  // its own commands, as an authoritative client
  EXPECT_GT(m->clientCommandNumber, 30);
  // The remote client is connected and ready throughout, so zero sends come from the host's role
  // and not from a lack of receivers.
  EXPECT_EQ(m->probes.fullStatesSent + m->probes.diffsSent, 0u);
  EXPECT_TRUE(m->serverAckedSnapshots.empty());
  EXPECT_EQ(h.Manager(remote, obj)->lastReceivedSnapshotTick, 0);
}

// An observing server applies the owner's states; a server object with no networking
// role says so.
class ObservingServer : public ::testing::Test {
 protected:
  void SetUp() override {
    object = h.Spawn({.serverAuth = false, .input = {}});
    m = h.Manager(kServer, object);
    m->ComputeLimits();
  }
  // The command number orders the state and x tells which copy was applied; tick and time are left
  // alone, since the server stamps its own when it records the state.
  std::shared_ptr<TestMovementState> State(std::int32_t command, float x) {
    auto s = std::make_shared<TestMovementState>();
    s->lastProcessedCommand = command;
    s->position = {x, 0.5f, 0};
    return s;
  }
  Harness h;
  int object = 0;
  TestNetworkedStateManager* m = nullptr;
};

TEST_F(ObservingServer, AppliesTheOwnersStatesInOrderAndRestampsTheLast) {
  // State 2 arrives first, but the lowest number is applied first: tick 500 takes 1, tick 501
  // takes 2. The copy with x = 9 never shows, as the later check finds x = 2.
  m->ServerReceiveSnapshot(State(2, 2));
  m->ServerReceiveSnapshot(State(1, 1));
  m->ServerReceiveSnapshot(State(2, 9));  // a copy of one held: ignored
  m->NonAuthServerTick(500, 12.5, false);
  EXPECT_EQ(m->serverLastProcessedCommandNumber, 1);
  EXPECT_EQ(m->stateSystem->rb->position().x, 1.0f);
  m->NonAuthServerCaptureSnapshot(500, 12.5, false);
  m->ServerReceiveSnapshot(State(1, 5));  // not above the last applied: ignored
  // State 3 brings the buffer back to two, which is enough for tick 501 to apply 2. It is then
  // alone, so tick 502 applies nothing.
  m->ServerReceiveSnapshot(State(3, 3));
  m->NonAuthServerTick(501, 12.525, false);
  EXPECT_EQ(m->serverLastProcessedCommandNumber, 2);
  m->NonAuthServerCaptureSnapshot(501, 12.525, false);
  // Below the start threshold nothing is applied; the last state is recorded again with
  // each tick.
  m->NonAuthServerTick(502, 12.55, false);
  m->NonAuthServerCaptureSnapshot(502, 12.55, false);
  const auto at502 = m->stateHistory->GetExact(502);
  ASSERT_NE(at502, nullptr);
  EXPECT_EQ(at502->lastProcessedCommand, 2);
  EXPECT_EQ(at502->tick, 502);
  EXPECT_EQ(at502->time, 12.55);
  EXPECT_EQ(at502->position.x, 2.0f);
  EXPECT_EQ(m->probes.reachedStates, 2u);
  // A replay here is refused loudly.
  m->NonAuthServerTick(503, 12.575, true);
  EXPECT_EQ(h.LogsContaining("Non-authoritative server should not replay ticks. Report this."), 1);
}

TEST_F(ObservingServer, OverfullBufferWarnsAtMostOnceASecond) {
  const auto limit = m->Quantities().limit;
  // One state more than the limit fits. The next loop offers limit + 2 to limit + 49, which are 48
  // numbers, all dropped, with only the first one logged.
  for (std::int32_t n = 1; n <= limit + 1; ++n) m->ServerReceiveSnapshot(State(n, 0));
  for (std::int32_t n = limit + 2; n < limit + 50; ++n) m->ServerReceiveSnapshot(State(n, 0));
  EXPECT_EQ(h.LogsContaining("due to exceeding state buffer size."), 1);
  EXPECT_EQ(h.LogsContaining(fmt::format("Dropping state {} due", limit + 2)), 1);
  EXPECT_EQ(m->probes.droppedStates, 48u);
  // Past the quiet second and with the buffer emptied, limit + 4 states arrive, three too many,
  // and one new warning is logged. They start at 1000 to lie above whatever was applied in the
  // meantime.
  h.Seconds(1.1);
  m->serverReceivedStateBuffer.clear();
  for (std::int32_t n = 1000; n <= 1000 + limit + 3; ++n) m->ServerReceiveSnapshot(State(n, 0));
  EXPECT_EQ(h.LogsContaining("due to exceeding state buffer size."), 2);
}

TEST(ManagerWarnings, UnknownRoleAndWrongTickValues) {
  Harness h;
  object::Ref<engine::SceneObject> obj = engine::SceneObject::Create("Loose");
  obj->SetActive(false);
  engine::Scene::MoveSceneObjectToScene(obj.get(), h.SceneOf(kServer));
  obj->AddComponent<netfw::NetworkIdentity>();
  obj->AddComponent<physics::Rigidbody>();
  obj->AddComponent<TestMovement>();
  auto* m = obj->AddComponent<TestNetworkedStateManager>();
  // The identity is never spawned, so the object has no networking role, and activating it makes
  // the manager report all four flags as False.
  obj->SetActive(true);
  h.Frames(2);
  EXPECT_EQ(h.LogsContaining("Unable to determine networked state system mode for Loose. Did we miss a case? False "
                             "False False False"),
            1);
  m->OnTick(object::Value(1.5), object::Value(1.0), object::Value(false));
  m->OnSetSnapshot(object::Value(std::string("7")));
  EXPECT_EQ(h.LogsContaining("OnTick: Unexpected value in tick object."), 1);
  EXPECT_EQ(h.LogsContaining("OnSetSnapshot: Unexpected value in tick object."), 1);
  engine::EngineObject::Destroy(obj.get());
}

TEST(ClientStates, AnUnknownDiffBaseAsksForAFullStateAndLagChecksStayOnTheServer) {
  Harness h;
  const int c = h.AddClient(Link::Both(Direction::Latency(10)));
  const int obj = h.Spawn({.owner = c, .input = {}});
  h.Seconds(0.5);
  std::vector<int> requests;
  h.Manager(kServer, obj)->OnServerReceiveFullSnapshotRequest += [&](int id) { requests.push_back(id); };
  TestNetworkedStateManager* m = h.Manager(c, obj);
  auto diff = std::make_shared<TestMovementDiff>();
  // The history holds no such tick, so the diff cannot be applied to anything and the client asks
  // for a full state.
  diff->baseTick = -12345;
  m->ClientReceiveDiff(diff);
  EXPECT_EQ(m->probes.fullStateRequests, 1u);
  h.Frames(3);
  EXPECT_EQ(requests, std::vector<int>{h.ConnectionOf(c)->connectionId()});
  // On a client the lag-compensation handler does nothing.
  const Vector3 before = h.System(c, obj)->rb->position();
  m->OnLagCompensationCheck(h.ConnectionOf(c)->connectionId(), 1, 0.0, 0.1, 0.1);
  EXPECT_EQ((h.System(c, obj)->rb->position() - before).sqrMagnitude(), 0.0f);
}

}  // namespace
}  // namespace corvend::simulation::testing
