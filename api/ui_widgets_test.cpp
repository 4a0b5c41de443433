/*
 * Drives the small UI components with injected mouse, wheel and key input on a canvas and checks
 * what they raise, move or switch. The fixture builds scroll views whose content offset starts at
 * 0, so ContentY reads directly as the distance scrolled. Input takes effect as frames run, and
 * the expected numbers rest on 1/60 s frames and a canvas centre at (400, 300). The fade formula
 * is also called directly, without a scene, and the last test covers a distance condition from the
 * avatar code.
 */
#include "api/ui_widgets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/testing/ui_api_test_support.h"
#include "avatar/canvas_distance_manager.h"
#include "platform/engine/media/camera.h"

namespace corvend::api {
namespace {

using engine::InputInjection;
using engine::Key;
using engine::SceneObject;
using engine::Vector2;

class UIWidgetsTest : public testing::UIApiTest {
 protected:
  void SetUp() override {
    UIApiTest::SetUp();
    canvas = MakeCanvas("Canvas")->sceneObject();
  }
  // A vertical scroll view of 300 x 200 centred at `pos` over content 300 x 1000 whose
  // top starts at the view's top.
  template <class View = engine::ScrollRect>
  View* MakeScrollView(const std::string& name, Vector2 pos) {
    // The view shows 200 of the content's 1000 units, which leaves 800 to scroll.
    SceneObject* view = MakeRect(name, canvas, pos, {300, 200});
    view->AddComponent<engine::RectMask2D>();
    SceneObject* content = MakeRect(name + "Content", view, {0, 0}, {300, 1000});
    // Anchors and pivot all sit at the top centre, so the offset is 0 at the start and grows as
    // the content moves up.
    RT(content)->SetAnchorMin({0.5f, 1});
    RT(content)->SetAnchorMax({0.5f, 1});
    RT(content)->SetPivot({0.5f, 1});
    RT(content)->SetAnchoredPosition({0, 0});
    auto* sr = view->AddComponent<View>();
    sr->content = RT(content);
    sr->horizontal = false;
    sr->movementType = engine::ScrollRect::MovementType::Clamped;
    // With inertia the content would glide on after the input stopped, and later frames would
    // change the offsets being compared.
    sr->inertia = false;
    return sr;
  }
  static float ContentY(engine::ScrollRect* sr) { return sr->content->anchoredPosition().y; }
  void Wheel(Vector2 at, float amount) {
    // Move and wheel are injected together and handled in the same frame, so the wheel lands on
    // the view under `at`.
    InputInjection::MouseMove(at);
    InputInjection::Scroll({0, amount});
    Frame();
  }

  SceneObject* canvas = nullptr;
};

TEST_F(UIWidgetsTest, LongPressClicksOnThePressAndFiresOnceAfterHoldTime) {
  SceneObject* pad = MakeRect("Pad", canvas, {0, 0}, {200, 200});
  auto* press = pad->AddComponent<CorvendLongPress>();
  int clicks = 0;
  std::vector<Vector2> longPresses;
  press->OnClick.Add([&] { ++clicks; });
  press->OnLongPress.Add([&](Vector2 p) { longPresses.push_back(p); });

  struct Case {
    const char* what;
    int heldFrames;   // frames between press and release
    bool dragFirst;   // move past the drag threshold right after the press
    int longPresses;
  };
  // holdTime 0.22 s is 13.2 frames of 1/60 s.
  const Case cases[] = {
      {"a tap", 1, false, 0},
      {"just short of the hold time", 12, false, 0},
      {"held past the hold time", 30, false, 1},
      {"dragged before the hold time", 30, true, 0},
  };
  for (const Case& c : cases) {
    clicks = 0;
    longPresses.clear();
    Press({410, 290});
    EXPECT_EQ(clicks, 1) << c.what << ": the click comes with the press";
    // The new point is still inside the pad, which spans x 300 to 500, so it is the drag and not
    // leaving the pad that cancels the long press.
    if (c.dragFirst) MoveTo({440, 290});
    // The drag move already used one of the held frames: 30 becomes 29, and the total stays the
    // same.
    Frames(c.heldFrames - (c.dragFirst ? 1 : 0));
    Release();
    // Twenty frames are 0.33 s, longer than holdTime, so a long press wrongly left pending after
    // the release would show up.
    Frames(20);
    EXPECT_EQ(clicks, 1) << c.what;
    ASSERT_EQ(static_cast<int>(longPresses.size()), c.longPresses) << c.what;
    if (c.longPresses) {
      EXPECT_EQ(longPresses[0], Vector2(410, 290)) << "where the press began";
    }
    // Brings the pointer back after the drag case, so the next press starts without a leftover
    // movement.
    InputInjection::MouseMove({410, 290});
    Frame();
  }
}

TEST_F(UIWidgetsTest, FadeFollowsTheDistanceFormula) {
  struct Case {
    int minD, maxD, minV, maxV;
    float d, alpha;
  };
  // For 10..20 fading 0 to 1, d = 12.5 gives t = 0.25 and alpha 0.25. In the widest case an
  // integer difference would overflow, while floats give 2^31 / 2^32 = 0.5.
  const Case cases[] = {
      {50, 80, 1, 0, 50, 1.0f},   {50, 80, 1, 0, 65, 0.5f},  {50, 80, 1, 0, 80, 0.0f},
      {50, 80, 1, 0, 20, 2.0f},   {50, 80, 1, 0, 110, -1.0f},  // unclamped beyond the range
      {10, 20, 0, 1, 12.5f, 0.25f},
      {60, 60, 1, 0, 59.9f, 1.0f}, {60, 60, 1, 0, 60, 0.0f},  {60, 60, 1, 0, 500, 0.0f},  // no width: a switch
      {INT32_MIN, INT32_MAX, 1, 0, 0, 0.5f},  // the widest range scene data can hold
  };
  // A bare object is enough here, since AlphaAt reads nothing but the four fade fields.
  UIFadeAtDistance fade;
  for (const Case& c : cases) {
    fade.fadeMinDistance = c.minD;
    fade.fadeMaxDistance = c.maxD;
    fade.fadeMinValue = c.minV;
    fade.fadeMaxValue = c.maxV;
    EXPECT_FLOAT_EQ(fade.AlphaAt(c.d), c.alpha) << c.minD << ".." << c.maxD << " at " << c.d;
  }

  // In the scene: the distance to the main camera, each frame.
  object::Ref<SceneObject> holder = SceneObject::Create("Faded");
  auto* group = holder->AddComponent<engine::CanvasGroup>();
  // Added while no camera exists, so its Start finds none and switches it off.
  auto* lonely = holder->AddComponent<UIFadeAtDistance>();
  Frame();
  EXPECT_FALSE(lonely->enabled()) << "without a main camera it turns itself off";
  object::Ref<SceneObject> cam = SceneObject::Create("Camera");
  // The tag is what lets Camera::main find this camera.
  cam->SetTag(engine::Camera::kMainCameraTag);
  cam->AddComponent<engine::Camera>();
  // A second component is needed because the first looked for the camera before there was one and
  // stays off.
  holder->AddComponent<UIFadeAtDistance>();
  // The camera stays at the origin, so the distance is 65, halfway through the default range of 50
  // to 80.
  holder->transform()->SetPosition({0, 0, 65});
  Frames(2);
  EXPECT_FLOAT_EQ(group->alpha, 0.5f);
}

TEST_F(UIWidgetsTest, ScrollWheelCanBeRedirectedOrIgnored) {
  auto* here = MakeScrollView<CorvendScrollRect>("Here", {-200, 0});
  auto* other = MakeScrollView("Other", {200, 0});
  Frame();
  // The centre of Here: 200 left of the canvas centre at (400, 300).
  const Vector2 overHere{200, 300};

  Wheel(overHere, -40);
  EXPECT_GT(ContentY(here), 0) << "a plain wheel scrolls the view";
  const float start = ContentY(here);

  here->redirectScrollWheelInput = other;
  Wheel(overHere, -40);
  EXPECT_EQ(ContentY(here), start);
  EXPECT_GT(ContentY(other), 0) << "handed to the other view";

  InputInjection::KeyDown(Key::LeftShift);
  Wheel(overHere, -40);
  EXPECT_GT(ContentY(here), start) << "Left Shift going down in the same frame keeps it here";
  const float shifted = ContentY(here);
  // The key is still down but went down in an earlier frame, so the redirect applies again.
  Wheel(overHere, -40);
  EXPECT_EQ(ContentY(here), shifted) << "holding Left Shift is not enough";
  InputInjection::KeyUp(Key::LeftShift);

  // The redirect has to go first, because it takes the wheel before disableScrollWheel is looked
  // at.
  here->redirectScrollWheelInput = nullptr;
  here->disableScrollWheel = true;
  const float otherBefore = ContentY(other);
  Wheel(overHere, -40);
  EXPECT_EQ(ContentY(here), shifted);
  EXPECT_EQ(ContentY(other), otherBefore);

  // Placed exactly over Other and added later to the same canvas, so it lies on top and receives
  // the input at (600, 300).
  auto* fixed = MakeScrollView<ScrollRectNoDrag>("Fixed", {200, 0});
  Frame();
  Press({600, 300});
  MoveTo({600, 330});
  // The pointer ends 80 above the press, a movement that would scroll an ordinary view.
  MoveTo({600, 380});
  Release();
  EXPECT_EQ(ContentY(fixed), 0) << "its content cannot be dragged";
  Wheel({600, 300}, -40);
  EXPECT_GT(ContentY(fixed), 0) << "the wheel still works";
}

TEST_F(UIWidgetsTest, BubblerPassesARowsDragToTheEnclosingViewWithItsTriggerOff) {
  auto* list = MakeScrollView("List", {0, 0});
  // The first 400 px of the content: still under the pointer once the list has moved.
  SceneObject* row = MakeRect("Row", list->content->sceneObject(), {0, 300}, {300, 400});
  auto* trigger = row->AddComponent<engine::EventTrigger>();
  auto* bubbler = row->AddComponent<UIScrollRectEventBubbler>();
  Frame();

  Press({400, 300});
  MoveTo({400, 320});
  EXPECT_TRUE(bubbler->dragging());
  EXPECT_FALSE(trigger->enabled()) << "the row's own trigger is off while dragging";
  MoveTo({400, 360});
  Release();
  // The list counts from y 320, where the drag began, not from the press at 300: 360 - 320 = 40.
  EXPECT_NEAR(ContentY(list), 40, 1e-3) << "the drag moved the enclosing list (from where it began)";
  EXPECT_TRUE(trigger->enabled());
  EXPECT_FALSE(bubbler->dragging());

  Wheel({400, 300}, -40);
  // The wheel step of 40 adds to the 40 already scrolled.
  EXPECT_NEAR(ContentY(list), 80, 1e-3) << "the wheel bubbles up too";

  // Swallowed drags: the list is told a drag began and ended but never moves.
  bubbler->DisableDragEvents = true;
  Press({400, 300});
  MoveTo({400, 320});
  EXPECT_TRUE(list->isDragging());
  MoveTo({400, 380});
  Release();
  EXPECT_FALSE(list->isDragging());
  // The pointer travelled 80 upward, yet the offset is the one the wheel left.
  EXPECT_NEAR(ContentY(list), 80, 1e-3);

  // Disabled mid-drag: the trigger comes back on.
  bubbler->DisableDragEvents = false;
  Press({400, 300});
  MoveTo({400, 320});
  // Stops here if the trigger is still on, since the checks below would then prove nothing.
  ASSERT_FALSE(trigger->enabled());
  bubbler->SetEnabled(false);
  EXPECT_TRUE(trigger->enabled());
  EXPECT_FALSE(bubbler->dragging());
  // Released after the checks, so the trigger was restored by disabling the component and not by
  // OnEndDrag.
  Release();
}

TEST_F(UIWidgetsTest, WorldRaycasterSortsBySortOrder) {
  MakeRect("Below", canvas, {0, 0}, {100, 100});
  auto other = SceneObject::CreateWithRectTransform("WorldCanvas");
  other->AddComponent<engine::Canvas>();
  auto* raycaster = other->AddComponent<WorldRaycaster>();
  MakeRect("Above", other.get(), {0, 0}, {100, 100});
  Frame();
  engine::PointerEventData data(events);
  data.position = {400, 300};
  // Both rectangles cover (400, 300), so the order of the hits depends on the sort orders of the
  // two canvases. The plain canvas ranks between -5 and 5.
  for (const auto& [order, first] : std::vector<std::pair<int, std::string>>{{5, "Above"}, {-5, "Below"}}) {
    raycaster->SortOrder = order;
    EXPECT_EQ(raycaster->sortOrderPriority(), order);
    // Raycasting directly, with no frame in between, shows that a changed SortOrder counts at
    // once.
    const std::vector<engine::RaycastResult> hits = events->RaycastAll(data);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].gameObject->name(), first) << "sort order " << order;
  }
}

TEST_F(UIWidgetsTest, SpinnerTurnsClockwiseAndDistanceConditionSetsItsSquare) {
  SceneObject* spinner = MakeRect("Spinner", canvas);
  spinner->AddComponent<SpinnerAnimation>();
  Frames(60);  // started and turned in its first frame
  // One second at -150 degrees reads as 360 - 150 = 210. The tolerance of 0.5 is below the 2.5
  // degrees of one frame, so a missed frame would fail.
  EXPECT_NEAR(spinner->transform()->localEulerAngles().z, 210.0f, 0.5f) << "-150 degrees in one second";

  object::Ref<SceneObject> sign = SceneObject::Create("Sign");
  auto* condition = sign->AddComponent<avatar::CanvasDistanceCondition>();
  const object::Property* maxDistance = condition->GetType().FindProperty("maxDistance");
  ASSERT_NE(maxDistance, nullptr);
  // Set through the reflected property: 10 is stored as its square, 100, and reading the property
  // gives 10 back.
  maxDistance->SetValue(object::Value(condition), object::Value(10.0f));
  EXPECT_FLOAT_EQ(condition->maxDistanceSqrd, 100.0f);
  EXPECT_FLOAT_EQ(maxDistance->GetValue(object::Value(condition)).Get<float>(), 10.0f);
}

}  // namespace
}  // namespace corvend::api
