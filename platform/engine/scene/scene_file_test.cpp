/*
 * Checks loading and saving by sending scenes, built in memory or given as JSON text, through
 * Parse and Instantiate and comparing the result with what went in. A journal of Awake and
 * OnEnable calls shows that names and values are in place before anything wakes. Faults in single
 * items are expected as error lines beside a loaded scene, while faults in the structure are
 * expected to throw from Parse.
 */
#include "platform/engine/scene/scene_file.h"

#include <gtest/gtest.h>

#include "platform/engine/layers.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene/scene_test_support.h"

namespace corvend::engine {
namespace {

using namespace testing_support;
using Json = nlohmann::ordered_json;

class SceneFileTest : public EngineTest {};

// `i` is the sibling index, which follows the order of the objects in the file; it must be below
// childCount().
SceneObject* Child(SceneObject* o, int i) { return o->transform()->GetChild(i)->sceneObject(); }

// Builds A with children B and C, and D under B, then sends the tree through text into a second
// scene. References run up, down and across the tree, so the objects and components have to exist
// before values are set.
TEST_F(SceneFileTest, RoundTripKeepsHierarchyComponentsValuesAndInternalReferences) {
    Tags::Define("Player");
    Scene source = SceneManager::CreateScene("Source");
    // New objects go into the active scene, so without this Save(source) would not find them.
    SceneManager::SetActiveScene(source);
    SceneObject* a = SceneObject::Create("A").get();
    SceneObject* b = SceneObject::Create("B").get();
    SceneObject* c = SceneObject::Create("C").get();
    SceneObject* d = SceneObject::Create("D").get();
    b->transform()->SetParent(a->transform(), false);
    c->transform()->SetParent(a->transform(), false);
    d->transform()->SetParent(b->transform(), false);
    b->transform()->SetLocalPosition({1, 2, 3});
    b->transform()->SetLocalRotation(Quaternion::Euler({0, 90, 0}));
    b->transform()->SetLocalScale({2, 2, 2});
    b->SetTag("Player");
    b->SetLayer(11);
    c->SetActive(false);

    Mover* mb = b->AddComponent<Mover>();
    mb->speed = 2.5f;
    mb->steps = -7;
    // Non-ASCII UTF-8 and quotes test the escaping on the way through JSON.
    mb->label = "h\xc3\xa9llo \"q\"";
    mb->gait = Gait::Swim;
    mb->range = {-1, 4};
    mb->direction = {0.5f, -2, 8};
    mb->target = d;
    mb->waypoints = {a, d};
    mb->SetLives(9);
    Mover* mc = c->AddComponent<Mover>();
    mc->SetEnabled(false);
    // The two behaviours refer to each other, and B is written before C, so B's partner is a
    // component that appears later in the file.
    mb->partner = mc;
    mc->partner = mb;
    Marker* marker = d->AddComponent<Marker>();
    marker->other = a;
    marker->code = 200;

    std::vector<std::string> saveErrors;
    const std::string text = SceneFile::Save(source, &saveErrors).ToJson();
    EXPECT_TRUE(saveErrors.empty()) << saveErrors.front();
    // Drops the entries from building the source, so the later comparison sees just the copy
    // waking.
    Journal().clear();

    Scene copy = SceneManager::CreateScene("Copy");
    SceneFileResult result = SceneFile::Instantiate(SceneDocument::Parse(text, "copy.scene"), copy, "copy.scene");
    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_EQ(result.roots.size(), 1u);
    SceneObject* a2 = result.roots[0];
    ASSERT_EQ(a2->transform()->childCount(), 2);
    SceneObject* b2 = Child(a2, 0);
    SceneObject* c2 = Child(a2, 1);
    ASSERT_EQ(b2->transform()->childCount(), 1);
    SceneObject* d2 = Child(b2, 0);
    EXPECT_EQ(a2->scene(), copy);
    EXPECT_EQ(d2->scene(), copy);
    EXPECT_EQ((std::vector<std::string>{a2->name(), b2->name(), c2->name(), d2->name()}),
              (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(b2->tag(), "Player");
    EXPECT_EQ(b2->layer(), 11);
    EXPECT_FALSE(c2->activeSelf());
    EXPECT_EQ(b2->transform()->localPosition(), Vector3(1, 2, 3));
    EXPECT_EQ(b2->transform()->localScale(), Vector3(2, 2, 2));
    EXPECT_LT(Quaternion::Angle(b2->transform()->localRotation(), Quaternion::Euler({0, 90, 0})), 1e-3f);

    Mover* mb2 = b2->GetComponent<Mover>();
    Mover* mc2 = c2->GetComponent<Mover>();
    Marker* marker2 = d2->GetComponent<Marker>();
    ASSERT_TRUE(mb2 && mc2 && marker2);
    EXPECT_EQ(mb2->speed, 2.5f);
    EXPECT_EQ(mb2->steps, -7);
    EXPECT_EQ(mb2->label, mb->label);
    EXPECT_EQ(mb2->gait, Gait::Swim);
    EXPECT_EQ(mb2->range, (Range{-1, 4}));
    EXPECT_EQ(mb2->direction, Vector3(0.5f, -2, 8));
    EXPECT_EQ(mb2->lives(), 9);
    EXPECT_TRUE(mb2->enabled());
    EXPECT_FALSE(mc2->enabled());
    // References point into the copy, not at the objects saved.
    EXPECT_EQ(mb2->target, d2);
    EXPECT_EQ(mb2->partner, mc2);
    EXPECT_EQ(mc2->partner, mb2);
    EXPECT_EQ(mb2->waypoints, (std::vector<SceneObject*>{a2, d2}));
    EXPECT_EQ(marker2->other, a2);
    EXPECT_EQ(marker2->code, 200);

    // Values are in before the objects wake; the inactive object's behaviour sleeps.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Awake B speed=2.5", "OnEnable B speed=2.5"}));

    // Saving the copy gives the same objects again.
    const Json first = Json::parse(text);
    // The scenes' own names differ, so just the objects are compared. Their ids match because
    // saving numbers the same tree in the same depth-first order, starting from 1.
    const Json second = Json::parse(SceneFile::Save(copy).ToJson());
    EXPECT_EQ(first["objects"], second["objects"]);
}

// One file mixes eight faults with valid data. Mover is given by its short name and Marker by its
// full one, so both lookups are used.
TEST_F(SceneFileTest, UnknownTypesAndMembersAreErrorsAndTheRestLoads) {
    const std::string text = R"({"format": "corvend-scene", "version": 1, "objects": [
        {"id": 1, "name": "Keep", "components": [
            {"id": 2, "type": "Transform"},
            {"id": 3, "type": "NoSuchComponent", "fields": {"x": 1}},
            {"id": 4, "type": "Mover", "fields": {"speed": 4, "nope": 1, "steps": "many", "gait": "Fly",
                                                    "direction": [1, 2], "range": {"min": 2, "mid": 3},
                                                    "target": {"$ref": 99}, "label": "ok"},
                                      "properties": {"missing": 1}}]},
        {"id": 5, "name": "Other", "parent": 1, "components": [
            {"id": 6, "type": "SceneTests.Marker", "fields": {"code": 300, "other": {"$ref": 1}}}]}]})";
    Scene scene = SceneManager::CreateScene("Errors");
    SceneFileResult result = SceneFile::Instantiate(SceneDocument::Parse(text, "bad.scene"), scene, "bad.scene");
    // The order is fixed by the loader: faults in making components come before faults in values,
    // and within a component fields come before properties, in the order the file lists them. That
    // puts 'missing' after 'target', and 'code' of the second object last.
    const std::vector<std::string> expected = {
        "component type 'NoSuchComponent' is not registered",
        "'SceneTests.Mover': the field 'nope' does not exist",
        "field 'steps': expects an integer",
        "field 'gait': 'Fly' is not a value of SceneTests.Gait",
        "field 'range': SceneTests.Range has no field 'mid'",
        "field 'target': refers to id 99",
        "the property 'missing' does not exist",
        "field 'code': 300 is out of range",
    };
    ASSERT_EQ(result.errors.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NE(result.errors[i].find(expected[i]), std::string::npos) << result.errors[i];
        EXPECT_NE(result.errors[i].find("bad.scene"), std::string::npos) << "names the file: " << result.errors[i];
    }
    EXPECT_EQ(ErrorsContaining("bad.scene"), static_cast<int>(expected.size())) << "each error is logged";

    ASSERT_EQ(result.roots.size(), 1u);
    Mover* mover = result.roots[0]->GetComponent<Mover>();
    ASSERT_NE(mover, nullptr);
    EXPECT_EQ(mover->speed, 4.0f);
    EXPECT_EQ(mover->label, "ok");
    // The default direction ends in 1, so [1, 2] gives 1, 2, 1 and no error. A transform's pose is
    // stricter and wants the full count of numbers in an array.
    EXPECT_EQ(mover->direction, Vector3(1, 2, 1)) << "an array fills the fields in order, the rest stays";
    Marker* marker = Child(result.roots[0], 0)->GetComponent<Marker>();
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->other, result.roots[0]);
}

// Template ids and scene ids are separate: id 3 is Hinge in the template but FrontDoor's transform
// in the scene, so the Mover's target must be settled inside the template.
TEST_F(SceneFileTest, ObjectsMadeFromTemplates) {
    BundleContent content;
    content.assets = {{"assets/door.prefab", "SceneObject",
                       R"({"format": "corvend-template", "version": 1, "objects": [
                            {"id": 1, "name": "Door", "components": [
                               {"id": 2, "type": "Mover", "fields": {"speed": 6, "target": {"$ref": 3}}}]},
                            {"id": 3, "name": "Hinge", "parent": 1}]})"}};
    ASSERT_TRUE(AssetBundle::LoadFromMemory(MakeBundle(content)));
    const std::string text = R"({"format": "corvend-scene", "version": 1, "objects": [
        {"id": 1, "name": "Room"},
        {"id": 2, "name": "FrontDoor", "parent": 1, "template": "assets/door.prefab", "components": [
            {"id": 3, "type": "Transform", "properties": {"localPosition": [4, 0, 0]}},
            {"id": 4, "type": "Marker", "fields": {"other": {"$ref": 1}}}]},
        {"id": 5, "name": "Ghost", "parent": 1, "template": "assets/missing.prefab"}]})";
    Scene scene = SceneManager::CreateScene("Rooms");
    SceneFileResult result = SceneFile::Instantiate(SceneDocument::Parse(text, "rooms.scene"), scene, "rooms.scene");
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_NE(result.errors[0].find("the template 'assets/missing.prefab' is not in a loaded bundle"), std::string::npos);
    ASSERT_EQ(result.roots.size(), 1u);
    SceneObject* room = result.roots[0];
    ASSERT_EQ(room->transform()->childCount(), 2);
    SceneObject* door = Child(room, 0);
    EXPECT_EQ(door->name(), "FrontDoor");
    EXPECT_EQ(door->transform()->localPosition(), Vector3(4, 0, 0));
    Mover* mover = door->GetComponent<Mover>();
    ASSERT_NE(mover, nullptr);
    EXPECT_EQ(mover->speed, 6.0f);
    ASSERT_EQ(door->transform()->childCount(), 1);
    EXPECT_EQ(mover->target, Child(door, 0)) << "the copy's own references point into the copy";
    ASSERT_NE(door->GetComponent<Marker>(), nullptr);
    EXPECT_EQ(door->GetComponent<Marker>()->other, room);
    EXPECT_EQ(Child(room, 1)->name(), "Ghost") << "a missing template still gives its object";
    // The entries say FrontDoor with speed 6, so the copy had its new name and the template's
    // values when it woke, and neither loading the template nor copying it woke a Door.
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Awake FrontDoor speed=6", "OnEnable FrontDoor speed=6"}));
}

// Covers a transform type that is saved under its full name and holds registered properties
// besides the pose.
TEST_F(SceneFileTest, RectTransformsRoundTrip) {
    Scene source = SceneManager::CreateScene("UI");
    SceneManager::SetActiveScene(source);
    Ref<SceneObject> canvas = SceneObject::CreateWithRectTransform("Canvas");
    Ref<SceneObject> panel = SceneObject::CreateWithRectTransform("Panel");
    panel->transform()->SetParent(canvas->transform(), false);
    auto* rect = static_cast<RectTransform*>(panel->transform());
    rect->SetAnchorMin({0, 0});
    rect->SetAnchorMax({1, 0.5f});
    rect->SetPivot({0, 1});
    rect->SetSizeDelta({-20, 40});
    rect->SetAnchoredPosition({5, -7});
    const std::string text = SceneFile::Save(source).ToJson();

    Scene copy = SceneManager::CreateScene("UICopy");
    SceneFileResult result = SceneFile::Instantiate(SceneDocument::Parse(text, "ui.scene"), copy, "ui.scene");
    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_EQ(result.roots.size(), 1u);
    // Loading creates the object with SceneObject::Create and changes its transform through
    // AddComponent; the cast shows that the type came back, and finding the child shows that the
    // parent link survived.
    auto* rect2 = dynamic_cast<RectTransform*>(Child(result.roots[0], 0)->transform());
    ASSERT_NE(rect2, nullptr);
    EXPECT_EQ(rect2->anchorMin(), Vector2(0, 0));
    EXPECT_EQ(rect2->anchorMax(), Vector2(1, 0.5f));
    EXPECT_EQ(rect2->pivot(), Vector2(0, 1));
    EXPECT_EQ(rect2->sizeDelta(), Vector2(-20, 40));
    EXPECT_EQ(rect2->anchoredPosition(), Vector2(5, -7));
    // The file holds both the local pose and the anchors, and the pose is applied first; the
    // position must still equal the source's at the end.
    EXPECT_EQ(rect2->localPosition(), rect->localPosition());
}

// Parsing makes no objects, so this needs no engine fixture. Unlike an unknown member, these
// faults stop the whole file, and Parse must throw SceneFileError.
TEST(SceneDocument, StructuralErrorsRefuseTheFile) {
    // The 100000 nested arrays are balanced, so the syntax is valid and the file must be refused
    // for its depth, which could exhaust the stack of a recursive reader.
    const std::string deep = R"({"format": "corvend-scene", "version": 1, "objects": [{"id": 1, "components": [)"
                             R"({"id": 2, "type": "Mover", "fields": {"speed": )" +
                             std::string(100000, '[') + std::string(100000, ']') + "}}]}]}";
    // Each pair is a text and a part of the message it must give. Parent 2 is refused although
    // object 2 follows, because the loader attaches a child to an object it has already made.
    // Object 1 naming itself as parent fails for the same reason, and id 0 is refused because ids
    // start at 1.
    const std::pair<std::string, const char*> cases[] = {
        {deep, "nests deeper than 256 levels"},
        {"{", "not valid JSON"},
        {R"({"format": "zip", "version": 1})", "\"format\" is 'zip'"},
        {R"({"format": "corvend-scene", "version": 2})", "version 2"},
        {R"({"format": "corvend-scene", "version": 1, "objects": [{"id": 1}, {"id": 1}]})", "id 1 is used twice"},
        {R"({"format": "corvend-scene", "version": 1, "objects": [{"id": 1, "parent": 2}, {"id": 2}]})",
         "parent 2 is not an object listed before it"},
        {R"({"format": "corvend-scene", "version": 1, "objects": [{"id": 1, "parent": 1}]})", "parent 1"},
        {R"({"format": "corvend-scene", "version": 1, "objects": [{"id": 1, "layer": 32}]})", "\"layer\""},
        {R"({"format": "corvend-scene", "version": 1, "objects": [{"id": 0}]})", "positive integer \"id\""},
        {R"({"format": "corvend-scene", "version": 1, "objects": [{"id": 1, "components": [{"id": 2}]}]})",
         "component 2 has no \"type\""},
    };
    for (const auto& [text, error] : cases) {
        try {
            SceneDocument::Parse(text, "x.scene");
            // Reaching this line means Parse returned without throwing. The text is cut to 200
            // characters, which keeps the output short for the deep case.
            ADD_FAILURE() << "accepted: " << text.substr(0, 200);
        } catch (const SceneFileError& e) {
            EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("x.scene"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace corvend::engine
