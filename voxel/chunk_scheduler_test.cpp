// The scheduler pass and the chunk scene objects it builds, driven by frames or by
// FullWorldUpdate. The ManualClock holds real time still within a pass, so the time
// budgets never cut a pass short here and the job limit alone decides.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/run_core.h"
#include "platform/engine/application.h"
#include "platform/engine/media/camera.h"
#include "platform/netfw/network_identity.h"
#include "platform/physics/physics.h"
#include "voxel/mesh_processor.h"
#include "voxel/testing/voxel_fixture.h"
#include "voxel/voxel_world_collision.h"

namespace corvend::voxel {
namespace {

using testing::kStone;

void WaitForJobs(VoxelWorld& w) {
  for (const Ref<Chunk>& c : w.chunksInOrder())
    if (c->meshProcessor) c->meshProcessor->Wait();
}
int DirtyWithoutJob(VoxelWorld& w) {
  int n = 0;
  for (const Ref<Chunk>& c : w.chunksInOrder())
    if (c->geometryDirty && !c->Busy()) ++n;
  return n;
}
bool Solid(Vector3 p) {
  return physics::Physics::CheckBox(p, Vector3(0.25f, 0.25f, 0.25f), engine::Quaternion::identity,
                                    physics::Physics::AllLayers, physics::QueryTriggerInteraction::Ignore);
}

class ChunkSchedulerTest : public testing::VoxelWorldTest {
 protected:
  // One stone at the centre of chunk (i, 0, 0): no neighbour chunk is made.
  Chunk& StoneInChunk(int i) {
    world().WriteVoxelAt(Vector3(16.0f * static_cast<float>(i) + 8, 8, 8), kStone, false);
    return *world().GetChunkByChunkPos({i, 0, 0});
  }
};

TEST_F(ChunkSchedulerTest, AtMostEightChunksHoldJobsAndEditedOnesRestartInTheCopyPhase) {
  for (int i = 0; i < 20; ++i) StoneInChunk(i);
  world().FullWorldUpdate();
  EXPECT_EQ(world().GetNumProcessingMeshChunks(), 8);
  EXPECT_EQ(DirtyWithoutJob(world()), 12);
  WaitForJobs(world());
  // An edit of a chunk whose job ran: its copy starts a new job even though 8 are held.
  Chunk* edited = nullptr;
  for (const Ref<Chunk>& c : world().chunksInOrder())
    if (c->Busy()) edited = c.get();
  ASSERT_NE(edited, nullptr);
  world().WriteVoxelAt(Vector3(edited->bottomLeftInt().x + 2, 2, 2), kStone, false);
  world().FullWorldUpdate();
  EXPECT_EQ(world().GetNumProcessingMeshChunks(), 1);
  EXPECT_TRUE(edited->Busy());
  EXPECT_EQ(DirtyWithoutJob(world()), 12);  // the start phase had no place left
  WaitForJobs(world());
  world().FullWorldUpdate();  // one held (finished) at the start: seven start
  EXPECT_EQ(world().GetNumProcessingMeshChunks(), 7);
  EXPECT_EQ(DirtyWithoutJob(world()), 5);
  EXPECT_FALSE(edited->Busy());
}

TEST_F(ChunkSchedulerTest, AppliedJobsBuildTheChunkObjectMeshAndBoxes) {
  Chunk& chunk = StoneInChunk(2);
  world().FullWorldUpdate();
  WaitForJobs(world());
  EXPECT_FALSE(chunk.HasSceneObject());  // made when the job is copied
  world().FullWorldUpdate();
  ASSERT_TRUE(chunk.HasSceneObject());
  EXPECT_FALSE(chunk.Busy());
  EXPECT_TRUE(chunk.IsLoaded());
  engine::SceneObject& obj = *chunk.obj;
  EXPECT_EQ(obj.name(), "Chunk");
  EXPECT_EQ(obj.transform()->parent(), world().chunksFolder->transform());
  EXPECT_EQ(world().chunksFolder->transform()->parent(), world().transform());
  EXPECT_TRUE(engine::HasFlag(obj.hideFlags(), engine::HideFlags::DontSave));
  ASSERT_NE(obj.GetComponent<engine::MeshFilter>(), nullptr);
  const Ref<engine::Mesh>& mesh = obj.GetComponent<engine::MeshFilter>()->sharedMesh();
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->name(), "VoxelWorldChunk");
  EXPECT_EQ(mesh->vertexCount(), 24);  // a lone cube's six faces
  EXPECT_EQ(obj.GetComponent<engine::MeshRenderer>()->lightProbeUsage, engine::LightProbeUsage::Off);
  EXPECT_TRUE(Solid({40.5f, 8.5f, 8.5f}));
  EXPECT_FALSE(chunk.collisionDirty);
  // A rebuild replaces the mesh and keeps the object.
  const Ref<engine::Mesh> first = mesh;
  world().WriteVoxelAt({41, 8, 8}, kStone, false);
  world().FullWorldUpdate();
  WaitForJobs(world());
  world().FullWorldUpdate();
  EXPECT_EQ(chunk.obj.get(), &obj);
  EXPECT_NE(obj.GetComponent<engine::MeshFilter>()->sharedMesh(), first);
  EXPECT_TRUE(first->IsPendingDestroy());
  EXPECT_EQ(obj.GetComponents<physics::BoxCollider>().size(), 1u);
  EXPECT_EQ(chunk.colliders[0]->size(), Vector3(2, 1, 1));
}

TEST_F(ChunkSchedulerTest, StartOrderPutsTheCameraConeFirst) {
  // Chunks holding finished jobs leave `8 - held` places for four candidates along z:
  // inside the camera's cone at distance 15, 16 and 17 (values 15, 16, 17) and just
  // behind it at distance 1 (1 + 15.625).
  struct Case {
    bool camera;
    int held;
    std::vector<int> started;  // chunk z keys
  };
  for (const Case& c : {Case{true, 6, {15, 16}}, Case{true, 5, {15, 16, -1}}, Case{false, 7, {-1}}}) {
    if (world().chunkCount() != 0) {  // a fresh world per case
      TearDown();
      SetUp();
    }
    for (int i = 0; i < c.held; ++i) StoneInChunk(10 + i);
    world().FullWorldUpdate();
    WaitForJobs(world());
    auto camObject = engine::SceneObject::Create("cam");
    camObject->transform()->SetPosition({8, 8, 8});  // focus key (0, 0, 0), looking along +z
    world().focusCamera = Ref<engine::Camera>(camObject->AddComponent<engine::Camera>());
    world().focusCameraTransform = Ref<engine::Transform>(camObject->transform());
    world().useCameraAsFocusPosition = c.camera;
    world().SetFocusPosition({8, 8, 8});
    for (int kz : {17, -1, 16, 15}) world().WriteVoxelAt(Vector3(8, 8, 16.0f * static_cast<float>(kz) + 8), kStone, false);
    world().FullWorldUpdate();
    std::vector<int> started;
    for (int kz : {15, 16, -1, 17})
      if (world().GetChunkByChunkPos({0, 0, kz})->Busy()) started.push_back(kz);
    EXPECT_EQ(started, c.started) << "camera " << c.camera << ", held " << c.held;
  }
}

TEST_F(ChunkSchedulerTest, LoadingEndsOnceEveryChunkStartedAndRaisesOnce) {
  int finished = 0;
  world().OnFinishedLoading.Add([&] { ++finished; });
  world().loadingStatus = VoxelWorld::LoadingStatus::Loading;
  world().FullWorldUpdate();  // no chunks: loaded at once
  EXPECT_EQ(world().loadingStatus, VoxelWorld::LoadingStatus::Loaded);
  world().FullWorldUpdate();
  EXPECT_EQ(finished, 1);

  for (int i = 0; i < 10; ++i) StoneInChunk(i);
  world().loadingStatus = VoxelWorld::LoadingStatus::Loading;
  world().FullWorldUpdate();  // eight started, two still dirty
  EXPECT_EQ(world().loadingStatus, VoxelWorld::LoadingStatus::Loading);
  WaitForJobs(world());
  world().FullWorldUpdate();  // copies; no place was free at the start
  WaitForJobs(world());
  world().FullWorldUpdate();
  EXPECT_EQ(world().loadingStatus, VoxelWorld::LoadingStatus::Loaded);
  EXPECT_EQ(finished, 2);
}

TEST_F(ChunkSchedulerTest, FramesRunThePassUnlessDelayedOrDisabled) {
  world().doVisuals = false;  // headless: a pass clears geometryDirty at once
  Chunk& chunk = StoneInChunk(0);
  world().delayUpdate = 1;
  clock.StepFrame(0.02);
  EXPECT_TRUE(chunk.geometryDirty);  // skipped exactly one frame
  EXPECT_EQ(world().delayUpdate, 0);
  clock.StepFrame(0.02);
  EXPECT_FALSE(chunk.geometryDirty);

  world().renderingDisabled = true;
  chunk.geometryDirty = true;
  clock.StepFrame(0.02);
  engine::detail::SetPlaying(false);
  clock.StepFrame(0.02);
  EXPECT_TRUE(chunk.geometryDirty);  // neither mode runs it

  world().renderingDisabled = false;
  world().delayUpdate = 3;
  clock.StepFrame(0.02);  // edit mode ignores the delay
  EXPECT_FALSE(chunk.geometryDirty);
  EXPECT_EQ(world().delayUpdate, 3);
}

TEST_F(ChunkSchedulerTest, HeadlessUpdatesBuildObjectsAndBoxesWithoutMeshes) {
  world().doVisuals = false;
  for (int i = 0; i < 10; ++i) StoneInChunk(i);
  Chunk& first = *world().GetChunkByChunkPos({0, 0, 0});
  first.collisionDirty = false;  // boxes are built all the same
  world().FullWorldUpdate();
  EXPECT_EQ(DirtyWithoutJob(world()), 2);  // eight per pass here too
  EXPECT_EQ(world().GetNumProcessingMeshChunks(), 0);
  ASSERT_TRUE(first.HasSceneObject());
  EXPECT_NE(first.obj->GetComponent<engine::MeshRenderer>(), nullptr);
  EXPECT_EQ(first.obj->GetComponent<engine::MeshFilter>(), nullptr);
  EXPECT_TRUE(Solid({8.5f, 8.5f, 8.5f}));
  EXPECT_TRUE(first.IsLoaded());
  world().FullWorldUpdate();
  EXPECT_EQ(DirtyWithoutJob(world()), 0);
}

TEST_F(ChunkSchedulerTest, AFailedJobIsDroppedAndTheChunkMeshesAtItsNextEdit) {
  Chunk& chunk = StoneInChunk(0);
  detail::FailNextMeshJobForTesting();
  world().FullWorldUpdate();
  WaitForJobs(world());
  EXPECT_TRUE(chunk.NeedsToCopyMeshToScene());
  world().FullWorldUpdate();
  EXPECT_EQ(world().GetNumProcessingMeshChunks(), 0);  // its place is free again
  world().FullWorldUpdate();
  EXPECT_FALSE(chunk.Busy());
  EXPECT_TRUE(Logged(engine::LogType::Error, "injected failure"));
  world().WriteVoxelAt({9, 8, 8}, kStone, false);
  world().FullWorldUpdate();
  WaitForJobs(world());
  world().FullWorldUpdate();
  ASSERT_TRUE(chunk.HasSceneObject());
  EXPECT_GT(chunk.obj->GetComponent<engine::MeshFilter>()->sharedMesh()->vertexCount(), 0);
}

TEST_F(ChunkSchedulerTest, ReplacedAndClearedChunksLeaveNoObjectsBoxesOrJobs) {
  world().doVisuals = false;
  Ref<Chunk> old = Ref<Chunk>(&StoneInChunk(0));
  world().FullWorldUpdate();
  ASSERT_TRUE(old->HasSceneObject());
  ASSERT_TRUE(Solid({8.5f, 8.5f, 8.5f}));
  const Ref<engine::SceneObject> oldObject = old->obj;
  world().WriteChunkAt({0, 0, 0}, VoxelWorld::CreateChunk({0, 0, 0}));
  EXPECT_FALSE(Solid({8.5f, 8.5f, 8.5f}));
  EXPECT_TRUE(oldObject->IsPendingDestroy());
  EXPECT_TRUE(old->colliders.empty());

  world().doVisuals = true;
  Ref<Chunk> busy = Ref<Chunk>(&StoneInChunk(3));
  world().FullWorldUpdate();
  ASSERT_TRUE(busy->Busy());
  world().ClearChunks();
  EXPECT_FALSE(busy->Busy());  // retired: its buffers went back to the pools
  clock.StepFrame(0.02);
  EXPECT_FALSE(engine::EngineObject::IsAlive(oldObject.get()));
  EXPECT_EQ(world().chunksFolder->transform()->childCount(), 0);
}

TEST_F(ChunkSchedulerTest, TemplateInstancesFollowTheirVoxels) {
  auto lamp = engine::SceneObject::Create("Lamp");
  auto def = MakeRef<VoxelBlockDefinition>();
  def->SetName("Lamp");
  def->contextStyle = ContextStyle::Template;
  def->collisionType = CollisionType::None;
  def->templateObject = lamp;
  blocks().blockDefinitionLists[0]->blockDefinitions.push_back(def);
  blocks().Reload();
  const std::uint16_t kLamp = 7;
  world().doVisuals = false;
  auto pass = [&] {
    for (const Ref<Chunk>& c : world().chunksInOrder()) c->geometryDirty = true;
    world().FullWorldUpdate();
  };
  world().WriteVoxelAt({1, 2, 3}, kLamp, false);
  pass();
  engine::SceneObject* first = world().GetTemplateAt({1.5f, 2.9f, 3.1f});
  ASSERT_NE(first, nullptr);
  Chunk& chunk = *world().GetChunkByChunkPos({0, 0, 0});
  EXPECT_EQ(first->transform()->parent(), chunk.obj->transform());
  engine::testing::ExpectNear(first->transform()->position(), {1.5f, 2.5f, 3.5f});
  pass();
  EXPECT_EQ(world().GetTemplateAt({1, 2, 3}), first);  // same voxel, same instance

  world().WriteVoxelAt({1, 2, 3}, VoxelWorld::SetVoxelFlippedBits(kLamp, 1), false);
  pass();
  engine::SceneObject* turned = world().GetTemplateAt({1, 2, 3});
  ASSERT_NE(turned, nullptr);
  EXPECT_NE(turned, first);
  EXPECT_TRUE(first->IsPendingDestroy());
  EXPECT_GT(std::fabs(engine::Quaternion::Dot(turned->transform()->rotation(), VoxelWorld::FlipBitsToQuaternion(1))),
            0.999999f);

  // A random quarter turn is what the instance is compared with, so rebuilds keep it.
  def->randomRotation = true;
  world().WriteVoxelAt({1, 2, 3}, 0, false);
  pass();
  EXPECT_EQ(world().GetTemplateAt({1, 2, 3}), nullptr);
  world().WriteVoxelAt({5, 2, 3}, kLamp, false);
  pass();
  engine::SceneObject* spun = world().GetTemplateAt({5, 2, 3});
  ASSERT_NE(spun, nullptr);
  const int quarter = VoxelWorld::HashCoordinates(5, 2, 3) % 4;
  engine::testing::ExpectNear(spun->transform()->localEulerAngles(), {0, static_cast<float>(quarter * 90), 0}, 0.01f);
  pass();
  EXPECT_EQ(world().GetTemplateAt({5, 2, 3}), spun);

  // An id past the registry is air to the templates, not an error ending the pass.
  chunk.WriteVoxelIndex(Chunk::GetLocalPositionKey(9, 9, 9), 4000);
  chunk.geometryDirty = true;
  world().FullWorldUpdate();
  EXPECT_FALSE(chunk.geometryDirty);
  EXPECT_EQ(world().GetTemplateAt({9, 9, 9}), nullptr);
}

TEST_F(ChunkSchedulerTest, NetworkedTemplatesAreLeftToTheServersSpawnOnAPlayingClient) {
  auto door = engine::SceneObject::Create("Door");
  door->AddComponent<netfw::NetworkIdentity>();
  auto def = MakeRef<VoxelBlockDefinition>();
  def->SetName("Door");
  def->contextStyle = ContextStyle::Template;
  def->templateObject = door;
  blocks().blockDefinitionLists[0]->blockDefinitions.push_back(def);
  blocks().Reload();
  world().doVisuals = false;
  world().WriteVoxelAt({1, 1, 1}, 7, false);
  world().FullWorldUpdate();  // a client in play
  EXPECT_EQ(world().GetTemplateAt({1, 1, 1}), nullptr);
  engine::detail::SetPlaying(false);  // outside play every template is made here
  world().GetChunkByChunkPos({0, 0, 0})->geometryDirty = true;
  world().FullWorldUpdate();
  EXPECT_NE(world().GetTemplateAt({1, 1, 1}), nullptr);
}

TEST_F(ChunkSchedulerTest, FocusCameraIsForClientsOnly) {
  auto cam = engine::SceneObject::Create("cam")->AddComponent<engine::Camera>();
  world().useCameraAsFocusPosition = false;
  world().UpdateFocusCamera(cam);
  EXPECT_TRUE(Logged(engine::LogType::Warning, "won't be used"));
  EXPECT_EQ(world().focusCamera.get(), cam);
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  world().UpdateFocusCamera(nullptr);
  core::RunCore::SetProcessRole(core::RunCore::Role::Client);
  EXPECT_TRUE(Logged(engine::LogType::Error, "VoxelWorld focus camera is client only."));
  EXPECT_EQ(world().focusCamera.get(), cam);
}

}  // namespace
}  // namespace corvend::voxel
