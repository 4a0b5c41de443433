// Terrain: heights, trees and the collider that rays hit.

#include "platform/physics/terrain/terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/object/type.h"
#include "platform/physics/collision.h"
#include "platform/physics/physics.h"

namespace corvend::physics {
namespace {

using engine::Ref;
using engine::SceneObject;

// Checks terrain heights, trees and physics against one small terrain whose expected values can be
// worked out by hand. MakeData fills a TerrainData, and MakeTerrain puts it on a scene object
// through both a Terrain and a TerrainCollider, so sampling and ray casts read the same data. The
// tests then compare the two, edit the data and expect the collider to follow without a physics
// step, and probe the limits of the block and tree calls. The last one looks the types up by their
// full names.
class TerrainTest : public engine::testing::EngineTest {
 protected:
  // 33 × 33 samples over 32 × 32 m: one metre per cell; heights up to 10 m.
  Ref<TerrainData> MakeData() {
    Ref<TerrainData> d = engine::MakeRef<TerrainData>();
    // Has to come before SetHeights, since setting the resolution resets the heights to 0.
    d->SetHeightmapResolution(33);
    d->SetSize(Vector3(32, 10, 32));
    std::vector<float> h(33 * 33);
    // A slope plus a small repeating bump, so the corners of a cell do not generally lie in one
    // plane and the choice of diagonal affects the result. The parts cannot exceed 0.32 + 0.64 +
    // 0.04 = 1, so clamping does not alter the shape.
    for (int z = 0; z < 33; ++z)
      for (int x = 0; x < 33; ++x) h[z * 33 + x] = 0.01f * x + 0.02f * z + ((x * 7 + z * 3) % 5) * 0.01f;
    d->SetHeights(0, 0, 33, h);
    return d;
  }
  Ref<SceneObject> MakeTerrain(TerrainData* d, Vector3 at) {
    Ref<SceneObject> o = SceneObject::Create("terrain");
    o->transform()->SetPosition(at);
    o->AddComponent<Terrain>()->SetTerrainData(d);
    o->AddComponent<TerrainCollider>()->SetTerrainData(d);
    return o;
  }
};

TEST_F(TerrainTest, RayLandsAtTheHeightmapHeight) {
  Ref<TerrainData> d = MakeData();
  // Off zero on all three axes, so a missing conversion between world and terrain coordinates
  // would show up.
  const Vector3 origin(-4, 1, 6);
  Ref<SceneObject> o = MakeTerrain(d.get(), origin);
  // Sample points: on grid samples, on cell diagonals and inside both triangles of a cell.
  const Vector3 points[] = {{5, 0, 7}, {5.25f, 0, 7.75f}, {5.75f, 0, 7.25f}, {12.5f, 0, 20.5f}, {0.1f, 0, 31.9f}};
  // With one metre per cell, (5.25, 7.75) and (5.75, 7.25) fall in the two different triangles of
  // cell (5, 7), (12.5, 20.5) lies on a diagonal, and (0.1, 31.9) is in the last row of cells.
  for (const Vector3& p : points) {
    const Vector3 world = origin + p;
    RaycastHit hit;
    ASSERT_TRUE(Physics::Raycast(Vector3(world.x, 50, world.z), Vector3(0, -1, 0), &hit)) << p.ToString();
    EXPECT_EQ(hit.collider(), o->GetComponent<TerrainCollider>());
    // SampleHeight answers relative to the terrain's position, so the origin's y is added to get a
    // world height.
    const float expected = origin.y + o->GetComponent<Terrain>()->SampleHeight(world);
    EXPECT_NEAR(hit.point.y, expected, 1e-3f) << p.ToString();
    EXPECT_GT(hit.normal.y, 0.5f);  // facing up, whatever the slope
  }
  // A grid sample reads back exactly the stored height.
  EXPECT_NEAR(o->GetComponent<Terrain>()->SampleHeight(origin + Vector3(5, 0, 7)), d->GetHeight(5, 7), 1e-5f);
  // Works out as 0.05 + 0.14 + (56 % 5) * 0.01 = 0.20, times 10 m = 2 m.
  EXPECT_NEAR(d->GetHeight(5, 7), (0.05f + 0.14f + ((35 + 21) % 5) * 0.01f) * 10, 1e-5f);
  // Outside the terrain the ray misses.
  EXPECT_FALSE(Physics::Raycast(Vector3(origin.x - 1, 50, origin.z + 3), Vector3(0, -1, 0)));
}

TEST_F(TerrainTest, EditedHeightsReachTheColliderAtOnce) {
  Ref<TerrainData> d = MakeData();
  // The returned reference is dropped, so the hits below rely on the scene keeping the object
  // alive.
  MakeTerrain(d.get(), Vector3(0, 0, 0));
  // Samples 10 and 11 on both axes are the four corners of the cell under the ray at (10.5, 10.5),
  // so the hit is at 1 × 10 m.
  d->SetHeights(10, 10, 2, {1, 1, 1, 1});  // a 2 × 2 block of full height
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast(Vector3(10.5f, 50, 10.5f), Vector3(0, -1, 0), &hit));
  EXPECT_NEAR(hit.point.y, 10, 1e-3f);
  d->SetHeightmapResolution(65);  // resets to flat
  ASSERT_TRUE(Physics::Raycast(Vector3(10.5f, 50, 10.5f), Vector3(0, -1, 0), &hit));
  EXPECT_NEAR(hit.point.y, 0, 1e-3f);
}

TEST_F(TerrainTest, HeightBlocksAreCheckedAndClamped) {
  Ref<TerrainData> d = MakeData();
  // Columns 32 and 33 are asked for, but the last valid index is 32.
  EXPECT_THROW(d->SetHeights(32, 0, 2, {0, 0}), std::out_of_range);
  EXPECT_THROW(d->SetHeights(0, -1, 1, {0}), std::out_of_range);
  EXPECT_THROW(d->SetHeights(0, 0, 2, {0, 0, 0}), std::invalid_argument);
  EXPECT_THROW(d->GetHeights(0, 30, 1, 4), std::out_of_range);
  // Fills (1, 2), (2, 2), (1, 3) and (2, 3) in that order. NaN is stored as 0, so it cannot reach
  // the collider's mesh.
  d->SetHeights(1, 2, 2, {2.0f, -1.0f, NAN, 0.5f});
  EXPECT_EQ(d->GetHeights(1, 2, 2, 2), (std::vector<float>{1.0f, 0.0f, 0.0f, 0.5f}));
  EXPECT_TRUE(d->GetHeights(0, 0, 0, 0).empty());
  EXPECT_THROW(d->SetSize(Vector3(1, -1, 1)), std::invalid_argument);
  // 2^6 + 1 = 65 is too small for 100, so the next step, 2^7 + 1 = 129, is taken.
  d->SetHeightmapResolution(100);
  EXPECT_EQ(d->heightmapResolution(), 129);
  d->SetHeightmapResolution(1);
  EXPECT_EQ(d->heightmapResolution(), 33);
}

TEST_F(TerrainTest, TreesAreAddedAndRemovedInOrder) {
  Ref<TerrainData> d = MakeData();
  Ref<SceneObject> o = MakeTerrain(d.get(), Vector3(0, 0, 0));
  for (int i = 0; i < 3; ++i) {
    TreeInstance t;
    t.prototypeIndex = i;
    t.position = Vector3(0.1f * i, 0, 0.5f);
    t.color = engine::Color32(10, 20, 30, 255);
    o->GetComponent<Terrain>()->AddTreeInstance(t);
  }
  ASSERT_EQ(d->treeInstanceCount(), 3);
  // Read after the three trees are added, so the growth checked below comes from the removal
  // alone.
  const auto before = d->version();
  EXPECT_TRUE(d->RemoveTree(1));
  EXPECT_GT(d->version(), before);  // the refresh counts as a change
  ASSERT_EQ(d->treeInstanceCount(), 2);
  EXPECT_EQ(d->GetTreeInstance(0).prototypeIndex, 0);
  // The later tree has moved down from index 2 to 1: indices held from before a removal no longer
  // name the same trees.
  EXPECT_EQ(d->GetTreeInstance(1).prototypeIndex, 2);
  EXPECT_EQ(d->GetTreeInstance(1).color.g, 20);
  EXPECT_FALSE(d->RemoveTree(2));
  EXPECT_FALSE(d->RemoveTree(-1));
  EXPECT_EQ(d->treeInstanceCount(), 2);
  EXPECT_THROW(d->GetTreeInstance(5), std::out_of_range);
  EXPECT_EQ(Terrain::activeTerrain(), o->GetComponent<Terrain>());
}

TEST_F(TerrainTest, TypesAreRegistered) {
  // The names join the namespace and the type name passed to Register. The body registers nothing
  // itself, so it depends on that having happened already.
  for (const char* name : {"Corvend.Engine.TerrainData", "Corvend.Engine.Terrain", "Corvend.Engine.TerrainCollider",
                           "Corvend.Engine.TreeInstance"})
    EXPECT_NE(object::FindType(name), nullptr) << name;
}

}  // namespace
}  // namespace corvend::physics
