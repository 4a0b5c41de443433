// Kept apart from the component code: media meshes still use their own shared ownership.
#include "platform/engine/media/mesh.h"
#include "platform/physics/detail/mesh_data.h"

namespace corvend::physics::detail {

std::shared_ptr<const MeshData> MeshDataFrom(const engine::Mesh& mesh) {
  auto data = std::make_shared<MeshData>();
  data->vertices = mesh.vertices();
  const std::vector<int> tris = mesh.triangles();
  data->indices.assign(tris.begin(), tris.end());
  return data;
}

}  // namespace corvend::physics::detail
