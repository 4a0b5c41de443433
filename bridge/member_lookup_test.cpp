/*
 * Exercises the member lookup caches and the typed property accessors against a small set of
 * fixture types. The suite installs fixture, lookup and accessors once, and each test starts from
 * cleared state, so the counts and cache hits it sees come from its own calls. Several tests fill
 * a cache by one route and read it back by another, to show that both agree on the member. Two
 * tests also raise the context reset event and check that cached plans and setters are gone.
 */
#include "bridge/member_lookup.h"

#include <gtest/gtest.h>

#include "bridge/reflection_list.h"
#include "bridge/testing/bridge_test_fixture.h"
#include "bridge/typed_accessors.h"
#include "core/luau_core.h"
#include "core/string_pool.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/object/containers.h"

namespace corvend::bridge {
namespace {

using testing::BigGizmo;
using testing::Gizmo;
using testing::Knob;
using testing::NativeThing;

uint64_t H(std::string_view name) { return core::StringPool::MakeHash(name); }

class MemberLookupTest : public ::testing::Test {
 protected:
  // gtest runs this once, before the first test of the suite, so the installs last for all tests;
  // what has to be fresh for each test is cleared in SetUp.
  static void SetUpTestSuite() {
    testing::RegisterFixture();
    MemberLookup::Install();
    TypedAccessors::Install();
  }
  // The caches are static state that outlives a test. The setter test, for one, expects
  // SetterCount() to be exactly 1 after its first two writes, which holds because the accessors
  // start empty here.
  void SetUp() override {
    MemberLookup::ResetAll();
    TypedAccessors::ResetStaticFields();
    ReflectionList::Reset();
  }
  const object::Type& gizmo = object::TypeOf<Gizmo>();
};

TEST_F(MemberLookupTest, NamesOfOneHashResolveToTheirOwnMembers) {
  // The test rests on this collision: if the hash function changes so that the two names differ,
  // the assertion stops the test here, as the checks below would no longer prove anything about
  // shared hashes.
  ASSERT_EQ(H("aZ"), H("b9"));
  const object::Property* az = MemberLookup::GetPropertyInfoForType(gizmo, "aZ", H("aZ"));
  const object::Property* b9 = MemberLookup::GetPropertyInfoForType(gizmo, "b9", H("b9"));
  ASSERT_NE(az, nullptr);
  ASSERT_NE(b9, nullptr);
  EXPECT_EQ(az->Name(), "aZ");
  EXPECT_EQ(b9->Name(), "b9");
  // Again, now from the alias table.
  EXPECT_EQ(MemberLookup::GetPropertyInfoForType(gizmo, "b9", H("b9")), b9);
  // Asked in the opposite order from the first round, so an answer that simply repeats the last
  // name seen under this hash would show up.
  EXPECT_EQ(MemberLookup::GetPropertyInfoForType(gizmo, "aZ", H("aZ")), az);
  const auto planA = MemberLookup::GetReadPlan(gizmo, "aZ", H("aZ"), false);
  const auto planB = MemberLookup::GetReadPlan(gizmo, "b9", H("b9"), false);
  EXPECT_EQ(planA.propertyInfo, az);
  EXPECT_EQ(planB.propertyInfo, b9);
}

TEST_F(MemberLookupTest, LookupFindsExplicitInterfaceNamesCaseSensitivelyAndNothingElse) {
  const object::Property* size = MemberLookup::GetPropertyInfoForType(gizmo, "Size", H("Size"));
  ASSERT_NE(size, nullptr);
  // The script asks for the short name, while the property found keeps its full explicit interface
  // name. Callers therefore cannot assume that Name() equals the text they looked up.
  EXPECT_EQ(size->Name(), "BridgeTests.ISized.Size");
  // The property is spelled "count", so the capital letter alone makes this a miss.
  EXPECT_EQ(MemberLookup::GetPropertyInfoForType(gizmo, "Count", H("Count")), nullptr);
  EXPECT_EQ(MemberLookup::GetPropertyInfoForType(gizmo, "nothing", H("nothing")), nullptr);
  // A name that exists as a property is still a miss in the field lookup.
  EXPECT_EQ(MemberLookup::GetFieldInfoForType(gizmo, "count", H("count")), nullptr);
}

// A static read that misses must not turn instance reads into misses.
TEST_F(MemberLookupTest, StaticMissDoesNotPoisonInstanceReads) {
  const object::Type& transform = object::TypeOf<engine::Transform>();
  // The static flag is part of the question: "position" is an instance property, so the static
  // read caches a plan with Exists false. Stored under the name alone, that plan would also answer
  // the instance reads below.
  const auto staticPlan = MemberLookup::GetReadPlan(transform, "position", H("position"), true);
  EXPECT_FALSE(staticPlan.Exists);
  for (LuauContext context : {LuauContext::Game, LuauContext::Protected}) {
    auto plan = MemberLookup::GetReadPlan(transform, "position", H("position"), false);
    ASSERT_TRUE(plan.Exists) << core::ContextName(context);
    // GetReadPlan takes no context, so a plan says only that the member exists; permission is
    // asked separately, here for both contexts.
    EXPECT_TRUE(ReflectionList::IsMemberAllowed(transform, *plan.propertyInfo, context));
  }
  // The instance plans must not have replaced the static miss either.
  EXPECT_FALSE(MemberLookup::GetReadPlan(transform, "position", H("position"), true).Exists);
}

TEST_F(MemberLookupTest, KeysSharingAFastSlotTakeTurnsAndStayCorrect) {
  // Looks for a second name that lands in the same slot as "count" by trying miss0, miss1 and so
  // on. The limit keeps the loop finite, and the assertion after it reports a search that found
  // nothing.
  const int32_t slot = MemberLookup::SlotOf(gizmo, "count", false);
  std::string other;
  for (int i = 0; other.empty() && i < 100000; ++i) {
    const std::string n = "miss" + std::to_string(i);
    if (MemberLookup::SlotOf(gizmo, n, false) == slot) other = n;
  }
  ASSERT_FALSE(other.empty());
  const object::Property* count = gizmo.FindProperty("count");
  // One key is stored with a property and the other with null, so a mix-up in the shared slot
  // would flip Exists and not just return a different pointer.
  MemberLookup::SetPropertyCacheValue(gizmo, "count", false, count);
  MemberLookup::SetPropertyCacheValue(gizmo, other, false, nullptr);
  // Alternating reads make the two keys compete for the slot again and again, so an answer has to
  // survive the other key having used the slot just before.
  for (int round = 0; round < 3; ++round) {
    auto a = MemberLookup::GetPropertyCacheValue(gizmo, "count", false);
    auto b = MemberLookup::GetPropertyCacheValue(gizmo, other, false);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->Exists);
    EXPECT_EQ(a->propertyInfo, count);
    EXPECT_FALSE(b->Exists);
  }
}

TEST_F(MemberLookupTest, NumericNamesOnDictionariesAreNeverCached) {
  const object::Type& dict = object::DictionaryTypeOf(object::TypeOf<std::string>(), object::TypeOf<int>());
  // The write for "3" must leave no entry behind. "Count" on the same dictionary type is the
  // control: it shows that names are refused for being numeric, not because the type is a
  // dictionary.
  MemberLookup::SetPropertyCacheValue(dict, "3", false, nullptr);
  EXPECT_FALSE(MemberLookup::GetPropertyCacheValue(dict, "3", false));
  MemberLookup::SetPropertyCacheValue(dict, "Count", false, nullptr);
  EXPECT_TRUE(MemberLookup::GetPropertyCacheValue(dict, "Count", false));
}

TEST_F(MemberLookupTest, ContextResetClearsPlansAndTheFastFront) {
  // Called for its side effect; the returned plan is not needed.
  MemberLookup::GetReadPlan(gizmo, "count", H("count"), false);
  ASSERT_TRUE(MemberLookup::GetPropertyCacheValue(gizmo, "count", false));  // now in the fast front too
  // Resetting the Game context alone is enough to empty the plan cache, as the zero count below
  // shows.
  core::LuauCore::onResetInstance.Raise(LuauContext::Game);
  EXPECT_FALSE(MemberLookup::GetPropertyCacheValue(gizmo, "count", false));
  EXPECT_EQ(MemberLookup::CachedPlanCount(), 0u);
}

TEST_F(MemberLookupTest, TypedGetterReachesTheFastFrontAndReadsLikeTheGeneralPath) {
  object::Ref<BigGizmo> g = object::MakeRef<BigGizmo>();
  g->count = 7;
  g->position = {1, 2, 3};
  const object::Value target(g);
  const object::Type& big = object::TypeOf<BigGizmo>();
  auto plan = MemberLookup::GetReadPlan(big, "count", H("count"), false);
  ASSERT_TRUE(MemberLookup::GetPropertyCacheValue(big, "count", false));  // fills the slot
  // This first typed read is what creates the getter. The slot was filled before it, so the check
  // below fails if the getter reaches just the local plan.
  EXPECT_EQ(TypedAccessors::GetValue<int32_t>(target, plan), 7);
  auto again = MemberLookup::GetPropertyCacheValue(big, "count", false);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->HasGetPropertyFunc) << "the fast front must hold the typed getter";
  // Changing the field after the getter exists shows that the getter reads the live object and
  // does not repeat the 7 it returned first.
  g->count = 8;
  EXPECT_EQ(TypedAccessors::GetValue<int32_t>(target, *again), 8);

  auto pos = MemberLookup::GetReadPlan(big, "position", H("position"), false);
  EXPECT_EQ(TypedAccessors::GetValue<engine::Vector3>(target, pos), (engine::Vector3{1, 2, 3}));
  // The same plan serves a request for the exact type and one for a boxed value.
  EXPECT_EQ(TypedAccessors::GetValue<object::Value>(target, pos).Get<engine::Vector3>(), (engine::Vector3{1, 2, 3}));

  // A native-marked declaring type reads through the general path with the same result.
  object::Ref<NativeThing> n = object::MakeRef<NativeThing>();
  auto level = MemberLookup::GetReadPlan(object::TypeOf<NativeThing>(), "level", H("level"), false);
  EXPECT_TRUE(level.IsNativeClass);
  EXPECT_EQ(TypedAccessors::GetValue<int32_t>(object::Value(n), level), 42);
  // Checked after the read, so it shows that reading such a type leaves the plan without a typed
  // getter.
  EXPECT_FALSE(level.HasGetPropertyFunc);
}

TEST_F(MemberLookupTest, SettersAreSharedPerDeclaringTypeAndRebuiltAfterReset) {
  object::Ref<Gizmo> a = object::MakeRef<Gizmo>();
  object::Ref<BigGizmo> b = object::MakeRef<BigGizmo>();
  const object::Property& count = *gizmo.FindProperty("count");
  // One property object, found through Gizmo, is written on a Gizmo and on a BigGizmo. The setter
  // belongs to the declaring type, so two target types still give one setter.
  TypedAccessors::SetValue<int32_t>(object::Value(a), 3, count);
  TypedAccessors::SetValue<int32_t>(object::Value(b), 4, count);
  EXPECT_EQ(a->count, 3);
  EXPECT_EQ(b->count, 4);
  EXPECT_EQ(TypedAccessors::SetterCount(), 1u);

  // The root object type takes a number, then a vector, through the general setter.
  const object::Property& anything = *gizmo.FindProperty("anything");
  TypedAccessors::SetValue<double>(object::Value(a), 2.5, anything);
  EXPECT_EQ(a->anything.Get<double>(), 2.5);
  TypedAccessors::SetValue<engine::Vector3>(object::Value(a), {1, 1, 1}, anything);
  EXPECT_EQ(a->anything.Get<engine::Vector3>(), (engine::Vector3{1, 1, 1}));

  // A static property.
  TypedAccessors::SetValue<int32_t>(object::Value(), 11, *gizmo.FindProperty("shared"));
  EXPECT_EQ(Gizmo::s_shared, 11);

  // A property declared on a value type changes the box the script holds.
  object::Value knob{Knob{}};
  TypedAccessors::SetValue<int32_t>(knob, 5, *object::TypeOf<Knob>().FindProperty("turns"));
  EXPECT_EQ(knob.Get<Knob>().turns, 5);

  // Without a set accessor the write fails with a message.
  EXPECT_THROW(TypedAccessors::SetValue<float>(object::Value(a), 1.0f, *gizmo.FindProperty("speed")),
               std::runtime_error);

  // Several properties have been written by now. After the reset a single write rebuilds one
  // setter on demand, so the count must stay below this earlier figure.
  const size_t before = TypedAccessors::SetterCount();
  core::LuauCore::onResetInstance.Raise(LuauContext::Game);
  EXPECT_EQ(TypedAccessors::SetterCount(), 0u);
  TypedAccessors::SetValue<int32_t>(object::Value(a), 6, count);
  EXPECT_EQ(a->count, 6);
  EXPECT_LT(TypedAccessors::SetterCount(), before);
}

}  // namespace
}  // namespace corvend::bridge
