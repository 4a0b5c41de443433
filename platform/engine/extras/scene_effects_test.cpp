// The legacy animation plays in time; effects keep what they are told.

#include "platform/engine/extras/scene_effects.h"

#include <gtest/gtest.h>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"

namespace corvend::engine {
namespace {

// Gives each test one object with an Animation, a one-shot clip of 1 s and a looping clip of 2 s;
// no state exists until a test adds or plays a clip.
class AnimationTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    object = SceneObject::Create("door");
    anim = object->AddComponent<Animation>();
    open = MakeRef<AnimationClip>("open", 1.0f);
    idle = MakeRef<AnimationClip>("idle", 2.0f, true);
  }
  Ref<SceneObject> object;
  Animation* anim = nullptr;
  Ref<AnimationClip> open, idle;
};

TEST_F(AnimationTest, PlaysOnceThenStopsAndLoopsRunOn) {
  anim->SetClip(open.get());
  clock.StepFrame(0.02);  // playAutomatically starts the default clip
  ASSERT_TRUE(anim->IsPlaying("open"));
  clock.Step(40, 0.02);
  // The first frame both starts the clip and advances it, so 41 frames of 0.02 s make 0.82.
  EXPECT_NEAR(anim->GetState("open")->time, 0.82f, 1e-3f);
  // Ten more frames would bring the time to 1.02, past the clip's length of 1.
  clock.Step(10, 0.02);
  EXPECT_FALSE(anim->isPlaying());  // a one-shot ends at its length
  EXPECT_FALSE(anim->Play("missing"));
  anim->AddClip(idle.get(), "idle");
  // Playing the default clip already added a state named "open", so "idle" is the second.
  EXPECT_EQ(anim->GetClipCount(), 2);
  ASSERT_TRUE(anim->Play("idle"));
  clock.Step(150, 0.02);
  EXPECT_TRUE(anim->IsPlaying("idle"));  // looping clip
  // 150 frames of 0.02 s: the time of a looping state is not wrapped at the clip's length of 2.
  EXPECT_NEAR(anim->GetState("idle")->time, 3.0f, 1e-2f);
  anim->Stop();
  EXPECT_FALSE(anim->isPlaying());
  EXPECT_EQ(anim->GetState("idle")->time, 0);
}

TEST_F(AnimationTest, CrossFadeMovesTheWeights) {
  anim->playAutomatically = false;
  anim->AddClip(idle.get(), "idle");
  anim->AddClip(open.get(), "open");
  anim->Play("idle");
  anim->CrossFade("open", 0.5f);
  anim->GetState("open")->wrapMode = WrapMode::Loop;
  // 0.26 s at 2 per second moves each weight by 0.52, within the tolerance around 0.5.
  clock.Step(13, 0.02);  // about half the fade
  EXPECT_NEAR(anim->GetState("open")->weight, 0.5f, 0.05f);
  EXPECT_NEAR(anim->GetState("idle")->weight, 0.5f, 0.05f);
  // 0.66 s in total is past the fade of 0.5 s, so the weight sits exactly on its target.
  clock.Step(20, 0.02);
  EXPECT_EQ(anim->GetState("open")->weight, 1);
  EXPECT_FALSE(anim->IsPlaying("idle"));  // faded out: stopped
  EXPECT_THROW(anim->AddClip(nullptr, "x"), std::invalid_argument);
}

TEST_F(AnimationTest, VisualEffectKeepsPropertiesAndRecentEvents) {
  auto* vfx = object->AddComponent<VisualEffect>();
  vfx->SetFloat("Rate", 3.5f);
  vfx->SetVector3("Wind", Vector3(1, 0, 0));
  EXPECT_TRUE(vfx->HasFloat("Rate"));
  EXPECT_EQ(vfx->GetFloat("Rate"), 3.5f);
  EXPECT_EQ(vfx->GetFloat("Missing"), 0);
  vfx->ResetOverride("Rate");
  EXPECT_FALSE(vfx->HasFloat("Rate"));
  for (int i = 0; i < 500; ++i) vfx->SendEvent("Burst");
  // The list is already full, so OnStop pushes out the oldest Burst and leaves 63 of them before
  // it.
  vfx->Stop();
  EXPECT_EQ(vfx->sentEvents().size(), 64u);  // bounded
  EXPECT_EQ(vfx->sentEvents().back(), "OnStop");
  EXPECT_EQ(vfx->aliveParticleCount(), 0);
}

}  // namespace
}  // namespace corvend::engine
