/*
 * Checks the preference store through real files in a temporary folder: values that must survive a
 * save and a load, texts the reader must refuse, and a save that fails. The store and its path are
 * static, so the fixture points them at its own file and empties the store around each test. The
 * last two tests go through the console component, which writes its settings out at quit and takes
 * them from the store when a new console is created. They therefore need a Reset between one
 * console and the next.
 */
#include "devconsole/dev_console_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "devconsole/dev_console.h"
#include "platform/engine/application.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/ui_registration.h"
#include "platform/engine/scene_object.h"

namespace corvend::devconsole {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps the bytes as
// written, so comparing with Serialize is exact.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is flushed and closed on return, so a Load called right after sees the whole text.
// Earlier content is dropped, and the folder must already exist.
void WriteFile(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

class DevConsoleDataTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    engine::RegisterUITypes();
    EngineTest::SetUp();
    DevConsole::Reset();
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("corvend-devconsole-data-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = dir_ / "devconsole.dat";
    DevConsoleData::SetFilePath(file_.string());
    DevConsoleData::Clear();
  }
  void TearDown() override {
    DevConsole::Reset();
    DevConsoleData::Clear();
    DevConsoleData::SetFilePath({});
    // With an error code remove_all does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    EngineTest::TearDown();
  }
  fs::path dir_, file_;
};

TEST_F(DevConsoleDataTest, EveryValueTypeRoundTripsThroughTheFile) {
  // One entry per alternative of the variant, with values that are easy to lose: the lowest int32
  // (spelled as a subtraction because 2147483648 does not fit an int), a float with no exact
  // decimal form, a list whose order and duplicate "b" matter, an empty map key, and an empty
  // KeyBindings that only its type tag can tell from another empty container.
  const PreferenceMap values{
      {"b", true},
      {"i", int32_t{-2147483647 - 1}},
      {"f", 0.1f},
      {"s", std::string("tab\tquote\" \xC3\xA9")},
      {"list", StringList{"b", "a", "b", ""}},
      {"set", StringSet{"x", "y"}},
      {"map", StringMap{{"fps", "Time.deltaTime"}, {"", "empty key"}}},
      {"keys", KeyBindings{{engine::Key::F5, "help"}, {engine::Key::Space, "print \"hi\""}}},
      {"emptyKeys", KeyBindings{}},
  };
  for (const auto& [key, value] : values) DevConsoleData::SetObject(key, value);
  DevConsoleData::Save();
  // The name must match the one Save builds from the path and process id; otherwise this check
  // passes without testing anything.
  EXPECT_FALSE(fs::exists(file_.string() + ".tmp" + std::to_string(::getpid())));
  // Emptied first, so the comparison below can only succeed with values that came from the file.
  DevConsoleData::Clear();
  DevConsoleData::Load();
  EXPECT_EQ(DevConsoleData::Entries(), values);
  // The same text again: nothing drifts through a second round.
  EXPECT_EQ(DevConsoleData::Serialize(DevConsoleData::Entries()), ReadFile(file_));
}

TEST_F(DevConsoleDataTest, GetObjectGivesTheDefaultForAMissingKeyOrAnotherType) {
  DevConsoleData::SetObject("DevConsole.statsFontSize", std::string("24"));
  DevConsoleData::SetObject("n", int32_t{7});
  // The stored alternative is a string, so get_if for int32_t finds nothing and 18 comes back,
  // even though the text reads as a number.
  EXPECT_EQ(DevConsoleData::GetObject<int32_t>("DevConsole.statsFontSize", 18), 18);
  EXPECT_EQ(DevConsoleData::GetObject<int32_t>("n", 1), 7);
  EXPECT_EQ(DevConsoleData::GetObject<float>("n", 2.5f), 2.5f);  // no conversion between types
  EXPECT_EQ(DevConsoleData::GetObject<bool>("missing", true), true);
}

TEST_F(DevConsoleDataTest, AFileThatIsNotAStoreIsDeletedAndTheStoreKept) {
  // The smallest valid file. Most refused texts below differ from it in one detail, so its
  // acceptance shows that the detail is what gets them refused.
  const std::string good = R"({"format":1,"values":{"a":{"type":"bool","value":true}}})";
  ASSERT_TRUE(DevConsoleData::Parse(good));
  // Balanced brackets a thousand deep must be refused without recursing until the stack runs out.
  // The string needs a name because the table below keeps only a pointer into it.
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  // Several rows sit just past a limit: 2147483648 is one above the largest int32, and 1e300 is a
  // valid double but too large for a float. A repeated set item is refused, not merged.
  const char* refused[] = {
      "",
      "garbage \x01\x02",
      "[]",
      R"({"format":2,"values":{}})",
      R"({"format":1})",
      R"({"format":1,"values":{},"extra":0})",
      R"({"format":1,"values":{"a":{"type":"object","value":{}}}})",
      R"({"format":1,"values":{"a":{"type":"bool","value":1}}})",
      R"({"format":1,"values":{"a":{"type":"int32","value":2147483648}}})",
      R"({"format":1,"values":{"a":{"type":"int32","value":1.5}}})",
      R"({"format":1,"values":{"a":{"type":"float","value":1e300}}})",
      R"({"format":1,"values":{"a":{"type":"stringList","value":["x",1]}}})",
      R"({"format":1,"values":{"a":{"type":"stringSet","value":["x","x"]}}})",
      R"({"format":1,"values":{"a":{"type":"stringMap","value":{"k":["v"]}}}})",
      R"({"format":1,"values":{"a":{"type":"keyBindings","value":{"nokey":"help"}}}})",
      R"({"format":1,"values":{"a":{"type":"keyBindings","value":{"F1":"help"}}}})",  // not the written name
      R"({"format":1,"values":{"a":{"type":"bool","value":true,"more":1}}})",
      R"({"format":1,"values":{"a":{"type":"stringList","value":[["nested"]]}}})",
      deep.c_str(),
  };
  for (const char* text : refused) {
    SCOPED_TRACE(std::string(text).substr(0, 80));
    std::string why;
    EXPECT_FALSE(DevConsoleData::Parse(text, &why));
    EXPECT_FALSE(why.empty());
    DevConsoleData::Clear();
    // A marker set before each Load. Finding it afterwards as the sole entry shows that a refused
    // file neither clears the store nor leaves part of its values in it.
    DevConsoleData::SetObject("kept", int32_t{3});
    WriteFile(file_, text);
    DevConsoleData::Load();
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(DevConsoleData::GetObject<int32_t>("kept", 0), 3);
    EXPECT_EQ(DevConsoleData::Entries().size(), 1u);
  }
  // A missing file changes nothing.
  DevConsoleData::Load();
  EXPECT_EQ(DevConsoleData::GetObject<int32_t>("kept", 0), 3);
}

TEST_F(DevConsoleDataTest, AFailedSaveIsReportedAndLeavesThePreviousFile) {
  // The failure is read back from the console's Client queue, so the console is brought up before
  // anything is saved.
  DevConsole::Init();
  DevConsoleData::SetObject("a", true);
  DevConsoleData::Save();
  const std::string before = ReadFile(file_);
  // A folder in the way of the rename: the save fails, the old file was never truncated.
  DevConsoleData::SetFilePath((dir_ / "blocked").string());
  // A file cannot be renamed over a directory, and the nested folder keeps "blocked" from being
  // replaced as an empty one.
  fs::create_directories(dir_ / "blocked" / "inside");
  DevConsoleData::SetObject("a", false);
  DevConsoleData::Save();
  const std::vector<std::string> lines = DevConsole::console()->QueuedLines(LogContext::Client);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("Failed to save developer console preferences due to an exception."), std::string::npos);
  EXPECT_EQ(ReadFile(file_), before);
  // The temporary file of the failed save would lie beside its target, so the whole folder is
  // searched, whatever name it was given.
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(DevConsoleDataTest, PreferencesSavedAtQuitSetTheNextConsole) {
  DevConsoleComponent* c = DevConsole::console();
  c->_consoleKeyBindings[engine::Key::F5] = "help";
  c->displayLevels[2] = false;
  c->_isDisplayingFps = true;
  c->SetLogTextSize(30);
  c->_isDisplayingStats = false;
  // Three kinds of stat: an expression, which can be stored as text, a visible function and a
  // hidden function. The hidden list also names "gone", which has no stat and must not come back.
  c->_stats["speed"] = DevConsoleComponent::Stat{"player.speed", nullptr, {}};
  c->_stats["frame"] = DevConsoleComponent::Stat{{}, [] { return std::any(1); }, {}};
  c->_stats["hiddenFn"] = DevConsoleComponent::Stat{{}, [] { return std::any(2); }, {}};
  c->_hiddenStats = {"speed", "hiddenFn", "gone"};
  c->_statFontSize = 22;
  // The console saves its preferences on this notice. The Reset and Clear that follow leave the
  // file as the one source for the next console.
  engine::detail::RunQuitNotices();

  DevConsole::Reset();
  DevConsoleData::Clear();
  DevConsoleData::Load();
  DevConsoleComponent* next = DevConsole::console();
  EXPECT_TRUE(DevConsoleData::Entries().empty());  // emptied once read
  EXPECT_EQ(next->_consoleKeyBindings, (KeyBindings{{engine::Key::F5, "help"}}));
  EXPECT_FALSE(next->displayLevels[2].load());
  EXPECT_TRUE(next->displayLevels[0].load());
  EXPECT_TRUE(next->_isDisplayingFps);
  EXPECT_EQ(next->LogTextSize(), 30);
  EXPECT_FALSE(next->_isDisplayingStats);
  ASSERT_TRUE(next->_stats.contains("speed"));
  EXPECT_EQ(next->_stats["speed"].expression, "player.speed");
  EXPECT_FALSE(next->_stats.contains("frame"));  // function stats are not stored
  EXPECT_EQ(std::count(next->_hiddenStats.begin(), next->_hiddenStats.end(), "speed"), 1);
  EXPECT_EQ(std::count(next->_hiddenStats.begin(), next->_hiddenStats.end(), "gone"), 0);
  EXPECT_EQ(next->_statFontSize, 22);
  EXPECT_TRUE(next->_persistStats.empty());  // consumed by the attribute scan
  // The list is read from the file because the new console has already used up its own copy. It
  // holds "frame" but not "hiddenFn": a function stat that was hidden at quit is left out.
  const auto persisted = DevConsoleData::Parse(ReadFile(file_));
  ASSERT_TRUE(persisted);
  EXPECT_EQ(std::get<StringList>(persisted->at("DevConsole.persistStats")), StringList{"frame"});
}

TEST_F(DevConsoleDataTest, OutOfRangeOrWrongTypedPreferencesTakeTheirDefaults) {
  const float defaultTextSize = DevConsole::console()->LogTextSize();
  // Preferences are read when a console is created, so the one made for the default size has to go
  // before the cases can take effect.
  DevConsole::Reset();
  struct Case {
    PreferenceValue textSize, fontSize;
  };
  // 13.9 and 35.5 lie just outside the text size range of 14 to 35, and 0 and -4 are below the
  // smallest font size. The last case has wrong types: an int32 where a float is stored, and a
  // string for an int32.
  for (const Case& c : {Case{13.9f, int32_t{0}}, Case{35.5f, int32_t{-4}}, Case{int32_t{20}, std::string("24")}}) {
    DevConsoleData::SetObject("DevConsole.logTextSize", c.textSize);
    DevConsoleData::SetObject("DevConsole.statsFontSize", c.fontSize);
    DevConsoleData::SetObject("DevConsole.displayFps", std::string("yes"));
    DevConsoleComponent* console = DevConsole::console();
    EXPECT_EQ(console->LogTextSize(), defaultTextSize);
    EXPECT_EQ(console->_statFontSize, DevConsoleComponent::StatDefaultFontSize);
    EXPECT_FALSE(console->_isDisplayingFps);
    EXPECT_EQ(console->_includedUsings, DevConsoleComponent::kDefaultIncludedUsings);
    DevConsole::Reset();
  }
  // The lowest accepted values, 14 and 1, are kept as they are, so both lower bounds are
  // inclusive.
  DevConsoleData::SetObject("DevConsole.logTextSize", 14.0f);
  DevConsoleData::SetObject("DevConsole.statsFontSize", int32_t{1});
  EXPECT_EQ(DevConsole::console()->LogTextSize(), 14.0f);
  EXPECT_EQ(DevConsole::console()->_statFontSize, 1);
}

}  // namespace
}  // namespace corvend::devconsole
