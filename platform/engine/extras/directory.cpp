/*
 * Offers directory operations confined to the persistent data and temporary cache folders, plus
 * file dialog calls for a machine that has no dialogs. Paths pass through Resolve, which follows
 * links and dot segments before comparing the result with the two roots, and the operations then
 * work on the resolved path. A path outside raises DirectoryAccessError, except in Exists, which
 * answers false; other failures raise a runtime_error naming the caller's path. The dialog calls
 * warn and return an empty result, unless a test hook answers OpenFilePanel.
 */
#include "platform/engine/extras/directory.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"

namespace corvend::engine {
namespace fs = std::filesystem;

namespace {

// The two folders in canonical form (those that are set).
std::vector<fs::path> Roots() {
  std::vector<fs::path> roots;
  for (const std::string& r : {Application::persistentDataPath(), Application::temporaryCachePath()}) {
    if (r.empty()) continue;
    std::error_code ec;
    // The weak form accepts a path whose last parts do not exist yet, so a root counts even before
    // its folder has been created.
    fs::path c = fs::weakly_canonical(fs::path(r), ec);
    if (!ec && !c.empty()) roots.push_back(c.lexically_normal());
  }
  return roots;
}

// Compares whole path components, so /data/app2 is not within /data/app as a text prefix test
// would say. A root is within itself. Both paths must already be canonical, because ".." and links
// are not interpreted here.
bool Within(const fs::path& p, const fs::path& root) {
  auto r = root.begin(), i = p.begin();
  for (; r != root.end(); ++r, ++i) {
    if (r->empty()) continue;  // a trailing separator
    if (i == p.end() || *i != *r) return false;
  }
  return true;
}

bool IsRoot(const fs::path& p) {
  for (const fs::path& r : Roots())
    if (p == r) return true;
  return false;
}

[[noreturn]] void Refuse(const std::string& path) {
  throw DirectoryAccessError("Access to the path '" + path +
                             "' is denied: directories can be used only inside the persistent data and temporary "
                             "cache folders");
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, const std::error_code& ec) {
  throw std::runtime_error(what + " '" + path + "': " + ec.message());
}

std::vector<std::string> List(const std::string& path, const std::string& pattern, SearchOption option, bool files,
                              bool dirs) {
  const fs::path dir = Directory::Resolve(path);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw std::runtime_error("Could not find a part of the path '" + path + "'");
  std::vector<std::string> out;
  auto take = [&](const fs::directory_entry& e) {
    std::error_code tec;
    // A link to a folder is not treated as a directory, so it is returned among the files:
    // GetFiles lists it and GetDirectories does not.
    const bool isDir = e.is_directory(tec) && !e.is_symlink(tec);
    if ((isDir ? dirs : files) && Directory::MatchesPattern(e.path().filename().string(), pattern))
      out.push_back(e.path().string());
  };
  if (option == SearchOption::AllDirectories) {
    // Links to folders are listed but not entered, so the walk stays inside.
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
      take(*it);
  } else {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) take(*it);
  }
  // An error ends the loops above early; throwing here keeps a partial listing from passing for a
  // complete one.
  if (ec) Fail("Could not list", path, ec);
  // Directory iteration has no specified order, so sort to give callers a stable result.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::string Directory::Resolve(const std::string& path) {
  // System calls stop at a NUL byte, so a path containing one could be checked as one name and
  // used as another.
  if (path.empty() || path.find('\0') != std::string::npos) Refuse(path);
  const std::vector<fs::path> roots = Roots();
  if (roots.empty()) Refuse(path);
  fs::path p(path);
  if (p.is_relative()) p = fs::path(Application::persistentDataPath()) / p;
  std::error_code ec;
  // Resolve first, compare afterwards. With /data/app as the persistent folder, "saves/../../x"
  // becomes /data/x and is refused, although the joined text begins with the root.
  const fs::path c = fs::weakly_canonical(p, ec).lexically_normal();
  if (ec) Refuse(path);
  for (const fs::path& r : roots)
    if (Within(c, r)) {
      // Trailing separators are dropped so that parent_path gives the containing folder; for
      // "/data/app/saves/" it would give "/data/app/saves".
      std::string s = c.string();
      while (s.size() > 1 && s.back() == '/') s.pop_back();
      return s;
    }
  Refuse(path);
}

bool Directory::Exists(const std::string& path) {
  try {
    std::error_code ec;
    return fs::is_directory(Resolve(path), ec);
  } catch (const DirectoryAccessError&) {
    return false;
  }
}

std::string Directory::CreateDirectory(const std::string& path) {
  const std::string full = Resolve(path);
  std::error_code ec;
  // A folder that already exists is not an error, so repeated calls succeed and return the same
  // path.
  fs::create_directories(full, ec);
  if (ec) Fail("Could not create the directory", path, ec);
  // A link made in the meantime must not have carried the new folder outside.
  return Resolve(full);
}

void Directory::Delete(const std::string& path, bool recursive) {
  const fs::path full = Resolve(path);
  // The roots pass Resolve, so they need their own check here to keep them from being deleted.
  if (IsRoot(full)) Refuse(path);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(full, ec))) throw std::runtime_error("Could not find a part of the path '" + path + "'");
  if (recursive) {
    fs::remove_all(full, ec);  // links inside are removed, never followed
  } else {
    if (!fs::is_empty(full, ec)) throw std::runtime_error("The directory '" + path + "' is not empty");
    fs::remove(full, ec);
  }
  if (ec) Fail("Could not delete the directory", path, ec);
}

void Directory::Move(const std::string& sourceDirName, const std::string& destDirName) {
  const fs::path from = Resolve(sourceDirName), to = Resolve(destDirName);
  if (IsRoot(from) || IsRoot(to)) Refuse(IsRoot(from) ? sourceDirName : destDirName);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(from, ec))) throw std::runtime_error("Could not find a part of the path '" + sourceDirName + "'");
  // Checked explicitly because a POSIX rename would silently replace an empty directory at the
  // destination.
  if (fs::exists(fs::symlink_status(to, ec))) throw std::runtime_error("Cannot move to '" + destDirName + "': it already exists");
  // Catches a target below the source, such as moving a to a/b.
  if (Within(to, from)) throw std::runtime_error("Cannot move a directory into itself: '" + destDirName + "'");
  fs::rename(from, to, ec);
  if (ec) Fail("Could not move the directory", sourceDirName, ec);
}

std::vector<std::string> Directory::GetFiles(const std::string& path, const std::string& pattern, SearchOption option) {
  return List(path, pattern, option, true, false);
}

std::vector<std::string> Directory::GetDirectories(const std::string& path, const std::string& pattern,
                                                   SearchOption option) {
  return List(path, pattern, option, false, true);
}

std::vector<std::string> Directory::GetFileSystemEntries(const std::string& path, const std::string& pattern) {
  return List(path, pattern, SearchOption::TopDirectoryOnly, true, true);
}

std::string Directory::GetParent(const std::string& path) {
  const fs::path full = Resolve(path);
  // The empty string marks the top, so a caller walking upwards stops at a root and gets no path
  // outside it.
  if (IsRoot(full)) return "";
  return full.parent_path().string();
}

bool Directory::MatchesPattern(const std::string& name, const std::string& pattern) {
  // Iterative wildcard match with one backtrack point: linear in practice, never exponential.
  size_t n = 0, p = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remember the star and let it match nothing at first. On a later mismatch the branch below
      // gives it one more character and retries from there. For "save1.dat" and "*.dat" the star
      // grows until mark is 5, where ".dat" fits.
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, so the match holds only if nothing but stars was left in the pattern. An
  // empty pattern therefore matches only an empty name.
  return p == pattern.size();
}

// --- FileBrowser ---

namespace {
void NoDialogs(const char* panel) {
  Debug::LogWarning(std::string("FileBrowser.") + panel + ": this machine has no file dialogs; " +
                    FileBrowser::kNoFileChosen);
}
}  // namespace

namespace {
FileBrowser::OpenFileHook& TestHook() {
  static FileBrowser::OpenFileHook hook;
  return hook;
}
}  // namespace

void FileBrowser::SetOpenFileHookForTesting(OpenFileHook hook) { TestHook() = std::move(hook); }

std::vector<std::string> FileBrowser::OpenFilePanel(const OpenFileRequest& request) {
  // The hook is empty by default; once set, it answers in place of the warning and its result is
  // returned as it is.
  if (TestHook()) return TestHook()(request);
  NoDialogs("OpenFilePanel");
  return {};
}

std::vector<std::string> FileBrowser::OpenFilePanel(const std::string& title, const std::string& directory,
                                                    const std::string& extension, bool multiselect) {
  OpenFileRequest request{title, directory, {}, multiselect};
  // An empty extension adds no filter at all. The call then goes through the request overload, so
  // a test hook sees both forms.
  if (!extension.empty()) request.filters.push_back({"", {extension}});
  return OpenFilePanel(request);
}

std::vector<std::string> FileBrowser::OpenFolderPanel(const std::string&, const std::string&, bool) {
  NoDialogs("OpenFolderPanel");
  return {};
}

std::string FileBrowser::SaveFilePanel(const std::string&, const std::string&, const std::string&, const std::string&) {
  NoDialogs("SaveFilePanel");
  return "";
}

}  // namespace corvend::engine
