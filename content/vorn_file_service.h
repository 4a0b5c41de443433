#pragma once

// Lists, for scripts, the compiled-script paths (or, with no scripts loaded, the asset
// names of the loaded bundles) that contain a folder path and match a pattern. Patterns
// come from scripts: they are RE2 patterns, matched in linear time.

#include <string>
#include <string_view>
#include <vector>


namespace corvend::content {

class VornFileService {
 public:
  // Longer patterns are refused before they are compiled.
  static constexpr size_t kMaxPatternLength = 1000;

  // Forgets the asset-name cache; also the start-up hook.
  static void OnLoad();
  static void ClearCache();
  // The lower-cased script keys (or cached asset names) that contain `path` (lower-cased)
  // and match `searchPattern` anywhere, ".ts" taken as ".lua" for scripts, in table order.
  // A pattern RE2 refuses, or one over 1,000 characters, logs why and gives none.
  static std::vector<std::string> GetFilesInPath(const std::string& path, const std::string& searchPattern);

  // Registers the type for scripts of every context (once).
  static void Register();

 private:
  static inline std::vector<std::string> allFilesCache;
};

}  // namespace corvend::content
