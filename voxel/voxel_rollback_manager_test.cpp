/*
 * Exercises recording, loading and discarding of collider snapshots against a real voxel world.
 * The usual course is to build a row of stones, record it under a tick, build a different row,
 * load the tick and compare the chunk's boxes with the expected ones. Stones changes both voxels
 * and colliders, while LoadSnapshot changes colliders alone, and several tests rest on that
 * difference.
 */
#include "voxel/voxel_rollback_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/transform.h"
#include "voxel/testing/voxel_fixture.h"
#include "voxel/voxel_world_collision.h"

namespace corvend::voxel {
namespace {

using namespace testing;

// A copy of a collider's values, so that a list taken before a load can be compared with one taken
// after the same components were changed.
struct Box {
  Vector3 centre, size;
  bool enabled;
  bool operator==(const Box& o) const { return centre == o.centre && size == o.size && enabled == o.enabled; }
};
// Lets a failed comparison print readable boxes; disabled ones are marked "off".
std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "[" << b.centre.ToString() << " " << b.size.ToString() << (b.enabled ? "" : " off") << "]";
}

class VoxelRollbackTest : public VoxelWorldTest {
 protected:
  void SetUp() override {
    VoxelWorldTest::SetUp();
    world().doVisuals = false;
    manager_ = engine::SceneObject::Create("rollback");
    rollback = manager_->AddComponent<VoxelRollbackManager>();
    rollback->voxelWorld = Ref<VoxelWorld>(&world());
  }
  void TearDown() override {
    // The manager holds a reference to the world, so its object is released before the base
    // fixture tears down.
    manager_.reset();
    VoxelWorldTest::TearDown();
  }
  // Stones at x = 0, 2, 4, ... (one box each) in chunk (cx, 0, 0), built by a pass.
  Chunk& Stones(int count, int cx = 0) {
    // All eight places are written each time, so a smaller count clears what a larger one left:
    // Stones(3) after Stones(7) empties x = 6 to 12. The gaps between stones keep their boxes from
    // merging. Counts above 8 add nothing.
    Chunk* chunk = nullptr;
    for (int i = 0; i < 8; ++i) {
      const Vector3 p(static_cast<float>(16 * cx + 2 * i), 1, 1);
      world().WriteVoxelAt(p, i < count ? kStone : 0, false);
      chunk = world().GetChunkByVoxel(p).get();
    }
    world().FullWorldUpdate();
    return *chunk;
  }
  // Disabled boxes are included and list order is kept, because loading pairs boxes with records
  // by index.
  static std::vector<Box> Boxes(const Chunk& chunk) {
    std::vector<Box> out;
    for (const auto& c : chunk.colliders) out.push_back({c->center(), c->size(), c->enabled()});
    return out;
  }

  // Box components on the chunk object that are not waiting for their destroy.
  static int LiveBoxes(const Chunk& chunk) {
    // Counts on the scene object rather than in the chunk's list, which reveals a box that dropped
    // out of the list but still exists.
    int n = 0;
    for (auto* b : chunk.obj->GetComponents<physics::BoxCollider>())
      if (!b->IsPendingDestroy()) ++n;
    return n;
  }

  // Not owned: the component lives as long as the object in manager_.
  VoxelRollbackManager* rollback = nullptr;

 private:
  Ref<engine::SceneObject> manager_;
};

TEST_F(VoxelRollbackTest, ARecordPerChunkAndTickTheLaterReplacingTheEarlier) {
  Chunk& chunk = Stones(1);
  rollback->AddChunkSnapshot(7, chunk);
  Stones(2);
  rollback->AddChunkSnapshot(7, chunk);
  ASSERT_EQ(rollback->_worldSnapshots.size(), 1u);
  const auto* snap = rollback->TryGetWorldSnapshot(7);
  ASSERT_NE(snap, nullptr);
  ASSERT_EQ(snap->Chunks.size(), 1u);
  const auto& boxes = snap->Chunks.at({0, 0, 0}).BoxColliders;
  ASSERT_EQ(boxes.size(), 2u);
  // The second stone fills x from 2 to 3, hence centre 2.5 and extents of one half.
  EXPECT_EQ(boxes[1].center, Vector3(2.5f, 1.5f, 1.5f));
  EXPECT_EQ(boxes[1].extents, Vector3(0.5f, 0.5f, 0.5f));
  EXPECT_EQ(rollback->TryGetWorldSnapshot(8), nullptr);
}

TEST_F(VoxelRollbackTest, LoadTakesTheNewestRelevantSnapshotAtOrBeforeTheTick) {
  Chunk& chunk = Stones(1);
  rollback->AddChunkSnapshot(40, chunk);
  Stones(3);
  rollback->AddChunkSnapshot(60, chunk);
  Stones(2);
  // Two boxes are present now, against one recorded for tick 40 and three for tick 60.
  const std::vector<Box> now = Boxes(chunk);
  struct Case {
    Vector3Int voxel;
    bool loads;
  };
  // The two cases that must not load come first, while the chunk still has its present boxes to
  // compare with. For tick 50 the snapshot of 60 is too late, so 40 applies: its single box stays
  // on and the second is switched off in place.
  for (const Case& c : {Case{{40, 1, 1}, false},  // chunk (2, 0, 0): too far
                        Case{{17, 17, 1}, false},  // chunk (1, 1, 0): an edge neighbour
                        Case{{5, 5, 5}, true},     // the chunk itself
                        Case{{-1, 3, 3}, true}}) {  // a face neighbour
    EXPECT_EQ(rollback->LoadSnapshot(50, c.voxel), c.loads) << c.voxel.ToString();
    if (c.loads)
      EXPECT_EQ(Boxes(chunk), (std::vector<Box>{{{0.5f, 1.5f, 1.5f}, {1, 1, 1}, true}, {{2.5f, 1.5f, 1.5f}, {1, 1, 1}, false}}));
    else
      EXPECT_EQ(Boxes(chunk), now);
  }
  EXPECT_EQ(rollback->_currentlyLoadedTick, 40u);
  // Two loads succeeded on the same chunk, yet it is listed once.
  EXPECT_EQ(rollback->_dirtiedChunks.size(), 1u);
  EXPECT_TRUE(rollback->LoadSnapshot(60, {1, 1, 1}));
  EXPECT_EQ(Boxes(chunk).size(), 3u);
  EXPECT_EQ(rollback->_currentlyLoadedTick, 60u);
}

TEST_F(VoxelRollbackTest, ExtraBoxesJoinTheChunkAndTheNextRebuildTakesThemBack) {
  Chunk& chunk = Stones(7);
  rollback->AddChunkSnapshot(1, chunk);
  Stones(3);
  rollback->AddChunkSnapshot(2, chunk);
  Stones(5);
  ASSERT_TRUE(rollback->LoadSnapshot(2, {0, 0, 0}));  // 5 boxes, 3 recorded
  std::vector<Box> boxes = Boxes(chunk);
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.enabled; }), 3);
  EXPECT_FALSE(boxes[3].enabled);
  EXPECT_FALSE(boxes[4].enabled);

  ASSERT_TRUE(rollback->LoadSnapshot(1, {0, 0, 0}));  // 7 recorded: two more boxes
  boxes = Boxes(chunk);
  ASSERT_EQ(boxes.size(), 7u);
  // The seventh stone stands at x = 12, so its box is centred at 12.5.
  EXPECT_EQ(boxes[6], (Box{{12.5f, 1.5f, 1.5f}, {1, 1, 1}, true}));
  EXPECT_TRUE(chunk.colliders[6]->hasModifiableContacts());
  EXPECT_EQ(LiveBoxes(chunk), 7);

  // The present comes back with the next rebuild: no phantom box stays.
  VoxelWorldCollision::MakeCollision(chunk);
  // The voxels still hold five stones, so the rebuild must end with five enabled boxes, both in
  // the list and on the object.
  boxes = Boxes(chunk);
  ASSERT_EQ(boxes.size(), 5u);
  for (const Box& b : boxes) EXPECT_TRUE(b.enabled);
  EXPECT_EQ(LiveBoxes(chunk), 5);
}

TEST_F(VoxelRollbackTest, RecordedBoundsLoadBackAsTheSameBoxesUnderAMovedWorld) {
  world().transform()->SetPosition({5, -3, 2});
  Chunk& chunk = Stones(2);
  const std::vector<Box> recorded = Boxes(chunk);
  rollback->AddChunkSnapshot(3, chunk);
  // The bounds are in scene space: local centre (0.5, 1.5, 1.5) plus the world's offset (5, -3,
  // 2). Loading has to take the offset off again to match the local centres in recorded.
  EXPECT_EQ(rollback->TryGetWorldSnapshot(3)->Chunks.at({0, 0, 0}).BoxColliders[0].center, Vector3(5.5f, -1.5f, 3.5f));
  Stones(0);
  Stones(2);  // other box objects, same places: move them away first
  chunk.colliders[0]->SetCenter({9, 9, 9});
  ASSERT_TRUE(rollback->LoadSnapshot(3, {0, 0, 0}));
  EXPECT_EQ(Boxes(chunk), recorded);
}

TEST_F(VoxelRollbackTest, MissingChunksAreSkippedWithAWarning) {
  Chunk& a = Stones(1, 0);
  Chunk& b = Stones(1, 1);
  rollback->AddChunkSnapshot(5, a);
  rollback->AddChunkSnapshot(5, b);
  Stones(2, 1);
  world().WriteChunkAt({0, 0, 0}, VoxelWorld::CreateChunk({0, 0, 0}));  // a new chunk, no object yet
  ASSERT_TRUE(rollback->LoadSnapshot(5, {16, 0, 0}));
  EXPECT_TRUE(Logged(engine::LogType::Warning, "skipped chunk (0, 0, 0): it has no scene object"));
  // The skipped chunk does not stop the load: the other one gets its single recorded box, and its
  // second box is disabled.
  EXPECT_EQ(Boxes(b), (std::vector<Box>{{{16.5f, 1.5f, 1.5f}, {1, 1, 1}, true}, {{18.5f, 1.5f, 1.5f}, {1, 1, 1}, false}}));
  world().ClearChunks();
  // Relevance is judged by the recorded keys, so the load still succeeds with no chunk left in the
  // world.
  EXPECT_TRUE(rollback->LoadSnapshot(5, {16, 0, 0}));
  EXPECT_TRUE(Logged(engine::LogType::Warning, "skipped chunk (1, 0, 0): it is not in the world"));
}

TEST_F(VoxelRollbackTest, PlacementsOfTheAskedTickReplayAndOldTicksAreDiscarded) {
  Chunk& chunk = Stones(1);
  rollback->AddChunkSnapshot(99, chunk);
  rollback->AddChunkSnapshot(100, chunk);
  rollback->_voxelPlacedSnapshots[99] = {{kStone, {1, 2, 3}}};
  rollback->_voxelPlacedSnapshots[105] = {{kDirt, {4, 5, 6}}, {0, {7, 8, 9}}};
  std::vector<std::string> replayed;
  rollback->ReplayPreVoxelCollisionUpdate.Add(
      [&](std::uint16_t v, Vector3Int p) { replayed.push_back(std::to_string(v) + "@" + p.ToString()); });
  ASSERT_TRUE(rollback->LoadSnapshot(105, {0, 0, 0}));  // the snapshot of 100, the placements of 105
  // The list of 105 replays in stored order, voxel 0 included, and the one stored for 99 stays
  // silent.
  EXPECT_EQ(replayed, (std::vector<std::string>{"6@" + Vector3Int(4, 5, 6).ToString(), "0@" + Vector3Int(7, 8, 9).ToString()}));
  EXPECT_EQ(rollback->_currentlyLoadedTick, 100u);
  rollback->DiscardSnapshotsBehindTick(100);
  ASSERT_EQ(rollback->_worldSnapshots.size(), 1u);
  EXPECT_EQ(rollback->_worldSnapshots[0].Tick, 100u);
  EXPECT_FALSE(rollback->_voxelPlacedSnapshots.contains(99));
  EXPECT_TRUE(rollback->_voxelPlacedSnapshots.contains(105));
  // Only the snapshot of 100 is left, which is later than 99, so nothing qualifies.
  EXPECT_FALSE(rollback->LoadSnapshot(99, {0, 0, 0}));
}

}  // namespace
}  // namespace corvend::voxel
