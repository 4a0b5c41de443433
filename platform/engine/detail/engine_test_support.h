/*
 * Provides a fixture that starts the engine before each test, collects log lines in memory and
 * undoes the process-wide state afterwards, plus a vector comparison with a tolerance.
 */
#pragma once
// Test fixture: a fresh engine per test, log lines captured, everything torn down after.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/time.h"
#include "platform/engine/vector.h"

namespace corvend::engine::testing {

// The tolerance is absolute and applies to each axis separately; a failure on one axis prints both
// vectors.
inline void ExpectNear(const Vector3& actual, const Vector3& expected, float tol = 1e-4f) {
  EXPECT_NEAR(actual.x, expected.x, tol) << actual.ToString() << " vs " << expected.ToString();
  EXPECT_NEAR(actual.y, expected.y, tol) << actual.ToString() << " vs " << expected.ToString();
  EXPECT_NEAR(actual.z, expected.z, tol) << actual.ToString() << " vs " << expected.ToString();
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine::Initialize();
    // Installed after Initialize, so lines logged during start-up are not in logged.
    Debug::SetSink([this](LogType type, const std::string& line) { logged.push_back({type, line}); });
  }
  void TearDown() override {
    // Shutdown comes before Debug::Reset so that lines logged during teardown are still captured.
    // The reset then drops the sink, which holds a pointer to this fixture.
    Engine::Shutdown();
    PlayerLoop::RemoveExternalHooks();
    Debug::Reset();
    Application::Reset();
    Time::Reset();
  }
  bool Logged(LogType type, const std::string& part) const {
    for (const auto& l : logged)
      if (l.first == type && l.second.find(part) != std::string::npos) return true;
    return false;
  }

  std::vector<std::pair<LogType, std::string>> logged;
  ManualClock clock;
};

}  // namespace corvend::engine::testing
