/*
 * Pins down the stored text form of component properties with literal tables and round trips. The
 * first test maps declared type strings to kinds, the second feeds the same twelve texts to three
 * scalar readers, and the third covers curves and rectangles. The scalar readers fall back to a
 * default on bad text, while the curve and rectangle readers throw on a field that is not a number
 * yet tolerate a wrong field count. The tests share no state, so they can run in any order.
 */
#include "core/component_property_serializer.h"

#include <gtest/gtest.h>

namespace corvend::core {
namespace {

using Kind = CorvendComponentPropertyType;
namespace ser = LuauMetadataPropertySerializer;

// The useInt flag is exercised on "number", which is a float without it and an integer with it.
// Matching is case-sensitive: "Number" and "vector3" are unknown.
TEST(ComponentPropertyKinds, TypeStringsSelectKinds) {
  const struct {
    const char* type;
    bool useInt;
    Kind kind;
  } cases[] = {
      {"nil", false, Kind::CorvendNil},         {"null", false, Kind::CorvendNil},
      {"bool", false, Kind::CorvendBoolean},    {"boolean", false, Kind::CorvendBoolean},
      {"number", false, Kind::CorvendFloat},    {"number", true, Kind::CorvendInt},
      {"IntEnum", false, Kind::CorvendInt},     {"StringEnum", false, Kind::CorvendString},
      {"Vector3", false, Kind::CorvendVector3}, {"AnimationCurve", false, Kind::CorvendAnimationCurve},
      {"object", false, Kind::CorvendObject},   {"Array", false, Kind::CorvendArray},
      {"Color", false, Kind::CorvendPod},       {"Matrix4x4", false, Kind::CorvendPod},
      {"LayerMask", false, Kind::CorvendPod},   {"CorvendBehaviour", false, Kind::CorvendComponent},
      {"Number", false, Kind::CorvendUnknown},  {"vector3", false, Kind::CorvendUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ser::GetCorvendComponentPropertyTypeFromString(c.type, c.useInt), c.kind) << c.type;
  }
}

TEST(ComponentPropertyText, ScalarReadersNeverFail) {
  const struct {
    const char* text;
    // Empty text and "0" are the false texts in this table, so even "false" reads as true.
    bool boolean;
    float number;
    // An integer must fill the whole text and fit 32 bits: "2.5" gives 0, not 2, and 99999999999
    // gives 0 instead of being clamped.
    int32_t integer;
  } cases[] = {
      {"", false, 0.0f, 0},          {"0", false, 0.0f, 0},
      {"1", true, 1.0f, 1},          {"false", true, 0.0f, 0},
      {" 42 ", true, 42.0f, 42},     {"-7", true, -7.0f, -7},
      {"+3", true, 3.0f, 3},         {"2.5", true, 2.5f, 0},
      {"1e3", true, 1000.0f, 0},     {"1,5", true, 0.0f, 0},
      {"abc", true, 0.0f, 0},        {"99999999999", true, 99999999999.0f, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ser::ReadBoolean(c.text), c.boolean) << '"' << c.text << '"';
    EXPECT_FLOAT_EQ(ser::ReadFloat(c.text), c.number) << '"' << c.text << '"';
    EXPECT_EQ(ser::ReadInt(c.text), c.integer) << '"' << c.text << '"';
  }
}

TEST(ComponentPropertyText, CurvesAndRectangles) {
  EXPECT_EQ(ser::DeserializeAnimationCurve("0,0,0,0,0.3,0.3;1,2,0,0,0.3,0.3").length(), 2);
  EXPECT_EQ(ser::DeserializeAnimationCurve("1,2,3").length(), 0);
  // The three-field key is dropped and the six-field key after it is kept, so one malformed key
  // does not lose the rest.
  EXPECT_EQ(ser::DeserializeAnimationCurve("1,2,3;0,5,0,0,0.5,0.5").length(), 1);
  const engine::AnimationCurve easing = ser::DeserializeAnimationCurve("");
  ASSERT_EQ(easing.length(), 2);
  EXPECT_FLOAT_EQ(easing[1].time, 1.0f);
  EXPECT_FLOAT_EQ(easing[1].value, 1.0f);
  EXPECT_THROW(ser::DeserializeAnimationCurve("0,x,0,0,0,0"), PropertyFormatError);

  // The comparisons below are exact, so the writer has to emit enough digits for 0.9f to come back
  // as the same float.
  const engine::AnimationCurve curve({engine::Keyframe(0.5f, -2.25f, 1, 0, 0.1f, 0.9f)});
  const engine::AnimationCurve back = ser::DeserializeAnimationCurve(ser::SerializeAnimationCurve(curve));
  ASSERT_EQ(back.length(), 1);
  EXPECT_EQ(back[0].value, -2.25f);
  EXPECT_EQ(back[0].outWeight, 0.9f);

  // A partial read would sum to 6; zero shows that a short text yields an empty rectangle.
  const engine::Rect three = ser::DeserializeRect("1,2,3");
  EXPECT_EQ(three.x + three.y + three.width + three.height, 0.0f);
  const engine::Rect rect = ser::DeserializeRect(ser::SerializeRect(engine::Rect(1.5f, -2, 0.1f, 40)));
  EXPECT_EQ(rect.width, 0.1f);
  EXPECT_EQ(rect.height, 40.0f);
  EXPECT_THROW(ser::DeserializeRect("1,2,x,4"), PropertyFormatError);
}

}  // namespace
}  // namespace corvend::core
