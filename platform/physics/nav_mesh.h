#pragma once
// Navigation meshes on Recast (building) and Detour (queries).
//
// A NavMeshData is one baked mesh: built from triangles (or from the scene's colliders)
// or loaded from its serialised form, a bundle asset of type "NavMeshData" (".navmesh").
// Loading checks every count and index of the data against its size before Detour sees
// it, so a corrupt asset is refused with the reason instead of read out of bounds.
// NavMesh answers queries over the data added to it; NavMeshSurface adds its data while
// enabled.
//
// Areas: each polygon carries one area, 0 to 15 (Detour's polygon flags are 16 bits);
// an area mask has bit i for area i. Area 0 is "Walkable", 1 "Not Walkable" (never built
// into the mesh), 2 "Jump". Spheres and capsules are built as their bounding boxes.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/engine_object.h"
#include "platform/physics/physics_types.h"

namespace corvend::physics {

inline constexpr int kNavMeshAreaCount = 16;
inline constexpr int kNavMeshWalkableArea = 0;
inline constexpr int kNavMeshNotWalkableArea = 1;

struct NavMeshHit {
  Vector3 position{0, 0, 0};
  Vector3 normal{0, 0, 0};
  float distance = 0.0f;
  std::int32_t mask = 0;  // the area bit of the polygon found
  bool hit = false;
};

struct NavMeshBuildSettings {
  float agentRadius = 0.5f;
  float agentHeight = 2.0f;
  float agentSlope = 45.0f;  // degrees
  float agentClimb = 0.4f;
  float voxelSize = 0.1666667f;
  float voxelHeight = 0.1f;
  float minRegionArea = 2.0f;  // square metres; smaller islands are dropped
};

// World-space triangles of one area.
struct NavMeshBuildSource {
  std::vector<Vector3> vertices;
  std::vector<std::int32_t> indices;  // three per triangle
  int area = kNavMeshWalkableArea;
};

class NavMeshData : public engine::EngineObject {
  CORVEND_OBJECT(NavMeshData)

 public:
  static constexpr const char* kAssetTypeName = "NavMeshData";
  static constexpr const char* kExtension = ".navmesh";
  // Ground spanned by one build, in voxels; a larger one is refused.
  static constexpr std::int64_t kMaxBuildCells = 4096 * 4096;

  NavMeshData();
  ~NavMeshData() override;

  // Throws std::invalid_argument naming what is wrong.
  static engine::Ref<NavMeshData> FromBytes(std::span<const std::uint8_t> bytes);
  // Throws std::invalid_argument for bad sources or settings; an empty mesh (nothing
  // walkable) is a valid result.
  static engine::Ref<NavMeshData> Build(const std::vector<NavMeshBuildSource>& sources,
                                        const NavMeshBuildSettings& settings = {});
  // The serialised form FromBytes reads.
  std::vector<std::uint8_t> ToBytes() const;

  int polygonCount() const;
  Bounds bounds() const;

  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A static class; an object type only so it can be registered as the engine's class.
class NavMesh : public object::Object {
 public:
  NavMesh() = delete;

  static constexpr std::int32_t AllAreas = -1;

  // Queries see the data from now on; the result identifies it for removal (0 for none).
  static int AddNavMeshData(NavMeshData* data);
  static void RemoveNavMeshData(int instance);
  // Start-up hook.
  static void RemoveAllNavMeshData();

  // The nearest point of the mesh within maxDistance.
  static bool SamplePosition(const Vector3& sourcePosition, NavMeshHit& hit, float maxDistance,
                             std::int32_t areaMask);
  // The nearest edge (a border of the mesh, or of polygons outside the mask) from the
  // polygon under the position.
  static bool FindClosestEdge(const Vector3& sourcePosition, NavMeshHit& hit, std::int32_t areaMask);
  // Walks the mesh from source toward target: true when an edge blocks the walk (hit is
  // where), false when the target is reached (hit.position is the target). A source off
  // the mesh is blocked where it stands.
  static bool Raycast(const Vector3& sourcePosition, const Vector3& targetPosition, NavMeshHit& hit,
                      std::int32_t areaMask);

  // The triangles of the enabled solid colliders on the layers of layerMask, with the
  // area of the nearest NavMeshModifier above each (defaultArea without one).
  static std::vector<NavMeshBuildSource> CollectSources(std::int32_t layerMask, int defaultArea);
};

// Sets the build area of its object's colliders and those below it, or leaves them out.
class NavMeshModifier : public engine::Behaviour {
  CORVEND_OBJECT(NavMeshModifier)

 public:
  int area = kNavMeshWalkableArea;
  bool ignoreFromBuild = false;
};

// A navigation mesh in the scene: its data is in the queries while it is enabled.
class NavMeshSurface : public engine::Behaviour {
  CORVEND_OBJECT(NavMeshSurface)

 public:
  ~NavMeshSurface() override;

  std::int32_t layerMask = -1;
  int defaultArea = kNavMeshWalkableArea;
  NavMeshBuildSettings settings;

  NavMeshData* navMeshData() const { return data_.get(); }
  void SetNavMeshData(NavMeshData* data);
  // Builds from the scene's colliders (CollectSources) and uses the result.
  void BuildNavMesh();
  void RemoveData();

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  void AddData();

  engine::Ref<NavMeshData> data_;
  int instance_ = 0;
};

// Registers the navigation types and the "NavMeshData" asset type (once).
void RegisterNavMeshTypes(object::Module& module, std::string_view ns);

}  // namespace corvend::physics
