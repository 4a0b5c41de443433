#pragma once
// Mesh: vertex attributes and sub-meshes of indices, with the engine's checks (attribute
// arrays match the vertex count, indices stay within the vertices, the 16-bit format
// holds at most 65,535 vertices) and its normal, tangent and bounds computations.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/geometry.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/media/detail/ref.h"
#include "platform/engine/vector.h"

namespace corvend::engine {

enum class IndexFormat { UInt16 = 0, UInt32 = 1 };
enum class MeshTopology { Triangles = 0, Quads = 2, Lines = 3, LineStrip = 4, Points = 5 };

// Four bone influences of one vertex.
struct BoneWeight {
  int boneIndex0 = 0, boneIndex1 = 0, boneIndex2 = 0, boneIndex3 = 0;
  float weight0 = 0, weight1 = 0, weight2 = 0, weight3 = 0;
  bool operator==(const BoneWeight&) const = default;
};

struct SubMeshDescriptor {
  int indexStart = 0;  // into the concatenation of every sub-mesh's indices
  int indexCount = 0;
  MeshTopology topology = MeshTopology::Triangles;
  int baseVertex = 0;
  int firstVertex = 0;
  int vertexCount = 0;
  Bounds bounds;
};

class Mesh : public EngineObject {
  CORVEND_OBJECT(Mesh)

 public:
  static constexpr int kMaxVertices16 = 65535;
  static constexpr int kUvChannels = 8;

  explicit Mesh(std::string name = {}) : EngineObject(std::move(name)) {}

  // A readable copy with every attribute and sub-mesh (what instantiating a mesh gives).
  Ref<Mesh> Clone() const;

  IndexFormat indexFormat() const { return indexFormat_; }
  // Refused (false) for UInt16 while the mesh has more than 65,535 vertices.
  bool SetIndexFormat(IndexFormat format);

  int vertexCount() const { return static_cast<int>(vertices_.size()); }
  // Every setter checks and refuses with an error: false, and nothing changes.
  const std::vector<Vector3>& vertices() const { return vertices_; }
  bool SetVertices(std::span<const Vector3> vertices);
  const std::vector<Vector3>& normals() const { return normals_; }
  bool SetNormals(std::span<const Vector3> normals);
  const std::vector<Vector4>& tangents() const { return tangents_; }
  bool SetTangents(std::span<const Vector4> tangents);
  const std::vector<Color>& colors() const { return colors_; }
  bool SetColors(std::span<const Color> colors);
  std::vector<Color32> colors32() const;
  bool SetColors(std::span<const Color32> colors);

  // UV channels 0..7 with 2, 3 or 4 components.
  bool SetUVs(int channel, std::span<const Vector2> uvs);
  bool SetUVs(int channel, std::span<const Vector3> uvs);
  bool SetUVs(int channel, std::span<const Vector4> uvs);
  std::vector<Vector2> GetUVs(int channel) const;
  std::vector<Vector4> GetUVs4(int channel) const;
  int GetUVDimension(int channel) const;
  std::vector<Vector2> uv() const { return GetUVs(0); }
  std::vector<Vector2> uv2() const { return GetUVs(1); }

  const std::vector<BoneWeight>& boneWeights() const { return boneWeights_; }
  bool SetBoneWeights(std::span<const BoneWeight> weights);
  const std::vector<Matrix4x4>& bindposes() const { return bindposes_; }
  void SetBindposes(std::span<const Matrix4x4> bindposes) { bindposes_.assign(bindposes.begin(), bindposes.end()); }

  int subMeshCount() const { return static_cast<int>(subMeshes_.size()); }
  // New sub-meshes start empty; dropped ones lose their indices.
  void SetSubMeshCount(int count);
  // Indices are relative to baseVertex. Refused: a sub-mesh out of range, an index outside
  // the vertices, or a count that does not fit the topology.
  bool SetTriangles(std::span<const int> triangles, int submesh, bool calculateBounds = true, int baseVertex = 0);
  bool SetIndices(std::span<const int> indices, MeshTopology topology, int submesh, bool calculateBounds = true,
                  int baseVertex = 0);
  // With baseVertex added. Empty for a sub-mesh that is not made of triangles.
  std::vector<int> GetTriangles(int submesh) const;
  std::vector<int> GetIndices(int submesh) const;
  MeshTopology GetTopology(int submesh) const;
  int GetBaseVertex(int submesh) const;
  std::uint32_t GetIndexCount(int submesh) const;
  SubMeshDescriptor GetSubMesh(int submesh) const;
  // Every triangle sub-mesh's triangles, in order.
  std::vector<int> triangles() const;
  // Makes one triangle sub-mesh of them.
  bool SetTriangles(std::span<const int> triangles);

  const Bounds& bounds() const { return bounds_; }
  void SetBounds(const Bounds& b) { bounds_ = b; }

  void RecalculateBounds();
  // Area-weighted face normals summed per vertex (split vertices stay split).
  void RecalculateNormals();
  // From normals and UV channel 0; w is the handedness of the tangent frame (-1 or 1).
  void RecalculateTangents();

  bool isReadable() const { return readable_; }
  void UploadMeshData(bool markNoLongerReadable) { readable_ = readable_ && !markNoLongerReadable; }
  void MarkDynamic() { dynamic_ = true; }
  // Drops vertices and indices; keepVertexLayout only matters to a GPU.
  void Clear(bool keepVertexLayout = true);

 private:
  struct SubMesh {
    std::vector<int> indices;
    MeshTopology topology = MeshTopology::Triangles;
    int baseVertex = 0;
  };
  struct UvChannel {
    int dimension = 0;  // 0: empty
    std::vector<Vector4> values;
  };
  template <class T>
  bool CheckAttribute(const char* what, std::span<const T> values) const;
  bool SetUVsImpl(int channel, std::vector<Vector4> values, int dimension);
  int MaxIndex() const;

  IndexFormat indexFormat_ = IndexFormat::UInt16;
  std::vector<Vector3> vertices_;
  std::vector<Vector3> normals_;
  std::vector<Vector4> tangents_;
  std::vector<Color> colors_;
  std::array<UvChannel, kUvChannels> uvs_;
  std::vector<BoneWeight> boneWeights_;
  std::vector<Matrix4x4> bindposes_;
  std::vector<SubMesh> subMeshes_ = std::vector<SubMesh>(1);  // a new mesh has one, empty
  Bounds bounds_;
  bool readable_ = true;
  bool dynamic_ = false;
};

}  // namespace corvend::engine
