// The animation helper over an authored controller of the character contract, and
// the clip replacer.

#include "simulation/character/character_animation.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace corvend::simulation {
namespace {

using engine::AnimationClip;
using engine::AnimatorController;
using engine::AnimatorControllerParameterType;
using engine::AnimatorOverrideController;
using engine::Ref;
using engine::SceneObject;
using engine::Vector3;

engine::AnimatorState State(const std::string& name, Ref<AnimationClip> clip) {
  engine::AnimatorState s;
  s.name = name;
  s.motion = std::move(clip);
  return s;
}

// The contract: parameters, a base layer, four more and two override layers at 5 and 6.
Ref<AnimatorController> CharacterController() {
  Ref<AnimatorController> c(new AnimatorController());
  // The names must match those the helper writes, since parameters are addressed by name.
  for (const char* f : {"AnimationOffset", "MovementPlaybackSpeed", "VelX", "VelY", "VelZ", "Speed"})
    c->AddParameter(f, AnimatorControllerParameterType::Float);
  for (const char* b : {"Grounded", "Airborne", "Skidding", "Crouching", "Sprinting", "Override1Looping",
                        "Override2Looping"})
    c->AddParameter(b, AnimatorControllerParameterType::Bool);
  c->AddParameter("Jump", AnimatorControllerParameterType::Trigger);
  // One looping clip serves every placeholder state, as only the override slots matter to these
  // tests.
  Ref<AnimationClip> idle(new AnimationClip("Idle", 1, true));
  c->AddLayer("Base").states.push_back(State("Idle", idle));
  // These four fillers put "Override1" at index 5 and "Override2" at 6, which StopAnimation's
  // layer + 4 depends on.
  for (const char* l : {"UpperBody", "FirstPerson", "Hands", "Face"}) c->AddLayer(l).states.push_back(State("Empty", idle));
  for (int n : {1, 2}) {
    auto& layer = c->AddLayer("Override" + std::to_string(n));
    layer.states.push_back(State("Empty", idle));
    // The clip carries the slot's name, because replacements are found by the base clip's name.
    layer.states.push_back(State("Override" + std::to_string(n) + "Anim",
                                 Ref<AnimationClip>(new AnimationClip("Override" + std::to_string(n), 1))));
    layer.states.push_back(State("EarlyExit", idle));
  }
  return c;
}

class CharacterAnimationTest : public engine::testing::EngineTest {
 protected:
  // The controller goes on before the helper is added, because the helper's Awake wraps whatever
  // controller the animator has at that moment.
  void SetUp() override {
    EngineTest::SetUp();
    object_ = SceneObject::Create("character");
    animator_ = object_->AddComponent<engine::Animator>();
    animator_->SetRuntimeAnimatorController(CharacterController());
    helper_ = object_->AddComponent<CharacterAnimationHelper>();
  }
  // Moves the clock first, since the update compares the current time with the last grounded time.
  // The update is called directly, so a test controls exactly how many easing steps run.
  void Frame(float dt) {
    engine::detail::FrameClock::BeginFrame(dt);
    helper_->UpdateAnimationState(dt);
  }
  // Fields not passed keep their defaults, so no record made here jumps or sets the crouching
  // flag.
  CharacterAnimationSyncData Moving(CharacterState state, Vector3 v, bool grounded = true) {
    CharacterAnimationSyncData s;
    s.state = state;
    s.localVelocity = v;
    s.grounded = grounded;
    return s;
  }

  // Holds the scene object; the two raw pointers below are components on it.
  Ref<SceneObject> object_;
  engine::Animator* animator_ = nullptr;
  CharacterAnimationHelper* helper_ = nullptr;
};

// The fixture installs a plain controller, so finding an override controller here shows that the
// helper's Awake wrapped it.
TEST_F(CharacterAnimationTest, EachCharacterPlaysThroughAControllerOfItsOwn) {
  auto* own = dynamic_cast<AnimatorOverrideController*>(animator_->runtimeAnimatorController().get());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own, helper_->animatorOverride.get());
}

TEST_F(CharacterAnimationTest, StandingWalkingAndSprintReferences) {
  // Standing: no speed, rate 1, directions ease to zero.
  helper_->SetState(Moving(CharacterState::Running, {0, 0, 4.6666665f}));
  // Several frames, because the direction eases in over time and does not jump to 1.
  for (int i = 0; i < 5; ++i) Frame(0.02f);
  EXPECT_GT(animator_->GetFloat("VelZ"), 0.5f);
  helper_->SetState(Moving(CharacterState::Idle, {0, 0, 0}));
  // Long enough for the remainder to fall under 0.01, where the written value snaps to exactly 0;
  // that is why the checks below can compare for equality.
  for (int i = 0; i < 30; ++i) Frame(0.02f);
  EXPECT_EQ(animator_->GetFloat("Speed"), 0.0f);
  // The playback target is 0, under the standing limit of 0.03, so the rate is 1 and not 0.
  EXPECT_EQ(animator_->GetFloat("MovementPlaybackSpeed"), 1.0f);
  EXPECT_EQ(animator_->GetFloat("VelX"), 0.0f);
  EXPECT_EQ(animator_->GetFloat("VelZ"), 0.0f);
  struct Case {
    CharacterState state;
    float speed;
    float playback;
    bool sprinting;
  } cases[] = {
      {CharacterState::Running, 4.6666665f, 1.0f, false},
      {CharacterState::Sprinting, 4.6666665f, 0.7f, false},   // the run reference at walk speed
      {CharacterState::Sprinting, 5.6666665f, 0.85f, true},   // half way from walk to run speed
      {CharacterState::Sprinting, 4.0f, 4.0f / 4.6666665f, false},
      {CharacterState::Crouching, 2.1233335f, 1.0f, false},
  };
  for (const Case& c : cases) {
    // The speed lies on the x axis: sideways movement counts the same as forward, since x and z
    // are combined. Playback and the sprint flag are set by SetState itself, so no frame is needed
    // between cases.
    helper_->SetState(Moving(c.state, {c.speed, 0, 0}));
    EXPECT_NEAR(helper_->GetPlaybackSpeed(), c.playback, 1e-4f) << static_cast<int>(c.state) << " " << c.speed;
    EXPECT_EQ(animator_->GetBool("Sprinting"), c.sprinting) << c.speed;
  }
  // Runs on the last case, a crouch at full crouch speed. Its direction has length 1, which is
  // what "Speed" reports, and its state alone turns "Crouching" on.
  Frame(0.02f);
  EXPECT_EQ(animator_->GetFloat("Speed"), 1.0f);
  EXPECT_TRUE(animator_->GetBool("Crouching"));
}

TEST_F(CharacterAnimationTest, ShortAirTimeStillCountsAsGrounded) {
  helper_->SetState(Moving(CharacterState::Running, {0, 0, 4}));
  // This grounded frame stamps the time from which the air time below is counted.
  Frame(0.02f);
  helper_->SetState(Moving(CharacterState::Airborne, {0, 3, 4}, false));
  // Ten frames make 0.2 s, inside the 0.25 s allowance.
  for (int i = 0; i < 10; ++i) Frame(0.02f);  // 0.2 s off the ground
  EXPECT_TRUE(animator_->GetBool("Grounded"));
  EXPECT_FALSE(animator_->GetBool("Airborne"));
  for (int i = 0; i < 5; ++i) Frame(0.02f);  // 0.3 s
  EXPECT_FALSE(animator_->GetBool("Grounded"));
  EXPECT_TRUE(animator_->GetBool("Airborne"));
  // The record moves at 4 along z, yet an airborne state fixes the rate at 1.
  EXPECT_EQ(animator_->GetFloat("MovementPlaybackSpeed"), 1.0f);
  // Fast on the ground: skidding.
  helper_->SetState(Moving(CharacterState::Running, {0, 0, 8}));
  // A speed of 8 is over the default skidding speed of 7.5, and landing is effective in the same
  // frame.
  Frame(0.02f);
  EXPECT_TRUE(helper_->isSkidding);
  EXPECT_TRUE(animator_->GetBool("Skidding"));
}

TEST_F(CharacterAnimationTest, OverrideLayersAndFirstPerson) {
  Ref<AnimationClip> wave(new AnimationClip("Wave", 1, true));
  helper_->PlayAnimation(wave.get(), 2, 0.1f);
  // The cross-fade is only requested by PlayAnimation; the animator has to advance before its
  // state can be asked for.
  animator_->Update(0.01f);
  EXPECT_TRUE(animator_->GetBool("Override2Looping"));
  EXPECT_EQ(helper_->animatorOverride->Get("Override2").get(), wave.get());
  // Accepts the state as next or current, so the check does not depend on whether the fade is
  // still running.
  EXPECT_TRUE(animator_->GetNextAnimatorStateInfo(6).IsName("Override2Anim") ||
              animator_->GetCurrentAnimatorStateInfo(6).IsName("Override2Anim"));
  helper_->StopAnimation(2, 0.1f);  // layer index 6
  animator_->Update(0.01f);
  EXPECT_FALSE(animator_->GetBool("Override2Looping"));
  EXPECT_TRUE(animator_->GetNextAnimatorStateInfo(6).IsName("EarlyExit"));
  // Layer number 1 is looked up by name and lands on index 5.
  helper_->SetLayerWeight(1, 0.5f);
  EXPECT_EQ(animator_->GetLayerWeight(5), 0.5f);
  helper_->SetFirstPerson(true);
  EXPECT_EQ(animator_->GetLayerWeight(0), 0.0f);
  helper_->SetFirstPerson(false);
  EXPECT_EQ(animator_->GetLayerWeight(0), 1.0f);
  // Disabled: nothing is driven.
  helper_->SetEnabled(false);
  // Uses layer 1, whose looping flag has not been set so far; a looping clip would turn it on if
  // the helper still acted.
  helper_->PlayAnimation(wave.get(), 1, 0.1f);
  EXPECT_FALSE(animator_->GetBool("Override1Looping"));
}

class ClipReplacerTest : public CharacterAnimationTest {
 protected:
  void SetUp() override {
    CharacterAnimationTest::SetUp();
    // Added after the base setup, when the helper has already installed an override controller;
    // WrapAnimator returns null without one.
    replacer_ = object_->AddComponent<AnimatorClipReplacer>();
    run_ = Ref<AnimationClip>(new AnimationClip("Run", 1));
    replacer_->clipReplacements = {{"Override1", run_}};
  }
  // Looked up on each call, since a replacement may install another wrapper and leave an earlier
  // pointer out of date.
  AnimatorOverrideController* Current() const {
    return dynamic_cast<AnimatorOverrideController*>(animator_->runtimeAnimatorController().get());
  }
  void TearDown() override {
    // The map of shared wrappers is static, so without this its entries would carry over into the
    // next test and spoil the count.
    AnimatorClipReplacer::ResetOnLoad();
    CharacterAnimationTest::TearDown();
  }
  AnimatorClipReplacer* replacer_ = nullptr;
  Ref<AnimationClip> run_;
};

TEST_F(ClipReplacerTest, ReplacesByBaseNameAndRestores) {
  // Passes the animator, so the wrapper made here is entered in the shared map.
  replacer_->ReplaceClips(animator_);
  AnimatorOverrideController* first = Current();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Get("Override1").get(), run_.get());
  // Again on the same animator: the shared controller is reused.
  replacer_->ReplaceClips(animator_);
  EXPECT_EQ(Current(), first);
  EXPECT_EQ(AnimatorClipReplacer::SharedControllerCount(), 1u);
  // Through the scene object: a new wrapper each time, still with the replacement.
  replacer_->ReplaceClips(object_.get());
  EXPECT_NE(Current(), first);
  // The new wrapper copies the replacements of the one it wraps, and the list is applied to it
  // again.
  EXPECT_EQ(Current()->Get("Override1").get(), run_.get());
  // Acts on the wrapper installed last, not on the shared one. "Override1" had no replacement in
  // the first snapshot, so restoring it leaves none.
  replacer_->RemoveClips(animator_);
  EXPECT_EQ(Current()->Get("Override1").get(), nullptr);
  EXPECT_NE(replacer_->RuntimeAnimator(), nullptr);
}

TEST_F(ClipReplacerTest, RefusalsAreLogged) {
  // The cast selects an overload; a bare nullptr would fit both.
  replacer_->ReplaceClips(static_cast<engine::EngineObject*>(nullptr));
  EXPECT_TRUE(Logged(engine::LogType::Error, "AnimatorClipReplacer: No controller assigned."));
  // A scene object without an animator gives no controller to edit.
  Ref<SceneObject> bare = SceneObject::Create("bare");
  replacer_->ReplaceClips(bare.get());
  EXPECT_TRUE(Logged(engine::LogType::Error, "AnimatorClipReplacer: Invalid type or missing AnimatorOverrideController."));
  // Duplicates: nothing applied, the name once.
  replacer_->clipReplacements = {{"Override1", run_}, {"Override1", run_}, {"Override2", run_}};
  // "Override2" appears once, but the whole list is refused as soon as one name is doubled.
  replacer_->ReplaceClips(animator_);
  EXPECT_TRUE(Logged(engine::LogType::Error, "Duplicate animation clips detected: Override1"));
  EXPECT_FALSE(Logged(engine::LogType::Error, "Override1, Override1"));
  EXPECT_EQ(Current()->Get("Override1").get(), nullptr);
  // An entry without a clip: named, the others applied, a warning.
  replacer_->clipReplacements = {{"Override1", nullptr}, {"Override2", run_}};
  replacer_->ReplaceClips(animator_);
  EXPECT_TRUE(Logged(engine::LogType::Error, "(character) tried to overwrite (Override1) but there's no clip set!"));
  EXPECT_TRUE(Logged(engine::LogType::Warning, "Some clips could not be applied due to missing overrides."));
  // The entry after the one without a clip is still applied.
  EXPECT_EQ(Current()->Get("Override2").get(), run_.get());
  replacer_->clipReplacements.clear();
  replacer_->ReplaceClips(animator_);
  // Gives only a part of the logged message.
  EXPECT_TRUE(Logged(engine::LogType::Error, "the replacement list has no entries"));
  // A second replacer on one object is removed on creation.
  object_->AddComponent<AnimatorClipReplacer>();
  // The newcomer comes second in the component list, so its own Awake removes it and replacer_
  // remains.
  EXPECT_EQ(object_->GetComponents<AnimatorClipReplacer>().size(), 1u);
}

}  // namespace
}  // namespace corvend::simulation
