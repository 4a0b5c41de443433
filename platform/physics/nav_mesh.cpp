/*
 * Builds walkable meshes from triangles with Recast, stores them as single-tile Detour blobs, and
 * answers position, edge and ray queries on them. CollectSources turns scene colliders into
 * triangles grouped by area, Build voxelises and packs them, and ValidateTile checks the blob
 * before Load gives Detour a copy; FromBytes joins the same path at ValidateTile. Queries see only
 * data registered through AddNavMeshData, and each starts by having Locate find the nearest
 * polygon among the registered instances. NavMeshSurface ties one registration to its enabled
 * state. The instance table and Locate's buffer are shared statics without locking, so these calls
 * belong on one thread.
 */
#include "platform/physics/nav_mesh.h"

#include <DetourCommon.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "platform/engine/scene_object.h"
#include "platform/physics/collider.h"
#include "platform/physics/detail/scene_physics.h"
#include "platform/physics/physics.h"

namespace corvend::physics {

namespace {

constexpr char kMagic[4] = {'C', 'V', 'N', 'M'};
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::size_t kPrefixSize = 12;  // magic, format version, tile size
constexpr int kMaxVertsPerPoly = 6;
constexpr int kQueryNodes = 2048;
constexpr int kMaxRaycastPath = 256;
// How far from a position the polygon it stands on is looked for.
constexpr float kLocateDistance = 2.0f;

[[noreturn]] void Refuse(const std::string& why) { throw std::invalid_argument("navmesh data refused: " + why); }

// Assembles the value low byte first, so neither the host's byte order nor the alignment of p
// matters: bytes 12, 0, 0, 0 give 12. WriteU32 is the exact inverse.
std::uint32_t ReadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void WriteU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Rounds up to a multiple of 4, as Detour pads its tile sections: 5 becomes 8, and 8 stays 8.
std::size_t Align4(std::size_t n) { return (n + 3) & ~static_cast<std::size_t>(3); }
// Coordinates beyond this square to infinity in Detour's distance tests.
constexpr float kMaxCoordinate = 1e7f;
bool FiniteAll(const float* f, std::size_t n) {
  // The test is written as a negated <= so that NaN, which fails every comparison, is refused
  // along with large values and infinities.
  for (std::size_t i = 0; i < n; ++i)
    if (!(std::fabs(f[i]) <= kMaxCoordinate)) return false;
  return true;
}

// `count` records at p, copied out (the blob need not be aligned); p moves past them.
template <class T>
std::vector<T> Take(const std::uint8_t*& p, int count) {
  // There is no bounds check here. The caller must already know that p has `count` padded records
  // left, which ValidateTile settles by comparing the total size first.
  std::vector<T> out(static_cast<std::size_t>(count));
  if (count > 0) std::memcpy(out.data(), p, out.size() * sizeof(T));
  p += Align4(sizeof(T) * static_cast<std::size_t>(count));
  return out;
}

// Detour's raycast walks from polygon to polygon until it leaves the mesh and has no step
// limit: on polygons that are not convex, or neighbours that do not share the edge they
// name, it can walk in a circle for ever. Both are checked here (in the ground plane).
void CheckShapes(const std::vector<float>& verts, const std::vector<dtPoly>& polys) {
  // The first real turn found sets the direction, and later corners of this and the other polygons
  // must match it. Indices are used unchecked, so ValidateTile has to range-check vertices and
  // neighbours before calling.
  int winding = 0;
  for (std::size_t i = 0; i < polys.size(); ++i) {
    const dtPoly& poly = polys[i];
    const int n = poly.vertCount;
    // Adding n lets k - 1 wrap at the first corner: with 4 vertices, k = -1 reads corner 3.
    auto at = [&](int k) { return &verts[3 * static_cast<std::size_t>(poly.verts[(k + n) % n])]; };
    double area = 0;
    for (int k = 0; k < n; ++k) {
      const float *a = at(k - 1), *b = at(k), *c = at(k + 1);
      // Cross product of the two edges meeting at b, in x and z. For (0,0), (1,0), (1,1) it is 1 *
      // 1 - 0 * 0 = 1, a turn of positive sign.
      const double turn = static_cast<double>(b[0] - a[0]) * (c[2] - b[2]) - static_cast<double>(b[2] - a[2]) * (c[0] - b[0]);
      // The shoelace sum gives twice the signed area, 2 for a unit square. It catches polygons
      // whose corners all lie on one line, which pass the turn test because each turn is 0.
      area += static_cast<double>(b[0]) * c[2] - static_cast<double>(c[0]) * b[2];
      const int sign = (turn > 0) - (turn < 0);
      if (sign == 0) continue;  // a straight run along an edge
      if (winding == 0) winding = sign;
      if (sign != winding) Refuse("polygon not convex, or wound against the others");
    }
    if (area == 0) Refuse("polygon without area");
    for (int j = 0; j < n; ++j) {
      const unsigned short nei = poly.neis[j];
      // A neighbour entry is 0 for a border edge, carries DT_EXT_LINK for a link to another tile,
      // and is otherwise the polygon's index plus one.
      if (nei == 0 || (nei & DT_EXT_LINK)) continue;
      const dtPoly& other = polys[nei - 1u];
      bool shared = false;
      for (int m = 0; m < other.vertCount && !shared; ++m) {
        // Two polygons of equal winding run along a common edge in opposite directions. If polygon
        // 0 has edge 4 to 7 and names neighbour 2, polygon 1 must have edge 7 to 4 and name
        // neighbour 1.
        shared = other.verts[m] == poly.verts[(j + 1) % n] && other.verts[(m + 1) % other.vertCount] == poly.verts[j] &&
                 other.neis[m] == i + 1;
      }
      if (!shared) Refuse("polygon neighbour does not share its edge");
    }
  }
}

// Checks a single-tile Detour blob against its own counts, so that Detour, which trusts
// them, never reads outside it. Our builder makes no off-mesh links and one tile.
constexpr float kMinTileExtent = 0.1f;

// Works from the outside in: header fields, then counts, then total size, and only then the
// sections, read in the order Detour lays them out. Each stage relies on the one before, so a new
// check must come after those that make its reads valid. Failure throws through Refuse.
void ValidateTile(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(dtMeshHeader)) Refuse("tile shorter than its header");
  dtMeshHeader h;
  std::memcpy(&h, data, sizeof h);
  if (h.magic != DT_NAVMESH_MAGIC) Refuse("not a Detour tile (bad magic)");
  if (h.version != DT_NAVMESH_VERSION) Refuse(fmt::format("Detour tile version {} (want {})", h.version, DT_NAVMESH_VERSION));
  if (h.x != 0 || h.y != 0 || h.layer != 0) Refuse("more than one tile");
  const int counts[] = {h.polyCount, h.vertCount, h.maxLinkCount, h.detailMeshCount, h.detailVertCount,
                        h.detailTriCount, h.bvNodeCount, h.offMeshConCount};
  // The cap also keeps the int products below from overflowing: 4 * 16777216 is 67108864, well
  // inside an int.
  for (int c : counts)
    if (c < 0 || c > (1 << 24)) Refuse("a count out of range");
  if (h.offMeshConCount != 0 || h.offMeshBase != h.polyCount) Refuse("off-mesh links are not supported");
  if (h.detailMeshCount != h.polyCount) Refuse("detail meshes do not match the polygons");
  if (!FiniteAll(h.bmin, 3) || !FiniteAll(h.bmax, 3) || !std::isfinite(h.bvQuantFactor) ||
      !std::isfinite(h.walkableHeight) || !std::isfinite(h.walkableRadius) || !std::isfinite(h.walkableClimb))
    Refuse("bounds or agent values out of range");
  // Detour sizes the single tile by these bounds and visits every tile position a query
  // box covers: a hair-thin tile turns one query into billions of lookups.
  if (!(h.bmax[0] - h.bmin[0] >= kMinTileExtent) || !(h.bmax[2] - h.bmin[2] >= kMinTileExtent) ||
      !(h.bmax[1] >= h.bmin[1]))
    Refuse("tile bounds narrower than 10 cm");
  // Sums the sections with Detour's padding and demands an exact match, so trailing bytes are
  // refused as well as missing ones. After this, p can step through the sections without further
  // length checks.
  const std::size_t need = Align4(sizeof(dtMeshHeader)) + Align4(sizeof(float) * 3 * h.vertCount) +
                           Align4(sizeof(dtPoly) * h.polyCount) + Align4(sizeof(dtLink) * h.maxLinkCount) +
                           Align4(sizeof(dtPolyDetail) * h.detailMeshCount) +
                           Align4(sizeof(float) * 3 * h.detailVertCount) + Align4(4 * h.detailTriCount) +
                           Align4(sizeof(dtBVNode) * h.bvNodeCount);
  if (need != size) Refuse(fmt::format("tile is {} bytes, its counts need {}", size, need));

  const std::uint8_t* p = data + Align4(sizeof(dtMeshHeader));
  const std::vector<float> verts = Take<float>(p, 3 * h.vertCount);
  if (!FiniteAll(verts.data(), verts.size())) Refuse("vertex out of range");
  const std::vector<dtPoly> polys = Take<dtPoly>(p, h.polyCount);
  // The link section is skipped unread because Detour fills it in itself when the tile is added to
  // a mesh.
  p += Align4(sizeof(dtLink) * h.maxLinkCount);
  for (const dtPoly& poly : polys) {
    if (poly.vertCount < 3 || poly.vertCount > DT_VERTS_PER_POLYGON) Refuse("polygon with a bad vertex count");
    if (poly.getType() != DT_POLYTYPE_GROUND) Refuse("polygon of an unsupported type");
    for (int j = 0; j < poly.vertCount; ++j) {
      if (poly.verts[j] >= h.vertCount) Refuse("polygon vertex index out of range");
      const unsigned short n = poly.neis[j];
      if (n != 0 && !(n & DT_EXT_LINK) && n - 1 >= h.polyCount) Refuse("polygon neighbour out of range");
    }
    // Areas are used as bit positions in masks, so a larger number would have no bit of its own.
    if (poly.getArea() >= kNavMeshAreaCount) Refuse("polygon area out of range");
  }
  CheckShapes(verts, polys);
  const std::vector<dtPolyDetail> details = Take<dtPolyDetail>(p, h.detailMeshCount);
  const std::vector<float> dverts = Take<float>(p, 3 * h.detailVertCount);
  if (!FiniteAll(dverts.data(), dverts.size())) Refuse("detail vertex out of range");
  const std::uint8_t* tris = p;
  p += Align4(4 * h.detailTriCount);
  for (std::size_t i = 0; i < details.size(); ++i) {
    const dtPolyDetail& d = details[i];
    // Widened to 64 bits because the base is a 32-bit unsigned value: a base of 4294967295 plus 1
    // would wrap to 0 and pass.
    if (static_cast<std::int64_t>(d.vertBase) + d.vertCount > h.detailVertCount ||
        static_cast<std::int64_t>(d.triBase) + d.triCount > h.detailTriCount)
      Refuse("detail mesh out of range");
    // Detail triangles number the polygon's own corners first and its extra detail vertices after
    // them. A 4-corner polygon with 2 extras therefore allows indices 0 to 5.
    const int limit = polys[i].vertCount + d.vertCount;
    bool outline = false;
    for (unsigned t = 0; t < d.triCount; ++t) {
      const std::uint8_t* tri = tris + 4 * (static_cast<std::size_t>(d.triBase) + t);
      if (tri[0] >= limit || tri[1] >= limit || tri[2] >= limit) Refuse("detail triangle index out of range");
      // The fourth byte holds two flag bits per edge, at shifts 0, 2 and 4. A value of 4 gives 4
      // >> 2 = 1 for edge 1, which marks that edge as outline.
      for (int edge = 0; edge < 3; ++edge) outline = outline || ((tri[3] >> (2 * edge)) & DT_DETAIL_EDGE_BOUNDARY);
    }
    // Detour's closest point from outside a polygon walks its outline edges, and reads
    // through a null pointer when there are none.
    if (!outline) Refuse("polygon without outline edges in its detail mesh");
  }
  const std::vector<dtBVNode> nodes = Take<dtBVNode>(p, h.bvNodeCount);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const int v = nodes[i].i;
    // A non-negative value is a leaf's polygon index; a negative one says how many nodes to skip
    // when the box is missed. Skipping to just past the end is allowed: of 5 nodes, node 2 may
    // hold -3 (2 + 3 = 5) but not -4.
    if (v >= 0 ? v >= h.polyCount : -static_cast<std::int64_t>(v) > h.bvNodeCount - static_cast<std::int64_t>(i))
      Refuse("bounding-volume node out of range");
  }
}

// Detour objects come from its own allocator, so they go back through its free functions and not
// through delete.
struct DetourFree {
  void operator()(dtNavMesh* m) const { dtFreeNavMesh(m); }
  void operator()(dtNavMeshQuery* q) const { dtFreeNavMeshQuery(q); }
};

}  // namespace

struct NavMeshData::Impl {
  std::vector<std::uint8_t> tile;  // the Detour blob, validated
  std::unique_ptr<dtNavMesh, DetourFree> mesh;
  // Declared after mesh so that it is destroyed first, since the query keeps a pointer to the
  // mesh.
  std::unique_ptr<dtNavMeshQuery, DetourFree> query;
  int polygons = 0;
  Bounds bounds;

  // Detour keeps a pointer into the blob it is given; it gets its own copy.
  void Load() {
    polygons = 0;
    // The query goes before the mesh it points to, for the same reason as the member order.
    query.reset();
    mesh.reset();
    // An empty tile is a valid state meaning no polygons. The query stays null, and Locate skips
    // such data.
    if (tile.empty()) return;
    mesh.reset(dtAllocNavMesh());
    query.reset(dtAllocNavMeshQuery());
    if (!mesh || !query) throw std::bad_alloc();
    auto* copy = static_cast<unsigned char*>(dtAlloc(static_cast<int>(tile.size()), DT_ALLOC_PERM));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, tile.data(), tile.size());
    // DT_TILE_FREE_DATA hands the copy to the mesh on success, to be released with dtFree; that is
    // why it was made with dtAlloc. After a failure the copy is still ours to free.
    if (dtStatusFailed(mesh->init(copy, static_cast<int>(tile.size()), DT_TILE_FREE_DATA))) {
      dtFree(copy);
      Refuse("Detour could not load the tile");
    }
    if (dtStatusFailed(query->init(mesh.get(), kQueryNodes))) Refuse("Detour could not make a query");
    dtMeshHeader h;
    std::memcpy(&h, tile.data(), sizeof h);
    polygons = h.polyCount;
    bounds.SetMinMax(Vector3{h.bmin[0], h.bmin[1], h.bmin[2]}, Vector3{h.bmax[0], h.bmax[1], h.bmax[2]});
  }
};

NavMeshData::NavMeshData() : impl_(std::make_unique<Impl>()) {}
NavMeshData::~NavMeshData() = default;

int NavMeshData::polygonCount() const { return impl_->polygons; }
Bounds NavMeshData::bounds() const { return impl_->bounds; }

// Writes the magic, the format version and the tile length, then the tile itself. Empty data gives
// just the 12-byte prefix, which FromBytes accepts again.
std::vector<std::uint8_t> NavMeshData::ToBytes() const {
  std::vector<std::uint8_t> out(kMagic, kMagic + 4);
  WriteU32(out, kFormatVersion);
  WriteU32(out, static_cast<std::uint32_t>(impl_->tile.size()));
  out.insert(out.end(), impl_->tile.begin(), impl_->tile.end());
  return out;
}

engine::Ref<NavMeshData> NavMeshData::FromBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kPrefixSize || std::memcmp(bytes.data(), kMagic, 4) != 0) Refuse("not navmesh data");
  const std::uint32_t version = ReadU32(bytes.data() + 4);
  if (version != kFormatVersion) Refuse(fmt::format("format version {} (want {})", version, kFormatVersion));
  const std::uint32_t tileSize = ReadU32(bytes.data() + 8);
  // The subtraction cannot wrap because the first check required at least 12 bytes. A 300-byte
  // tile needs exactly 312 bytes in all.
  if (tileSize != bytes.size() - kPrefixSize) Refuse("length does not match its contents");
  auto data = engine::MakeRef<NavMeshData>();
  // A zero length stands for empty data and must bypass ValidateTile, which would refuse it as
  // shorter than a header.
  if (tileSize != 0) {
    ValidateTile(bytes.data() + kPrefixSize, tileSize);
    data->impl_->tile.assign(bytes.begin() + kPrefixSize, bytes.end());
  }
  data->impl_->Load();
  return data;
}

// ---- building

namespace {

struct RecastFree {
  void operator()(rcHeightfield* p) const { rcFreeHeightField(p); }
  void operator()(rcCompactHeightfield* p) const { rcFreeCompactHeightfield(p); }
  void operator()(rcContourSet* p) const { rcFreeContourSet(p); }
  void operator()(rcPolyMesh* p) const { rcFreePolyMesh(p); }
  void operator()(rcPolyMeshDetail* p) const { rcFreePolyMeshDetail(p); }
};
template <class T>
using RcPtr = std::unique_ptr<T, RecastFree>;

[[noreturn]] void BadBuild(const std::string& why) { throw std::invalid_argument("navmesh build: " + why); }

bool Positive(float f) { return std::isfinite(f) && f > 0; }

}  // namespace

// Merges the sources into one triangle list, voxelises it, filters and partitions the walkable
// surface, and packs the resulting polygons into a tile. Bad input or a failed stage throws, while
// input that leaves nothing to walk on returns data with no polygons.
engine::Ref<NavMeshData> NavMeshData::Build(const std::vector<NavMeshBuildSource>& sources,
                                            const NavMeshBuildSettings& s) {
  // The negated comparisons refuse NaN. Infinity would pass a plain >= 0, so radius, climb and
  // region area are tested for finiteness as well; the slope is already capped at 90.
  if (!Positive(s.voxelSize) || !Positive(s.voxelHeight) || !Positive(s.agentHeight) || !(s.agentRadius >= 0) ||
      !(s.agentClimb >= 0) || !(s.agentSlope >= 0 && s.agentSlope <= 90) || !(s.minRegionArea >= 0) ||
      !std::isfinite(s.agentRadius) || !std::isfinite(s.agentClimb) || !std::isfinite(s.minRegionArea))
    BadBuild("settings out of range");
  // One vertex array for every source; areas per triangle (Recast's 0 is "no area").
  std::vector<float> verts;
  std::vector<int> tris;
  std::vector<unsigned char> areas;
  for (const NavMeshBuildSource& src : sources) {
    if (src.area < 0 || src.area >= kNavMeshAreaCount) BadBuild(fmt::format("area {} is not 0 to 15", src.area));
    if (src.indices.size() % 3 != 0) BadBuild("indices are not whole triangles");
    // Source indices are local and are shifted to the merged array: after a first source with 8
    // vertices, index 2 of the next becomes 10.
    const int base = static_cast<int>(verts.size() / 3);
    for (const Vector3& v : src.vertices) {
      if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) BadBuild("non-finite vertex");
      verts.insert(verts.end(), {v.x, v.y, v.z});
    }
    const std::size_t first = tris.size() / 3;
    for (std::int32_t i : src.indices) {
      if (i < 0 || static_cast<std::size_t>(i) >= src.vertices.size()) BadBuild("index out of range");
      tris.push_back(base + i);
    }
    // Recast writes only the entries of triangles that are flat enough, so the zeros set here are
    // what marks the steep ones.
    std::vector<unsigned char> walkable(src.indices.size() / 3, 0);
    rcContext quiet(false);
    if (!walkable.empty()) {
      rcMarkWalkableTriangles(&quiet, s.agentSlope, verts.data(), static_cast<int>(verts.size() / 3),
                              tris.data() + 3 * first, static_cast<int>(walkable.size()), walkable.data());
    }
    const bool blocks = src.area == kNavMeshNotWalkableArea;
    // Areas are stored one higher because Recast uses 0 for no area: area 0 becomes 1 and area 3
    // becomes 4. Steep and not-walkable triangles get 0 but stay in the list, so they are still
    // voxelised as solid obstacles.
    for (unsigned char w : walkable) areas.push_back(w != RC_NULL_AREA && !blocks ? src.area + 1 : RC_NULL_AREA);
  }
  auto result = engine::MakeRef<NavMeshData>();
  if (tris.empty()) return result;

  rcContext ctx(false);
  rcConfig cfg{};
  cfg.cs = s.voxelSize;
  cfg.ch = s.voxelHeight;
  cfg.walkableSlopeAngle = s.agentSlope;
  // Rounding goes against the agent so that voxels never promise more room than asked. With
  // voxelHeight 0.25, a height of 1.8 (7.2 voxels) becomes 8 and a climb of 0.6 (2.4) becomes 2;
  // the radius is rounded up like the height.
  cfg.walkableHeight = static_cast<int>(std::ceil(s.agentHeight / cfg.ch));
  cfg.walkableClimb = static_cast<int>(std::floor(s.agentClimb / cfg.ch));
  cfg.walkableRadius = static_cast<int>(std::ceil(s.agentRadius / cfg.cs));
  cfg.maxEdgeLen = static_cast<int>(12.0f / cfg.cs);
  cfg.maxSimplificationError = 1.3f;
  // Converts a world area into a count of cells. With voxelSize 0.25 a cell covers 0.0625, so an
  // area of 2 becomes 32 cells and the 20 used for merging becomes 320.
  cfg.minRegionArea = static_cast<int>(s.minRegionArea / (cfg.cs * cfg.cs));
  cfg.mergeRegionArea = std::max(cfg.minRegionArea, static_cast<int>(20.0f / (cfg.cs * cfg.cs)));
  cfg.maxVertsPerPoly = kMaxVertsPerPoly;
  cfg.detailSampleDist = 6.0f * cfg.cs;
  cfg.detailSampleMaxError = cfg.ch;
  rcCalcBounds(verts.data(), static_cast<int>(verts.size() / 3), cfg.bmin, cfg.bmax);
  // The size is checked in double before rcCalcGridSize converts it to int, where a huge extent
  // would not fit.
  const double cellsX = std::ceil((cfg.bmax[0] - cfg.bmin[0]) / cfg.cs);
  const double cellsZ = std::ceil((cfg.bmax[2] - cfg.bmin[2]) / cfg.cs);
  if (cellsX * cellsZ > static_cast<double>(kMaxBuildCells))
    BadBuild(fmt::format("{:.0f} x {:.0f} voxels is more than one build covers", cellsX, cellsZ));
  rcCalcGridSize(cfg.bmin, cfg.bmax, cfg.cs, &cfg.width, &cfg.height);
  // Recast rounds to the nearest cell, so a source less than half a voxel wide has no grid and
  // yields empty data.
  if (cfg.width < 1 || cfg.height < 1) return result;

  RcPtr<rcHeightfield> hf(rcAllocHeightfield());
  if (!hf || !rcCreateHeightfield(&ctx, *hf, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch))
    BadBuild("heightfield allocation failed");
  if (!rcRasterizeTriangles(&ctx, verts.data(), static_cast<int>(verts.size() / 3), tris.data(), areas.data(),
                            static_cast<int>(areas.size()), *hf, cfg.walkableClimb))
    BadBuild("rasterisation failed");
  // The three filters rewrite which spans count as walkable, so they must run before the compact
  // heightfield is built, as that keeps walkable spans only.
  rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *hf);
  rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf);
  rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *hf);
  RcPtr<rcCompactHeightfield> chf(rcAllocCompactHeightfield());
  if (!chf || !rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *hf, *chf))
    BadBuild("compact heightfield failed");
  hf.reset();
  // The order matters: erosion pulls the surface back from obstacles by the agent's radius, the
  // distance field is measured on what remains, and the regions are grown from that field. The ||
  // chain stops at the first stage that fails.
  if (!rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf) || !rcBuildDistanceField(&ctx, *chf) ||
      !rcBuildRegions(&ctx, *chf, 0, cfg.minRegionArea, cfg.mergeRegionArea))
    BadBuild("region partition failed");
  RcPtr<rcContourSet> cset(rcAllocContourSet());
  if (!cset || !rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *cset))
    BadBuild("contours failed");
  RcPtr<rcPolyMesh> pmesh(rcAllocPolyMesh());
  if (!pmesh || !rcBuildPolyMesh(&ctx, *cset, cfg.maxVertsPerPoly, *pmesh)) BadBuild("polygon mesh failed");
  RcPtr<rcPolyMeshDetail> dmesh(rcAllocPolyMeshDetail());
  if (!dmesh || !rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *dmesh))
    BadBuild("detail mesh failed");
  if (pmesh->npolys == 0) return result;
  for (int i = 0; i < pmesh->npolys; ++i) {
    // Undoes the shift by one and gives each polygon the flag bit of its area, so an area mask can
    // serve directly as Detour's include flags. A stored 4 becomes area 3 with flag 1 << 3 = 8.
    const int area = pmesh->areas[i] - 1;  // back from Recast's numbering
    pmesh->areas[i] = static_cast<unsigned char>(area);
    pmesh->flags[i] = static_cast<unsigned short>(1u << area);
  }

  dtNavMeshCreateParams params{};
  params.verts = pmesh->verts;
  params.vertCount = pmesh->nverts;
  params.polys = pmesh->polys;
  params.polyAreas = pmesh->areas;
  params.polyFlags = pmesh->flags;
  params.polyCount = pmesh->npolys;
  params.nvp = pmesh->nvp;
  params.detailMeshes = dmesh->meshes;
  params.detailVerts = dmesh->verts;
  params.detailVertsCount = dmesh->nverts;
  params.detailTris = dmesh->tris;
  params.detailTriCount = dmesh->ntris;
  // Detour takes the agent's size in world units, unlike the voxel counts that cfg holds.
  params.walkableHeight = s.agentHeight;
  params.walkableRadius = s.agentRadius;
  params.walkableClimb = s.agentClimb;
  rcVcopy(params.bmin, pmesh->bmin);
  rcVcopy(params.bmax, pmesh->bmax);
  params.cs = cfg.cs;
  params.ch = cfg.ch;
  params.buildBvTree = true;
  unsigned char* blob = nullptr;
  int blobSize = 0;
  if (!dtCreateNavMeshData(&params, &blob, &blobSize)) BadBuild("Detour could not pack the mesh");
  result->impl_->tile.assign(blob, blob + blobSize);
  dtFree(blob);
  ValidateTile(result->impl_->tile.data(), result->impl_->tile.size());  // what a reload would refuse
  result->impl_->Load();
  return result;
}

// ---- queries

namespace {

struct Instance {
  engine::Ref<NavMeshData> data;
};

std::map<int, Instance>& Instances() {
  static std::map<int, Instance> m;
  return m;
}
// Handles start at 1 and only count up, which leaves 0 free to mean that nothing was registered.
int& NextInstance() {
  static int n = 1;
  return n;
}

// Bit n of the mask admits area n, matching the flags set in Build: mask 9 admits areas 0 and 3,
// and -1 admits all 16. Bits above the low 16 are dropped.
dtQueryFilter FilterFor(std::int32_t areaMask) {
  dtQueryFilter f;
  f.setIncludeFlags(static_cast<unsigned short>(static_cast<std::uint32_t>(areaMask) & 0xffffu));
  f.setExcludeFlags(0);
  return f;
}

// The polygon point nearest `pos` within `reach` over every instance. The polygons are
// gathered in the query box cut down to the mesh's bounds, so neither a far position nor
// an unbounded reach turns into Detour's tile coordinates.
struct Located {
  // Null means nothing was found. Otherwise it is borrowed from a registered instance, so a
  // Located should not outlive the query that made it.
  const NavMeshData::Impl* mesh = nullptr;
  dtPolyRef ref = 0;
  float point[3] = {0, 0, 0};
  float distance2 = FLT_MAX;
};

constexpr float kBoundsMargin = 1.0f;
// Detour's closest-point search overflows on positions this far from a mesh.
constexpr float kMaxQueryDistance = 1e6f;

Located Locate(const Vector3& pos, float reach, const dtQueryFilter& filter) {
  Located best;
  const float at[3] = {pos.x, pos.y, pos.z};
  static std::vector<dtPolyRef> refs;  // queries run on the main thread; kept between them
  for (auto& [id, inst] : Instances()) {
    if (!engine::EngineObject::IsAlive(inst.data.get())) continue;
    const NavMeshData::Impl& m = inst.data->impl();
    if (!m.query) continue;
    const Vector3 mn = m.bounds.min(), mx = m.bounds.max();
    const float bounds[2][3] = {{mn.x, mn.y, mn.z}, {mx.x, mx.y, mx.z}};
    float lo[3], hi[3];
    bool empty = false;
    for (int k = 0; k < 3; ++k) {
      const float bmin = bounds[0][k] - kBoundsMargin, bmax = bounds[1][k] + kBoundsMargin;
      // Clips the search box to the mesh's widened bounds. For x = 100, reach 2 and a mesh from 0
      // to 50, lo is 98 and hi is 51, so the mesh is skipped. An infinite reach simply becomes the
      // bounds.
      lo[k] = std::max(at[k] - reach, bmin);
      hi[k] = std::min(at[k] + reach, bmax);
      empty = empty || !(lo[k] <= hi[k]);
    }
    if (empty || m.bounds.SqrDistance(pos) > kMaxQueryDistance * kMaxQueryDistance) continue;
    float center[3], half[3];
    for (int k = 0; k < 3; ++k) {
      center[k] = 0.5f * (lo[k] + hi[k]);
      half[k] = 0.5f * (hi[k] - lo[k]);
    }
    // Room for each polygon of the mesh means the query cannot cut its result short. The buffer
    // only grows, so later queries on smaller meshes allocate nothing.
    if (refs.size() < static_cast<std::size_t>(std::max(m.polygons, 1)))
      refs.resize(static_cast<std::size_t>(std::max(m.polygons, 1)));
    int n = 0;
    if (dtStatusFailed(m.query->queryPolygons(center, half, &filter, refs.data(), &n, static_cast<int>(refs.size()))))
      continue;
    for (int i = 0; i < n; ++i) {
      float closest[3];
      bool over = false;  // Detour writes it unconditionally
      if (dtStatusFailed(m.query->closestPointOnPoly(refs[static_cast<std::size_t>(i)], at, closest, &over)))
        continue;
      const float d2 = dtVdistSqr(at, closest);
      // The strict comparison keeps the first of equally near points, which favours the lower
      // instance handle because the map is ordered.
      if (d2 < best.distance2) {
        best.mesh = &m;
        best.ref = refs[static_cast<std::size_t>(i)];
        dtVcopy(best.point, closest);
        best.distance2 = d2;
      }
    }
  }
  // The box search also gathers polygons near its corners. With reach 2, a point 1.5 away in both
  // x and z lies inside the box but is about 2.12 away, so it is dropped here.
  if (best.mesh != nullptr && std::sqrt(best.distance2) > reach) return Located{};
  return best;
}

// Gives the area as a mask bit in the layout FilterFor reads, or 0 when the polygon's area cannot
// be read.
std::int32_t AreaBit(const NavMeshData::Impl& m, dtPolyRef ref) {
  unsigned char area = 0;
  if (dtStatusFailed(m.mesh->getPolyArea(ref, &area)) || area >= kNavMeshAreaCount) return 0;
  return static_cast<std::int32_t>(1u << area);
}

Vector3 V(const float* f) { return Vector3{f[0], f[1], f[2]}; }

// The upward normal of a polygon's plane (Newell's method over its outline).
Vector3 PolygonNormal(const NavMeshData::Impl& m, dtPolyRef ref) {
  const dtMeshTile* tile = nullptr;
  const dtPoly* poly = nullptr;
  if (dtStatusFailed(m.mesh->getTileAndPolyByRef(ref, &tile, &poly))) return Vector3{0, 1, 0};
  Vector3 n{0, 0, 0};
  for (int i = 0; i < poly->vertCount; ++i) {
    const float* a = &tile->verts[poly->verts[i] * 3];
    const float* b = &tile->verts[poly->verts[(i + 1) % poly->vertCount] * 3];
    n.x += (a[1] - b[1]) * (a[2] + b[2]);
    n.y += (a[2] - b[2]) * (a[0] + b[0]);
    n.z += (a[0] - b[0]) * (a[1] + b[1]);
  }
  // The sum's sign follows the winding. A flat unit square gives y = 2 one way round and -2 the
  // other, and the flip makes both point up. A zero sum falls back to straight up.
  if (n.y < 0) n = n * -1.0f;
  return n.sqrMagnitude() > 0 ? n.normalized() : Vector3{0, 1, 0};
}

bool ValidPosition(const Vector3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

// Adding the same data twice gives two handles that are removed separately. Data that is not alive
// is not registered and gives 0.
int NavMesh::AddNavMeshData(NavMeshData* data) {
  if (!engine::EngineObject::IsAlive(data)) return 0;
  const int id = NextInstance()++;
  Instances()[id] = Instance{engine::Ref<NavMeshData>(data)};
  return id;
}

void NavMesh::RemoveNavMeshData(int instance) { Instances().erase(instance); }

void NavMesh::RemoveAllNavMeshData() { Instances().clear(); }

bool NavMesh::SamplePosition(const Vector3& sourcePosition, NavMeshHit& hit, float maxDistance,
                             std::int32_t areaMask) {
  hit = NavMeshHit{};
  // Refuses a NaN distance as well as a negative one. Infinity is allowed, because Locate clips
  // the search to each mesh's bounds.
  if (!ValidPosition(sourcePosition) || !(maxDistance >= 0)) return false;
  const Located at = Locate(sourcePosition, maxDistance, FilterFor(areaMask));
  if (at.mesh == nullptr) return false;
  hit.position = V(at.point);
  hit.normal = PolygonNormal(*at.mesh, at.ref);
  hit.distance = std::sqrt(at.distance2);
  hit.mask = AreaBit(*at.mesh, at.ref);
  hit.hit = true;
  return true;
}

bool NavMesh::FindClosestEdge(const Vector3& sourcePosition, NavMeshHit& hit, std::int32_t areaMask) {
  hit = NavMeshHit{};
  if (!ValidPosition(sourcePosition)) return false;
  const dtQueryFilter filter = FilterFor(areaMask);
  const Located at = Locate(sourcePosition, kLocateDistance, filter);
  if (at.mesh == nullptr) return false;
  const Bounds b = at.mesh->bounds;
  // More than twice the mesh's diagonal, so the search radius cannot be what hides an edge: a mesh
  // of size (3, 0, 4) has diagonal 5 and gets radius 11.
  const float radius = 2.0f * b.size().magnitude() + 1.0f;
  float distance = 0, point[3], normal[3];
  if (dtStatusFailed(at.mesh->query->findDistanceToWall(at.ref, at.point, radius, &filter, &distance, point, normal)))
    return false;
  hit.position = V(point);
  hit.normal = V(normal);
  // Measured from the located point on the mesh, not from sourcePosition, which may be up to
  // kLocateDistance away from it. The mask below likewise describes the starting polygon.
  hit.distance = distance;
  hit.mask = AreaBit(*at.mesh, at.ref);
  hit.hit = true;
  return true;
}

// Returns true when the way is blocked and false when the target is reached. A failure inside
// Detour also returns false, but leaves hit.position at its default.
bool NavMesh::Raycast(const Vector3& sourcePosition, const Vector3& targetPosition, NavMeshHit& hit,
                      std::int32_t areaMask) {
  hit = NavMeshHit{};
  if (!ValidPosition(sourcePosition) || !ValidPosition(targetPosition)) return false;
  const dtQueryFilter filter = FilterFor(areaMask);
  const Located at = Locate(sourcePosition, kLocateDistance, filter);
  // A start with no mesh within kLocateDistance counts as blocked on the spot, at distance 0 and
  // with an empty mask.
  if (at.mesh == nullptr) {
    hit.position = sourcePosition;
    hit.hit = true;
    return true;
  }
  const float end[3] = {targetPosition.x, targetPosition.y, targetPosition.z};
  float t = 0, normal[3] = {0, 0, 0};
  dtPolyRef path[kMaxRaycastPath];
  int count = 0;
  if (dtStatusFailed(at.mesh->query->raycast(at.ref, at.point, end, &filter, &t, normal, path, &count,
                                             kMaxRaycastPath)))
    return false;
  const dtPolyRef last = count > 0 ? path[count - 1] : at.ref;
  hit.mask = AreaBit(*at.mesh, last);
  // Detour reports FLT_MAX when no wall was met; otherwise t is the fraction of the way covered.
  // Hence hit.hit stays false here, although the position, distance and mask are filled in.
  if (t == FLT_MAX) {  // reached the target
    hit.position = targetPosition;
    hit.distance = (targetPosition - V(at.point)).magnitude();
    return false;
  }
  float p[3];
  // The ray is traced in the ground plane, so the interpolated height can be off the surface. From
  // x = 0 to 10 with t = 0.4 the stop is at x = 4, and its y is then taken from the last polygon
  // if Detour can give it.
  dtVlerp(p, at.point, end, t);
  float h = p[1];
  if (dtStatusSucceed(at.mesh->query->getPolyHeight(last, p, &h))) p[1] = h;
  hit.position = V(p);
  hit.normal = V(normal);
  hit.distance = (hit.position - V(at.point)).magnitude();
  hit.hit = true;
  return true;
}

// ---- scene sources

namespace {

void AddBox(NavMeshBuildSource& out, const Pose& pose, Vector3 center, Vector3 half) {
  const int base = static_cast<int>(out.vertices.size());
  // The bits of i choose the side on each axis: 1 for x, 2 for y, 4 for z. Corner 5 is +x, -y, +z.
  // Scale is applied before rotation, and the position is added last.
  for (int i = 0; i < 8; ++i) {
    const Vector3 local{center.x + ((i & 1) ? half.x : -half.x), center.y + ((i & 2) ? half.y : -half.y),
                        center.z + ((i & 4) ? half.z : -half.z)};
    const Vector3 scaled{local.x * pose.scale.x, local.y * pose.scale.y, local.z * pose.scale.z};
    out.vertices.push_back(pose.position + pose.rotation * scaled);
  }
  // Faces as corner quads; each triangle is wound to face away from the box's centre.
  static constexpr int kFaces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
  Vector3 mid{0, 0, 0};
  for (int i = 0; i < 8; ++i) mid = mid + out.vertices[static_cast<std::size_t>(base + i)] * 0.125f;
  for (const auto& f : kFaces) {
    const int quad[2][3] = {{f[0], f[1], f[2]}, {f[0], f[2], f[3]}};
    for (const auto& tri : quad) {
      const Vector3& a = out.vertices[static_cast<std::size_t>(base + tri[0])];
      const Vector3& b = out.vertices[static_cast<std::size_t>(base + tri[1])];
      const Vector3& c = out.vertices[static_cast<std::size_t>(base + tri[2])];
      // Compares the triangle's normal with the direction from the box's middle to the triangle's
      // centre, and swaps two corners if they disagree. This holds under mirroring scales too.
      // Winding matters because Recast judges slope by the normal, so a top face wound downwards
      // would not be walkable.
      const bool outward = Vector3::Dot(Vector3::Cross(b - a, c - a), (a + b + c) * (1.0f / 3) - mid) >= 0;
      out.indices.insert(out.indices.end(), {base + tri[0], base + (outward ? tri[1] : tri[2]),
                                             base + (outward ? tri[2] : tri[1])});
    }
  }
}

// Appends the shape's triangles in world space. Spheres and capsules are approximated by the boxes
// that enclose them, and mesh shapes contribute their own triangles.
void AddShape(NavMeshBuildSource& out, const ColliderShape& s, const Pose& pose) {
  switch (s.kind) {
    case ShapeKind::Box:
      AddBox(out, pose, s.center, s.size * 0.5f);
      break;
    case ShapeKind::Sphere:
      AddBox(out, pose, s.center, Vector3{s.radius, s.radius, s.radius});
      break;
    case ShapeKind::Capsule: {
      // A capsule is never shorter than its two caps: height 1 with radius 1 gives a half length
      // of 1, not 0.5.
      const float half = std::max(s.height * 0.5f, s.radius);
      Vector3 e{s.radius, s.radius, s.radius};
      (s.direction == CapsuleDirection::X ? e.x : s.direction == CapsuleDirection::Y ? e.y : e.z) = half;
      AddBox(out, pose, s.center, e);
      break;
    }
    case ShapeKind::ConvexMesh:
    case ShapeKind::TriangleMesh: {
      if (!s.mesh) break;
      const int base = static_cast<int>(out.vertices.size());
      for (const Vector3& v : s.mesh->vertices) {
        const Vector3 scaled{v.x * pose.scale.x, v.y * pose.scale.y, v.z * pose.scale.z};
        out.vertices.push_back(pose.position + pose.rotation * scaled);
      }
      const std::size_t n = s.mesh->vertices.size();
      // Indices left over after the last whole triple are ignored, so 7 indices give 2 triangles.
      for (std::size_t i = 0; i + 2 < s.mesh->indices.size(); i += 3) {
        const std::int32_t* t = &s.mesh->indices[i];
        // Skips only the bad triangle; passed on, its index would make Build throw for the whole
        // source.
        if (t[0] < 0 || t[1] < 0 || t[2] < 0 || static_cast<std::size_t>(t[0]) >= n ||
            static_cast<std::size_t>(t[1]) >= n || static_cast<std::size_t>(t[2]) >= n)
          continue;
        out.indices.insert(out.indices.end(), {base + t[0], base + t[1], base + t[2]});
      }
      break;
    }
  }
}

}  // namespace

std::vector<NavMeshBuildSource> NavMesh::CollectSources(std::int32_t layerMask, int defaultArea) {
  // Poses are read from the physics world below, so transforms changed since the last step have to
  // reach it first.
  Physics::SyncTransforms();
  PhysicsWorld& world = Physics::world();
  std::map<int, NavMeshBuildSource> byArea;
  for (Collider* c : engine::EngineObject::FindObjectsByType<Collider>()) {
    if (!c->isActiveAndEnabled() || c->isTrigger() || c->id() == kNoCollider) continue;
    // Layer n needs bit n of the mask, so layer 3 needs bit value 8. Masking with 31 keeps the
    // shift within 32 bits.
    if (!(static_cast<std::uint32_t>(layerMask) & (1u << (c->sceneObject()->layer() & 31)))) continue;
    int area = defaultArea;
    // A modifier on the object or a parent either leaves the collider out or replaces the default
    // area.
    if (NavMeshModifier* m = c->sceneObject()->GetComponentInParent<NavMeshModifier>()) {
      if (m->ignoreFromBuild) continue;
      area = m->area;
    }
    const ColliderShape* shape = world.GetColliderShape(c->id());
    if (shape == nullptr) continue;
    // Colliders of the same area share one source, and the map returns the sources in ascending
    // area order. Area numbers are not checked until Build.
    NavMeshBuildSource& src = byArea[area];
    src.area = area;
    AddShape(src, *shape, world.GetColliderPose(c->id()));
  }
  std::vector<NavMeshBuildSource> out;
  for (auto& [area, src] : byArea) out.push_back(std::move(src));
  return out;
}

// ---- the surface component

NavMeshSurface::~NavMeshSurface() { RemoveData(); }

void NavMeshSurface::OnEnable() { AddData(); }
void NavMeshSurface::OnDisable() { RemoveData(); }

void NavMeshSurface::AddData() {
  // Dropping the old registration first means a surface never holds two, so AddData can be called
  // again after a data change or a repeated enable.
  RemoveData();
  // On an inactive surface the data is only stored, and OnEnable registers it later.
  if (data_ && isActiveAndEnabled()) instance_ = NavMesh::AddNavMeshData(data_.get());
}

void NavMeshSurface::RemoveData() {
  if (instance_ != 0) NavMesh::RemoveNavMeshData(instance_);
  instance_ = 0;
}

void NavMeshSurface::SetNavMeshData(NavMeshData* data) {
  CheckAlive();
  data_ = engine::Ref<NavMeshData>(data);
  AddData();
}

void NavMeshSurface::BuildNavMesh() {
  CheckAlive();
  // Build finishes before SetNavMeshData is entered, so if it throws, the previous mesh stays
  // registered. The temporary reference lives until the end of the statement, by which time data_
  // holds its own.
  SetNavMeshData(NavMeshData::Build(NavMesh::CollectSources(layerMask, defaultArea), settings).get());
}

}  // namespace corvend::physics
