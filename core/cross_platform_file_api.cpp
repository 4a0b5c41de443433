/*
 * Logs one warning for a path, worded by whether it exists, and opens nothing.
 */
#include "core/cross_platform_file_api.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/core_log.h"

namespace corvend::core {

void CrossPlatformFileAPI::OpenPath(std::string_view path) {
  std::error_code error;
  // With the error code, a lookup that fails counts as not existing instead of throwing.
  const bool exists = !path.empty() && std::filesystem::exists(std::filesystem::path(path), error);
  if (exists) {
    detail::Log(detail::LogLevel::Warning, "OpenFolder is not supported on this platform.");
  } else {
    detail::Log(detail::LogLevel::Warning, "Directory does not exist: " + std::string(path));
  }
}

}  // namespace corvend::core
