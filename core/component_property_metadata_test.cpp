/*
 * Checks the three routes a component property takes: stored text marshaled into the value
 * container the plugin reads, class metadata JSON turned into stored default texts, and a stored
 * property reconciled with a newer declaration. The marshaling tests share a fixture that starts
 * the engine, captures its log and keeps the scratch storage alive. They compare kinds as plain
 * numbers, so a renumbered enum fails here even when the C++ side still agrees with itself. The
 * JSON tests need no engine start-up and run without the fixture.
 */
#include "core/component_property_metadata.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/testing/log_capture.h"
#include "core/thread_data_manager.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"

namespace corvend::core {
namespace {

using Kind = CorvendComponentPropertyType;
namespace ser = LuauMetadataPropertySerializer;

// Fills in only what a test needs. The "int" decorator is what moves a "number" from kind 3
// (float) to kind 4 (int), so intDecorator has an effect only where the type involves numbers.
LuauMetadataProperty Property(std::string name, std::string type, std::string stored = {},
                              bool intDecorator = false) {
  LuauMetadataProperty p;
  p.name = std::move(name);
  p.type = std::move(type);
  p.serializedValue = std::move(stored);
  if (intDecorator) p.decorators.push_back({"int", {}});
  return p;
}

// Reads one value container the way the plugin does.
struct Sent {
  std::string name;
  int32_t modified;
  int32_t kind;
  // Holds the container's size field, whose meaning follows the kind: byte length for a string,
  // pod code for a pod, element count for an array.
  int32_t third;
  // Only the pointer is copied, not the bytes behind it, so the storage it points at must still be
  // alive when a test reads through it.
  const void* value;
};
Sent Read(const LuauMetadataPropertyMarshalDto& dto) {
  return {dto.name, dto.modified, dto.valueContainer->valueType, dto.valueContainer->size,
          dto.valueContainer->value};
}
// Copies the bytes out instead of casting the pointer, so the address needs no particular
// alignment. The index counts elements of T: At<float>(p, 2) reads bytes 8 to 11. The pointer must
// not be null, so the "nil" case compares it and never reads it.
template <class T>
T At(const void* p, size_t index = 0) {
  T v;
  std::memcpy(&v, static_cast<const char*>(p) + index * sizeof(T), sizeof v);
  return v;
}

// The engine is up before ThreadDataManager starts, and the log handler is installed last, so
// messages from start-up are not captured. Every test gets a new LogCapture, which keeps one
// test's messages from satisfying another's check.
class MarshalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Engine::Initialize();
    ThreadDataManager::OnStartup();
    log_ = std::make_shared<testing::LogCapture>();
    engine::Debug::logger().SetLogHandler(log_);
  }
  void TearDown() override {
    // Detaches the capture before the engine shuts down, so nothing logged during shutdown reaches
    // it.
    engine::Debug::logger().SetLogHandler(nullptr);
    engine::Engine::Shutdown();
  }
  Sent Marshal(const LuauMetadataProperty& p) { return Read(p.AsStructDto(nullptr, scratch_)); }

  // A member and not a local of Marshal, because the returned Sent still points at marshaled
  // values after Marshal has returned.
  MarshalScratch scratch_;
  std::shared_ptr<testing::LogCapture> log_;
};

TEST_F(MarshalTest, ScalarsStringsAndVectors) {
  Sent s = Marshal(Property("flag", "boolean", "false"));
  EXPECT_EQ(s.kind, 2);
  EXPECT_EQ(At<uint8_t>(s.value), 1);  // only "0" and "" are false

  // The same text "12" gives an int or a float depending only on the decorator.
  s = Marshal(Property("count", "number", "12", true));
  EXPECT_EQ(s.kind, 4);
  EXPECT_EQ(At<int32_t>(s.value), 12);
  s = Marshal(Property("speed", "number", "12"));
  EXPECT_EQ(s.kind, 3);
  EXPECT_EQ(At<float>(s.value), 12.0f);

  // The accented letter takes two bytes in UTF-8, so the length is 3 + 2 + 1 = 6. The hex escape
  // ends at "!" because that is not a hex digit.
  LuauMetadataProperty text = Property("label", "string", "caf\xC3\xA9!");
  text.modified = true;
  s = Marshal(text);
  EXPECT_EQ(s.name, "label");
  EXPECT_EQ(s.modified, 1);
  EXPECT_EQ(s.kind, 6);
  EXPECT_EQ(s.third, 6);  // bytes, not characters
  EXPECT_STREQ(static_cast<const char*>(s.value), "caf\xC3\xA9!");

  s = Marshal(Property("at", "Vector3", R"({"x":1,"y":-2,"z":0.5})"));
  EXPECT_EQ(s.kind, 5);
  EXPECT_EQ(At<float>(s.value, 1), -2.0f);
  EXPECT_EQ(At<float>(s.value, 2), 0.5f);
  // Empty text stands for a zero vector, while text that is present but malformed throws.
  s = Marshal(Property("origin", "Vector3", ""));
  EXPECT_EQ(At<float>(s.value, 0) + At<float>(s.value, 1) + At<float>(s.value, 2), 0.0f);
  EXPECT_THROW(Marshal(Property("bad", "Vector3", "{x:")), PropertyFormatError);
}

TEST_F(MarshalTest, PodsCarryTheirPodCodeAndFieldsInOrder) {
  // Each row lists the floats in the order they must lie in memory. The matrix goes column by
  // column: e10 lands at index 1, e01 at index 4 and e33 at index 15, and the fields its text
  // leaves out become 0. The Vector4 row shows that JSON null gives zeros, and Rect is the one
  // stored as comma-separated text.
  const struct {
    const char* type;
    const char* stored;
    int32_t pod;
    std::vector<float> floats;
  } cases[] = {
      {"Color", R"({"r":0.25,"g":0.5,"b":0.75,"a":1})", POD_COLOR, {0.25f, 0.5f, 0.75f, 1}},
      {"Quaternion", R"({"x":0,"y":0,"z":0,"w":1})", POD_QUATERNION, {0, 0, 0, 1}},
      {"Vector2", R"({"x":3,"y":4})", POD_VECTOR2, {3, 4}},
      {"Vector4", "null", POD_VECTOR4, {0, 0, 0, 0}},
      {"Rect", "1,2,3,4", POD_RECT, {1, 2, 3, 4}},
      {"Matrix4x4", R"({"e00":1,"e10":2,"e01":5,"e33":16})", POD_MATRIX,
       {1, 2, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16}},
  };
  for (const auto& c : cases) {
    const Sent s = Marshal(Property("v", c.type, c.stored));
    EXPECT_EQ(s.kind, 10) << c.type;
    EXPECT_EQ(s.third, c.pod) << c.type;
    for (size_t i = 0; i < c.floats.size(); ++i) EXPECT_EQ(At<float>(s.value, i), c.floats[i]) << c.type << i;
  }
  // A mask goes as its 32-bit value.
  const Sent mask = Marshal(Property("layers", "LayerMask", R"({"value":1032})"));
  // The mask has kind 4 like an int, not the pod kind 10. 1032 is 1024 + 8, so bits 10 and 3 are
  // set.
  EXPECT_EQ(mask.kind, 4);
  EXPECT_EQ(At<int32_t>(mask.value), 1032);
}

TEST_F(MarshalTest, NilObjectsAndUnknownKinds) {
  Sent s = Marshal(Property("nothing", "nil"));
  EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(s.value, nullptr);

  // An object property with nothing assigned also has kind 1, but unlike "nil" its value pointer
  // is set and leads to the id -1.
  LuauMetadataProperty target = Property("target", "object");
  target.objectType = "SceneObject";
  s = Marshal(target);
  EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(At<int32_t>(s.value), -1);

  object::Ref<engine::SceneObject> go = engine::SceneObject::Create("Target");
  target.serializedObject = go;
  s = Marshal(target);
  EXPECT_EQ(s.kind, 8);
  // The container carries an id and no pointer; looking the id up must lead back to the very same
  // object.
  EXPECT_EQ(ThreadDataManager::GetObjectReference(nullptr, At<int32_t>(s.value)).AsObject(), go.get());

  // Stored text under an object property decodes only into registered value types,
  // never into a type the text or its declaration names.
  LuauMetadataProperty stray = Property("stray", "object", R"({"path":"/etc/passwd"})");
  stray.objectType = "System.IO.FileInfo";
  s = Marshal(stray);
  EXPECT_EQ(s.kind, 1);
  EXPECT_EQ(At<int32_t>(s.value), -1);
  EXPECT_TRUE(log_->Has("Deserializing a non-Engine Object as a Engine Object, report this. name=stray"));
  // The kind is passed in as an object and changed by the call: the type name "Vector2" is a known
  // value type, so it comes back as a pod.
  CorvendComponentPropertyType kind = Kind::CorvendObject;
  const PropertyValue pod = stray.DeserializeIndividualObject(R"({"x":1,"y":2})", nullptr, nullptr,
                                                              kind, "Vector2");
  EXPECT_EQ(kind, Kind::CorvendPod);
  EXPECT_EQ(std::get<PodValue>(pod).floats, (std::vector<float>{1, 2}));

  // Caught by hand, since EXPECT_THROW would check the exception type but not the message, which
  // has to name the property and its kind.
  try {
    Marshal(Property("mystery", "Widget", "1"));
    FAIL() << "an unknown kind has no value";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unexpected null component property \"mystery\":\"CorvendUnknown\" value");
  }
  try {
    LuauMetadataProperty::ObjToIntPtr(PodValue{0, {}}, "Shade", Kind::CorvendPod, scratch_);
    FAIL() << "a pod needs a pod code";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not find pod type: \"Shade\"");
  }
}

// The number of texts sets the length and references are matched by position. With three texts and
// one reference, element 0 is an object and elements 1 and 2 are nil with id -1.
TEST_F(MarshalTest, ArraysPairTextsWithReferencesByIndex) {
  object::Ref<engine::SceneObject> first = engine::SceneObject::Create("First");
  LuauMetadataProperty list = Property("targets", "Array");
  list.items.emplace();
  list.items->type = "object";
  list.items->objectType = "SceneObject";
  list.items->serializedItems = {"", "", ""};
  list.items->objectRefs = {first};
  const Sent s = Marshal(list);
  EXPECT_EQ(s.kind, 9);
  ASSERT_EQ(s.third, 3);
  // An array's value is a run of pointers to containers, not the containers themselves, hence the
  // pointer type given to At.
  const auto* first0 = At<const LuauMetadataValueContainerDto*>(s.value, 0);
  EXPECT_EQ(first0->valueType, 8);
  for (size_t i = 1; i < 3; ++i) {
    const auto* element = At<const LuauMetadataValueContainerDto*>(s.value, i);
    EXPECT_EQ(element->valueType, 1);
    EXPECT_EQ(At<int32_t>(element->value), -1);
  }

  // The "int" decorator sits on the array but applies to its "number" elements. The unreadable "x"
  // becomes 0 and keeps the int kind, so one bad element neither throws nor shortens the array.
  LuauMetadataProperty numbers = Property("counts", "Array", {}, true);
  numbers.items.emplace();
  numbers.items->type = "number";
  numbers.items->serializedItems = {"4", "x"};
  const Sent n = Marshal(numbers);
  EXPECT_EQ(At<int32_t>(At<const LuauMetadataValueContainerDto*>(n.value, 0)->value), 4);
  EXPECT_EQ(At<const LuauMetadataValueContainerDto*>(n.value, 1)->valueType, 4);
  EXPECT_EQ(At<int32_t>(At<const LuauMetadataValueContainerDto*>(n.value, 1)->value), 0);
}

TEST(ComponentMetadataJson, DefaultsBecomeStoredValues) {
  const auto [metadata, error] = LuauMetadata::FromJson(R"({
    "name": "Spinner", "singleton": false,
    "decorators": [{"name": "RequireComponent", "parameters": [{"value": "Rigidbody", "type": "string"}]}],
    "properties": [
      {"name": "speed", "type": "number", "default": 2.5},
      {"name": "count", "type": "number", "default": 3, "decorators": [{"name": "int"}]},
      {"name": "on", "type": "boolean", "default": true},
      {"name": "title", "type": "string", "default": "hi"},
      {"name": "up", "type": "Vector3", "default": {"target": "property", "type": "Vector3", "member": "up"}},
      {"name": "tint", "type": "Color", "default": {"target": "constructor", "type": "Color", "arguments": [1, 0.5, 0]}},
      {"name": "area", "type": "Rect", "default": {"target": "constructor", "type": "Rect", "arguments": [0, 1, 2, 3]}},
      {"name": "ramp", "type": "AnimationCurve", "default": {"target": "method", "type": "AnimationCurve", "method": "Linear", "arguments": [0, 0, 1, 2]}},
      {"name": "odd", "type": "Vector3", "default": {"target": "property", "type": "Widget", "member": "up"}},
      {"name": "steps", "type": "Array", "items": {"type": "number"}, "default": [1, 2.5]},
      {"name": "other", "type": "CorvendBehaviour", "ref": "x", "fileRef": "y"}
    ]})");
  // Stops the test here on failure, because the lines below dereference metadata.
  ASSERT_FALSE(error) << *error;
  const auto value = [&](const char* name) { return metadata->FindProperty(name)->serializedValue; };
  EXPECT_EQ(value("speed"), "2.5");
  EXPECT_EQ(value("count"), "3");
  EXPECT_EQ(value("on"), "1");
  EXPECT_EQ(value("title"), "hi");
  // Objects are written with sorted keys, so "tint" below starts with "a" although its fields are
  // declared r, g, b, a. Its alpha of 1.0 was not among the three arguments.
  EXPECT_EQ(value("up"), R"({"x":0.0,"y":1.0,"z":0.0})");
  EXPECT_EQ(value("tint"), R"({"a":1.0,"b":0.0,"g":0.5,"r":1.0})");
  EXPECT_EQ(value("area"), "0,1,2,3");
  // The line runs from (0, 0) to (1, 2), so halfway it is at 1.
  EXPECT_EQ(ser::DeserializeAnimationCurve(value("ramp")).Evaluate(0.5f), 1.0f);
  // "up" is a valid Vector3 member, but the default names the type "Widget", which is no known
  // value type, so nothing is stored.
  EXPECT_EQ(value("odd"), "");
  EXPECT_EQ(metadata->FindProperty("steps")->items->serializedItems,
            (std::vector<std::string>{"1", "2.5"}));
  EXPECT_EQ(metadata->FindProperty("other")->refPath, "x");
  ASSERT_NE(metadata->FindClassDecorator("RequireComponent"), nullptr);
  EXPECT_EQ(metadata->FindClassDecorator("RequireComponent")->parameters[0].TryGetString(), "Rigidbody");
}

TEST(ComponentMetadataJson, RefusesDuplicatesAndMalformedText) {
  // The two "hp" fields differ in type; the name alone makes them duplicates.
  const auto [none, error] = LuauMetadata::FromJson(
      R"({"name":"A","properties":[{"name":"hp","type":"number"},{"name":"hp","type":"string"}]})");
  EXPECT_FALSE(none);
  EXPECT_EQ(error, "The same field name \"hp\" is serialized multiple times in the class or its parent class.");
  // Bad input must come back as an error text without metadata, not as an exception. The list
  // covers empty text, cut-off text, a wrong top-level type, a name that is no string and
  // properties that are no array.
  for (const char* bad : {"", "{", "[]", R"({"properties":[{"name":5}]})", R"({"properties":7})"}) {
    const auto [metadata, text] = LuauMetadata::FromJson(bad);
    EXPECT_FALSE(metadata) << bad;
    EXPECT_TRUE(text) << bad;
  }
}

// The declaration narrows "Object" to "SceneObject". The held object already is a SceneObject, so
// it survives together with its modified flag.
TEST_F(MarshalTest, ReconcileKeepsAStoredObjectOfTheNewType) {
  object::Ref<engine::SceneObject> go = engine::SceneObject::Create("Kept");
  LuauMetadataProperty stored = Property("target", "object", "old");
  stored.objectType = "Object";
  stored.serializedObject = go;
  stored.modified = true;
  LuauMetadataProperty declared = Property("target", "object", "new");
  declared.objectType = "SceneObject";
  stored.ReconcileTypesWith(declared);
  EXPECT_EQ(stored.objectType, "SceneObject");
  EXPECT_EQ(stored.serializedObject.get(), go.get());
  EXPECT_TRUE(stored.modified);

  // Going from object to string leaves nothing to carry over: the declared text "new" replaces
  // "old", the reference is dropped and the property counts as unmodified again.
  declared.type = "string";
  stored.ReconcileTypesWith(declared);
  EXPECT_EQ(stored.serializedValue, "new");
  EXPECT_FALSE(stored.serializedObject);
  EXPECT_FALSE(stored.modified);
  EXPECT_EQ(stored.ComponentType(), Kind::CorvendString);
}

}  // namespace
}  // namespace corvend::core
