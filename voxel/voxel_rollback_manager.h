#pragma once

// Per-tick copies of chunks' box colliders, so that whatever drives a rollback of the
// networked simulation can put the voxel world's collision back to an earlier tick. Ticks
// are unsigned 32-bit. Nothing subscribes these operations to the simulation loop; a
// caller drives them. Main thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/geometry.h"
#include "platform/object/event.h"
#include "voxel/voxel_world.h"

namespace corvend::voxel {

class VoxelRollbackManager : public engine::Behaviour {
  CORVEND_OBJECT(VoxelRollbackManager)

 public:
  struct ChunkSnapshot {
    Vector3Int ChunkPos;
    std::vector<engine::Bounds> BoxColliders;  // scene-space bounds, in list order
  };
  struct WorldSnapshot {
    std::uint32_t Tick = 0;
    std::unordered_map<Vector3Int, ChunkSnapshot, Vector3IntEqualityComparer, Vector3IntEqualityComparer> Chunks;
  };
  struct VoxelPlaceSnapshot {
    std::uint16_t voxel = 0;
    Vector3Int voxelPos;
  };

  Ref<VoxelWorld> voxelWorld;
  std::vector<WorldSnapshot> _worldSnapshots;                                   // creation order
  std::map<std::uint32_t, std::vector<VoxelPlaceSnapshot>> _voxelPlacedSnapshots;  // to replay per tick
  std::vector<Ref<Chunk>> _dirtiedChunks;  // chunks whose boxes a loaded snapshot overwrote
  std::uint32_t _currentlyLoadedTick = 0;
  bool detectedChanges = false;
  object::Event<std::uint16_t, Vector3Int> ReplayPreVoxelCollisionUpdate;

  void OnBeforeVoxelPlaced(std::uint16_t /*voxel*/, Vector3Int /*voxelPos*/) {}
  void TimeManager_OnPostTick() { detectedChanges = false; }
  // Records the chunk's enabled boxes for the tick (replacing an earlier record of it).
  void AddChunkSnapshot(std::uint32_t tick, Chunk& chunk);
  // The snapshot of exactly that tick, searching from the newest; null when none.
  const WorldSnapshot* TryGetWorldSnapshot(std::uint32_t tick) const;
  // Holds the voxel's chunk or one of its six face neighbours.
  static bool IsWorldSnapshotRelevant(const WorldSnapshot& snapshot, Vector3Int voxelPos);
  // Puts the boxes of the newest snapshot at or before the tick that is relevant for the
  // voxel into their chunks; false when there is none.
  bool LoadSnapshot(std::uint32_t tick, Vector3Int voxelPos);
  void RevertBackToRealTime() {}
  // Drops snapshots and placement lists of ticks below the tick.
  void DiscardSnapshotsBehindTick(std::uint32_t tick);

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  Ref<VoxelWorld> subscribed_;
  object::EventToken token_{};
};

}  // namespace corvend::voxel
