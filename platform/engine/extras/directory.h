#pragma once
// Directory operations, confined to the application's persistent data folder and its
// temporary cache folder. A relative path is taken from the persistent data folder.
// Every path is made canonical (symbolic links of existing parts followed, "." and ".."
// resolved) before the check, so neither ".." nor a link can reach outside; a refused
// path throws DirectoryAccessError and touches nothing. The folders themselves may be
// listed but not deleted or moved.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvend::engine {

class DirectoryAccessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SearchOption { TopDirectoryOnly = 0, AllDirectories = 1 };

class Directory {
 public:
  static bool Exists(const std::string& path);  // false (not an error) for a refused path
  // Creates the folder and any missing parents; returns its full path.
  static std::string CreateDirectory(const std::string& path);
  // Throws std::runtime_error when the folder is missing, or not empty without recursive.
  static void Delete(const std::string& path, bool recursive = false);
  static void Move(const std::string& sourceDirName, const std::string& destDirName);
  // Full paths, sorted; `searchPattern` matches names with '*' and '?'.
  static std::vector<std::string> GetFiles(const std::string& path, const std::string& searchPattern = "*",
                                           SearchOption option = SearchOption::TopDirectoryOnly);
  static std::vector<std::string> GetDirectories(const std::string& path, const std::string& searchPattern = "*",
                                                 SearchOption option = SearchOption::TopDirectoryOnly);
  static std::vector<std::string> GetFileSystemEntries(const std::string& path, const std::string& searchPattern = "*");
  static std::string GetParent(const std::string& path);  // "" for one of the two folders

  // The canonical form of an allowed path; throws DirectoryAccessError otherwise.
  static std::string Resolve(const std::string& path);
  // Wildcard match of one name ('*' any run, '?' one character).
  static bool MatchesPattern(const std::string& name, const std::string& pattern);
};

// One filter of an open-file dialog: its label and the extensions it shows (no dots).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// What an open-file dialog is asked to show.
struct OpenFileRequest {
  std::string title;
  std::string directory;
  std::vector<FileFilter> filters;
  bool multiselect = false;
};

// Desktop file dialogs. This machine has none: every panel answers at once that no file
// was chosen (an empty list or path) and says so in the log. A test may stand in for the
// open-file dialog with a hook that answers the chosen paths.
class FileBrowser {
 public:
  static constexpr const char* kNoFileChosen = "no file chosen";
  static std::vector<std::string> OpenFilePanel(const std::string& title, const std::string& directory,
                                                const std::string& extension, bool multiselect);
  static std::vector<std::string> OpenFilePanel(const OpenFileRequest& request);
  static std::vector<std::string> OpenFolderPanel(const std::string& title, const std::string& directory,
                                                  bool multiselect);
  static std::string SaveFilePanel(const std::string& title, const std::string& directory,
                                   const std::string& defaultName, const std::string& extension);
  static bool isSupported() { return false; }

  // Main thread; null restores the answer "no file chosen".
  using OpenFileHook = std::function<std::vector<std::string>(const OpenFileRequest&)>;
  static void SetOpenFileHookForTesting(OpenFileHook hook);
};

}  // namespace corvend::engine
