/*
 * Drives the combiner through whole combines and checks the engine meshes, materials, bounds and
 * events that come out. A test dresses the character through the builder or calls the combiner
 * directly, asks for a combine, then steps frames until the completion count or the update flags
 * show that the worker's result has been applied. Tests that need a combine to stay in progress
 * first occupy the shared thread pool, since the merge runs there and would otherwise finish at an
 * unknown moment.
 */
#include "avatar/mesh_combiner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "avatar/testing/rig_fixture.h"
#include "platform/engine/jobs/thread_pool.h"

namespace corvend::avatar {
namespace {

using S = AccessorySlot;
using engine::Color;

// Holds every worker of the shared pool until released, so a queued merge stays running.
class PoolBlock {
 public:
  // Queues one waiting item per worker, so with all of them occupied a merge queued afterwards
  // cannot start. The block must therefore exist before the frame that queues the merge.
  PoolBlock() {
    auto& pool = engine::jobs::ThreadPool::Shared();
    // Each queued closure needs its own copy of the future, which a plain std::future does not
    // allow.
    std::shared_future<void> open = gate_.get_future().share();
    for (int i = 0; i < pool.workerCount(); ++i) handles_.push_back(pool.QueueUserWorkItem([open] { open.wait(); }));
  }
  ~PoolBlock() { Release(); }
  void Release() {
    // Setting a promise twice throws, so this flag lets a test release early and still leave the
    // destructor to call Release again.
    if (released_) return;
    released_ = true;
    gate_.set_value();
    // Waits until the blocking items have returned, so none of them outlives this object.
    for (auto& h : handles_) h.Wait();
  }

 private:
  std::promise<void> gate_;
  std::vector<engine::jobs::WorkHandle> handles_;
  bool released_ = false;
};

// Counts finished combines. The counter lives in the test and not on the character, so it can
// still be read after the character has been destroyed.
class CombinerTest : public testing::RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    combiner->OnCombineComplete.Add([this] { ++completed; });
    clock.StepFrame(0.016);  // Start: bind poses
  }
  int completed = 0;
};

// Follows one full combine with three levels: what is cut and merged, what each output renderer
// receives, and what is switched off afterwards.
TEST_F(CombinerTest, ADressedCharacterBecomesOneMeshPerLevel) {
  builder->lodCount = 3;
  std::vector<bool> used;
  builder->OnMeshCombined.Add([&](object::Value u, object::Value, object::Value) { used.push_back(object::ValueCast<bool>(u)); });
  // Hair covers region 1 of the head; the head mesh is a hidden surface.
  combiner->hiddenSurfaces = {Ref<engine::Transform>(rig->headMesh->transform())};
  auto hair = builder->Add(Template("Hair", S::Hair, true, 1, VisibilityMode::Both,
                                    static_cast<std::int32_t>(BodyMask::HAIR), {2}));
  builder->Add(Template("Sword", S::RightHand, false));  // rigid: not fed
  builder->UpdateCombinedMesh();
  ASSERT_TRUE(RunUntil([&] { return completed == 1; }));
  EXPECT_EQ(used, std::vector<bool>{true});
  const auto& merged = combiner->finalSkinnedMeshes();
  ASSERT_EQ(merged.size(), 3u);
  // Level 0: head 8 - 1 cut + body 7 + arms 3 + hair 1 triangles; the skin material shared.
  const auto& out = combiner->outputSkinnedMeshRenderers[0];
  ASSERT_TRUE(out->sharedMesh());
  EXPECT_EQ(out->sharedMesh()->name(), "CharacterMesh (LOD 0)");
  EXPECT_EQ(out->sharedMesh()->subMeshCount(), 2);
  EXPECT_EQ(out->sharedMesh()->GetTriangles(0).size(), (7u + 7u + 3u) * 3u);
  EXPECT_EQ(out->sharedMesh()->GetTriangles(1).size(), 3u);
  EXPECT_EQ(out->sharedMaterials().size(), 2u);
  EXPECT_EQ(out->sharedMaterials()[0], skin);
  EXPECT_EQ(out->bones.size(), bones.size());
  EXPECT_EQ(out->rootBone, bones[0]);
  EXPECT_EQ(out->sharedMesh()->bindposes().size(), bones.size());
  EXPECT_EQ(out->sharedMesh()->indexFormat(), engine::IndexFormat::UInt16);
  // Level 1 takes the hair's level copy (a different mesh at x = 100).
  const auto& lod1 = combiner->outputSkinnedMeshRenderers[1]->sharedMesh();
  bool fromLodMesh = false;
  for (const auto& v : lod1->vertices()) fromLodMesh = fromLodMesh || v.x >= 100;
  EXPECT_TRUE(fromLodMesh);
  // Each level has its own bounds.
  EXPECT_GE(combiner->outputSkinnedMeshRenderers[1]->localBounds().max().x, 100.0f);
  EXPECT_LT(combiner->outputSkinnedMeshRenderers[0]->localBounds().max().x, 100.0f);
  // The base renderers are switched off, and the hair's own renderer too.
  EXPECT_FALSE(rig->bodyMesh->sceneObject()->activeSelf());
  EXPECT_FALSE(hair->renderers[0]->sceneObject()->activeSelf());
  // The output colour component took the skin colour in setting 0.
  EXPECT_EQ(combiner->outputBaseMeshMatColors[0]->colorSettings[0].baseColor, builder->skinColor);
}

// Calls the source lists directly, without running a combine. The cape has one extra level, so
// list 0 gets the accessory itself while lists 1 and 2 both get lods[0]. The sword has no levels
// and stands for itself in the last list too.
TEST_F(CombinerTest, LevelSourcesUseTheLastLevelCopyWhenThereAreFewer) {
  builder->lodCount = 2;
  auto a = builder->Add(Template("Cape", S::Backpack, true, 1));
  combiner->ClearSourceReferences();
  combiner->AddSourceReference(a.get());
  ASSERT_EQ(combiner->sourceReferences.size(), 3u);
  EXPECT_EQ(combiner->sourceReferences[0].back()->activeAccessory, a);
  EXPECT_EQ(combiner->sourceReferences[1].back()->activeAccessory, a->lods[0]);
  EXPECT_EQ(combiner->sourceReferences[2].back()->activeAccessory, a->lods[0]);
  auto rigid = builder->Add(Template("Sword", S::RightHand, false));
  combiner->AddSourceReference(rigid.get());
  EXPECT_EQ(combiner->sourceReferences[2].back()->activeAccessory, rigid);
  // Third person with colour components on two outputs refills only lists 0 and 1.
  combiner->outputBaseMeshMatColors.pop_back();
  // List 2 keeps what it held: 3 base references plus the cape and the sword make 5, while lists 0
  // and 1 go back to the 3 base references.
  combiner->ClearSourceReferences();
  EXPECT_EQ(combiner->sourceReferences[0].size(), 3u);
  EXPECT_EQ(combiner->sourceReferences[1].size(), 3u);
  EXPECT_EQ(combiner->sourceReferences[2].size(), 5u);
}

// Requests made while a merge is running collapse into one pending combine: three calls here lead
// to one further completion, not three.
TEST_F(CombinerTest, RequestsDuringARunningCombineGiveExactlyOneMore) {
  combiner->ClearSourceReferences();
  {
    PoolBlock block;
    combiner->CombineMeshes({1, 0, 0, 1});
    // This frame starts the first combine. The later requests must come after it, or they would be
    // part of the same combine and the second completion would never arrive.
    clock.StepFrame(0.016);
    ASSERT_TRUE(combiner->runningUpdate());
    combiner->CombineMeshes({0, 1, 0, 1});
    combiner->CombineMeshes({0, 0, 1, 1});
    combiner->CombineMeshes({0.25f, 0.5f, 0.75f, 1});
    clock.StepFrame(0.016);
    EXPECT_EQ(completed, 0);
  }
  ASSERT_TRUE(RunUntil([&] { return completed == 1; }));
  // The running combine is coloured with the last request's colour too.
  EXPECT_EQ(combiner->outputBaseMeshMatColors[0]->colorSettings[0].baseColor, Color(0.25f, 0.5f, 0.75f, 1));
  ASSERT_TRUE(RunUntil([&] { return completed == 2; }));
  // Extra frames give a wrongly queued third combine time to show itself before the count is
  // checked again.
  for (int i = 0; i < 50; ++i) clock.StepFrame(0.016);
  EXPECT_EQ(completed, 2);
  EXPECT_FALSE(combiner->pendingUpdate());
  EXPECT_FALSE(combiner->runningUpdate());
}

// The overlay is one more sub-mesh after those that have a material, hence the count of materials
// plus one. Its index list must equal the other lists joined in sub-mesh order.
TEST_F(CombinerTest, TheOverlaySubMeshListsEveryTriangle) {
  builder->SetCreateOverlayMeshOnCombine(true);
  builder->Add(Template("Shirt", S::Torso, true));
  builder->UpdateCombinedMesh();
  ASSERT_TRUE(RunUntil([&] { return completed == 1; }));
  const auto& out = *combiner->outputSkinnedMeshRenderers[0];
  const auto& mesh = *out.sharedMesh();
  ASSERT_EQ(mesh.subMeshCount(), static_cast<int>(out.sharedMaterials().size()) + 1);
  std::vector<int> all;
  for (int s = 0; s + 1 < mesh.subMeshCount(); ++s) {
    auto t = mesh.GetTriangles(s);
    all.insert(all.end(), t.begin(), t.end());
  }
  EXPECT_EQ(mesh.GetTriangles(mesh.subMeshCount() - 1), all);
}

// 23,334 separate triangles give 70,002 vertices, more than 16-bit indices can address. None are
// equal, so folding cannot bring the count back under the limit.
TEST_F(CombinerTest, ALevelOver65535VerticesTakes32BitIndices) {
  std::vector<int> regions(23334, 9);  // 70,002 vertices, none equal
  Ref<engine::Mesh> big = testing::RegionMesh("Big", regions, 2);
  ASSERT_EQ(big->vertexCount(), 70002);
  auto a = builder->Add(Template("Robe", S::Torso, true));
  a->skinnedMeshRenderers[0]->SetSharedMesh(big);
  builder->UpdateCombinedMesh();
  ASSERT_TRUE(RunUntil([&] { return completed == 1; }));
  const auto& mesh = combiner->outputSkinnedMeshRenderers[0]->sharedMesh();
  EXPECT_GT(mesh->vertexCount(), 70000);
  EXPECT_EQ(mesh->indexFormat(), engine::IndexFormat::UInt32);
  // The robe has no body mask, so the head keeps all 8 triangles: 18 base triangles give 54
  // indices, and the robe adds 70,002.
  EXPECT_EQ(static_cast<int>(mesh->triangles().size()), (8 + 7 + 3) * 3 + 70002);
  // A level that stays small keeps 16 bits.
  builder->RemoveAll();
  builder->UpdateCombinedMesh();
  ASSERT_TRUE(RunUntil([&] { return completed == 2; }));
  EXPECT_EQ(combiner->outputSkinnedMeshRenderers[0]->sharedMesh()->indexFormat(), engine::IndexFormat::UInt16);
}

// A failed merge must clear both flags, leave the output without a mesh and raise no completion
// event, and it must not stop the next request.
TEST_F(CombinerTest, AFailedMergeIsLoggedAndTheNextOneRuns) {
  MeshCombiner::FailNextMergeForTesting();
  builder->UpdateCombinedMesh();
  // Waits on the flags because the completion count does not move when a merge fails.
  ASSERT_TRUE(RunUntil([&] { return !combiner->runningUpdate() && !combiner->pendingUpdate(); }));
  EXPECT_EQ(completed, 0);
  EXPECT_TRUE(Logged(engine::LogType::Error, "Error in ThreadedUpdateMesh: merge failed on purpose"));
  EXPECT_FALSE(combiner->outputSkinnedMeshRenderers[0]->sharedMesh());
  builder->UpdateCombinedMesh();
  ASSERT_TRUE(RunUntil([&] { return completed == 1; }));
  EXPECT_TRUE(combiner->outputSkinnedMeshRenderers[0]->sharedMesh());
}

// Destroys the character while its merge is still queued. The merge then runs when the block
// leaves scope, with only its job to work on, and later frames must not deliver a result.
TEST_F(CombinerTest, ACharacterDestroyedMidMergeGetsNothing) {
  builder->Add(Template("Shirt", S::Torso, true));
  {
    PoolBlock block;
    builder->UpdateCombinedMesh();
    clock.StepFrame(0.016);
    ASSERT_TRUE(combiner->runningUpdate());
    engine::EngineObject::DestroyImmediate(character.get());
    templates.clear();
  }
  engine::jobs::ThreadPool::ResetShared();  // the merge has finished and its job is gone
  for (int i = 0; i < 5; ++i) clock.StepFrame(0.016);
  EXPECT_EQ(completed, 0);
}

}  // namespace
}  // namespace corvend::avatar
