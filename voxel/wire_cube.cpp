/*
 * Draws the outline of a cube as a mesh, either with plain lines or, when thickness is above zero,
 * with twelve thin prisms. Enabling the component builds it once, and each update compares scale,
 * colour, alpha and thickness with the recorded values and rebuilds on a change. Both builders
 * hand their mesh to the same routine, which puts it on the scene object. The line mesh is
 * refilled in place, while the prism mesh is replaced on each rebuild.
 */
#include "voxel/wire_cube.h"

#include <algorithm>
#include <vector>

#include "platform/engine/media/renderer.h"
#include "platform/engine/scene/resources.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::voxel {

using engine::Vector3;

namespace {
float SqrDiff(const engine::Color& a, const engine::Color& b) {
  const float r = a.r - b.r, g = a.g - b.g, bl = a.b - b.b, al = a.a - b.a;
  return r * r + g * g + bl * bl + al * al;
}
// Normalised, or zero when too short to have a direction.
Vector3 Direction(Vector3 v) { return v.magnitude() > 0.00001f ? v / v.magnitude() : Vector3(); }
}  // namespace

void WireCube::OnEnable() {
  mesh = MakeRef<engine::Mesh>("Wire Cube");
  Record();
  // The material must be loaded before the build, because the build assigns it to the renderer.
  material = engine::Resources::Load<engine::Material>("WireFrame");
  BuildCube();
}

void WireCube::Update() {
  const Vector3 scale = transform()->localScale();
  // Scale and colour are compared by squared distance, so differences below 1e-5 are ignored;
  // alpha and thickness must match exactly.
  if ((scale - previousScale_).sqrMagnitude() >= 1e-10f || !mesh || SqrDiff(color, previousColor_) >= 1e-10f ||
      alpha != previousAlpha_ || thickness != previousThickness_) {
    BuildCube();
    Record();
  }
}

void WireCube::OnDestroy() {
  if (prism_) engine::EngineObject::Destroy(prism_.get());
  prism_.reset();
}

void WireCube::Record() {
  previousScale_ = transform()->localScale();
  previousColor_ = color;
  previousAlpha_ = alpha;
  previousThickness_ = thickness;
}

void WireCube::BuildCube() {
  if (thickness > 0)
    BuildPrismCube();
  else
    BuildWireCube();
}

void WireCube::Show(const Ref<engine::Mesh>& m) {
  engine::SceneObject* o = sceneObject();
  auto* filter = o->GetComponent<engine::MeshFilter>();
  if (!filter) filter = o->AddComponent<engine::MeshFilter>();
  auto* renderer = o->GetComponent<engine::MeshRenderer>();
  if (!renderer) renderer = o->AddComponent<engine::MeshRenderer>();
  filter->SetSharedMesh(m);
  // Without a material the renderer keeps the one it has.
  if (material) renderer->SetSharedMaterial(material);
}

Ref<engine::Mesh> WireCube::shownMesh() const {
  auto* filter = sceneObject()->GetComponent<engine::MeshFilter>();
  return filter ? filter->sharedMesh() : nullptr;
}

void WireCube::BuildWireCube() {
  const Vector3 s = transform()->localScale();
  // The smallest scale axis sets the size: a scale of (2, 1, 4) gives h = 0.5.
  const float h = std::min({s.x, s.y, s.z}) / 2;
  const std::vector<Vector3> corners = {{-h, -h, -h}, {-h, h, -h}, {h, h, -h}, {h, -h, -h},
                                        {-h, -h, h},  {-h, h, h},  {h, h, h},  {h, -h, h}};
  // Corners 0 to 3 form the ring at -h in z and 4 to 7 the ring at +h. The pairs draw both rings
  // and then join each corner i to i + 4.
  const std::vector<int> lines = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7};
  if (!mesh) mesh = MakeRef<engine::Mesh>("Wire Cube");
  mesh->Clear();
  mesh->SetVertices(corners);
  mesh->SetIndices(lines, engine::MeshTopology::Lines, 0);
  mesh->SetColors(std::vector<engine::Color>(corners.size(), engine::Color(color.r, color.g, color.b, alpha)));
  Show(mesh);
}

// The list must already be large enough, as this writes in place and never grows it.
void WireCube::AddTriangle(std::vector<int>& indices, int& indexCount, int a, int b, int c) {
  indices[static_cast<std::size_t>(indexCount)] = a;
  indices[static_cast<std::size_t>(indexCount + 1)] = b;
  indices[static_cast<std::size_t>(indexCount + 2)] = c;
  indexCount += 3;
}

// Each call uses 10 vertices and 48 indices, so twelve edges need room for 120 and 576.
void WireCube::AddSegmenent(std::vector<Vector3>& v, std::vector<int>& indices, int& vertexCount, int& indexCount,
                            Vector3 start, Vector3 end) const {
  const float t = thickness;
  const int b = vertexCount;
  const Vector3 d = start - end;
  const Vector3 a = Direction(d);
  Vector3 side = Direction(Vector3::Cross(d, Vector3(0, 1, 0)));
  Vector3 up = Direction(Vector3::Cross(d, side));
  // A vertical edge is parallel to the y axis, so the first cross product is zero and the x axis
  // is used instead.
  if (side.magnitude() < 0.1f) {  // a vertical edge
    side = Direction(Vector3::Cross(d, Vector3(1, 0, 0)));
    up = Direction(Vector3::Cross(d, side));
  }
  // Vertices 0 and 1 are tips that reach past the ends by the thickness, 2 to 5 ring the start and
  // 6 to 9 the end. For the edge from (-h, h, h) to (h, h, h) the first tip is at x = -h - t.
  const Vector3 made[10] = {start + a * t,    end - a * t,     start + side * t, start + up * t, start - side * t,
                            start - up * t,   end + side * t,  end + up * t,     end - side * t, end - up * t};
  for (int k = 0; k < 10; ++k) v[static_cast<std::size_t>(b + k)] = made[k];
  vertexCount += 10;
  // The first eight triangles close the two pointed ends and the last eight form the four long
  // sides.
  static constexpr int kTriangles[16][3] = {{0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {0, 5, 2}, {1, 7, 6}, {1, 8, 7},
                                            {1, 9, 8}, {1, 6, 9}, {2, 6, 3}, {3, 6, 7}, {3, 7, 4}, {4, 7, 8},
                                            {4, 8, 5}, {5, 8, 9}, {5, 9, 2}, {2, 9, 6}};
  for (const auto& tri : kTriangles) AddTriangle(indices, indexCount, b + tri[0], b + tri[1], b + tri[2]);
}

void WireCube::BuildPrismCube() {
  const Vector3 s = transform()->localScale();
  const float h = std::min({s.x, s.y, s.z}) / 2;
  std::vector<Vector3> vertices(kPrismVertices);
  std::vector<int> indices(kPrismIndices);
  int vc = 0, ic = 0;
  // Four top edges, four bottom edges and four vertical ones.
  const Vector3 edges[12][2] = {
      {{-h, h, h}, {h, h, h}},     {{h, h, h}, {h, h, -h}},     {{h, h, -h}, {-h, h, -h}},   {{-h, h, -h}, {-h, h, h}},
      {{-h, -h, h}, {h, -h, h}},   {{h, -h, h}, {h, -h, -h}},   {{h, -h, -h}, {-h, -h, -h}}, {{-h, -h, -h}, {-h, -h, h}},
      {{-h, -h, h}, {-h, h, h}},   {{h, -h, h}, {h, h, h}},     {{h, -h, -h}, {h, h, -h}},   {{-h, -h, -h}, {-h, h, -h}},
  };
  for (const auto& e : edges) AddSegmenent(vertices, indices, vc, ic, e[0], e[1]);
  // Each rebuild makes a new mesh; the one it replaces is destroyed rather than leaked.
  if (prism_) engine::EngineObject::Destroy(prism_.get());
  prism_ = MakeRef<engine::Mesh>("Wire Cube");
  prism_->SetVertices(vertices);
  prism_->SetTriangles(indices, 0);
  prism_->SetColors(std::vector<engine::Color>(vertices.size(), engine::Color(color.r, color.g, color.b, alpha)));
  Show(prism_);
}

}  // namespace corvend::voxel
