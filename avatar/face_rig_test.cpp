/*
 * Exercises the animation event guard, the face rig with its blink, the clip name preset and the
 * debug effect player. Time moves only through the fixture's clock, so each expected change is
 * tied to a counted number of frames. Sprites are given names, and the rig's state is read back as
 * text through Shows. The assertions depend on the order of the steps, since the components
 * compare against times stored in earlier frames.
 */
#include "avatar/face_rig.h"

#include <gtest/gtest.h>

#include "avatar/avatar_registration.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/scene/asset_type_registry.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"

namespace corvend::avatar {
namespace {

using engine::SceneObject;
using object::MakeRef;
using object::Ref;

class FaceRigTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() {
    engine::RegisterMediaTypes();
    RegisterAvatarTypes();
  }
  void SetUp() override {
    EngineTest::SetUp();
    RegisterAvatar();  // the JSON asset types
  }
  static Ref<engine::Sprite> NewSprite(const char* name) {
    auto s = MakeRef<engine::Sprite>(MakeRef<engine::Texture2D>(2, 2), engine::Rect(0, 0, 2, 2),
                                     engine::Vector2(0.5f, 0.5f), 100.0f);
    s->SetName(name);
    return s;
  }
  // Gives "-" for a disabled renderer and "null" for an enabled one without a sprite, so a hidden
  // part and an empty one can be told apart.
  static std::string Shows(engine::SpriteRenderer* r) {
    if (!r->enabled()) return "-";
    return r->sprite ? r->sprite->name() : "null";
  }
};

TEST_F(FaceRigTest, AnimationEventsPassOnlyAfterAGapLongerThanTheGuard) {
  Ref<SceneObject> o = SceneObject::Create("Character");
  auto* listener = o->AddComponent<AnimationEventListener>();
  std::vector<std::string> raised;
  listener->OnAnimEvent.Add([&](object::Value v) { raised.push_back(v.Get<std::string>()); });
  listener->OnAnimObjEvent.Add([&](object::Value v) { raised.push_back("obj:" + v.GetRef<AnimationEventData>()->key); });
  // Attempt times: the guard counts from the last attempt, suppressed ones included.
  struct Step {
    double advance;
    const char* key;
  };
  // The attempts fall at 0, 0.05, 0.10, 0.10 and 0.20 s. The second and third "step" come 0.05
  // after the one before and are dropped, "jump" passes as a new key, and the last "step" passes
  // with a gap of 0.10.
  for (const Step& s : {Step{0.0, "step"}, Step{0.05, "step"}, Step{0.05, "step"}, Step{0.0, "jump"},
                        Step{0.1, "step"}}) {
    // A zero advance stays in the same frame, so "jump" is tried at the very time of a suppressed
    // "step".
    if (s.advance > 0) clock.StepFrame(s.advance);
    listener->TriggerEvent(s.key);
  }
  EXPECT_EQ(raised, (std::vector<std::string>{"step", "jump", "step"}));

  // An event record loaded as a JSON asset uses its key under the same guard.
  const engine::AssetTypeInfo* info = engine::AssetTypeRegistry::Find("AnimationEventData");
  ASSERT_NE(info, nullptr);
  const std::string text = R"({"key": "land", "intValue": 3})";
  engine::AssetLoadContext c;
  c.path = "assets/land.asset";
  // The span only points into `text`, which therefore has to outlive the load call.
  c.bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  Ref<object::Object> data = info->load(c);
  auto* event = dynamic_cast<AnimationEventData*>(data.get());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->intValue, 3);
  raised.clear();
  listener->TriggerEventObj(event);
  // Same frame, so the gap is zero and the guard drops it; the null after it is not raised either.
  listener->TriggerEventObj(event);
  listener->TriggerEventObj(nullptr);
  EXPECT_EQ(raised, (std::vector<std::string>{"obj:land"}));
}

TEST_F(FaceRigTest, FaceSetsAndATwoFrameBlink) {
  auto data = MakeRef<EntityFaceData>();
  data->blinkEye = NewSprite("blink");
  data->eyes = {NewSprite("eye0"), NewSprite("eye1")};
  data->pupils = {NewSprite("pupil0")};
  data->mouths = {NewSprite("mouth0")};
  // GetEye falls back to the first eye for a bad index, unlike the rig, which hides the part.
  EXPECT_EQ(data->GetEye(7)->name(), "eye0");

  Ref<SceneObject> head = SceneObject::Create("Head");
  auto* rig = head->AddComponent<EntityFaceRig>();
  rig->faceData = data;
  auto part = [&](const char* name) {
    Ref<SceneObject> o = SceneObject::Create(name);
    o->transform()->SetParent(head->transform());
    return Ref<engine::SpriteRenderer>(o->AddComponent<engine::SpriteRenderer>());
  };
  rig->eyeL = part("eyeL");
  rig->eyeR = part("eyeR");
  rig->pupilL = part("pupilL");
  rig->pupilR = part("pupilR");
  rig->nose = part("nose");
  rig->mouth = part("mouth");
  // The eye renderers' own transforms double as the holders, so moving a holder moves the eye
  // itself.
  rig->eyeHolderL = Ref<engine::Transform>(rig->eyeL->transform());
  rig->eyeHolderR = Ref<engine::Transform>(rig->eyeR->transform());
  // Placed between two 0.1 s frames so that rounding cannot shift the blink: 0.9 s is still short
  // of it and 1.0 s is past it.
  rig->blinkDelayInSeconds = 0.95f;
  // In order: name, eye 1, pupil 0, nose -1, mouth 5, distance 3. Nose and mouth are chosen to
  // miss their lists, one below the range and one above it.
  rig->faces = {FaceTextureSet{"A", 1, 0, -1, 5, 3.0f}, FaceTextureSet{}};

  rig->targetFaceSetIndex = 9;  // not a face set: ignored
  clock.StepFrame(0.1);
  EXPECT_EQ(rig->currentFaceSetIndex, -1);
  rig->targetFaceSetIndex = 0;
  clock.StepFrame(0.1);
  EXPECT_EQ(rig->currentFaceSetIndex, 0);
  EXPECT_EQ(Shows(rig->eyeL.get()), "eye1");
  EXPECT_EQ(Shows(rig->pupilR.get()), "pupil0");
  EXPECT_EQ(Shows(rig->nose.get()), "-");   // -1: none
  EXPECT_EQ(Shows(rig->mouth.get()), "-");  // 5: outside the sprites
  EXPECT_FLOAT_EQ(rig->eyeHolderR->localPosition().x, 3.0f);
  EXPECT_FLOAT_EQ(rig->eyeHolderL->localPosition().x, -3.0f);

  // Two frames have already run, so eight more bring the clock to 1.0 s.
  clock.Step(8, 0.1);  // past the delay: the blink starts this frame
  ASSERT_EQ(Shows(rig->eyeL.get()), "blink");
  EXPECT_EQ(Shows(rig->pupilL.get()), "-");
  // The short steps count frames without getting near the next blink delay.
  clock.StepFrame(0.01);
  EXPECT_EQ(Shows(rig->eyeR.get()), "blink");
  clock.StepFrame(0.01);
  EXPECT_EQ(Shows(rig->eyeR.get()), "eye1");  // two frames on, the face is back
  EXPECT_EQ(Shows(rig->pupilL.get()), "pupil0");
}

TEST_F(FaceRigTest, BaseClipNamesAndTheDebugEffectPlayer) {
  auto preset = MakeRef<BaseClipPreset>();
  // A leftover entry shows that the list is emptied even when the load stops at the missing
  // controller.
  preset->baseClipSelections.push_back({"stale"});
  preset->LoadBaseClipNames();
  EXPECT_TRUE(preset->baseClipSelections.empty());
  EXPECT_TRUE(Logged(engine::LogType::Warning, "override controller is not assigned"));
  auto controller = MakeRef<engine::AnimatorController>();
  auto& layer = controller->AddLayer("Base");
  // The order of the states matters, since the second name is checked by position below.
  for (const char* name : {"Idle", "Run"})
    layer.states.push_back(engine::AnimatorState{name, MakeRef<engine::AnimationClip>(name), 1.0f, {}, {}});
  preset->animatorOverrideController = MakeRef<engine::AnimatorOverrideController>(controller);
  preset->LoadBaseClipNames();
  ASSERT_EQ(preset->baseClipSelections.size(), 2u);
  EXPECT_EQ(preset->baseClipSelections[1].clipName, "Run");

  Ref<SceneObject> holder = SceneObject::Create("Holder");
  Ref<SceneObject> vfx = SceneObject::Create("Sparks");
  // An inactive template proves that the player activates the copy itself.
  vfx->SetActive(false);
  auto* player = holder->AddComponent<EntityDebugAnimator>();
  player->vfxHolder = Ref<engine::Transform>(holder->transform());
  player->vfxTemplateToSpawn = vfx;
  clock.Step(11, 0.2);  // 2.2 s: past 1 + 1 s, played once
  ASSERT_TRUE(player->playing);
  ASSERT_EQ(holder->transform()->childCount(), 1);
  EXPECT_TRUE(holder->transform()->GetChild(0)->sceneObject()->activeSelf());
  // Six frames add 1.2 s, enough for the stop after 1 s but short of the next play after 2 s, so
  // an empty holder really means the effect was removed.
  clock.Step(6, 0.2);  // over 1 s later: stopped and the copy gone at once
  EXPECT_FALSE(player->playing);
  EXPECT_EQ(holder->transform()->childCount(), 0);
}

}  // namespace
}  // namespace corvend::avatar
