/*
 * Checks how accessories are placed on a character rig, replaced, removed, combined into one mesh
 * and loaded from JSON. The rig tests go through the fixture's builder: a template is handed to
 * Add or AddRange, and the test then reads the placed accessory, the arrays carried by the
 * builder's events, or the captured log. Table tests run every row against the same builder, so a
 * row starts with what the row before it left in the slots. Settings such as lodCount and
 * firstPerson are written before the call they should affect. The JSON test first runs the avatar
 * registration, because it finds its loaders by type name.
 */
#include "avatar/accessory.h"

#include <gtest/gtest.h>

#include "avatar/testing/rig_fixture.h"
#include "platform/engine/scene/asset_type_registry.h"
#include "platform/object/containers.h"

namespace corvend::avatar {
namespace {

using engine::SceneObject;
using engine::Transform;
using testing::RigTest;
using S = AccessorySlot;

TEST_F(RigTest, SlotTransformsFollowTheTable) {
  struct Row {
    int slot;
    Ref<Transform> CharacterRig::*field;  // null: the rig's own transform
  };
  using R = CharacterRig;
  // Slot 0 yields the rig's own transform, which is not the same as rootMotion. Numbers outside
  // the named slots, here -1, 37 and 1000, fall back to rootMotion, as do the named slots 17, 20,
  // 21 and 22.
  const Row rows[] = {
      {0, nullptr},          {1, &R::head},          {2, &R::head},           {3, &R::head},
      {4, &R::neck},         {5, &R::chestFront},    {6, &R::heldItemR},      {7, &R::heldItemL},
      {8, &R::chestFront},   {9, &R::hips},          {10, &R::hips},          {11, &R::head},
      {12, &R::head},        {13, &R::spine},        {14, &R::spine},         {15, &R::spineChest},
      {16, &R::heldItemR},   {17, &R::rootMotion},   {18, &R::handL},         {19, &R::handR},
      {20, &R::rootMotion},  {21, &R::rootMotion},   {22, &R::rootMotion},    {23, &R::footL},
      {24, &R::footR},       {25, &R::thighL},       {26, &R::shinL},         {27, &R::thighR},
      {28, &R::shinR},       {29, &R::upperArmL},    {30, &R::forearmL},      {31, &R::upperArmR},
      {32, &R::forearmR},    {33, &R::shoulderItemR}, {34, &R::shoulderItemL}, {35, &R::chestFront},
      {36, &R::chestBack},   {37, &R::rootMotion},   {-1, &R::rootMotion},    {1000, &R::rootMotion},
  };
  for (const Row& row : rows) {
    // The parentheses are needed: the call to get() binds tighter than the member pointer
    // operator, so without them it would apply to row.field.
    Transform* expected = row.field ? (rig->*row.field).get() : rig->transform();
    EXPECT_EQ(rig->GetSlotTransform(static_cast<AccessorySlot>(row.slot)), expected) << "slot " << row.slot;
  }
}

TEST(AccessoryComponentTest, BodyMaskNames) {
  // Only the low five bits of the number count. 33 is 32 + 1 and -31 is -32 + 1, so both name the
  // same part as 1, "Face". Zero is answered with "NONE".
  const std::pair<int, const char*> rows[] = {{0, "NONE"}, {1, "Face"},    {5, "UNUSED"}, {16, "Hips"},
                                              {17, "Torso"}, {33, "Face"}, {31, "UNUSED"}, {-31, "Face"}};
  for (const auto& [bit, name] : rows) EXPECT_EQ(AccessoryComponent::GetBodyMaskName(bit), name) << bit;
  EXPECT_EQ(AccessoryComponent::BodyMaskInspectorDatas().size(), 21u);
}

TEST_F(RigTest, AddRangePlacesOneAccessoryPerSlotAndReportsIt) {
  std::vector<size_t> addedSizes;
  std::vector<size_t> removedSizes;
  // Both events carry an array, and only its length is kept, so each vector holds one entry per
  // raise.
  builder->OnAccessoryAdded.Add([&](object::Value v) { addedSizes.push_back(v.GetRef<object::Array>()->Length()); });
  builder->OnAccessoryRemoved.Add([&](object::Value v) { removedSizes.push_back(v.GetRef<object::Array>()->Length()); });

  EXPECT_TRUE(builder->AddRange({}).empty());
  // An empty call still raises the added event, with an array of length 0.
  EXPECT_EQ(addedSizes, std::vector<size_t>{0});

  // Both templates go to the Head slot, so the second has to push out the first inside a single
  // AddRange.
  SceneObject* first = Template("HatA", S::Head, false);
  SceneObject* second = Template("HatB", S::Head, false);
  auto placed = builder->AddRange({Ref<SceneObject>(first), Ref<SceneObject>(second)});
  ASSERT_EQ(placed.size(), 2u);
  // The earlier one was replaced within the call: reported removed, still in the result.
  EXPECT_EQ(removedSizes, std::vector<size_t>{1});
  // Destruction is deferred: the replaced object can still be read here, but it is already
  // inactive and so out of view.
  EXPECT_TRUE(placed[0]->rootTransform->sceneObject()->IsPendingDestroy());
  EXPECT_FALSE(placed[0]->rootTransform->sceneObject()->activeSelf());
  EXPECT_EQ(builder->GetActiveAccessoryBySlot(S::Head), placed[1]);
  EXPECT_EQ(placed[1]->rootTransform->parent(), rig->head.get());
  EXPECT_EQ(placed[1]->rootTransform->name(), "HatB");
  // Objects on layer 0 take the rig's layer.
  ASSERT_EQ(placed[1]->gameObjects.size(), 1u);
  EXPECT_EQ(placed[1]->gameObjects[0]->layer(), rigObject->layer());
  // The added event counts both placements, although only one of them is still worn.
  EXPECT_EQ(addedSizes.back(), 2u);
}

TEST_F(RigTest, LevelCopiesFollowTheLevelMeshesAndLodCount) {
  struct Row {
    bool skinned;
    int lodMeshes;
    int lodCount;
    size_t copies;
  };
  // Copies are made for skinned templates only, and their number is the smaller of lodMeshes and
  // lodCount - 1. With 4 meshes and a count of 3 that is min(4, 2) = 2; with 3 meshes and a count
  // of 1 it is min(3, 0) = 0.
  const Row rows[] = {{true, 4, 3, 2}, {true, 1, 3, 1}, {true, 0, 3, 0}, {false, 3, 3, 0}, {true, 3, 1, 0}};
  for (const Row& row : rows) {
    builder->lodCount = row.lodCount;
    // Each row's shirt goes to the same Torso slot and so takes the place of the previous row's.
    auto a = builder->Add(Template("Shirt", S::Torso, row.skinned, row.lodMeshes));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->lods.size(), row.copies) << row.skinned << " " << row.lodMeshes << " " << row.lodCount;
    // This is the number of level meshes the template offers, not the number of copies made: the
    // first row has 4 against 2 copies.
    EXPECT_EQ(a->maxLodLevel, row.lodMeshes);
    for (size_t j = 0; j < a->lods.size(); ++j) {
      const auto& lod = a->lods[j];
      // The accessory itself stands for level 0, so lods[0] is level 1 and wears meshLods[0].
      EXPECT_EQ(lod->lodLevel, static_cast<int>(j + 1));
      EXPECT_EQ(lod->rootTransform->name(), "Shirt (LOD " + std::to_string(j + 1) + ")");
      EXPECT_EQ(lod->skinnedMeshRenderers[0]->sharedMesh(), a->AccessoryComponent->meshLods[j]);
      EXPECT_EQ(lod->rootTransform->parent(), rig->transform());
    }
    // The accessory lists just its own renderer; those of the level copies stay in the copies'
    // lists.
    if (row.skinned) EXPECT_EQ(a->skinnedMeshRenderers.size(), 1u);
    else EXPECT_EQ(a->meshRenderers.size(), 1u);
  }
}

TEST_F(RigTest, BadTemplatesAreSkippedWithAnError) {
  Ref<SceneObject> plain = SceneObject::Create("NotAnAccessory");
  // A null entry and an object without the component are passed over one by one, so the good
  // template after them is still placed. Each bad entry logs its own error.
  auto placed = builder->AddRange({nullptr, plain, Ref<SceneObject>(Template("Ok", S::Hair, false))});
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_TRUE(Logged(engine::LogType::Error, "'NotAnAccessory': its root has no AccessoryComponent"));
  EXPECT_TRUE(Logged(engine::LogType::Error, "missing"));
}

TEST_F(RigTest, ABuilderWithoutItsRigLogsOnceAndDoesNothing) {
  Ref<SceneObject> o = SceneObject::Create("Lonely");
  // This builder sits on an object of its own and is never given a rig, unlike the fixture's
  // builder.
  auto* b = o->AddComponent<AccessoryBuilder>();
  EXPECT_EQ(b->Add(Template("Hat", S::Head, false)), nullptr);
  b->UpdateCombinedMesh();
  b->SetFaceTexture(nullptr);
  int errors = 0;
  // Three calls hit the missing rig, yet the message may appear once in total. The comparison adds
  // 1 for each log line that holds the text.
  for (const auto& l : logged) errors += l.second.find("rig reference must be assigned") != std::string::npos;
  EXPECT_EQ(errors, 1);
}

TEST_F(RigTest, FirstPersonTakesOnlyAllowedSlotsAndViews) {
  builder->firstPerson = true;
  EXPECT_EQ(builder->Add(Template("Pack", S::Backpack, false)), nullptr);
  EXPECT_EQ(builder->Add(Template("Cape", S::Torso, false, 0, VisibilityMode::ThirdPerson)), nullptr);
  // This shows that the right hand is an allowed slot, so the refusal of "Cape2" below can only
  // come from its third person mode.
  auto kept = builder->Add(Template("Sword", S::RightHand, false));
  ASSERT_TRUE(kept);
  auto result = builder->AddRange({Ref<SceneObject>(Template("Cape2", S::RightHand, false, 0, VisibilityMode::ThirdPerson))});
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(builder->GetActiveAccessoryBySlot(S::RightHand), kept);  // the skipped one did not replace it
}

TEST_F(RigTest, CombiningHidesSourceRenderersByView) {
  struct Row {
    bool firstPerson;
    VisibilityMode mode;
    bool visible;
  };
  // A source renderer is switched off when its mode covers the builder's view, and Both covers
  // either one. A first person glove seen in third person is left on, as is a third person glove
  // in first person.
  const Row rows[] = {{false, VisibilityMode::ThirdPerson, false}, {false, VisibilityMode::Both, false},
                      {false, VisibilityMode::FirstPerson, true},  {true, VisibilityMode::FirstPerson, false},
                      {true, VisibilityMode::Both, false},         {true, VisibilityMode::ThirdPerson, true}};
  for (const Row& row : rows) {
    builder->firstPerson = false;  // placed in third person so every mode is taken
    // A count of 2 with one level mesh gives exactly one copy, which the lods[0] check below
    // relies on.
    builder->lodCount = 2;
    auto a = builder->Add(Template("Glove", S::RightHand, true, 1, row.mode));
    ASSERT_TRUE(a);
    // The view changes only after placing, so UpdateCombinedMesh works on an accessory that the
    // first person filter might have refused.
    builder->firstPerson = row.firstPerson;
    builder->UpdateCombinedMesh();
    EXPECT_EQ(a->renderers[0]->sceneObject()->activeSelf(), row.visible)
        << row.firstPerson << " " << static_cast<int>(row.mode);
    // Level copies are never drawn themselves, and every copy wears the view's skeleton.
    EXPECT_FALSE(a->lods[0]->skinnedMeshRenderers[0]->sceneObject()->activeSelf());
    // The skeleton follows the view too: the viewmodel arms in first person, the body mesh in
    // third.
    const auto& skeleton = row.firstPerson ? rig->viewmodelArmsMesh : rig->bodyMesh;
    EXPECT_EQ(a->skinnedMeshRenderers[0]->bones, skeleton->bones);
    EXPECT_TRUE(combiner->pendingUpdate());
  }
}

TEST_F(RigTest, WithoutACombinerAccessoriesBindToTheRig) {
  // With the combiner disabled, UpdateCombinedMesh takes its other path and binds the renderers
  // straight to the rig's skeleton.
  combiner->SetEnabled(false);
  std::vector<bool> combined;
  // The first of the three event values tells whether the combiner was used; the other two are
  // ignored here.
  builder->OnMeshCombined.Add([&](object::Value used, object::Value, object::Value) {
    combined.push_back(object::ValueCast<bool>(used));
  });
  builder->lodCount = 2;
  auto a = builder->Add(Template("Boots", S::Feet, true, 1));
  builder->UpdateCombinedMesh();
  // One entry after both calls means that Add alone did not raise the event, and that
  // UpdateCombinedMesh raised it before returning.
  EXPECT_EQ(combined, std::vector<bool>{false});
  EXPECT_EQ(a->skinnedMeshRenderers[0]->bones, rig->armsMesh->bones);
  EXPECT_EQ(a->lods[0]->skinnedMeshRenderers[0]->rootBone, rig->bodyMesh->rootBone);
  EXPECT_FALSE(combiner->pendingUpdate());
}

TEST_F(RigTest, RemovalsReportAccessoriesOrSlotNumbers) {
  builder->AddRange({Ref<SceneObject>(Template("Sword", S::RightHand, false)),
                     Ref<SceneObject>(Template("Shield", S::LeftHand, false)),
                     Ref<SceneObject>(Template("Hat", S::Head, false)),
                     Ref<SceneObject>(Template("Boots", S::Feet, false))});
  std::vector<object::Value> removed;
  // Attached after the four placements, so the list holds removals only.
  builder->OnAccessoryRemoved.Add([&](object::Value v) { removed.push_back(v); });
  builder->RemoveClothingAccessories();
  ASSERT_EQ(removed.size(), 1u);
  // This call reports slot numbers, 1 for Head and 10 for Feet, and leaves both hand slots filled.
  // RemoveAll below sends the accessories themselves, so a listener has to cope with either kind
  // of array.
  EXPECT_EQ(removed[0].GetRef<object::Array>()->ToVector<std::int32_t>(), (std::vector<std::int32_t>{1, 10}));
  EXPECT_EQ(builder->GetActiveAccessories().size(), 2u);
  builder->RemoveBySlot(S::Hair);  // empty: nothing raised
  EXPECT_EQ(removed.size(), 1u);
  builder->RemoveAll();
  // RemoveAll raises one event for the two remaining accessories together, not one for each.
  ASSERT_EQ(removed.size(), 2u);
  EXPECT_EQ(removed[1].GetRef<object::Array>()->ToVector<Ref<ActiveAccessory>>().size(), 2u);
  EXPECT_TRUE(builder->GetActiveAccessories().empty());
}

TEST_F(RigTest, LoadOutfitAlwaysTakesItsSkinColour) {
  auto outfit = MakeRef<AccessoryOutfit>();
  // Even with this flag off, LoadOutfit copies the outfit's colour to the builder.
  outfit->forceSkinColor = false;
  outfit->skinColor = {0.1f, 0.2f, 0.3f, 1};
  outfit->accessories = {Ref<SceneObject>(Template("Hat", S::Head, false))};
  EXPECT_EQ(builder->LoadOutfit(outfit.get()).size(), 1u);
  EXPECT_EQ(builder->skinColor, outfit->skinColor);
  EXPECT_EQ(builder->currentOutfit, outfit);
}

TEST_F(RigTest, RendererCollectionsAddTheCombinerOutputs) {
  builder->lodCount = 2;
  builder->AddRange({Ref<SceneObject>(Template("Sword", S::RightHand, false)),
                     Ref<SceneObject>(Template("Shirt", S::Torso, true, 1))});
  EXPECT_EQ(builder->GetAllMeshRenderers().size(), 1u);
  // The shirt has one skinned renderer and its single level copy another, which makes 2; the
  // combiner's outputs add 3. The count over all renderers below also takes in the sword's plain
  // mesh renderer, hence 3 + 3.
  EXPECT_EQ(builder->GetAllSkinnedMeshRenderers().size(), 2u + 3u);
  EXPECT_EQ(builder->GetAllAccessoryRenderers().size(), 3u + 3u);
  EXPECT_EQ(builder->GetAccessoryRenderers(S::RightHand).size(), 1u);
  // The shirt does sit in this slot, but the slot query lists no renderer for it, while the
  // unskinned sword's is listed.
  EXPECT_TRUE(builder->GetAccessoryRenderers(S::Torso).empty());
  EXPECT_TRUE(builder->GetAccessoryRenderers(S::Hair).empty());
  EXPECT_EQ(builder->GetCombinedSkinnedMesh(), combiner->outputSkinnedMeshRenderers[0].get());
}

}  // namespace
}  // namespace corvend::avatar

namespace corvend::avatar {
namespace {

// Outfits, faces and catalogues are JSON assets; a malformed one is refused naming why.
TEST_F(RigTest, JsonAssetsLoadOrAreRefusedWithTheReason) {
  // The registry lookups below find their types only once this has run.
  RegisterAvatar();
  const engine::AssetTypeInfo* outfit = engine::AssetTypeRegistry::Find("AccessoryOutfit");
  ASSERT_NE(outfit, nullptr);
  // The context views the text's bytes without copying them, so the text has to live until load
  // returns. The literals used here do.
  auto load = [&](const engine::AssetTypeInfo* info, std::string_view text) {
    engine::AssetLoadContext c;
    c.path = "assets/x.asset";
    c.bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    c.bundleName = "test";
    return info->load(c);
  };
  auto ok = load(outfit, R"({"$type": "AccessoryOutfit", "forceSkinColor": true,
                            "skinColor": {"r": 0.1, "g": 0.2, "b": 0.3, "a": 1}, "accessories": [null]})");
  auto* o = dynamic_cast<AccessoryOutfit*>(ok.get());
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(o->forceSkinColor);
  EXPECT_EQ(o->skinColor, engine::Color(0.1f, 0.2f, 0.3f, 1));
  // A null in the list is kept as an entry, so the array keeps its length.
  EXPECT_EQ(o->accessories.size(), 1u);
  // The load has to throw, and the message has to contain the given reason. A load that returns
  // normally is reported as a failure along with its text.
  auto refused = [&](const char* type, std::string_view text, const char* why) {
    try {
      load(engine::AssetTypeRegistry::Find(type), text);
      ADD_FAILURE() << text;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
  };
  refused("AccessoryOutfit", "[1, 2]", "not a JSON object");
  refused("AccessoryOutfit", R"({"hats": []})", "unknown field \"hats\"");
  // A value of the wrong kind is reported as type and field joined by a dot, so the faulty key can
  // be found in the asset.
  refused("AccessoryFace", R"({"serverClassId": 12})", "AccessoryFace.serverClassId");
  refused("AvatarAccessoryCollection", R"({"skinColors": "red"})", "AvatarAccessoryCollection.skinColors");
  refused("AccessoryOutfit", "{not json", "");
}

}  // namespace
}  // namespace corvend::avatar
