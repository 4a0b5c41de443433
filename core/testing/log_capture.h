/*
 * Collects log calls in arrival order as finished text, so tests can search them by substring.
 * Ordinary messages and exceptions end up in the same list.
 */
#pragma once

// Test support: captures the engine's log lines with their type and context object.

#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/debug.h"

namespace corvend::core::testing {

struct LogLine {
  engine::LogType type;
  std::string text;
  // Not owned: it may dangle once the object is gone.
  const engine::EngineObject* context;
};

class LogCapture final : public engine::ILogHandler {
 public:
  std::vector<LogLine> lines;

  void LogFormat(engine::LogType type, const engine::EngineObject* context, std::string_view format,
                 std::span<const std::string> args) override {
    // Formatted at once, because format and args are only views of the caller's data.
    lines.push_back({type, engine::FormatLogMessage(format, args), context});
  }
  void LogException(const std::exception_ptr& e, const engine::EngineObject* context) override {
    // Kept as the text when the thrown value is not a std::exception.
    std::string text = "exception";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      text = ex.what();
    } catch (...) {
    }
    lines.push_back({engine::LogType::Exception, text, context});
  }
  bool Has(std::string_view part) const { return Count(part) > 0; }
  size_t Count(std::string_view part) const {
    size_t n = 0;
    // Adds one for each matching line, however often the part occurs in it.
    for (const LogLine& l : lines) n += l.text.find(part) != std::string::npos;
    return n;
  }
};

}  // namespace corvend::core::testing
