// A chunk's scene side: its object, meshes, level-of-detail children and shadow caster,
// its template instances, and the per-chunk steps of the scheduler pass.

#include <cmath>

#include "core/run_core.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/media/shader.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/netfw/network_identity.h"
#include "platform/netfw/network_manager.h"
#include "voxel/mesh_processor.h"
#include "voxel/voxel_world.h"
#include "voxel/voxel_world_collision.h"

namespace corvend::voxel {

namespace {

constexpr std::array<const char*, 3> kDetailNames = {"DetailMeshNear", "DetailMeshFar", "DetailMeshVeryFar"};
// Half the diagonal of a 16-voxel cube, with 1.732 for the square root of 3: 16 * 0.5 * 1.732 =
// 13.856.
constexpr float kLodSize = 16.0f * 0.5f * 1.732f;
// Compared with the absolute dot product of two unit quaternions, which is the cosine of half the
// angle between them: 0.999999 lets rotations about 0.16 degrees apart count as the same.
constexpr float kSameRotation = 0.999999f;

// Destroys deferred in play, at once in edit mode.
void DestroyObject(engine::EngineObject* o) {
  if (!engine::EngineObject::IsAlive(o)) return;
  if (engine::Application::isPlaying())
    engine::EngineObject::Destroy(o);
  else
    engine::EngineObject::DestroyImmediate(o);
}

void DestroyNow(engine::EngineObject* o) {
  if (engine::EngineObject::IsAlive(o)) engine::EngineObject::DestroyImmediate(o);
}

// The identity local transform puts the child's space exactly on the parent's. A chunk object thus
// sits at the folder's origin and not at its chunk's corner, which is why the code below uses
// whole-world voxel coordinates as local positions.
Ref<engine::SceneObject> MakeChild(const std::string& name, int layer, engine::SceneObject& parent) {
  Ref<engine::SceneObject> o = engine::SceneObject::Create(name);
  o->SetLayer(layer);
  o->SetHideFlags(engine::HideFlags::DontSave);
  engine::Transform* t = o->transform();
  t->SetParent(parent.transform(), false);
  t->SetLocalPosition(Vector3());
  t->SetLocalRotation(engine::Quaternion::identity);
  t->SetLocalScale(Vector3(1, 1, 1));
  return o;
}

template <class T>
T* GetOrAdd(engine::SceneObject& o) {
  T* c = o.GetComponent<T>();
  return c ? c : o.AddComponent<T>();
}

// Null when there is no network manager, so callers must check before spawning or destroying
// through it.
netfw::NetworkServerObjects* ServerObjects() {
  netfw::NetworkManager* m = netfw::NetworkManager::singleton();
  return m ? m->serverObjects() : nullptr;
}

// The rotation an instance of a template voxel has in the scene: the flip's, or with
// random rotation the quarter turn set as its local rotation under the chunk object.
engine::Quaternion ExpectedRotation(const engine::Transform& parent, const VoxelBlockDefinition& def, int x, int y,
                                    int z, std::uint16_t voxel) {
  if (def.randomRotation) {
    // The hash takes the position within the chunk, so the turn is the same at each rebuild. A
    // remainder of 3 gives 270 degrees; a negative hash would give a negative remainder, such as
    // -1 for -90 degrees, which is still a quarter turn.
    const std::int32_t quarter = VoxelWorld::HashCoordinates(x, y, z) % 4;
    return parent.rotation() * engine::Quaternion::Euler(0.0f, static_cast<float>(quarter * 90), 0.0f);
  }
  return parent.rotation() * VoxelWorld::FlipBitsToQuaternion(VoxelWorld::GetVoxelFlippedBits(voxel));
}

const VoxelBlockDefinition* TemplateDefinition(const VoxelWorld* world, std::uint16_t id) {
  if (!world || !world->voxelBlocks || id == 0) return nullptr;
  Ref<BlockDefinition> block;
  // An id past the registry is air here, not an error ending the pass.
  if (!world->voxelBlocks->TryGetBlock(id, block) || !block || !block->definition) return nullptr;
  const VoxelBlockDefinition* def = block->definition.get();
  return def->contextStyle == ContextStyle::Template ? def : nullptr;
}

// In play, a networked instance is destroyed through the server's objects, and a client only hides
// its copy. Everything else, including a networked instance on a server without server objects,
// falls through to the plain destroy.
void RemoveInstance(engine::SceneObject* instance) {
  if (!engine::EngineObject::IsAlive(instance)) return;
  if (engine::Application::isPlaying() && instance->GetComponent<netfw::NetworkIdentity>()) {
    if (core::RunCore::IsServer()) {
      if (netfw::NetworkServerObjects* server = ServerObjects()) {
        server->Destroy(instance);
        return;
      }
    } else {
      instance->SetActive(false);
      return;
    }
  }
  DestroyObject(instance);
}

}  // namespace

Ref<engine::Material> Chunk::simpleLitMaterial;

void Chunk::ResetSimpleLitMaterial() {
  DestroyNow(simpleLitMaterial.get());
  simpleLitMaterial = MakeRef<engine::Material>(engine::Shader::Find(engine::Shader::kStandardLit));
}

Chunk::~Chunk() = default;

// A failed job counts as finished too, so that DoVisualUpdate gets to drop it and free its place.
bool Chunk::NeedsToCopyMeshToScene() const { return meshProcessor && meshProcessor->GetFinishedProcessing(); }

// True means that this call started a mesh job or, without visuals, rebuilt the chunk on the spot.
// A call that only copies a finished job returns false.
bool Chunk::MainthreadUpdateMesh(VoxelWorld& world) {
  return world.doVisuals ? DoVisualUpdate(world) : DoHeadlessUpdate(world);
}

void Chunk::CreateChunkObject(VoxelWorld& world, bool withRenderer) {
  if (!engine::EngineObject::IsAlive(world.chunksFolder.get())) {
    // The status is saved and put back so that remaking the folder in the middle of a pass can't
    // change how far loading has got.
    const auto status = world.loadingStatus;
    world.PrepareVoxelWorldSceneObject();
    world.loadingStatus = status;
  }
  obj = MakeChild("Chunk", world.sceneObject()->layer(), *world.chunksFolder);
  if (withRenderer) obj->AddComponent<engine::MeshRenderer>();
}

// Works in two steps: apply a finished job to the scene, then start a new one if the chunk is
// dirty. Applying releases the processor, so a chunk edited while its job ran can restart in the
// same call. While a job is still running neither step does anything and geometryDirty stays set.
bool Chunk::DoVisualUpdate(VoxelWorld& world) {
  if (meshProcessor && meshProcessor->GetFinishedProcessing()) {
    engine::LODGroup* lodGroup = nullptr;
    if (meshProcessor->GetGeometryReady()) {
      if (!HasSceneObject()) CreateChunkObject(world, false);
      // Must come before the detail children are made below, as their references are overwritten
      // there and the old objects would stay under the chunk object. The shadow caster is left
      // alone and reused.
      Clear();
      DestroyObject(mesh.get());
      mesh = MakeRef<engine::Mesh>("VoxelWorldChunk");
      filter = Ref<engine::MeshFilter>(GetOrAdd<engine::MeshFilter>(*obj));
      filter->SetSharedMesh(mesh);
      renderer = Ref<engine::MeshRenderer>(GetOrAdd<engine::MeshRenderer>(*obj));
      renderer->lightProbeUsage = engine::LightProbeUsage::Off;
      const int layer = world.sceneObject()->layer();
      if (meshProcessor->GetHasDetailMeshes()) {
        for (std::size_t i = 0; i < 3; ++i) {
          detailSceneObjects[i] = MakeChild(kDetailNames[i], layer, *obj);
          detailFilters[i] = Ref<engine::MeshFilter>(detailSceneObjects[i]->AddComponent<engine::MeshFilter>());
          detailRenderers[i] = Ref<engine::MeshRenderer>(detailSceneObjects[i]->AddComponent<engine::MeshRenderer>());
          detailRenderers[i]->shadowCastingMode = engine::ShadowCastingMode::Off;
          detailMeshes[i] = MakeRef<engine::Mesh>(kDetailNames[i]);
          detailFilters[i]->SetSharedMesh(detailMeshes[i]);
        }
        if (!engine::EngineObject::IsAlive(shadowCaster.get())) {
          shadowCaster = MakeChild("ShadowCaster", layer, *obj);
          shadowCaster->AddComponent<engine::MeshFilter>();
          auto* r = shadowCaster->AddComponent<engine::MeshRenderer>();
          r->shadowCastingMode = engine::ShadowCastingMode::ShadowsOnly;
          r->staticShadowCaster = true;
        }
        // Set on every rebuild, even for a reused caster, because Clear has destroyed the mesh it
        // showed before. The middle detail mesh casts the shadow for all three levels, whose own
        // renderers have shadows off.
        shadowCaster->GetComponent<engine::MeshFilter>()->SetSharedMesh(detailMeshes[1]);
        shadowRenderer = Ref<engine::MeshRenderer>(shadowCaster->GetComponent<engine::MeshRenderer>());
        // A registry made after start-up ran has no material yet.
        if (!engine::EngineObject::IsAlive(simpleLitMaterial.get())) ResetSimpleLitMaterial();
        shadowRenderer->SetSharedMaterial(simpleLitMaterial);
        lodGroup = detailSceneObjects[0]->AddComponent<engine::LODGroup>();
        lodGroup->fadeMode = engine::LODFadeMode::None;
        lodGroup->animateCrossFading = false;
        std::vector<engine::LOD> lods(3);
        // The heights must fall from level to level: near is used down to 0.4 of the screen
        // height, far down to 0.01, and the last level's 0 means it is not culled by size.
        const float heights[3] = {0.4f, 0.01f, 0.0f};
        for (std::size_t i = 0; i < 3; ++i) {
          lods[i].screenRelativeTransitionHeight = heights[i];
          lods[i].renderers = {Ref<engine::Renderer>(detailRenderers[i])};
        }
        lodGroup->SetLODs(std::move(lods));
      } else {
        for (std::size_t i = 0; i < 3; ++i) {
          DestroyNow(detailSceneObjects[i].get());
          detailSceneObjects[i].reset();
          detailFilters[i].reset();
          detailRenderers[i].reset();
        }
        // It would show a destroyed mesh.
        DestroyNow(shadowCaster.get());
        shadowCaster.reset();
        shadowRenderer.reset();
      }
      FullInstantiateTemplatesMainThread();
      // Boxes are rebuilt only when the flag asks for it, unlike in DoHeadlessUpdate, which makes
      // them on each rebuild. The chunk object exists by now in either case.
      if (collisionDirty) {
        VoxelWorldCollision::MakeCollision(*this);
        collisionDirty = false;
      }
    }
    // Entries stay null when the chunk has no detail meshes. After a failed first job the object,
    // mesh and renderer passed below are null as well.
    std::array<engine::Mesh*, 3> dm{};
    std::array<engine::Renderer*, 3> dr{};
    for (std::size_t i = 0; i < 3; ++i) {
      dm[i] = detailMeshes[i].get();
      dr[i] = detailRenderers[i].get();
    }
    // A failed job has no geometry: it is dropped all the same, and the chunk meshes again
    // at its next edit.
    meshProcessor->FinalizeMesh(obj.get(), mesh.get(), renderer.get(), dm, dr, shadowRenderer.get());
    meshProcessor.reset();
    // Set only if this call built detail children. The reference point is the chunk's centre in
    // the shared folder space: chunk key (1, 0, -1) gives (24, 8, -8).
    if (lodGroup) {
      lodGroup->size = kLodSize;
      const Vector3Int k = chunkKey();
      lodGroup->localReferencePoint =
          Vector3(8.0f + 16.0f * static_cast<float>(k.x), 8.0f + 16.0f * static_cast<float>(k.y),
                  8.0f + 16.0f * static_cast<float>(k.z));
    }
    materialPropertiesDirty = true;
  }
  // The flag is cleared when the job starts, not when it is copied. An edit made during the job
  // sets it again, and the chunk then meshes once more after the copy. The chunk also counts as
  // loaded from here on, before its mesh is visible.
  if (geometryDirty && !meshProcessor) {
    meshProcessor = MakeRef<MeshProcessor>(Ref<Chunk>(this), &world);
    geometryDirty = false;
    geometryDirtyPriorityUpdate = false;
    SetLoaded();
    return true;
  }
  return false;
}

bool Chunk::DoHeadlessUpdate(VoxelWorld& world) {
  if (!geometryDirty) return false;
  // Either branch leaves the chunk with an object, which the template step needs. Clear matters
  // here only for detail children left from an earlier update with visuals.
  if (HasSceneObject())
    Clear();
  else
    CreateChunkObject(world, true);
  FullInstantiateTemplatesMainThread();
  VoxelWorldCollision::MakeCollision(*this);
  geometryDirty = false;
  SetLoaded();
  return true;
}

// Brings the instances in line with the voxels in two passes: first drop those whose voxel id or
// rotation no longer fits, then create the missing ones. Instances that still fit are kept, so a
// rebuild doesn't respawn them.
void Chunk::FullInstantiateTemplatesMainThread() {
  if (!HasSceneObject()) {
    engine::Debug::LogWarning("Chunk object is missing for chunk (" + std::to_string(chunkKey_.x) + ", " +
                              std::to_string(chunkKey_.y) + ", " + std::to_string(chunkKey_.z) +
                              "): no templates can be instantiated");
    return;
  }
  engine::Transform* parent = obj->transform();
  // Indices are collected and erased after the loop, since erasing an entry while iterating over
  // the map would invalidate the loop's iterator.
  std::vector<int> gone;
  for (const auto& [index, entry] : templateObjects) {
    const std::uint16_t voxel = readWriteVoxel[static_cast<std::size_t>(index)];
    engine::SceneObject* instance = entry.first.get();
    bool keep = false;
    if ((voxel & VoxelBlocks::kBlockBitMask) == entry.second && engine::EngineObject::IsAlive(instance)) {
      const VoxelBlockDefinition* def = TemplateDefinition(world_, entry.second);
      const Vector3Int l = GetLocalPositionVector(index);
      const engine::Quaternion expected =
          def ? ExpectedRotation(*parent, *def, l.x, l.y, l.z, voxel)
              : parent->rotation() * VoxelWorld::FlipBitsToQuaternion(VoxelWorld::GetVoxelFlippedBits(voxel));
      // The absolute value is needed because a quaternion and its negation describe the same
      // rotation but give dot products of opposite sign.
      keep = std::fabs(engine::Quaternion::Dot(expected, instance->transform()->rotation())) > kSameRotation;
    }
    if (keep) continue;
    gone.push_back(index);
    RemoveInstance(instance);
  }
  for (int index : gone) templateObjects.erase(index);

  const bool playing = engine::Application::isPlaying();
  const bool server = core::RunCore::IsServer();
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) {
        const int index = GetLocalPositionKey(x, y, z);
        const std::uint16_t voxel = readWriteVoxel[static_cast<std::size_t>(index)];
        const std::uint16_t id = voxel & VoxelBlocks::kBlockBitMask;
        if (id == 0 || templateObjects.contains(index)) continue;
        const VoxelBlockDefinition* def = TemplateDefinition(world_, id);
        if (!def || !engine::EngineObject::IsAlive(def->templateObject.get())) continue;
        const bool networked = def->templateObject->GetComponent<netfw::NetworkIdentity>() != nullptr;
        if (!(server || !networked || !playing)) continue;  // the server's spawn brings it
        // The half puts the instance at the voxel's centre: voxel (1, 2, 3) of chunk (0, 0, 0)
        // gives (1.5, 2.5, 3.5).
        const Vector3 local(static_cast<float>(bottomLeftInt_.x + x) + 0.5f,
                            static_cast<float>(bottomLeftInt_.y + y) + 0.5f,
                            static_cast<float>(bottomLeftInt_.z + z) + 0.5f);
        engine::SceneObject* instance = engine::Instantiate(
            def->templateObject.get(), parent->TransformPoint(local),
            parent->rotation() * VoxelWorld::FlipBitsToQuaternion(VoxelWorld::GetVoxelFlippedBits(voxel)), parent);
        if (!instance) continue;
        // Only a server gets here with both true, because the check above has already skipped
        // networked templates on a playing client.
        if (playing && networked)
          if (netfw::NetworkServerObjects* s = ServerObjects()) s->Spawn(instance);
        engine::Transform* t = instance->transform();
        t->SetLocalScale(Vector3(1, 1, 1));
        // Replaces the flip rotation given at creation. The formula must stay equal to the one in
        // ExpectedRotation, or each rebuild would find a mismatch and replace the instance.
        if (def->randomRotation) {
          const std::int32_t quarter = VoxelWorld::HashCoordinates(x, y, z) % 4;
          t->SetLocalRotation(engine::Quaternion::Euler(0.0f, static_cast<float>(quarter * 90), 0.0f));
        }
        // The id is stored without its flip bits, matching the masked comparison in the first
        // pass; a changed flip is noticed through the rotation instead.
        templateObjects[index] = {Ref<engine::SceneObject>(instance), id};
      }
}

void Chunk::ClearTemplatesMainThread() {
  for (const auto& [index, entry] : templateObjects)
    if (engine::EngineObject::IsAlive(entry.first.get())) engine::EngineObject::Destroy(entry.first.get());
  templateObjects.clear();
}

// The position is floored first, so any point inside a voxel finds its instance: (1.5, 2.9, 3.1)
// looks up voxel (1, 2, 3). A position in another chunk, or an instance already destroyed, gives
// null.
engine::SceneObject* Chunk::GetTemplateAt(Vector3 position) const {
  const Vector3Int v = VoxelWorld::FloorToVoxel(position, "GetTemplateAt");
  if (VoxelWorld::WorldPosToChunkKey(v) != chunkKey_) return nullptr;
  auto it = templateObjects.find(WorldPosToVoxelIndex(v));
  if (it == templateObjects.end() || !engine::EngineObject::IsAlive(it->second.first.get())) return nullptr;
  return it->second.first.get();
}

// Removes only the detail children and their meshes; the chunk object, main mesh, shadow caster,
// templates and boxes stay. Destruction is immediate, so the old children are gone before new ones
// with the same names are added.
void Chunk::Clear() {
  if (!HasSceneObject()) return;
  if (engine::EngineObject::IsAlive(detailSceneObjects[0].get()))
    for (std::size_t i = 0; i < 3; ++i) {
      DestroyNow(detailSceneObjects[i].get());
      detailSceneObjects[i].reset();
      detailFilters[i].reset();
      detailRenderers[i].reset();
    }
  for (auto& m : detailMeshes) {
    DestroyNow(m.get());
    m.reset();
  }
}

// Meshes are objects of their own and don't go when the chunk object is destroyed. The references
// are kept here, and ReleaseScene resets them afterwards.
void Chunk::Free() {
  DestroyObject(mesh.get());
  for (const auto& m : detailMeshes) DestroyObject(m.get());
}

void Chunk::ReleaseScene() {
  // This has to come before the early return: a chunk whose first job is still running has no
  // scene object yet, but its job must be ended all the same.
  meshProcessor.reset();  // waits for a running worker; its buffers go back to the pools
  if (!HasSceneObject() && templateObjects.empty()) return;
  ClearTemplatesMainThread();
  for (const Ref<physics::BoxCollider>& box : colliders)
    if (engine::EngineObject::IsAlive(box.get())) box->SetEnabled(false);  // no collision until the destroy
  colliders.clear();
  Free();
  // Takes the detail children and the shadow caster with it, so below only their references need
  // to be dropped.
  DestroyObject(obj.get());
  obj.reset();
  mesh.reset();
  filter.reset();
  renderer.reset();
  for (std::size_t i = 0; i < 3; ++i) {
    detailSceneObjects[i].reset();
    detailMeshes[i].reset();
    detailFilters[i].reset();
    detailRenderers[i].reset();
  }
  shadowCaster.reset();
  shadowRenderer.reset();
}

}  // namespace corvend::voxel
