#pragma once
// Terrain: a heightmap with trees, the component that shows it and the collider that
// makes it solid. Heights are stored normalised (0..1, times size.y in world units), row
// by row along z, resolution × resolution samples spanning size.x by size.z.
//
// The surface is the heightmap's grid of cells, each split into two triangles along the
// diagonal from its (x, z) corner to its (x + 1, z + 1) corner; SampleHeight and the
// collider use the same triangles, so a sampled height is where a ray lands.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/component.h"
#include "platform/engine/vector.h"
#include "platform/physics/collider.h"

namespace corvend::physics {

using engine::Color32;

struct TreeInstance {
  Vector3 position;  // normalised to the terrain (0..1 on each axis)
  float widthScale = 1.0f;
  float heightScale = 1.0f;
  float rotation = 0.0f;  // radians about Y
  Color32 color{255, 255, 255, 255};
  Color32 lightmapColor{255, 255, 255, 255};
  int prototypeIndex = 0;
};

class TerrainData : public engine::EngineObject {
  CORVEND_OBJECT(TerrainData)

 public:
  static constexpr int kMinResolution = 33;
  static constexpr int kMaxResolution = 4097;

  TerrainData();

  int heightmapResolution() const { return resolution_; }
  // Rounded up to 2^n + 1 within 33..4097; the heights are reset to 0.
  void SetHeightmapResolution(int resolution);
  Vector3 size() const { return size_; }
  // Negative or not-finite components are refused (std::invalid_argument).
  void SetSize(const Vector3& size);
  Vector3 heightmapScale() const;

  // Normalised height of one sample; coordinates outside the map are clamped.
  float GetHeight(int x, int y) const;  // in world units (normalised × size.y)
  // A block of normalised heights, row by row (y outer). Throws std::out_of_range when
  // the block leaves the map.
  std::vector<float> GetHeights(int xBase, int yBase, int width, int height) const;
  // Writes a block of `width` columns (heights.size() / width rows); values are clamped
  // to 0..1. Throws std::out_of_range / std::invalid_argument for a block that leaves
  // the map or does not fill whole rows.
  void SetHeights(int xBase, int yBase, int width, const std::vector<float>& heights);
  // Height in world units at normalised (x, y) on the surface triangles.
  float GetInterpolatedHeight(float x, float y) const;
  Vector3 GetInterpolatedNormal(float x, float y) const;

  const std::vector<TreeInstance>& treeInstances() const { return trees_; }
  void SetTreeInstances(std::vector<TreeInstance> trees);
  int treeInstanceCount() const { return static_cast<int>(trees_.size()); }
  // Throws std::out_of_range for a bad index.
  TreeInstance GetTreeInstance(int index) const;
  void SetTreeInstance(int index, const TreeInstance& tree);
  void AddTree(const TreeInstance& tree);
  // Removes one tree and refreshes; an index outside the list removes nothing and
  // answers false.
  bool RemoveTree(int index);
  int treePrototypeCount() const { return prototypes_; }
  void SetTreePrototypeCount(int count) { prototypes_ = count < 0 ? 0 : count; }

  // Grows by one with each change of the heights, size or resolution.
  std::uint64_t version() const { return version_; }
  using Listener = std::function<void()>;
  int AddChangeListener(Listener listener);
  void RemoveChangeListener(int id);

 private:
  void Changed();
  float Normalised(int x, int y) const;

  int resolution_ = kMinResolution;
  Vector3 size_{1000, 600, 1000};
  std::vector<float> heights_;
  std::vector<TreeInstance> trees_;
  int prototypes_ = 0;
  std::uint64_t version_ = 0;
  std::vector<std::pair<int, Listener>> listeners_;
  int lastListener_ = 0;
};

class Terrain : public engine::Behaviour {
  CORVEND_OBJECT(Terrain)

 public:
  TerrainData* terrainData() const { return data_.get(); }
  void SetTerrainData(TerrainData* data) { data_ = engine::Ref<TerrainData>(data); }
  // Height of the surface below a world position, relative to the terrain's position;
  // 0 without data.
  float SampleHeight(const Vector3& worldPosition) const;
  Vector3 GetPosition() const;
  // Adds a tree to the data (its position normalised to the terrain).
  void AddTreeInstance(const TreeInstance& tree);
  // Trees and heights are read live; nothing is pending.
  void Flush() {}

  bool drawTreesAndFoliage = true;
  float treeDistance = 5000.0f;
  float detailObjectDistance = 80.0f;
  float heightmapPixelError = 5.0f;
  float basemapDistance = 1000.0f;

  // The first active terrain, or null; every active terrain.
  static Terrain* activeTerrain();
  static std::vector<Terrain*> activeTerrains();

 private:
  engine::Ref<TerrainData> data_;
};

class TerrainCollider : public Collider {
  CORVEND_OBJECT(TerrainCollider)

 public:
  ~TerrainCollider() override;
  TerrainData* terrainData() const { return data_.get(); }
  void SetTerrainData(TerrainData* data);

 protected:
  ColliderShape Shape() const override;

 private:
  void Rebuild();

  engine::Ref<TerrainData> data_;
  std::shared_ptr<const MeshData> mesh_;
  int listener_ = 0;
};

// Registers the terrain types with the object layer (once).
void RegisterTerrainTypes();

}  // namespace corvend::physics
