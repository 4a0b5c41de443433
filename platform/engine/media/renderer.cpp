/*
 * Implements the renderer components as data: material slots, property blocks, meshes, sprites,
 * lines, trails and LOD groups. Each renderer kind supplies localBounds, Renderer::bounds turns
 * that into a world box, and LODGroup::RecalculateBounds gathers those boxes into its own local
 * space. Materials and meshes are shared until a caller asks for an own copy, which then takes the
 * shared one's place. Trails also register in a live list, which SampleAll walks to age and extend
 * them.
 */
#include "platform/engine/media/renderer.h"

#include <algorithm>

#include "platform/engine/media/detail/live_list.h"
#include "platform/engine/media/detail/media_frame.h"
#include "platform/engine/media/detail/media_log.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::engine {
namespace {

// Starts from a zero-size box at the first point, because a default box would pull the origin in:
// x values 5 and 7 give a centre of 6. No points give default bounds.
Bounds BoundsOfPoints(const std::vector<Vector3>& points) {
  if (points.empty()) return {};
  Bounds b(points[0], Vector3());
  for (const auto& p : points) b.Encapsulate(p);
  return b;
}

}  // namespace

// --- Renderer ------------------------------------------------------------------

void Renderer::SetSharedMaterials(std::vector<Ref<Material>> materials) {
  shared_ = std::move(materials);
  // Forgets copies that no slot holds any more, so that a later material at the same address is
  // not mistaken for one. Only addresses are compared, as the assignment above may already have
  // freed the old materials.
  std::erase_if(instances_, [&](const Material* m) {
    return std::none_of(shared_.begin(), shared_.end(), [m](const Ref<Material>& s) { return s.get() == m; });
  });
  // Blocks belong to slots, not materials: remaining slots keep theirs, removed slots lose them
  // and new slots start without one.
  slotBlocks_.resize(shared_.size());
}

// Changes slot 0 in a copy of the list and hands it to SetSharedMaterials, so the instance list
// and blocks stay in step. A renderer without slots gains one.
void Renderer::SetSharedMaterial(Ref<Material> m) {
  auto materials = shared_;
  if (materials.empty()) materials.resize(1);
  materials[0] = std::move(m);
  SetSharedMaterials(std::move(materials));
}

bool Renderer::IsInstanceMaterial(const Material* m) const {
  return m && std::find(instances_.begin(), instances_.end(), m) != instances_.end();
}

// Gives each filled slot its own copy on first access, so edits do not reach other users of the
// material. Later calls return the same copies. Two slots with the same shared material end up
// with two separate copies, and null slots stay null.
std::vector<Ref<Material>> Renderer::materials() {
  for (auto& slot : shared_) {
    if (!slot || IsInstanceMaterial(slot.get())) continue;
    auto copy = MakeRef<Material>(*slot);
    copy->SetName(slot->name() + " (Instance)");
    // Must come before the move below, which leaves copy without its pointer.
    instances_.push_back(copy.get());
    slot = std::move(copy);
  }
  return shared_;
}

// Does the same for slot 0 alone and leaves the other slots shared. The result is null when there
// is no slot or slot 0 is empty.
Ref<Material> Renderer::material() {
  if (shared_.empty()) return nullptr;
  if (shared_[0] && !IsInstanceMaterial(shared_[0].get())) {
    auto copy = MakeRef<Material>(*shared_[0]);
    copy->SetName(shared_[0]->name() + " (Instance)");
    instances_.push_back(copy.get());
    shared_[0] = std::move(copy);
  }
  return shared_[0];
}

// A block that is set but holds no values does not count.
bool Renderer::HasPropertyBlock() const {
  if (rendererBlock_ && !rendererBlock_->empty()) return true;
  return std::any_of(slotBlocks_.begin(), slotBlocks_.end(), [](const auto& b) { return b && !b->empty(); });
}

// A null block removes the override at the chosen target. A negative index means the whole
// renderer, whose block is stored apart from those of the slots.
void Renderer::SetPropertyBlock(const MaterialPropertyBlock* block, int materialIndex) {
  std::optional<MaterialPropertyBlock::Values> values;
  if (block) values = block->properties();
  if (materialIndex < 0) {
    rendererBlock_ = std::move(values);
    return;
  }
  if (materialIndex >= static_cast<int>(shared_.size())) {
    detail::MediaLogError("Renderer.SetPropertyBlock: material index " + std::to_string(materialIndex) +
                          " is out of range (" + std::to_string(shared_.size()) + " materials).");
    return;
  }
  // Ensures the index checked against shared_ is valid in slotBlocks_ as well.
  slotBlocks_.resize(shared_.size());
  slotBlocks_[materialIndex] = std::move(values);
}

void Renderer::GetPropertyBlock(MaterialPropertyBlock& dest, int materialIndex) const {
  // Clearing first means a missing block or an index out of range yields an empty dest, not old
  // values. The renderer's block is not merged into a slot's.
  dest.Clear();
  const std::optional<MaterialPropertyBlock::Values>* from = &rendererBlock_;
  if (materialIndex >= 0) {
    if (materialIndex >= static_cast<int>(slotBlocks_.size())) return;
    from = &slotBlocks_[materialIndex];
  }
  if (*from)
    for (const auto& [id, value] : (*from)->values()) dest.SetValue(id, value);
}

Bounds Renderer::bounds() const {
  const Bounds local = localBounds();
  const Matrix4x4& m = transform()->localToWorldMatrix();
  std::vector<Vector3> corners;
  // All eight corners are needed because rotation can make any of them the outermost. Bits 0, 1
  // and 2 of i choose the sign of x, y and z: i = 5 gives +x, -y, +z.
  for (int i = 0; i < 8; ++i) {
    const Vector3 c = local.center + Vector3(i & 1 ? local.extents.x : -local.extents.x,
                                             i & 2 ? local.extents.y : -local.extents.y,
                                             i & 4 ? local.extents.z : -local.extents.z);
    corners.push_back(m.MultiplyPoint3x4(c));
  }
  return BoundsOfPoints(corners);
}

// --- meshes --------------------------------------------------------------------

void MeshFilter::SetSharedMesh(Ref<Mesh> mesh) {
  shared_ = std::move(mesh);
  // The new mesh counts as shared, so the next call to mesh() clones it.
  instanced_ = false;
}

// Clones on first access and keeps the clone, so later calls return the same mesh and edits stay
// with this filter. Without a mesh it returns null.
Ref<Mesh> MeshFilter::mesh() {
  if (shared_ && !instanced_) {
    auto copy = shared_->Clone();
    copy->SetName(shared_->name() + " Instance");
    shared_ = std::move(copy);
    instanced_ = true;
  }
  return shared_;
}

Bounds MeshRenderer::localBounds() const {
  // Looked up on each call, so a mesh swapped in the filter shows at once.
  const MeshFilter* filter = sceneObject()->GetComponent<MeshFilter>();
  return filter && filter->sharedMesh() ? filter->sharedMesh()->bounds() : Bounds();
}

Bounds SkinnedMeshRenderer::localBounds() const {
  // Bounds set explicitly win over those of the mesh.
  if (localBounds_) return *localBounds_;
  return mesh_ ? mesh_->bounds() : Bounds();
}

void SkinnedMeshRenderer::BakeMesh(Mesh& into) const {
  // Without a source mesh, into keeps its old content. Otherwise it must be a different mesh from
  // mesh_, or the Clear below would empty the source.
  if (!mesh_) return;
  into.Clear();
  into.SetIndexFormat(mesh_->indexFormat());
  into.SetVertices(mesh_->vertices());
  into.SetNormals(mesh_->normals());
  into.SetTangents(mesh_->tangents());
  into.SetColors(mesh_->colors());
  for (int c = 0; c < Mesh::kUvChannels; ++c)
    if (mesh_->GetUVDimension(c) > 0) into.SetUVs(c, std::span<const Vector4>(mesh_->GetUVs4(c)));
  // Comes before the index lists, as each one is written to a sub-mesh that must exist.
  into.SetSubMeshCount(mesh_->subMeshCount());
  for (int s = 0; s < mesh_->subMeshCount(); ++s)
    into.SetIndices(mesh_->GetIndices(s), mesh_->GetTopology(s), s, false);
  into.RecalculateBounds();
}

// An index out of range reads as 0, just like a weight that was never set.
float SkinnedMeshRenderer::GetBlendShapeWeight(int index) const {
  return index >= 0 && index < static_cast<int>(blendShapeWeights_.size()) ? blendShapeWeights_[index] : 0.0f;
}

void SkinnedMeshRenderer::SetBlendShapeWeight(int index, float weight) {
  // The limit bounds how far a single call can grow the list; indices outside it are ignored
  // without a log entry.
  if (index < 0 || index > 1024) return;
  // Fills the gap with zeros: setting index 3 on an empty list makes four entries.
  if (index >= static_cast<int>(blendShapeWeights_.size())) blendShapeWeights_.resize(index + 1, 0.0f);
  blendShapeWeights_[index] = weight;
}

Bounds SpriteRenderer::localBounds() const {
  if (!sprite) return {};
  // Outside Simple mode the renderer's own size counts, not the sprite's, as a flat box around the
  // origin.
  if (drawMode != SpriteDrawMode::Simple) return Bounds(Vector3(), Vector3(size.x, size.y, 0));
  return sprite->bounds();
}

// --- lines and trails ------------------------------------------------------------

void LineStyle::SetWidths(float start, float end) {
  // Reset so that a multiplier left from earlier does not scale the new widths.
  widthMultiplier = 1;
  widthCurve = AnimationCurve::Linear(0, start, 1, end);
}

void LineStyle::SetColors(const Color& start, const Color& end) {
  // Alpha has its own keys, so each colour's a is passed a second time in the second list.
  colorGradient.SetKeys({{start, 0}, {end, 1}}, {{start.a, 0}, {end.a, 1}});
}

// Limits the count to 0 through 1048576. Shrinking drops points from the end.
void LineRenderer::SetPositionCount(int count) { positions_.resize(static_cast<std::size_t>(std::clamp(count, 0, 1 << 20))); }

void LineRenderer::SetPosition(int index, const Vector3& p) {
  // Does not grow the list, so SetPositionCount has to come first.
  if (index < 0 || index >= positionCount()) {
    detail::MediaLogError("LineRenderer.SetPosition: index " + std::to_string(index) + " is out of bounds (" +
                          std::to_string(positionCount()) + " positions).");
    return;
  }
  positions_[index] = p;
}

// Returns a zero vector for a bad index, which looks the same as a point at the origin.
Vector3 LineRenderer::GetPosition(int index) const {
  return index >= 0 && index < positionCount() ? positions_[index] : Vector3();
}

Bounds LineRenderer::localBounds() const {
  if (!useWorldSpace) return BoundsOfPoints(positions_);
  std::vector<Vector3> local;
  // World points are brought into local space because Renderer::bounds applies the object's matrix
  // to the result.
  for (const auto& p : positions_) local.push_back(transform()->InverseTransformPoint(p));
  return BoundsOfPoints(local);
}

TrailRenderer::TrailRenderer() {
  detail::EnsureMediaFrameHooks();
  detail::LiveList<TrailRenderer>::Add(this);
}

// The list holds plain pointers, so a trail left in it would be reached by SampleAll after its
// death.
TrailRenderer::~TrailRenderer() { detail::LiveList<TrailRenderer>::Remove(this); }

Vector3 TrailRenderer::GetPosition(int index) const {
  return index >= 0 && index < positionCount() ? points_[index].position : Vector3();
}

std::vector<Vector3> TrailRenderer::GetPositions() const {
  std::vector<Vector3> out;
  for (const auto& p : points_) out.push_back(p.position);
  return out;
}

// Stamped with the time of the last Sample, so added points age like sampled ones.
void TrailRenderer::AddPosition(const Vector3& p) { points_.push_back({p, lastNow_}); }

void TrailRenderer::Sample(double now) {
  lastNow_ = now;
  // Runs before the emitting check, so a trail that no longer emits still fades out. With a time
  // of 5, a point from 2.0 stays at 7.0 and goes just after.
  std::erase_if(points_, [&](const Point& p) { return now - p.time > time; });
  if (!emitting) return;
  const Vector3 here = transform()->position();
  // Measures from the last stored point, not the last frame, so slow movement adds up: with a
  // minimum of 0.1, steps of 0.04 add a point on the third. An empty trail gets one at once.
  if (points_.empty() || Vector3::Distance(points_.back().position, here) >= minVertexDistance)
    points_.push_back({here, now});
}

void TrailRenderer::SampleAll(double now) {
  // Inactive trails are skipped, so their points do not age step by step; the next Sample drops
  // all that have expired meanwhile.
  auto trails = detail::LiveList<TrailRenderer>::Snapshot();
  for (TrailRenderer* t : trails)
    if (!t->IsDestroyed() && t->enabled() && t->sceneObject()->activeInHierarchy()) t->Sample(now);
}

Bounds TrailRenderer::localBounds() const {
  std::vector<Vector3> local;
  for (const auto& p : points_) local.push_back(transform()->InverseTransformPoint(p.position));
  return BoundsOfPoints(local);
}

// --- LODGroup --------------------------------------------------------------------

bool LODGroup::SetLODs(std::vector<LOD> lods) {
  // Checked before anything is stored, so a refused list leaves the old levels in place. Equal
  // heights are refused too: 0.6, 0.3, 0.1 passes, 0.6, 0.6 does not.
  for (std::size_t i = 1; i < lods.size(); ++i)
    if (lods[i].screenRelativeTransitionHeight >= lods[i - 1].screenRelativeTransitionHeight) {
      detail::MediaLogError("LODGroup.SetLODs: the screen heights must decrease from one level to the next.");
      return false;
    }
  lods_ = std::move(lods);
  // A forced level that no longer exists falls back to -1, which means selection by height.
  if (forced_ >= lodCount()) forced_ = -1;
  return true;
}

void LODGroup::RecalculateBounds() {
  std::vector<Vector3> corners;
  for (const auto& lod : lods_)
    for (const auto& r : lod.renderers) {
      if (!r || r->IsDestroyed()) continue;
      const Bounds b = r->bounds();
      // Renderer boxes are in world space, while the reference point is local to the group.
      corners.push_back(transform()->InverseTransformPoint(b.min()));
      corners.push_back(transform()->InverseTransformPoint(b.max()));
    }
  // With no usable renderer the previous reference point and size are kept.
  if (corners.empty()) return;
  const Bounds local = BoundsOfPoints(corners);
  localReferencePoint = local.center;
  const Vector3 s = local.size();
  // The longest side counts: a 2 x 5 x 3 box gives 5.
  size = std::max({s.x, s.y, s.z});
}

// A forced level wins at any height. Otherwise the first threshold reached is the right one
// because SetLODs keeps them decreasing: with 0.6, 0.3 and 0.1, a height of 0.4 gives level 1, and
// 0.05 gives -1, no level.
int LODGroup::SelectLOD(float relativeHeight) const {
  if (forced_ >= 0) return forced_;
  for (int i = 0; i < lodCount(); ++i)
    if (relativeHeight >= lods_[i].screenRelativeTransitionHeight) return i;
  return -1;
}

}  // namespace corvend::engine
