/*
 * Forwards the media layer's warnings and errors to Debug, keeping that dependency out of the
 * header.
 */
#include "platform/engine/media/detail/media_log.h"

#include "platform/engine/debug.h"

namespace corvend::engine::detail {
void MediaLogWarning(const std::string& message) { Debug::LogWarning(message); }
void MediaLogError(const std::string& message) { Debug::LogError(message); }
}  // namespace corvend::engine::detail
