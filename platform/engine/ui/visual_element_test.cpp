/*
 * Exercises the element tree without an engine: elements are made directly and linked by hand. The
 * first test builds one small tree and keeps changing it, so later counts depend on earlier moves.
 * The second switches display, visibility and enabled state one after another and watches whether
 * a click still gets through. The local references keep elements alive after they leave the tree.
 */
#include "platform/engine/ui/visual_element.h"

#include <gtest/gtest.h>

namespace corvend::engine {
namespace {

using object::MakeRef;

TEST(VisualElementTest, TreeQueriesAndClasses) {
  auto root = MakeRef<VisualElement>("root");
  auto menu = MakeRef<VisualElement>("menu");
  auto play = MakeRef<VisualElement>("play");
  auto quit = MakeRef<VisualElement>("quit");
  auto nested = MakeRef<VisualElement>("play");
  play->AddToClassList("button");
  quit->AddToClassList("button");
  quit->AddToClassList("danger");
  nested->AddToClassList("button");
  root->Add(menu);
  menu->Add(play);
  menu->Add(quit);
  quit->Add(nested);

  // Two elements are named "play"; the one under menu is met before the one nested in quit.
  EXPECT_EQ(root->Q("play"), play.get()) << "depth first, the first match";
  EXPECT_EQ(root->Q("", "danger"), quit.get());
  EXPECT_EQ(root->Q("play", "danger"), nullptr);
  EXPECT_EQ(root->Query("", "button").size(), 3u);
  EXPECT_EQ(root->Query("play").size(), 2u);
  EXPECT_EQ(menu->Q("menu"), nullptr) << "the element itself is not searched";
  quit->ToggleInClassList("danger");
  EXPECT_FALSE(quit->ClassListContains("danger"));

  // Moving: adding an element elsewhere takes it from its old parent.
  root->Insert(0, quit);
  // quit took its nested child along, so menu keeps play alone and root now holds quit, then menu.
  EXPECT_EQ(menu->childCount(), 1);
  EXPECT_EQ(root->ElementAt(0), quit.get());
  EXPECT_EQ(quit->parent(), root.get());
  // root is reached from nested through quit, so the upward check in Insert rejects it.
  EXPECT_THROW(nested->Add(root), std::invalid_argument) << "no cycles";
  EXPECT_THROW(menu->Remove(quit.get()), std::invalid_argument);
  EXPECT_THROW(menu->RemoveAt(5), std::out_of_range);
  quit->RemoveFromHierarchy();
  EXPECT_EQ(quit->parent(), nullptr);
  EXPECT_EQ(root->childCount(), 1);

  // A template's children go into its content container.
  auto tmpl = MakeRef<TemplateContainer>("Dialog");
  auto body = MakeRef<VisualElement>("body");
  tmpl->Add(body);
  // Has to follow the Add above: with body already set as container, adding body would be sent to
  // body itself and throw.
  tmpl->SetContentContainer(body.get());
  tmpl->Add(MakeRef<VisualElement>("line"));
  EXPECT_EQ(body->childCount(), 1);
  EXPECT_EQ(tmpl->Q("line")->parent(), body.get());
}

TEST(VisualElementTest, DisplayVisibilityEnabledAndClickable) {
  auto root = MakeRef<VisualElement>("root");
  auto child = MakeRef<VisualElement>("child");
  root->Add(child);
  int clicks = 0;
  auto click = MakeRef<Clickable>([&] { ++clicks; });
  click->SetTarget(child.get());
  EXPECT_TRUE(click->SimulateClick());

  root->style.display = DisplayStyle::None;
  EXPECT_FALSE(child->visible()) << "a hidden parent hides its children";
  EXPECT_FALSE(click->SimulateClick());
  // Undefined means not set inline, which displayed() treats as shown.
  root->style.display = StyleKeyword::Undefined;
  child->SetVisible(false);
  EXPECT_FALSE(child->visible());
  // Clears the child's own setting, so that the disabled root alone stops the next click.
  child->style.visibility = StyleKeyword::Undefined;
  root->SetEnabled(false);
  EXPECT_TRUE(child->enabledSelf());
  EXPECT_FALSE(child->enabledInHierarchy());
  EXPECT_FALSE(click->SimulateClick());
  root->SetEnabled(true);
  EXPECT_TRUE(click->SimulateClick());
  // Of the four clicks tried, the first and the last went through.
  EXPECT_EQ(clicks, 2);

  StyleLength w = Length::Percent(50);
  EXPECT_TRUE(w.isSet());
  EXPECT_EQ(w.value.unit, LengthUnit::Percent);
  EXPECT_EQ(static_cast<int>(DisplayStyle::None), 1);
}

}  // namespace
}  // namespace corvend::engine
