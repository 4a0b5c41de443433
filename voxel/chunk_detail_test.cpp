/*
 * Takes a chunk holding one block with detail meshes through three rebuilds and checks the
 * children its object ends up with, then swaps the block for stone and checks that they go; a
 * rebuild needs two passes, one to start the job and one to copy it, with WaitForJobs between
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voxel/mesh_processor.h"
#include "voxel/testing/mesher_fixture.h"

namespace corvend::voxel {
namespace {

void WaitForJobs(VoxelWorld& w) {
  for (const Ref<Chunk>& c : w.chunksInOrder())
    if (c->meshProcessor) c->meshProcessor->Wait();
}
std::vector<std::string> ChildNames(engine::SceneObject& o) {
  std::vector<std::string> out;
  for (int i = 0; i < o.transform()->childCount(); ++i) out.push_back(o.transform()->GetChild(i)->sceneObject()->name());
  return out;
}

// Detail meshes: three level-of-detail children and one shadow caster, reused.
class ChunkDetailTest : public testing::MesherTest {};

TEST_F(ChunkDetailTest, DetailChildrenAndOneShadowCasterPerChunk) {
  Put(1, 1, 1, testing::kStatic);
  for (int round = 0; round < 3; ++round) {
    world().FullWorldUpdate();
    WaitForJobs(world());
    world().FullWorldUpdate();
    clock.StepFrame(0.02);  // deferred destroys happen
    if (round < 2) world().WriteVoxelAt({2, 1, 1}, round == 0 ? testing::kStone : 0, false);
  }
  Chunk& chunk = *world().GetChunkByChunkPos({0, 0, 0});
  ASSERT_TRUE(chunk.HasSceneObject());
  // The caster is first because rebuilds keep it, while the three detail children are destroyed
  // and appended again behind it. A caster made anew in each round would come last.
  EXPECT_EQ(ChildNames(*chunk.obj),
            (std::vector<std::string>{"ShadowCaster", "DetailMeshNear", "DetailMeshFar", "DetailMeshVeryFar"}));
  ASSERT_TRUE(chunk.shadowRenderer);
  EXPECT_EQ(chunk.shadowRenderer->shadowCastingMode, engine::ShadowCastingMode::ShadowsOnly);
  EXPECT_EQ(chunk.shadowCaster->GetComponent<engine::MeshFilter>()->sharedMesh(), chunk.detailMeshes[1]);
  auto* lod = chunk.detailSceneObjects[0]->GetComponent<engine::LODGroup>();
  ASSERT_NE(lod, nullptr);
  EXPECT_EQ(lod->lodCount(), 3);
  EXPECT_NEAR(lod->size, 13.856f, 1e-3f);
  EXPECT_EQ(lod->localReferencePoint, Vector3(8, 8, 8));
  EXPECT_EQ(chunk.detailRenderers[0]->shadowCastingMode, engine::ShadowCastingMode::Off);
  EXPECT_GT(chunk.detailMeshes[1]->vertexCount(), 0);

  // Without detail meshes the children go.
  world().WriteVoxelAt({1, 1, 1}, testing::kStone, false);
  // The first pass starts the job and the second applies it. No frame step follows, since these
  // children are destroyed at once and not deferred.
  world().FullWorldUpdate();
  WaitForJobs(world());
  world().FullWorldUpdate();
  EXPECT_TRUE(ChildNames(*chunk.obj).empty());
}

}  // namespace
}  // namespace corvend::voxel
