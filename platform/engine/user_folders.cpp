/*
 * Finds a user's folder by reading the desktop's user-dirs.dirs file and falls back to a fixed
 * name under the home folder. Pictures and Documents differ just in the key and fallback they hand
 * to Lookup, which asks Home first because both the file's place and its $HOME values depend on
 * it. Nothing is cached, so a changed environment or file counts on the next call.
 */
#include "platform/engine/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace corvend::engine {

std::string UserFolders::Home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

std::string UserFolders::Pictures() { return Lookup("XDG_PICTURES_DIR", "Pictures"); }
std::string UserFolders::Documents() { return Lookup("XDG_DOCUMENTS_DIR", "Documents"); }

std::string UserFolders::Lookup(std::string_view key, std::string_view fallback) {
  const std::string home = Home();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as is an empty one.
  const std::string dir = config != nullptr && *config == '/' ? std::string(config) : home + "/.config";
  std::ifstream in(dir + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    // Lines read KEY="$HOME/Folder" or KEY="/absolute/path"; '#' starts a comment.
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view rest(line);
    rest.remove_prefix(start);
    // The '=' must follow the key directly, or XDG_PICTURES_DIR would also match
    // XDG_PICTURES_DIR_OLD.
    if (!rest.starts_with(key) || rest.size() <= key.size() || rest[key.size()] != '=') continue;
    rest.remove_prefix(key.size() + 1);
    if (rest.size() < 2 || rest.front() != '"') continue;
    const auto close = rest.find('"', 1);
    if (close == std::string_view::npos) continue;
    std::string_view value = rest.substr(1, close - 1);
    std::string path;
    if (value.starts_with("$HOME")) {
      // Skips the five characters of $HOME: "$HOME/Bilder/" gives home + "/Bilder/", and the loop
      // below drops the last slash.
      path = home + std::string(value.substr(5));
    } else if (value.starts_with("/")) {
      path = std::string(value);
    } else {
      continue;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // A folder set to the home folder itself means the folder is disabled.
    if (path == home) break;
    return path;
  }
  return home + "/" + std::string(fallback);
}

}  // namespace corvend::engine
