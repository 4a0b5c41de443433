/*
 * Checks the allow-list's decisions and its name lookup against registered engine types and four
 * small local ones. Each test starts from cleared short names and a table rebuilt by Reset, then
 * changes masks or modules and asks again, so that remembered answers are tested along with fresh
 * ones. Registered types and modules outlast a test, since SetUp resets only the list and the
 * short names.
 */
#include "bridge/reflection_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/testing/bridge_test_fixture.h"
#include "platform/engine/debug.h"
#include "platform/engine/vector.h"
#include "platform/object/containers.h"
#include "platform/object/registration.h"

namespace corvend::bridge {
namespace {

using object::FindType;
using object::Type;

constexpr auto kGame = LuauContext::Game;
constexpr auto kProtected = LuauContext::Protected;
// A context without bits: no mask can admit it, so whatever still passes was allowed without a
// mask.
const auto kNone = static_cast<LuauContext>(0);

// Registered in a sub-namespace of the tween library, so it is open without a table entry.
class Tweak final : public object::Object {
  CORVEND_OBJECT(Tweak)
};
// Its namespace merely begins with the same letters as the tween library's, which must not open
// it.
class NotTweak final : public object::Object {
  CORVEND_OBJECT(NotTweak)
};
// Stays unregistered until the test on misses defines its module; registering it earlier would
// leave that test no miss to remember.
class Phantom final : public object::Object {
  CORVEND_OBJECT(Phantom)
};
// Like Phantom, but looked up through the short names, where a failure outlives the arrival of a
// new module.
class Ghost final : public object::Object {
  CORVEND_OBJECT(Ghost)
};

class ReflectionListTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::RegisterFixture();
    object::Module& m = object::DefineModule("Corvend.ListTests");
    object::Register<Tweak>(m, "Corvend.Tweening.Extras", "Tweak");
    object::Register<NotTweak>(m, "Corvend.TweeningExtras", "NotTweak");
  }
  // Short names go first because Reset resolves its second table through them; a failure recorded
  // by an earlier test would otherwise still answer.
  void SetUp() override {
    TypeReflection::Clear();
    ReflectionList::Reset();
  }
  // An unknown name fails the test without stopping it. The int type stands in so that the caller
  // still gets a valid reference.
  static const Type& T(std::string_view fullName) {
    const Type* t = FindType(fullName);
    EXPECT_NE(t, nullptr) << fullName;
    return t ? *t : object::TypeOf<int>();
  }
};

TEST_F(ReflectionListTest, BuiltInNamesOfLandedTypesResolve) {
  // The UI and tween types come from the UI library, which these tests do not link (nor
  // the networking framework's).
  const std::vector<std::string_view> elsewhere{"Corvend.Engine.UI.",       "Corvend.Engine.EventSystems.",
                                                "Corvend.RichText.",        "Corvend.Tweening.",
                                                "Corvend.Engine.Canvas",    "Corvend.Splines.",
                                                "Corvend.Mathematics.",     "Corvend.Animation.Rigging.",
                                                "Corvend.Netfw."};
  // Nor the extras and terrain libraries.
  const std::vector<std::string_view> unlinked{
      "Corvend.Engine.Profiler", "Corvend.Engine.ShaderWarmup", "Corvend.Engine.ShaderVariantCollection",
      "Corvend.Engine.TerrainCollider", "Corvend.Engine.Terrain", "Corvend.Engine.TreeInstance",
      "Corvend.Engine.Animation", "Corvend.Engine.DecalProjector", "Corvend.Engine.VisualEffect"};
  for (const auto& [name, mask] : ReflectionList::AllowedTypes()) {
    // These names are compared whole: as a prefix, Corvend.Engine.Animation would also skip
    // AnimationCurve and AnimationClip, which should be checked.
    bool skip = std::find(unlinked.begin(), unlinked.end(), name) != unlinked.end();
    for (std::string_view prefix : elsewhere) skip = skip || std::string_view(name).starts_with(prefix);
    if (skip) continue;
    const Type* t = FindType(name);
    ASSERT_NE(t, nullptr) << name;
    ASSERT_NE(ReflectionList::LiveMask(*t), nullptr) << name;
    // An equal mask shows that the entry arrived unchanged; a second add with other bits would
    // have widened it.
    EXPECT_EQ(*ReflectionList::LiveMask(*t), mask) << name;
  }
}

// The wheel and navigation-mesh values and components scripts meet through the physics API.
TEST_F(ReflectionListTest, WheelAndNavMeshTypesAreOpenToGameScripts) {
  // Each type is asked for twice, directly and by its bare name, so both the table entry and the
  // namespace search have to work.
  for (const char* name : {"WheelHit", "JointSpring", "NavMeshSurface", "NavMeshModifier", "NavMeshData"}) {
    const Type& t = T(std::string("Corvend.Engine.") + name);
    EXPECT_TRUE(ReflectionList::IsAllowed(t, kGame)) << name;
    EXPECT_TRUE(ReflectionList::IsAllowedFromString(name, kGame)) << name;
  }
}

// Context x kind of type x member mask.
TEST_F(ReflectionListTest, AllowListMatrix) {
  const Type& vector3 = T("Corvend.Engine.Vector3");
  const Type& mathf = T("Corvend.Engine.Mathf");
  const Type& sceneManager = T("Corvend.Engine.SceneManager");
  const Type& hits = T("Corvend.Engine.RaycastHit[]");
  const Type& str = object::TypeOf<std::string>();
  const Type& dictOk = object::DictionaryTypeOf(str, vector3);
  const Type& dictIntKey = object::DictionaryTypeOf(object::TypeOf<int>(), vector3);
  // The string key is fine, but Mathf has no entry, and one closed argument is enough to close the
  // dictionary to Game.
  const Type& dictBad = object::DictionaryTypeOf(str, mathf);
  // A list is generic too, yet only dictionaries are judged by their arguments, so it stays closed
  // although Vector3 is open.
  const Type& list = object::ListTypeOf(vector3);
  const Type& arrayOfVectors = object::ArrayTypeOf(vector3);
  // Removing one array level leaves RaycastHit[], which has its own entry.
  const Type& arrayOfHitArrays = object::ArrayTypeOf(hits);
  const Type& arrayOfMathf = object::ArrayTypeOf(mathf);
  const Type& tween = T("Corvend.Tweening.Extras.Tweak");
  const Type& notTween = T("Corvend.TweeningExtras.NotTweak");

  // Members with their own masks.
  const object::Member& onListedType = *vector3.FindProperty("magnitude");
  const object::Member& onUnlistedType = *mathf.GetMethods().front();
  const object::Member& plainMember = *vector3.FindProperty("normalized");
  // The two masks pull against their types: 2 closes magnitude to Game although Vector3 is open,
  // and 1 opens a Mathf method to Game although Mathf is closed.
  ReflectionList::RegisterMemberInfoContextMask(onListedType, 2);
  ReflectionList::RegisterMemberInfoContextMask(onUnlistedType, 1);

  // A null member asks about the type alone; otherwise the member is asked about as part of that
  // type.
  struct Row {
    const char* what;
    LuauContext context;
    const Type* type;
    const object::Member* member;
    bool allowed;
  };
  const std::vector<Row> rows{
      {"listed type, Game", kGame, &vector3, nullptr, true},
      {"unlisted type, Game", kGame, &mathf, nullptr, false},
      {"unlisted type, Protected", kProtected, &mathf, nullptr, true},
      {"protected-only type, Game", kGame, &sceneManager, nullptr, false},
      {"protected-only type, Protected", kProtected, &sceneManager, nullptr, true},
      {"dictionary of allowed types, Game", kGame, &dictOk, nullptr, true},
      {"dictionary with a primitive key, Game", kGame, &dictIntKey, nullptr, true},
      {"dictionary holding an unlisted type, Game", kGame, &dictBad, nullptr, false},
      {"dictionary holding an unlisted type, Protected", kProtected, &dictBad, nullptr, true},
      {"list, Game", kGame, &list, nullptr, false},
      {"array of a listed type, Game", kGame, &arrayOfVectors, nullptr, true},
      {"array of a listed array type, Game", kGame, &arrayOfHitArrays, nullptr, true},
      {"array of an unlisted type, Game", kGame, &arrayOfMathf, nullptr, false},
      {"tween namespace, no context", kNone, &tween, nullptr, true},
      {"tween-like namespace, Game", kGame, &notTween, nullptr, false},
      {"listed type, no context", kNone, &vector3, nullptr, false},
      {"member mask 2 on a listed type, Game", kGame, &vector3, &onListedType, false},
      {"member mask 2 on a listed type, Protected", kProtected, &vector3, &onListedType, true},
      {"member mask 1 on an unlisted type, Game", kGame, &mathf, &onUnlistedType, true},
      {"member without mask follows its type, Game", kGame, &vector3, &plainMember, true},
      {"member without mask on an unlisted type, Game", kGame, &mathf, mathf.GetMethods().back(), false},
  };
  for (const Row& r : rows) {
    const bool got = r.member ? ReflectionList::IsMemberAllowed(*r.type, *r.member, r.context)
                              : ReflectionList::IsAllowed(*r.type, r.context);
    EXPECT_EQ(got, r.allowed) << r.what;
  }
}

TEST_F(ReflectionListTest, MasksOrForTypesAndFirstWinsForMembers) {
  const Type& mathf = T("Corvend.Engine.Mathf");
  ReflectionList::AddToReflectionList(mathf, 1);
  ReflectionList::AddToReflectionList(mathf, 2);
  // The two adds combine: 1 | 2 is 3.
  EXPECT_EQ(*ReflectionList::LiveMask(mathf), 3);
  const object::Member& m = *mathf.GetMethods().front();
  EXPECT_TRUE(ReflectionList::RegisterMemberInfoContextMask(m, 2));
  EXPECT_FALSE(ReflectionList::RegisterMemberInfoContextMask(m, 1));
  // The first mask, 2, still holds, and 2 & 1 is 0, so Game is refused even though the type's own
  // mask is now 3.
  EXPECT_FALSE(ReflectionList::IsMemberAllowed(mathf, m, kGame));
}

// Member answers are remembered between calls; every change of the tables shows at once.
TEST_F(ReflectionListTest, MemberAnswersFollowEveryChangeOfTheTables) {
  const Type& mathf = T("Corvend.Engine.Mathf");
  const object::Member& m = *mathf.GetMethods().front();
  const object::Member& other = *mathf.GetMethods().back();
  // The two must differ, or the mask given to one below would also decide the other.
  ASSERT_NE(&m, &other);
  // This refusal is now remembered, and the next add has to make it lapse.
  EXPECT_FALSE(ReflectionList::IsMemberAllowed(mathf, m, kGame));
  ReflectionList::AddToReflectionList(mathf, ReflectionList::LuauContextAll);
  EXPECT_TRUE(ReflectionList::IsMemberAllowed(mathf, m, kGame));
  EXPECT_TRUE(ReflectionList::IsMemberAllowed(mathf, other, kGame));
  // Narrows one member only: it leaves Game's reach while its neighbour goes on following the
  // type's mask of 3.
  ReflectionList::RegisterMemberInfoContextMask(m, static_cast<int32_t>(kProtected));
  EXPECT_FALSE(ReflectionList::IsMemberAllowed(mathf, m, kGame));
  EXPECT_TRUE(ReflectionList::IsMemberAllowed(mathf, m, kProtected));
  EXPECT_TRUE(ReflectionList::IsMemberAllowed(mathf, other, kGame));
  ReflectionList::Reset();
  // Game was just allowed this member. Reset removed the entry for Mathf, and the remembered yes
  // must go with it.
  EXPECT_FALSE(ReflectionList::IsMemberAllowed(mathf, other, kGame));
}

TEST_F(ReflectionListTest, TypeNamesResolveByFullNameAndBareName) {
  const Type& vector3 = T("Corvend.Engine.Vector3");
  EXPECT_EQ(ReflectionList::AttemptGetTypeFromString("Corvend.Engine.Vector3"), &vector3);
  EXPECT_EQ(ReflectionList::AttemptGetTypeFromString("Vector3"), &vector3);
  // This bare name is one of the seeded short names, whereas Vector3 above is found by trying the
  // modules' namespaces.
  EXPECT_EQ(ReflectionList::AttemptGetTypeFromString("Transform"), FindType("Corvend.Engine.Transform"));
  EXPECT_EQ(ReflectionList::AttemptGetTypeFromString(""), nullptr);
  EXPECT_EQ(ReflectionList::AttemptGetTypeFromString("NoSuchTypeAnywhere"), nullptr);
  EXPECT_TRUE(ReflectionList::IsAllowedFromString("Vector3", kGame));
  // The name does resolve, as the Protected answer below shows; Game is refused because Mathf has
  // no mask.
  EXPECT_FALSE(ReflectionList::IsAllowedFromString("Mathf", kGame));
  EXPECT_TRUE(ReflectionList::IsAllowedFromString("Mathf", kProtected));
  // Protected opens every type, but here there is no type to open.
  EXPECT_FALSE(ReflectionList::IsAllowedFromString("NoSuchTypeAnywhere", kProtected));
}

TEST_F(ReflectionListTest, MissesAreRememberedUntilTheModulesChange) {
  EXPECT_FALSE(ReflectionList::IsAllowedFromString("Phantom", kProtected));
  // The first call stored the miss; this one is answered from the stored names without another
  // search.
  EXPECT_FALSE(ReflectionList::IsAllowedFromString("Phantom", kProtected));
  // Short names: a failed lookup is recorded for good and answers the allow-list too.
  EXPECT_EQ(TypeReflection::GetTypeFromString("Ghost"), nullptr);

  // The added module changes the module count, which is what makes the allow-list forget its
  // misses.
  object::Module& late = object::DefineModule("Corvend.LateTests");
  object::Register<Phantom>(late, "Late", "Phantom");
  object::Register<Ghost>(late, "Late", "Ghost");
  EXPECT_TRUE(ReflectionList::IsAllowedFromString("Phantom", kProtected)) << "a new module makes the name findable";
  // The short-name record is still null and does not depend on the module count.
  // AttemptGetTypeFromString reads the same record before it searches, so it fails as well.
  EXPECT_EQ(TypeReflection::GetTypeFromString("Ghost"), nullptr);
  EXPECT_EQ(ReflectionList::AttemptGetTypeFromString("Ghost"), nullptr);
  // The full name is a different key with no record, so the search goes ahead and finds the type.
  EXPECT_EQ(ReflectionList::AttemptGetTypeFromString("Late.Ghost"), &object::TypeOf<Ghost>());
}

TEST_F(ReflectionListTest, ShortNameLookupTriesNamespacesNotTheBareName) {
  EXPECT_EQ(TypeReflection::GetTypeFromString("SceneObject"), FindType("Corvend.Engine.SceneObject"));
  // A namespace is always put in front, so the text tried is
  // Corvend.Engine.Corvend.Engine.SceneObject and the like, which no type has.
  EXPECT_EQ(TypeReflection::GetTypeFromString("Corvend.Engine.SceneObject"), nullptr);
  EXPECT_EQ(TypeReflection::GetTypeFromString("Gizmo"), &object::TypeOf<testing::Gizmo>());
}

}  // namespace
}  // namespace corvend::bridge
