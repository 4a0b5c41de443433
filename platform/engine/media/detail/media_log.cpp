#include "platform/engine/media/detail/media_log.h"

#include <cstdio>

namespace corvend::engine::detail {
void MediaLogWarning(const std::string& message) { std::fprintf(stderr, "Warning: %s\n", message.c_str()); }
void MediaLogError(const std::string& message) { std::fprintf(stderr, "Error: %s\n", message.c_str()); }
}  // namespace corvend::engine::detail
