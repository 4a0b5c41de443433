#pragma once

// Draws the edges of a cube on its object: a line mesh, or with a thickness thin prisms.
// The cube's edge is the smallest component of the object's local scale; the mesh is
// rebuilt whenever that scale, the colour, the alpha or the thickness changes.

#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/media/material.h"
#include "platform/engine/media/mesh.h"
#include "platform/engine/vector.h"

namespace corvend::voxel {

using engine::Ref;
using object::MakeRef;

class WireCube : public engine::Behaviour {
  CORVEND_OBJECT(WireCube)

 public:
  static constexpr int kPrismVertices = 120;
  static constexpr int kPrismIndices = 576;

  WireCube() = default;

  engine::Color color{1, 1, 1, 1};
  float alpha = 1.0f;
  float thickness = 0.02f;
  Ref<engine::Material> material;
  Ref<engine::Mesh> mesh;  // the line mesh

  void BuildCube();
  void BuildWireCube();
  void BuildPrismCube();
  // The mesh shown now (the line mesh or the current prism mesh).
  Ref<engine::Mesh> shownMesh() const;

 protected:
  void OnEnable() override;
  void Update() override;
  void OnDestroy() override;

 private:
  void AddSegmenent(std::vector<engine::Vector3>& vertices, std::vector<int>& indices, int& vertexCount,
                    int& indexCount, engine::Vector3 start, engine::Vector3 end) const;
  static void AddTriangle(std::vector<int>& indices, int& indexCount, int a, int b, int c);
  void Record();
  void Show(const Ref<engine::Mesh>& m);

  engine::Vector3 previousScale_;
  engine::Color previousColor_;
  float previousAlpha_ = 0;
  float previousThickness_ = 0;
  Ref<engine::Mesh> prism_;  // the last prism mesh, destroyed at the next rebuild
};

}  // namespace corvend::voxel
