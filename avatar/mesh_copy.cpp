/*
 * Turns engine meshes into plain vertex, bone and triangle lists and works on those lists without
 * touching the engine objects again. The constructor and the accessory loader read the engine on
 * the main thread; cloning, cutting, merging and folding can then run on a worker. Cutting only
 * removes triangles and merging only appends, so unused vertices stay behind until RepackVertices,
 * the last step, folds equal vertices and drops those no triangle uses. Bad indices are carried
 * along as invalid and their triangles dropped. The log sink is shared by all copies.
 */
#include "avatar/mesh_copy.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "avatar/accessory.h"
#include "avatar/mesh_combiner.h"
#include "core/run_core.h"
#include "platform/engine/debug.h"
#include "platform/engine/media/material.h"
#include "platform/engine/media/shader.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::avatar {

using engine::BoneWeight;
using engine::Color;
using engine::Matrix4x4;
using engine::Vector2;
using engine::Vector3;
using engine::Vector4;

namespace {

void DefaultSink(bool error, const std::string& message) {
  if (error)
    engine::Debug::LogError(message);
  else
    engine::Debug::LogWarning(message);
}

// Atomic because list operations log from worker threads while another thread may be setting the
// sink.
std::atomic<MeshCopy::LogSink> gSink{&DefaultSink};

Vector3 Normalised(const Vector3& v) {
  const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // The negated test also catches a NaN length. Such vectors, and those too short to have a usable
  // direction, become zero and are not divided.
  if (!(len > 0.00001f)) return Vector3(0, 0, 0);
  return Vector3(v.x / len, v.y / len, v.z / len);
}

// Moves vertices [from, end) by m: positions as points, normals as directions (normalised
// when asked), tangent directions normalised with w kept.
void MoveVertices(MeshCopy& c, size_t from, const Matrix4x4& m, bool normaliseNormals) {
  // All three loops start at the same index, so the lists must be in step. The constructor passes
  // 0 to move everything; MergeMeshCopy passes the old vertex count, so only the vertices it has
  // just appended move.
  for (size_t i = from; i < c.vertices.size(); ++i) c.vertices[i] = m.MultiplyPoint3x4(c.vertices[i]);
  for (size_t i = from; i < c.normals.size(); ++i) {
    const Vector3 n = m.MultiplyVector(c.normals[i]);
    c.normals[i] = normaliseNormals ? Normalised(n) : n;
  }
  for (size_t i = from; i < c.tangents.size(); ++i) {
    const Vector4 t = c.tangents[i];
    const Vector3 d = Normalised(m.MultiplyVector(Vector3(t.x, t.y, t.z)));
    c.tangents[i] = Vector4(d.x, d.y, d.z, t.w);
  }
}

const char* TrueFalse(bool b) { return b ? "True" : "False"; }

}  // namespace

// Null brings back the default sink, so Warn and Error can call the stored pointer without a
// check.
void MeshCopy::SetLogSink(LogSink sink) { gSink.store(sink ? sink : &DefaultSink); }
void MeshCopy::Warn(const std::string& message) { gSink.load()(false, message); }
void MeshCopy::Error(const std::string& message) { gSink.load()(true, message); }

// Gives the bit pattern that stands for a float in hashing and comparing. 0.0 and -0.0 differ in
// their bits but must fold together, so both give 0. A NaN, whatever its payload, gives one fixed
// value, so two NaN fields match although == would say they differ.
std::int32_t FloatHash(float f) {
  if (f == 0.0f) return 0;
  if (std::isnan(f)) return 0x7F800000;
  return std::bit_cast<std::int32_t>(f);
}

// Plain xor of lightly shifted words, so related fields can cancel: pos.x and normal.x are both
// unshifted, and a vertex with 1 in both gets the same contribution as one with 0 in both.
// RepackVertices probes by SlotHash for this reason.
std::int32_t VertexData::MakeHash() const {
  auto F = FloatHash;
  const BoneWeight& w = boneWeight;
  const std::int32_t b = w.boneIndex0 ^ (w.boneIndex1 << 2) ^ (w.boneIndex2 >> 2) ^ (w.boneIndex3 >> 1) ^
                         (F(w.weight0) << 5) ^ (F(w.weight1) << 4) ^ (F(w.weight2) >> 4) ^ (F(w.weight3) >> 3);
  return F(pos.x) ^ (F(pos.y) << 2) ^ (F(pos.z) >> 2) ^ F(normal.x) ^ (F(normal.y) << 2) ^ (F(normal.z) >> 2) ^
         F(color.r) ^ (F(color.g) << 2) ^ (F(color.b) >> 2) ^ (F(color.a) >> 1) ^ F(uvs.x) ^ (F(uvs.y) << 2) ^
         F(uvs2.x) ^ (F(uvs2.y) << 2) ^ F(tangent.x) ^ (F(tangent.y) << 2) ^ (F(tangent.z) >> 2) ^
         (F(tangent.w) >> 1) ^ b;
}

// Takes its floats through FloatHash, as SameAs does. Records that SameAs calls equal must hash
// alike, or RepackVertices would miss them, so a new vertex field has to be added to both methods.
std::uint64_t VertexData::SlotHash() const {
  // Four independent lanes over the 26 words, so the multiplies overlap; the table
  // matches exactly, the hash only has to spread.
  const std::int32_t words[28] = {
      FloatHash(pos.x),     FloatHash(pos.y),     FloatHash(pos.z),     FloatHash(normal.x),
      FloatHash(normal.y),  FloatHash(normal.z),  FloatHash(color.r),   FloatHash(color.g),
      FloatHash(color.b),   FloatHash(color.a),   FloatHash(uvs.x),     FloatHash(uvs.y),
      FloatHash(uvs2.x),    FloatHash(uvs2.y),    FloatHash(tangent.x), FloatHash(tangent.y),
      FloatHash(tangent.z), FloatHash(tangent.w), FloatHash(boneWeight.weight0), FloatHash(boneWeight.weight1),
      FloatHash(boneWeight.weight2), FloatHash(boneWeight.weight3), boneWeight.boneIndex0, boneWeight.boneIndex1,
      boneWeight.boneIndex2, boneWeight.boneIndex3, 0, 0};
  std::uint64_t lane[4] = {0x9E3779B97F4A7C15ULL, 0xBF58476D1CE4E5B9ULL, 0x94D049BB133111EBULL, 0x2545F4914F6CDD1DULL};
  // Seven rounds of four words cover the 26 fields and the two padding zeros. Changing the number
  // of words means keeping the array a multiple of four.
  for (int i = 0; i < 28; i += 4) {
    for (int k = 0; k < 4; ++k) {
      lane[k] ^= static_cast<std::uint32_t>(words[i + k]);
      lane[k] *= 0xFF51AFD7ED558CCDULL;
      // A multiply carries changes only towards the higher bits; this shift brings them back down
      // before the next word goes in.
      lane[k] ^= lane[k] >> 33;
    }
  }
  // Each lane is combined in a different way, so equal values in two lanes do not simply cancel.
  std::uint64_t h = lane[0] ^ (lane[1] * 0xC4CEB9FE1A85EC53ULL) ^ ((lane[2] << 21) | (lane[2] >> 43)) ^
                    ((lane[3] * 0x9E3779B97F4A7C15ULL) >> 7) ^ lane[3];
  h *= 0xC4CEB9FE1A85EC53ULL;
  return h ^ (h >> 29);
}

// Exact matching without tolerance: two vertices that differ in the last bit of one field stay
// separate. Comparing by FloatHash instead of == keeps this in agreement with SlotHash on signed
// zeros and NaN.
bool VertexData::SameAs(const VertexData& o) const {
  auto eq = [](float a, float b) { return FloatHash(a) == FloatHash(b); };
  const BoneWeight& a = boneWeight;
  const BoneWeight& b = o.boneWeight;
  return eq(pos.x, o.pos.x) && eq(pos.y, o.pos.y) && eq(pos.z, o.pos.z) && eq(normal.x, o.normal.x) &&
         eq(normal.y, o.normal.y) && eq(normal.z, o.normal.z) && eq(color.r, o.color.r) && eq(color.g, o.color.g) &&
         eq(color.b, o.color.b) && eq(color.a, o.color.a) && eq(uvs.x, o.uvs.x) && eq(uvs.y, o.uvs.y) &&
         eq(uvs2.x, o.uvs2.x) && eq(uvs2.y, o.uvs2.y) && eq(tangent.x, o.tangent.x) && eq(tangent.y, o.tangent.y) &&
         eq(tangent.z, o.tangent.z) && eq(tangent.w, o.tangent.w) && a.boneIndex0 == b.boneIndex0 &&
         a.boneIndex1 == b.boneIndex1 && a.boneIndex2 == b.boneIndex2 && a.boneIndex3 == b.boneIndex3 &&
         eq(a.weight0, b.weight0) && eq(a.weight1, b.weight1) && eq(a.weight2, b.weight2) && eq(a.weight3, b.weight3);
}

// ---- copying an engine mesh (main thread)

MeshCopy::MeshCopy(const engine::Mesh& mesh, const std::vector<Ref<engine::Material>>& materials,
                   const engine::Transform* host, const std::vector<Ref<engine::Transform>>* skinnedBones,
                   const engine::Transform* skinnedRoot, bool warn, std::vector<Ref<engine::Material>>* madeMaterials) {
  // Expects to run on the main thread. A null skinnedBones means a rigid mesh, which is either
  // tied to one named bone by a MeshCombinerBone or baked into world space; otherwise the bones,
  // weights and bind poses are copied. UVs and colours are filled in when absent, since
  // RepackVertices refuses UV lists that do not match the vertex count.
  const int n = mesh.vertexCount();
  vertices = mesh.vertices();
  normals = mesh.normals();
  tangents = mesh.tangents();
  if (tangents.empty() && n > 0) {
    // The shared mesh is never changed: the tangents are computed on a scratch copy.
    static std::unordered_set<int> warned;
    // The warn test comes first, so a silent copy does not use up the one warning each mesh gets.
    // The set is static and has no lock, which holds only while copies are made on one thread.
    if (warn && warned.insert(mesh.GetInstanceID()).second)
      Warn("Mesh " + mesh.name() + " has no tangents, generating them");
    Ref<engine::Mesh> scratch = mesh.Clone();
    scratch->RecalculateTangents();
    tangents = scratch->tangents();
    engine::EngineObject::DestroyImmediate(scratch.get());
  }
  if (host) {
    sourceTransform = host;
    sourceName = host->name();
    localToWorld = host->localToWorldMatrix();
    worldToLocal = host->worldToLocalMatrix();
    const Vector3 s = host->lossyScale();
    // The product is negative when an odd number of axes is mirrored: (-1, 1, 1) counts as
    // inverted, while (-1, -1, 1) is only a rotation and does not.
    invertedMesh = s.x * s.y * s.z < 0;
  }
  if (skinnedBones == nullptr) {
    skinnedMesh = false;
    MeshCombinerBone* marker =
        host ? host->sceneObject()->GetComponentInParent<MeshCombinerBone>(true) : nullptr;
    if (marker) {
      // One bone name with no entry in bones is the form by which MergeMeshCopy later recognises a
      // marker copy. Both must stay that way for it to be placed on its bone.
      const std::string boneName = marker->boneName;
      boneMappings[boneName] = 0;
      boneNames = {boneName};
      // Full weight on index 0, the copy's only bone name. The merge replaces that index with the
      // position of the named bone in the target.
      BoneWeight w;
      w.weight0 = 1;
      boneWeights.assign(static_cast<size_t>(n), w);
      // The placement of a marker copy travels in extraMeshTransform, so the host's own matrices
      // are replaced by identity.
      localToWorld = Matrix4x4::identity;
      worldToLocal = Matrix4x4::identity;
      extraMeshTransform = marker->GetMeshTransform();
      skinnedMesh = true;
      // The search starts at the parent, so a marker on the host itself is not taken for its
      // ancestor. With one above, the vertices move into that marker's space: a host at x = 5
      // under a marker at x = 2, without rotation or scale, puts a vertex at 0 to x = 3.
      engine::Transform* parent = host->parent();
      MeshCombinerBone* ancestor =
          parent ? parent->sceneObject()->GetComponentInParent<MeshCombinerBone>(true) : nullptr;
      if (ancestor)
        MoveVertices(*this, 0, ancestor->transform()->worldToLocalMatrix() * host->localToWorldMatrix(), true);
    } else if (host && !host->localToWorldMatrix().isIdentity()) {
      // Baked here because the merge moves only skinned copies and would leave this one where it
      // is.
      MoveVertices(*this, 0, host->localToWorldMatrix(), true);
    }
  }
  uvs = mesh.GetUVs(0);
  if (uvs.empty()) uvs.assign(static_cast<size_t>(n), Vector2(0, 0));
  uvs2 = mesh.GetUVs(1);
  if (uvs2.empty()) uvs2.assign(static_cast<size_t>(n), Vector2(0, 0));
  colors = mesh.colors();
  if (colors.empty()) colors.assign(static_cast<size_t>(n), Color(1, 1, 1, 1));
  if (skinnedBones) {
    skinnedMesh = true;
    boneWeights = mesh.boneWeights();
    bindPoses = mesh.bindposes();
    for (size_t i = 0; i < skinnedBones->size(); ++i) {
      const engine::Transform* b = (*skinnedBones)[i].get();
      // A dead bone stays in the list as null, so the positions the bone weights refer to do not
      // shift.
      if (!engine::EngineObject::IsAlive(b)) b = nullptr;
      bones.push_back(b);
      if (!b) continue;
      // A repeated name keeps its first bone.
      boneMappings.emplace(b->name(), static_cast<int>(i));
      boneNames.push_back(b->name());
    }
    rootBone = engine::EngineObject::IsAlive(skinnedRoot) ? skinnedRoot : nullptr;
  }
  const bool client = core::RunCore::IsClient();
  for (int s = 0; s < mesh.subMeshCount(); ++s) {
    SubMesh sub;
    sub.triangles = mesh.GetTriangles(s);
    // Materials are read or made only on a client; elsewhere the slot's material is left unset
    // here.
    if (client) {
      if (static_cast<size_t>(s) < materials.size() && materials[static_cast<size_t>(s)]) {
        sub.material = materials[static_cast<size_t>(s)].get();
      } else {
        auto made = MakeRef<engine::Material>(engine::Shader::Find(engine::Shader::kStandardLit));
        sub.material = made.get();
        // The reference goes to the caller's list, whose owner can then keep the new material
        // alive for as long as the copy is in use.
        if (madeMaterials) madeMaterials->push_back(std::move(made));
      }
    }
    subMeshes.push_back(std::move(sub));
  }
  // Mirroring reverses the winding and would turn the faces inside out. Swapping the first and
  // last corner, (4, 5, 6) to (6, 5, 4), turns them back. This needs the triangle lists, so it
  // comes after the sub-meshes are loaded.
  if (invertedMesh)
    for (auto& sub : subMeshes)
      for (size_t i = 0; i + 2 < sub.triangles.size(); i += 3) std::swap(sub.triangles[i], sub.triangles[i + 2]);
}

// Rigid renderers win: the skinned ones are read only when the accessory has no mesh renderer at
// all. The accessory's body mask, or 0 when its component is gone, is set on skinned copies only.
std::vector<MeshCopy> MeshCopy::LoadActiveAccessory(const ActiveAccessory& a,
                                                    std::vector<Ref<engine::Material>>* madeMaterials) {
  std::vector<MeshCopy> out;
  const std::int32_t mask = engine::EngineObject::IsAlive(a.AccessoryComponent.get()) ? a.AccessoryComponent->bodyMask : 0;
  if (a.meshRenderers.empty()) {
    for (const auto& r : a.skinnedMeshRenderers) {
      if (!engine::EngineObject::IsAlive(r.get()) || !r->sharedMesh()) continue;
      MeshCopy c(*r->sharedMesh(), r->sharedMaterials(), r->transform(), &r->bones, r->rootBone.get(), true,
                 madeMaterials);
      c.bodyMask = mask;
      out.push_back(std::move(c));
    }
    return out;
  }
  // Renderer and filter belong together by index, so a renderer without a live filter and mesh at
  // the same place is skipped.
  for (size_t i = 0; i < a.meshRenderers.size(); ++i) {
    const auto& r = a.meshRenderers[i];
    if (!engine::EngineObject::IsAlive(r.get()) || i >= a.meshFilters.size() ||
        !engine::EngineObject::IsAlive(a.meshFilters[i].get()) || !a.meshFilters[i]->sharedMesh())
      continue;
    out.emplace_back(*a.meshFilters[i]->sharedMesh(), r->sharedMaterials(), r->transform(), nullptr, nullptr, true,
                     madeMaterials);
  }
  return out;
}

// ---- list operations (any thread)

MeshCopy MeshCopy::ManualClone() const {
  MeshCopy c = *this;
  c.binormals.clear();
  c.subMaterials.clear();
  return c;
}

// Gives every vertex used by more than one corner a single copy at the end of the lists, and
// points all its uses there. For a quad (0, 1, 2), (0, 2, 3), vertices 0 and 2 are shared and
// copied to 4 and 5, giving (4, 1, 5), (4, 5, 3). The originals stay unused, and the other indices
// do not change.
MeshCopy MeshCopy::ManualCloneUnpacked() const {
  MeshCopy c;
  const size_t n = vertices.size();
  std::vector<int> uses(n, 0);
  for (const auto& sub : subMeshes)
    for (int i : sub.triangles)
      if (ValidIndex(i)) ++uses[static_cast<size_t>(i)];
  std::vector<int> copyOf(n, -1);
  // Each shared vertex is copied at most once: room for all of them up front.
  const size_t shared = static_cast<size_t>(std::count_if(uses.begin(), uses.end(), [](int u) { return u > 1; }));
  // Reserving before the assignment leaves room for the copies, so the later push_backs do not
  // reallocate.
  auto copy = [shared](auto& to, const auto& from) {
    if (!from.empty()) to.reserve(from.size() + shared);
    to.assign(from.begin(), from.end());
  };
  copy(c.vertices, vertices);
  copy(c.normals, normals);
  copy(c.tangents, tangents);
  copy(c.uvs, uvs);
  copy(c.uvs2, uvs2);
  copy(c.colors, colors);
  copy(c.boneWeights, boneWeights);
  c.rootBone = rootBone;
  c.bones = bones;
  c.boneMappings = boneMappings;
  c.boneNames = boneNames;
  c.bindPoses = bindPoses;
  c.bodyMask = bodyMask;
  c.sourceTransform = sourceTransform;
  c.sourceName = sourceName;
  c.localToWorld = localToWorld;
  c.worldToLocal = worldToLocal;
  c.extraMeshTransform = extraMeshTransform;
  c.invertedMesh = invertedMesh;
  c.skinnedMesh = skinnedMesh;
  c.unpacked = true;
  // An attribute the mesh lacks stays empty instead of gaining entries for the copied vertices
  // alone.
  auto dup = [](auto& list, size_t i) {
    if (i < list.size()) {
      auto v = list[i];
      list.push_back(v);
    }
  };
  for (const auto& sub : subMeshes) {
    SubMesh out = sub.ManualCloneNoTris();
    out.triangles.reserve(sub.triangles.size());
    // Triangles with a corner outside the vertices are dropped whole.
    for (size_t t = 0; t + 2 < sub.triangles.size(); t += 3) {
      const int* tri = &sub.triangles[t];
      if (!ValidIndex(tri[0]) || !ValidIndex(tri[1]) || !ValidIndex(tri[2])) continue;
      for (int k = 0; k < 3; ++k) {
        const auto i = static_cast<size_t>(tri[k]);
        if (uses[i] <= 1) {
          out.triangles.push_back(tri[k]);
          continue;
        }
        // The first use makes the copy and later uses find it here. The new index must be read
        // before vertices grows.
        if (copyOf[i] < 0) {
          copyOf[i] = static_cast<int>(c.vertices.size());
          dup(c.vertices, i);
          dup(c.normals, i);
          dup(c.tangents, i);
          dup(c.uvs, i);
          dup(c.uvs2, i);
          dup(c.colors, i);
          if (!c.boneWeights.empty()) dup(c.boneWeights, i);
        }
        out.triangles.push_back(copyOf[i]);
      }
    }
    c.subMeshes.push_back(std::move(out));
  }
  return c;
}

// Starts from the origin, so the box always contains it: vertices from x = 2 to 3 give 0 to 3, and
// an empty copy gives a zero box. The running value is the first argument of min and max, which
// makes a NaN coordinate drop out. Vertices without triangles still count.
engine::Bounds MeshCopy::CalculateBoundsFromVertexData() const {
  Vector3 mn(0, 0, 0), mx(0, 0, 0);
  for (const Vector3& p : vertices) {
    mn = Vector3(std::min(mn.x, p.x), std::min(mn.y, p.y), std::min(mn.z, p.z));
    mx = Vector3(std::max(mx.x, p.x), std::max(mx.y, p.y), std::max(mx.z, p.z));
  }
  engine::Bounds b;
  b.SetMinMax(mn, mx);
  return b;
}

// Maps a UV to one of 8 columns by 4 rows, numbered 0 to 31 with row 0 at v = 1. For (0.3, 0.6),
// 2.4 gives column 2 and 1.6 gives row 1, so the region is 10.
int MeshCopy::BodyMaskRegion(float u, float v) {
  auto cell = [](float x, int last) {
    if (!(x >= 0)) return 0;  // NaN and negatives
    // Clamped before the cast, since converting a float that does not fit an int is undefined.
    // This also keeps u = 1, which scales to 8, in column 7.
    if (x >= static_cast<float>(last)) return last;
    return static_cast<int>(x);
  };
  const int column = cell(u * 8.0f, 7);
  const int row = cell((1.0f - v) * 4.0f, 3);
  return column + row * 8;
}

void MeshCopy::DeleteFacesBasedOnBodyMask(std::int32_t mask) {
  if (uvs2.empty() || uvs2.size() != vertices.size()) {
    Error("No uv1 data found on the mesh for body masking.");
    return;
  }
  const auto bits = static_cast<std::uint32_t>(mask);
  std::vector<char> hidden(vertices.size(), 0);
  for (size_t i = 0; i < uvs2.size(); ++i) {
    const int region = BodyMaskRegion(uvs2[i].x, uvs2[i].y);
    // Region r is hidden by bit r - 1, so region 10 needs bit 9, mask value 512. Region 0 has no
    // bit and is never hidden.
    hidden[i] = region > 0 && ((bits >> ((region - 1) % 32)) & 1u) != 0;
  }
  // One hidden corner is enough to remove a triangle. A triangle with an invalid index goes too,
  // even when the mask hides nothing.
  auto keep = [&](int i) { return ValidIndex(i) && !hidden[static_cast<size_t>(i)]; };
  for (auto& sub : subMeshes) {
    std::vector<int> kept;
    kept.reserve(sub.triangles.size());
    for (size_t t = 0; t + 2 < sub.triangles.size(); t += 3)
      if (keep(sub.triangles[t]) && keep(sub.triangles[t + 1]) && keep(sub.triangles[t + 2]))
        kept.insert(kept.end(), sub.triangles.begin() + static_cast<std::ptrdiff_t>(t),
                    sub.triangles.begin() + static_cast<std::ptrdiff_t>(t + 3));
    sub.triangles = std::move(kept);
  }
}

// A name the copy does not know changes nothing.
void MeshCopy::DeleteFacesBasedOnBone(const std::string& boneName) {
  auto it = boneMappings.find(boneName);
  if (it != boneMappings.end()) DeleteFacesBasedOnBoneId(it->second);
}

// A corner belongs to the bone only with more than half of its weight there; exactly 0.5 does not
// count. One such corner removes the triangle. An index without a bone weight counts as not on the
// bone, so it does not remove its triangle.
void MeshCopy::DeleteFacesBasedOnBoneId(int boneId) {
  auto on = [&](int i) {
    if (i < 0 || static_cast<size_t>(i) >= boneWeights.size()) return false;
    const BoneWeight& w = boneWeights[static_cast<size_t>(i)];
    return (w.boneIndex0 == boneId && w.weight0 > 0.5f) || (w.boneIndex1 == boneId && w.weight1 > 0.5f) ||
           (w.boneIndex2 == boneId && w.weight2 > 0.5f) || (w.boneIndex3 == boneId && w.weight3 > 0.5f);
  };
  for (auto& sub : subMeshes) {
    std::vector<int> kept;
    for (size_t t = 0; t + 2 < sub.triangles.size(); t += 3)
      if (!on(sub.triangles[t]) && !on(sub.triangles[t + 1]) && !on(sub.triangles[t + 2]))
        kept.insert(kept.end(), sub.triangles.begin() + static_cast<std::ptrdiff_t>(t),
                    sub.triangles.begin() + static_cast<std::ptrdiff_t>(t + 3));
    sub.triangles = std::move(kept);
  }
}

// The first positive weight sets the bone and every later one must agree. Indices with zero weight
// are ignored, and a copy without any positive weight returns true.
bool MeshCopy::AllWeightsOnOneBone() const {
  std::optional<int> bone;
  auto check = [&](int index, float weight) {
    if (!(weight > 0)) return true;
    if (!bone) bone = index;
    return *bone == index;
  };
  for (const BoneWeight& w : boneWeights)
    if (!check(w.boneIndex0, w.weight0) || !check(w.boneIndex1, w.weight1) || !check(w.boneIndex2, w.weight2) ||
        !check(w.boneIndex3, w.weight3))
      return false;
  return true;
}

// Appends the source to this copy in an order that matters: vertices first, then their move into
// this copy's space, then bone indices, then triangles offset by the old vertex count. A source of
// the other kind, skinned against rigid, is turned away before anything changes.
void MeshCopy::MergeMeshCopy(const MeshCopy& source) {
  if (source.skinnedMesh != skinnedMesh) {
    Warn(std::string("Merging a skinned mesh with a non skinned mesh") + source.sourceName + " " +
         TrueFalse(source.skinnedMesh) + " " + TrueFalse(skinnedMesh));
    return;
  }
  if (source.skinnedMesh && source.vertices.size() != source.boneWeights.size())
    Error("Incoming source does not have correct array sizes");
  // Taken before the append. The first copy merged hands its placement to the target and is not
  // moved by it; later skinned ones are converted into that space.
  const bool hadVertices = !vertices.empty();
  if (!hadVertices) {
    rootBone = source.rootBone;
    sourceTransform = source.sourceTransform;
    sourceName = source.sourceName;
    localToWorld = source.localToWorld;
    worldToLocal = source.worldToLocal;
  }
  const size_t n = vertices.size();
  const size_t sn = source.vertices.size();
  // Attribute lists follow the source's vertex count so no list gets ahead of the others.
  auto append = [sn](auto& to, const auto& from, auto fill) {
    // Extra entries in a list longer than the vertices are cut off, and a short list is padded
    // with the fill value.
    const size_t have = std::min(sn, from.size());
    to.reserve(to.size() + sn);
    to.insert(to.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(have));
    to.resize(to.size() + (sn - have), fill);
  };
  const size_t before = normals.size();
  vertices.insert(vertices.end(), source.vertices.begin(), source.vertices.end());
  append(normals, source.normals, Vector3(0, 0, 0));
  append(tangents, source.tangents, Vector4(0, 0, 0, 0));
  append(uvs, source.uvs, Vector2(0, 0));
  append(uvs2, source.uvs2, Vector2(0, 0));
  append(colors, source.colors, Color(1, 1, 1, 1));
  (void)before;

  // Local copies, because the marker case below adds a bone and bind pose that the const source
  // does not have.
  std::vector<const engine::Transform*> sourceBones = source.bones;
  std::vector<Matrix4x4> sourceBindPoses = source.bindPoses;
  const bool markerSource =
      source.skinnedMesh && source.boneNames.size() == 1 && source.bones.empty() && rootBone != nullptr;
  if (markerSource) {
    const std::string& name = source.boneNames[0];
    auto it = boneMappings.find(name);
    // For an unknown name, index 0 lends its transform and bind pose, if it has them. The
    // remapping below then adds that bone again as a new entry under the source's name.
    int index = 0;
    if (it == boneMappings.end())
      Warn("Could not find bone " + name + " in " + source.sourceName);
    else
      index = it->second;
    const auto at = static_cast<size_t>(index);
    sourceBones.push_back(at < bones.size() ? bones[at] : nullptr);
    const Matrix4x4 bind = at < bindPoses.size() ? bindPoses[at] : Matrix4x4::identity;
    sourceBindPoses.push_back(bind);
    // Skinning applies the bind pose, so its inverse goes in first to leave just the marker's
    // offset from the bone. With a bind pose of -2 in y and an offset of 0.5, a vertex at 0 is
    // stored at y = 2.5.
    MoveVertices(*this, n, bind.inverse() * source.extraMeshTransform, false);
  } else if (skinnedMesh && !source.bones.empty() && hadVertices) {
    // Goes from the source's space to world and from there into the space of the first merged
    // copy.
    MoveVertices(*this, n, worldToLocal * source.localToWorld, false);
  }

  if (skinnedMesh && !sourceBones.empty()) {
    std::vector<int> map(sourceBones.size(), 0);
    // Without a first bone there is no matching by name: indices pass through unchanged and no
    // bones are added.
    if (sourceBones[0] == nullptr) {
      for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<int>(i);
    } else {
      for (size_t i = 0; i < sourceBones.size(); ++i) {
        // A bone without a name (absent bones shift the name list) goes to bone 0.
        if (i >= source.boneNames.size()) continue;
        const std::string& name = source.boneNames[i];
        auto it = boneMappings.find(name);
        if (it != boneMappings.end()) {
          map[i] = it->second;
          continue;
        }
        // The name maps to the position the bone is about to take, so this is read before the
        // push. Bones, names, mapping and bind poses then grow together; with 60 bones present, a
        // new one gets index 60.
        const int index = static_cast<int>(bones.size());
        bones.push_back(sourceBones[i]);
        boneMappings.emplace(name, index);
        boneNames.push_back(name);
        bindPoses.push_back(i < sourceBindPoses.size() ? sourceBindPoses[i] : Matrix4x4::identity);
        map[i] = index;
      }
    }
    bool warned = false;
    auto remap = [&](int b) {
      if (b >= 0 && static_cast<size_t>(b) < map.size()) return map[static_cast<size_t>(b)];
      // Reported once per merge, since thousands of vertices may carry the same bad index.
      if (!warned) {
        warned = true;
        Warn("Bone weight names a bone that " + source.sourceName + " does not have; bone 0 used");
      }
      return 0;
    };
    boneWeights.reserve(boneWeights.size() + sn);
    for (size_t i = 0; i < sn; ++i) {
      BoneWeight w = i < source.boneWeights.size() ? source.boneWeights[i] : BoneWeight{};
      w.boneIndex0 = remap(w.boneIndex0);
      w.boneIndex1 = remap(w.boneIndex1);
      w.boneIndex2 = remap(w.boneIndex2);
      w.boneIndex3 = remap(w.boneIndex3);
      boneWeights.push_back(w);
    }
  } else if (skinnedMesh) {
    append(boneWeights, source.boneWeights, BoneWeight{});
  }

  for (const SubMesh& from : source.subMeshes) {
    // Copies made on a client carry a material in every slot (made on the main thread).
    SubMesh* target = nullptr;
    // Triangles join an existing sub-mesh only when the material is the same and both sides have
    // batch data or neither has. Anything else opens a new sub-mesh.
    for (SubMesh& s : subMeshes) {
      if (s.material != from.material) continue;
      const bool a = s.batchableMaterialData.has_value();
      const bool b = from.batchableMaterialData.has_value();
      if (a != b) continue;
      if (a) {
        const Color& x = s.batchableMaterialData->color;
        const Color& y = from.batchableMaterialData->color;
        const float d = (x.r - y.r) * (x.r - y.r) + (x.g - y.g) * (x.g - y.g) + (x.b - y.b) * (x.b - y.b) +
                        (x.a - y.a) * (x.a - y.a);
        // The limit applies to the squared distance: 0.001 in one channel gives 0.000001, which is
        // far too much to match. A NaN colour never matches.
        if (!(d < 9.9999994e-11f)) continue;
      }
      target = &s;
      break;
    }
    if (!target) {
      subMeshes.push_back(from.ManualCloneNoTris());
      // Valid only until subMeshes grows again, so the target is looked up afresh for each source
      // sub-mesh.
      target = &subMeshes.back();
    }
    target->triangles.reserve(target->triangles.size() + from.triangles.size());
    for (int i : from.triangles) {
      // Indices outside the source stay outside the merged copy (and are dropped later).
      const bool inside = i >= 0 && static_cast<size_t>(i) < sn;
      // With 100 vertices already here, source index 5 becomes 105. Offsetting a bad index could
      // make it point at a real vertex, so it becomes -1.
      target->triangles.push_back(inside ? i + static_cast<int>(n) : -1);
    }
  }
}

// Folds equal vertices and renumbers the triangles, with new indices given in order of first use.
// If 2 and 9 are equal, the triangle (7, 2, 9) becomes (0, 1, 1); triangles that collapse this way
// are kept.
void MeshCopy::RepackVertices() {
  const size_t n = vertices.size();
  // Any mismatch leaves the copy untouched. Bone weights are part of the check, so a rigid copy
  // without them is refused unless it is empty. Colours are not: a wrong count is replaced by
  // white.
  if (normals.size() != n || tangents.size() != n || uvs.size() != n || uvs2.size() != n || boneWeights.size() != n) {
    Error("Vertex data is not all the same size!");
    return;
  }
  const bool hasColors = colors.size() == n;
  auto record = [&](size_t i) {
    VertexData v;
    v.pos = vertices[i];
    v.normal = normals[i];
    v.color = hasColors ? colors[i] : Color(1, 1, 1, 1);
    v.uvs = uvs[i];
    v.uvs2 = uvs2[i];
    v.tangent = tangents[i];
    v.boneWeight = boneWeights[i];
    return v;
  };
  // Equal records are found through a slot hash over the same float hashes; MakeHash's
  // buckets hold whole families of similar vertices, so probing by it could go quadratic.
  // A record is reused only when equal field by field, so the result is MakeHash's
  // buckets with exact matching.
  size_t cap = 16;
  while (cap < n * 2) cap <<= 1;
  struct Slot {
    std::uint64_t hash;
    int index;  // new index, -1 empty
  };
  // The size is a power of two, so a mask can replace the modulo, and at least twice the vertex
  // count, so an empty slot always ends the probing. 100 vertices get 256 slots.
  std::vector<Slot> table(cap, Slot{0, -1});
  std::vector<int> newIndexOf(n, -1);  // per old index, once resolved
  std::vector<int> keptFrom;           // per new index, the old index it was first seen at
  keptFrom.reserve(n);
  auto resolve = [&](int old) {
    const auto o = static_cast<size_t>(old);
    if (newIndexOf[o] >= 0) return newIndexOf[o];
    const VertexData v = record(o);
    const std::uint64_t h = v.SlotHash();
    // Starts from the upper half of the hash and steps to the next slot on a clash, wrapping at
    // the end.
    size_t at = static_cast<size_t>(h >> 32) & (cap - 1);
    for (;; at = (at + 1) & (cap - 1)) {
      Slot& s = table[at];
      if (s.index < 0) {
        s.hash = h;
        // The new index is the position the old one is about to take in keptFrom, so it must be
        // read before the push.
        s.index = static_cast<int>(keptFrom.size());
        keptFrom.push_back(old);
        break;
      }
      // The cheap hash test comes first, so the kept vertex is rebuilt and compared field by field
      // only when the hashes agree.
      if (s.hash == h && record(static_cast<size_t>(keptFrom[static_cast<size_t>(s.index)])).SameAs(v)) break;
    }
    newIndexOf[o] = table[at].index;
    return newIndexOf[o];
  };
  for (auto& sub : subMeshes) {
    std::vector<int> out;
    out.reserve(sub.triangles.size());
    for (size_t t = 0; t + 2 < sub.triangles.size(); t += 3) {
      const int* tri = &sub.triangles[t];
      // Checked for all three corners before any is resolved, so a dropped triangle does not keep
      // vertices alive.
      if (!ValidIndex(tri[0]) || !ValidIndex(tri[1]) || !ValidIndex(tri[2])) continue;
      for (int k = 0; k < 3; ++k) out.push_back(resolve(tri[k]));
    }
    sub.triangles = std::move(out);
  }
  // The kept vertices, gathered into fresh lists (a kept vertex may come from a later slot
  // than the one it lands in, so the lists cannot be compacted in place).
  auto gather = [&keptFrom](auto& list) {
    std::remove_reference_t<decltype(list)> out;
    out.reserve(keptFrom.size());
    for (int old : keptFrom) out.push_back(list[static_cast<size_t>(old)]);
    list = std::move(out);
  };
  // Every list is rebuilt from the same keptFrom and so stays in step with the new indices. When
  // no triangles are left, all of them end up empty.
  gather(vertices);
  gather(normals);
  gather(tangents);
  gather(uvs);
  gather(uvs2);
  gather(boneWeights);
  if (hasColors) {
    gather(colors);
  } else {
    colors.assign(keptFrom.size(), Color(1, 1, 1, 1));
  }
}

}  // namespace corvend::avatar
