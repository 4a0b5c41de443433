/*
 * Checks the dead zone as a pure function, then drives a real stick through its handlers with
 * made-up pointer positions. The fixture builds a 200 by 200 background centred at (500, 300)
 * without a canvas, so 100 pixels equal one stick unit. Each OnChanged event is stored in
 * reports_, which the tests compare with the knob's position. Frames pass only when a test steps
 * the clock.
 */
#include "api/mobile_joystick.h"

#include <gtest/gtest.h>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::api {
namespace {

using engine::Vector2;

TEST(MobileJoystick, DeadZoneAndRange) {
  struct Case {
    Vector2 in;
    float deadZone;
    Vector2 out;
  };
  // The (3, 4) case has length 5 and is divided by it, giving (0.6, 0.8), so direction is kept on
  // both axes.
  const Case cases[] = {
      {{0.1f, 0.0f}, 0.2f, {0.0f, 0.0f}},
      {{0.2f, 0.0f}, 0.2f, {0.0f, 0.0f}},   // at the dead zone: zero
      {{0.5f, 0.0f}, 0.2f, {0.5f, 0.0f}},   // not rescaled above it
      {{0.0f, -2.0f}, 0.2f, {0.0f, -1.0f}},  // beyond the rim: unit length
      {{3.0f, 4.0f}, 0.0f, {0.6f, 0.8f}},
      {{0.0f, 0.0f}, 0.0f, {0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const Vector2 r = MobileJoystick::ApplyDeadZoneToInput(c.in, c.deadZone);
    EXPECT_NEAR(r.x, c.out.x, 1e-5f) << c.in.ToString();
    EXPECT_NEAR(r.y, c.out.y, 1e-5f) << c.in.ToString();
  }
}

class JoystickTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    stickObject_ = engine::SceneObject::CreateWithRectTransform("Stick");  // no canvas: scale 1
    background_ = stickObject_->GetComponent<engine::RectTransform>();
    background_->SetSizeDelta({200, 200});
    background_->SetPosition(engine::Vector3(500, 300, 0));
    knobObject_ = engine::SceneObject::CreateWithRectTransform("Knob");
    knobObject_->transform()->SetParent(stickObject_->transform());
    stickObject_->AddComponent<engine::CanvasGroup>();
    stick_ = stickObject_->AddComponent<MobileJoystick>();
    // Linked by hand; being a child of the stick does not make the object its knob.
    stick_->handle = knobObject_->GetComponent<engine::RectTransform>();
    stick_->deadZone = 0.2f;
    stick_->handleRange = 0.5f;
    stick_->OnChanged.Add([this](Vector2 v, MobileJoystickPhase p) { reports_.push_back({v, p}); });
    // Start finds the background here; without this frame HandleDrag would return early and report
    // nothing.
    clock.StepFrame(0.1);  // Start: hidden
  }
  void TearDown() override {
    // The references are dropped while the engine fixture is still up, before the base class takes
    // it down.
    knobObject_ = stickObject_ = nullptr;
    EngineTest::TearDown();
  }
  // Returns the one shared event, so a reference kept from an earlier call sees the position set
  // by a later one.
  engine::PointerEventData& At(float x, float y) {
    event_.position = {x, y};
    return event_;
  }
  Vector2 Knob() const { return knobObject_->GetComponent<engine::RectTransform>()->anchoredPosition(); }

  engine::Ref<engine::SceneObject> stickObject_, knobObject_;
  // Raw pointers to components of stickObject_, valid only as long as that object lives.
  engine::RectTransform* background_ = nullptr;
  MobileJoystick* stick_ = nullptr;
  std::vector<std::pair<Vector2, MobileJoystickPhase>> reports_;
  engine::PointerEventData event_;
};

TEST_F(JoystickTest, DragReportsAndKnobGlidesBack) {
  EXPECT_FALSE(stick_->JoystickVisible());
  stick_->SetJoystickVisible(true);
  auto& e = At(550, 300);  // half the radius to the right
  stick_->OnBeginDrag(e);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NEAR(reports_[0].first.x, 0.5f, 1e-4f);
  EXPECT_EQ(reports_[0].second, MobileJoystickPhase::Began);
  // (500 - 300) / 100 = 2 is cut to 1, and 1 x 100 x 0.5 puts the knob at 50.
  At(500, 500);  // twice the radius up: unit vector, knob at range x half size
  stick_->OnDrag(e);
  EXPECT_NEAR(reports_.back().first.y, 1.0f, 1e-4f);
  EXPECT_NEAR(Knob().y, 50.0f, 1e-3f);
  stick_->OnEndDrag(e);
  EXPECT_EQ(reports_.back().second, MobileJoystickPhase::Ended);
  EXPECT_EQ(reports_.back().first, Vector2::zero);
  EXPECT_GT(Knob().y, 0.0f);  // still on its way back
  // The bound keeps a glide that never arrives from hanging the test. Exact equality holds
  // afterwards because the last step places the zero vector itself.
  for (int i = 0; i < 400 && Knob().y > 0.0f; ++i) clock.StepFrame(1.0);
  EXPECT_EQ(Knob(), Vector2::zero);
}

TEST_F(JoystickTest, HidingDuringADragEndsIt) {
  stick_->SetJoystickVisible(true);
  // (600 - 500) / 100 = 1, right on the rim.
  auto& e = At(600, 300);
  stick_->OnBeginDrag(e);
  stick_->SetJoystickVisible(false);
  EXPECT_FALSE(stick_->dragging());
  EXPECT_EQ(reports_.back().second, MobileJoystickPhase::Ended);
  EXPECT_EQ(stickObject_->GetComponent<engine::CanvasGroup>()->alpha, 0.0f);
  At(650, 300);
  stick_->OnDrag(e);  // not dragging: nothing
  // Began and the Ended raised by hiding; the late move added nothing.
  EXPECT_EQ(reports_.size(), 2u);
}

}  // namespace
}  // namespace corvend::api
