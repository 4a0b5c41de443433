/*
 * Checks boxes through their whole life: storing and reading back, strict unboxing, numeric views,
 * equality and hashing, copying and moving, reference counts and text. Structs, strings and object
 * references all appear because Value copies and releases them in different ways. Lifetime tests
 * compare Animal::Count with a starting value. The fixture types must be registered first, since
 * the expected type names depend on it.
 */
#include "platform/object/value.h"

#include <gtest/gtest.h>

#include <thread>
#include <unordered_set>

#include "platform/object/fixture_module.h"

namespace corvend::object {
namespace {

using fixture::Animal;
using fixture::Dog;
using fixture::Mat4;
using fixture::Mode;
using fixture::Vec3;

class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture::RegisterFixture(); }
};

// Takes one value through boxing, copying and moving. typeName is the expected full name and also
// labels failures. T needs operator== and must be a type Get can return, so object references
// cannot be passed.
template <class T>
void ExpectRoundTrip(T v, std::string_view typeName) {
  Value box(v);
  SCOPED_TRACE(std::string(typeName));
  ASSERT_FALSE(box.IsNull());
  EXPECT_EQ(box.GetType().FullName(), typeName);
  EXPECT_EQ(box.Get<T>(), v);
  Value copy = box;
  EXPECT_EQ(copy.Get<T>(), v);
  Value moved = std::move(copy);
  EXPECT_EQ(moved.Get<T>(), v);
  // A moved-from box is reliably null, not merely unspecified, because MoveFrom clears the source.
  EXPECT_TRUE(copy.IsNull());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved, box);
  EXPECT_EQ(moved.Hash(), box.Hash());
}

TEST_F(ValueTest, BoxesEveryKindAndUnboxesItBack) {
  ExpectRoundTrip(true, "System.Boolean");
  ExpectRoundTrip(std::int8_t{-3}, "System.SByte");
  ExpectRoundTrip(std::uint8_t{200}, "System.Byte");
  ExpectRoundTrip(std::int16_t{-300}, "System.Int16");
  ExpectRoundTrip(std::uint16_t{60000}, "System.UInt16");
  ExpectRoundTrip(std::int32_t{-7}, "System.Int32");
  ExpectRoundTrip(std::uint32_t{4000000000u}, "System.UInt32");
  ExpectRoundTrip(std::int64_t{-(1ll << 40)}, "System.Int64");
  ExpectRoundTrip(std::uint64_t{1ull << 63}, "System.UInt64");
  ExpectRoundTrip(1.5f, "System.Single");
  ExpectRoundTrip(2.25, "System.Double");
  ExpectRoundTrip(std::string("a long string that does not fit any small-string buffer at all"), "System.String");
  ExpectRoundTrip(Mode::Jump, "Fixture.Mode");
  ExpectRoundTrip(Vec3{1, 2, 3}, "Fixture.Vec3");
  Mat4 big;
  // A non-default last element makes a copy that loses the end of the struct visible.
  big.m[15] = 9;
  ExpectRoundTrip(big, "Fixture.Mat4");
  EXPECT_EQ(Value("text").Get<std::string>(), "text");
}

TEST_F(ValueTest, UnboxingIsStrict) {
  Value i(5);
  EXPECT_THROW(i.Get<std::int64_t>(), BindingError);
  EXPECT_THROW(i.Get<float>(), BindingError);
  EXPECT_THROW(Value(Mode::Run).Get<std::uint8_t>(), BindingError);
  EXPECT_THROW(Value(std::uint8_t{1}).Get<Mode>(), BindingError);
  EXPECT_THROW(Value().Get<int>(), BindingError);
  EXPECT_THROW(Value(Vec3{}).GetRef<Animal>(), BindingError);
  EXPECT_EQ(i.TryGet<double>(), nullptr);
  EXPECT_THROW(Value().GetType(), BindingError);
  EXPECT_EQ(Value().TypeOrNull(), nullptr);

  Ref<Animal> a = MakeRef<Dog>();
  Value boxed(a);
  // The box reports the object's run-time type, not the Animal of the Ref it was made from.
  EXPECT_EQ(&boxed.GetType(), &TypeOf<Dog>());
  EXPECT_TRUE(boxed.Is<Animal>());
  EXPECT_TRUE(boxed.Is<fixture::IShape>());
  EXPECT_FALSE(boxed.Is<Vec3>());
  EXPECT_EQ(boxed.GetRef<Dog>().get(), a.get());
  // The object's type is Dog, so GetPtr finds no exact match for IShape and reaches the interface
  // through dynamic_cast.
  EXPECT_EQ(ValueCast<fixture::IShape*>(boxed)->Area(), 2.5f);
  EXPECT_THROW(Value(MakeRef<Animal>()).GetRef<Dog>(), BindingError);
  // A null box is a valid null reference, whereas reading it as int above throws.
  EXPECT_EQ(Value().GetRef<Animal>(), nullptr);
}

TEST_F(ValueTest, NumericViews) {
  std::int64_t i = 0;
  double d = 0;
  EXPECT_TRUE(Value(Mode::Jump).TryGetInt64(i));
  EXPECT_EQ(i, 5);
  // The value lies above the int32_t range; reading it as signed would give -294967296.
  EXPECT_TRUE(Value(std::uint32_t{4000000000u}).TryGetInt64(i));
  EXPECT_EQ(i, 4000000000);
  EXPECT_FALSE(Value(1.5).TryGetInt64(i));
  EXPECT_TRUE(Value(1.5f).TryGetDouble(d));
  EXPECT_EQ(d, 1.5);
  EXPECT_FALSE(Value("1").TryGetDouble(d));
  EXPECT_FALSE(Value(Vec3{}).TryGetInt64(i));
}

TEST_F(ValueTest, EqualityByContentForValuesAndIdentityForObjects) {
  EXPECT_EQ(Value(Vec3{1, 2, 3}), Value(Vec3{1, 2, 3}));
  EXPECT_NE(Value(Vec3{1, 2, 3}), Value(Vec3{1, 2, 4}));
  EXPECT_EQ(Value(std::string("ab")), Value(std::string("ab")));
  EXPECT_NE(Value(1), Value(std::int64_t{1}));  // same number, different types
  EXPECT_NE(Value(1), Value(std::string("1")));
  EXPECT_EQ(Value(), Value(nullptr));
  EXPECT_NE(Value(), Value(0));

  Ref<Animal> a = MakeRef<Animal>("same");
  Ref<Animal> b = MakeRef<Animal>("same");
  EXPECT_EQ(Value(a), Value(a));
  EXPECT_NE(Value(a), Value(b));

  // Lookups use freshly made boxes, so they succeed only if Hash and operator== agree. b has the
  // same name as a but is another object, so it is not found.
  std::unordered_set<Value> set = {Value(1), Value(std::string("1")), Value(Vec3{1, 0, 0}), Value(a)};
  EXPECT_EQ(set.count(Value(1)), 1u);
  EXPECT_EQ(set.count(Value(Vec3{1, 0, 0})), 1u);
  EXPECT_EQ(set.count(Value(a)), 1u);
  EXPECT_EQ(set.count(Value(b)), 0u);
}

TEST_F(ValueTest, BoxedStructsMutateInPlaceAndCopiesAreIndependent) {
  Value box(Vec3{1, 2, 3});
  Value copy = box;
  box.Get<Vec3>().x = 10;
  EXPECT_EQ(box.Get<Vec3>().x, 10);
  EXPECT_EQ(copy.Get<Vec3>().x, 1);

  Mat4 m;
  Value big(m);
  Value bigCopy = big;
  big.Get<Mat4>().m[3] = 4;
  EXPECT_EQ(bigCopy.Get<Mat4>().m[3], 0);
  // Assigning over a filled box must replace its old payload and still leave the two boxes
  // separate.
  bigCopy = big;
  EXPECT_EQ(bigCopy.Get<Mat4>().m[3], 4);
}

TEST_F(ValueTest, ObjectReferencesKeepObjectsAliveUntilTheLastOneGoes) {
  const int before = Animal::Count();
  {
    Value v(MakeRef<Animal>("kept"));
    // The temporary Ref is gone by now, leaving the box as sole owner. The count goes to two with
    // w and three with r, then back to one when v and w are overwritten.
    EXPECT_EQ(v.AsObject()->RefCount(), 1u);
    Value w = v;
    EXPECT_EQ(v.AsObject()->RefCount(), 2u);
    Ref<Animal> r = w.GetRef<Animal>();
    v = Value();
    w = Value(3);
    EXPECT_EQ(Animal::Count(), before + 1);
    EXPECT_EQ(r->name, "kept");
  }
  EXPECT_EQ(Animal::Count(), before);
}

TEST_F(ValueTest, ReferenceCountsAndLookupsHoldAcrossThreads) {
  const int before = Animal::Count();
  Value shared(MakeRef<Dog>());
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // Each pass adds two references and drops them again while other threads do the same; a
        // lost update would show in the final count of one or in Animal::Count.
        Value copy = shared;
        Ref<Animal> r = copy.GetRef<Animal>();
        if (r->GetType().FindProperty("legs") && FindType("Fixture.Dog")) ++found;
      }
    });
  for (auto& th : threads) th.join();
  // All 16000 passes must find both the property and the type. The joins come first, so no thread
  // still holds a reference when the counts are read.
  EXPECT_EQ(found.load(), 8 * 2000);
  EXPECT_EQ(shared.AsObject()->RefCount(), 1u);
  shared = Value();
  EXPECT_EQ(Animal::Count(), before);
}

TEST_F(ValueTest, TextForms) {
  struct Case {
    Value value;
    std::string text;
  };
  // Doubles use the shortest text that reads back exactly, and floats do so at their own
  // precision, hence 0.1. Seven has no name in Mode and prints as digits. Mat4 has no text form of
  // its own and falls back to its full name.
  const Case cases[] = {
      {Value(), "null"},
      {Value(true), "True"},
      {Value(-12), "-12"},
      {Value(0.1 + 0.2), "0.30000000000000004"},
      {Value(0.1f), "0.1"},
      {Value(Mode::Run), "Run"},
      {Value(static_cast<Mode>(7)), "7"},
      {Value(Vec3{1, 2, 3}), "(1.00, 2.00, 3.00)"},
      {Value(Mat4{}), "Fixture.Mat4"},
      {Value(MakeRef<Animal>("rex")), "Animal rex"},
      {Value(MakeRef<Dog>()), "Animal dog"},
      {Value(&TypeOf<Dog>()), "Fixture.Dog"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.ToString(), c.text);
}

TEST_F(ValueTest, TypeDescriptorsAreValues) {
  Value t(&TypeOf<Vec3>());
  // The box holds the descriptor object itself, so its type is Type, not Vec3.
  EXPECT_EQ(&t.GetType(), &TypeOf<Type>());
  EXPECT_EQ(t.GetRef<Type>().get(), &TypeOf<Vec3>());
  EXPECT_EQ(t, Value(&TypeOf<Vec3>()));
}

}  // namespace
}  // namespace corvend::object
