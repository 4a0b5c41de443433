/*
 * Builds small voxel scenes in a test world and compares the chunk's enabled box colliders with
 * exact expected lists. Most tests write cells, run one full update pass and read the chunk's
 * collider list, whose order is part of what is compared, so a change in build order fails as
 * surely as a wrong size. Physics queries then check that the physics world agrees with that list.
 * Other tests alter boxes without touching voxel data, which separates temporary changes from
 * those a rebuild brings back.
 */
#include "voxel/voxel_world_collision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/physics/physics.h"
#include "voxel/testing/voxel_fixture.h"

namespace corvend::voxel {
namespace {

using namespace testing;

struct Box {
  Vector3 centre;
  Vector3 size;
  // Exact float comparison works here because the expected centres and sizes are whole or half
  // numbers, which a float holds without rounding.
  bool operator==(const Box& o) const { return centre == o.centre && size == o.size; }
};
std::string Show(const std::vector<Box>& boxes) {
  std::string s;
  for (const Box& b : boxes) s += "[" + b.centre.ToString() + " " + b.size.ToString() + "] ";
  return s;
}

class VoxelCollisionTest : public VoxelWorldTest {
 protected:
  // Writes the voxels into a world without visuals and runs one pass, which gives every
  // dirty chunk its object and boxes.
  Chunk& Build(const std::vector<Vector3Int>& cells, std::uint16_t value = kStone) {
    world().doVisuals = false;
    for (Vector3Int c : cells) world().WriteVoxelAt(Vector3(c.x, c.y, c.z), value, false);
    world().FullWorldUpdate();
    // Returns the chunk of the first cell only, so the list must not be empty, and cells in other
    // chunks would not show up in Boxes.
    return *world().GetChunkByVoxelInt(cells.front());
  }
  static std::vector<Box> Boxes(const Chunk& chunk) {
    std::vector<Box> out;
    // Skips destroyed and disabled boxes but keeps list order, which the comparisons rely on.
    for (const auto& c : chunk.colliders)
      if (engine::EngineObject::IsAlive(c.get()) && c->enabled()) out.push_back({c->center(), c->size()});
    return out;
  }
  static std::vector<Vector3> Sizes(const Chunk& chunk) {
    std::vector<Vector3> out;
    for (const Box& b : Boxes(chunk)) out.push_back(b.size);
    return out;
  }
  // The query box is smaller than a voxel, so when p is a voxel's centre, boxes in neighbouring
  // voxels cannot cause a hit.
  static bool Solid(Vector3 p) {
    return physics::Physics::CheckBox(p, Vector3(0.25f, 0.25f, 0.25f), engine::Quaternion::identity,
                                      physics::Physics::AllLayers, physics::QueryTriggerInteraction::Ignore);
  }
};

TEST_F(VoxelCollisionTest, GreedyBoxesGrowUpThenAlongXThenZ) {
  struct Case {
    const char* name;
    std::vector<Vector3Int> cells;
    std::vector<Box> boxes;
  };
  std::vector<Vector3Int> cube, column;
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y)
      for (int z = 0; z < 2; ++z) cube.push_back({16 + x, y, -16 + z});  // chunk (1, 0, -1)
  for (int y = 0; y < 16; ++y) column.push_back({3, y, 4});
  // In the L, the box from (0,0,0) first grows up to height 2. Growing along x would then need
  // (1,0,0) and (1,1,0), and the second is empty, so (1,0,0) gets its own box. Growing along x
  // first would have given a 2x1x1 box instead. The cube covers x 16 to 18 and z -16 to -14, hence
  // the centre (17, 1, -15).
  const std::vector<Case> cases = {
      {"2x2x2 cube, away from the origin", cube, {{{17, 1, -15}, {2, 2, 2}}}},
      {"L of three: up first", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0.5f, 1, 0.5f}, {1, 2, 1}}, {{1.5f, 0.5f, 0.5f}, {1, 1, 1}}}},
      {"full column stops at the chunk's top", column, {{{3.5f, 8, 4.5f}, {1, 16, 1}}}},
  };
  for (const Case& c : cases) {
    // The framework calls SetUp before the first case and TearDown after the last, so only the
    // cases in between swap worlds by hand. Without that, cells of the L would still be in the
    // column's chunk.
    if (&c != &cases.front()) {  // a fresh world per case
      TearDown();
      SetUp();
    }
    Chunk& chunk = Build(c.cells);
    EXPECT_EQ(Boxes(chunk), c.boxes) << c.name << ": " << Show(Boxes(chunk));
  }
}

TEST_F(VoxelCollisionTest, OnlySolidCollisionMakesBoxesAndMixedBlocksMerge) {
  // Must come before Build, because the boxes are made during its update pass.
  blocks().GetBlock(kFlower)->definition->collisionType = CollisionType::Slope;
  Chunk& chunk = Build({{0, 0, 0}, {1, 0, 0}}, kFlower);
  EXPECT_TRUE(Boxes(chunk).empty());
  // Glass (not solid, Solid collision) and stone merge into one box.
  world().WriteVoxelAt({0, 0, 0}, kGlass, false);
  world().WriteVoxelAt({1, 0, 0}, kStone, false);
  // Both writes were made without priority, so the boxes change only in this pass.
  world().FullWorldUpdate();
  EXPECT_EQ(Boxes(chunk), (std::vector<Box>{{{1, 0.5f, 0.5f}, {2, 1, 1}}}));
  EXPECT_TRUE(Solid({0.5f, 0.5f, 0.5f}));
  EXPECT_FALSE(Solid({0.5f, 1.5f, 0.5f}));
}

TEST_F(VoxelCollisionTest, RebuildsReuseBoxesByPositionAndReenableThem) {
  Chunk& chunk = Build({{0, 0, 0}, {2, 0, 0}, {4, 0, 0}});
  ASSERT_EQ(chunk.colliders.size(), 3u);
  // A copy of the references, so the third box can still be examined after the rebuild drops it
  // from the chunk's list.
  const std::vector<Ref<physics::BoxCollider>> before = chunk.colliders;
  before[0]->SetEnabled(false);  // as a snapshot load leaves a box it had no record for
  world().WriteVoxelAt({4, 0, 0}, 0, false);
  world().FullWorldUpdate();
  ASSERT_EQ(chunk.colliders.size(), 2u);
  EXPECT_EQ(chunk.colliders[0], before[0]);
  EXPECT_EQ(chunk.colliders[1], before[1]);
  EXPECT_TRUE(before[0]->enabled());
  EXPECT_FALSE(before[2]->enabled());
  EXPECT_TRUE(before[2]->IsPendingDestroy());
  EXPECT_FALSE(Solid({4.5f, 0.5f, 0.5f}));  // gone from the world before the deferred destroy
  EXPECT_TRUE(Solid({0.5f, 0.5f, 0.5f}));
  // Stepping a frame lets the deferred destroy take effect; until then the box is only disabled
  // and pending.
  clock.StepFrame(0.02);
  EXPECT_FALSE(engine::EngineObject::IsAlive(before[2].get()));
  // A priority write that changes collision rebuilds at once, without waiting for a pass.
  world().WriteVoxelAt({8, 0, 0}, kStone, true);
  EXPECT_TRUE(Solid({8.5f, 0.5f, 0.5f}));
  EXPECT_EQ(Boxes(chunk).size(), 3u);
}

TEST_F(VoxelCollisionTest, CuttingTheCentreOfACubeLeavesSixBoxes) {
  std::vector<Vector3Int> cube;
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y)
      for (int z = 0; z < 3; ++z) cube.push_back({4 + x, 4 + y, 4 + z});
  Chunk& chunk = Build(cube);
  ASSERT_EQ(Sizes(chunk), (std::vector<Vector3>{{3, 3, 3}}));
  // The point lies inside voxel (5,5,5), not at its centre, and value 0 cuts that voxel out. The x
  // sides keep the full 3x3 face, the y pieces fill the middle column's full depth and the z
  // pieces take what remains: 9 + 9 + 3 + 3 + 1 + 1 = 26 of the 27 voxels.
  world().WriteTemporaryVoxelCollisionAt({5.2f, 5.7f, 5.1f}, 0);
  EXPECT_EQ(Boxes(chunk), (std::vector<Box>{{{4.5f, 5.5f, 5.5f}, {1, 3, 3}},
                                            {{6.5f, 5.5f, 5.5f}, {1, 3, 3}},
                                            {{5.5f, 4.5f, 5.5f}, {1, 1, 3}},
                                            {{5.5f, 6.5f, 5.5f}, {1, 1, 3}},
                                            {{5.5f, 5.5f, 4.5f}, {1, 1, 1}},
                                            {{5.5f, 5.5f, 6.5f}, {1, 1, 1}}}))
      << Show(Boxes(chunk));
  EXPECT_FALSE(Solid({5.5f, 5.5f, 5.5f}));
  EXPECT_TRUE(Solid({4.5f, 4.5f, 4.5f}));
  EXPECT_EQ(world().ReadVoxelAt({5.5f, 5.5f, 5.5f}), kStone | 0x8000);  // the voxel data is untouched
}

TEST_F(VoxelCollisionTest, TemporaryBoxesLastUntilTheNextRebuild) {
  Chunk& chunk = Build({{0, 0, 0}});
  world().WriteTemporaryVoxelCollisionAt({3.5f, 0.5f, 0.5f}, kStone);
  world().WriteTemporaryVoxelCollisionAt({5.5f, 0.5f, 0.5f}, kFlower);  // no collision type Solid: ignored
  world().WriteTemporaryVoxelCollisionAt({40.5f, 0.5f, 0.5f}, kStone);  // no chunk there: ignored
  EXPECT_EQ(Boxes(chunk), (std::vector<Box>{{{0.5f, 0.5f, 0.5f}, {1, 1, 1}}, {{3.5f, 0.5f, 0.5f}, {1, 1, 1}}}));
  EXPECT_TRUE(Solid({3.5f, 0.5f, 0.5f}));
  // The voxel data never held anything at x = 3, so a rebuild from it drops the temporary box.
  VoxelWorldCollision::MakeCollision(chunk);
  EXPECT_EQ(Boxes(chunk), (std::vector<Box>{{{0.5f, 0.5f, 0.5f}, {1, 1, 1}}}));
  EXPECT_FALSE(Solid({3.5f, 0.5f, 0.5f}));
}

TEST_F(VoxelCollisionTest, AChunkWithoutObjectGetsItsBoxesOnceTheObjectExists) {
  world().WriteVoxelAt({1, 1, 1}, kStone, true);  // priority: a rebuild, but no object yet
  Chunk& chunk = *world().GetChunkByVoxelInt({1, 1, 1});
  EXPECT_FALSE(chunk.HasSceneObject());
  EXPECT_TRUE(chunk.colliders.empty());
  EXPECT_TRUE(chunk.collisionDirty);
  world().doVisuals = false;
  // This pass creates the chunk object, and the collision flag still set from the first attempt
  // makes it build the boxes too.
  world().FullWorldUpdate();
  EXPECT_EQ(Boxes(chunk), (std::vector<Box>{{{1.5f, 1.5f, 1.5f}, {1, 1, 1}}}));
  // Counts the components on the object itself, which would reveal a box that is missing from the
  // chunk's list.
  EXPECT_EQ(chunk.obj->GetComponents<physics::BoxCollider>().size(), 1u);
}

}  // namespace
}  // namespace corvend::voxel
