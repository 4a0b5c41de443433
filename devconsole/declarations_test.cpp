// A module that declares one console command and one tracked stat, as any module may.

#include <gtest/gtest.h>

#include "devconsole/declarations.h"
#include "devconsole/dev_console.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/ui/ui_registration.h"

namespace corvend::devconsole {
namespace {

int teleports = 0;
std::string lastPlace;
void Teleport(std::string place, std::int32_t height) {
  ++teleports;
  lastPlace = place + "@" + std::to_string(height);
}
// The aliases and the parameter names each arrive as one comma-separated string and are split.
// Only one help text is given for two parameters, so "height" gets an empty one.
CORVEND_DEVCONSOLE_COMMAND(Teleport, "Tele Port", "tp, warp", "Move the player", false, "place,height",
                           "Where to go");

struct Player {
  static inline std::int32_t health = 42;
};
// The macro turns the member into the text "Player::health", and StatDeclarer keeps what follows
// the last "::". With no name given the stat is called "health", and false puts it on the hidden
// list.
CORVEND_DEVCONSOLE_TRACKED_STAT(Player::health, "", false);

class DeclarationsTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    engine::RegisterUITypes();
    EngineTest::SetUp();
    // Drops a console left from before, so the first facade call in the test makes a new one.
    DevConsole::Reset();
  }
  void TearDown() override {
    DevConsole::Reset();
    EngineTest::TearDown();
  }
};

TEST_F(DeclarationsTest, ADeclaredFunctionBecomesACustomCommandAndADeclaredValueAHiddenStat) {
  auto c = DevConsole::GetCommand("warp");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Name, "teleport");
  EXPECT_TRUE(c->IsCustomCommand);
  EXPECT_EQ(c->ToFormattedString(), "<b>teleport</b> <i>(String)</i><b>place</b> <i>(Int32)</i><b>height</b>");
  EXPECT_EQ(c->Parameters[0].HelpText, "Where to go");
  EXPECT_EQ(c->Parameters[1].HelpText, "") << "fewer help texts than parameters";
  // The quotes keep "the hill" together as one argument, and 12 reaches the function as a number.
  EXPECT_TRUE(DevConsole::RunCommand("tp \"the hill\" 12"));
  EXPECT_EQ(lastPlace, "the hill@12");

  DevConsoleComponent* console = DevConsole::console();
  ASSERT_TRUE(console->_stats.contains("health"));
  EXPECT_EQ(console->_stats.at("health").Desc(), "Reflected");
  EXPECT_EQ(console->_stats.at("health").ToString(), "Int32");
  EXPECT_EQ(console->_hiddenStats, std::vector<std::string>{"health"});
  console->ClearConsole();
  // Changed after the declaration has run: the stat reads the member at each evaluation, so 7 is
  // reported and not 42.
  Player::health = 7;
  EXPECT_TRUE(DevConsole::RunCommand("stats_evaluate health"));
  EXPECT_EQ(console->QueuedLines(LogContext::Client).back(), "\nhealth: 7.");
}

}  // namespace
}  // namespace corvend::devconsole
