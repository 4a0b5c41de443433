#pragma once

// An authored block mesh (a template tree of mesh filters) flattened into one source mesh
// with material surfaces, and precomputed in the eight voxel flips and the four quarter
// turns about up, so that the mesher places it at any voxel by plain copies.
//
// Copies are built and changed on the main thread while the registry loads; once a
// registry generation holds them they are never changed again, so mesh jobs read them
// on workers without locks.
//
// The voxel material registry lives here too: every material a block face or a mesh
// surface uses is entered under its instance id, and the main thread looks the ids of
// a finished mesh up when it builds engine meshes.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/geometry.h"
#include "platform/engine/media/material.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/vector.h"

namespace corvend::voxel {

// materialIdToMaterial: main thread only.
std::unordered_map<std::int32_t, engine::Ref<engine::Material>>& materialIdToMaterial();
void RegisterVoxelMaterial(const engine::Ref<engine::Material>& material);

enum class Rotations : std::int32_t { None = 0, Y90 = 1, Y180 = 2, Y270 = 3 };

class VoxelMeshCopy {
 public:
  struct Surface {
    std::vector<std::int32_t> triangles;
    engine::Ref<engine::Material> meshMaterial;
    std::string meshMaterialName;
    std::int32_t meshMaterialId = 0;

    Surface() = default;
    // Registers the material.
    Surface(std::vector<std::int32_t> triangles, engine::Ref<engine::Material> material);
    Surface Clone() const;
    // Swaps the second and third index of every triangle.
    void Invert();
  };
  struct PrecalculatedRotation {
    std::vector<engine::Vector3> vertices, normals;
    Rotations rotation = Rotations::None;
  };
  struct PrecalculatedFlip {
    std::vector<engine::Vector3> vertices, normals;
    std::vector<Surface> surfaces;
  };

  static constexpr std::array<Rotations, 4> allRotations = {Rotations::None, Rotations::Y90, Rotations::Y180,
                                                            Rotations::Y270};

  // An empty copy: nothing to place.
  VoxelMeshCopy() = default;
  // From a template tree (main thread).
  explicit VoxelMeshCopy(const engine::SceneObject& root);
  // A deep copy, its flips and rotations recomputed.
  VoxelMeshCopy(const VoxelMeshCopy& source);
  VoxelMeshCopy& operator=(const VoxelMeshCopy&) = delete;

  // The vector of voxel flip f (0-7); 1-3 are quarter turns about up, 4-7 also mirror y.
  static engine::Vector3 ApplyFlip(int f, engine::Vector3 v);

  void FlipVertically();
  void FlipHorizontally();
  void ApplyMaterial(const engine::Ref<engine::Material>& material);
  void AdjustUVs(const engine::Rect& rect);

  bool empty() const { return srcVertices.empty(); }
  bool HasSurfaces() const { return !surfaces.empty(); }

  std::array<PrecalculatedFlip, 8> flip;
  std::array<PrecalculatedRotation, 4> rotation;
  std::vector<engine::Vector2> srcUvs;
  std::vector<engine::Color32> srcColors;
  std::vector<engine::Vector3> srcVertices, srcNormals;
  std::vector<Surface> surfaces;

 private:
  void ParseInstance(const engine::SceneObject& root);
  void Recompute();
};

}  // namespace corvend::voxel
