/*
 * Stores a mesh's vertices, per-vertex attributes and sub-mesh index lists, and keeps them
 * consistent with each other. Vertices go in first, because attributes and indices are checked
 * against the current vertex count. A setter that refuses its input logs an error, returns false
 * and leaves the stored data as it was. Indices are kept relative to a sub-mesh's base vertex, and
 * the index getters add it back, so the normal and tangent calculations can use their results
 * directly on the vertex array.
 */
#include "platform/engine/media/mesh.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/media/detail/media_log.h"

namespace corvend::engine {
namespace {

// Used as the divisor in the whole-primitive check, so it must never return 0. A line strip counts
// as 1 because its length need not be a multiple of anything: 7 indices pass as a strip but fail
// as triangles.
int IndicesPerPrimitive(MeshTopology t) {
  switch (t) {
    case MeshTopology::Triangles: return 3;
    case MeshTopology::Quads: return 4;
    case MeshTopology::Lines: return 2;
    case MeshTopology::LineStrip:
    case MeshTopology::Points: return 1;
  }
  return 1;
}

// Vectors of length 1e-5 or less give a default Vector3 instead of a division by almost zero.
Vector3 SafeNormalized(const Vector3& v) {
  const float m = v.magnitude();
  return m > 1e-5f ? v / m : Vector3();
}

}  // namespace

// Copies field by field, so a field added to Mesh must be added here too, or clones will keep its
// default value.
Ref<Mesh> Mesh::Clone() const {
  auto copy = MakeRef<Mesh>(name_);
  copy->indexFormat_ = indexFormat_;
  copy->vertices_ = vertices_;
  copy->normals_ = normals_;
  copy->tangents_ = tangents_;
  copy->colors_ = colors_;
  copy->uvs_ = uvs_;
  copy->boneWeights_ = boneWeights_;
  copy->bindposes_ = bindposes_;
  copy->subMeshes_ = subMeshes_;
  copy->bounds_ = bounds_;
  return copy;
}

bool Mesh::SetIndexFormat(IndexFormat format) {
  if (format == IndexFormat::UInt16 && vertexCount() > kMaxVertices16) {
    detail::MediaLogError("Mesh '" + name_ + "': a 16-bit index buffer cannot address " + std::to_string(vertexCount()) +
                          " vertices.");
    return false;
  }
  indexFormat_ = format;
  return true;
}

// Highest vertex referenced, base vertex included: indices 0, 1, 2 with base 10 give 12. Without
// indices it is -1, which lets SetVertices accept even an empty array.
int Mesh::MaxIndex() const {
  int top = -1;
  for (const auto& s : subMeshes_)
    for (int i : s.indices) top = std::max(top, i + s.baseVertex);
  return top;
}

bool Mesh::SetVertices(std::span<const Vector3> vertices) {
  if (indexFormat_ == IndexFormat::UInt16 && vertices.size() > static_cast<std::size_t>(kMaxVertices16)) {
    detail::MediaLogError("Mesh.vertices is too large. A mesh may not have more than 65535 vertices with 16-bit "
                          "indices (mesh '" + name_ + "', " + std::to_string(vertices.size()) + " vertices).");
    return false;
  }
  // Both sides are made signed, since -1 compared with an unsigned size would become a huge number
  // and refuse each array on a mesh without indices.
  if (static_cast<long long>(MaxIndex()) >= static_cast<long long>(vertices.size())) {
    detail::MediaLogError("Mesh.vertices is too small. The supplied vertex array has less vertices than are "
                          "referenced by the triangles array (mesh '" + name_ + "').");
    return false;
  }
  // Must be read before the assignment below, after which the sizes are equal. An array of the
  // same length keeps all attributes, so moved vertices retain their old normals until these are
  // recalculated.
  const bool resized = vertices.size() != vertices_.size();
  vertices_.assign(vertices.begin(), vertices.end());
  if (resized) {
    // Attributes of another length no longer belong to these vertices.
    normals_.clear();
    tangents_.clear();
    colors_.clear();
    boneWeights_.clear();
    for (auto& c : uvs_) c = {};
  }
  return true;
}

// An empty array passes whatever the vertex count, which is how a caller removes an attribute.
template <class T>
bool Mesh::CheckAttribute(const char* what, std::span<const T> values) const {
  if (values.empty() || values.size() == vertices_.size()) return true;
  detail::MediaLogError(std::string("Mesh.") + what +
                        " is out of bounds. The supplied array needs to be the same size as the Mesh.vertices array "
                        "(mesh '" + name_ + "': " + std::to_string(values.size()) + " for " +
                        std::to_string(vertices_.size()) + " vertices).");
  return false;
}

bool Mesh::SetNormals(std::span<const Vector3> normals) {
  if (!CheckAttribute("normals", normals)) return false;
  normals_.assign(normals.begin(), normals.end());
  return true;
}

bool Mesh::SetTangents(std::span<const Vector4> tangents) {
  if (!CheckAttribute("tangents", tangents)) return false;
  tangents_.assign(tangents.begin(), tangents.end());
  return true;
}

bool Mesh::SetColors(std::span<const Color> colors) {
  if (!CheckAttribute("colors", colors)) return false;
  colors_.assign(colors.begin(), colors.end());
  return true;
}

bool Mesh::SetColors(std::span<const Color32> colors) {
  if (!CheckAttribute("colors32", colors)) return false;
  colors_.assign(colors.begin(), colors.end());
  return true;
}

std::vector<Color32> Mesh::colors32() const { return {colors_.begin(), colors_.end()}; }

// All widths are stored as Vector4, with the dimension recording how many components the caller
// supplied. An empty array resets the channel, dimension included.
bool Mesh::SetUVsImpl(int channel, std::vector<Vector4> values, int dimension) {
  if (channel < 0 || channel >= kUvChannels) {
    detail::MediaLogError("Mesh.SetUVs: channel " + std::to_string(channel) + " is not 0 to 7.");
    return false;
  }
  if (!CheckAttribute("uv", std::span<const Vector4>(values))) return false;
  uvs_[channel] = values.empty() ? UvChannel{} : UvChannel{dimension, std::move(values)};
  return true;
}

bool Mesh::SetUVs(int channel, std::span<const Vector2> uvs) {
  return SetUVsImpl(channel, std::vector<Vector4>(uvs.begin(), uvs.end()), 2);
}
bool Mesh::SetUVs(int channel, std::span<const Vector3> uvs) {
  return SetUVsImpl(channel, std::vector<Vector4>(uvs.begin(), uvs.end()), 3);
}
bool Mesh::SetUVs(int channel, std::span<const Vector4> uvs) {
  return SetUVsImpl(channel, std::vector<Vector4>(uvs.begin(), uvs.end()), 4);
}

// Returns only x and y, even for channels set with three or four components; a bad channel gives
// an empty list without a log entry.
std::vector<Vector2> Mesh::GetUVs(int channel) const {
  if (channel < 0 || channel >= kUvChannels) return {};
  std::vector<Vector2> out;
  out.reserve(uvs_[channel].values.size());
  for (const auto& v : uvs_[channel].values) out.emplace_back(v.x, v.y);
  return out;
}

std::vector<Vector4> Mesh::GetUVs4(int channel) const {
  if (channel < 0 || channel >= kUvChannels) return {};
  return uvs_[channel].values;
}

int Mesh::GetUVDimension(int channel) const {
  return channel >= 0 && channel < kUvChannels ? uvs_[channel].dimension : 0;
}

bool Mesh::SetBoneWeights(std::span<const BoneWeight> weights) {
  if (!CheckAttribute("boneWeights", weights)) return false;
  boneWeights_.assign(weights.begin(), weights.end());
  return true;
}

// Negative counts become 0. Shrinking drops the index lists at the end, growing adds default
// sub-meshes, and the ones in between are kept.
void Mesh::SetSubMeshCount(int count) {
  subMeshes_.resize(static_cast<std::size_t>(std::max(0, count)));
}

bool Mesh::SetIndices(std::span<const int> indices, MeshTopology topology, int submesh, bool calculateBounds,
                      int baseVertex) {
  if (submesh < 0 || submesh >= subMeshCount()) {
    detail::MediaLogError("Mesh '" + name_ + "': sub-mesh index " + std::to_string(submesh) + " is out of bounds (" +
                          std::to_string(subMeshCount()) + " sub-meshes).");
    return false;
  }
  if (indices.size() % IndicesPerPrimitive(topology) != 0) {
    detail::MediaLogError("Mesh '" + name_ + "': " + std::to_string(indices.size()) +
                          " indices do not make whole primitives of the topology.");
    return false;
  }
  for (int i : indices) {
    // Widened before adding, as the sum could overflow an int. A negative index is refused even if
    // the base would lift it into range, such as -1 with base 10.
    const long long v = static_cast<long long>(i) + baseVertex;
    if (i < 0 || v < 0 || v >= vertexCount()) {
      detail::MediaLogError("Failed setting triangles. Some indices are referencing out of bounds vertices. IndexCount: " +
                            std::to_string(indices.size()) + ", VertexCount: " + std::to_string(vertexCount()) +
                            " (mesh '" + name_ + "').");
      return false;
    }
  }
  subMeshes_[submesh] = SubMesh{{indices.begin(), indices.end()}, topology, baseVertex};
  if (calculateBounds) RecalculateBounds();
  return true;
}

bool Mesh::SetTriangles(std::span<const int> triangles, int submesh, bool calculateBounds, int baseVertex) {
  return SetIndices(triangles, MeshTopology::Triangles, submesh, calculateBounds, baseVertex);
}

// Returns absolute vertex numbers: stored 0, 1, 2 with base 10 come back as 10, 11, 12. Setting
// that result again with the same base would shift it twice.
std::vector<int> Mesh::GetIndices(int submesh) const {
  if (submesh < 0 || submesh >= subMeshCount()) return {};
  std::vector<int> out = subMeshes_[submesh].indices;
  for (int& i : out) i += subMeshes_[submesh].baseVertex;
  return out;
}

// Other topologies give an empty list, so loops over all sub-meshes pass over lines, points and
// quads without a test of their own.
std::vector<int> Mesh::GetTriangles(int submesh) const {
  if (GetTopology(submesh) != MeshTopology::Triangles) return {};
  return GetIndices(submesh);
}

MeshTopology Mesh::GetTopology(int submesh) const {
  return submesh >= 0 && submesh < subMeshCount() ? subMeshes_[submesh].topology : MeshTopology::Triangles;
}

int Mesh::GetBaseVertex(int submesh) const {
  return submesh >= 0 && submesh < subMeshCount() ? subMeshes_[submesh].baseVertex : 0;
}

std::uint32_t Mesh::GetIndexCount(int submesh) const {
  return submesh >= 0 && submesh < subMeshCount() ? static_cast<std::uint32_t>(subMeshes_[submesh].indices.size()) : 0;
}

SubMeshDescriptor Mesh::GetSubMesh(int submesh) const {
  SubMeshDescriptor d;
  if (submesh < 0 || submesh >= subMeshCount()) return d;
  // The start is counted as if all index lists lay end to end: after a first list of 6 indices,
  // sub-mesh 1 starts at 6.
  for (int s = 0; s < submesh; ++s) d.indexStart += static_cast<int>(subMeshes_[s].indices.size());
  const SubMesh& m = subMeshes_[submesh];
  d.indexCount = static_cast<int>(m.indices.size());
  d.topology = m.topology;
  d.baseVertex = m.baseVertex;
  if (!m.indices.empty()) {
    const auto [lo, hi] = std::minmax_element(m.indices.begin(), m.indices.end());
    d.firstVertex = *lo + m.baseVertex;
    // Size of the span from lowest to highest index, not the number of distinct vertices: indices
    // 2, 5, 3 give 4.
    d.vertexCount = *hi - *lo + 1;
    // Starts from a vertex the sub-mesh really uses, so the box is not stretched to take in an
    // unrelated point.
    Bounds b(vertices_[d.firstVertex], Vector3());
    for (int i : m.indices) b.Encapsulate(vertices_[i + m.baseVertex]);
    d.bounds = b;
  }
  return d;
}

std::vector<int> Mesh::triangles() const {
  std::vector<int> all;
  for (int s = 0; s < subMeshCount(); ++s) {
    const auto t = GetTriangles(s);
    all.insert(all.end(), t.begin(), t.end());
  }
  return all;
}

bool Mesh::SetTriangles(std::span<const int> triangles) {
  // The sub-meshes are replaced by a single one before the indices are checked, so the old list is
  // kept to be put back on refusal.
  const auto saved = subMeshes_;
  subMeshes_.assign(1, SubMesh{});
  if (SetTriangles(triangles, 0)) return true;
  subMeshes_ = saved;
  return false;
}

void Mesh::RecalculateBounds() {
  if (vertices_.empty()) {
    bounds_ = Bounds();
    return;
  }
  // Starting from the first vertex keeps the origin out of the box unless the mesh reaches it.
  // Vertices that no index references count as well.
  Vector3 lo = vertices_[0], hi = vertices_[0];
  for (const auto& v : vertices_) {
    lo = Vector3::Min(lo, v);
    hi = Vector3::Max(hi, v);
  }
  bounds_.SetMinMax(lo, hi);
}

// Adds up the face normals around each vertex. The cross product is left unnormalized, its length
// being twice the triangle's area, so larger triangles weigh more. Vertices outside any triangle
// end with a default normal.
void Mesh::RecalculateNormals() {
  std::vector<Vector3> sum(vertices_.size());
  for (int s = 0; s < subMeshCount(); ++s) {
    const auto t = GetTriangles(s);
    // Written as i + 2 because subtracting from the unsigned size would wrap round on an empty
    // list.
    for (std::size_t i = 0; i + 2 < t.size(); i += 3) {
      const Vector3& a = vertices_[t[i]];
      const Vector3 n = Vector3::Cross(vertices_[t[i + 1]] - a, vertices_[t[i + 2]] - a);
      for (int k = 0; k < 3; ++k) sum[t[i + k]] += n;
    }
  }
  for (auto& n : sum) n = SafeNormalized(n);
  normals_ = std::move(sum);
}

void Mesh::RecalculateTangents() {
  const std::size_t n = vertices_.size();
  if (uvs_[0].values.size() != n) {
    detail::MediaLogError("Mesh '" + name_ + "': tangents need texture coordinates in channel 0.");
    return;
  }
  // Also stores the normals on the mesh, as the projection below needs one for each vertex.
  if (normals_.size() != n) RecalculateNormals();
  std::vector<Vector3> tan1(n), tan2(n);
  for (int s = 0; s < subMeshCount(); ++s) {
    const auto t = GetTriangles(s);
    for (std::size_t i = 0; i + 2 < t.size(); i += 3) {
      const int a = t[i], b = t[i + 1], c = t[i + 2];
      const Vector3 e1 = vertices_[b] - vertices_[a], e2 = vertices_[c] - vertices_[a];
      const Vector4 &w1 = uvs_[0].values[a], &w2 = uvs_[0].values[b], &w3 = uvs_[0].values[c];
      const float s1 = w2.x - w1.x, s2 = w3.x - w1.x, t1 = w2.y - w1.y, t2 = w3.y - w1.y;
      // Twice the signed area of the triangle in texture space, negative when the mapping is
      // mirrored. With coordinates (0,0), (1,0), (0,1) it is 1, so sdir equals e1 and tdir equals
      // e2.
      const float det = s1 * t2 - s2 * t1;
      if (std::fabs(det) < 1e-12f) continue;  // degenerate mapping adds nothing
      const float r = 1.0f / det;
      const Vector3 sdir = (e1 * t2 - e2 * t1) * r;
      const Vector3 tdir = (e2 * s1 - e1 * s2) * r;
      for (int v : {a, b, c}) {
        tan1[v] += sdir;
        tan2[v] += tdir;
      }
    }
  }
  tangents_.assign(n, Vector4());
  for (std::size_t v = 0; v < n; ++v) {
    const Vector3& nn = normals_[v];
    // Taking away the part along the normal leaves a tangent at right angles to it.
    const Vector3 t = SafeNormalized(tan1[v] - nn * Vector3::Dot(nn, tan1[v]));  // Gram-Schmidt
    // The sign tells whether the accumulated t direction agrees with the cross product of normal
    // and tangent; -1 marks a mirrored mapping.
    const float w = Vector3::Dot(Vector3::Cross(nn, t), tan2[v]) < 0.0f ? -1.0f : 1.0f;
    tangents_[v] = Vector4(t.x, t.y, t.z, w);
  }
}

void Mesh::Clear(bool) {
  vertices_.clear();
  normals_.clear();
  tangents_.clear();
  colors_.clear();
  boneWeights_.clear();
  for (auto& c : uvs_) c = {};
  // The number of sub-meshes stays, but their indices must go together with the vertices, or they
  // would point past the end of the array.
  for (auto& s : subMeshes_) s = SubMesh{};
  bounds_ = Bounds();
}

}  // namespace corvend::engine
