#pragma once
// The user's special folders on this desktop: XDG_PICTURES_DIR and XDG_DOCUMENTS_DIR of
// user-dirs.dirs ($XDG_CONFIG_HOME, else ~/.config), else ~/Pictures and ~/Documents.

#include <string>
#include <string_view>

namespace corvend::engine {

class UserFolders {
 public:
  static std::string Pictures();
  static std::string Documents();
  // The home folder: $HOME, else the account's entry.
  static std::string Home();

 private:
  // The value of `key` in user-dirs.dirs with $HOME expanded, else home + "/" + fallback.
  static std::string Lookup(std::string_view key, std::string_view fallback);
};

}  // namespace corvend::engine
