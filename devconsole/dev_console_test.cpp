#include "devconsole/dev_console.h"

#include <gtest/gtest.h>

#include "platform/engine/detail/engine_test_support.h"

namespace corvend::devconsole {
namespace {

class DevConsoleTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    DevConsole::Reset();
  }
  void TearDown() override {
    DevConsole::Reset();
    EngineTest::TearDown();
  }
};

TEST(CommandTest, CreateSplitsAliasesAndRunsTheCallback) {
  int runs = 0;
  auto c = Command::Create("Stats Set", "a,b,,c", "help", [&] { ++runs; });
  EXPECT_EQ(c->Aliases, (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Command::Create("x", "", "", nullptr)->Aliases, std::vector<std::string>{""});
  c->callback({});
  EXPECT_EQ(runs, 1);
  c->FixName();
  c->FixAliases();
  EXPECT_EQ(c->Name, "statsset");
  EXPECT_EQ(c->Aliases, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(DevConsoleTest, AddCommandRules) {
  EXPECT_THROW(DevConsole::AddCommand(nullptr), std::invalid_argument);
  EXPECT_TRUE(DevConsole::AddCommand(Command::Create("Fly", "F, soar", "", nullptr)));
  EXPECT_TRUE(DevConsole::GetCommand("fly")->IsCustomCommand);
  struct Case {
    const char* name;
    const char* aliases;
    bool added;
  };
  for (const Case& c : std::vector<Case>{
           {"fly", "", false},        // name taken
           {"  ", "", false},         // empty once fixed
           {"hover", "SOAR", false},  // alias clash, any case
           {"f", "", true},           // a name may equal an alias
           {"walk", "fly", true},     // an alias may equal a name
       })
    EXPECT_EQ(DevConsole::AddCommand(Command::Create(c.name, c.aliases, "", nullptr)), c.added) << c.name;
  EXPECT_EQ(DevConsole::GetCommand("Soar")->Name, "fly");
  EXPECT_EQ(DevConsole::GetCommand("nothing"), nullptr);
  EXPECT_EQ(DevConsole::AddCommand(Command::Create("devonly", "", "", nullptr), true),
            engine::Debug::isDebugBuild());
}

TEST_F(DevConsoleTest, EnableHooksTheLogAndOpenOnlyWhenEnabled) {
  int enabled = 0, opened = 0;
  DevConsole::OnConsoleEnabled().Add([&] { ++enabled; });
  DevConsole::OnConsoleOpened().Add([&] { ++opened; });
  DevConsole::OpenConsole();
  EXPECT_FALSE(DevConsole::IsOpen());
  DevConsole::AddServerLogLine("old");
  DevConsole::EnableConsole();
  EXPECT_EQ(enabled, 1);
  EXPECT_TRUE(DevConsole::ServerLog().empty());
  engine::Debug::Log("hello console");
  ASSERT_FALSE(DevConsole::ClientLog().empty());
  EXPECT_EQ(DevConsole::ClientLog().back(), "hello console");
  DevConsole::OpenConsole();
  DevConsole::OpenConsole();
  EXPECT_TRUE(DevConsole::IsOpen());
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace corvend::devconsole
