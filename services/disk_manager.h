#pragma once
// Text files below the persistent data folder, for the platform's own scripts.
//
// A path is relative to the folder. It is resolved on the file system (symbolic links
// followed, "." and ".." applied) and refused unless the result lies inside the folder,
// so neither ".." nor a link can reach out of it. Writes go to a temporary file beside
// the target that is renamed over it, so a reader never sees half a file. Every failure
// is logged and answered as "" or false; nothing is thrown.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace corvend::services {

class DiskManager {
 public:
  // Files larger than this are not read (a script string of that size helps no one).
  static constexpr std::size_t kMaxReadBytes = std::size_t{64} << 20;

  // The file's text; "" when missing (quietly), refused or unreadable (logged).
  static std::string ReadFile(const std::string& relative);
  // Replaces (or creates) the file; its folder must exist. False after a logged failure.
  static bool WriteFile(const std::string& relative, const std::string& contents);
  // Creates the folder and any missing parents.
  static void EnsureDirectory(const std::string& relative);

  // The resolved path inside the persistent data folder; none (with `error`) when refused.
  static std::optional<std::filesystem::path> Resolve(const std::string& relative, std::string& error);
};

}  // namespace corvend::services
