/*
 * Checks path and directive handling on plain values, with no host or plugin started. Tables of
 * inputs and expected results go through the static path functions, and a script object is given
 * its directive lists by hand.
 */
#include <gtest/gtest.h>

#include "core/corvend_script.h"
#include "core/luau_core.h"
#include "core/luau_script.h"

namespace corvend::core {
namespace {

TEST(RequirePathTest, ResolvesRelativeAndPackageRootNames) {
  struct Case {
    const char* from;
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"shared/util.lua", "./math", "shared/math.lua"},
      {"shared/ui/button.lua", "../math", "shared/math.lua"},
      {"main.lua", "./x", "x.lua"},
      {"main.lua", "../x", "x.lua"},  // fewer parts than dropped
      {"Shared/UI/Button.lua", "Assets/Shared/X", "shared/x.lua"},
      {"", "a\\b", "a/b.lua"},
      {"", "Assets/Foo.LUA", "foo.lua"},
      {"a/b/c.lua", "../../d", "a/../d.lua"},  // only one leading "../" is resolved
      {"assets/Game/Main.lua", "./Lib/Util", "game/lib/util.lua"},
      {"shared/util.lua", "plain", "plain.lua"},  // a bare name: from the package root
  };
  // The streamed text names the failing pair, as the loop would otherwise report the same source
  // line for any case.
  for (const Case& c : cases) {
    EXPECT_EQ(LuauCore::GetRequirePath(c.from, c.name), c.path) << c.from << " + " << c.name;
  }
}

TEST(RequirePathTest, TidyPathRules) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"assetsFoo", "foo.lua"},        // "assets" dropped even without a slash
      {"ASSETS/x.lua", "x.lua"},
      {"../../y", "y.lua"},
      {"..\\z", "z.lua"},
      {"//p/Q.Lua", "p/q.lua"},
      {"dir\\File", "dir/file.lua"},
  };
  for (const Case& c : cases) EXPECT_EQ(LuauCore::GetTidyPathNameForLuaFile(c.in), c.out) << c.in;
}

// Unlike the tidy path, this one keeps the case of the letters. It adds ".lua" only where the file
// name has no extension, so "y.ts" stays as it is.
TEST(LuauScriptTest, CleanupFilePath) {
  EXPECT_EQ(LuauScript::CleanupFilePath("Assets/Foo"), "Foo.lua");
  EXPECT_EQ(LuauScript::CleanupFilePath("assets/x/y.ts"), "x/y.ts");
  EXPECT_EQ(LuauScript::CleanupFilePath("Shared/z.lua"), "Shared/z.lua");
  EXPECT_EQ(LuauScript::CleanupFilePath("a.b/c"), "a.b/c.lua");  // the extension is the file's
}

TEST(CorvendScriptTest, DirectivesAndTheirValues) {
  CorvendScript script;
  EXPECT_FALSE(script.HasDirective("native"));
  EXPECT_FALSE(script.GetDirectiveValue("native"));
  // "native" is listed twice on purpose: with the values "1", "yes", "2" below, the answer has to
  // be "1", the value at its first place.
  script.m_directives = std::vector<std::string>{"native", "strict", "native"};
  EXPECT_TRUE(script.HasDirective("native"));
  EXPECT_FALSE(script.HasDirective("Native"));
  EXPECT_FALSE(script.GetDirectiveValue("native"));  // no values array
  // Two values for three directives cannot be paired by position, so even "native", which has a
  // value at its index, answers nothing.
  script.m_directiveValues = std::vector<std::string>{"1", "yes"};
  EXPECT_FALSE(script.GetDirectiveValue("native"));  // lengths differ
  script.m_directiveValues = std::vector<std::string>{"1", "yes", "2"};
  EXPECT_EQ(script.GetDirectiveValue("native"), "1");
  EXPECT_EQ(script.GetDirectiveValue("strict"), "yes");
  EXPECT_FALSE(script.GetDirectiveValue("missing"));
}

}  // namespace
}  // namespace corvend::core
