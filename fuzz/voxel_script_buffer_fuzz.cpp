// Script buffers of untrusted bytes given to VoxelWorld.FromBuffer; every accepted buffer
// must round-trip.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz/voxel_save_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvend::voxel;
  VoxelWorld& world = fuzzing::World();
  try {
    world.FromBuffer({data, size});
  } catch (const std::exception&) {
    return 0;
  }
  fuzzing::CheckRoundTrip(world);
  return 0;
}
