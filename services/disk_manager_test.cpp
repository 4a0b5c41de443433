// DiskManager on real files in a folder of this process's own.
#include "services/disk_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/engine/application.h"
#include "platform/engine/detail/engine_test_support.h"

namespace corvend::services {
namespace {

namespace fs = std::filesystem;

// Builds a real folder tree for each test: "data" becomes the persistent data path, and its
// sibling "outside" holds a file that no operation may touch. The process id in the name keeps
// test processes running side by side apart, and the first remove_all clears what an earlier run
// with the same id left. TearDown puts the saved path back, so later tests do not inherit a
// deleted folder.
class DiskTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    base_ = fs::temp_directory_path() / ("corvend-disk-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    data_ = base_ / "data";
    outside_ = base_ / "outside";
    fs::create_directories(data_);
    fs::create_directories(outside_);
    Put(outside_ / "secret.txt", "secret");
    saved_ = engine::Application::persistentDataPath();
    engine::Application::SetPersistentDataPath(data_.string());
  }
  void TearDown() override {
    engine::Application::SetPersistentDataPath(saved_);
    fs::remove_all(base_);
    EngineTest::TearDown();
  }
  static void Put(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string Get(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool LoggedError() const { return Logged(engine::LogType::Error, "DiskManager: "); }

  fs::path base_, data_, outside_;
  std::string saved_;
};

TEST_F(DiskTest, WritesReadsAndMakesFolders) {
  EXPECT_EQ(DiskManager::ReadFile("missing.txt"), "");
  EXPECT_FALSE(LoggedError());  // a missing file is quiet

  EXPECT_TRUE(DiskManager::WriteFile("a.txt", "first"));
  EXPECT_TRUE(DiskManager::WriteFile("a.txt", "héllo\nworld"));  // replaces the file
  EXPECT_EQ(DiskManager::ReadFile("a.txt"), "héllo\nworld");
  EXPECT_EQ(DiskManager::ReadFile("./sub/../a.txt"), "héllo\nworld");  // "." and ".." inside stay inside
  EXPECT_TRUE(DiskManager::WriteFile("empty.txt", ""));
  EXPECT_EQ(DiskManager::ReadFile("empty.txt"), "");
  EXPECT_FALSE(LoggedError());

  // The temporary file is opened beside the target, so a missing folder fails at that open.
  EXPECT_FALSE(DiskManager::WriteFile("saves/slot1.json", "{}"));  // the folder is not made
  EXPECT_TRUE(LoggedError());
  DiskManager::EnsureDirectory("saves/deep");
  EXPECT_TRUE(fs::is_directory(data_ / "saves" / "deep"));
  EXPECT_TRUE(DiskManager::WriteFile("saves/slot1.json", "{}"));
  EXPECT_EQ(Get(data_ / "saves" / "slot1.json"), "{}");

  // Only the targets are left: no temporary file stays behind, after a failure neither.
  EXPECT_FALSE(DiskManager::WriteFile("saves", "x"));  // a folder is not replaced
  EXPECT_FALSE(DiskManager::WriteFile("", "x"));
  // Opening a folder read-only succeeds; the regular-file check is what answers "" here.
  EXPECT_EQ(DiskManager::ReadFile("saves"), "");
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(data_)) names.push_back(e.path().filename().string());
  // Directory iteration has no specified order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "deep", "empty.txt", "saves", "slot1.json"}));
}

TEST_F(DiskTest, NothingOutsideTheFolderIsReadWrittenOrMade) {
  fs::create_directory_symlink(outside_, data_ / "link_out");
  fs::create_symlink(outside_ / "secret.txt", data_ / "secret_link");
  fs::create_directory(data_ / "inner");
  fs::create_directory_symlink(data_ / "inner", data_ / "link_in");
  const std::string sibling = "../" + outside_.filename().string() + "/secret.txt";
  // Ways out of the folder: ".." steps, an absolute path, a link to a folder, a link to a file,
  // and ".." after a link that itself stays inside. The last entry gives its length of 3 because a
  // plain literal would end at the NUL and become the valid name "a".
  const std::string refused[] = {
      "../outside/secret.txt", sibling, "a/../../outside/secret.txt", outside_.string() + "/secret.txt",
      "link_out/secret.txt", "secret_link", "link_in/../../outside/secret.txt", std::string("a\0b", 3),
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    // Cleared before each operation, so that an error from the previous one cannot satisfy the
    // next expectation.
    logged.clear();
    EXPECT_EQ(DiskManager::ReadFile(path), "");
    EXPECT_TRUE(LoggedError());
    logged.clear();
    EXPECT_FALSE(DiskManager::WriteFile(path, "overwritten"));
    EXPECT_TRUE(LoggedError());
    logged.clear();
    DiskManager::EnsureDirectory(path + "/made");
    EXPECT_TRUE(LoggedError());
  }
  EXPECT_EQ(Get(outside_ / "secret.txt"), "secret");
  // One entry means that neither a temporary file nor a "made" folder was left beside the secret.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_symlink(data_ / "secret_link"));  // not replaced by the refused write

  // A link that stays inside is followed.
  EXPECT_TRUE(DiskManager::WriteFile("link_in/x.txt", "in"));
  // Read at the link's target rather than through the link, which shows where the text really
  // landed.
  EXPECT_EQ(Get(data_ / "inner" / "x.txt"), "in");
}

}  // namespace
}  // namespace corvend::services
