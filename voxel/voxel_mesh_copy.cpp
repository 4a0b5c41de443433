/*
 * Flattens a tree of mesh filters into one shared vertex array plus index surfaces, then bakes the
 * turned and mirrored variants from it. ParseInstance fills the src arrays and surfaces, and
 * Recompute derives flip and rotation from them, so a geometry edit changes the source first and
 * calls Recompute last. A surface built with a material also enters it in the id-to-material map,
 * which a startup hook empties.
 */
#include "voxel/voxel_mesh_copy.h"

#include <utility>

#include "platform/engine/debug.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/startup_hooks.h"
#include "platform/engine/transform.h"

namespace corvend::voxel {

using engine::Vector3;

std::unordered_map<std::int32_t, engine::Ref<engine::Material>>& materialIdToMaterial() {
  static std::unordered_map<std::int32_t, engine::Ref<engine::Material>> registry;
  return registry;
}

namespace {
// A fresh registry each time the program (or a test's engine) starts.
void ResetMaterialRegistry() { materialIdToMaterial().clear(); }
const engine::StartupHook kMaterialReset{engine::StartupPhase::SubsystemRegistration, "VoxelMaterials.Reset",
                                         &ResetMaterialRegistry};
}  // namespace

// A null material is ignored. Entering the same instance id again replaces its entry, so cloning a
// surface many times adds nothing new; the stored Ref keeps the material alive until the entry
// goes.
void RegisterVoxelMaterial(const engine::Ref<engine::Material>& material) {
  if (material) materialIdToMaterial()[material->GetInstanceID()] = material;
}

VoxelMeshCopy::Surface::Surface(std::vector<std::int32_t> t, engine::Ref<engine::Material> material)
    : triangles(std::move(t)), meshMaterial(std::move(material)) {
  // Reads the member, because the parameter has just been moved from. With no material the name
  // stays empty and the id stays 0.
  if (meshMaterial) {
    meshMaterialName = meshMaterial->name();
    meshMaterialId = meshMaterial->GetInstanceID();
    RegisterVoxelMaterial(meshMaterial);
  }
}

VoxelMeshCopy::Surface VoxelMeshCopy::Surface::Clone() const {
  Surface s(triangles, meshMaterial);
  // The constructor derives name and id from the material, so only a surface without one needs
  // them carried over by hand.
  if (!meshMaterial) {
    s.meshMaterialName = meshMaterialName;
    s.meshMaterialId = meshMaterialId;
  }
  return s;
}

void VoxelMeshCopy::Surface::Invert() {
  // Reverses the winding: {0, 1, 2} becomes {0, 2, 1}, and a second call restores it. The i + 2
  // bound leaves an incomplete last triple alone.
  for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) std::swap(triangles[i + 1], triangles[i + 2]);
}

Vector3 VoxelMeshCopy::ApplyFlip(int f, Vector3 v) {
  Vector3 r;
  // The low two bits pick the turn and f >= 4 adds the mirror. For f = 5, (1, 2, 3) first turns to
  // (3, 2, -1), then mirrors to (3, -2, -1).
  switch (f & 3) {
    case 0: r = v; break;
    case 1: r = {v.z, v.y, -v.x}; break;
    case 2: r = {-v.x, v.y, -v.z}; break;
    default: r = {-v.z, v.y, v.x}; break;
  }
  if (f >= 4) r.y = -r.y;
  return r;
}

VoxelMeshCopy::VoxelMeshCopy(const engine::SceneObject& root) { ParseInstance(root); }

VoxelMeshCopy::VoxelMeshCopy(const VoxelMeshCopy& source)
    : srcUvs(source.srcUvs),
      srcColors(source.srcColors),
      srcVertices(source.srcVertices),
      srcNormals(source.srcNormals) {
  surfaces.reserve(source.surfaces.size());
  for (const Surface& s : source.surfaces) surfaces.push_back(s.Clone());
  Recompute();
}

namespace {

// Visits a parent before its children, in child order; this order decides the vertex offsets and
// the order of the surfaces.
void CollectFilters(engine::Transform* t, std::vector<engine::MeshFilter*>& out) {
  if (auto* f = t->sceneObject()->GetComponent<engine::MeshFilter>()) out.push_back(f);
  for (int i = 0; i < t->childCount(); ++i) CollectFilters(t->GetChild(i), out);
}

}  // namespace

void VoxelMeshCopy::ParseInstance(const engine::SceneObject& root) {
  std::vector<engine::MeshFilter*> filters;
  CollectFilters(root.transform(), filters);
  bool warnedShort = false;
  for (engine::MeshFilter* filter : filters) {
    const engine::Ref<engine::Mesh>& mesh = filter->sharedMesh();
    if (!mesh) continue;
    // Each mesh numbers its vertices from 0, so its indices are shifted by the vertices already
    // stored: after a 24-vertex mesh, index 0 of the next one becomes 24.
    const auto base = static_cast<std::int32_t>(srcVertices.size());
    const engine::Matrix4x4& m = filter->transform()->localToWorldMatrix();
    const auto& vertices = mesh->vertices();
    const auto& normals = mesh->normals();
    const std::vector<engine::Vector2> uvs = mesh->GetUVs(0);
    // Placement copies one UV and one normal per vertex: short arrays are padded.
    if ((normals.size() < vertices.size() || uvs.size() < vertices.size()) && !warnedShort) {
      warnedShort = true;
      engine::Debug::LogWarning("Block mesh '" + root.name() + "' has fewer UVs or normals than vertices (mesh '" +
                                mesh->name() + "'); the missing ones are zero");
    }
    for (std::size_t i = 0; i < vertices.size(); ++i) {
      srcVertices.push_back(m.MultiplyVector(vertices[i]));
      srcNormals.push_back(i < normals.size() ? m.MultiplyVector(normals[i]) : Vector3());
      srcUvs.push_back(i < uvs.size() ? uvs[i] : engine::Vector2());
    }
    const auto& colors = mesh->colors();
    for (std::size_t i = 0; i < vertices.size(); ++i)
      srcColors.push_back(colors.empty() ? engine::Color32(255, 255, 255, 255)
                                         : engine::Color32(i < colors.size() ? colors[i] : engine::Color(1, 1, 1, 1)));
    const auto* renderer = filter->sceneObject()->GetComponent<engine::Renderer>();
    for (int i = 0; i < mesh->subMeshCount(); ++i) {
      engine::Ref<engine::Material> material;
      if (renderer && static_cast<std::size_t>(i) < renderer->sharedMaterials().size())
        material = renderer->sharedMaterials()[static_cast<std::size_t>(i)];
      // The submesh is dropped, but its mesh's vertices are already stored and stay, so a copy may
      // hold vertices and yet no surfaces.
      if (!material) {
        engine::Debug::LogError("Unable to find material index: " + std::to_string(i) + " on submesh: " +
                                std::to_string(i) + " on object: " + filter->sceneObject()->name());
        continue;
      }
      std::vector<std::int32_t> triangles = mesh->GetTriangles(i);
      for (auto& index : triangles) index += base;
      surfaces.emplace_back(std::move(triangles), std::move(material));
    }
  }
  Recompute();
}

void VoxelMeshCopy::Recompute() {
  for (int r = 0; r < 4; ++r) {
    PrecalculatedRotation& rot = rotation[static_cast<std::size_t>(r)];
    rot.rotation = static_cast<Rotations>(r);
    rot.vertices.resize(srcVertices.size());
    rot.normals.resize(srcNormals.size());
    for (std::size_t i = 0; i < srcVertices.size(); ++i) rot.vertices[i] = ApplyFlip(r, srcVertices[i]);
    for (std::size_t i = 0; i < srcNormals.size(); ++i) rot.normals[i] = ApplyFlip(r, srcNormals[i]);
  }
  for (int f = 0; f < 8; ++f) {
    PrecalculatedFlip& out = flip[static_cast<std::size_t>(f)];
    out.vertices.resize(srcVertices.size());
    out.normals.resize(srcNormals.size());
    for (std::size_t i = 0; i < srcVertices.size(); ++i) out.vertices[i] = ApplyFlip(f, srcVertices[i]);
    for (std::size_t i = 0; i < srcNormals.size(); ++i) out.normals[i] = ApplyFlip(f, srcNormals[i]);
    // Surfaces are appended, so a repeated Recompute would double them without this clear; the
    // vertex and normal arrays are simply overwritten.
    out.surfaces.clear();
    for (const Surface& s : surfaces) {
      out.surfaces.push_back(s.Clone());
      if (f >= 4) out.surfaces.back().Invert();  // a mirror turns faces inside out
    }
  }
}

void VoxelMeshCopy::FlipVertically() {
  for (auto& v : srcVertices) v.y = -v.y;
  for (auto& n : srcNormals) n.y = -n.y;
  // Mirroring one axis turns the faces inside out, so the winding is swapped too, before Recompute
  // clones the surfaces into the flips.
  for (auto& s : surfaces) s.Invert();
  Recompute();
}

void VoxelMeshCopy::FlipHorizontally() {
  for (auto& v : srcVertices) v.x = -v.x;
  for (auto& n : srcNormals) n.x = -n.x;
  for (auto& s : surfaces) s.Invert();
  Recompute();
}

void VoxelMeshCopy::ApplyMaterial(const engine::Ref<engine::Material>& material) {
  for (auto& s : surfaces) {
    s.meshMaterial = material;
    s.meshMaterialName = material ? material->name() : std::string();
    s.meshMaterialId = material ? material->GetInstanceID() : 0;
  }
}

void VoxelMeshCopy::AdjustUVs(const engine::Rect& rect) {
  // Maps the 0-1 range into rect: with x 0.5 and width 0.25, u 0.5 becomes 0.625. Flips hold no
  // UVs, so no Recompute is needed; a second call remaps the already mapped values.
  for (auto& uv : srcUvs) uv = {rect.x + rect.width * uv.x, rect.y + rect.height * uv.y};
}

}  // namespace corvend::voxel
