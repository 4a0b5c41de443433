// Mesh copies are built from bundle meshes, which are outside input: arbitrary attribute
// lists (of any lengths), bone weights naming any bone, triangles with any indices and any
// body mask go through unpack, cut, merge and fold without reading out of range, and a
// fold that succeeds leaves every index inside the vertices.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "avatar/mesh_copy.h"

namespace {

// Hands out the input in order and returns zeros once it runs out, so Build finishes on any
// length: a count drawn past the end is 0 and its loop is skipped.
class Reader {
 public:
  Reader(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  std::uint8_t Byte() { return i_ < n_ ? d_[i_++] : 0; }
  std::int32_t Int() {
    std::int32_t v = 0;
    // The shift is done unsigned so that high bits never overflow a signed value. The first byte
    // ends up highest: 00 00 01 02 gives 258.
    for (int k = 0; k < 4; ++k) v = static_cast<std::int32_t>((static_cast<std::uint32_t>(v) << 8) | Byte());
    return v;
  }
  // Copies the raw bits, so NaN, infinities and denormals reach the mesh code too.
  float Float() {
    const std::int32_t bits = Int();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // Small counts mostly, so the fuzzer explores shapes rather than sizes.
  int Count() { return Byte() % 24; }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t i_ = 0;
};

// Draws a whole mesh from the reader. Braced lists evaluate left to right, so the same bytes give
// the same mesh; moving a read changes what every later byte means.
corvend::avatar::MeshCopy Build(Reader& r, bool skinned) {
  using namespace corvend;
  avatar::MeshCopy c;
  c.skinnedMesh = skinned;
  const int n = r.Count();
  for (int i = 0; i < n; ++i) c.vertices.push_back({r.Float(), r.Float(), r.Float()});
  // Drawn independently of the vertex count, so an attribute list may be shorter or longer than
  // the vertices.
  const int lengths[6] = {r.Count(), r.Count(), r.Count(), r.Count(), r.Count(), r.Count()};
  for (int i = 0; i < lengths[0]; ++i) c.normals.push_back({r.Float(), r.Float(), r.Float()});
  for (int i = 0; i < lengths[1]; ++i) c.tangents.push_back({r.Float(), r.Float(), r.Float(), r.Float()});
  for (int i = 0; i < lengths[2]; ++i) c.uvs.push_back({r.Float(), r.Float()});
  for (int i = 0; i < lengths[3]; ++i) c.uvs2.push_back({r.Float(), r.Float()});
  for (int i = 0; i < lengths[4]; ++i) c.colors.push_back({r.Float(), r.Float(), r.Float(), r.Float()});
  for (int i = 0; i < lengths[5]; ++i)
    c.boneWeights.push_back({r.Int(), r.Int(), r.Int(), r.Int(), r.Float(), r.Float(), r.Float(), r.Float()});
  // Only the addresses matter: they give bones and materials distinct identities. No Transform or
  // Material lies behind them, so they may be compared but not dereferenced.
  static const int kHandles[8] = {};
  const int bones = r.Byte() % 8;
  for (int b = 0; b < bones; ++b) {
    // An absent bone keeps its slot in bones but adds no name, mapping or bind pose, so those
    // lists can be shorter than bones.
    const bool absent = r.Byte() % 5 == 0;
    c.bones.push_back(absent ? nullptr : reinterpret_cast<const engine::Transform*>(&kHandles[b]));
    if (absent) continue;
    const std::string name = "b" + std::to_string(r.Byte() % 6);  // repeats on purpose
    // A repeated name keeps its first index: "b2" at bones 1 and 3 stays mapped to 1, though both
    // add a name and a bind pose.
    c.boneMappings.emplace(name, b);
    c.boneNames.push_back(name);
    c.bindPoses.push_back(engine::Matrix4x4::identity);
  }
  if (r.Byte() % 4 == 0 && bones == 0) c.boneNames.push_back("b0");  // a bone-marker source
  const int subs = r.Byte() % 4;
  for (int s = 0; s < subs; ++s) {
    avatar::MeshCopySubMesh sub;
    sub.material = reinterpret_cast<const engine::Material*>(&kHandles[r.Byte() % 3]);
    if (r.Byte() % 2) sub.batchableMaterialData = avatar::BatchableMaterialData{{r.Float(), r.Float(), r.Float(), r.Float()}};
    // Need not be a multiple of three: a count of 5 and a remainder of 1 give 11 indices, three
    // triangles and two left over.
    const int count = r.Count() * 2 + static_cast<int>(r.Byte() % 3);
    // Even the small indices reach 29, while a mesh has at most 23 vertices, so both branches can
    // point outside it.
    for (int i = 0; i < count; ++i) sub.triangles.push_back(r.Byte() % 4 == 0 ? r.Int() : static_cast<int>(r.Byte() % 30));
    c.subMeshes.push_back(std::move(sub));
  }
  c.bodyMask = r.Int();
  c.sourceName = "fuzz";
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvend::avatar;
  MeshCopy::SetLogSink([](bool, const std::string&) {});
  Reader r(data, size);
  MeshCopy into = Build(r, true);
  into.rootBone = into.bones.empty() ? nullptr : into.bones[0];
  const int sources = 1 + r.Byte() % 3;
  for (int s = 0; s < sources; ++s) {
    MeshCopy src = Build(r, r.Byte() % 5 != 0);
    MeshCopy clone = src.ManualCloneUnpacked();
    clone.DeleteFacesBasedOnBodyMask(src.bodyMask);
    clone.DeleteFacesBasedOnBoneId(r.Byte() % 4);
    into.MergeMeshCopy(clone);
    (void)into.CalculateBoundsFromVertexData();
  }
  // Measured before RepackVertices, which may change the lists. Meshes with uneven lists are still
  // folded, but then just have to survive; the index check below uses the vertex count after the
  // fold.
  const std::size_t n = into.vertices.size();
  const bool foldable = into.normals.size() == n && into.tangents.size() == n && into.uvs.size() == n &&
                        into.uvs2.size() == n && into.boneWeights.size() == n;
  into.RepackVertices();
  if (foldable)
    for (const auto& sub : into.subMeshes)
      for (int i : sub.triangles)
        if (i < 0 || static_cast<std::size_t>(i) >= into.vertices.size()) std::abort();
  (void)into.AllWeightsOnOneBone();
  (void)into.ManualClone();
  return 0;
}
