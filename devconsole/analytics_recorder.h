#pragma once

// Error reports for analytics: once a game's start-up configuration is stored, error
// lines of the log are kept (at most kMaxErrors, the oldest dropped first) until the
// session ends and Reset forgets them with the configuration. Main thread only.

#include <any>
#include <deque>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "platform/engine/debug.h"

namespace corvend::devconsole {

struct AnalyticsErrorReport {
  std::string timestamp;  // UTC, "yyyy-MM-ddTHH:mm:ss.fffZ"
  std::string stackTrace;
  std::string message;
};

class AnalyticsRecorder {
 public:
  static constexpr std::size_t kMaxErrors = 100;

  // Stores the game's start-up configuration (replacing an earlier one); recording starts.
  static void InitGame(std::any startupConfig);
  static bool hasGame() { return startupConfig_.has_value(); }
  static const std::any& startupConfig() { return startupConfig_; }
  // Keeps error lines only, and only once a game is stored.
  static void RecordLogMessageToAnalytics(std::string_view message, std::string_view stackTrace,
                                          engine::LogType logType);
  static const std::deque<AnalyticsErrorReport>& errors() { return errors_; }
  // None when nothing is buffered; otherwise the buffer, oldest first, which is emptied.
  static std::optional<std::vector<AnalyticsErrorReport>> GetAndClearErrors();
  // Clears the buffered reports and the stored configuration.
  static void Reset();

 private:
  static inline std::any startupConfig_;
  static inline std::deque<AnalyticsErrorReport> errors_;
};

}  // namespace corvend::devconsole
