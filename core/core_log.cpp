/*
 * Forwards a message to the engine's debug log, choosing the call by severity; a value outside the
 * three levels logs nothing.
 */
#include "core/core_log.h"

#include "platform/engine/debug.h"

namespace corvend::core::detail {

void Log(LogLevel level, std::string_view message) {
  switch (level) {
    case LogLevel::Info: engine::Debug::Log(message); break;
    case LogLevel::Warning: engine::Debug::LogWarning(message); break;
    case LogLevel::Error: engine::Debug::LogError(message); break;
  }
}

}  // namespace corvend::core::detail
