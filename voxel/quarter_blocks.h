#pragma once

// Blocks assembled per voxel from authored pieces chosen by their neighbours: quarter
// blocks (a piece per octant) and pipe blocks (one of twelve floor pieces). Called by
// the mesher's worker on its padded snapshot (a neighbour at (dx, dy, dz) of cell i is at
// i + dx + 18 dy + 324 dz); they read nothing but their arguments.

#include <cstdint>

#include "platform/engine/color.h"
#include "platform/engine/vector.h"
#include "voxel/voxel_blocks.h"

namespace corvend::voxel {

class TemporaryMeshData;

// Is the neighbour value open toward the block (seen from a block of that flip)?
bool ShouldGenerateSurface(const MeshBlockInfo& block, std::uint16_t value, int flip, engine::Vector3Int offset);
inline bool NeedsCapSurface(std::uint16_t value) { return (value & 0x8000u) == 0; }
bool IsDifferentQuarterBlock(const BlockTable& table, std::uint16_t blockId, std::uint16_t value);

// False when the block has no variant sets (nothing placed).
bool QuarterBlocksPlaceBlock(const MeshBlockInfo& block, int index, const std::uint16_t* voxels,
                             TemporaryMeshData& buffers, const BlockTable& table, engine::Vector3 origin,
                             engine::Vector2 damageUv, engine::Color32 colour, engine::Vector3 scale, int flip);
bool QuarterBlocskEmitSingleBlock(const MeshBlockInfo& block, TemporaryMeshData& buffers, engine::Vector2 damageUv,
                                  engine::Color32 colour);

// The pipe piece a pipe voxel takes: its index in the block's first set (A = 0 ... G = 11)
// and its quarter turns; -1 when nothing is placed.
struct PipeChoice {
  int variant = -1;
  int rotation = 0;
};
PipeChoice ChoosePipeVariant(const MeshBlockInfo& block, int index, const std::uint16_t* voxels);
bool ContextPlacePipeBlock(const MeshBlockInfo& block, int index, const std::uint16_t* voxels,
                           TemporaryMeshData& buffers, engine::Vector3 origin, engine::Vector2 damageUv,
                           engine::Color32 colour);

}  // namespace corvend::voxel
