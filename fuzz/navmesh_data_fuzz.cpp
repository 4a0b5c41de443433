// Navmesh data from a bundle is outside input: it is refused or loaded, never read out
// of bounds, and whatever loads answers queries.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "platform/physics/nav_mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvend::physics;
  try {
    corvend::engine::Ref<NavMeshData> mesh = NavMeshData::FromBytes(std::span<const std::uint8_t>(data, size));
    const int id = NavMesh::AddNavMeshData(mesh.get());
    NavMeshHit hit;
    NavMesh::SamplePosition({0, 0, 0}, hit, 10, NavMesh::AllAreas);
    NavMesh::FindClosestEdge({0, 0, 0}, hit, NavMesh::AllAreas);
    NavMesh::Raycast({0, 0, 0}, {5, 0, 5}, hit, NavMesh::AllAreas);
    NavMesh::RemoveNavMeshData(id);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
