#pragma once
// A CPU copy of an engine mesh as plain lists, for the mesh combiner. Only the
// constructors and LoadActiveAccessory read engine objects (main thread); every other
// operation works on the lists alone and may run on a worker. Bones, the source
// transform and materials are kept as identity handles (never dereferenced off the main
// thread; the combiner keeps them alive) with their names taken when the copy was made.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/geometry.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/media/mesh.h"
#include "platform/engine/vector.h"
#include "platform/object/object.h"

namespace corvend::engine {
class Material;
class Transform;
}  // namespace corvend::engine

namespace corvend::avatar {

using object::MakeRef;
using object::Ref;

class ActiveAccessory;

struct BatchableMaterialData {
  engine::Color color{1, 1, 1, 1};
  BatchableMaterialData WithColor(const engine::Color& c) const { return BatchableMaterialData{c}; }
};

struct MeshCopySubMesh {
  std::vector<int> triangles;
  const engine::Material* material = nullptr;  // identity handle
  std::optional<BatchableMaterialData> batchableMaterialData;

  MeshCopySubMesh ManualClone() const { return *this; }
  MeshCopySubMesh ManualCloneNoTris() const { return {{}, material, batchableMaterialData}; }
};

// One vertex's attributes (RepackVertices' record).
struct VertexData {
  engine::Vector3 pos, normal;
  engine::Color color;
  engine::Vector2 uvs, uvs2;
  engine::Vector4 tangent;
  engine::Vector2 instanceData;
  engine::BoneWeight boneWeight;
  std::int32_t MakeHash() const;
  // A well-mixed hash of the same float hashes: equal records (SameAs) hash equal.
  std::uint64_t SlotHash() const;
  // Field by field through the float hash: both zeros and all NaNs compare equal.
  bool SameAs(const VertexData& o) const;
};

// The float hash: the bit pattern, with both zeros 0 and every NaN +infinity's pattern.
std::int32_t FloatHash(float f);

class MeshCopy {
 public:
  using SubMesh = MeshCopySubMesh;
  // Where a copy's warnings and errors go (the engine log by default); tests and the
  // fuzzer replace it. Called on whichever thread runs the operation.
  using LogSink = void (*)(bool error, const std::string& message);
  static void SetLogSink(LogSink sink);

  std::vector<engine::Vector3> vertices;
  std::vector<engine::Vector3> normals;
  std::vector<engine::Vector4> tangents;
  std::vector<engine::Vector3> binormals;  // always empty
  std::vector<engine::Vector2> uvs, uvs2;
  std::vector<engine::Color> colors;
  const engine::Transform* rootBone = nullptr;
  std::vector<const engine::Transform*> bones;  // absent entries stay in place
  std::unordered_map<std::string, int> boneMappings;
  std::vector<std::string> boneNames;
  std::vector<engine::Matrix4x4> bindPoses;
  std::vector<engine::BoneWeight> boneWeights;
  std::vector<SubMesh> subMeshes;
  std::vector<BatchableMaterialData> subMaterials;  // always empty
  std::int32_t bodyMask = 0;
  bool unpacked = false;
  const engine::Transform* sourceTransform = nullptr;
  std::string sourceName;  // the source transform's name, for messages
  engine::Matrix4x4 localToWorld, worldToLocal, extraMeshTransform;
  bool invertedMesh = false;
  bool skinnedMesh = false;

  MeshCopy() = default;
  // Main thread. skinnedBones null: a rigid source. On a client a slot without material
  // gets a new standard lit one, appended to `madeMaterials` (the caller keeps them).
  MeshCopy(const engine::Mesh& mesh, const std::vector<Ref<engine::Material>>& materials,
           const engine::Transform* hostTransform, const std::vector<Ref<engine::Transform>>* skinnedBones,
           const engine::Transform* skinnedRootBone, bool warn,
           std::vector<Ref<engine::Material>>* madeMaterials = nullptr);
  // Main thread.
  static std::vector<MeshCopy> LoadActiveAccessory(const ActiveAccessory& activeAccessory,
                                                   std::vector<Ref<engine::Material>>* madeMaterials = nullptr);

  MeshCopy ManualClone() const;
  MeshCopy ManualCloneUnpacked() const;
  engine::Bounds CalculateBoundsFromVertexData() const;
  void DeleteFacesBasedOnBodyMask(std::int32_t mask);
  void DeleteFacesBasedOnBone(const std::string& boneName);
  void DeleteFacesBasedOnBoneId(int boneId);
  void MergeMeshCopy(const MeshCopy& source);
  void RepackVertices();
  void ExtractMaterialColor(const void*) {}
  // Whether every influence above 0 names one bone.
  bool AllWeightsOnOneBone() const;

  // The body-mask region of a channel-1 coordinate: 8 columns by 4 rows from the top left,
  // edges clamped into the grid.
  static int BodyMaskRegion(float u, float v);

 private:
  static void Warn(const std::string& message);
  static void Error(const std::string& message);
  bool ValidIndex(int i) const { return i >= 0 && static_cast<size_t>(i) < vertices.size(); }
};

}  // namespace corvend::avatar
