#include "core/luau_plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

}  // namespace
}  // namespace corvend::core
