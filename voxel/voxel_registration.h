#pragma once

namespace corvend::voxel {

// Registers the voxel world's script-visible types in the module "Corvend.Voxel" (the
// world, its chunks and ray cast results, the block registry and its runtime blocks) and
// the API class that admits the world to scripts. Safe to call again.
void RegisterVoxel();

}  // namespace corvend::voxel
