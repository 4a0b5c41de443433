/*
 * Drives an animator by hand with chosen time steps and checks what it reports afterwards. The
 * tests share a small controller whose clip lengths make the normalized times easy to work out.
 * Steps within a test build on each other, since parameters, state times and fades carry over from
 * one Update to the next. The later tests cover clip overrides, delivery of events to component
 * methods, and the start times of plays and fades.
 */
#include "platform/engine/media/animator.h"

#include <gtest/gtest.h>

#include "platform/engine/media/detail/test_object.h"

namespace corvend::engine {
namespace {

using ParamType = AnimatorControllerParameterType;

using AnimatorObject = detail::TestObject<Animator>;

// A character controller: a base layer Idle -> Jump (trigger) -> back to Idle at its end,
// and an override layer with a one-shot slot.
struct Fixture {
  // A 2 s loop and a 0.5 s one-shot: the same 0.1 s step moves Idle by 0.05 and Jump by 0.2 in
  // normalized time.
  Ref<AnimationClip> idle = MakeRef<AnimationClip>("Idle", 2.0f, true);
  Ref<AnimationClip> jump = MakeRef<AnimationClip>("Jump", 0.5f, false);
  Ref<AnimationClip> slot = MakeRef<AnimationClip>("Override1", 1.0f, false);
  Ref<AnimatorController> controller = MakeRef<AnimatorController>();

  Fixture() {
    controller->AddParameter("Speed", ParamType::Float);
    controller->AddParameter("Grounded", ParamType::Bool);
    controller->AddParameter("Jump", ParamType::Trigger);
    controller->AddParameter("Count", ParamType::Int);
    controller->parameters[1].defaultBool = true;
    auto& base = controller->AddLayer("Base Layer");
    // The fields are name, clip, speed, tag and transitions; the tags are what IsTag checks later.
    base.states.push_back({"Idle", idle, 1.0f, "calm", {}});
    base.states.push_back({"Jump", jump, 1.0f, "air", {}});
    // Needs the trigger only, with no exit time, and fades over a fixed 0.1 s.
    base.states[0].transitions.push_back({"Jump", {{AnimatorConditionMode::If, "Jump", 0}}, false, 1, 0.1f, true, 0});
    // Has no conditions, so the exit time alone drives it. With a duration of 0 it lands in Idle
    // during the very update in which Jump reaches its end.
    base.states[1].transitions.push_back({"Idle", {}, true, 1.0f, 0.0f, true, 0});
    auto& over = controller->AddLayer("Override1", 0.0f);
    // A state without a clip counts as 1 s long, so times on it still advance.
    over.states.push_back({"Empty", nullptr, 1.0f, "", {}});
    over.states.push_back({"Override1Anim", slot, 1.0f, "", {}});
    over.states.push_back({"EarlyExit", nullptr, 1.0f, "", {}});
  }
};

TEST(AnimatorTest, ParametersByNameAndIdWithTypeChecks) {
  Fixture f;
  AnimatorObject holder;
  Animator& animator = holder.component;
  animator.SetRuntimeAnimatorController(f.controller);
  EXPECT_EQ(animator.parameterCount(), 4);
  EXPECT_TRUE(animator.GetBool("Grounded"));  // the authored default
  animator.SetFloat("Speed", 3.5f);
  // Written by name and read by hash, which shows that both lookups reach the same parameter.
  EXPECT_FLOAT_EQ(animator.GetFloat(Animator::StringToHash("Speed")), 3.5f);
  animator.SetInteger("Count", 7);
  EXPECT_EQ(animator.GetInteger("Count"), 7);
  animator.SetTrigger("Jump");
  // A trigger can be read through GetBool, and reading it does not consume it.
  EXPECT_TRUE(animator.GetBool("Jump"));
  animator.ResetTrigger("Jump");
  EXPECT_FALSE(animator.GetBool("Jump"));
  // Wrong names and wrong types change nothing and read zero.
  animator.SetFloat("Grounded", 1.0f);
  // Each bad access logs a warning and leaves the other parameters alone.
  animator.SetFloat("Missing", 1.0f);
  EXPECT_TRUE(animator.GetBool("Grounded"));
  EXPECT_EQ(animator.GetFloat("Missing"), 0.0f);
  // Speed holds 3.5 at this point, yet an Int read of a Float gives 0 and not a truncated 3.
  EXPECT_EQ(animator.GetInteger("Speed"), 0);
  // Rebind restores the defaults.
  animator.Rebind();
  EXPECT_EQ(animator.GetFloat("Speed"), 0.0f);
  EXPECT_EQ(animator.GetInteger("Count"), 0);
  // The hash is CRC-32 of the name.
  EXPECT_EQ(static_cast<std::uint32_t>(Animator::StringToHash("123456789")), 0xCBF43926u);
}

TEST(AnimatorTest, LayersByNameWithWeights) {
  Fixture f;
  AnimatorObject holder;
  Animator& animator = holder.component;
  animator.SetRuntimeAnimatorController(f.controller);
  // An assertion, because the indexed checks below make sense only with both layers bound.
  ASSERT_EQ(animator.layerCount(), 2);
  EXPECT_EQ(animator.GetLayerIndex("Override1"), 1);
  EXPECT_EQ(animator.GetLayerIndex("Override9"), -1);
  EXPECT_EQ(animator.GetLayerName(1), "Override1");
  EXPECT_EQ(animator.GetLayerWeight(0), 1.0f);
  EXPECT_EQ(animator.GetLayerWeight(1), 0.0f);
  animator.SetLayerWeight(1, 0.75f);
  animator.SetLayerWeight(0, 0.0f);  // first person hides the body layer
  // There is no layer 5; the call must be ignored without disturbing the other weights.
  animator.SetLayerWeight(5, 1.0f);
  EXPECT_EQ(animator.GetLayerWeight(1), 0.75f);
  EXPECT_EQ(animator.GetLayerWeight(0), 0.0f);
}

TEST(AnimatorTest, FixedTimeCrossFadeReachesItsState) {
  Fixture f;
  AnimatorObject holder;
  Animator& animator = holder.component;
  animator.SetRuntimeAnimatorController(f.controller);
  // A zero step moves no time; the default states are already in place from binding the
  // controller.
  animator.Update(0.0f);
  EXPECT_TRUE(animator.GetCurrentAnimatorStateInfo(1).IsName("Empty"));
  animator.CrossFadeInFixedTime("Override1Anim", 0.25f, animator.GetLayerIndex("Override1"));
  // Takes effect at the next update.
  EXPECT_FALSE(animator.IsInTransition(1));
  animator.Update(0.1f);
  ASSERT_TRUE(animator.IsInTransition(1));
  EXPECT_TRUE(animator.GetNextAnimatorStateInfo(1).IsName("Override1Anim"));
  // 0.1 s of a 0.25 s fade is 0.4.
  EXPECT_NEAR(animator.GetAnimatorTransitionInfo(1).normalizedTime, 0.4f, 1e-5);
  EXPECT_FLOAT_EQ(animator.GetAnimatorTransitionInfo(1).duration, 0.25f);
  animator.Update(0.1f);
  EXPECT_TRUE(animator.IsInTransition(1));
  // The elapsed time is now 0.3 s, past the 0.25 s duration, so the next state has become the
  // current one.
  animator.Update(0.1f);
  EXPECT_FALSE(animator.IsInTransition(1));
  auto info = animator.GetCurrentAnimatorStateInfo(1);
  EXPECT_TRUE(info.IsName("Override1Anim"));
  EXPECT_TRUE(info.IsName("Override1.Override1Anim"));
  EXPECT_NEAR(info.normalizedTime, 0.3f, 1e-5);  // it ran during the fade
  // The base layer was untouched and kept running.
  EXPECT_TRUE(animator.GetCurrentAnimatorStateInfo(0).IsName("Idle"));
  // Three steps of 0.1 s on the 2 s Idle clip give 0.15.
  EXPECT_NEAR(animator.GetCurrentAnimatorStateInfo(0).normalizedTime, 0.15f, 1e-5);

  // Layer -1 finds the state's layer; an unknown state changes nothing.
  animator.CrossFadeInFixedTime("EarlyExit", 0.0f);
  // The failed request must not overwrite the EarlyExit request already waiting on the same layer.
  // That one has no duration, so even a zero step carries it out.
  animator.Play("NoSuchState", 1);
  animator.Update(0.0f);
  EXPECT_TRUE(animator.GetCurrentAnimatorStateInfo(1).IsName("EarlyExit"));
}

TEST(AnimatorTest, TriggerTransitionAndExitTimeWithSpeed) {
  Fixture f;
  AnimatorObject holder;
  Animator& animator = holder.component;
  animator.SetRuntimeAnimatorController(f.controller);
  animator.Update(0.5f);
  animator.SetTrigger("Jump");
  // Idle advances first and the transition starts after it, so Jump is still at time 0 when this
  // update ends.
  animator.Update(0.05f);
  EXPECT_FALSE(animator.GetBool("Jump")) << "the transition consumes its trigger";
  ASSERT_TRUE(animator.IsInTransition(0));
  animator.Update(0.1f);  // the 0.1 s fade ends; Jump ran 0.1 s during it
  EXPECT_TRUE(animator.GetCurrentAnimatorStateInfo(0).IsTag("air"));
  // Jump (0.5 s) returns to Idle at its end; at double speed that is 0.2 s later.
  animator.speed = 2.0f;
  // Double speed turns 0.1 s into 0.2 s: Jump goes from 0.1 to 0.3 s here and reaches its 0.5 s
  // end in the next update.
  animator.Update(0.1f);
  EXPECT_TRUE(animator.GetCurrentAnimatorStateInfo(0).IsName("Jump"));
  animator.Update(0.1f);
  EXPECT_TRUE(animator.GetCurrentAnimatorStateInfo(0).IsName("Idle"));
}

TEST(AnimatorTest, ClipEventsFireAsTimePassesLoopsIncluded) {
  Fixture f;
  // Added out of time order on purpose; the expected lists below are in the order of time.
  f.idle->AddEvent({1.5f, "Footstep", "right", 0, 0});
  f.idle->AddEvent({0.0f, "Footstep", "left", 0, 0});
  std::vector<std::string> fired;
  AnimatorObject holder;
  Animator& animator = holder.component;
  animator.SetRuntimeAnimatorController(f.controller);
  animator.onAnimationEvent = [&](const AnimationEvent& e) { fired.push_back(e.stringParameter); };
  animator.Update(1.0f);
  // The event at time 0 fires because the state is fresh, while the one at 1.5 s is not yet
  // reached.
  EXPECT_EQ(fired, std::vector<std::string>{"left"});
  animator.Update(3.0f);  // 1.0 -> 4.0: 1.5, 2.0 (next loop's 0), 3.5, 4.0
  EXPECT_EQ(fired, (std::vector<std::string>{"left", "right", "left", "right", "left"}));
}

TEST(AnimatorOverrideControllerTest, ReplacesClipsByNameAndWraps) {
  Fixture f;
  auto wave = MakeRef<AnimationClip>("Wave", 3.0f, true);
  auto over = MakeRef<AnimatorOverrideController>(f.controller);
  // Idle, Jump and the slot clip count; the two states without a clip add nothing.
  EXPECT_EQ(over->overridesCount(), 3);
  EXPECT_TRUE(over->Set("Override1", wave));
  EXPECT_FALSE(over->Set("NotAClip", wave));
  EXPECT_EQ(over->Get("Override1"), wave);
  auto pairs = over->GetOverrides();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[2].first, f.slot);
  EXPECT_EQ(pairs[2].second, wave);
  // A null second entry marks a clip that has no replacement.
  EXPECT_EQ(pairs[0].second, nullptr);

  // An animator on the override plays the replacement's length.
  AnimatorObject holder;
  Animator& animator = holder.component;
  animator.SetRuntimeAnimatorController(over);
  animator.Play("Override1Anim", 1, 0.0f);
  animator.Update(1.5f);
  // 1.5 s of the 3 s replacement is 0.5; the original 1 s clip would give 1.5.
  EXPECT_NEAR(animator.GetCurrentAnimatorStateInfo(1).normalizedTime, 0.5f, 1e-5);
  EXPECT_EQ(animator.GetCurrentAnimatorClipInfo(1)[0].clip, wave);

  // Wrapping an override keeps its replacements unless the outer one overrides them too.
  auto outer = MakeRef<AnimatorOverrideController>(over);
  // The outer controller has no replacement of its own here, so the inner one's shows through.
  EXPECT_EQ(outer->animationClips()[2], wave);
  auto run = MakeRef<AnimationClip>("Run", 0.7f, true);
  outer->ApplyOverrides({{f.idle, run}, {wave, run}});  // the second pair names no original
  EXPECT_EQ(outer->animationClips()[0], run);
  // Get reports only the replacements set on this controller, not those of the one it wraps.
  EXPECT_EQ(outer->Get("Override1"), nullptr);
  EXPECT_EQ(outer->animationClips()[2], wave);
  outer->SetRuntimeAnimatorController(f.controller);
  // Changing the wrapped controller leaves neither the outer nor the inner replacement in effect
  // for Idle.
  EXPECT_EQ(outer->animationClips()[0], f.idle);
}

}  // namespace
}  // namespace corvend::engine

#include "platform/engine/media/media_registration.h"
#include "platform/object/registration.h"

namespace corvend::engine {
namespace {

// Has one method that takes the event's string and one without parameters, to cover both ways of
// matching.
class FootstepListener : public Behaviour {
  CORVEND_OBJECT(FootstepListener)

 public:
  void Footstep(std::string side) { heard.push_back(side); }
  void Land() { heard.push_back("land"); }
  std::vector<std::string> heard;
};

TEST(AnimatorTest, ClipEventsCallMethodsOnTheObjectsComponents) {
  RegisterMediaTypes();
  // The static makes registration run once per process, even if the test is repeated. Events find
  // their methods through this type data, so without it the listener would hear nothing.
  static const bool registered = [] {
    object::Register<FootstepListener>(object::DefineModule("Corvend.Tests"), "Corvend.Tests", "FootstepListener")
        .Base<Behaviour>()
        .Method<&FootstepListener::Footstep>("Footstep", {object::Arg("side")})
        .Method<&FootstepListener::Land>("Land");
    return true;
  }();
  (void)registered;
  Fixture f;
  f.idle->AddEvent({0.5f, "Footstep", "left", 0, 0});
  f.idle->AddEvent({1.0f, "Land", "", 0, 0});
  // No component has this method, so the event ends in a logged error and adds nothing to the
  // heard list.
  f.idle->AddEvent({1.5f, "NobodyListens", "", 0, 0});
  AnimatorObject holder;
  auto* listener = holder.object->AddComponent<FootstepListener>();
  holder.component.SetRuntimeAnimatorController(f.controller);
  // One step covers all three event times, and onAnimationEvent is left unset so that delivery
  // goes to the components.
  holder.component.Update(1.6f);
  EXPECT_EQ(listener->heard, (std::vector<std::string>{"left", "land"}));
}

}  // namespace
}  // namespace corvend::engine

namespace corvend::engine {
namespace {

TEST(AnimatorTest, PlayAndNormalizedCrossFadeStartTimes) {
  Fixture f;
  AnimatorObject holder;
  Animator& animator = holder.component;
  animator.SetRuntimeAnimatorController(f.controller);
  animator.Update(0.5f);  // Idle (2 s) at normalized 0.25
  struct Case {
    const char* what;
    std::function<void()> request;
    const char* state;
    float normalizedAfter;  // after a further update of 0.1 s
    bool inTransition;
  };
  // The cases run in order on one animator, so each starts where the last ended and they cannot be
  // reordered. Idle goes from 0.5 to 0.6 s, which is 0.3. Jump starts at 0.25 s and reaches 0.35
  // of 0.5, which is 0.7. Idle then starts at 1.0 s and reaches 1.1 of 2, which is 0.55, and
  // during the fade it moves on to 1.2, which is 0.6.
  const Case cases[] = {
      {"Play keeps the time of the playing state", [&] { animator.Play("Idle"); }, "Idle", 0.3f, false},
      {"Play at a normalized time", [&] { animator.Play("Jump", 0, 0.5f); }, "Jump", 0.7f, false},
      {"Play in fixed time", [&] { animator.PlayInFixedTime("Idle", 0, 1.0f); }, "Idle", 0.55f, false},
      {"CrossFade over a share of the current state", [&] { animator.CrossFade("Jump", 0.5f, 0); }, "Idle", 0.6f, true},
  };
  for (const auto& c : cases) {
    c.request();
    animator.Update(0.1f);
    EXPECT_TRUE(animator.GetCurrentAnimatorStateInfo(0).IsName(c.state)) << c.what;
    EXPECT_NEAR(animator.GetCurrentAnimatorStateInfo(0).normalizedTime, c.normalizedAfter, 1e-4) << c.what;
    EXPECT_EQ(animator.IsInTransition(0), c.inTransition) << c.what;
  }
  // The cross-fade lasts half of Idle's 2 s.
  EXPECT_FLOAT_EQ(animator.GetAnimatorTransitionInfo(0).duration, 1.0f);
}

}  // namespace
}  // namespace corvend::engine
