/*
 * Checks the ease curves as plain functions, then takes tweens through their life on a clock that
 * the test steps by hand. The second test is one sequence on one box: each part relies on the
 * tweens of the part before having ended, so the counts from activeCount and KillAll depend on the
 * order.
 */
#include "platform/engine/ui/tween.h"

#include "platform/engine/time.h"
#include "platform/engine/ui/ui_test_support.h"

namespace corvend::engine {
namespace {

using testing::UITest;
using TweenTest = UITest;

TEST(EaseTest, EndpointsAndShapes) {
  // Walks the enum by number, so an ease added after OutElastic isn't covered until this bound
  // moves.
  for (int e = 0; e <= static_cast<int>(Ease::OutElastic); ++e) {
    EXPECT_NEAR(Evaluate(static_cast<Ease>(e), 0), 0, 1e-6) << e;
    EXPECT_NEAR(Evaluate(static_cast<Ease>(e), 1), 1, 1e-6) << e;
    EXPECT_NEAR(Evaluate(static_cast<Ease>(e), 2), 1, 1e-6) << e << " clamps t";
  }
  struct Case {
    Ease ease;
    float t, want;
  };
  // OutBounce at 0.2 is still in the first arc: 7.5625 * 0.04 = 0.3025.
  for (auto c : {Case{Ease::OutQuad, 0.5f, 0.75f}, Case{Ease::InQuad, 0.5f, 0.25f}, Case{Ease::OutBounce, 0.5f, 0.765625f},
                 Case{Ease::OutBounce, 0.2f, 0.3025f}, Case{Ease::InOutQuad, 0.25f, 0.125f}, Case{Ease::Linear, 0.3f, 0.3f}})
    EXPECT_NEAR(Evaluate(c.ease, c.t), c.want, 1e-5) << static_cast<int>(c.ease) << " at " << c.t;
  EXPECT_GT(Evaluate(Ease::OutBack, 0.7f), 1.0f) << "overshoots";
}

TEST_F(TweenTest, ReachesItsTargetOnTheManualClock) {
  Canvas* canvas = MakeCanvas("Canvas");
  SceneObject* o = MakeRect("Box", canvas->sceneObject(), {0, 0});
  int completed = 0, killed = 0;
  Tween* t = Tween::AnchoredPositionTo(RT(o), {100, -50}, 1.0f);
  t->SetEase(Ease::Linear)->OnComplete([&] { ++completed; })->OnKill([&] { ++killed; });
  clock.StepFrame(0.25);
  EXPECT_NEAR(RT(o)->anchoredPosition().x, 25, 1e-3);
  EXPECT_NEAR(RT(o)->anchoredPosition().y, -12.5f, 1e-3);
  clock.Step(2, 0.25);
  EXPECT_NEAR(RT(o)->anchoredPosition().x, 75, 1e-3);
  EXPECT_EQ(completed, 0);
  // Elapsed reaches 1.05, past the duration of 1, so the end value is set without overshoot.
  clock.StepFrame(0.3);  // past the end
  EXPECT_EQ(RT(o)->anchoredPosition(), Vector2(100, -50)) << "exactly the end value";
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(killed, 1);
  EXPECT_EQ(Tween::activeCount(), 0);

  // Delay, an ease, scaled time; unscaled tweens ignore the time scale.
  auto* image = o->AddComponent<Image>();
  Tween* fade = Tween::GraphicAlphaTo(image, 0, 1.0f);
  fade->SetDelay(0.5f)->SetEase(Ease::OutQuad);
  Tween* grow = Tween::LocalScaleTo(o->transform(), {2, 2, 2}, 1.0f);
  grow->SetUpdate(true)->SetEase(Ease::Linear);
  // Four steps of 0.25 are 1 s of real time but 0.5 s scaled: grow finishes while fade has only
  // used up its delay.
  Time::SetTimeScale(0.5f);
  clock.Step(4, 0.25);  // 0.5 s scaled: the delay only
  EXPECT_FLOAT_EQ(image->color.a, 1.0f);
  EXPECT_FLOAT_EQ(o->transform()->localScale().x, 2.0f);
  clock.Step(4, 0.25);  // 0.5 s into the fade
  // OutQuad at 0.5 is 0.75, which leaves an alpha of 0.25.
  EXPECT_NEAR(image->color.a, 1 - Evaluate(Ease::OutQuad, 0.5f), 1e-4);
  Time::SetTimeScale(1.0f);

  // Kill where it is, or jump to the end; a destroyed target ends its tweens silently.
  int fadeDone = 0;
  fade->OnComplete([&] { ++fadeDone; });
  fade->Kill();
  clock.StepFrame(1.0);
  EXPECT_NEAR(image->color.a, 0.25f, 1e-4);
  EXPECT_EQ(fadeDone, 0);
  Tween* move = Tween::LocalPositionTo(o->transform(), {0, 0, 5}, 10.0f);
  int moveDone = 0;
  move->OnComplete([&] { ++moveDone; });
  // Passing the scene object finds the tween on its transform. The tween was never stepped, so
  // Kill reads the start value before it jumps to the end.
  EXPECT_EQ(Tween::KillAll(o, true), 1);
  EXPECT_EQ(o->transform()->localPosition().z, 5);
  EXPECT_EQ(moveDone, 1);
  Tween* spin = Tween::LocalRotationTo(o->transform(), Quaternion::Euler(0, 0, 90), 1.0f);
  int spinKilled = 0, spinDone = 0;
  spin->OnKill([&] { ++spinKilled; })->OnComplete([&] { ++spinDone; });
  EngineObject::DestroyImmediate(o);
  // The destroyed target is noticed on the next step, which raises onKill but not onComplete.
  clock.StepFrame(0.1);
  EXPECT_EQ(spinKilled, 1);
  EXPECT_EQ(spinDone, 0);
  EXPECT_EQ(Tween::GraphicColorTo(nullptr, Color::red, 1), nullptr);
  EXPECT_EQ(Tween::activeCount(), 0);
}

}  // namespace
}  // namespace corvend::engine
