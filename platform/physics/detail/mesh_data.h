#pragma once
// The triangles of a media mesh, for a mesh collider. Its own header: media meshes still
// use their own shared ownership, which cannot meet the object model's in one file.

#include <memory>

#include "platform/physics/physics_types.h"

namespace corvend::engine {
class Mesh;
}

namespace corvend::physics::detail {

std::shared_ptr<const MeshData> MeshDataFrom(const engine::Mesh& mesh);

}  // namespace corvend::physics::detail
