/*
 * Takes the static AnalyticsRecorder through one session: no game, a stored game, more errors than
 * fit, then a reset through the bridge's hook.
 */
#include "devconsole/analytics_recorder.h"

#include <gtest/gtest.h>

#include <regex>

#include "bridge/bridge_hooks.h"
#include "devconsole/devconsole_registration.h"

namespace corvend::devconsole {
namespace {

using engine::LogType;

TEST(AnalyticsRecorderTest, KeepsErrorsOfAStoredGameUpToTheLimitAndResetForgetsBoth) {
  // The recorder is static, so errors or a game from another test are cleared first.
  AnalyticsRecorder::Reset();
  AnalyticsRecorder::RecordLogMessageToAnalytics("before the game", "", LogType::Error);
  EXPECT_TRUE(AnalyticsRecorder::errors().empty());

  AnalyticsRecorder::InitGame(std::string("config"));
  AnalyticsRecorder::RecordLogMessageToAnalytics("a warning", "", LogType::Warning);
  // An exception is not of type Error, so neither this nor the warning is kept.
  AnalyticsRecorder::RecordLogMessageToAnalytics("an exception", "", LogType::Exception);
  // 105 errors go into 100 places: 0 to 4 are dropped, leaving error 5 at the front.
  for (int i = 0; i < 105; ++i)
    AnalyticsRecorder::RecordLogMessageToAnalytics("error " + std::to_string(i), "at x", LogType::Error);
  ASSERT_EQ(AnalyticsRecorder::errors().size(), AnalyticsRecorder::kMaxErrors);
  EXPECT_EQ(AnalyticsRecorder::errors().front().message, "error 5");
  EXPECT_EQ(AnalyticsRecorder::errors().back().stackTrace, "at x");
  EXPECT_TRUE(std::regex_match(AnalyticsRecorder::errors().back().timestamp,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));

  // The session's end goes through the bridge's slot, as the networking subsystem calls it.
  RegisterDevConsole();
  // Checked with ASSERT because the next line goes through the pointer.
  ASSERT_NE(bridge::BridgeHooks::analytics, nullptr);
  bridge::BridgeHooks::analytics->Reset();
  EXPECT_TRUE(AnalyticsRecorder::errors().empty());
  EXPECT_FALSE(AnalyticsRecorder::hasGame());
  AnalyticsRecorder::RecordLogMessageToAnalytics("after the reset", "", LogType::Error);
  EXPECT_TRUE(AnalyticsRecorder::errors().empty());
}

}  // namespace
}  // namespace corvend::devconsole
