#pragma once

// A chunk's physical shape: box colliders on the chunk object, built by greedy merging of
// the voxels whose block has collision type Solid (grown up first, then along x, then
// along z, so the result is fixed for given voxels). Rebuilds reuse the box components by
// list position. Main thread only.

#include <array>
#include <cstdint>
#include <vector>

#include "voxel/voxel_world.h"

namespace corvend::voxel {

class VoxelWorldCollision {
 public:
  struct CollisionDescriptor {
    Vector3 position;  // box centre, in the chunk object's space (voxel coordinates)
    Vector3Int size;   // in voxels
  };
  struct GreedyMeshRegion {
    Vector3 minCorner;
    Vector3 size;
    std::uint16_t value = 0;
  };
  // Indexed x + 16 * y + 256 * z.
  using UsedMask = std::array<bool, Chunk::kVoxels>;

  // Rebuilds the chunk's boxes from its voxels; nothing without a chunk object.
  static void MakeCollision(Chunk& chunk);
  // The descriptors MakeCollision would apply, in build order.
  static std::vector<CollisionDescriptor> BuildDescriptors(const Chunk& chunk);
  // Empties the list and destroys every box collider on the chunk object.
  static void ClearCollision(Chunk& chunk);
  // A box on the chunk object, appended to the list (null without a chunk object).
  static physics::BoxCollider* MakeCollider(Chunk& chunk, Vector3 centre, Vector3Int size);
  // Cuts the voxel centred at p (voxel coordinates) out of the chunk's box holding it.
  static void RemoveSingleVoxelCollision(Chunk& chunk, Vector3 p);

  // Whether the box can grow by one layer on that axis (targetVoxel 0: any qualifying
  // cell; otherwise the cell must also equal it).
  static bool GrowX(Vector3Int origin, Vector3Int size, const Chunk& chunk, std::uint16_t targetVoxel, const UsedMask& used);
  static bool GrowY(Vector3Int origin, Vector3Int size, const Chunk& chunk, std::uint16_t targetVoxel, const UsedMask& used);
  static bool GrowZ(Vector3Int origin, Vector3Int size, const Chunk& chunk, std::uint16_t targetVoxel, const UsedMask& used);

  static int GetUsedVoxelIndex(int x, int y, int z) { return x + 16 * y + 256 * z; }
  static bool IsVoxelUsed(const UsedMask& used, int x, int y, int z) {
    return used[static_cast<std::size_t>(GetUsedVoxelIndex(x, y, z))];
  }
  static void SetVoxelUsed(UsedMask& used, int x, int y, int z) {
    used[static_cast<std::size_t>(GetUsedVoxelIndex(x, y, z))] = true;
  }
  static void MarkAllVoxelsUsed(UsedMask& used) { used.fill(true); }
  static std::vector<GreedyMeshRegion> GreedyMesh(const Chunk&) { return {}; }
};

}  // namespace corvend::voxel
