// The character combine: 3 body meshes and 10 skinned accessories, 25,000 vertices at
// level 0, 3 levels (the accessories' level meshes at a half and a quarter of that).
// Measured apart: the main thread's share of a combine (loading the copies, building the
// engine meshes), the worker's merge of all levels, folding alone (indices per second),
// and AddRange of a 10-accessory outfit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "avatar/accessory.h"
#include "avatar/avatar_registration.h"
#include "avatar/mesh_combiner.h"
#include "avatar/mesh_copy.h"
#include "platform/engine/engine.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/media/shader.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::avatar {
namespace {

using engine::SceneObject;
using engine::Transform;
using engine::Vector2;
using engine::Vector3;

constexpr int kBones = 20;

// A w x h grid of shared vertices, skinned to two bones, channel 1 across the body grid.
Ref<engine::Mesh> Grid(const std::string& name, int w, int h, float z) {
  auto mesh = MakeRef<engine::Mesh>(name);
  std::vector<Vector3> v, n;
  std::vector<engine::Vector4> t;
  std::vector<Vector2> uv, uv2;
  std::vector<engine::BoneWeight> bw;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      v.push_back({static_cast<float>(x) * 0.01f, static_cast<float>(y) * 0.01f, z});
      n.push_back({0, 0, -1});
      t.push_back({1, 0, 0, 1});
      const Vector2 c{static_cast<float>(x) / static_cast<float>(w), static_cast<float>(y) / static_cast<float>(h)};
      uv.push_back(c);
      uv2.push_back(c);
      bw.push_back({x % kBones, (x + 1) % kBones, 0, 0, 0.75f, 0.25f, 0, 0});
    }
  std::vector<int> tris;
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x + 1 < w; ++x) {
      const int a = y * w + x;
      tris.insert(tris.end(), {a, a + w, a + 1, a + 1, a + w, a + w + 1});
    }
  mesh->SetVertices(v);
  mesh->SetNormals(n);
  mesh->SetTangents(t);
  mesh->SetUVs(0, std::span<const Vector2>(uv));
  mesh->SetUVs(1, std::span<const Vector2>(uv2));
  mesh->SetBoneWeights(bw);
  mesh->SetBindposes(std::vector<engine::Matrix4x4>(kBones, engine::Matrix4x4::identity));
  mesh->SetTriangles(tris, 0);
  return mesh;
}

class Character {
 public:
  Character() {
    static const bool registered = [] {
      engine::RegisterMediaTypes();
      engine::RegisterSceneTypes();
      RegisterAvatarTypes();
      return true;
    }();
    (void)registered;
    engine::Engine::Initialize();
    root_ = SceneObject::Create("Character");
    Transform* parent = root_->transform();
    for (int b = 0; b < kBones; ++b) {
      Ref<SceneObject> o = SceneObject::Create("Bone" + std::to_string(b));
      o->transform()->SetParent(parent, false);
      bones_.emplace_back(o->transform());
      parent = o->transform();
    }
    rigObject_ = SceneObject::Create("Rig");
    rigObject_->transform()->SetParent(root_->transform(), false);
    rig = rigObject_->AddComponent<CharacterRig>();
    rig->rootMotion = Ref<Transform>(root_->transform());
    rig->headMesh = Base("Head", 40, 50, 0.0f);  // 2,000 vertices each
    rig->bodyMesh = Base("Body", 40, 50, 0.1f);
    rig->armsMesh = Base("Arms", 40, 50, 0.2f);
    for (int i = 0; i < 3; ++i) {
      rig->headMeshLOD.push_back(rig->headMesh);
      rig->bodyMeshLOD.push_back(rig->bodyMesh);
      rig->armsMeshLOD.push_back(rig->armsMesh);
    }
    Ref<SceneObject> c = SceneObject::Create("Combiner");
    c->transform()->SetParent(root_->transform(), false);
    c->SetActive(false);
    combiner = c->AddComponent<MeshCombiner>();
    combiner->rig = Ref<CharacterRig>(rig);
    combiner->rootBone = bones_[0];
    for (int i = 0; i < 3; ++i) {
      Ref<SceneObject> out = SceneObject::Create("Out");
      out->transform()->SetParent(root_->transform(), false);
      combiner->outputSkinnedMeshRenderers.emplace_back(out->AddComponent<engine::SkinnedMeshRenderer>());
      combiner->outputBaseMeshMatColors.emplace_back(out->AddComponent<MaterialColor>());
    }
    combiner->hiddenSurfaces = {Ref<Transform>(rig->bodyMesh->transform())};
    c->SetActive(true);
    Ref<SceneObject> b = SceneObject::Create("Builder");
    b->transform()->SetParent(root_->transform(), false);
    b->SetActive(false);
    builder = b->AddComponent<AccessoryBuilder>();
    builder->rig = Ref<CharacterRig>(rig);
    builder->meshCombiner = Ref<MeshCombiner>(combiner);
    b->SetActive(true);
    // Ten skinned accessories of 1,900 vertices, with level meshes of a half and a quarter.
    const AccessorySlot slots[10] = {AccessorySlot::Hair,  AccessorySlot::Torso,     AccessorySlot::Legs,
                                     AccessorySlot::Feet,  AccessorySlot::Hands,     AccessorySlot::Waist,
                                     AccessorySlot::Neck,  AccessorySlot::TorsoOuter, AccessorySlot::Backpack,
                                     AccessorySlot::Ears};
    for (int k = 0; k < 10; ++k) outfit.push_back(Accessory("Acc" + std::to_string(k), slots[k], 38, 50, 1.0f + 0.1f * static_cast<float>(k)));
    clock_.StepFrame(0.016);  // bind poses
  }
  ~Character() {
    outfit.clear();
    engine::Engine::Shutdown();
  }

  void Step() { clock_.StepFrame(0.016); }

  CharacterRig* rig = nullptr;
  MeshCombiner* combiner = nullptr;
  AccessoryBuilder* builder = nullptr;
  std::vector<Ref<SceneObject>> outfit;

 private:
  Ref<engine::SkinnedMeshRenderer> Base(const char* name, int w, int h, float z) {
    Ref<SceneObject> o = SceneObject::Create(name);
    o->transform()->SetParent(root_->transform(), false);
    auto* r = o->AddComponent<engine::SkinnedMeshRenderer>();
    r->SetSharedMesh(Grid(name, w, h, z));
    r->SetSharedMaterials({MakeRef<engine::Material>(engine::Shader::Find(engine::Shader::kStandardLit))});
    r->bones = bones_;
    r->rootBone = bones_[0];
    return Ref<engine::SkinnedMeshRenderer>(r);
  }
  Ref<SceneObject> Accessory(const std::string& name, AccessorySlot slot, int w, int h, float z) {
    Ref<SceneObject> t = SceneObject::Create(name);
    auto* info = t->AddComponent<AccessoryComponent>();
    info->accessorySlot = slot;
    info->skinnedToCharacter = true;
    info->bodyMask = 1 << (static_cast<int>(slot) % 30);
    info->meshLods = {Grid(name + "1", w / 2, h / 2, z), Grid(name + "2", w / 4, h / 4, z)};
    Ref<SceneObject> part = SceneObject::Create(name + "Mesh");
    part->transform()->SetParent(t->transform(), false);
    auto* r = part->AddComponent<engine::SkinnedMeshRenderer>();
    r->SetSharedMesh(Grid(name, w, h, z));
    r->SetSharedMaterials({MakeRef<engine::Material>(engine::Shader::Find(engine::Shader::kStandardLit))});
    return t;
  }

  engine::ManualClock clock_;
  Ref<SceneObject> root_, rigObject_;
  std::vector<Ref<Transform>> bones_;
};

// Main thread per combine: the frame that loads the copies and queues the merge, and the
// frame that builds the engine meshes; the wait for the worker is not timed.
void BM_CombineMainThread(benchmark::State& state) {
  Character ch;
  ch.builder->AddRange(ch.outfit);
  for (auto _ : state) {
    ch.builder->UpdateCombinedMesh();
    ch.Step();  // starts: copies loaded, merge queued
    state.PauseTiming();
    // The merge is given ample time, so the next frame applies it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state.ResumeTiming();
    ch.Step();  // applies: meshes built
    state.PauseTiming();
    while (ch.combiner->runningUpdate()) {  // a slow merge: wait it out untimed
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ch.Step();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CombineMainThread)->Unit(benchmark::kMillisecond);

// The worker's share: unpack, cut, merge and fold of all three levels.
void BM_WorkerMerge(benchmark::State& state) {
  Character ch;
  ch.builder->AddRange(ch.outfit);
  ch.builder->UpdateCombinedMesh();
  ch.combiner->LoadMeshCopies();
  std::vector<std::vector<MergeSource>> levels(3);
  for (size_t i = 0; i < 3; ++i)
    for (const auto& ref : ch.combiner->sourceReferences[i]) {
      MergeSource s;
      s.maskThisMesh = ref->transform == ch.combiner->hiddenSurfaces[0];
      s.meshCopies = ref->meshCopies;
      levels[i].push_back(std::move(s));
    }
  MeshCopy skeleton;
  skeleton.skinnedMesh = true;
  size_t vertices = 0;
  for (auto _ : state) {
    for (const auto& level : levels) {
      MeshCopy into = skeleton;
      engine::Bounds bounds;
      MergeLevel(level, into, bounds);
      vertices = into.vertices.size();
      benchmark::DoNotOptimize(into.vertices.data());
    }
  }
  state.counters["level2Vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_WorkerMerge)->Unit(benchmark::kMillisecond);

// Folding alone, on the level-0 merge before folding.
void BM_Folding(benchmark::State& state) {
  Character ch;
  ch.builder->AddRange(ch.outfit);
  ch.builder->UpdateCombinedMesh();
  ch.combiner->LoadMeshCopies();
  MeshCopy merged;
  merged.skinnedMesh = true;
  for (const auto& ref : ch.combiner->sourceReferences[0])
    for (const auto& c : ref->meshCopies) merged.MergeMeshCopy(c.ManualCloneUnpacked());
  std::int64_t indices = 0;
  for (const auto& s : merged.subMeshes) indices += static_cast<std::int64_t>(s.triangles.size());
  for (auto _ : state) {
    state.PauseTiming();
    MeshCopy c = merged;
    state.ResumeTiming();
    c.RepackVertices();
    benchmark::DoNotOptimize(c.vertices.data());
  }
  state.SetItemsProcessed(state.iterations() * indices);
}
BENCHMARK(BM_Folding)->Unit(benchmark::kMillisecond);

// AddRange of the 10-accessory outfit (removal and the frame that destroys it not timed).
void BM_AddRangeOutfit(benchmark::State& state) {
  Character ch;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ch.builder->AddRange(ch.outfit));
    state.PauseTiming();
    ch.builder->RemoveAll();
    ch.Step();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AddRangeOutfit)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvend::avatar
