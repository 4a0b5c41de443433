#pragma once
// The media layer's log lines go through one place so they can follow the engine's log.
#include <string>

namespace corvend::engine::detail {
void MediaLogWarning(const std::string& message);
void MediaLogError(const std::string& message);
}  // namespace corvend::engine::detail
