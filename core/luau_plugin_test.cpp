#include "core/luau_plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/script_reentry.h"

namespace corvend::core {
namespace {

TEST(LuauExceptionTest, MessageIsExactlyTheRecordsBytes) {
  const char text[] = "Ошибка: ünïcode \xF0\x9F\x98\x80 and more";
  PluginException record{text, static_cast<int32_t>(sizeof(text) - 1 - 5), 0};  // not 0-terminated
  LuauException fromValue(record);
  LuauException fromPointer(&record);
  const std::string expected(text, sizeof(text) - 1 - 5);
  EXPECT_EQ(fromValue.what(), expected);
  EXPECT_EQ(fromPointer.what(), expected);

  PluginException empty{nullptr, 12, 0};
  EXPECT_STREQ(LuauException(empty).what(), "");
}

TEST(LuauMemoryCategoryDumpItemTest, ShortNameKeepsTheBaseNameOfEachPart) {
  struct Case {
    const char* name;
    const char* shortName;
  };
  const Case cases[] = {
      {"lua/shared/foo.lua,vm/gc.heap", "foo,gc"},
      {"plain", "plain"},
      {"a.b.c", "a.b"},
      {",x/y.z", "y"},       // no comma before the first non-empty result
      {"a,,b", "a,,b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    LuauMemoryCategoryDumpItem item(c.name, 0);
    EXPECT_EQ(item.ShortName(), c.shortName) << c.name;
    item.Name = "changed/later.txt";
    EXPECT_EQ(item.ShortName(), c.shortName) << "computed once: " << c.name;
  }
}

TEST(LuauPluginTest, TableCopyRejectsElementTypesOfTheWrongWidth) {
  // Checked before the plugin is reached, so no library is needed.
  EXPECT_THROW(LuauPlugin::CopyTableToArray<uint16_t>(nullptr, POD_INT32, 4, -1),
               std::invalid_argument);
  EXPECT_THROW(LuauPlugin::CopyTableToArray<float>(nullptr, POD_DOUBLE, 4, -1),
               std::invalid_argument);
  EXPECT_THROW(LuauPlugin::CopyTableToArray<double>(nullptr, POD_STRING, 4, -1),
               std::invalid_argument);
  // Right width, wrong kind of number: doubles are not int64s, int32s are not floats.
  EXPECT_THROW(LuauPlugin::CopyTableToArray<int64_t>(nullptr, POD_DOUBLE, 4, -1),
               std::invalid_argument);
  EXPECT_THROW(LuauPlugin::CopyTableToArray<float>(nullptr, POD_INT32, 4, -1),
               std::invalid_argument);
  EXPECT_THROW(LuauPlugin::CopyTableToArray<uint8_t>(nullptr, POD_BOOL, 4, -1),
               std::invalid_argument);
  EXPECT_THROW(LuauPlugin::CopyTableToArray<int32_t>(nullptr, POD_INT32, -1, -1),
               std::invalid_argument);
}

TEST(LuauPluginTest, MissingLibraryIsAClearLoadError) {
  // Binding is once per process, so try it in a child process.
  EXPECT_EXIT(
      {
        LuauPluginNative::SetLibraryPath("/nonexistent/libLuauPlugin.so");
        try {
          LuauPlugin::RunBeginFrameLogic();
        } catch (const PluginLoadError& e) {
          const std::string message = e.what();
          std::exit(message.find("/nonexistent/libLuauPlugin.so") != std::string::npos ? 3 : 4);
        }
        std::exit(5);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(ScriptReentryTest, AFlatCallsWindowRefusesEveryUseOfAStateAndAWatchedOneRecordsScriptRuns) {
  using Mode = ScriptReentry::Mode;
  {
    // Refused before the plugin is reached (none is loaded here): runs and pushes alike.
    const ScriptReentry::Scope closed(Mode::Closed);
    EXPECT_THROW(LuauPlugin::RunThread(nullptr, 0), ScriptReentryRefused);
    EXPECT_TRUE(closed.Entered());
    const double v = 1;
    EXPECT_THROW(LuauPlugin::PushValueToThread(nullptr, POD_DOUBLE, &v, 0), ScriptReentryRefused);
    EXPECT_THROW(LuauPluginRaw::Pop(nullptr, 1), ScriptReentryRefused);
  }
  const ScriptReentry::Scope watched(Mode::Watched);
  ScriptReentry::BeforeStateUse();  // a push: no script code
  EXPECT_FALSE(watched.Entered());
  {
    // A nested window (a flat call from the listener) keeps its own record and
    // restores the outer's when it closes.
    const ScriptReentry::Scope closed(Mode::Closed);
    EXPECT_FALSE(closed.Entered());
    EXPECT_THROW(ScriptReentry::BeforeStateUse(), ScriptReentryRefused);
  }
  EXPECT_FALSE(watched.Entered());
  ScriptReentry::BeforeScript();
  EXPECT_TRUE(watched.Entered());
  {
    const ScriptReentry::Scope open(Mode::Open);
    ScriptReentry::BeforeScript();
    EXPECT_FALSE(open.Entered());
  }
  EXPECT_TRUE(watched.Entered());
}

}  // namespace
}  // namespace corvend::core
