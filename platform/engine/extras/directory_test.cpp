// Directory: real folders under a temporary root; nothing outside the two folders.

#include "platform/engine/extras/directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/engine/application.h"
#include "platform/engine/detail/engine_test_support.h"

namespace corvend::engine {
namespace {
namespace fs = std::filesystem;

// Runs Directory against real folders on disk and checks what FileBrowser answers, with and
// without a hook. The fixture builds three sibling folders under one root, "data", "cache" and
// "outside", and hands only the first two to Application, so "outside" is a real target that must
// stay untouched. Each fixture test starts from a fresh tree and works through it step by step,
// later checks relying on what earlier lines made. The wildcard test is pure string matching and
// needs no fixture.
class DirectoryTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The process id keeps test processes running side by side apart: id 4242 gives
    // "corvend-dir-test-4242". An id can come round again, so leftovers of a killed run are
    // removed before the folders are made.
    base = fs::temp_directory_path() / ("corvend-dir-test-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "data");
    fs::create_directories(base / "cache");
    fs::create_directories(base / "outside");
    std::ofstream(base / "outside" / "secret.txt") << "x";
    Application::SetPersistentDataPath((base / "data").string());
    Application::SetTemporaryCachePath((base / "cache").string());
  }
  void TearDown() override {
    fs::remove_all(base);
    EngineTest::TearDown();
  }
  fs::path base;
};

TEST_F(DirectoryTest, CreatesListsMovesAndDeletesInsideItsFolders) {
  const std::string made = Directory::CreateDirectory("saves/slot1");  // relative: under persistent data
  // The temporary root may itself be reached through a link, so the expected path is made
  // canonical too; the plain joined path could differ from what is returned.
  EXPECT_EQ(made, fs::canonical(base / "data" / "saves" / "slot1").string());
  std::ofstream(base / "data" / "saves" / "slot1" / "a.sav") << "1";
  std::ofstream(base / "data" / "saves" / "b.txt") << "2";
  Directory::CreateDirectory((base / "cache" / "thumbs").string());
  EXPECT_TRUE(Directory::Exists("saves"));
  EXPECT_TRUE(Directory::Exists((base / "cache" / "thumbs").string()));
  EXPECT_EQ(Directory::GetDirectories("saves"), std::vector<std::string>{made});
  EXPECT_EQ(Directory::GetFiles("saves", "*.sav", SearchOption::AllDirectories),
            std::vector<std::string>{made + "/a.sav"});
  // Top level only: b.txt counts and a.sav, one folder down, does not. The next line adds the
  // folder slot1, which makes two.
  EXPECT_EQ(Directory::GetFiles("saves").size(), 1u);
  EXPECT_EQ(Directory::GetFileSystemEntries("saves").size(), 2u);
  EXPECT_THROW(Directory::Delete("saves"), std::runtime_error);  // not empty
  Directory::Move("saves/slot1", "saves/slot2");
  EXPECT_FALSE(Directory::Exists("saves/slot1"));
  EXPECT_TRUE(fs::exists(base / "data" / "saves" / "slot2" / "a.sav"));
  Directory::Delete("saves", true);
  EXPECT_FALSE(fs::exists(base / "data" / "saves"));
  EXPECT_THROW(Directory::GetFiles("missing"), std::runtime_error);
}

TEST_F(DirectoryTest, RefusesEveryPathOutsideItsFolders) {
  fs::create_symlink(base / "outside", base / "data" / "link");
  const std::string outside = (base / "outside").string();
  // The relative forms climb from data to its sibling; "datax" merely begins with the same letters
  // as "data", so comparing paths as plain text prefixes would let it through.
  const std::string refused[] = {outside, "../outside", "saves/../../outside", "link", "link/inner",
                                 (base / "data" / "link").string(), "/etc", (base / "datax").string()};
  for (const std::string& p : refused) {
    EXPECT_THROW(Directory::GetFiles(p), DirectoryAccessError) << p;
    EXPECT_THROW(Directory::CreateDirectory(p + "/made"), DirectoryAccessError) << p;
    EXPECT_THROW(Directory::Delete(p, true), DirectoryAccessError) << p;
    EXPECT_FALSE(Directory::Exists(p)) << p;
  }
  EXPECT_THROW(Directory::Move("../outside", "moved"), DirectoryAccessError);
  // x does not exist, yet the access error is expected: a forbidden destination must not surface
  // as a missing source.
  EXPECT_THROW(Directory::Move("x", "../outside/x"), DirectoryAccessError);
  // The folders themselves are not deleted or moved.
  EXPECT_THROW(Directory::Delete(".", true), DirectoryAccessError);
  EXPECT_THROW(Directory::Delete((base / "cache").string(), true), DirectoryAccessError);
  EXPECT_TRUE(fs::exists(base / "outside" / "secret.txt"));
  EXPECT_FALSE(fs::exists(base / "outside" / "made"));
  // Deleting a tree that holds a link removes the link, not what it points at.
  Directory::CreateDirectory("tree");
  fs::create_symlink(base / "outside", base / "data" / "tree" / "out");
  Directory::Delete("tree", true);
  EXPECT_TRUE(fs::exists(base / "outside" / "secret.txt"));
  // Without folders set, nothing is allowed.
  Application::SetPersistentDataPath("");
  Application::SetTemporaryCachePath("");
  EXPECT_THROW(Directory::GetFiles((base / "data").string()), DirectoryAccessError);
}

TEST(DirectoryPattern, Wildcards) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {{"a.sav", "*.sav", true},    {"a.sav.bak", "*.sav", false}, {"slot1", "slot?", true},
               {"slot12", "slot?", false},  {"", "*", true},               {"abc", "a*c*", true},
               {"aaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*c", false}};
  // The pattern must cover the whole name, so "*.sav" fails on "a.sav.bak". The long row of a's
  // ends in b, and a matcher that retried every way of splitting the row among the stars would
  // take far too long to answer false.
  for (const Case& c : cases) EXPECT_EQ(Directory::MatchesPattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
}

TEST_F(DirectoryTest, FileBrowserAnswersNoFileChosenAtOnce) {
  EXPECT_TRUE(FileBrowser::OpenFilePanel("Open", "", "png", true).empty());
  EXPECT_TRUE(FileBrowser::OpenFolderPanel("Pick", "", false).empty());
  EXPECT_EQ(FileBrowser::SaveFilePanel("Save", "", "x", "txt"), "");
  EXPECT_TRUE(Logged(LogType::Warning, "no file chosen"));
}

TEST_F(DirectoryTest, ATestHookAnswersTheOpenFileDialog) {
  std::vector<OpenFileRequest> asked;
  // The hook holds a reference to asked, so it has to be taken out again before this test returns.
  FileBrowser::SetOpenFileHookForTesting([&](const OpenFileRequest& r) {
    asked.push_back(r);
    return std::vector<std::string>{"/tmp/picked.png"};
  });
  EXPECT_EQ(FileBrowser::OpenFilePanel("Open", "/tmp", "png", true), std::vector<std::string>{"/tmp/picked.png"});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Open");
  EXPECT_EQ(asked[0].directory, "/tmp");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].extensions, std::vector<std::string>{"png"});
  EXPECT_TRUE(asked[0].multiselect);
  // Without the hook: no file, as before.
  FileBrowser::SetOpenFileHookForTesting(nullptr);
  EXPECT_TRUE(FileBrowser::OpenFilePanel(OpenFileRequest{"Open", "", {}, false}).empty());
  EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
}  // namespace corvend::engine
