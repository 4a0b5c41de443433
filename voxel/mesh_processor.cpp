#include "voxel/mesh_processor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/engine/debug.h"
#include "platform/engine/media/shader.h"
#include "platform/engine/transform.h"
#include "voxel/quarter_blocks.h"

namespace corvend::voxel {

namespace {

constexpr int kRow = 18, kLayer = 324;
constexpr int kCells = MeshProcessor::kPaddedCells;

// Cube tables; faces 0 +Z, 1 -Z, 2 -X, 3 +X, 4 +Y, 5 -Y.
constexpr Vector3 srcVertices[24] = {
    {0, 1, 1}, {1, 1, 1}, {0, 0, 1}, {1, 0, 1},  // +Z
    {0, 1, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0},  // -Z
    {0, 1, 1}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0},  // -X
    {1, 1, 1}, {1, 1, 0}, {1, 0, 1}, {1, 0, 0},  // +X
    {0, 1, 1}, {0, 1, 0}, {1, 1, 1}, {1, 1, 0},  // +Y
    {0, 0, 1}, {0, 0, 0}, {1, 0, 1}, {1, 0, 0},  // -Y
};
constexpr Vector2 kUvsA[4] = {{1, 1}, {0, 1}, {1, 0}, {0, 0}};  // faces 0, 3, 4
constexpr Vector2 kUvsB[4] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};  // faces 1, 2, 5
constexpr Vector3Int faceChecks[6] = {{0, 0, 1}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
constexpr int kFaceA[6] = {0, 2, 1, 1, 2, 3}, kFaceB[6] = {0, 1, 2, 1, 3, 2};
constexpr int kAltA[6] = {0, 3, 1, 0, 2, 3}, kAltB[6] = {0, 3, 2, 0, 1, 3};
constexpr bool IsFaceA(int f) { return f == 0 || f == 3 || f == 4; }
// The triangles of face f: [f][0] the standard diagonal, [f][1] the other one.
constexpr const int* kOrder[6][2] = {{kFaceA, kAltA}, {kFaceB, kAltB}, {kFaceB, kAltB},
                                     {kFaceA, kAltA}, {kFaceA, kAltA}, {kFaceB, kAltB}};
// By the four corners' occlusion flags (bit j: corner j): the other diagonal when corners 0
// and 3 are both occluded, or when corner 1 or corner 2 is the only one.
struct AltDiagonal {
  int of[16];
  constexpr AltDiagonal() : of() {
    for (unsigned m = 0; m < 16; ++m) {
      of[m] = (m & 9u) == 9u || m == 2u || m == 4u;
    }
  }
};
constexpr AltDiagonal kAltDiagonal;
constexpr Vector3Int occlusionSamples[6][12] = {
    {{0, 1, 1}, {-1, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1},
     {0, -1, 1}, {-1, 0, 1}, {-1, -1, 1}, {0, -1, 1}, {1, 0, 1}, {1, -1, 1}},
    {{0, 1, -1}, {-1, 0, -1}, {-1, 1, -1}, {0, 1, -1}, {1, 0, -1}, {1, 1, -1},
     {0, -1, -1}, {-1, 0, -1}, {-1, -1, -1}, {0, -1, -1}, {1, 0, -1}, {1, -1, -1}},
    {{-1, 1, 0}, {-1, 0, 1}, {-1, 1, 1}, {-1, 1, 0}, {-1, 0, -1}, {-1, 1, -1},
     {-1, -1, 0}, {-1, 0, 1}, {-1, -1, 1}, {-1, -1, 0}, {-1, 0, -1}, {-1, -1, -1}},
    {{1, 1, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}, {1, 0, -1}, {1, 1, -1},
     {1, -1, 0}, {1, 0, 1}, {1, -1, 1}, {1, -1, 0}, {1, 0, -1}, {1, -1, -1}},
    {{0, 1, 1}, {-1, 1, 0}, {-1, 1, 1}, {0, 1, -1}, {-1, 1, 0}, {-1, 1, -1},
     {0, 1, 1}, {1, 1, 0}, {1, 1, 1}, {0, 1, -1}, {1, 1, 0}, {1, 1, -1}},
    {{0, -1, 1}, {-1, -1, 0}, {-1, -1, 1}, {0, -1, -1}, {-1, -1, 0}, {-1, -1, -1},
     {0, -1, 1}, {1, -1, 0}, {1, -1, 1}, {0, -1, -1}, {1, -1, 0}, {1, -1, -1}},
};

constexpr int Flat(Vector3Int d) { return d.x + kRow * d.y + kLayer * d.z; }

struct FlatTables {
  int faceOffset[6];
  constexpr FlatTables() : faceOffset() {
    for (int f = 0; f < 6; ++f) faceOffset[f] = Flat(faceChecks[f]);
  }
};
constexpr FlatTables kFlat;

// Per face and corner, the bits of its three occlusion samples in a 27-cell neighbourhood
// word (bit (dx + 1) + 3 (dy + 1) + 9 (dz + 1)).
struct CornerBits {
  std::uint32_t of[6][4];
  constexpr CornerBits() : of() {
    for (int f = 0; f < 6; ++f)
      for (int k = 0; k < 12; ++k) {
        const Vector3Int d = occlusionSamples[f][k];
        of[f][k / 3] |= 1u << ((d.x + 1) + 3 * (d.y + 1) + 9 * (d.z + 1));
      }
  }
};
constexpr CornerBits kCornerBits;

// The 24 corner flags of a voxel's six faces (bit 4f + j: corner j of face f) from its
// 27-cell neighbourhood word, a third of the word at a time: kCornerFlags.of[k][w] is the
// OR of the flags that the cells of plane k (bits 9k .. 9k + 8) set in w mark.
struct CornerFlags {
  std::uint32_t of[3][512];
  constexpr CornerFlags() : of() {
    for (int k = 0; k < 3; ++k)
      for (unsigned w = 0; w < 512; ++w)
        for (int f = 0; f < 6; ++f)
          for (int j = 0; j < 4; ++j)
            if (((kCornerBits.of[f][j] >> (9 * k)) & w) != 0) of[k][w] |= 1u << (4 * f + j);
  }
};
constexpr CornerFlags kCornerFlags;

// Four-float lanes (SSE registers on x86-64): the same IEEE operation per lane as the
// scalar code, so the buffers come out bit for bit as one float at a time.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
inline F4 Load4(const float* at) {
  F4 v;
  std::memcpy(&v, at, sizeof v);
  return v;
}
inline void Store4(void* at, F4 v) { std::memcpy(at, &v, sizeof v); }
inline void Store4(void* at, I4 v) { std::memcpy(at, &v, sizeof v); }

// Per face, its four corners (x y z x | y z x y | z x y z, as three lanes of four), its
// normal four times in the same layout, and its two triangle orders padded to eight.
struct FaceLanes {
  float corner[6][12];
  float normal[6][12];
  std::int32_t order[6][2][8];
  std::int32_t quad[6][16][8];  // by the corners' occlusion flags
  constexpr FaceLanes() : corner(), normal(), order(), quad() {
    for (int f = 0; f < 6; ++f) {
      for (int j = 0; j < 4; ++j) {
        const Vector3& v = srcVertices[4 * f + j];
        corner[f][3 * j] = v.x, corner[f][3 * j + 1] = v.y, corner[f][3 * j + 2] = v.z;
        normal[f][3 * j] = static_cast<float>(faceChecks[f].x);
        normal[f][3 * j + 1] = static_cast<float>(faceChecks[f].y);
        normal[f][3 * j + 2] = static_cast<float>(faceChecks[f].z);
      }
      for (int a = 0; a < 2; ++a)
        for (int k = 0; k < 8; ++k) order[f][a][k] = k < 6 ? kOrder[f][a][k] : 0;
      for (int m = 0; m < 16; ++m)
        for (int k = 0; k < 8; ++k) quad[f][m][k] = order[f][kAltDiagonal.of[m]][k];
    }
  }
};
constexpr FaceLanes kLanes;

// Faces in a six-bit face mask (a table: without a popcount instruction in the baseline
// instruction set, std::popcount is a library call).
struct FaceCount {
  std::uint8_t of[64];
  constexpr FaceCount() : of() {
    for (unsigned m = 0; m < 64; ++m)
      for (unsigned b = m; b != 0; b &= b - 1) ++of[m];
  }
  constexpr std::uint8_t operator[](unsigned m) const { return of[m]; }
};
constexpr FaceCount kFaceCount;

constexpr bool Solid(std::uint16_t v) { return (v & 0x8000u) != 0; }
constexpr std::uint16_t BlockIdOf(std::uint16_t v) { return static_cast<std::uint16_t>(v & 0x0FFFu); }
bool IsColour(Color32 c) { return c.r != 0 || c.g != 0 || c.b != 0 || c.a != 0; }

bool Approximately(float a, float b) {
  const float tolerance =
      std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), 8.0f * std::numeric_limits<float>::denorm_min());
  return std::fabs(a - b) < tolerance;
}

std::atomic<bool> gFailNextJob{false};

int TileRotation(int wx, int wy, int wz) { return std::abs(VoxelWorld::HashCoordinates(wx, wy, wz) % 4); }

std::mutex gPoolMutex;
std::vector<std::unique_ptr<TemporaryMeshData>>& MeshPool() {
  static std::vector<std::unique_ptr<TemporaryMeshData>> pool;
  return pool;
}
std::vector<std::unique_ptr<SubMesh>>& SubPool() {
  static std::vector<std::unique_ptr<SubMesh>> pool;
  return pool;
}

}  // namespace

void detail::FailNextMeshJobForTesting() { gFailNextJob.store(true); }

// --- buffers and pools ----------------------------------------------------------------

TemporaryMeshData::TemporaryMeshData()
    : vertices(capacity),
      isColored(capacity / 8),
      colors(capacity),
      normals(capacity),
      uvs(capacity),
      damageUvs(capacity) {}

SubMesh& TemporaryMeshData::GetSubMesh(std::int32_t materialId) {
  for (auto& [id, sub] : subMeshes)
    if (id == materialId) return *sub;
  subMeshes.emplace_back(materialId, SubMeshPool::Rent(materialId));
  return *subMeshes.back().second;
}

int TemporaryMeshData::TriangleIndexCount() const {
  int n = 0;
  for (const auto& s : subMeshes) n += static_cast<int>(s.second->triangles.size());
  return n;
}

void EnsureCapacity(TemporaryMeshData& b, int requiredSize) {
  if (b.vertexCapacity() >= requiredSize) return;
  const auto size = static_cast<std::size_t>(requiredSize) * 2;
  b.vertices.resize(size);
  b.colors.resize(size);
  b.normals.resize(size);
  b.uvs.resize(size);
  b.damageUvs.resize(size);
  b.isColored.resize((size + 7) / 8);
}

std::unique_ptr<TemporaryMeshData> TemporaryMeshPool::Rent() {
  {
    std::lock_guard lock(gPoolMutex);
    auto& pool = MeshPool();
    if (!pool.empty()) {
      auto set = std::move(pool.back());
      pool.pop_back();
      return set;
    }
  }
  return std::make_unique<TemporaryMeshData>();
}

void TemporaryMeshPool::Release(std::unique_ptr<TemporaryMeshData> set) {
  if (!set) return;
  set->ResetCounts();
  for (auto& s : set->subMeshes) SubMeshPool::Release(s.second);
  set->subMeshes.clear();
  std::lock_guard lock(gPoolMutex);
  MeshPool().push_back(std::move(set));
}

SubMesh* SubMeshPool::Rent(std::int32_t materialId) {
  std::unique_ptr<SubMesh> s;
  {
    std::lock_guard lock(gPoolMutex);
    auto& pool = SubPool();
    if (!pool.empty()) {
      s = std::move(pool.back());
      pool.pop_back();
    }
  }
  if (!s) {
    s = std::make_unique<SubMesh>();
    s->triangles.reserve(16000);
  }
  s->srcMaterialId = materialId;
  return s.release();
}

void SubMeshPool::Release(SubMesh* subMesh) {
  if (!subMesh) return;
  subMesh->triangles.clear();
  std::lock_guard lock(gPoolMutex);
  SubPool().emplace_back(subMesh);
}

// --- authored meshes ------------------------------------------------------------------

int MeshProcessor::EmitMesh(const MeshBlockInfo& block, const VoxelMeshCopy* copy, TemporaryMeshData& b,
                            Vector3 origin, int rotation, int flip, Vector2 damageUv, Color32 colour, Vector3 scale) {
  if (scale.x == 0 && scale.y == 0 && scale.z == 0) scale = Vector3(1, 1, 1);
  if (!copy || copy->srcVertices.empty()) return 0;
  if (flip < 0 || flip > 7 || rotation < 0 || rotation > 3) return 0;
  const VoxelMeshCopy::PrecalculatedFlip& entry =
      copy->flip[static_cast<std::size_t>(block.contextStyle == ContextStyle::QuarterBlocks ? 0 : flip)];
  const auto& source = rotation != 0 ? copy->rotation[static_cast<std::size_t>(rotation)].vertices : entry.vertices;
  const auto& sourceNormals = rotation != 0 ? copy->rotation[static_cast<std::size_t>(rotation)].normals : entry.normals;
  const int n = static_cast<int>(source.size());
  if (n == 0) return 0;
  const int base = b.verticesCount;
  for (const VoxelMeshCopy::Surface& s : entry.surfaces) {
    std::int32_t id = block.meshMaterialInstanceId;
    if (id == 0) {
      if (!s.meshMaterial && s.meshMaterialId == 0) continue;  // no material: dropped
      id = s.meshMaterialId;
    }
    auto& tris = b.GetSubMesh(id).triangles;
    for (std::int32_t t : s.triangles) tris.push_back(t + base);
  }
  EnsureCapacity(b, base + n);
  const Vector3 lift = flip >= 4 ? Vector3(1 - scale.x, 1 - scale.y, 1 - scale.z) : Vector3();
  const Vector3 offset(origin.x + 0.5f - 0.5f * (1 - scale.x) + lift.x, origin.y + 0.5f - 0.5f * (1 - scale.y) + lift.y,
                       origin.z + 0.5f - 0.5f * (1 - scale.z) + lift.z);
  const bool coloured = IsColour(colour);
  for (int k = 0; k < n; ++k) {
    const Vector3& v = source[static_cast<std::size_t>(k)];
    b.vertices[static_cast<std::size_t>(base + k)] =
        Vector3(offset.x + scale.x * v.x, offset.y + scale.y * v.y, offset.z + scale.z * v.z);
    b.SetColored(base + k, coloured);
    b.normals[static_cast<std::size_t>(b.normalsCount + k)] =
        static_cast<std::size_t>(k) < sourceNormals.size() ? sourceNormals[static_cast<std::size_t>(k)] : Vector3();
    b.uvs[static_cast<std::size_t>(b.uvsCount + k)] =
        static_cast<std::size_t>(k) < copy->srcUvs.size() ? copy->srcUvs[static_cast<std::size_t>(k)] : Vector2();
    b.damageUvs[static_cast<std::size_t>(b.damageUvsCount + k)] = damageUv;
  }
  b.verticesCount += n;
  b.normalsCount += n;
  b.uvsCount += n;
  b.damageUvsCount += n;
  return n;
}

// --- the job --------------------------------------------------------------------------

struct MeshProcessor::Job {
  // The big scratch arrays below are left unfilled: each is written before it is read.
  Job(MeshProcessor& processor, const BlockTable& blocks, engine::jobs::ThreadPool& workers)
      : p(processor), table(blocks), pool(workers) {}
  MeshProcessor& p;
  const BlockTable& table;
  engine::jobs::ThreadPool& pool;
  // Per padded cell, bit f: face f is covered by a merged face started earlier.
  std::array<std::uint8_t, kCells> handled{};
  bool tileMaskReady = false;
  bool hasDamage = false;  // without damage every cell's is 0 and merges need not compare it
  bool unknownIdSeen = false;
  std::uint16_t firstUnknownId = 0;

  int PaddedIndexToLocal(int px, int py, int pz) const { return (px - 1) + 16 * (py - 1) + 256 * (pz - 1); }

  void InitDetailMeshes() {
    if (p.hasDetailMeshes_) return;
    p.hasDetailMeshes_ = true;
    for (auto& d : p.detail_) {
      if (!d) d = TemporaryMeshPool::Rent();
      d->ResetCounts();
    }
  }

  // Cube faces write their indexes straight into their lists, which are lengthened (left
  // unfilled) ahead of them and cut back to what was written when anything else is to
  // append to them (authored meshes, tiles, pipe and quarter pieces) and at the end.
  struct OpenList {
    IndexList* list = nullptr;
    std::int32_t* cursor = nullptr;
    std::int32_t* limit = nullptr;
  };
  std::array<OpenList, 6> openLists{};
  // Per face direction, the open list of its last (set, material).
  struct FaceList {
    const TemporaryMeshData* set = nullptr;
    std::int32_t material = 0;
    OpenList* open = nullptr;
  };
  std::array<FaceList, 6> faceList{};

  void Close(OpenList& o) {
    if (!o.list) return;
    o.list->resize(static_cast<std::size_t>(o.cursor - o.list->data()));
    o = OpenList{};
  }
  void CloseLists() {
    for (OpenList& o : openLists) Close(o);
    for (FaceList& f : faceList) f = FaceList{};
  }
  [[gnu::noinline]] OpenList* FindList(TemporaryMeshData& out, int f, std::int32_t material) {
    IndexList* list = &out.GetSubMesh(material).triangles;
    OpenList* open = nullptr;
    for (OpenList& o : openLists)
      if (o.list == list) open = &o;
    if (!open) {
      for (OpenList& o : openLists)
        if (!o.list && !open) open = &o;
      if (!open) {  // more lists than slots: start over
        CloseLists();
        open = &openLists[0];
      }
      const std::size_t size = list->size();
      *open = OpenList{list, list->data() + size, list->data() + size};
    }
    faceList[static_cast<std::size_t>(f)] = FaceList{&out, material, open};
    return open;
  }
  [[gnu::noinline]] static void Lengthen(OpenList& o) {
    const auto used = static_cast<std::size_t>(o.cursor - o.list->data());
    o.list->resize(std::max(2 * used, used + 6 * 256));
    o.cursor = o.list->data() + used;
    o.limit = o.list->data() + o.list->size();
  }
  // Room for `count` indexes (faces' six at a time, each written by a store of eight, so
  // two more of slack) in the list of that material, as found by face direction f.
  std::int32_t* Room(TemporaryMeshData& out, int f, std::int32_t material, int count) {
    const FaceList& fl = faceList[static_cast<std::size_t>(f)];
    OpenList& o = *(fl.set == &out && fl.material == material ? fl.open : FindList(out, f, material));
    if (o.limit - o.cursor < count + 2) Lengthen(o);
    std::int32_t* at = o.cursor;
    o.cursor += count;
    return at;
  }
  // Room for one face's six indexes (a store of eight) in the list of that material.
  std::int32_t* Grow(TemporaryMeshData& out, int f, std::int32_t material) {
    const FaceList& fl = faceList[static_cast<std::size_t>(f)];
    OpenList& o = *(fl.set == &out && fl.material == material ? fl.open : FindList(out, f, material));
    if (o.limit - o.cursor < 8) Lengthen(o);
    std::int32_t* at = o.cursor;
    o.cursor += 6;
    return at;
  }
  // A face's six indexes: its order (padded to eight) plus its first vertex.
  static void PutQuad(std::int32_t* at, const std::int32_t* order, int base) {
    const I4 b{base, base, base, base};
    I4 o0, o1;
    std::memcpy(&o0, order, sizeof o0);
    std::memcpy(&o1, order + 4, sizeof o1);
    o0 += b, o1 += b;
    std::memcpy(at, &o0, sizeof o0);
    std::memcpy(at + 4, &o1, sizeof o1);
  }

  // What every face of one voxel shares.
  struct VoxelFaces {
    const MeshBlockInfo& b;
    const float (*uvs)[8];  // the block's inset face UVs
    TemporaryMeshData& out;
    int i, px, py, pz;
    std::uint16_t id;
    float d;
    bool growX, growY, growZ, unitScale, detailVariant, coloured;
    F4 scale[3];  // the scale in the corner lanes' layout
    F4 at[3];     // the voxel's corner, likewise
    // The buffers' counts as faces are added: vertices, normals, UVs and damage UVs always
    // grow together (every writer adds the same number to each), so one count serves all four.
    int n, colours;
    std::uint32_t corners;  // the corners' occlusion flags of the start voxel's faces (see Corners)
  };

  // The inset UVs of each face of recent blocks: a few slots by table position, so that
  // blocks taking turns (grass over dirt) keep theirs.
  struct UvSlot {
    const MeshBlockInfo* block = nullptr;
    float lanes[6][8] = {};
  };
  std::array<UvSlot, 4> uvSlots{};
  const MeshBlockInfo* lastUvBlock = nullptr;
  const float (*lastUvs)[8] = nullptr;
  bool lastOneMaterial = false;  // all six faces of lastUvBlock share one material
  const float (*FaceUvs(const MeshBlockInfo& b))[8] {
    if (&b == lastUvBlock) return lastUvs;
    lastUvBlock = &b;
    lastUvs = SlotUvs(b);
    lastOneMaterial = std::all_of(b.materialInstanceIds.begin(), b.materialInstanceIds.end(),
                                  [&b](std::int32_t id) { return id == b.materialInstanceIds[0]; });
    return lastUvs;
  }
  const float (*SlotUvs(const MeshBlockInfo& b))[8] {
    UvSlot& slot = uvSlots[(reinterpret_cast<std::uintptr_t>(&b) / sizeof(MeshBlockInfo)) % uvSlots.size()];
    if (slot.block != &b) {
      slot.block = &b;
      for (int f = 0; f < 6; ++f) {
        const engine::Rect& r = b.faceUvs[static_cast<std::size_t>(f)];
        const Vector2* unit = IsFaceA(f) ? kUvsA : kUvsB;
        for (int j = 0; j < 4; ++j) {
          slot.lanes[f][2 * j] = r.x + 0.02f + (r.width - 0.04f) * unit[j].x;
          slot.lanes[f][2 * j + 1] = r.y + 0.02f + (r.height - 0.04f) * unit[j].y;
        }
      }
    }
    return slot.lanes;
  }

  // Per chunk voxel in visit order (cellInfo[256 x + 16 y + z], local coordinates): bits 0-5
  // its open faces (toward a cell neither solid nor of its block), kOccupied for any block,
  // kGrows when its neighbour along +x, +y or +z holds its block (a face may merge). 0 for air.
  static constexpr unsigned kOccupied = 64, kGrows = 128;
  alignas(16) std::array<std::uint8_t, 4096> cellInfo;

  // The visit's bits of one column (16 voxels along z): bit z set for a voxel of any block.
  static unsigned Occupied(const std::uint8_t* column) {
#if defined(__SSE2__)
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(column));
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & 0xFFFFu;
#else
    unsigned m = 0;
    for (int z = 0; z < 16; ++z) m |= static_cast<unsigned>(column[z] != 0) << z;
    return m;
#endif
  }

  static bool PlainCube(const MeshBlockInfo& b) {
    return !b.mesh && (b.contextStyle == ContextStyle::Block || b.contextStyle == ContextStyle::StaticMesh);
  }
  // A plain cube's voxel without open faces shows nothing: the classification leaves those
  // of one plain block (the chunk's first voxel's, the ground of most chunks) out of the
  // visit. 0 when that voxel is no plain cube.
  std::uint16_t SkippedId() const {
    const std::uint16_t id = BlockIdOf(p.readOnlyVoxel_[1 + kRow + kLayer]);
    if (id == 0 || id >= table.meshInfo.size()) return 0;
    const MeshBlockInfo& b = table.meshInfo[id];
    return b.present && PlainCube(b) ? id : 0;
  }

  void FillTriples() {
    for (int pz = 0; pz < kRow; ++pz)
      for (int py = 1; py <= 16; ++py) {
        const std::size_t r = static_cast<std::size_t>(py + kRow * pz);
        solidTriples[r] = solidRows[r - 1] | static_cast<std::uint64_t>(solidRows[r]) << 21 |
                          static_cast<std::uint64_t>(solidRows[r + 1]) << 42;
      }
  }

  // Fills solidRows, solidTriples and cellInfo; false when the snapshot holds no block at
  // all. Every row is read in memory order first, which also brings the snapshot (written
  // on another core) over in streams the prefetcher follows.
  bool Classify() {
    const std::uint16_t* vox = p.readOnlyVoxel_.data();
    unsigned any = 0;
#if defined(__SSE2__)
    __m128i ids = _mm_setzero_si128();
    for (int r = 0; r < kRow * kRow; ++r) {
      const std::uint16_t* row = vox + kRow * r;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8));
      ids = _mm_or_si128(ids, _mm_or_si128(a, b));
      any |= static_cast<unsigned>(row[16] | row[17]);
      // The sign of each cell is its solid bit; packing keeps the signs.
      const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
      solidRows[static_cast<std::size_t>(r)] =
          low | static_cast<std::uint32_t>(row[16] >> 15) << 16 | static_cast<std::uint32_t>(row[17] >> 15) << 17;
    }
    FillTriples();
    const bool blocks = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(ids, _mm_set1_epi16(0x0FFF)),
                                                          _mm_setzero_si128())) != 0xFFFF;
    if (!blocks && (any & 0x0FFFu) == 0) return false;
    const __m128i idMask = _mm_set1_epi16(0x0FFF);
    const __m128i skip = _mm_set1_epi16(static_cast<short>(SkippedId()));
    for (int y = 0; y < 16; ++y) {
      __m128i rows[16];
      bool slabBlocks = false;
      for (int z = 0; z < 16; ++z) {
        const std::uint16_t* c = vox + 1 + kRow * (y + 1) + kLayer * (z + 1);
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
        const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8));
        const __m128i id0 = _mm_and_si128(c0, idMask), id1 = _mm_and_si128(c1, idMask);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_or_si128(id0, id1), _mm_setzero_si128())) == 0xFFFF) {
          rows[z] = _mm_setzero_si128();  // a row of air (the sky over most ground)
          continue;
        }
        slabBlocks = true;
        __m128i faces = _mm_setzero_si128(), grows = _mm_setzero_si128();
        // Toward the neighbour at offset o: 0xFF where the face is closed (solid or same block).
        auto face = [&](int o, int bit, bool growing) {
          const __m128i n0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + o));
          const __m128i n1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + o + 8));
          const __m128i e0 = _mm_cmpeq_epi16(_mm_and_si128(n0, idMask), id0);
          const __m128i e1 = _mm_cmpeq_epi16(_mm_and_si128(n1, idMask), id1);
          const __m128i closed = _mm_packs_epi16(_mm_or_si128(_mm_srai_epi16(n0, 15), e0),
                                                 _mm_or_si128(_mm_srai_epi16(n1, 15), e1));
          faces = _mm_or_si128(faces, _mm_andnot_si128(closed, _mm_set1_epi8(static_cast<char>(bit))));
          if (growing) grows = _mm_or_si128(grows, _mm_packs_epi16(e0, e1));
        };
        face(kFlat.faceOffset[0], 1, true);
        face(kFlat.faceOffset[1], 2, false);
        face(kFlat.faceOffset[2], 4, false);
        face(kFlat.faceOffset[3], 8, true);
        face(kFlat.faceOffset[4], 16, true);
        face(kFlat.faceOffset[5], 32, false);
        const __m128i air = _mm_packs_epi16(_mm_cmpeq_epi16(id0, _mm_setzero_si128()),
                                            _mm_cmpeq_epi16(id1, _mm_setzero_si128()));
        const __m128i skipped = _mm_packs_epi16(_mm_cmpeq_epi16(id0, skip), _mm_cmpeq_epi16(id1, skip));
        const __m128i hidden = _mm_and_si128(_mm_cmpeq_epi8(faces, _mm_setzero_si128()), skipped);
        const __m128i bits = _mm_or_si128(_mm_and_si128(grows, _mm_set1_epi8(static_cast<char>(kGrows))),
                                          _mm_set1_epi8(static_cast<char>(kOccupied)));
        rows[z] = _mm_andnot_si128(_mm_or_si128(air, hidden), _mm_or_si128(faces, bits));
      }
      // rows[z] holds x = 0..15; the visit wants z = 0..15 per x: a 16 x 16 byte transpose
      // (four rounds of interleaving, each rotating the row and byte index bits by one).
      for (int round = 0; round < (slabBlocks ? 4 : 0); ++round) {
        __m128i next[16];
        for (int k = 0; k < 8; ++k) {
          next[2 * k] = _mm_unpacklo_epi8(rows[k], rows[k + 8]);
          next[2 * k + 1] = _mm_unpackhi_epi8(rows[k], rows[k + 8]);
        }
        for (int k = 0; k < 16; ++k) rows[k] = next[k];
      }
      for (int x = 0; x < 16; ++x)
        _mm_store_si128(reinterpret_cast<__m128i*>(cellInfo.data() + 256 * x + 16 * y), rows[x]);
    }
    return true;
#else
    for (int r = 0; r < kRow * kRow; ++r) {
      std::uint32_t bits = 0;
      for (int x = 0; x < kRow; ++x) {
        const std::uint16_t v = vox[kRow * r + x];
        any |= v;
        bits |= static_cast<std::uint32_t>(v >> 15) << x;
      }
      solidRows[static_cast<std::size_t>(r)] = bits;
    }
    FillTriples();
    if ((any & 0x0FFFu) == 0) return false;
    const std::uint16_t skip = SkippedId();
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y)
        for (int z = 0; z < 16; ++z) {
          const int i = (x + 1) + kRow * (y + 1) + kLayer * (z + 1);
          const std::uint16_t id = BlockIdOf(vox[i]);
          unsigned cell = 0;
          if (id != 0) {
            cell = kOccupied;
            for (int f = 0; f < 6; ++f) {
              const std::uint16_t n = vox[i + kFlat.faceOffset[f]];
              if (!Solid(n) && BlockIdOf(n) != id) cell |= 1u << f;
            }
            if (BlockIdOf(vox[i + 1]) == id || BlockIdOf(vox[i + kRow]) == id || BlockIdOf(vox[i + kLayer]) == id)
              cell |= kGrows;
            if ((cell & 63u) == 0 && id == skip) cell = 0;
          }
          cellInfo[static_cast<std::size_t>(256 * x + 16 * y + z)] = static_cast<std::uint8_t>(cell);
        }
    return true;
#endif
  }

  // Solid bits of the padded cube by row: bit px of solidRows[py + 18 pz].
  std::array<std::uint32_t, kRow * kRow> solidRows;
  // The rows py - 1, py and py + 1 of layer pz in one word, 21 bits apart (py 1 .. 16).
  std::array<std::uint64_t, kRow * kRow> solidTriples;
  // The 24 corner flags of the faces of the voxel at padded (px, py, pz) (bit 4f + j:
  // corner j of face f), from the solid bits of the 3 x 3 x 3 cells around it.
  std::uint32_t Corners(int px, int py, int pz) const {
    constexpr std::uint64_t kWindows = 7u | 7ull << 21 | 7ull << 42;
    const unsigned shift = static_cast<unsigned>(px - 1);
    const std::uint64_t* layer = solidTriples.data() + py + kRow * pz;
    // Bits (dx + 1) + 3 (dy + 1) of the nine cells of the layer dz.
    auto plane = [shift](std::uint64_t triple) {
      const std::uint64_t w = (triple >> shift) & kWindows;
      return static_cast<unsigned>((w | w >> 18 | w >> 36) & 511u);
    };
    return kCornerFlags.of[0][plane(layer[-kRow])] | kCornerFlags.of[1][plane(layer[0])] |
           kCornerFlags.of[2][plane(layer[kRow])];
  }

  // Face F of the voxel, grown over the cells it can merge with, appended to the buffers.
  template <int F>
  [[gnu::always_inline]] void Face(VoxelFaces& v) {
    constexpr std::uint8_t bit = 1u << F;
    constexpr int offset = kFlat.faceOffset[F];
    constexpr Vector3Int normal = faceChecks[F];
    // Locals throughout: the handled marks are byte stores, which may alias anything in
    // memory, so values read through members would be read again after each one.
    std::uint8_t* const done = handled.data();
    const std::uint16_t* const vox = p.readOnlyVoxel_.data();
    const float* const damages = p.readOnlyDamage_.data();
    const bool compareDamage = hasDamage;
    const std::uint16_t id = v.id;
    const float d = v.d;
    const int i = v.i, px = v.px, py = v.py, pz = v.pz;
    // Can the face grow over cell j: of the start voxel's block, its neighbour across the
    // face not solid, and (in a chunk with damage) about as damaged?
    auto passes = [=](int j) {
      return BlockIdOf(vox[j]) == id && !Solid(vox[j + offset]) &&
             (!compareDamage || Approximately(damages[static_cast<std::size_t>(j)], d));
    };
    int sizeX = 1, sizeY = 1, sizeZ = 1;
    if constexpr (normal.x == 0)
      if (v.growX)
        while (px + sizeX <= 15 && passes(i + sizeX)) {
          done[i + sizeX] |= bit;
          ++sizeX;
        }
    if constexpr (normal.z == 0)
      if (v.growZ)
        while (pz + sizeZ <= 15) {
          const int row = i + kLayer * sizeZ;
          bool ok = true;
          for (int k = 0; k < sizeX && ok; ++k) ok = (done[row + k] & bit) == 0 && passes(row + k);
          if (!ok) break;
          for (int k = 0; k < sizeX; ++k) done[row + k] |= bit;
          ++sizeZ;
        }
    if constexpr (normal.y == 0)
      if (v.growY)
        while (py + sizeY <= 15) {
          const int layer = i + kRow * sizeY;
          bool ok = true;
          for (int zz = 0; zz < sizeZ && ok; ++zz)
            for (int k = 0; k < sizeX && ok; ++k) {
              const int j = layer + kLayer * zz + k;
              ok = (done[j] & bit) == 0 && passes(j);
            }
          if (!ok) break;
          for (int zz = 0; zz < sizeZ; ++zz)
            for (int k = 0; k < sizeX; ++k) done[layer + kLayer * zz + k] |= bit;
          ++sizeY;
        }
    const std::int32_t material = v.detailVariant ? v.b.meshMaterialInstanceId : v.b.materialInstanceIds[F];
    std::int32_t* quad = Grow(v.out, F, material);
    // Corner x scale x size + origin, in the scalar code's order; a factor of exactly 1 is
    // left out, which changes no bit.
    F4 c0 = Load4(kLanes.corner[F]), c1 = Load4(kLanes.corner[F] + 4), c2 = Load4(kLanes.corner[F] + 8);
    if (!v.unitScale) c0 *= v.scale[0], c1 *= v.scale[1], c2 *= v.scale[2];
    if ((sizeX | sizeY | sizeZ) != 1) {
      const float sx = static_cast<float>(sizeX), sy = static_cast<float>(sizeY), sz = static_cast<float>(sizeZ);
      c0 *= F4{sx, sy, sz, sx}, c1 *= F4{sy, sz, sx, sy}, c2 *= F4{sz, sx, sy, sz};
    }
    auto* vo = reinterpret_cast<char*>(v.out.vertices.data() + v.n);
    Store4(vo, c0 + v.at[0]), Store4(vo + 16, c1 + v.at[1]), Store4(vo + 32, c2 + v.at[2]);
    auto* no = reinterpret_cast<char*>(v.out.normals.data() + v.n);
    Store4(no, Load4(kLanes.normal[F])), Store4(no + 16, Load4(kLanes.normal[F] + 4)),
        Store4(no + 32, Load4(kLanes.normal[F] + 8));
    auto* uo = reinterpret_cast<char*>(v.out.uvs.data() + v.n);
    Store4(uo, Load4(v.uvs[F])), Store4(uo + 16, Load4(v.uvs[F] + 4));
    auto* dout = reinterpret_cast<char*>(v.out.damageUvs.data() + v.n);
    const F4 damage{v.d, 0.0f, v.d, 0.0f};
    Store4(dout, damage), Store4(dout + 16, damage);
    // Without colours in the snapshot the colour pass clears every bit at once.
    if (p.hasColour_) v.out.SetColored4(v.n, v.coloured);
    // The corners' occlusion flags as four bits choose the diagonal. Their corner colours
    // are not written: the colour pass overwrites every colour of every set that holds
    // vertices, so they would never be seen.
    if (v.b.doOcclusion) v.colours += 4;
    PutQuad(quad, kLanes.quad[F][(v.corners >> (4 * F)) & 15u], v.n);
    v.n += 4;
  }

  void GreedyFaces(const MeshBlockInfo& b, unsigned faces, int i, int px, int py, int pz, Vector3Int w, Vector3 scale,
                   Color32 c, float d, bool detailVariant) {
    TemporaryMeshData& out = detailVariant ? *p.detail_[1] : *p.main_;
    if (out.verticesCount + 24 >= out.vertexCapacity()) EnsureCapacity(out, out.verticesCount + 24);
    const float wx = static_cast<float>(w.x), wy = static_cast<float>(w.y), wz = static_cast<float>(w.z);
    // A half block's face keeps to its own cell along an axis where it is thinner than 1.
    VoxelFaces v{b,
                 FaceUvs(b),
                 out,
                 i,
                 px,
                 py,
                 pz,
                 BlockIdOf(p.readOnlyVoxel_[static_cast<std::size_t>(i)]),
                 d,
                 scale.x >= 1,
                 scale.y >= 1,
                 scale.z >= 1,
                 scale.x == 1 && scale.y == 1 && scale.z == 1,
                 detailVariant,
                 IsColour(c),
                 {F4{scale.x, scale.y, scale.z, scale.x}, F4{scale.y, scale.z, scale.x, scale.y},
                  F4{scale.z, scale.x, scale.y, scale.z}},
                 {F4{wx, wy, wz, wx}, F4{wy, wz, wx, wy}, F4{wz, wx, wy, wz}},
                 out.verticesCount,
                 out.colorsCount,
                 b.doOcclusion ? Corners(px, py, pz) : 0u};
    if (faces & 1u) Face<0>(v);
    if (faces & 2u) Face<1>(v);
    if (faces & 4u) Face<2>(v);
    if (faces & 8u) Face<3>(v);
    if (faces & 16u) Face<4>(v);
    if (faces & 32u) Face<5>(v);
    out.verticesCount = out.normalsCount = out.uvsCount = out.damageUvsCount = v.n;
    out.colorsCount = v.colours;
  }

  // The faces of a plain-scaled voxel none of whose faces can grow: no neighbour along +x,
  // +y or +z holds its block, so every face stays one cell (the checkerboard case, and most
  // exposed voxels of rough ground). The same buffers as Face, each face's code with its
  // constants built in, and the corners' occlusion flags of all six faces found at once.
  void IsolatedFaces(const MeshBlockInfo& b, unsigned faces, int px, int py, int pz, Vector3Int w, Color32 c, float d,
                     bool detailVariant) {
    TemporaryMeshData& out = detailVariant ? *p.detail_[1] : *p.main_;
    if (out.verticesCount + 24 >= out.vertexCapacity()) EnsureCapacity(out, out.verticesCount + 24);
    const float(*uvs)[8] = FaceUvs(b);
    const float wx = static_cast<float>(w.x), wy = static_cast<float>(w.y), wz = static_cast<float>(w.z);
    const F4 at0{wx, wy, wz, wx}, at1{wy, wz, wx, wy}, at2{wz, wx, wy, wz};
    const F4 damage{d, 0.0f, d, 0.0f};
    const bool anyColour = p.hasColour_, coloured = anyColour && IsColour(c);
    const std::uint32_t corners = b.doOcclusion ? Corners(px, py, pz) : 0u;
    // Vertices, normals, UVs and damage UVs always grow together (see VoxelFaces).
    const int first = out.verticesCount;
    int n = first;
    char* vo = reinterpret_cast<char*>(out.vertices.data() + first);
    char* no = reinterpret_cast<char*>(out.normals.data() + first);
    char* uo = reinterpret_cast<char*>(out.uvs.data() + first);
    char* dout = reinterpret_cast<char*>(out.damageUvs.data() + first);
    // Most blocks give all six faces one material: one list, and room for all at once.
    const bool oneList = detailVariant || lastOneMaterial;
    std::int32_t* quads =
        oneList ? Room(out, 0, detailVariant ? b.meshMaterialInstanceId : b.materialInstanceIds[0],
                       6 * kFaceCount[faces & 63u])
                : nullptr;
    auto face = [&]<int F>() __attribute__((always_inline)) {
      std::int32_t* quad = quads;
      if (oneList)
        quads += 6;
      else
        quad = Grow(out, F, b.materialInstanceIds[F]);
      Store4(vo, Load4(kLanes.corner[F]) + at0), Store4(vo + 16, Load4(kLanes.corner[F] + 4) + at1),
          Store4(vo + 32, Load4(kLanes.corner[F] + 8) + at2);
      Store4(no, Load4(kLanes.normal[F])), Store4(no + 16, Load4(kLanes.normal[F] + 4)),
          Store4(no + 32, Load4(kLanes.normal[F] + 8));
      Store4(uo, Load4(uvs[F])), Store4(uo + 16, Load4(uvs[F] + 4));
      Store4(dout, damage), Store4(dout + 16, damage);
      if (anyColour) out.SetColored4(n, coloured);
      PutQuad(quad, kLanes.quad[F][(corners >> (4 * F)) & 15u], n);
      vo += 4 * sizeof(Vector3), no += 4 * sizeof(Vector3), uo += 4 * sizeof(Vector2), dout += 4 * sizeof(Vector2);
      n += 4;
    };
    if (faces & 1u) face.template operator()<0>();
    if (faces & 2u) face.template operator()<1>();
    if (faces & 4u) face.template operator()<2>();
    if (faces & 8u) face.template operator()<3>();
    if (faces & 16u) face.template operator()<4>();
    if (faces & 32u) face.template operator()<5>();
    if (b.doOcclusion) out.colorsCount += n - first;
    out.verticesCount = out.normalsCount = out.uvsCount = out.damageUvsCount = n;
  }

  // The claim mask starts as the voxels; only chunks with tile blocks need it.
  void EnsureTileMask() {
    if (tileMaskReady) return;
    p.processedVoxelMask_ = p.readOnlyVoxel_;
    tileMaskReady = true;
  }

  bool FitBigTile(int px, int py, int pz, int size, std::uint16_t id) {
    if (px + size > 17 || py + size > 17 || pz + size > 17) return false;
    EnsureTileMask();
    auto& mask = p.processedVoxelMask_;
    for (int z = 0; z < size; ++z)
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
          if (BlockIdOf(mask[static_cast<std::size_t>((px + x) + kRow * (py + y) + kLayer * (pz + z))]) != id ||
              mask[static_cast<std::size_t>((px + x) + kRow * (py + y) + kLayer * (pz + z))] == 0)
            return false;
    for (int z = 0; z < size; ++z)
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) mask[static_cast<std::size_t>((px + x) + kRow * (py + y) + kLayer * (pz + z))] = 0;
    return true;
  }

  bool SeeIfLargeBlockVisible(int px, int py, int pz, int s) const {
    const auto& vox = p.readOnlyVoxel_;
    auto open = [&](int x, int y, int z) { return !Solid(vox[static_cast<std::size_t>(x + kRow * y + kLayer * z)]); };
    for (int a = 0; a < s; ++a)
      for (int c = 0; c < s; ++c) {
        if (open(px + a, py - 1, pz + c) || open(px + a, py + s, pz + c)) return true;  // below, above
        if (open(px - 1, py + a, pz + c) || open(px + s, py + a, pz + c)) return true;  // -X, +X
        if (open(px + a, py + c, pz - 1) || open(px + a, py + c, pz + s)) return true;  // -Z, +Z
      }
    return false;
  }

  bool SeeIfVoxelVisible(int i) const {
    for (int f = 0; f < 6; ++f)
      if (!Solid(p.readOnlyVoxel_[static_cast<std::size_t>(i + kFlat.faceOffset[f])])) return true;
    return false;
  }

  void EmitTile(const MeshBlockInfo& b, const LodSet& set, Vector3 origin, int r, int flip, float d, Color32 c) {
    const Vector2 damage(d, 0);
    if (set.lod1) {
      EmitMesh(b, set.lod0.get(), *p.detail_[0], origin, r, flip, damage, c, Vector3());
      EmitMesh(b, set.lod1.get(), *p.detail_[1], origin, r, flip, damage, c, Vector3());
      EmitMesh(b, set.lod2.get(), *p.detail_[2], origin, r, flip, damage, c, Vector3());
    } else {
      EmitMesh(b, set.lod0.get(), *p.main_, origin, r, flip, damage, c, Vector3());
    }
  }

  void PlaceTiles(const MeshBlockInfo& b, int i, int px, int py, int pz, Vector3Int w, int flip, float d, Color32 c) {
    InitDetailMeshes();
    const std::uint16_t id = BlockIdOf(p.readOnlyVoxel_[static_cast<std::size_t>(i)]);
    const int r = TileRotation(w.x, w.y, w.z);
    const Vector3 wf(static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.z));
    for (std::int32_t key : b.meshTileProcessingOrder) {
      if (key < 0 || key > 3) continue;
      const int size = VoxelBlocks::meshTileSizes[static_cast<std::size_t>(key)];
      if (!FitBigTile(px, py, pz, size, id)) continue;
      const auto& set = b.meshTiles[static_cast<std::size_t>(key)];
      if (set && SeeIfLargeBlockVisible(px, py, pz, size)) {
        const float o = VoxelBlocks::meshTileOffsets[static_cast<std::size_t>(key)];
        EmitTile(b, *set, wf + Vector3(o, o, o), r, flip, d, c);
      }
      break;
    }
    EnsureTileMask();
    auto& own = p.processedVoxelMask_[static_cast<std::size_t>(i)];
    if (own == 0) return;
    own = 0;
    if (SeeIfVoxelVisible(i) && b.meshTiles[0]) EmitTile(b, *b.meshTiles[0], wf, r, flip, d, c);
  }

  void PlaceStaticMesh(const MeshBlockInfo& b, Vector3Int w, int flip, float d, Color32 c, Vector3 scale,
                       bool detailVariant) {
    const int r = b.randomRotation ? TileRotation(w.x, w.y, w.z) : 0;
    const Vector3 origin(static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.z));
    const Vector2 damage(d, 0);
    const LodSet& set = *b.mesh;
    if (!detailVariant && !b.hasStaticMeshLOD1) {
      EmitMesh(b, set.lod0.get(), *p.main_, origin, r, flip, damage, c, scale);
      return;
    }
    InitDetailMeshes();
    if (!set.lod0) return;
    const int k = detailVariant ? 1 : 0;
    EmitMesh(b, set.lod0.get(), *p.detail_[static_cast<std::size_t>(k)], origin, r, flip, damage, c, scale);
    if (set.lod1) EmitMesh(b, set.lod1.get(), *p.detail_[static_cast<std::size_t>(k + 1)], origin, r, flip, damage, c, scale);
    if (set.lod2 && !detailVariant) EmitMesh(b, set.lod2.get(), *p.detail_[2], origin, r, flip, damage, c, scale);
  }

  // Blends the snapshot colours around each vertex into its colour.
  static void ColorVertex(TemporaryMeshData& set, const std::array<Color32, kCells>& snapshot, Vector3Int key, int i) {
    if (!set.IsColored(i)) {
      set.colors[static_cast<std::size_t>(i)] = Color32(0, 0, 0, 0);
      return;
    }
    const Vector3 v = set.vertices[static_cast<std::size_t>(i)];
    const int fx = static_cast<int>(std::floor(v.x)), fy = static_cast<int>(std::floor(v.y)),
              fz = static_cast<int>(std::floor(v.z));
    Color32 samples[27];
    float weights[27];
    int count = 0;
    double sum = 0;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          const int cx = fx + dx, cy = fy + dy, cz = fz + dz;
          const int ix = cx - 16 * key.x + 1, iy = cy - 16 * key.y + 1, iz = cz - 16 * key.z + 1;
          if (ix < 0 || iy < 0 || iz < 0 || ix > 17 || iy > 17 || iz > 17) continue;
          const Vector3 centre(static_cast<float>(cx) + 0.5f, static_cast<float>(cy) + 0.5f,
                               static_cast<float>(cz) + 0.5f);
          // Most of the 27 cells are out of reach: a squared test (with a margin, so that it
          // never drops a cell the exact test keeps) spares their square roots.
          const float squared = (v - centre).sqrMagnitude();
          if (squared > 2.2500005f) continue;
          const float distance = std::sqrt(squared);
          if (distance > 1.5f) continue;
          const float w = 1.5f - distance;
          samples[count] = snapshot[static_cast<std::size_t>(ix + kRow * iy + kLayer * iz)];
          weights[count++] = w;
          sum += w;
        }
    if (count == 0) {
      set.colors[static_cast<std::size_t>(i)] = Color32(0, 0, 0, 0);
      return;
    }
    int r = 0, g = 0, bl = 0, a = 0;
    for (int k = 0; k < count; ++k) {
      const double t = std::clamp(static_cast<double>(weights[k]) / sum, 0.0, 1.0);
      r += static_cast<int>(samples[k].r * t);
      g += static_cast<int>(samples[k].g * t);
      bl += static_cast<int>(samples[k].b * t);
      a += static_cast<int>(samples[k].a * t);
    }
    set.colors[static_cast<std::size_t>(i)] =
        Color32(static_cast<std::uint8_t>(r & 255), static_cast<std::uint8_t>(g & 255),
                static_cast<std::uint8_t>(bl & 255), static_cast<std::uint8_t>(a & 255));
  }

  // Per padded cell k, the sum of the eight cells k + {0, 1} x {0, 18} x {0, 324} each / 8
  // per channel: the colour of a vertex on the corner they share. Sums of separable pairs
  // along x, then y, then z; valid for k below kCells - 343, which every corner inside the
  // padded cube is.
  static void CornerColours(const std::array<Color32, kCells>& snapshot, std::uint32_t* sums) {
    for (int k = 0; k < kCells; ++k) {
      std::uint32_t u;
      std::memcpy(&u, &snapshot[static_cast<std::size_t>(k)], sizeof u);
      sums[k] = (u >> 3) & 0x1F1F1F1Fu;  // each channel / 8, four at once; no carry: 8 x 31 < 256
    }
    for (int k = 0; k + 1 < kCells; ++k) sums[k] += sums[k + 1];
    for (int k = 0; k + kRow < kCells; ++k) sums[k] += sums[k + kRow];
    for (int k = 0; k + kLayer < kCells; ++k) sums[k] += sums[k + kLayer];
  }

  // The colours of vertices [begin, end). A vertex on a voxel corner inside the padded cube
  // (every greedy face's vertex) samples exactly the eight cells meeting there, all at the
  // same distance: each weighs exactly 1/8, so its colour is the sum of the eight colours
  // shifted right by 3 per channel, which ColorVertex would give too. With
  // many vertices those sums come from a table of all corners (`corners`, else null).
  static void ColorRange(TemporaryMeshData& set, const std::array<Color32, kCells>& snapshot,
                         const std::uint32_t* corners, Vector3Int key, int begin, int end) {
    const std::uint8_t* bits = set.isColored.data();
    const Vector3* vertices = set.vertices.data();
    Color32* colours = set.colors.data();
    static_assert(sizeof(Color32) == 4);
    const int ox = 16 * key.x, oy = 16 * key.y, oz = 16 * key.z;
    constexpr float kExact = 4194304.0f;  // 2^22: a cell centre (n + 0.5) is exact below it
    for (int i = begin; i < end; ++i) {
      if ((i & 7) == 0 && i + 8 <= end && bits[i >> 3] == 0) {  // eight uncoloured vertices
        std::fill_n(colours + i, 8, Color32(0, 0, 0, 0));
        i += 7;
        continue;
      }
      if (((bits[i >> 3] >> (i & 7)) & 1u) == 0) {
        colours[i] = Color32(0, 0, 0, 0);
        continue;
      }
      const Vector3 v = vertices[i];
      const float fx = std::floor(v.x), fy = std::floor(v.y), fz = std::floor(v.z);
      if (fx == v.x && fy == v.y && fz == v.z && std::fabs(fx) < kExact && std::fabs(fy) < kExact &&
          std::fabs(fz) < kExact) {
        const int lx = static_cast<int>(fx) - ox, ly = static_cast<int>(fy) - oy, lz = static_cast<int>(fz) - oz;
        if (lx >= 0 && lx <= 16 && ly >= 0 && ly <= 16 && lz >= 0 && lz <= 16) {
          const int k = lx + kRow * ly + kLayer * lz;
          std::uint32_t sum;
          if (corners) {
            sum = corners[k];
          } else {
            sum = 0;
            for (const int o : {0, 1, kRow, kRow + 1, kLayer, kLayer + 1, kLayer + kRow, kLayer + kRow + 1}) {
              std::uint32_t u;
              std::memcpy(&u, &snapshot[static_cast<std::size_t>(k + o)], sizeof u);
              sum += (u >> 3) & 0x1F1F1F1Fu;
            }
          }
          std::uint8_t bytes[4];
          std::memcpy(bytes, &sum, sizeof sum);
          colours[i] = Color32(bytes[0], bytes[1], bytes[2], bytes[3]);
          continue;
        }
      }
      ColorVertex(set, snapshot, key, i);
    }
  }

  void ColourPass() {
    constexpr int kBatch = 64;
    constexpr int kInline = 16 * kBatch;  // below this, handing batches out costs more than it saves
    TemporaryMeshData* sets[4];
    int count = 0;
    if (p.main_->verticesCount > 0) sets[count++] = p.main_.get();
    if (p.hasDetailMeshes_)
      for (auto& d : p.detail_) sets[count++] = d.get();
    if (!p.hasColour_) {
      // Every cell's colour is 0, so every vertex is uncoloured and black.
      for (int s = 0; s < count; ++s) {
        TemporaryMeshData& set = *sets[s];
        const auto n = static_cast<std::size_t>(set.verticesCount);
        std::memset(static_cast<void*>(set.colors.data()), 0, sizeof(Color32) * n);
        std::fill_n(set.isColored.data(), (n + 7) / 8, std::uint8_t{0});
        set.colorsCount = set.verticesCount;
      }
      return;
    }
    const auto& snapshot = p.readOnlyColor_;
    const Vector3Int key = p.key_;
    // Only coloured vertices read the corner sums, and there are none without colours; the
    // table pays off from about a vertex per corner.
    int vertices = 0;
    for (int s = 0; s < count; ++s) vertices += sets[s]->verticesCount;
    std::vector<std::uint32_t> sums;
    if (p.hasColour_ && vertices >= 4096) {
      sums.resize(kCells);
      CornerColours(snapshot, sums.data());
    }
    const std::uint32_t* corners = sums.empty() ? nullptr : sums.data();
    std::array<engine::jobs::ParallelForHandle, 4> handles;
    for (int s = 0; s < count; ++s) {
      TemporaryMeshData* set = sets[s];
      const int n = set->verticesCount;
      if (n <= kInline) {
        ColorRange(*set, snapshot, corners, key, 0, n);
        continue;
      }
      // One call per batch of 64 vertices, not one per vertex.
      handles[static_cast<std::size_t>(s)] =
          engine::jobs::ParallelFor(pool, (n + kBatch - 1) / kBatch, 1, [set, n, &snapshot, corners, key](int b) {
            ColorRange(*set, snapshot, corners, key, b * kBatch, std::min(n, (b + 1) * kBatch));
          });
    }
    for (auto& h : handles) h.Complete();
    for (int s = 0; s < count; ++s) sets[s]->colorsCount = sets[s]->verticesCount;
  }

  void Build() {
    const auto& vox = p.readOnlyVoxel_;
    const auto& info = table.meshInfo;
    const Vector3Int origin(p.key_.x * 16, p.key_.y * 16, p.key_.z * 16);
    if (!Classify()) {  // all air (most of a world's sky)
      ColourPass();
      return;
    }
    const MeshBlockInfo* plainBlock = nullptr;  // the last block looked at, and whether it is a plain cube
    bool plain = false;
    std::uint16_t plainId = 0;  // its id while it is a plain cube (0 matches no block)
    std::uint16_t fullId = 0;   // its id while it is a plain cube that is not a half block
    for (int x = 0; x < 16; ++x)
      for (int y = 0; y < 16; ++y)
        for (unsigned column = Occupied(cellInfo.data() + 256 * x + 16 * y); column != 0; column &= column - 1) {
          const int z = std::countr_zero(column);
          const unsigned cell = cellInfo[static_cast<std::size_t>(256 * x + 16 * y + z)];
          const int px = x + 1, py = y + 1, pz = z + 1;
          const int i = px + kRow * py + kLayer * pz;
          const std::uint16_t v = vox[static_cast<std::size_t>(i)];
          const std::uint16_t id = BlockIdOf(v);
          // Plain cubes make up most chunks, and most of their voxels show no face at all.
          const unsigned open = cell & 63u & ~static_cast<unsigned>(handled[static_cast<std::size_t>(i)]);
          if (open == 0 && id == plainId) continue;
          if (id == fullId) {  // a plain cube of full size: straight to its faces
            if (open == 0) continue;
            const Vector3Int w(origin.x + x, origin.y + y, origin.z + z);
            const Color32 c = p.hasColour_ ? p.readOnlyColor_[static_cast<std::size_t>(i)] : Color32(0, 0, 0, 0);
            const float d = hasDamage ? p.readOnlyDamage_[static_cast<std::size_t>(i)] : 0.0f;
            if ((cell & kGrows) == 0)
              IsolatedFaces(*plainBlock, open, px, py, pz, w, c, d, false);
            else
              GreedyFaces(*plainBlock, open, i, px, py, pz, w, Vector3(1, 1, 1), c, d, false);
            continue;
          }
          if (id >= info.size()) {
            if (!unknownIdSeen) firstUnknownId = id;
            unknownIdSeen = true;
            continue;
          }
          const MeshBlockInfo& b = info[id];
          if (!b.present) continue;
          if (&b != plainBlock) {
            plainBlock = &b;
            plain = PlainCube(b);
            plainId = plain ? id : 0;
            fullId = plain && !b.halfBlock ? id : 0;
          }
          const bool plainCube = plain;
          const unsigned faces = open;
          if (plainCube && faces == 0) continue;
          if (!plainCube) CloseLists();  // authored meshes and pieces append to the lists themselves
          const int flip = (v >> 12) & 7;
          const Vector3 scale = b.halfBlock ? VoxelWorld::GetScaleFromFlipBits(flip) : Vector3(1, 1, 1);
          const Vector3Int w(origin.x + x, origin.y + y, origin.z + z);
          // The snapshot was written on another core: an uncoloured one is not read at all.
          const Color32 c = p.hasColour_ ? p.readOnlyColor_[static_cast<std::size_t>(i)] : Color32(0, 0, 0, 0);
          const float d = hasDamage ? p.readOnlyDamage_[static_cast<std::size_t>(i)] : 0.0f;
          const Vector3 wf(static_cast<float>(w.x), static_cast<float>(w.y), static_cast<float>(w.z));
          bool detailVariant = false;
          switch (b.contextStyle) {
            case ContextStyle::Template: continue;
            case ContextStyle::GreedyMeshingTiles: PlaceTiles(b, i, px, py, pz, w, flip, d, c); continue;
            case ContextStyle::PipeBlocks:
              if (!b.meshContexts.empty()) {
                ContextPlacePipeBlock(b, i, vox.data(), *p.main_, wf, Vector2(d, 0), c);
                continue;
              }
              break;  // no pipe pieces: plain cube faces
            case ContextStyle::QuarterBlocks:
              if (!p.useSimplifiedVoxels_) {
                InitDetailMeshes();
                QuarterBlocksPlaceBlock(b, i, vox.data(), *p.detail_[0], table, wf, Vector2(d, 0), c, scale, flip);
                detailVariant = true;
              }
              break;
            default: break;
          }
          if (b.mesh) {
            PlaceStaticMesh(b, w, flip, d, c, scale, detailVariant);
          } else {
            if (faces == 0) continue;
            const bool unitScale = !b.halfBlock || (scale.x == 1 && scale.y == 1 && scale.z == 1);
            if (unitScale && (cell & kGrows) == 0)
              IsolatedFaces(b, faces, px, py, pz, w, c, d, detailVariant);
            else
              GreedyFaces(b, faces, i, px, py, pz, w, scale, c, d, detailVariant);
          }
        }
    if (unknownIdSeen)
      engine::Debug::LogWarning("Mesh job of chunk (" + std::to_string(p.key_.x) + ", " + std::to_string(p.key_.y) +
                                ", " + std::to_string(p.key_.z) + ") skipped block id " +
                                std::to_string(firstUnknownId) + " and any others past its registry of " +
                                std::to_string(info.size()) + " blocks");
    CloseLists();
    ColourPass();
  }
};

// --- MeshProcessor --------------------------------------------------------------------

MeshProcessor::MeshProcessor(Ref<Chunk> chunk, const VoxelWorld* world, engine::jobs::ThreadPool* pool)
    : chunk_(std::move(chunk)) {
  startMeshProcessingTime_ = std::chrono::steady_clock::now();
  if (!chunk_) throw std::invalid_argument("MeshProcessor needs a chunk");
  if (!world) world = chunk_->world();
  table_ = world && world->voxelBlocks ? world->voxelBlocks->table() : std::make_shared<const BlockTable>();
  useSimplifiedVoxels_ = world && world->useSimplifiedVoxels;
  TakeSnapshot(*chunk_, world);
  engine::jobs::ThreadPool& target = pool ? *pool : engine::jobs::ThreadPool::Shared();
  work_ = target.QueueUserWorkItem([this, &target] {
    try {
      main_ = TemporaryMeshPool::Rent();
      if (gFailNextJob.exchange(false)) throw std::runtime_error("injected failure");
      Job job{*this, *table_, target};
      job.hasDamage = hasDamage_;
      job.Build();
      lastMeshUpdateDuration_ = static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              std::chrono::steady_clock::now() - startMeshProcessingTime_)
                                                              .count());
      geometryReady_.store(true, std::memory_order_release);
    } catch (const std::exception& e) {
      engine::Debug::LogError(std::string("Error in threaded update full mesh: ") + e.what());
      TemporaryMeshPool::Release(std::move(main_));
      for (auto& d : detail_) TemporaryMeshPool::Release(std::move(d));
      hasDetailMeshes_ = false;
    }
    finishedProcessing_.store(true, std::memory_order_release);
  });
}

MeshProcessor::~MeshProcessor() {
  work_.Wait();
  TemporaryMeshPool::Release(std::move(main_));
  for (auto& d : detail_) TemporaryMeshPool::Release(std::move(d));
}

void MeshProcessor::TakeSnapshot(const Chunk& chunk, const VoxelWorld* world) {
  key_ = chunk.chunkKey();
  // The 26 neighbours, found once; a missing one reads as air of colour 0.
  const Chunk* around[3][3][3] = {};
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz)
        around[dx + 1][dy + 1][dz + 1] =
            (dx == 0 && dy == 0 && dz == 0) ? &chunk
            : world                         ? world->FindChunk({key_.x + dx, key_.y + dy, key_.z + dz})
                                            : nullptr;
  // Row by row: the middle sixteen cells of a row come from one chunk, one array span.
  static constexpr int kSide[18] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
  static constexpr int kLocal[18] = {15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
  // Colours are stored red-high; the snapshot's are red-first bytes: a byte swap each, which
  // on this little-endian layout is one bswap of the word.
  static_assert(std::endian::native == std::endian::little && sizeof(Color32) == 4);
  // The voxels first, and whether any colour is set: an uncoloured snapshot (most chunks)
  // leaves its colour cells unwritten, and nothing reads them.
  using U4 = std::uint32_t __attribute__((vector_size(16)));
  std::uint32_t anyColour = 0;
  auto voxelsOf = [&anyColour](const Chunk* c, int li, std::uint16_t* voxels, auto count) {
    if (!c) {
      std::fill_n(voxels, count(), std::uint16_t{0});
      return;
    }
    std::memcpy(voxels, c->readWriteVoxel.data() + li, sizeof(std::uint16_t) * static_cast<std::size_t>(count()));
    const std::uint32_t* from = c->color.data() + li;
    int k = 0;
    if constexpr (decltype(count)::value >= 4) {
      U4 any{};
      for (; k + 4 <= count(); k += 4) {
        U4 w;
        std::memcpy(&w, from + k, sizeof w);
        any |= w;
      }
      anyColour |= any[0] | any[1] | any[2] | any[3];
    }
    for (; k < count(); ++k) anyColour |= from[k];
  };
  auto coloursOf = [](const Chunk* c, int li, Color32* colours, auto count) {
    if (!c) {
      std::memset(static_cast<void*>(colours), 0, sizeof(Color32) * static_cast<std::size_t>(count()));
      return;
    }
    const std::uint32_t* from = c->color.data() + li;
    int k = 0;
    if constexpr (decltype(count)::value >= 4) {
      // Four at a time: a byte swap of each 32-bit lane by shifts and masks.
      for (; k + 4 <= count(); k += 4) {
        U4 w;
        std::memcpy(&w, from + k, sizeof w);
        w = (w << 24) | ((w << 8) & 0x00FF0000u) | ((w >> 8) & 0x0000FF00u) | (w >> 24);
        std::memcpy(static_cast<void*>(colours + k), &w, sizeof w);
      }
    }
    for (; k < count(); ++k) {
      const std::uint32_t word = __builtin_bswap32(from[k]);
      std::memcpy(static_cast<void*>(colours + k), &word, sizeof word);
    }
  };
  std::integral_constant<int, 1> one;
  std::integral_constant<int, 16> sixteen;
  for (int pz = 0; pz < 18; ++pz)
    for (int py = 0; py < 18; ++py) {
      const int row = kRow * py + kLayer * pz;
      const int local = 16 * kLocal[py] + 256 * kLocal[pz];
      std::uint16_t* voxels = readOnlyVoxel_.data() + row;
      const int sy = kSide[py], sz = kSide[pz];
      voxelsOf(around[0][sy][sz], local + 15, voxels, one);
      voxelsOf(around[1][sy][sz], local, voxels + 1, sixteen);
      voxelsOf(around[2][sy][sz], local, voxels + 17, one);
    }
  hasColour_ = anyColour != 0;
  if (hasColour_)
    for (int pz = 0; pz < 18; ++pz)
      for (int py = 0; py < 18; ++py) {
        const int row = kRow * py + kLayer * pz;
        const int local = 16 * kLocal[py] + 256 * kLocal[pz];
        Color32* colours = readOnlyColor_.data() + row;
        const int sy = kSide[py], sz = kSide[pz];
        coloursOf(around[0][sy][sz], local + 15, colours, one);
        coloursOf(around[1][sy][sz], local, colours + 1, sixteen);
        coloursOf(around[2][sy][sz], local, colours + 17, one);
      }
  // Writing a voxel leaves a damage entry of 0 behind, which reads as no entry at all.
  if (!chunk.HasDamage()) return;
  for (const auto& [index, damage] : chunk.damageMap()) {
    if (index >= Chunk::kVoxels || (damage == 0.0f && !std::signbit(damage))) continue;
    if (!hasDamage_) readOnlyDamage_.fill(0.0f);
    const Vector3Int l = Chunk::GetLocalPositionVector(index);
    readOnlyDamage_[static_cast<std::size_t>((l.x + 1) + kRow * (l.y + 1) + kLayer * (l.z + 1))] = damage;
    hasDamage_ = true;
  }
}

void MeshProcessor::FinalizeMesh(engine::SceneObject* sceneObject, engine::Mesh* mesh, engine::Renderer* renderer,
                                 const std::array<engine::Mesh*, 3>& detailMeshes,
                                 const std::array<engine::Renderer*, 3>& detailRenderers,
                                 engine::Renderer* shadowRenderer) {
  if (!GetGeometryReady()) return;
  CreateEngineMeshFromTemporaryMeshData(mesh, renderer, main_.get(), false);
  TemporaryMeshPool::Release(std::move(main_));
  if (hasDetailMeshes_) {
    for (std::size_t i = 0; i < 3; ++i) {
      CreateEngineMeshFromTemporaryMeshData(detailMeshes[i], detailRenderers[i], detail_[i].get(), false);
      TemporaryMeshPool::Release(std::move(detail_[i]));
      if (i == 1 && shadowRenderer && detailMeshes[1]) {
        // The shadow caster draws the far detail mesh with its own material in every slot.
        const Ref<engine::Material> own = shadowRenderer->sharedMaterial();
        shadowRenderer->SetSharedMaterials(
            std::vector<Ref<engine::Material>>(static_cast<std::size_t>(detailMeshes[1]->subMeshCount()), own));
      }
    }
  }
  if (sceneObject) {
    engine::Transform* t = sceneObject->transform();
    t->SetLocalPosition(Vector3());
    t->SetLocalScale(Vector3(1, 1, 1));
    t->SetLocalRotation(engine::Quaternion::identity);
  }
  geometryReady_.store(false, std::memory_order_release);
}

engine::IndexFormat MeshProcessor::IndexFormatFor(const TemporaryMeshData& b) {
  // A 16-bit mesh cannot hold more than 65,535 vertices.
  const bool wide = b.TriangleIndexCount() >= 65534 || b.verticesCount > engine::Mesh::kMaxVertices16;
  return wide ? engine::IndexFormat::UInt32 : engine::IndexFormat::UInt16;
}

void MeshProcessor::CreateEngineMeshFromTemporaryMeshData(engine::Mesh* mesh, engine::Renderer* renderer,
                                                          const TemporaryMeshData* b, bool cloneMaterials) {
  if (!mesh || !renderer || !b) return;
  mesh->Clear();
  mesh->SetIndexFormat(IndexFormatFor(*b));
  mesh->SetSubMeshCount(static_cast<int>(b->subMeshes.size()));
  if (b->verticesCount > 0) {
    auto span = [](const auto& v, int n) { return std::span(v.data(), static_cast<std::size_t>(n)); };
    mesh->SetVertices(span(b->vertices, b->verticesCount));
    mesh->SetUVs(0, span(b->uvs, b->uvsCount));
    mesh->SetUVs(1, span(b->damageUvs, b->damageUvsCount));
    if (b->colorsCount > 0) mesh->SetColors(span(b->colors, b->colorsCount));
    mesh->SetNormals(span(b->normals, b->normalsCount));
  }
  static std::unordered_set<std::int32_t> warned;  // main thread only
  std::vector<Ref<engine::Material>> materials(b->subMeshes.size());
  for (std::size_t k = 0; k < b->subMeshes.size(); ++k) {
    const SubMesh& s = *b->subMeshes[k].second;
    mesh->SetTriangles(s.triangles, static_cast<int>(k), false);
    if (s.srcMaterialId == 0) continue;
    auto it = materialIdToMaterial().find(s.srcMaterialId);
    if (it == materialIdToMaterial().end() || !it->second) {
      if (warned.insert(s.srcMaterialId).second)
        engine::Debug::LogWarning("Voxel mesh material " + std::to_string(s.srcMaterialId) +
                                  " is not registered; its sub-mesh has no material");
      continue;
    }
    materials[k] = cloneMaterials ? MakeRef<engine::Material>(*it->second) : it->second;
  }
  renderer->SetSharedMaterials(std::move(materials));
  mesh->RecalculateBounds();
}

// --- single-block preview ------------------------------------------------------------

void MeshProcessor::EnsureTriplanarShaders() {
  using T = engine::ShaderPropertyType;
  for (const char* name : {kTriplanarLocalShader, kTriplanarWorldShader})
    if (!engine::Shader::Find(name))
      engine::Shader::Register(name, {{"_MainTex", T::Texture, {}, "white", {}},
                                      {"_Triplanar_Scale", T::Float, {1, 0, 0, 0}, "", {}}});
}

Ref<engine::SceneObject> MeshProcessor::ProduceSingleBlock(std::int32_t blockIndex, const Ref<VoxelWorld>& world,
                                                           std::int32_t triplanerMode, float triplanarScale) {
  if (!world || !world->voxelBlocks) throw std::invalid_argument("ProduceSingleBlock needs a voxel world with blocks");
  const VoxelBlocks& blocks = *world->voxelBlocks;
  const std::shared_ptr<const BlockTable> table = blocks.table();
  if (blockIndex < 0 || static_cast<std::size_t>(blockIndex) >= table->blocks.size())
    throw std::out_of_range("ProduceSingleBlock: block index " + std::to_string(blockIndex) +
                            " is not registered (the registry holds " + std::to_string(table->blocks.size()) +
                            " blocks)");
  const Ref<BlockDefinition>& block = table->blocks[static_cast<std::size_t>(blockIndex)];
  const MeshBlockInfo& info = table->meshInfo[static_cast<std::size_t>(blockIndex)];
  if (blockIndex == 0 || !block || !info.present) {
    engine::Debug::Log("VoxelMeshProcessor could not get block at index " + std::to_string(blockIndex));
    return nullptr;
  }
  Ref<engine::SceneObject> object = engine::SceneObject::Create(block->definition->name());
  auto* filter = object->AddComponent<engine::MeshFilter>();
  auto* renderer = object->AddComponent<engine::MeshRenderer>();
  renderer->SetSharedMaterial(blocks.atlasMaterial());
  TemporaryMeshData buffers;  // not pooled: the preview keeps nothing of it
  auto mesh = MakeRef<engine::Mesh>("SingleBlock");
  const Vector3 corner(-0.5f, -0.5f, -0.5f);
  if (info.contextStyle == ContextStyle::QuarterBlocks) {
    QuarterBlocskEmitSingleBlock(info, buffers, Vector2(0, 0), Color32(0, 0, 0, 0));
  } else if (info.contextStyle == ContextStyle::StaticMesh && info.mesh && info.mesh->lod0) {
    EmitMesh(info, info.mesh->lod0.get(), buffers, corner, 0, 0, Vector2(0, 0), Color32(0, 0, 0, 0), Vector3());
  } else if (info.contextStyle == ContextStyle::Block) {
    for (int f = 0; f < 6; ++f) {
      auto& tris = buffers.GetSubMesh(info.materialInstanceIds[static_cast<std::size_t>(f)]).triangles;
      const int base = buffers.verticesCount;
      const engine::Rect& r = info.faceUvs[static_cast<std::size_t>(f)];
      const Vector2* unit = IsFaceA(f) ? kUvsA : kUvsB;
      for (int j = 0; j < 4; ++j) {
        const auto at = static_cast<std::size_t>(base + j);
        buffers.vertices[at] = srcVertices[4 * f + j] + corner;
        buffers.normals[at] = Vector3(static_cast<float>(faceChecks[f].x), static_cast<float>(faceChecks[f].y),
                                      static_cast<float>(faceChecks[f].z));
        buffers.colors[at] = Color32(0, 0, 0, 255);
        buffers.uvs[at] = Vector2(r.x + r.width * unit[j].x, r.y + r.height * unit[j].y);
        buffers.damageUvs[at] = Vector2(0, 0);
      }
      buffers.verticesCount = buffers.normalsCount = buffers.colorsCount = buffers.uvsCount =
          buffers.damageUvsCount = base + 4;
      const int* order = IsFaceA(f) ? kFaceA : kFaceB;
      for (int k = 0; k < 6; ++k) tris.push_back(base + order[k]);
    }
  }
  CreateEngineMeshFromTemporaryMeshData(mesh.get(), renderer, &buffers, true);
  for (auto& s : buffers.subMeshes) SubMeshPool::Release(s.second);
  buffers.subMeshes.clear();
  EnsureTriplanarShaders();
  const Ref<engine::Shader> local = engine::Shader::Find(kTriplanarLocalShader);
  const Ref<engine::Shader> worldSpace = engine::Shader::Find(kTriplanarWorldShader);
  for (const Ref<engine::Material>& m : renderer->sharedMaterials()) {
    if (!m) continue;
    if (m->HasFloat("_Triplanar_Scale")) m->SetFloat("_Triplanar_Scale", m->GetFloat("_Triplanar_Scale") * triplanarScale);
    if (triplanerMode == 2 && m->shader() == worldSpace)
      m->SetShader(local);
    else if (triplanerMode == 1 && m->shader() == local)
      m->SetShader(worldSpace);
  }
  filter->SetSharedMesh(mesh);
  return object;
}

}  // namespace corvend::voxel
