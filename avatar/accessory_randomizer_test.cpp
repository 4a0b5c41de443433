/*
 * The checks build up from the id hash and the generator to single variation components, then to a
 * whole accessory given an instance id, and last to groups that contain themselves. The first two
 * need no scene; the others share a fixture and judge results by what can be seen on targets, such
 * as active state and material slots.
 */
#include "avatar/accessory_randomizer.h"

#include <gtest/gtest.h>

#include "avatar/accessory.h"
#include "avatar/avatar_registration.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/media/shader.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::avatar {
namespace {

// The exact number matters because a changed hash would give every existing id a new look while
// still being self-consistent. In "abc", a and c go into the first accumulator and b into the
// second. The text with an embedded 0 is given its length, 7, since a plain literal would already
// end at the 0 and prove nothing.
TEST(SeedHashTest, KnownValues) {
  EXPECT_EQ(SeedHash("abc"), 1099313834);
  EXPECT_EQ(SeedHash(""), static_cast<std::int32_t>(5381u + 5381u * 1566083941u));
  // Folding stops at the first 0 code unit.
  EXPECT_EQ(SeedHash(std::string_view("abc\0def", 7)), SeedHash("abc"));
  EXPECT_NE(SeedHash("abd"), SeedHash("abc"));
}

TEST(AccessoryRandomTest, OneSeedOneSequenceInUnitRange) {
  AccessoryRandom a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 1000; ++i) {
    const float x = a.Value();
    EXPECT_EQ(x, b.Value());
    // Collected over the whole run, because two seeds may agree on a single draw without being the
    // same sequence.
    differs = differs || x != c.Value();
    EXPECT_GE(x, 0.0f);
    EXPECT_LE(x, 1.0f);
  }
  EXPECT_TRUE(differs);
}

class RandomizerTest : public engine::testing::EngineTest {
 protected:
  // Runs once before the fixture's first test, so the types are registered before any test adds
  // components.
  static void SetUpTestSuite() {
    engine::RegisterMediaTypes();
    RegisterAvatarTypes();
  }
};

TEST_F(RandomizerTest, EnableFollowsThresholdAndFlip) {
  struct Row {
    float rarity;
    bool flip;
    bool active;
  };
  // The threshold stays at its default of 0.5. The first two rows pin the boundary, where both
  // settings of flip leave the target active.
  const Row rows[] = {{0.5f, false, true}, {0.5f, true, true}, {0.49f, false, false},
                      {0.49f, true, true}, {0.51f, true, false}, {1.0f, false, true}};
  Ref<engine::SceneObject> host = engine::SceneObject::Create("Acc");
  Ref<engine::SceneObject> target = engine::SceneObject::Create("Feather");
  auto* e = host->AddComponent<AccRand_Enable>();
  e->targetGos = {target};
  for (const Row& r : rows) {
    e->flip = r.flip;
    e->Apply(r.rarity, 0, 0);
    EXPECT_EQ(target->activeSelf(), r.active) << r.rarity << " " << r.flip;
  }
}

TEST_F(RandomizerTest, MaterialPicksByRarityIntoListedSlots) {
  Ref<engine::SceneObject> host = engine::SceneObject::Create("Acc");
  auto* renderer = host->AddComponent<engine::MeshRenderer>();
  auto lit = [] { return MakeRef<engine::Material>(engine::Shader::Find(engine::Shader::kStandardLit)); };
  Ref<engine::Material> keep = lit();
  std::vector<Ref<engine::Material>> choices = {lit(), lit(), lit()};
  auto* m = host->AddComponent<AccRand_Material>();
  m->renderer = Ref<engine::Renderer>(renderer);
  // Slot 1 is left out and must keep its material; 7 lies beyond the three slots and must be
  // ignored.
  m->materialIndexes = {0, 2, 7};
  m->possibleMaterials = choices;
  // Three choices scale the value by 3: 0.66 gives 1.98 and index 1, 0.67 gives 2.01 and index 2.
  // The last three rows land on or outside the ends and are clamped.
  const std::pair<float, int> rows[] = {{0.0f, 0}, {0.34f, 1}, {0.66f, 1}, {0.67f, 2}, {1.0f, 2}, {-3.0f, 0}, {9.0f, 2}};
  for (const auto& [rarity, pick] : rows) {
    // Reset for each row, so a pick left by the previous one cannot make a check pass.
    renderer->SetSharedMaterials({keep, keep, keep});
    m->Apply(rarity, 0, 0);
    const auto& slots = renderer->sharedMaterials();
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0], choices[static_cast<size_t>(pick)]) << rarity;
    EXPECT_EQ(slots[1], keep);
    EXPECT_EQ(slots[2], choices[static_cast<size_t>(pick)]) << rarity;
  }
  m->possibleMaterials.clear();
  renderer->SetSharedMaterials({keep});
  m->Apply(0.5f, 0, 0);
  EXPECT_EQ(renderer->sharedMaterials()[0], keep);
}

TEST_F(RandomizerTest, AnInstanceIdGivesOneLook) {
  auto make = [] {
    Ref<engine::SceneObject> host = engine::SceneObject::Create("Acc");
    host->AddComponent<AccessoryComponent>();
    host->AddComponent<AccessoryRandomizer>();
    std::vector<Ref<engine::SceneObject>> targets;
    // Eight on/off parts make it unlikely, roughly 1 in 256, that two unrelated looks match by
    // chance.
    for (int i = 0; i < 8; ++i) {
      targets.push_back(engine::SceneObject::Create("Part"));
      auto* e = host->AddComponent<AccRand_Enable>();
      e->targetGos = {targets.back()};
    }
    return std::make_pair(host, targets);
  };
  auto [a, ta] = make();
  auto [b, tb] = make();
  a->GetComponent<AccessoryComponent>()->SetInstanceId("gear-123");
  b->GetComponent<AccessoryComponent>()->SetInstanceId("gear-123");
  EXPECT_EQ(a->GetComponent<AccessoryComponent>()->GetServerInstanceId(), "gear-123");
  auto* ra = a->GetComponent<AccessoryRandomizer>();
  EXPECT_EQ(ra->seed, SeedHash("gear-123"));
  // The test never fills this list, so 8 shows that applying the id gathered the components from
  // the host.
  EXPECT_EQ(ra->randomComponents.size(), 8u);
  for (size_t i = 0; i < ta.size(); ++i) EXPECT_EQ(ta[i]->activeSelf(), tb[i]->activeSelf());
  // Compares the last shaped draw itself, which is finer than the on/off states.
  EXPECT_EQ(ra->value(), b->GetComponent<AccessoryRandomizer>()->rarityValue);
}

TEST_F(RandomizerTest, GroupsPassTheirDrawOnAndSurviveCycles) {
  Ref<engine::SceneObject> host = engine::SceneObject::Create("Acc");
  Ref<engine::SceneObject> target = engine::SceneObject::Create("T");
  auto* g = host->AddComponent<AccRandGroup>();
  auto* e = host->AddComponent<AccRand_Enable>();
  e->targetGos = {target};
  e->enableThreshold = 0.3f;
  g->groupedComponents = {Ref<AccRandComponent>(e), Ref<AccRandComponent>(g)};  // a cycle through itself
  // 0.2 is below the threshold of 0.3, so the target goes off, and the group's call to itself
  // returns at once. The second call, with 0.4, also shows that the re-entry flag was cleared
  // after the first.
  g->Apply(0.2f, 0, 0.2f);
  EXPECT_FALSE(target->activeSelf());
  g->Apply(0.4f, 0, 0.4f);
  EXPECT_TRUE(target->activeSelf());
}

}  // namespace
}  // namespace corvend::avatar
