/*
 * Keeps the error lines of the running game in a static queue until they are taken or reset,
 * stamping them with the UTC time of recording.
 */
#include "devconsole/analytics_recorder.h"

#include <chrono>
#include <ctime>
#include <iterator>

#include <fmt/format.h>

namespace corvend::devconsole {

namespace {

std::string UtcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // to_time_t has no milliseconds, so they are taken from the same `now`: 1234567 ms gives 567.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

}  // namespace

void AnalyticsRecorder::InitGame(std::any startupConfig) { startupConfig_ = std::move(startupConfig); }

void AnalyticsRecorder::RecordLogMessageToAnalytics(std::string_view message, std::string_view stackTrace,
                                                    engine::LogType logType) {
  if (logType != engine::LogType::Error || !hasGame()) return;
  // Makes room before adding, so the 101st error pushes out the first and the size stays at 100.
  if (errors_.size() >= kMaxErrors) errors_.pop_front();
  errors_.push_back({UtcTimestamp(), std::string(stackTrace), std::string(message)});
}

std::optional<std::vector<AnalyticsErrorReport>> AnalyticsRecorder::GetAndClearErrors() {
  if (errors_.empty()) return std::nullopt;
  // Moves the strings out; the emptied entries are then removed by clear.
  std::vector<AnalyticsErrorReport> out(std::make_move_iterator(errors_.begin()), std::make_move_iterator(errors_.end()));
  errors_.clear();
  return out;
}

void AnalyticsRecorder::Reset() {
  errors_.clear();
  startupConfig_.reset();
}

}  // namespace corvend::devconsole
