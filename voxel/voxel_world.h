#pragma once

// The voxel world: a table of 16 x 16 x 16 chunks of 16-bit voxels keyed by chunk
// coordinates, every read and write of voxels, colours and damage, the dirty flags and
// events a write produces, grid ray casts and the read-only queries. Main thread only.
//
// Voxel value: block id in bits 0-11 (0 is air), flip 0-7 in bits 12-14, solid bit 15.
// Chunk key of a voxel position: each coordinate shifted arithmetically right by 4.

#include <array>
#include <span>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/geometry.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/media/mesh.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/transform.h"
#include "platform/engine/vector.h"
#include "platform/object/event.h"
#include "platform/object/task.h"
#include "platform/physics/collider.h"
#include "voxel/voxel_blocks.h"

namespace corvend::voxel {

using engine::Vector3;
using engine::Vector3Int;

class VoxelWorld;
class MeshProcessor;
class WorldSaveFile;
class VoxelWorldNetworker;

// Hash and equality of chunk keys for keyed containers (the hash wraps in unsigned 32-bit
// arithmetic); the world's own index mixes keys its own way.
struct Vector3IntEqualityComparer {
  std::size_t operator()(const Vector3Int& v) const noexcept {
    std::uint32_t h = 47u * 53u + static_cast<std::uint32_t>(v.x);
    h = h * 53u + static_cast<std::uint32_t>(v.y);
    h = h * 53u + static_cast<std::uint32_t>(v.z);
    return h;
  }
  bool operator()(const Vector3Int& a, const Vector3Int& b) const noexcept {
    return a.x == b.x && a.y == b.y && a.z == b.z;
  }
};

// One chunk: voxels, colours and damage by local index x + 16 * (y + 16 * z).
class Chunk : public object::Object {
  CORVEND_OBJECT(Chunk)

 public:
  static constexpr int chunkSize = 16;
  static constexpr int kVoxels = 4096;

  Chunk();
  ~Chunk() override;
  // A chunk's storage is recycled through a bounded pool: a load replaces every chunk at
  // once, and fresh pages for each would cost more than decoding them.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

  std::array<std::uint16_t, kVoxels> readWriteVoxel{};
  std::array<std::uint32_t, kVoxels> color{};  // R << 24 | G << 16 | B << 8 | A
  // Damage by local index. Writing a voxel leaves an entry of 0 behind, which reads as
  // none; HasDamage tells whether any entry reads as damage.
  const std::unordered_map<std::uint16_t, float>& damageMap() const { return damageMap_; }
  void SetDamage(std::uint16_t index, float damage);
  bool HasDamage() const { return damaged_ != 0; }
  bool geometryDirty = true;
  bool collisionDirty = true;
  bool materialPropertiesDirty = true;
  bool geometryDirtyPriorityUpdate = false;

  Vector3Int chunkKey() const { return chunkKey_; }
  Vector3Int GetKey() const { return chunkKey_; }
  void SetChunkKey(Vector3Int key);
  Vector3Int bottomLeftInt() const { return bottomLeftInt_; }
  engine::Bounds bounds() const { return bounds_; }
  VoxelWorld* world() const { return world_; }
  void SetWorld(VoxelWorld* world) { world_ = world; }

  void SetGeometryDirty(bool dirty, bool priority);
  void SetCollisionDirty(bool dirty) { collisionDirty = dirty; }
  bool GetPriorityUpdate() const { return geometryDirtyPriorityUpdate; }
  bool IsGeometryDirty() const { return geometryDirty; }
  // Holds a mesh job (running, or finished and not yet copied into the scene).
  bool Busy() const { return static_cast<bool>(meshProcessor); }
  bool IsLoaded() const { return loaded_; }
  // Marks the chunk loaded (once) and completes its waits with true.
  void SetLoaded();
  // One task per chunk, shared by every waiter: true once loaded; faults when the chunk
  // leaves its world first, so no wait outlives the world it waits on.
  Ref<object::TaskOf<bool>> WaitForLoaded();
  // The chunk left its world unloaded: pending and later waits fault with `why` (a
  // string that lives as long as the program), followed by the chunk's key.
  void Abandon(const char* why);
  // The chunk (re)entered a world: waits are pending again until it loads.
  void Adopt() {
    if (abandoned_) Readopt();
  }

  static int WorldPosToVoxelIndex(Vector3Int p);
  static Vector3Int WorldPosToLocalPos(Vector3Int p);
  static int GetLocalPositionKey(int x, int y, int z) { return x + 16 * (y + 16 * z); }
  static Vector3Int GetLocalPositionVector(int index) { return {index % 16, (index / 16) % 16, (index / 256) % 16}; }
  static std::uint32_t Color32ToUInt(engine::Color32 c);
  static engine::Color32 UIntToColor32(std::uint32_t u);

  std::uint16_t GetVoxelAt(Vector3Int p) const;
  engine::Color32 GetVoxelColorAt(Vector3Int p) const;
  std::uint16_t GetLocalVoxelAt(int x, int y, int z) const;
  engine::Color32 GetLocalColorAt(int x, int y, int z) const;
  // Stores at a world position inside the chunk (else nothing); keeps the occupied set.
  void WriteVoxel(Vector3Int p, std::uint16_t value);
  // The same by local index (0-4095, unchecked).
  void WriteVoxelIndex(int index, std::uint16_t value) {
    readWriteVoxel[static_cast<std::size_t>(index)] = value;
    if (keysWithVoxelsDirty_) return;  // rebuilt in full on its next use
    if ((value & 0xFFF) == 0)
      RemoveKey(index);
    else
      AddKey(index);
  }
  void WriteVoxelColor(Vector3Int p, engine::Color32 c);
  void WriteVoxelDamage(Vector3Int p, float damage);

  // Local indexes whose block id is not 0.
  const std::vector<std::int32_t>& GetKeysWithVoxels();
  void MarkKeysWithVoxelsDirty() { keysWithVoxelsDirty_ = true; }
  bool HasVoxels() const;

  // Queries.
  Vector3 GetRandomOccupiedVoxelPosition();
  static int CountAirVoxelsAround(const VoxelWorld& world, Vector3Int p);
  bool FindFirstEmpty(Vector3 position, Vector3& cell) const;
  bool AnyVoxelsNearby(int x, int y, int z) const;
  static bool TestAABBSphere(const engine::Bounds& box, Vector3 centre, float radius);
  static const std::array<Vector3Int, 25> searchOffsets;

  // --- scene side (main thread) ---
  // The chunk object under the world's "Chunks" folder and what it shows; detail entries
  // are 0 near, 1 far, 2 very far. A destroyed object counts as missing.
  Ref<engine::SceneObject> obj;
  Ref<engine::Mesh> mesh;
  Ref<engine::MeshFilter> filter;
  Ref<engine::MeshRenderer> renderer;
  std::array<Ref<engine::SceneObject>, 3> detailSceneObjects;
  std::array<Ref<engine::Mesh>, 3> detailMeshes;
  std::array<Ref<engine::MeshFilter>, 3> detailFilters;
  std::array<Ref<engine::MeshRenderer>, 3> detailRenderers;
  Ref<engine::SceneObject> shadowCaster;  // one per chunk, reused by every rebuild
  Ref<engine::MeshRenderer> shadowRenderer;
  // Template instances by local index: (instance, block id).
  std::unordered_map<int, std::pair<Ref<engine::SceneObject>, std::uint16_t>> templateObjects;
  Ref<MeshProcessor> meshProcessor;
  engine::WeakRef<engine::Camera> currentCamera;
  // The chunk's box colliders, all on `obj`, in build order.
  std::vector<Ref<physics::BoxCollider>> colliders;
  // A material of the engine's standard lit shader, drawn by every shadow caster.
  static Ref<engine::Material> simpleLitMaterial;
  // Start-up hook: a fresh simpleLitMaterial.
  static void ResetSimpleLitMaterial();

  bool HasSceneObject() const { return engine::EngineObject::IsAlive(obj.get()); }
  engine::SceneObject* GetSceneObject() const { return obj.get(); }
  bool NeedsToCopyMeshToScene() const;
  bool NeedsToGenerateMesh() const { return !meshProcessor && (geometryDirty || geometryDirtyPriorityUpdate); }
  bool MainthreadUpdateMesh(VoxelWorld& world);
  bool DoVisualUpdate(VoxelWorld& world);
  bool DoHeadlessUpdate(VoxelWorld& world);
  void FullInstantiateTemplatesMainThread();
  void ClearTemplatesMainThread();
  engine::SceneObject* GetTemplateAt(Vector3 position) const;
  // Destroys the detail objects and detail meshes.
  void Clear();
  // Destroys the main mesh and the detail meshes.
  void Free();
  // Boxes: ClearCollision, then MakeCollision.
  void MainthreadForceCollisionRebuild();
  void WriteTemporaryCollision(Vector3 position, bool hasCollision);
  // The chunk left its world: its job is retired (buffers back to the pools) and its
  // objects, boxes and template instances are destroyed.
  void ReleaseScene();

 private:
  void CreateChunkObject(VoxelWorld& world, bool withRenderer);

  void AddKey(int index);
  void RemoveKey(int index);
  void Readopt();
  std::string AbandonedMessage() const;

  Vector3Int chunkKey_;
  Vector3Int bottomLeftInt_;
  engine::Bounds bounds_;
  VoxelWorld* world_ = nullptr;
  bool loaded_ = false;
  Ref<object::TaskOf<bool>> loadedTask_;  // made by the first wait
  const char* abandoned_ = nullptr;       // why waits fail, when the chunk left its world
  bool keysWithVoxelsDirty_ = true;
  std::unordered_map<std::uint16_t, float> damageMap_;
  int damaged_ = 0;  // entries of damageMap_ that read as damage
  // The occupied set, dense for O(1) random picks; slot_[i] is i's place + 1, or 0.
  // slot_ is only read once the set is built (which clears it first), and a chunk starts
  // with the set dirty: it is left unset here, as zeroing it made each new chunk dearer.
  std::vector<std::int32_t> keys_;
  std::array<std::uint16_t, kVoxels> slot_;
};

// The result of a script ray cast.
struct VoxelRaycastResult {
  bool Hit = false;
  float Distance = 0;
  Vector3 HitPosition;
  Vector3 HitNormal;
};

enum class Flips : std::uint8_t {
  Flip_0Deg = 0,
  Flip_90Deg = 1,
  Flip_180Deg = 2,
  Flip_270Deg = 3,
  Flip_0DegVertical = 4,
  Flip_90DegVertical = 5,
  Flip_180DegVertical = 6,
  Flip_270DegVertical = 7,
};

class VoxelWorld : public engine::Behaviour {
  CORVEND_OBJECT(VoxelWorld)

 public:
  static constexpr int chunkSize = 16;
  static constexpr int kDefaultMaxRaycastSteps = 65536;
  // Chunks a loaded save or a server's transfer may bring (each is a full chunk's storage,
  // however short its record). Tests lower it.
  static inline std::uint32_t maxLoadedChunks = 65536;
  static const std::array<const char*, 8> flipNames;

  VoxelWorld();
  ~VoxelWorld() override;

  Ref<VoxelBlocks> voxelBlocks;
  // The networker serving this world (it links and unlinks itself), or null.
  VoxelWorldNetworker* worldNetworker = nullptr;
  bool finishedReplicatingChunksFromServer = false;
  bool hasUnsavedChanges = false;
  // Cells a ray cast may step through before it gives up with a miss.
  std::int32_t maxRaycastSteps = kDefaultMaxRaycastSteps;
  // Quarter blocks drawn as plain cubes; mesh jobs copy it when they start.
  bool useSimplifiedVoxels = false;

  object::Event<Ref<Chunk>> BeforeVoxelChunkUpdated;
  object::Event<Ref<Chunk>> VoxelChunkUpdated;
  object::Event<std::uint16_t, Vector3Int> BeforeVoxelPlaced;
  object::Event<std::uint16_t, std::int32_t, std::int32_t, std::int32_t> VoxelPlaced;
  object::Event<> OnFinishedLoading;
  object::Event<> OnFinishedReplicatingChunksFromServer;

  // --- scene objects and the scheduler ---
  enum class LoadingStatus : std::int32_t { NotLoading = 0, Loading = 1, Loaded = 2 };
  static constexpr int maxActiveThreads = 8;                             // chunks holding a job
  static constexpr int maxMainThreadThreadKickoffMillisecondsPerFrame = 4;  // start phase
  static constexpr int maxMainThreadMeshMillisecondsPerFrame = 8;           // copy phase
  static constexpr float kConePenalty = 15.625f;     // chunk lengths added outside the cone
  static constexpr float kConeCosine = 0.6427f;      // cos 50 degrees, rounded down
  static constexpr float kCameraPullBack = 8.0f;     // the cone's apex behind the camera

  bool doVisuals = true;
  bool useCameraAsFocusPosition = true;
  Ref<engine::Camera> focusCamera;
  Ref<engine::Transform> focusCameraTransform;
  bool autoLoad = true;
  Ref<WorldSaveFile> voxelWorldFile;  // the save loaded when enabled
  Ref<engine::SceneObject> chunksFolder;
  Ref<engine::SceneObject> lightsFolder;
  engine::WeakRef<engine::Camera> currentCamera;
  bool renderingDisabled = false;
  std::int32_t delayUpdate = 0;
  LoadingStatus loadingStatus = LoadingStatus::NotLoading;

  // The focus camera's position when it steers meshing, else the stored value.
  Vector3 focusPosition() const;
  void SetFocusPosition(Vector3 p) { focusPosition_ = p; }
  // Records the first camera as currentCamera (of the world and every chunk), then runs
  // the scheduler pass.
  void FullWorldUpdate();
  // The scheduler pass: starts jobs for dirty chunks nearest the focus (at most
  // maxActiveThreads chunks holding one) and copies finished jobs into the scene.
  void RegenerateMissingChunkGeometry();
  int GetNumProcessingMeshChunks() const;
  int GetNumRadiosityProcessingChunks() const { return GetNumProcessingMeshChunks(); }
  void UpdateFocusCamera(engine::Camera* camera);

  // World life cycle.
  void PrepareVoxelWorldSceneObject();
  void GenerateWorld(bool populateTerrain);
  void CreateEmptyWorld();
  void LoadEmptyWorld();
  void ReloadTextureAtlas();
  // Replaces the world by the save's (the scheduler skips the next frame); a bad save is
  // refused with an error and leaves the world as it was.
  void LoadWorldFromSaveFile(const WorldSaveFile& file);
  // The world as a script buffer, and back (the registry is not reloaded).
  std::vector<std::uint8_t> ToBuffer();
  void FromBuffer(std::span<const std::uint8_t> bytes);
  void DeleteRenderedSceneObjects();
  // Destroys the children of `parent` at once; a child named "Chunks" is emptied instead.
  static void DeleteChildSceneObjects(engine::SceneObject* parent);
  std::vector<engine::SceneObject*> GetChildSceneObjects() const;
  engine::SceneObject* GetTemplateAt(Vector3 position) const;
  void SaveToFile() {}
  void SaveToDomainReloadFile() {}

  // Temporary collision at a voxel (the voxel data is left alone): a box when value is of
  // collision type Solid, the voxel cut out of its box when value is 0.
  void WriteTemporaryVoxelCollisionAt(Vector3 position, std::uint16_t value);

  // Voxel values.
  static std::int32_t VoxelDataToBlockId(std::int32_t value) { return value & 0xFFF; }
  static std::int32_t VoxelDataToExtraBits(std::int32_t value) { return value & 0xF000; }
  static bool VoxelIsSolid(std::int32_t value) { return (value & 0x8000) != 0; }
  static std::int32_t SetVoxelSolidBit(std::int32_t value, bool solid) {
    return solid ? (value | 0x8000) : (value & ~0x8000);
  }
  static std::int32_t GetVoxelFlippedBits(std::int32_t value) { return (value >> 12) & 7; }
  static std::int32_t SetVoxelFlippedBits(std::int32_t value, std::int32_t flips) {
    return ((flips & 7) << 12) | (value & ~0x7000);
  }
  static engine::Quaternion FlipBitsToQuaternion(std::int32_t flips);
  static Vector3 GetScaleFromFlipBits(std::int32_t flips);
  static std::int32_t HashCoordinates(std::int32_t x, std::int32_t y, std::int32_t z);

  // Keys and chunks.
  static Vector3Int WorldPosToChunkKey(Vector3Int p) { return {p.x >> 4, p.y >> 4, p.z >> 4}; }
  static Vector3Int WorldPosToChunkKeyF(Vector3 p);
  static Vector3Int ChunkKeyToWorldPos(Vector3Int k);
  static Ref<Chunk> CreateChunk(Vector3Int key);
  // The chunk under the key, or null. Read-only: safe beside other readers.
  Chunk* FindChunk(Vector3Int key) const {
    for (std::size_t i = SlotOf(key);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (!s.chunk || (s.x == key.x && s.y == key.y && s.z == key.z)) return s.chunk;
    }
  }
  Ref<Chunk> GetChunkByChunkPos(Vector3Int key) const { return Ref<Chunk>(FindChunk(key)); }
  Ref<Chunk> GetChunkByVoxel(Vector3 p) const { return GetChunkByChunkPos(WorldPosToChunkKey(FloorToVoxel(p, "GetChunkByVoxel"))); }
  Ref<Chunk> GetChunkByVoxelInt(Vector3Int p) const { return GetChunkByChunkPos(WorldPosToChunkKey(p)); }
  void AddChunk(Vector3Int key, Ref<Chunk> chunk);
  void WriteChunkAt(Vector3Int key, Ref<Chunk> chunk);
  void InitializeChunksAroundChunk(Vector3Int key);
  void ClearChunks();
  std::size_t chunkCount() const { return chunks_.size(); }
  // Chunks in the order their keys were first added since the last clear.
  const std::vector<Ref<Chunk>>& chunksInOrder() const { return chunks_; }
  static VoxelWorld* GetFirstInstance();

  // Reads: a missing chunk reads as 0.
  std::uint16_t ReadVoxelAtInternal(Vector3Int p) const {
    const Chunk* c = FindChunk(WorldPosToChunkKey(p));
    return c ? c->readWriteVoxel[static_cast<std::size_t>(Chunk::WorldPosToVoxelIndex(p))] : 0;
  }
  std::uint16_t ReadVoxelAt(Vector3 p) const { return ReadVoxelAtInternal(FloorToVoxel(p, "ReadVoxelAt")); }
  std::uint16_t GetVoxelAt(Vector3 p) const { return ReadVoxelAt(p); }
  std::vector<std::uint16_t> BulkReadVoxels(const std::vector<Vector3>& positions) const;
  engine::Color32 GetVoxelColorAt(Vector3 p) const;
  CollisionType GetCollisionType(std::uint16_t value) const;

  // Writes.
  void WriteVoxelAt(Vector3 p, double value, bool priority);
  void WriteVoxelGroupAt(const std::vector<Vector3>& positions, const std::vector<double>& values, bool priority);
  Chunk* WriteSingleVoxelAt(Vector3Int p, std::uint16_t value, bool priority);
  Chunk* WriteVoxelAtInternal(Vector3Int p, std::uint16_t value, bool& collisionUpdated);
  void ColorVoxelAt(Vector3 p, engine::Color colour, bool priority);
  void DamageVoxelAt(Vector3 p, float damage, bool priority);
  void DamageVoxelAtInt(Vector3Int p, float damage, bool priority);
  void DirtyMesh(Vector3Int voxel, bool dirtyCollisions, bool priority);
  void DirtyNeighborMeshes(Vector3Int voxel, bool dirtyCollision, bool priority);
  void RegenerateAllMeshes();
  void InvokeOnFinishedReplicatingChunksFromServer();
  // Completes (true) when the chunk holding the position has loaded, at once (false) when
  // no chunk is there; faults when the chunk or the world goes first.
  Ref<object::TaskOf<bool>> WaitForChunkToLoad(Vector3 p);

  // Transforms between scene space and voxel space.
  engine::Ray TransformRayToLocalSpace(const engine::Ray& ray) const;
  Vector3 TransformPointToLocalSpace(Vector3 p) const;
  Vector3 TransformPointToWorldSpace(Vector3 p) const;
  Vector3 TransformVectorToLocalSpace(Vector3 v) const;
  Vector3 TransformVectorToWorldSpace(Vector3 v) const;

  // Ray casts (voxel space; the direction is not normalised).
  VoxelRaycastResult RaycastVoxel(Vector3 pos, Vector3 direction, float maxDistance) const;
  std::int32_t RaycastVoxelForLighting(Vector3 pos, Vector3 direction, float maxDistance, bool debug = false) const;
  bool CanSeePoint(Vector3 pos, Vector3 dest, Vector3 destNormal) const;

  // Queries, vector operations, test terrains.
  Vector3 GetRandomVoxelInWorld();
  static Vector3 Sign(Vector3 v);
  static Vector3 Abs(Vector3 v);
  static Vector3 Floor(Vector3 v);
  static Vector3Int FloorInt(Vector3 v);
  static Vector3 CardinalVector(Vector3 normal);
  Vector3 CalculatePlaneIntersection(Vector3 origin, Vector3 dir, Vector3 planeNormal, Vector3 planePoint) const;
  void CreateSingleStarterBlock();
  void FillRandomTerrain();
  void FillFlatGround();
  void FillSingleBlock();

  // Floors a position to its voxel; refuses non-finite positions and ones outside int32.
  static Vector3Int FloorToVoxel(Vector3 p, const char* operation) {
    Vector3Int v;
    if (!FloorAxis(p.x, v.x) || !FloorAxis(p.y, v.y) || !FloorAxis(p.z, v.z)) [[unlikely]]
      RefusePosition(p, operation);
    return v;
  }

 protected:
  void Awake() override;
  void OnEnable() override;
  void Update() override;
  void OnDestroy() override;

 private:
  bool RequireBlocksForReset() const;
  template <class Test>
  bool Walk(Vector3 pos, Vector3 direction, float maxDistance, Test test, float& t, int& axis) const;
  VoxelBlocks& RequireBlocks() const;
  void RebuildCollision(Chunk& chunk);
  void Enter(Vector3Int key, Ref<Chunk> chunk);
  // Ends the waits of a chunk that leaves (or whose world leaves) the table; `unbind`
  // also clears its world, which must not dangle once the chunk is out of this table.
  void Drop(Chunk& chunk, const char* why, bool unbind);

  // floor(v) as int32 when it fits (exact: v >= -2^31 and v < 2^31 hold exactly when the
  // floor lies in int32, and below 2^24 a truncated float converts back exactly), else false.
  static bool FloorAxis(float v, int& out) {
    if (!(v >= -2147483648.0f && v < 2147483648.0f)) return false;  // NaN fails too
    const int t = static_cast<int>(v);
    out = t - static_cast<int>(v < static_cast<float>(t));
    return true;
  }
  [[noreturn]] static void RefusePosition(Vector3 p, const char* operation);

  // The chunk index: open addressing with linear probing, at most half full. Chunks are
  // only added, replaced or all cleared, so no slot is ever vacated singly.
  struct Slot {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint32_t order = 0;  // position in chunks_
    Chunk* chunk = nullptr;   // null: an empty slot
  };
  std::size_t SlotOf(Vector3Int k) const {
    const std::uint64_t h =
        ((static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.x)) << 32) | static_cast<std::uint32_t>(k.y)) *
            0x9E3779B97F4A7C15ull ^
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.z)) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h >> slotShift_);  // the product's best-mixed bits
  }
  void GrowSlots();

  std::vector<Slot> slots_ = std::vector<Slot>(16);
  int slotShift_ = 64 - 4;  // 64 - log2(slots_.size())
  std::vector<Ref<Chunk>> chunks_;
  Vector3Int keyMin_, keyMax_;  // the box of the table's keys (when not empty)
  Vector3 focusPosition_;
};

}  // namespace corvend::voxel
