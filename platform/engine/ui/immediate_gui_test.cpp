/*
 * Steps frames with a manual clock to check when passes run and what they leave in the draw list,
 * and calls CalcSize directly to check its character and line counting.
 */
#include "platform/engine/ui/immediate_gui.h"

#include <gtest/gtest.h>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/player_loop.h"

namespace corvend::engine {
namespace {

class ImmediateGuiTest : public testing::EngineTest {};

TEST_F(ImmediateGuiTest, PassesRunAfterLateUpdateEachWithFreshColoursIntoTheFramesDrawList) {
  std::vector<std::string> order;
  const auto late = PlayerLoop::AddHook(PlayerLoopPhase::LateUpdate, 0, "late", [&] { order.push_back("late"); });
  const GUI::PassId first = GUI::AddPass([&] {
    order.push_back("gui");
    GUI::contentColor = Color(1, 0, 0, 1);
    GUI::Box(Rect(1, 2, 3, 4), "red");
  });
  const GUI::PassId second = GUI::AddPass([&] { GUI::Box(Rect(0, 0, 1, 1), "plain", GUI::skin().box); });
  ManualClock clock;
  clock.StepFrame(1.0 / 60);
  EXPECT_EQ(order, (std::vector<std::string>{"late", "gui"}));
  ASSERT_EQ(GUI::DrawList().size(), 2u);
  EXPECT_EQ(GUI::DrawList()[0].text, "red");
  EXPECT_TRUE(GUI::DrawList()[0].contentColor == Color(1, 0, 0, 1));
  EXPECT_TRUE(GUI::DrawList()[1].contentColor == Color(1, 1, 1, 1));  // not the first pass's tint
  // Removing the first pass leaves the second one's id valid, so only its box is drawn in the next
  // frame.
  GUI::RemovePass(first);
  clock.StepFrame(1.0 / 60);
  ASSERT_EQ(GUI::DrawList().size(), 1u);  // last frame's boxes are gone
  EXPECT_EQ(GUI::DrawList()[0].text, "plain");
  // The late hook's lambda holds a reference to the local `order`, so it has to be removed before
  // the test returns.
  GUI::RemovePass(second);
  PlayerLoop::RemoveHook(late);
  clock.StepFrame(1.0 / 60);
  EXPECT_TRUE(GUI::DrawList().empty());
}

TEST(GUIStyleTest, CalcSizeCountsCharactersOfTheLongestLineAndLines) {
  GUIStyle style;
  style.fontSize = 20;
  const float pad = 2 * GUIStyle::kPadding;
  EXPECT_EQ(style.CalcSize("abcd"), Vector2(4 * Text::kCharWidth * 20 + pad, Text::kLineHeight * 20 + pad));
  // Three lines with 2, 6 and 1 characters: the last two bytes encode a single character, and the
  // width follows the 6.
  EXPECT_EQ(style.CalcSize("ab\nabcdef\n\xC3\xA9"),
            Vector2(6 * Text::kCharWidth * 20 + pad, 3 * Text::kLineHeight * 20 + pad));
  style.fontSize = 0;  // the default size
  // Empty text still takes the height of one line.
  EXPECT_EQ(style.CalcSize(""), Vector2(pad, Text::kLineHeight * GUIStyle::kDefaultFontSize + pad));
}

}  // namespace
}  // namespace corvend::engine
