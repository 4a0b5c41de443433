#include "platform/engine/media/mesh.h"

#include <gtest/gtest.h>

namespace corvend::engine {
namespace {

// A unit quad in the XY plane, facing -Z (toward a camera at the origin looking +Z).
Ref<Mesh> Quad() {
  auto mesh = MakeRef<Mesh>("quad");
  const std::vector<Vector3> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  const std::vector<Vector2> uv = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const std::vector<int> tris = {0, 2, 1, 2, 3, 1};
  EXPECT_TRUE(mesh->SetVertices(v));
  EXPECT_TRUE(mesh->SetUVs(0, uv));
  EXPECT_TRUE(mesh->SetTriangles(tris));
  return mesh;
}

TEST(MeshTest, SixteenBitIndicesHoldAtMost65535Vertices) {
  auto meshRef = MakeRef<Mesh>("big");
  Mesh& mesh = *meshRef;
  std::vector<Vector3> limit(65535), over(65536);
  EXPECT_TRUE(mesh.SetVertices(limit));
  EXPECT_EQ(mesh.vertexCount(), 65535);
  EXPECT_FALSE(mesh.SetVertices(over));
  EXPECT_EQ(mesh.vertexCount(), 65535) << "a refused assignment changes nothing";

  ASSERT_TRUE(mesh.SetIndexFormat(IndexFormat::UInt32));
  ASSERT_TRUE(mesh.SetVertices(over));
  EXPECT_EQ(mesh.vertexCount(), 65536);
  const std::vector<int> last = {0, 65534, 65535};
  EXPECT_TRUE(mesh.SetTriangles(last, 0));
  EXPECT_FALSE(mesh.SetIndexFormat(IndexFormat::UInt16));
  EXPECT_EQ(mesh.indexFormat(), IndexFormat::UInt32);
}

TEST(MeshTest, TangentsOfAQuad) {
  auto mesh = Quad();
  mesh->RecalculateNormals();
  mesh->RecalculateTangents();
  ASSERT_EQ(mesh->tangents().size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(mesh->normals()[i], Vector3(0, 0, -1)) << i;
    // u runs along +X; with the normal toward -Z the bitangent (+Y) is -cross(n, t): w = -1.
    const Vector4& t = mesh->tangents()[i];
    EXPECT_FLOAT_EQ(t.x, 1.0f);
    EXPECT_FLOAT_EQ(t.y, 0.0f);
    EXPECT_FLOAT_EQ(t.z, 0.0f);
    EXPECT_FLOAT_EQ(t.w, -1.0f);
  }
  // Mirrored texture coordinates flip the handedness.
  const std::vector<Vector2> mirrored = {{1, 0}, {0, 0}, {1, 1}, {0, 1}};
  mesh->SetUVs(0, mirrored);
  mesh->RecalculateTangents();
  EXPECT_EQ(Vector3(mesh->tangents()[0]), Vector3(-1, 0, 0));
  EXPECT_FLOAT_EQ(mesh->tangents()[0].w, 1.0f);
}

TEST(MeshTest, NormalsAreAreaWeightedPerVertex) {
  auto meshRef = MakeRef<Mesh>();
  Mesh& mesh = *meshRef;
  // Two triangles sharing vertex 0: a big one facing +Y and a small one facing -Z.
  const std::vector<Vector3> v = {{0, 0, 0}, {0, 0, 2}, {2, 0, 0}, {0, 0.1f, 0}, {0.1f, 0, 0}};
  mesh.SetVertices(v);
  mesh.SetTriangles(std::vector<int>{0, 1, 2, 0, 3, 4});
  mesh.RecalculateNormals();
  const Vector3 n0 = mesh.normals()[0];
  EXPECT_NEAR(n0.magnitude(), 1.0f, 1e-6);
  EXPECT_GT(n0.y, 0.99f);  // area 2 against area 0.005
  EXPECT_EQ(mesh.normals()[3], Vector3(0, 0, -1));
}

TEST(MeshTest, ChecksAttributesAndIndices) {
  auto mesh = Quad();
  EXPECT_FALSE(mesh->SetNormals(std::vector<Vector3>(3)));
  EXPECT_FALSE(mesh->SetColors(std::vector<Color32>(5)));
  EXPECT_TRUE(mesh->SetColors(std::vector<Color32>(4, Color32(255, 0, 0, 255))));
  EXPECT_EQ(mesh->colors()[2], Color(1, 0, 0, 1));
  EXPECT_FALSE(mesh->SetUVs(8, std::vector<Vector2>(4)));
  EXPECT_FALSE(mesh->SetTriangles(std::vector<int>{0, 1, 4}, 0));  // vertex 4 does not exist
  EXPECT_FALSE(mesh->SetTriangles(std::vector<int>{0, 1}, 0));     // not whole triangles
  EXPECT_FALSE(mesh->SetTriangles(std::vector<int>{0, 1, 2}, 1));  // no sub-mesh 1
  EXPECT_FALSE(mesh->SetTriangles(std::vector<int>{0, 1, 2}, 0, true, 2));  // base vertex pushes past the end
  // Fewer vertices than the triangles name: refused; the same count keeps the attributes.
  EXPECT_FALSE(mesh->SetVertices(std::vector<Vector3>(3)));
  EXPECT_TRUE(mesh->SetVertices(std::vector<Vector3>(4, Vector3(1, 1, 1))));
  EXPECT_EQ(mesh->colors().size(), 4u);
  EXPECT_EQ(mesh->triangles().size(), 6u);
}

TEST(MeshTest, SubMeshesTopologiesAndBounds) {
  auto meshRef = MakeRef<Mesh>();
  Mesh& mesh = *meshRef;
  const std::vector<Vector3> v = {{-1, 0, 0}, {3, 0, 0}, {0, 2, 0}, {0, 0, -5}, {0, 0, 1}};
  mesh.SetVertices(v);
  mesh.SetSubMeshCount(2);
  ASSERT_TRUE(mesh.SetTriangles(std::vector<int>{0, 1, 2}, 0));
  ASSERT_TRUE(mesh.SetIndices(std::vector<int>{0, 1}, MeshTopology::Lines, 1, true, 3));
  EXPECT_EQ(mesh.GetIndices(1), (std::vector<int>{3, 4}));
  EXPECT_TRUE(mesh.GetTriangles(1).empty());
  EXPECT_EQ(mesh.triangles(), (std::vector<int>{0, 1, 2}));
  const auto d = mesh.GetSubMesh(1);
  EXPECT_EQ(d.indexStart, 3);
  EXPECT_EQ(d.firstVertex, 3);
  EXPECT_EQ(d.bounds.min(), Vector3(0, 0, -5));
  EXPECT_EQ(mesh.bounds().min(), Vector3(-1, 0, -5));
  EXPECT_EQ(mesh.bounds().max(), Vector3(3, 2, 1));

  // A readable copy is independent.
  auto copy = mesh.Clone();
  copy->SetVertices(std::vector<Vector3>(5));
  EXPECT_EQ(mesh.vertices()[1], Vector3(3, 0, 0));
  EXPECT_EQ(copy->GetIndices(1), (std::vector<int>{3, 4}));

  mesh.SetSubMeshCount(0);  // an empty chunk mesh has no sub-meshes
  EXPECT_TRUE(mesh.triangles().empty());
  mesh.Clear();
  EXPECT_EQ(mesh.vertexCount(), 0);
}

}  // namespace
}  // namespace corvend::engine
