#pragma once

#include <string_view>

namespace corvend::core {

// Answers the developer console's "show this folder" request. Opening a file browser is
// not supported on any platform this program runs on, so it only says so.
struct CrossPlatformFileAPI {
  // Logs the warning "OpenFolder is not supported on this platform." for an existing
  // directory or file, otherwise "Directory does not exist: " followed by the path.
  static void OpenPath(std::string_view path);
};

}  // namespace corvend::core
