/*
 * Exercises argument matching and conversion directly, with no script thread: CallArguments is
 * built by hand with a null thread pointer and small local arrays in place of the plugin's. The
 * first tests take one step at a time: whether a kind fits a type, which kind a type expects, how
 * a number converts. The later ones go through ParseParameterData, and the last follows a script
 * component from its two ids to a converted parameter. The arrays only need to outlive each call,
 * since the matching reads them in place.
 */
#include "bridge/argument_matching.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bridge/testing/bridge_test_host.h"
#include "core/binary_blob.h"
#include "core/corvend_component.h"
#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/vector.h"
#include "plugin/luau_plugin.h"

namespace corvend::bridge {
namespace {

using object::Type;
using object::TypeOf;
using object::Value;
using calltest::Counter;
using calltest::Shade;

// A byte-based enumeration beside Shade, whose values are read back as int32_t: with both, the
// boxing must follow the underlying type of the enumeration.
enum class Small : uint8_t { A = 0, B = 1 };

// Each table row passes a null object, so only the kind and the parameter type decide its result.
TEST(ArgumentMatching, KindsFitTheirParameterTypes) {
  calltest::RegisterTestModule();
  struct Case {
    int32_t kind;
    const Type* p;
    bool fits;
  };
  // Numbers arrive as POD_DOUBLE and fit unsigned 8 and 16 bit parameters, but not the signed ones
  // of those widths. POD_INT32 and POD_FLOAT fit not even the type they are named after. Nil fits
  // int32_t here although ParseParameterData refuses it later, so a fit does not promise a
  // conversion.
  const Case cases[] = {
      {POD_DOUBLE, &TypeOf<double>(), true},   {POD_DOUBLE, &TypeOf<float>(), true},
      {POD_DOUBLE, &TypeOf<uint8_t>(), true},  {POD_DOUBLE, &TypeOf<uint16_t>(), true},
      {POD_DOUBLE, &TypeOf<int32_t>(), true},  {POD_DOUBLE, &TypeOf<uint32_t>(), true},
      {POD_DOUBLE, &TypeOf<int64_t>(), true},  {POD_DOUBLE, &TypeOf<uint64_t>(), true},
      {POD_DOUBLE, &TypeOf<Shade>(), true},    {POD_DOUBLE, &TypeOf<int16_t>(), false},
      {POD_DOUBLE, &TypeOf<int8_t>(), false},  {POD_DOUBLE, &TypeOf<std::string>(), false},
      {POD_DOUBLE, &TypeOf<Value>(), true},    {POD_STRING, &TypeOf<std::string>(), true},
      {POD_STRING, &TypeOf<int32_t>(), false}, {POD_VECTOR3, &TypeOf<engine::Vector3>(), true},
      {POD_VECTOR3, &TypeOf<engine::Vector3Int>(), true},
      {POD_VECTOR2, &TypeOf<engine::Vector2Int>(), true},
      {POD_VECTOR3, &TypeOf<engine::Vector2>(), false}, {POD_BOOL, &TypeOf<bool>(), true},
      {POD_BOOL, &TypeOf<int32_t>(), false},   {POD_NULL, &TypeOf<int32_t>(), true},
      {POD_NULL, &TypeOf<Counter>(), true},    {POD_COLOR, &TypeOf<engine::Color>(), true},
      {POD_BINARYBLOB, &TypeOf<core::BinaryBlob>(), true},
      {POD_CORVEND_COMPONENT, &TypeOf<engine::Component>(), true},
      {POD_INT32, &TypeOf<int32_t>(), false},  {POD_FLOAT, &TypeOf<float>(), false},
      {POD_LUAFUNCTION, &TypeOf<Value>(), false},
  };
  for (const Case& c : cases) {
    // All rows share one expectation, so the trace is what tells which kind and type failed.
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::string(c.p->FullName()));
    EXPECT_EQ(ArgumentMatching::KindFits(c.kind, *c.p, Value()), c.fits);
  }
  // Objects fit by their run-time type; an id that resolved to nothing fits anything.
  const Value counter(object::MakeRef<Counter>());
  // The object's own type decides: a Counter fits a Counter parameter and the catch-all Value, but
  // not the unrelated Vault.
  EXPECT_TRUE(ArgumentMatching::KindFits(POD_OBJECT, TypeOf<Counter>(), counter));
  EXPECT_TRUE(ArgumentMatching::KindFits(POD_OBJECT, TypeOf<Value>(), counter));
  EXPECT_FALSE(ArgumentMatching::KindFits(POD_OBJECT, TypeOf<calltest::Vault>(), counter));
  EXPECT_TRUE(ArgumentMatching::KindFits(POD_OBJECT, TypeOf<int32_t>(), Value()));
}

// The opposite direction to KindFits, and narrower: each type gives exactly one kind. A Value
// parameter also accepts numbers and a Component parameter also accepts POD_CORVEND_COMPONENT, yet
// both give POD_OBJECT here.
TEST(ArgumentMatching, ParameterKindsChooseTheStubKey) {
  struct Case {
    // May be null, unlike in the table of the fitting test, because GetParamPodType takes a
    // pointer and answers POD_NULL for it.
    const Type* p;
    int32_t kind;
  };
  const Case cases[] = {
      {nullptr, POD_NULL},
      {&TypeOf<int32_t>(), POD_DOUBLE},
      {&TypeOf<float>(), POD_DOUBLE},
      {&TypeOf<Value>(), POD_OBJECT},
      {&TypeOf<Counter>(), POD_OBJECT},
      {&TypeOf<engine::Component>(), POD_OBJECT},
      {&TypeOf<std::string>(), POD_STRING},
      {&TypeOf<engine::Vector3>(), POD_VECTOR3},
      {&TypeOf<bool>(), POD_BOOL},
      {&TypeOf<engine::Vector2Int>(), POD_VECTOR2},
  };
  for (const Case& c : cases) EXPECT_EQ(ArgumentMatching::GetParamPodType(c.p), c.kind);
}

TEST(ArgumentMatching, NumbersConvertToEachParameterType) {
  // 2.75 has an exact binary form in both float and double, so plain equality is enough for these
  // two checks.
  EXPECT_EQ(ArgumentMatching::NumberToParameter(2.75, TypeOf<double>()).Get<double>(), 2.75);
  EXPECT_EQ(ArgumentMatching::NumberToParameter(2.75, TypeOf<float>()).Get<float>(), 2.75f);
  // The fraction is cut off toward zero: -2.75 gives -2, where rounding down would give -3.
  EXPECT_EQ(ArgumentMatching::NumberToParameter(-2.75, TypeOf<int32_t>()).Get<int32_t>(), -2);
  // A number too large for int32_t stops at the limit, so 1e12 gives 2147483647 and does not wrap.
  EXPECT_EQ(ArgumentMatching::NumberToParameter(1e12, TypeOf<int32_t>()).Get<int32_t>(),
            std::numeric_limits<int32_t>::max());
  // Unsigned targets wrap instead: -1 becomes 4294967295, and 257 in a byte leaves 257 - 256 = 1.
  EXPECT_EQ(ArgumentMatching::NumberToParameter(-1, TypeOf<uint32_t>()).Get<uint32_t>(), 0xFFFFFFFFu);
  EXPECT_EQ(ArgumentMatching::NumberToParameter(257, TypeOf<uint8_t>()).Get<uint8_t>(), 1);
  // Enumerations take their boxed underlying integer: a byte for byte-based ones.
  EXPECT_EQ(ArgumentMatching::NumberToParameter(2, TypeOf<Shade>()).Get<int32_t>(), 2);
  EXPECT_EQ(ArgumentMatching::NumberToParameter(1, TypeOf<Small>()).Get<uint8_t>(), 1);
  // Null is the refusal, in agreement with the fitting table, where POD_DOUBLE does not fit
  // int16_t either.
  EXPECT_TRUE(ArgumentMatching::NumberToParameter(1, TypeOf<int16_t>()).IsNull());
}

TEST(ArgumentMatching, ConversionRefusesNilForValuesAndKindsWithoutAReader) {
  calltest::RegisterTestModule();
  // Same takes an object and Add takes an Int32, so the same nil argument can be tried against
  // both sorts of parameter.
  const object::Method& add = *TypeOf<Counter>().GetMethods("Same")[0];
  const object::Method& num = *TypeOf<Counter>().GetMethods("Add")[0];
  const double d = 1;
  const void* data[] = {&d};
  const int32_t sizes[] = {8};
  const int32_t plain[] = {0};
  // Stays all null, as no argument in this test is an object.
  ResolvedObjects objects;
  std::vector<Value> parsed;
  std::string error;
  const int32_t null[] = {POD_NULL};
  // nil for an object parameter is a null reference; for an int32 it is an error.
  EXPECT_TRUE(ArgumentMatching::ParseParameterData({nullptr, 1, null, data, sizes, plain}, add.Parameters(),
                                                   objects, false, parsed, error));
  EXPECT_TRUE(parsed[0].IsNull());
  EXPECT_FALSE(ArgumentMatching::ParseParameterData({nullptr, 1, null, data, sizes, plain}, num.Parameters(),
                                                    objects, false, parsed, error));
  EXPECT_EQ(error, "Param 0 is nil, but the parameter takes a value of type Int32.");
  const int32_t fn[] = {POD_LUAFUNCTION};
  // `error` still holds the text of the call before, so this also shows that a new failure
  // replaces it and does not append to it.
  EXPECT_FALSE(ArgumentMatching::ParseParameterData({nullptr, 1, fn, data, sizes, plain}, num.Parameters(),
                                                    objects, false, parsed, error));
  EXPECT_EQ(error, "Param 0 12 not valid type for this parameter/unhandled so far.");
}

TEST(ArgumentMatching, AScriptComponentArgumentResolvesByItsTwoIds) {
  engine::Engine::Initialize();
  core::RegisterComponentTypes();
  // Clears state that earlier tests in the same process may have left in the static root before
  // new ids are linked.
  core::CorvendBehaviourRootV2::ResetOnLoad();
  {
    // Inactive, so the component does not wake and look for its script.
    object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("Holder");
    holder->SetActive(false);
    auto* component = holder->AddComponent<core::CorvendComponent>();
    // The record of a script component is two int32 values: the id linked to its scene object,
    // then the component's own id.
    const int32_t ids[] = {core::CorvendBehaviourRootV2::LinkComponentToSceneObject(component),
                           component->GetCorvendComponentId()};
    // The first id is right and the second is one too high, so finding the scene object alone must
    // not count as a match.
    const int32_t unknown[] = {ids[0], ids[1] + 1};
    const int32_t kinds[] = {POD_CORVEND_COMPONENT, POD_CORVEND_COMPONENT, POD_CORVEND_COMPONENT};
    // The third entry points at the valid ids again, so its null result can only come from the
    // size of 4.
    const void* data[] = {ids, unknown, ids};
    const int32_t sizes[] = {8, 8, 4};  // the last claims a record too short to read
    const int32_t plain[] = {0, 0, 0};
    const CallArguments args{nullptr, 3, kinds, data, sizes, plain};
    ResolvedObjects objects;
    ArgumentMatching::UnrollPodObjects(args, objects);
    EXPECT_EQ(objects[0].AsObject(), component);
    EXPECT_TRUE(objects[1].IsNull());
    EXPECT_TRUE(objects[2].IsNull());

    // It fits the component base type (and its bases), not the script component type.
    EXPECT_TRUE(ArgumentMatching::KindFits(POD_CORVEND_COMPONENT, TypeOf<engine::Component>(), objects[0]));
    EXPECT_TRUE(ArgumentMatching::KindFits(POD_CORVEND_COMPONENT, TypeOf<object::Object>(), objects[0]));
    EXPECT_FALSE(ArgumentMatching::KindFits(POD_CORVEND_COMPONENT, TypeOf<core::CorvendComponent>(), objects[0]));
    object::Parameter p;
    p.type = &TypeOf<engine::Component>();
    p.name = "c";
    std::vector<Value> parsed;
    std::string error;
    // A count of 1 limits the call to the first entry of the three-entry arrays. The assertion
    // ends the test on failure because the next check reads parsed[0], which may not exist then.
    ASSERT_TRUE(ArgumentMatching::ParseParameterData({nullptr, 1, kinds, data, sizes, plain}, {&p, 1}, objects,
                                                     false, parsed, error))
        << error;
    EXPECT_EQ(parsed[0].AsObject(), component);
  }
  // The inner scope has closed by now, so the test's reference to the holder is gone before the
  // engine shuts down.
  engine::Engine::Shutdown();
}

}  // namespace
}  // namespace corvend::bridge
