/*
 * Tests the player loop, the wait between frames and the Application paths. Most tests add hooks
 * that record what ran, step a ManualClock by exact deltas and compare the record; the runner and
 * FrameWait tests use the real clock and therefore check time only within bounds. Hooks, time,
 * logging and application settings are process-wide, so the fixture resets them around each test.
 */
#include "platform/engine/player_loop.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/time.h"

namespace corvend::engine {
namespace {

// Collects log lines in logged, so tests can check that a throwing hook or source was reported.
// Wait sources are not cleared here: a test that adds some has to remove them itself.
class PlayerLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Time::Reset();
    Debug::SetSink([this](LogType, const std::string& line) { logged.push_back(line); });
  }
  void TearDown() override {
    // Leaves the built-in log delivery hook in place, as it is an engine hook.
    PlayerLoop::RemoveExternalHooks();
    Debug::Reset();
    Application::Reset();
    Time::Reset();
  }
  std::vector<std::string> logged;
};

TEST_F(PlayerLoopTest, FixedStepsPerFrameFollowTheAccumulator) {
  // The remainder under 0.02 s carries into the next frame. At 0.05 the first frame runs 2 steps
  // and keeps 0.01, so the second has 0.06 and runs 3. At 1.0 the clamped 0.3333 gives 16 steps
  // and keeps 0.0133, and the next frame has 0.3467 for 17.
  struct Case {
    double delta;
    std::vector<int> expectedSteps;
  } cases[] = {
      {0.02, {1, 1, 1, 1}},
      {0.01, {0, 1, 0, 1}},
      {0.05, {2, 3, 2, 3}},
      {1.0 / 60.0, {0, 1, 1, 1, 1, 1, 0}},
      {0.0, {0, 0}},
      // A long frame is clamped to the maximum timestep (1/3 s): 16 steps, remainder kept.
      {1.0, {16, 17, 17}},
  };
  for (const auto& c : cases) {
    // Starts each case with an empty accumulator; a remainder left by the case before would shift
    // the step counts.
    Time::Reset();
    ManualClock clock;
    std::vector<int> steps;
    for (size_t i = 0; i < c.expectedSteps.size(); ++i) {
      clock.StepFrame(c.delta);
      steps.push_back(PlayerLoop::fixedStepsLastFrame());
    }
    EXPECT_EQ(steps, c.expectedSteps) << "frame delta " << c.delta;
  }
}

TEST_F(PlayerLoopTest, TimeValuesInsideAndOutsideFixedSteps) {
  Time::SetTimeScale(0.5f);
  std::vector<float> fixedDeltas, fixedTimes;
  // Starts true and stays so only if the flag is set in every fixed step and clear in every
  // Update.
  bool sawFixedFlag = true;
  PlayerLoop::AddHook(PlayerLoopPhase::FixedUpdate, 0, "probe", [&] {
    fixedDeltas.push_back(Time::deltaTime());
    fixedTimes.push_back(Time::time());
    sawFixedFlag = sawFixedFlag && Time::inFixedTimeStep();
  });
  float updateDelta = -1, updateTime = -1;
  PlayerLoop::AddHook(PlayerLoopPhase::Update, 0, "probe", [&] {
    updateDelta = Time::deltaTime();
    updateTime = Time::time();
    sawFixedFlag = sawFixedFlag && !Time::inFixedTimeStep();
  });
  ManualClock clock(10.0);
  clock.Step(2, 0.04);  // scaled: 0.02 per frame, one fixed step each
  EXPECT_TRUE(sawFixedFlag);
  EXPECT_EQ(fixedDeltas.size(), 2u);
  EXPECT_FLOAT_EQ(fixedDeltas[0], 0.02f);
  EXPECT_FLOAT_EQ(fixedTimes[1], 0.04f);
  EXPECT_FLOAT_EQ(updateDelta, 0.02f);
  EXPECT_FLOAT_EQ(updateTime, 0.04f);
  EXPECT_FLOAT_EQ(Time::unscaledTime(), 0.08f);
  EXPECT_FLOAT_EQ(Time::unscaledDeltaTime(), 0.04f);
  // Real time ignores the time scale: 10 at the start plus two frames of 0.04.
  EXPECT_DOUBLE_EQ(Time::realtimeSinceStartupAsDouble(), 10.08);
  EXPECT_EQ(Time::frameCount(), 2);
  // At half speed a fixed step of 0.02 covers 0.04 of unscaled time, so two steps make 0.08.
  EXPECT_NEAR(Time::fixedUnscaledTime(), 0.08f, 1e-6f);

  // With scale 0 frames still run, but scaled time stays at 0.04 and no fixed step falls due.
  Time::SetTimeScale(0.0f);
  clock.Step(3, 0.04);
  EXPECT_EQ(PlayerLoop::fixedStepsLastFrame(), 0);
  EXPECT_FLOAT_EQ(Time::time(), 0.04f);
}

TEST_F(PlayerLoopTest, HooksRunByPhaseAndOrderAndSurviveChangesAndErrors) {
  std::vector<std::string> ran;
  auto add = [&](PlayerLoopPhase phase, int order, const std::string& name) {
    return PlayerLoop::AddHook(phase, order, name, [&ran, name] { ran.push_back(name); });
  };
  // Added out of phase order on purpose, so the expected sequence can only come from the loop's
  // own ordering.
  add(PlayerLoopPhase::EndOfFrame, 0, "end");
  add(PlayerLoopPhase::LateUpdate, 0, "late");
  add(PlayerLoopPhase::Update, 10, "update+10");
  add(PlayerLoopPhase::Update, -10, "update-10");
  add(PlayerLoopPhase::FixedUpdate, 0, "fixed");
  add(PlayerLoopPhase::FrameBegin, 0, "begin");
  PlayerLoopHookId victim = add(PlayerLoopPhase::Update, 20, "removed-before-it-runs");
  PlayerLoopHookId added = 0;
  // Runs at order 0, between the hooks at -10 and 10. It removes a hook that would run later in
  // this phase, adds one at order 5 on its first run only, and then throws.
  PlayerLoop::AddHook(PlayerLoopPhase::Update, 0, "mutator", [&] {
    ran.push_back("mutator");
    PlayerLoop::RemoveHook(victim);
    if (!added) added = add(PlayerLoopPhase::Update, 5, "added-during-update");
    throw std::runtime_error("hook failure");
  });

  ManualClock clock;
  clock.StepFrame(0.02);
  // The removed hook is missing although the phase had already begun, the added one has to wait
  // for the next Update, and update+10 still runs after the exception.
  EXPECT_EQ(ran, (std::vector<std::string>{"begin", "fixed", "update-10", "mutator", "update+10", "late", "end"}));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("hook failure"), std::string::npos);

  ran.clear();
  // A delta of 0 makes no fixed step due, so "fixed" is absent from this frame, while the hook
  // added in the last one now runs.
  clock.StepFrame(0.0);
  EXPECT_EQ(ran, (std::vector<std::string>{"begin", "update-10", "mutator", "added-during-update", "update+10",
                                           "late", "end"}));
}

TEST_F(PlayerLoopTest, QuitRunsTheQuitNoticesOnceAfterTheFrame) {
  int quitting = 0;
  Application::quitting().Add([&] { ++quitting; });
  PlayerLoop::AddHook(PlayerLoopPhase::Update, 0, "quitter", [] { Application::Quit(3); });
  ManualClock clock;
  // Step does not stop on Quit, so the second frame also ends with a quit request pending; the
  // count must still be 1.
  clock.Step(2, 0.02);
  EXPECT_EQ(quitting, 1);
  EXPECT_EQ(Application::exitCode(), 3);
  RealTimeRunner runner;
  EXPECT_EQ(runner.Run(), 3);  // returns at once: quit already requested
  EXPECT_EQ(quitting, 1);      // and the notices are not repeated
}

TEST_F(PlayerLoopTest, QuitBeforeTheFirstFrameStillNotifies) {
  int quitting = 0;
  Application::quitting().Add([&] { ++quitting; });
  Application::Quit(5);
  RealTimeRunner runner;
  // No frame runs here, so the notice can only come from the call Run makes after its loop.
  EXPECT_EQ(runner.Run(), 5);
  EXPECT_EQ(quitting, 1);
}

TEST_F(PlayerLoopTest, RealTimeRunnerPacesFramesToTheTargetRate) {
  Time::SetRealtimeSource(nullptr);
  Application::SetTargetFrameRate(50);
  RealTimeRunner runner;
  // At 50 fps a frame is due every 20 ms, which gives about 10 in 0.2 s. A busy machine lowers the
  // count, so the lower bound is the looser one.
  int frames = runner.RunFor(0.2);
  // About 10 frames; generous bounds, since this shares the machine with other work.
  EXPECT_GE(frames, 3);
  EXPECT_LE(frames, 12);
  EXPECT_GT(Time::unscaledTime(), 0.1f);
}

}  // namespace
}  // namespace corvend::engine

namespace corvend::engine {
namespace {

TEST(Application, DataFoldersFollowXdgAndCanBeSet) {
  // An unset variable is kept as an empty string, which the end of the test takes as the sign to
  // unset it again.
  std::string oldData = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  std::string oldCache = getenv("XDG_CACHE_HOME") ? getenv("XDG_CACHE_HOME") : "";
  setenv("XDG_DATA_HOME", "/data/home", 1);
  setenv("XDG_CACHE_HOME", "relative/ignored", 1);  // not absolute: falls back to HOME
  // Makes sure HOME exists, because the expected cache path below builds a string from getenv,
  // which must not be null.
  setenv("HOME", getenv("HOME") ? getenv("HOME") : "/root", 1);
  Application::Reset();
  EXPECT_EQ(Application::persistentDataPath(), "/data/home/corvend");
  EXPECT_EQ(Application::temporaryCachePath(), std::string(getenv("HOME")) + "/.cache/corvend");
  Application::SetPersistentDataPath("/tmp/here");
  EXPECT_EQ(Application::persistentDataPath(), "/tmp/here");
  EXPECT_FALSE(Application::isEditor());
  EXPECT_EQ(Application::platformName(), "LinuxPlayer");
  Application::SetPlatform(RuntimePlatform::LinuxServer);
  EXPECT_EQ(Application::platformName(), "LinuxServer");
  Application::Reset();
  if (oldData.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", oldData.c_str(), 1);
  if (oldCache.empty()) unsetenv("XDG_CACHE_HOME"); else setenv("XDG_CACHE_HOME", oldCache.c_str(), 1);
}

// Sources are served as they turn readable while the runner waits, never inside a frame,
// and every source's flush runs after a round that served any; a source that throws is
// logged and the wait goes on.
TEST_F(PlayerLoopTest, FrameWaitServesReadableSourcesAndFlushesAfterThem) {
  int pipeA[2], pipeB[2];
  ASSERT_EQ(pipe(pipeA), 0);
  ASSERT_EQ(pipe(pipeB), 0);
  std::vector<std::string> seen;
  // Empties the pipe. Polling reports a descriptor for as long as data is left in it, so without
  // this Until would serve the same byte round after round.
  const auto drain = [](int fd) {
    char buf[16];
    (void)read(fd, buf, sizeof buf);
  };
  const FrameWait::SourceId a = FrameWait::AddSource(
      [&] { return pipeA[0]; },
      [&] {
        drain(pipeA[0]);
        seen.push_back(std::string("a") + (FrameWait::isServing() ? "+" : "-"));
      },
      [&] { seen.push_back("flushA"); });
  const FrameWait::SourceId b = FrameWait::AddSource(
      [&] { return pipeB[0]; },
      [&] {
        // Drained before the throw, so the failing source does not stay readable.
        drain(pipeB[0]);
        seen.push_back("b");
        throw std::runtime_error("source fault");
      },
      [&] { seen.push_back("flushB"); });
  // Has no descriptor at the moment, so it is left out of the poll and its serve function must not
  // run.
  const FrameWait::SourceId none = FrameWait::AddSource([] { return -1; }, [&] { seen.push_back("none"); });

  FrameWait::ServeReady();  // nothing readable
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(write(pipeA[1], "x", 1), 1);
  const auto start = std::chrono::steady_clock::now();
  FrameWait::Until(start + std::chrono::milliseconds(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));  // waits the time out
  // Only pipe A had data, yet B's flush runs too. The plus sign shows that isServing was true
  // inside the serve function.
  EXPECT_EQ(seen, (std::vector<std::string>{"a+", "flushA", "flushB"}));
  EXPECT_FALSE(FrameWait::isServing());

  seen.clear();
  ASSERT_EQ(write(pipeB[1], "y", 1), 1);
  FrameWait::ServeReady();
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "flushA", "flushB"}));
  // The exception from B was logged once and did not keep either flush from running.
  EXPECT_EQ(logged.size(), 1u);

  // A removed source is neither served nor flushed; without sources the wait sleeps.
  seen.clear();
  // The source functions refer to this test's local variables, while the source list outlives the
  // test, so they have to be removed before it returns.
  FrameWait::RemoveSource(a);
  FrameWait::RemoveSource(b);
  FrameWait::RemoveSource(none);
  // Pipe A is readable again, but with its source gone nothing may react to it.
  ASSERT_EQ(write(pipeA[1], "x", 1), 1);
  const auto later = std::chrono::steady_clock::now();
  FrameWait::Until(later + std::chrono::milliseconds(10));
  EXPECT_GE(std::chrono::steady_clock::now() - later, std::chrono::milliseconds(10));
  EXPECT_TRUE(seen.empty());
  for (int fd : {pipeA[0], pipeA[1], pipeB[0], pipeB[1]}) close(fd);
}

}  // namespace
}  // namespace corvend::engine
