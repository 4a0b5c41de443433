/*
 * Checks the folder lookup against real files in a temporary home folder. The fixture saves and
 * replaces the environment variables before each test and restores them afterwards, because they
 * belong to the whole process. The test goes from no file, to a file in the default place, to one
 * in a folder set by XDG_CONFIG_HOME.
 */
#include "platform/engine/user_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace corvend::engine {
namespace {

namespace fs = std::filesystem;

// Points HOME and XDG_CONFIG_HOME at a fresh folder for one test and puts them back.
class UserFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      // Copies the value before setenv can invalidate the pointer; nullopt records that the
      // variable was unset, which differs from empty.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    // The process id keeps parallel test processes apart, and the removal clears what an earlier
    // run with the same id left.
    home_ = fs::temp_directory_path() / ("corvend-userdirs-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / ".config");
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    fs::remove_all(home_);
  }
  void WriteDirs(const fs::path& dir, const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / "user-dirs.dirs") << text;
  }
  fs::path home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UserFoldersTest, TheUserDirsFileElseTheHomeFolders) {
  const std::string home = home_.string();
  // No user-dirs.dirs exists yet, so both answers are fallbacks.
  EXPECT_EQ(UserFolders::Pictures(), home + "/Pictures");
  EXPECT_EQ(UserFolders::Documents(), home + "/Documents");

  WriteDirs(home_ / ".config",
            "# written by xdg-user-dirs-update\n"
            "XDG_PICTURES_DIR_OLD=\"/nowhere\"\n"
            "XDG_PICTURES_DIR=\"$HOME/Bilder/\"\n"
            "  XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
  // The _OLD line comes first and must be passed over; the trailing slash of Bilder is dropped.
  EXPECT_EQ(UserFolders::Pictures(), home + "/Bilder");
  EXPECT_EQ(UserFolders::Documents(), "/srv/docs");

  // XDG_CONFIG_HOME moves the file; a relative or unquoted value is not taken, nor the
  // home folder itself (a disabled folder).
  WriteDirs(home_ / "cfg", "XDG_PICTURES_DIR=relative/pics\nXDG_DOCUMENTS_DIR=\"$HOME\"\n");
  ::setenv("XDG_CONFIG_HOME", (home_ / "cfg").c_str(), 1);
  // Had the old file still been read, this would give Bilder.
  EXPECT_EQ(UserFolders::Pictures(), home + "/Pictures");
  EXPECT_EQ(UserFolders::Documents(), home + "/Documents");
}

}  // namespace
}  // namespace corvend::engine
