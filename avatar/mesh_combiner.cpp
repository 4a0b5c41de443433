/*
 * Merges a character's body meshes and accessories into one skinned mesh per level of detail.
 * CombineMeshes just sets a flag; Update then gathers the sources and a skeleton per level into a
 * Job, which runs on a pool thread or in place. Once the job's ready flag is set, Update builds
 * the engine meshes and hands them to the output renderers. StartBindPoses has to come before a
 * combine, since bones without a stored pose are left out of the skeleton. One merge runs at a
 * time, and anchors_ holds the objects its raw pointers refer to.
 */
#include "avatar/mesh_combiner.h"

#include <fmt/format.h>

#include <stdexcept>

#include "avatar/accessory.h"
#include "avatar/material_color.h"
#include "core/run_core.h"
#include "platform/engine/debug.h"
#include "platform/engine/jobs/thread_pool.h"
#include "platform/engine/media/material.h"
#include "platform/engine/media/shader.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/scene_object.h"

namespace corvend::avatar {

using engine::Debug;
using engine::EngineObject;
using engine::Matrix4x4;

namespace {

// Atomic because the merge that reads it may be on a worker thread. Reading it also clears it, so
// one call fails one merge.
std::atomic<bool> gFailNextMerge{false};

template <class T>
bool Alive(const Ref<T>& r) {
  return EngineObject::IsAlive(r.get());
}

// A bone, then its children in order, depth first; iterative, since a script can build a
// chain of any depth.
template <class F>
void WalkBones(engine::Transform* root, F&& visit) {
  std::vector<engine::Transform*> stack{root};
  while (!stack.empty()) {
    engine::Transform* t = stack.back();
    stack.pop_back();
    visit(t);
    // Pushed from last to first, so that the first child is popped next: with children A and B,
    // all of A's subtree is visited before B.
    for (int i = t->childCount() - 1; i >= 0; --i) stack.push_back(t->GetChild(i));
  }
}

}  // namespace

// ---- MeshCombinerBone

Matrix4x4 MeshCombinerBone::GetMeshTransform() const {
  // The engine's rotation from Euler angles takes degrees.
  return Matrix4x4::TRS(positionOffset, engine::Quaternion::Euler(rotationOffset), scale);
}

void MeshCombinerBone::Start() {
  // A name that is already set wins; otherwise the bone is named after the parent this object
  // hangs under.
  if (!boneName.empty()) return;
  engine::Transform* parent = transform()->parent();
  if (parent == nullptr) return;
  boneName = parent->name();
  Debug::Log("Bone name set " + boneName, this);
}

// ---- MeshCopyReference

MeshCopyReference::MeshCopyReference(engine::Transform* t) : transform(t) {
  if (EngineObject::IsAlive(t)) name = t->name();
}

MeshCopyReference::MeshCopyReference(ActiveAccessory* accessory) : activeAccessory(accessory) {
  // Having an accessory is what later makes LoadMeshCopies take the accessory path instead of the
  // base mesh path.
  if (accessory) transform = accessory->rootTransform;
}

MeshCopyReference::MeshCopyReference(engine::SkinnedMeshRenderer* renderer, MaterialColor* color)
    : skinnedMeshRenderer(renderer), matColor(color) {
  if (EngineObject::IsAlive(renderer)) transform = Ref<engine::Transform>(renderer->transform());
}

Ref<MeshCopyReference> MeshCopyReference::ManualClone() const {
  // Built from the transform alone, so the clone has the mesh copies but no accessory, renderer or
  // colour component.
  auto c = MakeRef<MeshCopyReference>(transform.get());
  c->enabled = enabled;
  c->meshCopies.reserve(meshCopies.size());
  for (const auto& m : meshCopies) c->meshCopies.push_back(m.ManualClone());
  return c;
}

void MeshCopyReference::LoadMeshCopiesByAccessory(std::vector<Ref<engine::Material>>* made) {
  meshCopies = activeAccessory ? MeshCopy::LoadActiveAccessory(*activeAccessory, made) : std::vector<MeshCopy>{};
}

void MeshCopyReference::LoadMeshCopiesAsBaseMesh(std::vector<Ref<engine::Material>>* made) {
  meshCopies.clear();
  // Without a live renderer and a mesh the list stays empty, and the source adds nothing to the
  // merge.
  if (!Alive(skinnedMeshRenderer) || !skinnedMeshRenderer->sharedMesh()) return;
  const auto& r = *skinnedMeshRenderer;
  meshCopies.emplace_back(*r.sharedMesh(), r.sharedMaterials(), transform.get(), &r.bones, r.rootBone.get(), true,
                          made);
}

std::string MeshCopyReference::ToString() const {
  return "Transform: " + (Alive(transform) ? transform->name() : std::string("null"));
}

// ---- the merge (worker)

void MergeLevel(const std::vector<MergeSource>& sources, MeshCopy& into, engine::Bounds& bounds) {
  // Collects the body parts covered by all enabled sources before any mesh is merged, since a
  // later source may hide faces of an earlier one. Masks 1 and 4 give 5; a disabled source hides
  // nothing.
  std::int32_t mask = 0;
  for (const auto& s : sources)
    if (s.enabled)
      for (const auto& c : s.meshCopies) mask |= c.bodyMask;
  bool any = false;
  for (const auto& s : sources) {
    if (!s.enabled) continue;
    any = true;
    for (const auto& c : s.meshCopies) {
      // Faces are deleted from a clone, so the copy in the source list stays whole.
      MeshCopy clone = c.ManualCloneUnpacked();
      if (s.maskThisMesh && mask > 0) clone.DeleteFacesBasedOnBodyMask(mask);
      // Copies that are not skinned are left out of the merged mesh, though their masks have
      // counted above.
      if (clone.skinnedMesh) into.MergeMeshCopy(clone);
    }
  }
  // The bounds of everything merged, before repacking drops unused vertices.
  if (any) bounds = into.CalculateBoundsFromVertexData();
  into.RepackVertices();
}

// Shared by the main thread and the worker. The worker owns the contents until it sets the ready
// flag, and the main thread reads them only after seeing it.
struct MeshCombiner::Job {
  std::vector<std::vector<MergeSource>> levels;
  std::vector<MeshCopy> results;  // seeded with each level's skeleton
  std::vector<engine::Bounds> bounds;
  engine::Bounds lastBounds;  // of the highest level with an enabled source
  bool failed = false;
  std::atomic<bool> newMeshReadyToUse{false};

  void Run() {
    try {
      if (gFailNextMerge.exchange(false)) throw std::runtime_error("merge failed on purpose");
      for (size_t i = 0; i < levels.size(); ++i) {
        MergeLevel(levels[i], results[i], bounds[i]);
        // Levels run upwards, so each one with an enabled source overwrites the bounds of the one
        // before.
        for (const auto& s : levels[i])
          if (s.enabled) lastBounds = bounds[i];
      }
    } catch (const std::exception& e) {
      failed = true;
      Debug::LogError(std::string("Error in ThreadedUpdateMesh: ") + e.what());
    } catch (...) {
      failed = true;
      Debug::LogError("Error in ThreadedUpdateMesh: unknown failure");
    }
    // Set on failure too, or the combiner would wait for this job for ever and start no other. The
    // release order makes the results, the bounds and the failed flag visible to the thread that
    // sees it set.
    newMeshReadyToUse.store(true, std::memory_order_release);
  }
};

void MeshCombiner::FailNextMergeForTesting() { gFailNextMerge.store(true); }

// ---- MeshCombiner

MeshCombiner::MeshCombiner() = default;
MeshCombiner::~MeshCombiner() = default;

void MeshCombiner::Awake() { EnsureLists(); }

void MeshCombiner::EnsureLists() {
  // Only grows, so lists already filled are kept.
  if (sourceReferences.size() < outputSkinnedMeshRenderers.size())
    sourceReferences.resize(outputSkinnedMeshRenderers.size());
}

void MeshCombiner::OnDestroy() {
  // A merge still running keeps its job; its result is dropped when it arrives.
  job_.reset();
  anchors_.clear();
  runningUpdate_ = false;
  pendingUpdate_ = false;
}

void MeshCombiner::ClearSourceReferences() {
  if (!Alive(rig)) return;
  // First person uses the viewmodel arms alone, in the first list; the other lists are left as
  // they are.
  if (firstPerson) {
    if (sourceReferences.empty()) sourceReferences.emplace_back();
    sourceReferences[0].clear();
    sourceReferences[0].push_back(
        MakeRef<MeshCopyReference>(rig->viewmodelArmsMesh.get(), rig->viewmodelArmsColor.get()));
    return;
  }
  EnsureLists();
  // Level i takes entry i of the head, body and arms lists, and a part with fewer levels is
  // skipped. Clearing the list also drops accessories added before, so they have to be added again
  // afterwards.
  for (size_t i = 0; i < sourceReferences.size() && i < outputBaseMeshMatColors.size(); ++i) {
    auto& list = sourceReferences[i];
    list.clear();
    MaterialColor* color = outputBaseMeshMatColors[i].get();
    for (const auto* lods : {&rig->headMeshLOD, &rig->bodyMeshLOD, &rig->armsMeshLOD})
      if (i < lods->size()) list.push_back(MakeRef<MeshCopyReference>((*lods)[i].get(), color));
  }
}

void MeshCombiner::AddSourceReference(ActiveAccessory* accessory) {
  if (accessory == nullptr) return;
  EnsureLists();
  for (int i = 0; i < lodCount(); ++i) {
    ActiveAccessory* chosen = accessory;
    // Level 0 uses the accessory itself and level i its entry i - 1, with the last one repeated:
    // two entries serve level 3 with entry 1. A null entry falls back to the accessory itself.
    if (i > 0 && !accessory->lods.empty()) {
      const size_t at = std::min(static_cast<size_t>(i - 1), accessory->lods.size() - 1);
      if (accessory->lods[at]) chosen = accessory->lods[at].get();
    }
    sourceReferences[static_cast<size_t>(i)].push_back(MakeRef<MeshCopyReference>(chosen));
  }
}

void MeshCombiner::CombineMeshes(const engine::Color& color) {
  // Nothing is merged here. Several calls before the next start become one merge with the last
  // colour, and a call during a running merge leads to another one after it.
  skinColor = color;
  pendingUpdate_ = true;
}

void MeshCombiner::LoadMeshCopies() {
  std::vector<Ref<engine::Material>> made;
  for (auto& list : sourceReferences)
    for (auto& ref : list) {
      if (!ref) continue;
      if (ref->activeAccessory)
        ref->LoadMeshCopiesByAccessory(&made);
      else
        ref->LoadMeshCopiesAsBaseMesh(&made);
    }
  // The local list is about to go, and the mesh copies hold plain pointers to these materials, so
  // the anchors take over keeping them.
  for (auto& m : made) anchors_.emplace_back(m.get());
}

void MeshCombiner::DisableBaseRenderers() {
  if (!Alive(rig)) return;
  auto off = [](const Ref<engine::SkinnedMeshRenderer>& r) {
    if (Alive(r)) r->sceneObject()->SetActive(false);
  };
  if (firstPerson) {
    off(rig->viewmodelArmsMesh);
    return;
  }
  off(rig->headMesh);
  off(rig->bodyMesh);
  off(rig->armsMesh);
}

void MeshCombiner::StartBindPoses() {
  if (!Alive(rootBone)) return;
  // A bind pose leads from the root's space to the bone's: for an unrotated, unscaled bone one
  // unit above the root, the point (0, 1, 0) becomes the bone's origin. The hierarchy has to stand
  // in its bind pose now. Of two bones with the same name the first visited is kept, and a second
  // call does not replace stored poses.
  const Matrix4x4 rootToWorld = rootBone->localToWorldMatrix();
  WalkBones(rootBone.get(),
            [&](engine::Transform* t) { allBindPoses.emplace(t->name(), t->worldToLocalMatrix() * rootToWorld); });
}

void MeshCombiner::Update() {
  // Starting comes first, so a merge that is not threaded is also finished within the same Update.
  StartMeshUpdate();
  UpdateMeshMainThread();
}

void MeshCombiner::StartMeshUpdate() {
  // While a merge runs the request stays pending and is picked up by a later Update.
  if (!pendingUpdate_ || runningUpdate_) return;
  pendingUpdate_ = false;
  runningUpdate_ = true;
  EnsureLists();
  // Has to come before loading, which already adds the materials it made.
  anchors_.clear();
  LoadMeshCopies();
  auto job = std::make_shared<Job>();
  const int levels = lodCount();
  job->levels.resize(static_cast<size_t>(levels));
  job->results.resize(static_cast<size_t>(levels));
  job->bounds.resize(static_cast<size_t>(levels));
  // The copies point at transforms and materials without owning them, so each one is anchored
  // while the job is out.
  auto anchor = [&](engine::EngineObject* o) {
    if (o) anchors_.emplace_back(o);
  };
  for (int i = 0; i < levels; ++i) {
    for (auto& ref : sourceReferences[static_cast<size_t>(i)]) {
      if (!ref) continue;
      MergeSource s;
      s.enabled = ref->enabled;
      for (const auto& h : hiddenSurfaces)
        if (h && h == ref->transform) s.maskThisMesh = true;
      // The copies are rebuilt for every combine, so the snapshot takes them over.
      s.meshCopies = std::move(ref->meshCopies);
      // A moved-from vector has no promised contents, so it is emptied explicitly.
      ref->meshCopies.clear();
      for (const auto& c : s.meshCopies) {
        anchor(const_cast<engine::Transform*>(c.sourceTransform));
        anchor(const_cast<engine::Transform*>(c.rootBone));
        for (const auto* b : c.bones) anchor(const_cast<engine::Transform*>(b));
        for (const auto& sub : c.subMeshes) anchor(const_cast<engine::Material*>(sub.material));
      }
      job->levels[static_cast<size_t>(i)].push_back(std::move(s));
    }
    MeshCopy& skeleton = job->results[static_cast<size_t>(i)];
    // The skeleton is laid down before merging, so each level starts from the same bones in the
    // same order.
    skeleton.skinnedMesh = true;
    if (Alive(rootBone)) {
      WalkBones(rootBone.get(), [&](engine::Transform* t) {
        const std::string& n = t->name();
        auto bp = allBindPoses.find(n);
        // Takes bones with a known bind pose, and the first of each name. The mapped index is the
        // bone's place in bones, boneNames and bindPoses, so the three must grow together.
        if (bp != allBindPoses.end() && !skeleton.boneMappings.contains(n)) {
          skeleton.boneMappings.emplace(n, static_cast<int>(skeleton.bones.size()));
          skeleton.bones.push_back(t);
          skeleton.boneNames.push_back(n);
          skeleton.bindPoses.push_back(bp->second);
          anchor(t);
        }
      });
    }
  }
  job_ = job;
  // The queued function holds its own share of the job, so the job survives if this component is
  // destroyed meanwhile.
  if (runThreaded)
    engine::jobs::ThreadPool::Shared().QueueUserWorkItem([job] { job->Run(); });
  else
    job->Run();
}

void MeshCombiner::UpdateMeshMainThread() {
  // The acquire pairs with the release at the end of Run; before it, nothing in the job may be
  // read.
  if (!job_ || !job_->newMeshReadyToUse.load(std::memory_order_acquire)) return;
  // Moving leaves job_ empty, so a result is delivered once.
  std::shared_ptr<Job> job = std::move(job_);
  // The output renderers keep what they showed before, and no completion event is raised. Clearing
  // the running flag lets the next request start.
  if (job->failed) {
    anchors_.clear();
    runningUpdate_ = false;
    return;
  }
  const bool client = core::RunCore::IsClient();
  std::vector<Ref<engine::Mesh>> made;
  // The number of levels is asked for again, as it may have changed while the merge ran.
  const int levels = std::min(lodCount(), static_cast<int>(job->results.size()));
  for (int i = 0; i < levels; ++i) {
    const MeshCopy& c = job->results[static_cast<size_t>(i)];
    auto mesh = MakeRef<engine::Mesh>(fmt::format("CharacterMesh (LOD {})", i));
    // A 16-bit mesh holds at most 65,535 vertices; a larger level takes 32-bit indices.
    if (c.vertices.size() > static_cast<size_t>(engine::Mesh::kMaxVertices16))
      mesh->SetIndexFormat(engine::IndexFormat::UInt32);
    mesh->SetVertices(c.vertices);
    if (c.boneWeights.size() == c.vertices.size())
      mesh->SetBoneWeights(c.boneWeights);
    else
      Debug::LogError(fmt::format("Mismatch bone weights verts: {} weights: {}", c.vertices.size(), c.boneWeights.size()),
                      this);
    mesh->SetUVs(0, std::span<const engine::Vector2>(c.uvs));
    mesh->SetUVs(1, std::span<const engine::Vector2>(c.uvs2));
    mesh->SetNormals(c.normals);
    mesh->SetTangents(c.tangents);
    mesh->SetColors(std::span<const engine::Color>(c.colors));
    const int subs = static_cast<int>(c.subMeshes.size());
    // The overlay is one more sub-mesh holding the triangles of all the others: with three
    // sub-meshes the count is 4 and index 3 draws the whole character once more.
    mesh->SetSubMeshCount(subs + (createOverlayMesh ? 1 : 0));
    std::vector<int> all;
    bool anySet = false;
    for (int s = 0; s < subs; ++s) {
      const auto& tris = c.subMeshes[static_cast<size_t>(s)].triangles;
      anySet |= mesh->SetTriangles(tris, s, false);
      if (createOverlayMesh) all.insert(all.end(), tris.begin(), tris.end());
    }
    if (createOverlayMesh) anySet |= mesh->SetTriangles(all, subs, false);
    if (anySet) mesh->RecalculateBounds();  // once, not once per sub-mesh
    mesh->SetBindposes(c.bindPoses);

    std::vector<Ref<engine::Material>> materials;
    for (const auto& sub : c.subMeshes) {
      // On a client, a material whose shader the device does not support is switched to the
      // standard lit one.
      Ref<engine::Material> m(const_cast<engine::Material*>(sub.material));
      if (client && m && m->shader() && !m->shader()->isSupported())
        m->SetShader(engine::Shader::Find(engine::Shader::kStandardLit));
      materials.push_back(std::move(m));
    }
    const auto& out = outputSkinnedMeshRenderers[static_cast<size_t>(i)];
    if (Alive(out)) {
      out->SetSharedMaterials(std::move(materials));
      out->SetSharedMesh(mesh);
      // Bone weights refer to bones by position, so a bone destroyed during the merge becomes a
      // null entry; leaving it out would shift all bones after it.
      out->bones.clear();
      for (const auto* b : c.bones) {
        auto* t = const_cast<engine::Transform*>(b);
        out->bones.emplace_back(EngineObject::IsAlive(t) ? t : nullptr);
      }
      auto* root = const_cast<engine::Transform*>(c.rootBone);
      out->rootBone = Ref<engine::Transform>(EngineObject::IsAlive(root) ? root : nullptr);
      out->SetLocalBounds(job->bounds[static_cast<size_t>(i)]);
    }
    if (static_cast<size_t>(i) < outputBaseMeshMatColors.size() && Alive(outputBaseMeshMatColors[static_cast<size_t>(i)])) {
      MaterialColor& color = *outputBaseMeshMatColors[static_cast<size_t>(i)];
      // Comes after the new materials are set, because the settings are fitted to the renderer's
      // current slots. The skin colour goes to slot 0 alone.
      color.RefreshVariables();
      if (!color.colorSettings.empty()) color.colorSettings[0].baseColor = skinColor;
      color.DoUpdate();
    }
    made.push_back(std::move(mesh));
  }
  // The meshes of the previous combine are ours and no renderer of ours shows them now.
  for (auto& old : madeMeshes_)
    if (Alive(old)) EngineObject::Destroy(old.get());
  madeMeshes_ = std::move(made);
  skinnedMeshBounds_ = job->lastBounds;
  // Moved only now, since the loop above read its copies straight from the job.
  finalSkinnedMeshes_ = std::move(job->results);
  // The renderers hold their own references by now.
  anchors_.clear();
  // The separate body meshes go dark once the combined ones are in place, so a failed merge does
  // not hide them.
  DisableBaseRenderers();
  // Cleared before the event, so listeners find the combiner idle and can ask for another combine.
  runningUpdate_ = false;
  OnCombineComplete.Raise();
}

std::string MeshCombiner::ToString() const {
  std::string s = "Mesh Combiner. Meshes: ";
  for (const auto& list : sourceReferences) {
    std::string items;
    // A missing reference is printed as "null", so the list still shows its position.
    for (const auto& r : list) items += (items.empty() ? "" : ", ") + (r ? r->ToString() : std::string("null"));
    s += "  - [" + items + "]\n";
  }
  return s;
}

}  // namespace corvend::avatar
