#pragma once

#include <string_view>

namespace corvend::core::detail {

enum class LogLevel { Info, Warning, Error };

// The host's log lines go through the engine's log; one seam so tests can capture them.
void Log(LogLevel level, std::string_view message);

}  // namespace corvend::core::detail
