/*
 * Keeps, per tick, the scene-space bounds of the enabled boxes of recorded chunks and writes them
 * back into live chunks on request. AddChunkSnapshot gathers the chunks of one tick under one
 * entry; LoadSnapshot picks one entry near a voxel, raises the stored placements, then overwrites
 * the chunks' colliders. Voxels themselves are not touched here, so a later collision rebuild
 * brings the present shape back. DiscardSnapshotsBehindTick bounds the growth of both stores.
 */
#include "voxel/voxel_rollback_manager.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::voxel {

namespace {

std::string KeyText(Vector3Int k) {
  return "(" + std::to_string(k.x) + ", " + std::to_string(k.y) + ", " + std::to_string(k.z) + ")";
}

// A scene-space box as a centre and size in the chunk object's space (exact when the
// object is not rotated).
void PlaceBox(physics::BoxCollider& box, const engine::Transform& t, const engine::Bounds& b) {
  // Bounds sizes are positive, so a mirrored (negative) scale counts by magnitude: extent 0.5
  // under scale -2 gives size 0.5. A zero scale leaves the size undivided.
  const Vector3 scale = t.lossyScale();
  auto unscale = [](float v, float s) { return s != 0 ? v / std::fabs(s) : v; };
  box.SetSize(Vector3(unscale(2 * b.extents.x, scale.x), unscale(2 * b.extents.y, scale.y),
                      unscale(2 * b.extents.z, scale.z)));
  box.SetCenter(t.InverseTransformPoint(b.center));
}

}  // namespace

void VoxelRollbackManager::OnEnable() {
  if (!voxelWorld) return;
  // The token belongs to this world's event; keeping the world lets OnDisable unsubscribe there
  // even if voxelWorld has since been reassigned.
  subscribed_ = voxelWorld;
  token_ = subscribed_->BeforeVoxelPlaced.Add([this](std::uint16_t v, Vector3Int p) { OnBeforeVoxelPlaced(v, p); });
}

void VoxelRollbackManager::OnDisable() {
  if (!subscribed_) return;
  subscribed_->BeforeVoxelPlaced.Remove(token_);
  subscribed_.reset();
}

void VoxelRollbackManager::AddChunkSnapshot(std::uint32_t tick, Chunk& chunk) {
  WorldSnapshot* snapshot = const_cast<WorldSnapshot*>(TryGetWorldSnapshot(tick));
  if (!snapshot) snapshot = &_worldSnapshots.emplace_back(WorldSnapshot{tick, {}});
  ChunkSnapshot record{chunk.chunkKey(), {}};
  // A disabled box is no part of the chunk's shape at this tick.
  for (const Ref<physics::BoxCollider>& box : chunk.colliders)
    if (engine::EngineObject::IsAlive(box.get()) && box->enabled()) record.BoxColliders.push_back(box->bounds());
  // A chunk without enabled boxes still gets an empty record, so loading it switches its present
  // boxes off.
  snapshot->Chunks[record.ChunkPos] = std::move(record);
}

const VoxelRollbackManager::WorldSnapshot* VoxelRollbackManager::TryGetWorldSnapshot(std::uint32_t tick) const {
  for (auto it = _worldSnapshots.rbegin(); it != _worldSnapshots.rend(); ++it)
    if (it->Tick == tick) return &*it;
  return nullptr;
}

bool VoxelRollbackManager::IsWorldSnapshotRelevant(const WorldSnapshot& snapshot, Vector3Int voxelPos) {
  const Vector3Int k = VoxelWorld::WorldPosToChunkKey(voxelPos);
  for (const auto& [key, chunk] : snapshot.Chunks) {
    // Subtracting in 64 bits keeps far-apart keys from overflowing int. Offset (-1, 0, 0) sums to
    // 1 and passes; (1, 1, 0) sums to 2 and does not.
    const auto d = [](int a, int b) {
      const long long v = static_cast<long long>(a) - b;
      return v * v;
    };
    if (d(key.x, k.x) + d(key.y, k.y) + d(key.z, k.z) <= 1) return true;
  }
  return false;
}

bool VoxelRollbackManager::LoadSnapshot(std::uint32_t tick, Vector3Int voxelPos) {
  const WorldSnapshot* taken = nullptr;
  // Walks back in creation order, so an older snapshot is used when newer ones hold no chunk near
  // the voxel.
  for (auto it = _worldSnapshots.rbegin(); it != _worldSnapshots.rend() && !taken; ++it)
    if (it->Tick <= tick && IsWorldSnapshotRelevant(*it, voxelPos)) taken = &*it;
  if (!taken) return false;
  const std::uint32_t loadedTick = taken->Tick;
  // Handlers may record or discard snapshots: the one taken is copied first.
  const WorldSnapshot snapshot = *taken;
  // Placements are looked up by the tick asked for, not the one found: asking for 105 may load
  // boxes of 100 but replays the list of 105.
  if (auto it = _voxelPlacedSnapshots.find(tick); it != _voxelPlacedSnapshots.end()) {
    const std::vector<VoxelPlaceSnapshot> replay = it->second;
    for (const VoxelPlaceSnapshot& p : replay) ReplayPreVoxelCollisionUpdate.Raise(p.voxel, p.voxelPos);
  }
  for (const auto& [key, record] : snapshot.Chunks) {
    Ref<Chunk> chunk = voxelWorld ? voxelWorld->GetChunkByChunkPos(key) : nullptr;
    if (!chunk || !chunk->HasSceneObject()) {
      engine::Debug::LogWarning("Collider snapshot of tick " + std::to_string(loadedTick) + " skipped chunk " +
                                KeyText(key) + ": " + (chunk ? "it has no scene object" : "it is not in the world"));
      continue;
    }
    if (std::none_of(_dirtiedChunks.begin(), _dirtiedChunks.end(), [&](const Ref<Chunk>& c) { return c == chunk; }))
      _dirtiedChunks.push_back(chunk);
    // Boxes about to vanish must go first, or recorded bounds would be paired with them by index
    // and lost.
    std::erase_if(chunk->colliders, [](const Ref<physics::BoxCollider>& c) {
      return !engine::EngineObject::IsAlive(c.get()) || c->IsPendingDestroy();
    });
    const engine::Transform& t = *chunk->obj->transform();
    const std::size_t n = record.BoxColliders.size();
    for (std::size_t i = 0; i < chunk->colliders.size(); ++i) {
      physics::BoxCollider& box = *chunk->colliders[i];
      // With 5 boxes and 3 recorded, the first 3 are moved and enabled and the last 2 stay in the
      // list, disabled.
      if (i < n) {
        PlaceBox(box, t, record.BoxColliders[i]);
        box.SetEnabled(true);
      } else {
        box.SetEnabled(false);
      }
    }
    // Extra boxes join the list, so the chunk's next rebuild reuses or removes them.
    for (std::size_t i = chunk->colliders.size(); i < n; ++i) {
      auto* box = chunk->obj->AddComponent<physics::BoxCollider>();
      PlaceBox(*box, t, record.BoxColliders[i]);
      box->SetHasModifiableContacts(true);
      chunk->colliders.emplace_back(box);
    }
  }
  // Reached even if every chunk was skipped: true means a snapshot was found.
  _currentlyLoadedTick = loadedTick;
  return true;
}

void VoxelRollbackManager::DiscardSnapshotsBehindTick(std::uint32_t tick) {
  // Strictly below: the given tick's own entries stay loadable.
  std::erase_if(_worldSnapshots, [tick](const WorldSnapshot& s) { return s.Tick < tick; });
  std::erase_if(_voxelPlacedSnapshots, [tick](const auto& e) { return e.first < tick; });
}

}  // namespace corvend::voxel
