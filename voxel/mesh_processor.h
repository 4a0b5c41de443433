#pragma once

// One chunk's mesh job. The constructor (main thread) copies everything the job reads
// into a private snapshot (the padded 18^3 voxels and colours, the damage, the registry
// generation, useSimplifiedVoxels) and queues the worker, which turns it into vertex,
// normal, UV, damage-UV and colour buffers with one sub-mesh per material: greedy cube
// faces with a per-corner occlusion test, tiles, static meshes, pipe and quarter pieces,
// then a parallel colour pass. FinalizeMesh (main thread) copies the buffers into the
// chunk's engine meshes and returns them to the pools.
//
// The worker touches nothing but its snapshot and its buffer sets; the flags
// finishedProcessing and geometryReady publish its results.

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/jobs/thread_pool.h"
#include "platform/engine/media/mesh.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/vector.h"
#include "voxel/voxel_blocks.h"
#include "voxel/voxel_world.h"

namespace corvend::voxel {

using engine::Color32;
using engine::Vector2;

// std::allocator, but a resize leaves its new elements unfilled: cube faces grow their
// index lists six at a time and write the six at once.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnfilledAllocator<U>;
  };
  UnfilledAllocator() = default;
  template <class U>
  UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};
using IndexList = std::vector<std::int32_t, UnfilledAllocator<std::int32_t>>;

struct SubMesh {
  IndexList triangles;
  std::int32_t srcMaterialId = 0;
};

// A reusable buffer set: per-vertex buffers that only grow, and sub-meshes in the order
// their materials first appeared.
class TemporaryMeshData {
 public:
  static constexpr int capacity = 40000;
  TemporaryMeshData();

  std::vector<std::pair<std::int32_t, SubMesh*>> subMeshes;  // owned; back to the pool on release
  std::vector<Vector3> vertices;
  int verticesCount = 0;
  std::vector<std::uint8_t> isColored;  // bit i in byte i / 8
  std::vector<Color32> colors;
  int colorsCount = 0;
  std::vector<Vector3> normals;
  int normalsCount = 0;
  std::vector<Vector2> uvs;
  int uvsCount = 0;
  std::vector<Vector2> damageUvs;
  int damageUvsCount = 0;

  int vertexCapacity() const { return static_cast<int>(vertices.size()); }
  // The sub-mesh of that material, rented when it is new.
  SubMesh& GetSubMesh(std::int32_t materialId);
  void SetColored(int i, bool colored) {
    const auto bit = static_cast<std::uint8_t>(1u << (i & 7));
    auto& byte = isColored[static_cast<std::size_t>(i >> 3)];
    byte = colored ? static_cast<std::uint8_t>(byte | bit) : static_cast<std::uint8_t>(byte & ~bit);
  }
  // Bits i .. i + 3 at once (one read-modify-write per byte, not four).
  void SetColored4(int i, bool colored) {
    auto put = [this, colored](std::size_t byte, unsigned bits) {
      auto& b = isColored[byte];
      b = colored ? static_cast<std::uint8_t>(b | bits) : static_cast<std::uint8_t>(b & ~bits);
    };
    const unsigned bits = 0xFu << (i & 7);
    put(static_cast<std::size_t>(i >> 3), bits & 0xFFu);
    if (bits > 0xFFu) put(static_cast<std::size_t>(i >> 3) + 1, bits >> 8);
  }
  bool IsColored(int i) const { return (isColored[static_cast<std::size_t>(i >> 3)] >> (i & 7)) & 1u; }
  int TriangleIndexCount() const;
  void ResetCounts() { verticesCount = colorsCount = normalsCount = uvsCount = damageUvsCount = 0; }
};

// Grows every per-vertex buffer to 2 x requiredSize when it holds fewer entries.
void EnsureCapacity(TemporaryMeshData& buffers, int requiredSize);

// Process-wide, thread-safe pools.
struct TemporaryMeshPool {
  static std::unique_ptr<TemporaryMeshData> Rent();
  static void Release(std::unique_ptr<TemporaryMeshData> set);
};
struct SubMeshPool {
  static SubMesh* Rent(std::int32_t materialId);
  static void Release(SubMesh* subMesh);
};

namespace detail {
// Makes the next job's worker fail as a thrown error would (tests of the failure path).
void FailNextMeshJobForTesting();
}  // namespace detail

class MeshProcessor : public object::Object {
  CORVEND_OBJECT(MeshProcessor)

 public:
  static constexpr int chunkSize = 16;
  static constexpr int paddedChunkSize = 18;
  static constexpr int kPaddedCells = 18 * 18 * 18;
  static constexpr int capacity = TemporaryMeshData::capacity;

  // Takes the snapshot of the chunk in `world` (the chunk's own world when null) and
  // queues the worker on `pool` (the shared pool when null).
  explicit MeshProcessor(Ref<Chunk> chunk, const VoxelWorld* world = nullptr, engine::jobs::ThreadPool* pool = nullptr);
  // Waits for a worker still running, so that it never outlives its snapshot.
  ~MeshProcessor() override;

  bool GetFinishedProcessing() const { return finishedProcessing_.load(std::memory_order_acquire); }
  bool GetGeometryReady() const { return geometryReady_.load(std::memory_order_acquire); }
  bool GetHasDetailMeshes() const { return GetFinishedProcessing() && hasDetailMeshes_; }
  std::int32_t lastMeshUpdateDuration() const { return GetFinishedProcessing() ? lastMeshUpdateDuration_ : 0; }
  const Ref<Chunk>& chunk() const { return chunk_; }
  // Blocks until the worker has finished.
  void Wait() const { work_.Wait(); }

  // Main thread, after the job finished: fills the chunk's meshes and renderers.
  void FinalizeMesh(engine::SceneObject* sceneObject, engine::Mesh* mesh, engine::Renderer* renderer,
                    const std::array<engine::Mesh*, 3>& detailMeshes,
                    const std::array<engine::Renderer*, 3>& detailRenderers, engine::Renderer* shadowRenderer);

  // The finished buffers (null before the worker finished or after FinalizeMesh).
  const TemporaryMeshData* temporaryMeshData() const { return GetFinishedProcessing() ? main_.get() : nullptr; }
  const TemporaryMeshData* detailMeshData(int i) const {
    return GetFinishedProcessing() && hasDetailMeshes_ ? detail_[static_cast<std::size_t>(i)].get() : nullptr;
  }
  const std::array<std::uint16_t, kPaddedCells>& readOnlyVoxel() const { return readOnlyVoxel_; }

  // 32-bit from 65,534 indexes in all, or past 65,535 vertices.
  static engine::IndexFormat IndexFormatFor(const TemporaryMeshData& buffers);
  static void CreateEngineMeshFromTemporaryMeshData(engine::Mesh* mesh, engine::Renderer* renderer,
                                                    const TemporaryMeshData* buffers, bool cloneMaterials);
  // Appends one prepared authored mesh; returns the vertices added. Any thread.
  static int EmitMesh(const MeshBlockInfo& block, const VoxelMeshCopy* copy, TemporaryMeshData& buffers,
                      Vector3 origin, int rotation, int flip, Vector2 damageUv, Color32 colour, Vector3 scale);
  // One block as a stand-alone object (main thread); null for air or an empty entry.
  static Ref<engine::SceneObject> ProduceSingleBlock(std::int32_t blockIndex, const Ref<VoxelWorld>& world,
                                                     std::int32_t triplanerMode = 2, float triplanarScale = 1.0f);
  // The triplanar shader pair (local, world), registered when missing.
  static void EnsureTriplanarShaders();
  static constexpr const char* kTriplanarLocalShader = "Corvend/VoxelTriplanar";
  static constexpr const char* kTriplanarWorldShader = "Corvend/VoxelTriplanarWorld";

  struct Job;  // the worker's view; mesh_processor.cpp and quarter_blocks.cpp

 private:
  void TakeSnapshot(const Chunk& chunk, const VoxelWorld* world);
  void Run();

  Ref<Chunk> chunk_;
  std::shared_ptr<const BlockTable> table_;
  bool useSimplifiedVoxels_ = false;
  Vector3Int key_;
  std::chrono::steady_clock::time_point startMeshProcessingTime_;
  // Not zero-filled up front: the snapshot writes every voxel cell, and every colour cell
  // when any colour is set (the colours are read only then), the worker fills the tile
  // mask before its first use, and the damage is filled (and read) only when the chunk
  // has any.
  std::array<std::uint16_t, kPaddedCells> readOnlyVoxel_;
  std::array<std::uint16_t, kPaddedCells> processedVoxelMask_;
  std::array<Color32, kPaddedCells> readOnlyColor_;
  std::array<float, kPaddedCells> readOnlyDamage_;  // the damage map by padded index (0: none)
  bool hasDamage_ = false;                          // readOnlyDamage_ is filled
  bool hasColour_ = false;                          // some colour is set: readOnlyColor_ is filled
  std::unique_ptr<TemporaryMeshData> main_;
  std::array<std::unique_ptr<TemporaryMeshData>, 3> detail_;
  bool hasDetailMeshes_ = false;
  std::int32_t lastMeshUpdateDuration_ = 0;
  std::atomic<bool> finishedProcessing_{false};
  std::atomic<bool> geometryReady_{false};
  engine::jobs::WorkHandle work_;
};

}  // namespace corvend::voxel
