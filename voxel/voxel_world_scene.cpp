// The world component's scene side: its life cycle, the "Chunks" folder, the resets, and
// the scheduler pass that starts and copies chunk mesh jobs each frame.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/run_core.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"
#include "voxel/mesh_processor.h"
#include "voxel/voxel_world.h"
#include "voxel/world_save_file.h"

namespace corvend::voxel {

namespace {

// Keeps a world's generated objects in step with its chunks. Loading and the resets clear the
// scene, refill or empty the chunk list and mark meshes for rebuilding; no mesh is built there.
// Update then runs the scheduler pass, which sorts waiting chunks by distance from the focus and
// starts or copies mesh jobs within thread and time limits. A load counts as finished only when a
// pass finds no dirty chunk. The folder name below is how an existing folder is found again and
// how deletion knows to spare it.
constexpr const char* kChunksFolder = "Chunks";
constexpr const char* kNoBlocks = "No voxel blocks defined. Please define some blocks in the inspector.";

double NowMs() { return engine::Time::realtimeSinceStartupAsDouble() * 1000.0; }
// Whole milliseconds since `start`, truncated.
long long ElapsedMs(double start) { return static_cast<long long>(NowMs() - start); }

// Distance in chunks, not voxels: (0,0,0) to (3,4,0) is 5. The subtraction is done in 64 bits
// because the difference of two distant int keys can overflow int.
float KeyDistance(Vector3Int a, Vector3Int b) {
  const auto d = [](int p, int q) {
    const long long v = static_cast<long long>(p) - q;
    return static_cast<double>(v * v);
  };
  return static_cast<float>(std::sqrt(d(a.x, b.x) + d(a.y, b.y) + d(a.z, b.z)));
}

}  // namespace

// --- life cycle -------------------------------------------------------------------------

void VoxelWorld::Awake() {
  // Without a main camera the focus fields are left as they were, and the stored focus position
  // serves instead.
  if (engine::Camera* main = engine::Camera::main()) {
    focusCamera = Ref<engine::Camera>(main);
    focusCameraTransform = Ref<engine::Transform>(main->transform());
  }
  doVisuals = core::RunCore::IsClient() || core::RunCore::IsEditor();
  PrepareVoxelWorldSceneObject();
}

void VoxelWorld::OnEnable() {
  const bool playing = engine::Application::isPlaying();
  // In play mode the file loads only with autoLoad set; in edit mode a file that is set loads on
  // each enable.
  if (((playing && autoLoad) || !playing) && voxelWorldFile) LoadWorldFromSaveFile(*voxelWorldFile);
}

void VoxelWorld::Update() {
  if (renderingDisabled) return;
  if (engine::Application::isPlaying()) {
    // Loading sets the counter to 1, so one play-mode frame passes before meshing starts.
    if (delayUpdate >= 1) {
      --delayUpdate;
      return;
    }
    FullWorldUpdate();
  } else {
    // Edit mode: the headless engine has no render step, so the pass that follows each
    // render runs here, without delayUpdate.
    FullWorldUpdate();
  }
}

void VoxelWorld::OnDestroy() {
  for (const Ref<Chunk>& c : chunks_) {
    Drop(*c, "The VoxelWorld was destroyed", false);  // the chunks stay readable
    // The mesh processor goes before the chunk's storage is freed.
    c->meshProcessor.reset();
    c->Free();
  }
  for (Ref<engine::SceneObject>* folder : {&chunksFolder, &lightsFolder})
    if (engine::EngineObject::IsAlive(folder->get())) engine::EngineObject::Destroy(folder->get());
}

// Can be called repeatedly: an existing folder is reused, so no second one appears. It also resets
// the loading status, which matters to callers that set it.
void VoxelWorld::PrepareVoxelWorldSceneObject() {
  loadingStatus = LoadingStatus::NotLoading;
  engine::Transform* self = transform();
  engine::Transform* folder = nullptr;
  for (int i = 0; i < self->childCount() && !folder; ++i)
    if (self->GetChild(i)->sceneObject()->name() == kChunksFolder) folder = self->GetChild(i);
  if (!folder) {
    Ref<engine::SceneObject> made = engine::SceneObject::Create(kChunksFolder);
    made->transform()->SetParent(self, false);
    folder = made->transform();
  }
  chunksFolder = Ref<engine::SceneObject>(folder->sceneObject());
  // An identity local transform makes the folder's space equal to the world component's, so chunk
  // objects need no correction for it.
  folder->SetLocalPosition(Vector3());
  folder->SetLocalScale(Vector3(1, 1, 1));
  folder->SetLocalRotation(engine::Quaternion::identity);
  // The chunk objects are generated from voxel data, so the folder is kept out of saved scenes.
  chunksFolder->SetHideFlags(engine::HideFlags::DontSave);
}

// Empties the chunk folder but keeps it, since chunksFolder still refers to it; other children are
// destroyed whole.
void VoxelWorld::DeleteChildSceneObjects(engine::SceneObject* parent) {
  if (!engine::EngineObject::IsAlive(parent)) return;
  engine::Transform* t = parent->transform();
  // Children are collected first because destroying one immediately changes the child list and
  // would make the index loop skip others. The references also keep the entries valid until their
  // turn.
  std::vector<Ref<engine::SceneObject>> doomed;
  for (int i = 0; i < t->childCount(); ++i) {
    engine::SceneObject* child = t->GetChild(i)->sceneObject();
    if (child->name() == kChunksFolder)
      DeleteChildSceneObjects(child);
    else
      doomed.emplace_back(child);
  }
  for (const Ref<engine::SceneObject>& o : doomed)
    if (engine::EngineObject::IsAlive(o.get())) engine::EngineObject::DestroyImmediate(o.get());
}

void VoxelWorld::DeleteRenderedSceneObjects() {
  DeleteChildSceneObjects(chunksFolder.get());
  DeleteChildSceneObjects(lightsFolder.get());
}

std::vector<engine::SceneObject*> VoxelWorld::GetChildSceneObjects() const {
  std::vector<engine::SceneObject*> out;
  engine::Transform* self = transform();
  for (int i = 0; i < self->childCount(); ++i) out.push_back(self->GetChild(i)->sceneObject());
  return out;
}

// Null means either that no chunk is loaded there or that the chunk has no template at the
// position.
engine::SceneObject* VoxelWorld::GetTemplateAt(Vector3 position) const {
  const Chunk* c = FindChunk(WorldPosToChunkKey(FloorToVoxel(position, "GetTemplateAt")));
  return c ? c->GetTemplateAt(position) : nullptr;
}

// The resets call this before clearing chunks or deleting children, so a world without blocks
// keeps its contents.
bool VoxelWorld::RequireBlocksForReset() const {
  if (voxelBlocks) return true;
  engine::Debug::LogError(kNoBlocks);
  return false;
}

void VoxelWorld::GenerateWorld(bool /*populateTerrain: generation makes an empty world*/) {
  PrepareVoxelWorldSceneObject();
  if (!RequireBlocksForReset()) return;
  voxelBlocks->Reload(false);
  // Chunks are dropped before the scene is swept, and the meshes are requested last, on the
  // emptied world.
  ClearChunks();
  DeleteChildSceneObjects(sceneObject());
  RegenerateAllMeshes();
  hasUnsavedChanges = true;
}

// Unlike GenerateWorld, this neither reloads the block definitions nor marks the world as changed.
void VoxelWorld::CreateEmptyWorld() {
  if (!RequireBlocksForReset()) return;
  PrepareVoxelWorldSceneObject();
  ClearChunks();
  DeleteChildSceneObjects(sceneObject());
  RegenerateAllMeshes();
}

void VoxelWorld::LoadEmptyWorld() {
  if (!RequireBlocksForReset()) return;
  DeleteChildSceneObjects(sceneObject());
  PrepareVoxelWorldSceneObject();
  voxelBlocks->Reload(false);
  RegenerateAllMeshes();
}

void VoxelWorld::ReloadTextureAtlas() {
  if (!voxelBlocks) return;
  voxelBlocks->Reload(engine::Application::isPlaying() && engine::Application::isEditor());
  // Existing meshes were built against the old atlas, so each chunk has to be meshed again.
  for (const Ref<Chunk>& c : chunks_) c->SetGeometryDirty(true, false);
}

void VoxelWorld::LoadWorldFromSaveFile(const WorldSaveFile& file) {
  if (!RequireBlocksForReset()) return;
  const double start = engine::Time::realtimeSinceStartupAsDouble();
  delayUpdate = 1;
  DeleteChildSceneObjects(sceneObject());
  PrepareVoxelWorldSceneObject();
  // Must follow the folder preparation, which sets NotLoading. In the other order the scheduler
  // would never raise OnFinishedLoading for this load.
  loadingStatus = LoadingStatus::Loading;
  voxelBlocks->Reload(false);
  file.LoadIntoVoxelWorld(*this);
  RegenerateAllMeshes();
  engine::Debug::Log("Finished loading voxel save file. Took " +
                     fmt::format("{}", static_cast<float>(engine::Time::realtimeSinceStartupAsDouble() - start)) +
                     " seconds.");
  // Cleared last, so that changes made while filling the world from its file do not count as
  // unsaved.
  hasUnsavedChanges = false;
}

std::vector<std::uint8_t> VoxelWorld::ToBuffer() { return WorldSaveFile::ToBuffer(*this); }

void VoxelWorld::FromBuffer(std::span<const std::uint8_t> bytes) { WorldSaveFile::FromBuffer(*this, bytes); }

// --- focus --------------------------------------------------------------------------------

Vector3 VoxelWorld::focusPosition() const {
  // The transform can be destroyed while still referenced, hence the liveness check before it is
  // read.
  if (useCameraAsFocusPosition && engine::EngineObject::IsAlive(focusCameraTransform.get()))
    return focusCameraTransform->position();
  return focusPosition_;
}

void VoxelWorld::UpdateFocusCamera(engine::Camera* camera) {
  if (!core::RunCore::IsClient()) {
    engine::Debug::LogError("VoxelWorld focus camera is client only.");
    return;
  }
  // Only a warning: the camera is stored all the same and takes effect once the flag is set. A
  // null camera clears both references.
  if (!useCameraAsFocusPosition)
    engine::Debug::LogWarning("Updated VoxelWorld focus camera won't be used (UseCameraAsFocusPosition is false).");
  focusCamera = Ref<engine::Camera>(camera);
  focusCameraTransform = camera ? Ref<engine::Transform>(camera->transform()) : nullptr;
}

// --- the scheduler --------------------------------------------------------------------------

int VoxelWorld::GetNumProcessingMeshChunks() const {
  int n = 0;
  for (const Ref<Chunk>& c : chunks_)
    if (c->Busy()) ++n;
  return n;
}

void VoxelWorld::FullWorldUpdate() {
  const std::vector<engine::Camera*> cameras = engine::Camera::allCameras();
  // The first camera, or none, is shared with the chunks through a weak reference, so the world
  // does not keep it alive.
  engine::Camera* first = cameras.empty() ? nullptr : cameras.front();
  currentCamera = engine::WeakRef<engine::Camera>(first);
  for (const Ref<Chunk>& c : chunks_) c->currentCamera = currentCamera;
  RegenerateMissingChunkGeometry();
}

void VoxelWorld::RegenerateMissingChunkGeometry() {
  std::vector<Ref<Chunk>> copyList, generateList;
  for (const Ref<Chunk>& c : chunks_) {
    // Copying is tested first and each chunk enters at most one list, so a finished mesh is shown
    // before another is started for the same chunk.
    if (c->NeedsToCopyMeshToScene())
      copyList.push_back(c);
    else if (c->NeedsToGenerateMesh())
      generateList.push_back(c);
  }
  const int busy = GetNumProcessingMeshChunks();

  // The focus camera in voxel space, pulled back along its view.
  Vector3 forward, camPos;
  engine::Camera* camera = useCameraAsFocusPosition && engine::EngineObject::IsAlive(focusCamera.get())
                               ? focusCamera.get()
                               : nullptr;
  if (camera) {
    engine::Transform* t = camera->transform();
    forward = TransformVectorToLocalSpace(t->rotation() * Vector3(0, 0, 1));
    // Transforming into the world's space can change the length when the world is scaled, so the
    // direction is normalized again; a zero vector stays zero.
    const float len = forward.magnitude();
    forward = len > 0 ? forward / len : Vector3();
    // The cone starts behind the camera, so chunks close around it are less likely to fall
    // outside.
    camPos = TransformPointToLocalSpace(t->position()) - forward * kCameraPullBack;
  }
  auto focusKey = [this, camera] {
    const Vector3 f = camera ? TransformPointToLocalSpace(focusPosition()) : focusPosition();
    Vector3Int v;
    // If a coordinate does not fit the voxel grid, the whole focus falls back to the origin
    // instead of using a partly converted position.
    if (!FloorAxis(f.x, v.x) || !FloorAxis(f.y, v.y) || !FloorAxis(f.z, v.z)) v = {};  // a focus off the grid
    return WorldPosToChunkKey(v);
  };

  if (maxActiveThreads - busy >= 1 && !generateList.empty()) {
    const Vector3Int key = focusKey();
    // Without a live camera the direction is zero and chunks are ordered by distance alone.
    const bool cone = forward.sqrMagnitude() >= 1e-10f;
    std::vector<std::pair<float, Chunk*>> order;
    order.reserve(generateList.size());
    for (const Ref<Chunk>& c : generateList) {
      const Vector3Int k = c->chunkKey();
      float value = KeyDistance(k, key);
      if (cone) {
        // The middle of the chunk in voxels: key 2 spans 32 to 48 and gives 40.
        const Vector3 centre((static_cast<float>(k.x) + 0.5f) * 16.0f, (static_cast<float>(k.y) + 0.5f) * 16.0f,
                             (static_cast<float>(k.z) + 0.5f) * 16.0f);
        const Vector3 to = centre - camPos;
        const float len = to.magnitude();
        const Vector3 dir = len > 0.00001f ? to / len : Vector3();
        // Chunks outside the view are put back in the queue, not left out, so they are still built
        // when threads remain.
        if (Vector3::Dot(forward, dir) < kConeCosine) value += kConePenalty;
      }
      order.emplace_back(value, c.get());
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const double start = NowMs();
    int budget = maxActiveThreads - busy;
    for (const auto& [value, chunk] : order) {
      if (budget <= 0) break;
      // A false result means no job was started, so it costs no thread from the budget and the
      // next chunk gets its turn.
      if (!chunk->MainthreadUpdateMesh(*this)) continue;
      --budget;
      // Checked after a start, so a slow frame still starts one job. Elapsed time is truncated, so
      // a limit of 2 stops the loop from 3 ms on.
      if (ElapsedMs(start) > maxMainThreadThreadKickoffMillisecondsPerFrame) break;
    }
  }

  if (!copyList.empty()) {
    const double start = NowMs();
    const Vector3Int key = focusKey();
    std::vector<std::pair<float, Chunk*>> order;
    order.reserve(copyList.size());
    // Copies are ordered by distance alone; the view cone plays no part.
    for (const Ref<Chunk>& c : copyList) order.emplace_back(KeyDistance(c->chunkKey(), key), c.get());
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [value, chunk] : order) {
      chunk->MainthreadUpdateMesh(*this);
      // At least one mesh is copied each pass whatever the limit, so the copy list keeps moving;
      // the rest wait for the next pass.
      if (ElapsedMs(start) > maxMainThreadMeshMillisecondsPerFrame) break;
    }
  }

  if (loadingStatus == LoadingStatus::Loading &&
      std::none_of(chunks_.begin(), chunks_.end(), [](const Ref<Chunk>& c) { return c->geometryDirty; })) {
    // Set before the event is raised, so handlers see Loaded and later passes do not raise it
    // again. A load that leaves no chunks finishes on its first pass.
    loadingStatus = LoadingStatus::Loaded;
    OnFinishedLoading.Raise();
  }
}

}  // namespace corvend::voxel
