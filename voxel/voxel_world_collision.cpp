/*
 * Turns a chunk's voxels into box colliders on its scene object and patches those boxes when a
 * single voxel changes. A full build reads which cells are solid, merges them greedily into
 * non-overlapping boxes, then fits the chunk's collider list to that result, reusing boxes already
 * there. Temporary edits skip the voxel data: they append a unit box, or split the box covering a
 * voxel into up to six smaller ones. Both paths share the chunk's collider list, so the next full
 * build replaces temporary edits with what the voxels say.
 */
#include "voxel/voxel_world_collision.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/application.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/physics.h"

namespace corvend::voxel {

namespace {

using UsedMask = VoxelWorldCollision::UsedMask;

// Cells whose voxel is not 0 and of collision type Solid, read once per build.
UsedMask SolidCells(const Chunk& chunk) {
  // Solidity comes from the block definition's collision type, not from bit 15 of the voxel.
  // Without a world or block registry the mask stays empty, so a build yields no boxes; ids beyond
  // the table count as not solid.
  UsedMask solid{};
  const VoxelWorld* world = chunk.world();
  if (!world || !world->voxelBlocks) return solid;
  const BlockTable& table = world->voxelBlocks->currentTable();
  for (int i = 0; i < Chunk::kVoxels; ++i) {
    const std::uint16_t v = chunk.readWriteVoxel[static_cast<std::size_t>(i)];
    if (v == 0) continue;
    const std::size_t id = v & VoxelBlocks::kBlockBitMask;
    if (id >= table.blocks.size()) continue;
    const BlockDefinition* b = table.blocks[id].get();
    solid[static_cast<std::size_t>(i)] = b && b->definition && b->definition->collisionType == CollisionType::Solid;
  }
  return solid;
}

// Growth tests over one chunk's masks. It holds references, so cells marked in `used` during a
// build are seen by the next test. A target of 0 accepts any solid voxel; otherwise the whole
// 16-bit value must match, flip bits included.
struct Cells {
  const Chunk& chunk;
  const UsedMask& solid;
  const UsedMask& used;
  std::uint16_t target;
  bool Qualifies(int x, int y, int z) const {
    const auto i = static_cast<std::size_t>(VoxelWorldCollision::GetUsedVoxelIndex(x, y, z));
    return !used[i] && solid[i] && (target == 0 || chunk.readWriteVoxel[i] == target);
  }
  // Every cell of the slab x = at, y in [y0, y1), z in [z0, z1) (axes permuted by caller).
  template <class F>
  static bool All(int a0, int a1, int b0, int b1, F f) {
    for (int a = a0; a < a1; ++a)
      for (int b = b0; b < b1; ++b)
        if (!f(a, b)) return false;
    return true;
  }
  bool GrowX(Vector3Int o, Vector3Int s) const {
    // The slab tested is the one just past the box's far side. The bound is checked first, so no
    // index outside the chunk is formed.
    const int x = o.x + s.x;
    return x < 16 && All(o.y, o.y + s.y, o.z, o.z + s.z, [&](int y, int z) { return Qualifies(x, y, z); });
  }
  bool GrowY(Vector3Int o, Vector3Int s) const {
    const int y = o.y + s.y;
    return y < 16 && All(o.x, o.x + s.x, o.z, o.z + s.z, [&](int x, int z) { return Qualifies(x, y, z); });
  }
  bool GrowZ(Vector3Int o, Vector3Int s) const {
    const int z = o.z + s.z;
    return z < 16 && All(o.x, o.x + s.x, o.y, o.y + s.y, [&](int x, int y) { return Qualifies(x, y, z); });
  }
};

// Takes a box out of the world at once (a deferred destroy alone would leave it colliding
// until the end of the frame) and destroys it.
void Retire(physics::BoxCollider* box, bool deferred) {
  if (!engine::EngineObject::IsAlive(box)) return;
  box->SetEnabled(false);
  if (deferred)
    engine::EngineObject::Destroy(box);
  else
    engine::EngineObject::DestroyImmediate(box);
}

// A box pending destruction must go too: reusing it would leave a hole once it disappears.
void DropMissing(Chunk& chunk) {
  std::erase_if(chunk.colliders, [](const Ref<physics::BoxCollider>& c) {
    return !engine::EngineObject::IsAlive(c.get()) || c->IsPendingDestroy();
  });
}

}  // namespace

// These three single-step tests rebuild the solid mask of 4096 cells on each call;
// BuildDescriptors makes it once and uses Cells directly.
bool VoxelWorldCollision::GrowX(Vector3Int origin, Vector3Int size, const Chunk& chunk, std::uint16_t targetVoxel,
                                const UsedMask& used) {
  const UsedMask solid = SolidCells(chunk);
  return Cells{chunk, solid, used, targetVoxel}.GrowX(origin, size);
}
bool VoxelWorldCollision::GrowY(Vector3Int origin, Vector3Int size, const Chunk& chunk, std::uint16_t targetVoxel,
                                const UsedMask& used) {
  const UsedMask solid = SolidCells(chunk);
  return Cells{chunk, solid, used, targetVoxel}.GrowY(origin, size);
}
bool VoxelWorldCollision::GrowZ(Vector3Int origin, Vector3Int size, const Chunk& chunk, std::uint16_t targetVoxel,
                                const UsedMask& used) {
  const UsedMask solid = SolidCells(chunk);
  return Cells{chunk, solid, used, targetVoxel}.GrowZ(origin, size);
}

// Greedy merge in x, y, z scan order: each unclaimed solid cell seeds a box that grows along y,
// then x, then z, towards higher coordinates only. With (0,0,0), (1,0,0) and (0,1,0) solid, the
// first box grows to 1 x 2 x 1, cannot grow in x because (1,1,0) is empty, and (1,0,0) becomes its
// own box.
std::vector<VoxelWorldCollision::CollisionDescriptor> VoxelWorldCollision::BuildDescriptors(const Chunk& chunk) {
  std::vector<CollisionDescriptor> out;
  const UsedMask solid = SolidCells(chunk);
  UsedMask used{};
  const Cells cells{chunk, solid, used, 0};
  const Vector3Int base = chunk.bottomLeftInt();
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) {
        if (!cells.Qualifies(x, y, z)) continue;
        const Vector3Int o{x, y, z};
        Vector3Int s{1, 1, 1};
        while (cells.GrowY(o, s)) ++s.y;
        while (cells.GrowX(o, s)) ++s.x;
        while (cells.GrowZ(o, s)) ++s.z;
        // Claiming the cells keeps later seeds and growth out of this box, so boxes never overlap.
        for (int i = o.x; i < o.x + s.x; ++i)
          for (int j = o.y; j < o.y + s.y; ++j)
            for (int k = o.z; k < o.z + s.z; ++k) SetVoxelUsed(used, i, j, k);
        // Centres are in voxel space, not chunk-local: base -16, offset 3 and length 4 give -13 +
        // 2 = -11, a span from -13 to -9.
        const auto c = [](int b, int l, int n) { return static_cast<float>(b + l) + static_cast<float>(n) * 0.5f; };
        out.push_back({Vector3(c(base.x, o.x, s.x), c(base.y, o.y, s.y), c(base.z, o.z, s.z)), s});
      }
  return out;
}

// Does nothing without a live scene object. Afterwards the list holds one collider per descriptor,
// in build order.
void VoxelWorldCollision::MakeCollision(Chunk& chunk) {
  if (!chunk.HasSceneObject()) return;
  const std::vector<CollisionDescriptor> boxes = BuildDescriptors(chunk);
  // Must run before the reuse count, since the loop below dereferences those entries unchecked.
  DropMissing(chunk);
  const std::size_t reused = std::min(boxes.size(), chunk.colliders.size());
  for (std::size_t i = 0; i < reused; ++i) {
    physics::BoxCollider& box = *chunk.colliders[i];
    box.SetSize(Vector3(static_cast<float>(boxes[i].size.x), static_cast<float>(boxes[i].size.y),
                        static_cast<float>(boxes[i].size.z)));
    box.SetCenter(boxes[i].position);
    box.SetEnabled(true);  // a snapshot load may have switched it off
  }
  for (std::size_t i = reused; i < boxes.size(); ++i) MakeCollider(chunk, boxes[i].position, boxes[i].size);
  // Surplus boxes are retired while the list still refers to them, then cut off its end.
  for (std::size_t i = boxes.size(); i < chunk.colliders.size(); ++i) Retire(chunk.colliders[i].get(), true);
  if (chunk.colliders.size() > boxes.size()) chunk.colliders.resize(boxes.size());
}

// Removes the box colliders found on the object, whether listed or not. The list is emptied even
// when the object is gone, so no stale entries remain.
void VoxelWorldCollision::ClearCollision(Chunk& chunk) {
  chunk.colliders.clear();
  if (!chunk.HasSceneObject()) return;
  const bool deferred = engine::Application::isPlaying();
  for (physics::BoxCollider* box : chunk.obj->GetComponents<physics::BoxCollider>()) Retire(box, deferred);
}

// Returns null without a live scene object. The new box joins the end of the list, which is how
// later rebuilds and cuts find it.
physics::BoxCollider* VoxelWorldCollision::MakeCollider(Chunk& chunk, Vector3 centre, Vector3Int size) {
  if (!chunk.HasSceneObject()) return nullptr;
  auto* box = chunk.obj->AddComponent<physics::BoxCollider>();
  box->SetSize(Vector3(static_cast<float>(size.x), static_cast<float>(size.y), static_cast<float>(size.z)));
  box->SetCenter(centre);
  chunk.colliders.emplace_back(box);
  return box;
}

// Expects p to be a voxel centre in voxel space. Leaves everything as it was when none of the
// chunk's boxes is found there.
void VoxelWorldCollision::RemoveSingleVoxelCollision(Chunk& chunk, Vector3 p) {
  if (!chunk.HasSceneObject()) return;
  engine::Transform* t = chunk.obj->transform();
  // Only the chunk's own boxes are cut: another object's box on the layer is not ours to
  // replace, so a few results are taken and the first of the chunk's is used.
  std::array<physics::Collider*, 8> hits{};
  // An extent of a third is less than half a voxel, so at unit scale the probe does not reach
  // boxes of neighbouring voxels.
  const int n = physics::Physics::OverlapBoxNonAlloc(t->TransformPoint(p), Vector3(1.0f, 1.0f, 1.0f) / 3.0f, hits,
                                                     t->rotation(), 1 << chunk.obj->layer(),
                                                     physics::QueryTriggerInteraction::Ignore);
  physics::BoxCollider* box = nullptr;
  for (int i = 0; i < n && !box; ++i)
    for (const Ref<physics::BoxCollider>& c : chunk.colliders)
      if (c.get() == hits[static_cast<std::size_t>(i)]) {
        box = c.get();
        break;
      }
  if (!box) return;
  // M is the box's minimum corner. As p is a voxel centre, p - M lies near k + 0.5, so flooring
  // tolerates small rounding errors and gives the voxel's offset within the box.
  const Vector3 S = box->size(), C = box->center(), M = C - S * 0.5f;
  const int ox = static_cast<int>(std::floor(p.x - M.x)), oy = static_cast<int>(std::floor(p.y - M.y)),
            oz = static_cast<int>(std::floor(p.z - M.z));
  const float sx = S.x, sy = S.y, sz = S.z;
  const float fx = static_cast<float>(ox), fy = static_cast<float>(oy), fz = static_cast<float>(oz);
  // Pieces with any side below one voxel are dropped.
  auto add = [&](float w, float h, float d, Vector3 centre) {
    const Vector3Int size{static_cast<int>(std::floor(w)), static_cast<int>(std::floor(h)),
                          static_cast<int>(std::floor(d))};
    if (size.x > 0 && size.y > 0 && size.z > 0) MakeCollider(chunk, centre, size);
  };
  Ref<physics::BoxCollider> keep(box);  // the list may reallocate while boxes are added
  // The x pieces keep the full y and z size, the y pieces are one voxel wide in x, and the z
  // pieces one voxel in x and y, so none overlap. Cutting the middle of a 3 x 3 x 3 box gives 9 +
  // 9 + 3 + 3 + 1 + 1 = 26 cells. Along x, size 4 with offset 2 leaves widths 2 and 1, centred 1
  // and 3.5 from M.
  if (ox > 0) add(fx, sy, sz, Vector3(M.x + fx / 2, C.y, C.z));
  if (fx < sx - 1) add(sx - fx - 1, sy, sz, Vector3(M.x + (fx + 1) + (sx - fx - 1) / 2, C.y, C.z));
  const float X = M.x + fx + 0.5f;
  if (oy > 0) add(1, fy, sz, Vector3(X, M.y + fy / 2, C.z));
  if (fy < sy - 1) add(1, sy - fy - 1, sz, Vector3(X, M.y + (fy + 1) + (sy - fy - 1) / 2, C.z));
  if (oz > 0) add(1, 1, fz, Vector3(X, M.y + fy + 0.5f, M.z + fz / 2));
  if (fz < sz - 1) add(1, 1, sz - fz - 1, Vector3(X, M.y + fy + 0.5f, M.z + (fz + 1) + (sz - fz - 1) / 2));
  // The list gives up its reference here; `keep` still holds the box for Retire.
  std::erase_if(chunk.colliders, [&](const Ref<physics::BoxCollider>& c) { return c.get() == box; });
  Retire(box, true);
}

// --- Chunk and world entry points ------------------------------------------------------

void Chunk::MainthreadForceCollisionRebuild() {
  // Clearing first empties the list, so MakeCollision reuses nothing and adds fresh boxes.
  VoxelWorldCollision::ClearCollision(*this);
  VoxelWorldCollision::MakeCollision(*this);
}

// Any position inside a voxel is moved to its centre, as the cut requires: -0.2 floors to -1 and
// becomes -0.5.
void Chunk::WriteTemporaryCollision(Vector3 position, bool hasCollision) {
  const Vector3Int v = VoxelWorld::FloorToVoxel(position, "WriteTemporaryCollision");
  const Vector3 p(static_cast<float>(v.x) + 0.5f, static_cast<float>(v.y) + 0.5f, static_cast<float>(v.z) + 0.5f);
  if (hasCollision)
    VoxelWorldCollision::MakeCollider(*this, p, {1, 1, 1});
  else
    VoxelWorldCollision::RemoveSingleVoxelCollision(*this, p);
}

void VoxelWorld::WriteTemporaryVoxelCollisionAt(Vector3 position, std::uint16_t value) {
  const Vector3Int v = FloorToVoxel(position, "WriteTemporaryVoxelCollisionAt");
  Chunk* chunk = FindChunk(WorldPosToChunkKey(v));
  if (!chunk) return;
  // A value of 0 passes through to cut the voxel out; other values that are not of type Solid
  // change nothing, even where a box already exists.
  if (value != 0 && GetCollisionType(value) != CollisionType::Solid) return;
  chunk->WriteTemporaryCollision(position, value != 0);
}

}  // namespace corvend::voxel
