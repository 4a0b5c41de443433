#pragma once
// The character's mesh combiner: body meshes and skinned accessories become one skinned
// mesh per level of detail. Copies of the engine meshes are read on the main thread, the
// body-mask cut, merge and vertex folding run on a pool worker, and the results become
// engine meshes on the main thread again. A combine's snapshot and results live in a job
// the worker shares; the component never hands the worker an engine object.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "avatar/mesh_copy.h"
#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/geometry.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/transform.h"
#include "platform/object/event.h"

namespace corvend::avatar {

using object::MakeRef;
using object::Ref;

class ActiveAccessory;
class CharacterRig;
class MaterialColor;

// Lets a rigid mesh take part as if skinned with full weight to one bone.
class MeshCombinerBone : public engine::Behaviour {
  CORVEND_OBJECT(MeshCombinerBone)

 public:
  // Empty: unset (the parent's name is taken at start).
  std::string boneName;
  engine::Vector3 rotationOffset{0, 0, 0};  // Euler angles, degrees
  engine::Vector3 scale{1, 1, 1};
  engine::Vector3 positionOffset{0, 0, 0};

  engine::Matrix4x4 GetMeshTransform() const;

 protected:
  void Start() override;
};

// One source of a combine.
class MeshCopyReference : public object::Object {
  CORVEND_OBJECT(MeshCopyReference)

 public:
  MeshCopyReference() = default;
  explicit MeshCopyReference(engine::Transform* t);
  explicit MeshCopyReference(ActiveAccessory* accessory);
  MeshCopyReference(engine::SkinnedMeshRenderer* renderer, MaterialColor* color);

  std::string name;
  bool enabled = true;
  Ref<engine::Transform> transform;
  bool maskThisMesh = false;
  Ref<ActiveAccessory> activeAccessory;
  Ref<engine::SkinnedMeshRenderer> skinnedMeshRenderer;
  Ref<MaterialColor> matColor;
  std::vector<MeshCopy> meshCopies;

  Ref<MeshCopyReference> ManualClone() const;
  // Main thread; materials made for empty slots go to madeMaterials.
  void LoadMeshCopiesByAccessory(std::vector<Ref<engine::Material>>* madeMaterials = nullptr);
  void LoadMeshCopiesAsBaseMesh(std::vector<Ref<engine::Material>>* madeMaterials = nullptr);
  std::string ToString() const override;
};

class MeshCombiner : public engine::Behaviour {
  CORVEND_OBJECT(MeshCombiner)

 public:
  static constexpr bool runThreaded = true;
  static constexpr bool debugText = false;
  static constexpr bool useCache = false;

  MeshCombiner();
  ~MeshCombiner() override;

  std::vector<Ref<engine::SkinnedMeshRenderer>> outputSkinnedMeshRenderers;
  std::vector<Ref<MaterialColor>> outputBaseMeshMatColors;
  Ref<engine::Transform> rootBone;
  bool createOverlayMesh = false;
  std::vector<Ref<engine::Transform>> hiddenSurfaces;
  std::vector<std::vector<Ref<MeshCopyReference>>> sourceReferences;
  bool firstPerson = false;
  Ref<CharacterRig> rig;
  std::unordered_map<std::string, engine::Matrix4x4> allBindPoses;
  std::string cacheId;
  engine::Color skinColor{0.5f, 0.5f, 0.5f, 1};
  object::Event<> OnCombineComplete;

  int lodCount() const { return static_cast<int>(outputSkinnedMeshRenderers.size()); }
  void ClearSourceReferences();
  void AddSourceReference(ActiveAccessory* activeAccessory);
  void CombineMeshes(const engine::Color& color);
  void CombineMesh(const engine::Color&) {}
  void LoadMeshCopies();
  void DisableBaseRenderers();
  void StartBindPoses();
  std::string ToString() const override;

  bool pendingUpdate() const { return pendingUpdate_; }
  bool runningUpdate() const { return runningUpdate_; }
  // The merged copy per level of the last applied combine (tests, benchmarks).
  const std::vector<MeshCopy>& finalSkinnedMeshes() const { return finalSkinnedMeshes_; }
  // The last level's merged bounds of the last applied combine.
  const engine::Bounds& skinnedMeshBounds() const { return skinnedMeshBounds_; }

  // Test hook: the next merge fails on the worker as if it had thrown.
  static void FailNextMergeForTesting();

  struct Job;

 protected:
  void Awake() override;
  void Start() override { StartBindPoses(); }
  void Update() override;
  void OnDestroy() override;

 private:
  void StartMeshUpdate();
  void UpdateMeshMainThread();
  void EnsureLists();

  bool pendingUpdate_ = false;
  bool runningUpdate_ = false;
  std::shared_ptr<Job> job_;
  // What the running job's handles point at, held here on the main thread.
  std::vector<Ref<object::Object>> anchors_;
  std::vector<MeshCopy> finalSkinnedMeshes_;
  engine::Bounds skinnedMeshBounds_;
  std::vector<Ref<engine::Mesh>> madeMeshes_;
};

// The merge of one combine as it runs on the worker: per level, the masks' union, the
// unpacked clones cut and merged into the level's skeleton copy, then folded. Public for
// tests and benchmarks; throws nothing but allocation failures.
struct MergeSource {
  bool enabled = true;
  bool maskThisMesh = false;
  std::vector<MeshCopy> meshCopies;
};
void MergeLevel(const std::vector<MergeSource>& sources, MeshCopy& into, engine::Bounds& bounds);

}  // namespace corvend::avatar
