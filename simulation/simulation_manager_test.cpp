// The simulation manager on the manual clock: the event sequence of a step and of a
// replay, replay requests, the history, nearest ticks and the lag-compensation pass.

#include "simulation/simulation_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/run_core.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/extras/diagnostics.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network_manager.h"
#include "platform/physics/physics.h"

namespace corvend::simulation {
namespace {

using engine::LogType;

// Used both as the engine's fixed step and as the clock's advance, so one clock step is one tick
// and one second is 50 ticks.
constexpr double kStep = 0.02;

// The stored type picks the format, so a tick sent as a double instead of an int could show up as
// a different line. Other types print as a question mark.
std::string Text(const object::Value& v) {
  if (const auto* i = v.TryGet<std::int32_t>()) return std::to_string(*i);
  if (const auto* d = v.TryGet<double>()) return fmt::format("{}", *d);
  if (const auto* b = v.TryGet<bool>()) return *b ? "true" : "false";
  if (const auto* s = v.TryGet<std::string>()) return *s;
  return "?";
}

// Hands each test a manager that exists but is not active. Tests activate it themselves and so
// decide which tick is the first one recorded.
class SimulationManagerTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Time::SetFixedDeltaTime(static_cast<float>(kStep));
    manager = CorvendSimulationManager::Instance();
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    // The role belongs to the process, so a test that changed it would otherwise affect the tests
    // after it.
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    EngineTest::TearDown();
  }

  // Records every event as one line.
  void Record() {
    // Listens only from the moment it is called, so tests run their warm-up steps first and events
    // then holds just the part of interest. OnLagCompensationCheck is left out and gets its own
    // handler where it matters.
    manager->OnSetPaused.Add([this](bool p) { events.push_back(std::string("Paused ") + (p ? "true" : "false")); });
    manager->OnSetSnapshot.Add([this](object::Value t) { events.push_back("SetSnapshot " + Text(t)); });
    manager->OnTick.Add([this](object::Value t, object::Value at, object::Value r) {
      events.push_back("Tick " + Text(t) + " " + Text(at) + " " + Text(r));
      // Checked on each recorded tick, live or replayed: handlers must find the public fields in
      // agreement with the event's arguments.
      EXPECT_EQ(manager->tick, t.Get<std::int32_t>());
      EXPECT_EQ(manager->replaying, r.Get<bool>());
    });
    manager->OnCaptureSnapshot.Add([this](int t, double at, bool r) {
      events.push_back("Capture " + std::to_string(t) + " " + fmt::format("{}", at) + " " + (r ? "true" : "false"));
    });
    manager->OnHistoryLifetimeReached.Add([this](object::Value t) { events.push_back("Lifetime " + Text(t)); });
  }
  void Steps(int n) { clock.Step(n, kStep); }
  // Takes the time from the manager's own history, so expected lines match the recorded value to
  // the last digit. Gives -1 for a tick that is not in the history.
  double TimeOf(int tick) {
    const auto& ticks = manager->previousTicks();
    for (size_t i = 0; i < ticks.size(); ++i)
      if (ticks[i] == tick) return manager->previousTimes()[i];
    return -1;
  }

  CorvendSimulationManager* manager = nullptr;
  std::vector<std::string> events;
};

TEST_F(SimulationManagerTest, InactiveManagerLeavesPhysicsAlone) {
  Record();
  // The hook may fire during these steps, but Step returns at once while the manager is inactive.
  Steps(3);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(physics::Physics::simulationMode(), physics::SimulationMode::FixedUpdate);
  manager->ActivateSimulationManager();
  EXPECT_EQ(physics::Physics::simulationMode(), physics::SimulationMode::Script);
  // Activation must not turn on canonical steps, since only what needs exact replays should pay
  // for them.
  EXPECT_FALSE(physics::Physics::world().canonicalSteps());
  EXPECT_EQ(CorvendSimulationManager::Instance(), manager);
}

// With no replay and no lag-compensation request there is nothing to restore, so neither a pause
// nor a snapshot event may appear.
TEST_F(SimulationManagerTest, PlainStepRaisesTickThenCaptureWithoutSnapshot) {
  manager->ActivateSimulationManager();
  Record();
  const std::uint64_t before = physics::Physics::world().stepCount();
  Steps(1);
  const std::string t = fmt::format("{}", TimeOf(1));
  EXPECT_EQ(events, (std::vector<std::string>{"Tick 1 " + t + " false", "Capture 1 " + t + " false"}));
  EXPECT_EQ(physics::Physics::world().stepCount(), before + 1);
  EXPECT_EQ(manager->tick, 1);
}

TEST_F(SimulationManagerTest, ReplayRaisesTheRecordedTicksBetweenPauses) {
  manager->ActivateSimulationManager();
  Steps(5);
  Record();
  const int markers = engine::FrameRateMonitor::resimulationCount();
  // The next step is tick 6 and the history holds 1 to 5. Base 3 is restored by the snapshot, 4
  // and 5 are replayed, and tick 6 then runs live.
  manager->RequestResimulation(3);
  Steps(1);
  const std::string t4 = fmt::format("{}", TimeOf(4)), t5 = fmt::format("{}", TimeOf(5)),
                    t6 = fmt::format("{}", TimeOf(6));
  EXPECT_EQ(events, (std::vector<std::string>{
                        "Paused true", "SetSnapshot 3", "Tick 4 " + t4 + " true", "Capture 4 " + t4 + " true",
                        "Tick 5 " + t5 + " true", "Capture 5 " + t5 + " true", "Paused false",
                        "Tick 6 " + t6 + " false", "Capture 6 " + t6 + " false"}));
  EXPECT_TRUE(Logged(LogType::Log, "Completed resimulation from 3 to 5"));
  // One replay adds one marker, whatever the number of ticks replayed.
  EXPECT_EQ(engine::FrameRateMonitor::resimulationCount(), markers + 1);
  EXPECT_EQ(engine::FrameRateMonitor::lastResimulationMarker(), 100);
  EXPECT_FALSE(manager->replaying);
}

TEST_F(SimulationManagerTest, RequestsOfOneStepGiveOneReplayFromTheEarliest) {
  manager->ActivateSimulationManager();
  Steps(10);
  Record();
  manager->RequestResimulation(8);
  manager->RequestResimulation(5);
  // A callback may ask several times and schedule more; the earliest wins.
  manager->ScheduleResimulation([this](const CorvendSimulationManager::PerformResimulate& simulate) {
    simulate(9);
    // Queued while the request loop is running, so it is taken in the same step. Left over, it
    // would cause a replay in the second half of this test.
    manager->RequestResimulation(6);
  });
  Steps(1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "Paused true"), 1);
  // Index 0 is the pause, so the snapshot of the base tick comes second.
  EXPECT_EQ(events[1], "SetSnapshot 5");
  // The replay ends at 10 because tick 11, the live one, joins the history only at the end of its
  // step.
  EXPECT_TRUE(Logged(LogType::Log, "Completed resimulation from 5 to 10"));

  events.clear();
  manager->RequestResimulation(manager->tick + 1);  // the coming tick: nothing to replay
  // The manager is at tick 11, so the requests are for 12 and 16. Neither lies before the coming
  // tick 12, which leaves just the live tick and its capture.
  manager->RequestResimulation(manager->tick + 5);
  Steps(1);
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(SimulationManagerTest, TooOldStartsAtTheOldestAndEmptyHistoryWarns) {
  manager->ActivateSimulationManager();
  // Made before the first tick, when -5 is earlier than tick 1 but there is nothing to replay. The
  // step goes on after the warning and records tick 1.
  manager->RequestResimulation(-5);
  Steps(1);
  EXPECT_TRUE(Logged(LogType::Warning,
                     "Re-simulation request had base tick -5, but we have no tick history. Request will be ignored."));
  Steps(59);
  Record();
  // At this point tick 60 has been recorded and 10 is the oldest kept, as 60 - 10 does not exceed
  // 50. The request for 2 is raised to 10, while the log line still names 2.
  manager->RequestResimulation(2);
  Steps(1);
  EXPECT_EQ(events[1], "SetSnapshot 10");  // history: ticks 10 to 60
  EXPECT_TRUE(Logged(LogType::Log, "Completed resimulation from 2 to 60"));
}

TEST_F(SimulationManagerTest, ErrorInsideAReplayRestoresTheManager) {
  manager->ActivateSimulationManager();
  Steps(5);
  Record();
  // Throws only in the replay, so a live tick that goes missing would point to a manager left in a
  // bad state and not to this handler.
  manager->OnTick.Add([](object::Value, object::Value, object::Value replay) {
    if (replay.Get<bool>()) throw std::runtime_error("handler failed in the replay");
  });
  int resumed = 0;
  manager->OnSetPaused.Add([&](bool paused) { resumed += paused ? 0 : 1; });
  manager->RequestResimulation(2);
  Steps(1);
  EXPECT_TRUE(Logged(LogType::Exception, "handler failed in the replay"));
  // The completion line is written after a failed replay too, so it does not prove that the ticks
  // in between were replayed.
  EXPECT_TRUE(Logged(LogType::Log, "Completed resimulation from 2 to 5"));
  EXPECT_EQ(resumed, 1);  // frozen bodies are let go even so
  EXPECT_FALSE(manager->replaying);
  // The replay had set the fields to an older tick; here they must show the live one again.
  EXPECT_EQ(manager->tick, 6);
  EXPECT_EQ(manager->time, TimeOf(6));
  // The live tick ran after the failed replay.
  EXPECT_EQ(events.back(), "Capture 6 " + fmt::format("{}", TimeOf(6)) + " false");
}

TEST_F(SimulationManagerTest, HistoryKeepsOneSecondOfTicks) {
  manager->ActivateSimulationManager();
  Steps(1000);
  ASSERT_EQ(manager->tick, 1000);
  // Both ends are kept, 950 to 1000, hence 51 entries for 50 tick intervals.
  ASSERT_EQ(manager->previousTicks().size(), 51u);
  EXPECT_EQ(manager->previousTicks().front(), 950);
  EXPECT_EQ(manager->previousTicks().back(), 1000);
  Record();
  Steps(1);
  // At tick 1001 the oldest entry is 51 ticks back and over the limit of 50. The event comes last
  // because the history is updated at the end of the step.
  EXPECT_EQ(events.back(), "Lifetime 950");
  EXPECT_EQ(manager->previousTicks().front(), 951);
}

TEST_F(SimulationManagerTest, NearestTickAndTickRounding) {
  // A quarter is exact in binary, so the times and midpoints below can be compared for equality.
  engine::Time::SetFixedDeltaTime(0.25f);
  EXPECT_EQ(manager->GetNearestTickForUnscaledTime(3.0), 0);  // no history yet
  // The clock runs while the manager is inactive, so nothing is recorded. The first active step
  // then gets tick 40 at time 10.0, which shows that ticks follow the clock and not the number of
  // active steps.
  clock.Step(39, 0.25);
  manager->ActivateSimulationManager();
  clock.Step(3, 0.25);
  ASSERT_EQ(manager->previousTicks(), (std::vector<std::int32_t>{40, 41, 42}));
  ASSERT_EQ(manager->previousTimes(), (std::vector<double>{10.0, 10.25, 10.5}));
  const struct {
    double time;
    int tick;
  } cases[] = {{10.1, 40}, {10.125, 41}, {9.0, 40}, {10.5, 42}, {11.0, 42}, {10.0, 40}};
  // 10.125 lies halfway between ticks 40 and 41 and goes to the later one; 9.0 and 11.0 fall
  // outside the history and take its ends.
  for (const auto& c : cases) EXPECT_EQ(manager->GetNearestTickForUnscaledTime(c.time), c.tick) << c.time;

  EXPECT_EQ(CorvendSimulationManager::TickForQuotient(1501.5), 1502);
  EXPECT_EQ(CorvendSimulationManager::TickForQuotient(500.5), 500);
  EXPECT_EQ(CorvendSimulationManager::TickForQuotient(500.4999), 500);
  // Past single precision's whole numbers the ticks still go up one by one.
  EXPECT_EQ(CorvendSimulationManager::TickForQuotient(16777217.0), 16777217);
}

TEST_F(SimulationManagerTest, ServerThatIsNotAClientDeclinesReplays) {
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  manager->ActivateSimulationManager();
  Steps(5);
  Record();
  // Two requests in two steps: both are declined, but the warning may be logged only once.
  manager->RequestResimulation(2);
  Steps(1);
  manager->RequestResimulation(3);
  Steps(1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "Paused true"), 0);
  int warnings = 0;
  for (const auto& l : logged) warnings += l.first == LogType::Warning && l.second.find("declined") != std::string::npos;
  EXPECT_EQ(warnings, 1);
}

// The pass over real connections of a server on the in-memory transport.
class LagCompensationTest : public SimulationManagerTest {
 protected:
  void SetUp() override {
    SimulationManagerTest::SetUp();
    netfw::RegisterFrameworkMessages();
    network = object::MakeRef<netfw::NetworkManager>();
    // Port 0 leaves the choice to the transport, so the clients read the actual port from the
    // server below.
    network->port = 0;
    network->makeServerTransport = &netfw::MakeMemoryServerTransport;
    ASSERT_TRUE(network->StartServer());
    for (auto& c : clients) {
      c = object::MakeRef<netfw::NetworkClient>(network->settings,
                                                netfw::MakeMemoryClientTransport(network->settings.transport));
      c->Connect("kcp://127.0.0.1:" + std::to_string(network->server()->port()));
    }
    // Connecting takes a varying number of frames, so this polls up to 2000 of them with a short
    // real pause after each. The manager is still inactive, so these frames record no ticks.
    for (int i = 0; i < 2000 && network->server()->connections().size() < 2; ++i) {
      engine::PlayerLoop::RunFrame(0.001);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(network->server()->connections().size(), 2u);
    for (auto& [id, c] : network->server()->connections()) ids.push_back(id);
  }
  void TearDown() override {
    // Clients are released while the server still exists, and the in-memory transports are reset
    // after both are gone.
    for (auto& c : clients) c.reset();
    network->StopServer();
    network.reset();
    netfw::ResetMemoryTransports();
    SimulationManagerTest::TearDown();
  }

  object::Ref<netfw::NetworkManager> network;
  object::Ref<netfw::NetworkClient> clients[2];
  std::vector<int> ids;
};

TEST_F(LagCompensationTest, ChecksPerConnectionThenOneRestoreThenCompletions) {
  manager->ActivateSimulationManager();
  Steps(3);
  Record();
  manager->OnLagCompensationCheck.Add([this](int id, int tick, double, double latency, double) {
    events.push_back("Rewind " + std::to_string(id) + " " + std::to_string(tick) + " " + fmt::format("{}", latency));
  });
  netfw::NetworkServer& server = *network->server();
  netfw::NetworkConnectionToClient* a = server.FindConnection(ids[0]);
  netfw::NetworkConnectionToClient* b = server.FindConnection(ids[1]);
  const double latencyB = b->rtt() / 2;
  // Copies its text into the returned callback, so the callback can outlive the call that made it,
  // as the late ones do.
  auto note = [this](std::string what) { return [this, what] { events.push_back(what); }; };
  // b is scheduled before a although its id comes second, so the expected order can only come from
  // the order of scheduling.
  manager->ScheduleLagCompensation(b, note("check b1"), note("done b1"));
  // This failure ends a's checks, which is why "check a2" is missing from the expected lines,
  // while both of a's completions still run.
  manager->ScheduleLagCompensation(a, [] { throw std::runtime_error("check a1 failed"); }, note("done a1"));
  manager->ScheduleLagCompensation(a, note("check a2"), note("done a2"));
  // A failing completion must not stop the ones that follow it.
  manager->ScheduleLagCompensation(b, note("check b2"), [] { throw std::runtime_error("done b2 failed"); });
  manager->ScheduleLagCompensation(
      b,
      [this, note, a] {
        // Scheduled from the pass: it belongs to the next step.
        manager->ScheduleLagCompensation(a, note("late check"), note("late done"));
      },
      nullptr);
  Steps(1);
  const int T = manager->tick;
  const std::string t = std::to_string(T), at = fmt::format("{}", TimeOf(T));
  // The pass comes after the live tick and its capture. One snapshot follows the checks of both
  // connections, and the completions run only after it.
  const std::vector<std::string> expected{"Tick " + t + " " + at + " false",
                                          "Capture " + t + " " + at + " false",
                                          "Rewind " + std::to_string(ids[1]) + " " + t + " " + fmt::format("{}", latencyB),
                                          "check b1",
                                          "check b2",
                                          "Rewind " + std::to_string(ids[0]) + " " + t + " " + fmt::format("{}", a->rtt() / 2),
                                          "SetSnapshot " + t,
                                          "done b1",
                                          "done a1",
                                          "done a2"};
  EXPECT_EQ(events, expected);
  EXPECT_TRUE(Logged(LogType::Exception, "check a1 failed"));
  EXPECT_TRUE(Logged(LogType::Exception, "done b2 failed"));

  events.clear();
  Steps(1);
  // The late request was put into a fresh list while the pass worked on its own copy, so it was
  // absent from the previous step and is served in this one.
  EXPECT_NE(std::find(events.begin(), events.end(), "late check"), events.end());
  EXPECT_EQ(events.back(), "late done");
}

TEST_F(LagCompensationTest, ScriptRequestsAreRaisedOnceEachCheckFirst) {
  manager->ActivateSimulationManager();
  Steps(2);
  // An id the server does not know gives an empty string and queues nothing.
  EXPECT_EQ(manager->RequestLagCompensationCheck(12345), "");
  const std::string id = manager->RequestLagCompensationCheck(ids[0]);
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[8], '-');
  // Index 14 is the first character of the third group, which holds the version digit.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(manager->RequestLagCompensationCheck(ids[0]), id);
  std::vector<std::string> seen;
  manager->OnLagCompensationRequestCheck.Add([&](object::Value v) { seen.push_back("check " + Text(v)); });
  manager->OnLagCompensationRequestComplete.Add([&](object::Value v) { seen.push_back("complete " + Text(v)); });
  // Both requests are served in the first of these steps; the second one shows that they are not
  // raised again.
  Steps(2);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "check " + id);
  // All checks run before the completions, so the order is check, check, complete, complete, and
  // the first request's completion sits at index 2.
  EXPECT_EQ(seen[2], "complete " + id);
}

}  // namespace
}  // namespace corvend::simulation
