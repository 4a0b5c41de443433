/*
 * Exercises tree copying and templates through two sources of truth: the copied objects themselves
 * and the Journal that Mover callbacks write to. The first two tests build originals in the scene
 * and compare each copy with them; the third loads a template from an in-memory bundle and follows
 * it through copying, destruction, reloading and unloading. Journal checks depend on order, so
 * setup entries must be cleared before the step under test.
 */
#include "platform/engine/scene/instantiate.h"

#include <gtest/gtest.h>

#include "platform/engine/scene/scene_test_support.h"

namespace corvend::engine {
namespace {

using namespace testing_support;

class InstantiateTest : public EngineTest {};

TEST_F(InstantiateTest, CopiesRemapReferencesInsideTheTreeAndKeepOthers) {
    Ref<SceneObject> outside = SceneObject::Create("Outside");
    Ref<SceneObject> root = SceneObject::Create("Enemy");
    SceneObject* gun = SceneObject::Create("Gun").get();
    gun->transform()->SetParent(root->transform(), false);
    gun->transform()->SetLocalPosition({0, 1, 0});
    Mover* brain = root->AddComponent<Mover>();
    brain->speed = 3;
    brain->target = gun;
    // Mixes inside, outside and inside references in one list, so the copy must decide element by
    // element and keep the order.
    brain->waypoints = {root.get(), outside.get(), gun};
    Mover* gunMover = gun->AddComponent<Mover>();
    gunMover->partner = brain;
    // Disabling this Mover before the copy is what leaves Gun with an Awake entry but no OnEnable
    // entry in the journal below.
    gunMover->SetEnabled(false);
    Marker* marker = gun->AddComponent<Marker>();
    marker->other = outside.get();
    // Drops whatever the setup journalled, so that the comparison further down sees the copy's
    // callbacks alone.
    Journal().clear();

    SceneObject* copy = Instantiate(root.get(), Vector3(10, 0, 0), Quaternion::identity);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name(), "Enemy(Clone)");
    ASSERT_EQ(copy->transform()->childCount(), 1);
    SceneObject* gunCopy = copy->transform()->GetChild(0)->sceneObject();
    EXPECT_EQ(gunCopy->name(), "Gun");
    EXPECT_EQ(copy->transform()->position(), Vector3(10, 0, 0));
    // The root sits at (10, 0, 0) and the child keeps its local (0, 1, 0), which adds up to (10,
    // 1, 0).
    EXPECT_EQ(gunCopy->transform()->position(), Vector3(10, 1, 0));

    Mover* brainCopy = copy->GetComponent<Mover>();
    Mover* gunMoverCopy = gunCopy->GetComponent<Mover>();
    ASSERT_TRUE(brainCopy && gunMoverCopy && brainCopy != brain) << (errors_.empty() ? "" : errors_.front());
    EXPECT_EQ(brainCopy->speed, 3.0f);
    EXPECT_EQ(brainCopy->target, gunCopy);
    EXPECT_EQ(gunMoverCopy->partner, brainCopy);
    EXPECT_EQ(brainCopy->waypoints, (std::vector<SceneObject*>{copy, outside.get(), gunCopy}));
    EXPECT_EQ(gunCopy->GetComponent<Marker>()->other, outside.get()) << "references out of the tree are kept";
    EXPECT_FALSE(gunMoverCopy->enabled());
    EXPECT_EQ(brain->target, gun) << "the original is untouched";
    // The root wakes before its child, and speed=3 in its Awake shows that fields were filled
    // first. Gun's Mover never had its speed set, hence speed=1.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Awake Enemy(Clone) speed=3", "OnEnable Enemy(Clone) speed=3",
                                                   "Awake Gun speed=1"}))
        << "the copy wakes once its values are in";

    // Copies only Gun, the object that owns the marker, and returns the component at the same
    // index in the copy.
    Marker* markerCopy = Instantiate(marker, copy->transform());
    ASSERT_NE(markerCopy, nullptr);
    EXPECT_EQ(markerCopy->sceneObject()->name(), "Gun(Clone)");
    EXPECT_EQ(markerCopy->transform()->parent(), copy->transform());
    EXPECT_EQ(markerCopy->transform()->localPosition(), Vector3(0, 1, 0)) << "local pose under the new parent";

    EXPECT_EQ(Instantiate(static_cast<SceneObject*>(nullptr)), nullptr);
    // The Ref keeps the memory valid after destruction, so this tests a destroyed object rather
    // than a dangling pointer.
    Ref<SceneObject> gone = SceneObject::Create("Gone");
    EngineObject::DestroyImmediate(gone.get());
    EXPECT_EQ(Instantiate(gone.get()), nullptr);
}

TEST_F(InstantiateTest, PropertiesWithASharedFormAreCopiedThroughIt) {
    // Like `material` and `sharedMaterial`: reading `label` has an effect, `sharedLabel` is the state.
    Ref<SceneObject> original = SceneObject::Create("Crate");
    Marker* marker = original->AddComponent<Marker>();
    marker->SetSharedLabel("wood");
    SceneObject* copy = Instantiate(original.get());
    ASSERT_NE(copy, nullptr);
    // Checked before anything else touches the label: copying must not have gone through the
    // counting getter on the original, nor, below, on the copy.
    EXPECT_EQ(marker->labelReads, 0);
    EXPECT_EQ(copy->GetComponent<Marker>()->sharedLabel(), "wood");
    EXPECT_EQ(copy->GetComponent<Marker>()->labelReads, 0);
}

TEST_F(InstantiateTest, TemplatesFromBundlesSleepUntilInstantiated) {
    // Mover's target refers to id 3, which is listed after the object that uses it, so references
    // have to resolve across the whole document. The broken prefab carries the scene format where
    // a template is expected.
    BundleContent content;
    content.assets = {
        {"assets/ui/button.prefab", "SceneObject",
         R"({"format": "corvend-template", "version": 1, "objects": [
              {"id": 1, "name": "Button", "components": [{"id": 2, "type": "Mover", "fields": {
                 "speed": 5, "target": {"$ref": 3}, "note": {"$asset": "assets/ui/label.txt"}}}]},
              {"id": 3, "name": "Label", "parent": 1}]})"},
        {"assets/ui/label.txt", "TextAsset", "Press"},
        {"assets/ui/broken.prefab", "SceneObject", R"({"format": "corvend-scene", "version": 1})"},
    };
    Ref<AssetBundle> bundle = AssetBundle::LoadFromMemory(MakeBundle(content));
    ASSERT_TRUE(bundle);
    // Taken before the first load, so a newly made template scene would show up as a difference.
    const int scenes = SceneManager::sceneCount();
    Ref<SceneObject> button = bundle->LoadAsset<SceneObject>("assets/ui/button.prefab");
    ASSERT_TRUE(button);
    EXPECT_TRUE(Templates::IsTemplate(button.get()));
    EXPECT_EQ(SceneManager::sceneCount(), scenes) << "the template scene is not listed";
    EXPECT_TRUE(Journal().empty()) << "templates never wake";
    EXPECT_EQ(SceneObject::Find("Button"), nullptr);

    SceneObject* a = Instantiate(button.get());
    SceneObject* b = Instantiate(button.get());
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->activeSelf());
    EXPECT_EQ(a->scene(), SceneManager::GetActiveScene());
    Mover* ma = a->GetComponent<Mover>();
    EXPECT_EQ(ma->speed, 5.0f);
    EXPECT_EQ(ma->target, a->transform()->GetChild(0)->sceneObject());
    // Each copy must point to its own Label, not to one shared between copies or left in the
    // template.
    EXPECT_NE(ma->target, b->GetComponent<Mover>()->target);
    ASSERT_NE(ma->note, nullptr);
    EXPECT_EQ(ma->note->text(), "Press");
    // Two copies, each with one Mover giving Awake and OnEnable, make 2 x 2 = 4 entries.
    EXPECT_EQ(Journal().size(), 4u);

    EngineObject::DestroyImmediate(button.get());
    Ref<SceneObject> again = bundle->LoadAsset<SceneObject>("assets/ui/button.prefab");
    ASSERT_TRUE(again) << "a destroyed template is made again";
    EXPECT_NE(again, button);
    // Lets the unload check below look at the live template instead of the one already destroyed
    // by hand.
    button = again;

    EXPECT_FALSE(bundle->LoadAsset<SceneObject>("assets/ui/broken.prefab"));
    EXPECT_EQ(ErrorsContaining("assets/ui/broken.prefab"), 1);

    bundle->Unload(true);
    EXPECT_TRUE(button->IsDestroyed());
    EXPECT_TRUE(EngineObject::IsAlive(a)) << "copies are not the bundle's";
}

}  // namespace
}  // namespace corvend::engine
