#pragma once

// The block registry: authored block definitions turned into 12-bit runtime ids (air is
// 0, then every definition of every list in load order), lookups both ways, the face
// texture atlas and per-face rectangles.
//
// The runtime table is an immutable generation: Load and CreateTemporaryBlockDefinition
// build a new one and swap it in, so a reader that took the table (a mesh job) keeps
// the blocks it started with while the main thread reloads.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/media/material.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene_object.h"
#include "platform/object/task.h"
#include "voxel/texture_packer.h"
#include "voxel/voxel_mesh_copy.h"

namespace corvend::voxel {

using engine::Ref;
using object::MakeRef;

enum class ContextStyle : std::int32_t {
  Block = 0,
  Template = 1,
  GreedyMeshingTiles = 2,
  PipeBlocks = 3,
  QuarterBlocks = 4,
  StaticMesh = 5,
};

enum class CollisionType : std::int32_t { None = 0, Solid = 1, Slope = 2 };

// The five textures of one face and its material override.
struct BlockTextureSet {
  Ref<engine::Material> material;
  Ref<engine::Texture2D> diffuse;
  Ref<engine::Texture2D> normal;
  Ref<engine::Texture2D> smooth;
  Ref<engine::Texture2D> metallic;
  Ref<engine::Texture2D> emissive;
};

// Authored meshes of one greedy tile size.
struct BlockMeshSet {
  Ref<engine::SceneObject> mesh_LOD0;
  Ref<engine::SceneObject> mesh_LOD1;
  Ref<engine::SceneObject> mesh_LOD2;
};

// The 28 authored quarter pieces (UA..UN, DA..DN) and the set's relative weight.
class VoxelQuarterBlockMeshDefinition : public engine::EngineObject {
  CORVEND_OBJECT(VoxelQuarterBlockMeshDefinition)

 public:
  std::array<Ref<engine::SceneObject>, 28> pieces;
  float probablity = 1.0f;  // the authored spelling
  // The piece of that name ("UA" ... "DN"), or null.
  Ref<engine::SceneObject> GetQuarterBlockMesh(const std::string& name) const;
};

// One authored block type (an authoring asset).
class VoxelBlockDefinition : public engine::EngineObject {
  CORVEND_OBJECT(VoxelBlockDefinition)

 public:
  std::string blockName = "undefined";
  std::string description;
  ContextStyle contextStyle = ContextStyle::Block;
  Ref<engine::Material> meshMaterial;
  bool halfBlock = false;
  BlockTextureSet topTexture, sideTexture, bottomTexture;
  std::vector<Ref<VoxelQuarterBlockMeshDefinition>> quarterBlockMeshes;
  Ref<engine::SceneObject> templateObject;
  Ref<engine::SceneObject> staticMeshLOD0, staticMeshLOD1, staticMeshLOD2;
  BlockMeshSet meshTile1x1x1, meshTile2x2x2, meshTile3x3x3, meshTile4x4x4;
  bool rotatedPlacement = false;
  float metallic = 0;
  float smoothness = 0;
  float normalScale = 1;
  float emissive = 0;
  float brightness = 1;
  bool solid = true;
  CollisionType collisionType = CollisionType::Solid;
  bool randomRotation = false;
};

// A scoped list of definitions (an authoring asset); entries may be null.
class VoxelBlockDefinitionList : public engine::EngineObject {
  CORVEND_OBJECT(VoxelBlockDefinitionList)

 public:
  std::string scope = "@Vorn/Default";
  std::vector<Ref<VoxelBlockDefinition>> blockDefinitions;
};

// Up to three levels of detail of one authored mesh.
struct LodSet {
  std::shared_ptr<const VoxelMeshCopy> lod0, lod1, lod2;
};

// One quarter-block variant set (28 pieces UA..DN) or a pipe block's 12 pieces.
using MeshContext = std::array<std::shared_ptr<const VoxelMeshCopy>, 28>;

// One registered runtime block.
class BlockDefinition : public object::Object {
  CORVEND_OBJECT(BlockDefinition)

 public:
  std::uint16_t blockId = 0;
  std::string blockTypeId;
  Ref<VoxelBlockDefinition> definition;
  bool doOcclusion = true;
  std::vector<std::int32_t> meshTileProcessingOrder;
  std::vector<std::int32_t> meshContextsRandomTable;
  std::vector<std::string> externalConversions;
  engine::Rect topUvs, bottomUvs, sideUvs;
  std::array<Ref<engine::Material>, 6> materials;
  std::array<std::int32_t, 6> materialInstanceIds{};
  Ref<engine::Material> meshMaterial;
  std::int32_t meshMaterialInstanceId = 0;
  std::shared_ptr<const LodSet> mesh;  // static mesh levels, or null
  std::array<std::shared_ptr<const LodSet>, 4> meshTiles;  // by tile size key
  std::vector<MeshContext> meshContexts;

  std::uint16_t GetBlockId() const { return blockId; }
  const std::string& GetBlockTypeId() const { return blockTypeId; }
  // Face 4 is the top, 5 the bottom, every other face a side.
  engine::Rect GetUvsForFace(int face) const;
  // Both register the material with the voxel material registry.
  void SetMaterial(int face, Ref<engine::Material> material);
  void SetMeshMaterial(Ref<engine::Material> material);
};

// What a mesh job reads of one block, copied when the generation is made so that a
// worker reads nothing a script can change meanwhile.
struct MeshBlockInfo {
  bool present = false;  // false: an empty entry, skipped by the mesher
  std::uint16_t blockId = 0;
  ContextStyle contextStyle = ContextStyle::Block;
  bool halfBlock = false;
  bool randomRotation = false;
  bool doOcclusion = true;
  bool hasStaticMeshLOD1 = false;
  std::array<engine::Rect, 6> faceUvs{};
  std::array<std::int32_t, 6> materialInstanceIds{};
  std::int32_t meshMaterialInstanceId = 0;
  std::shared_ptr<const LodSet> mesh;
  std::array<std::shared_ptr<const LodSet>, 4> meshTiles;
  std::vector<std::int32_t> meshTileProcessingOrder;
  std::vector<MeshContext> meshContexts;
  std::vector<std::int32_t> meshContextsRandomTable;

  // The variant set picked by a hash of the origin and k (null without sets).
  const MeshContext* RandomMeshContext(engine::Vector3 origin, std::int32_t k) const;
};

MeshBlockInfo MakeMeshBlockInfo(const BlockDefinition& block);

// One generation of the runtime table; never changed once published.
struct BlockTable {
  std::vector<Ref<BlockDefinition>> blocks;  // the entry at n has id n
  std::vector<MeshBlockInfo> meshInfo;       // parallel to blocks
  std::unordered_map<std::string, std::uint16_t> lookup;
};

class VoxelBlocks : public engine::Behaviour {
  CORVEND_OBJECT(VoxelBlocks)

 public:
  static constexpr std::uint16_t kBlockBitMask = 0x0FFF;
  static constexpr int kMaxBlockId = 4095;
  static constexpr std::array<const char*, 28> QuarterBlockNames = {
      "UA", "UB", "UC", "UD", "UE", "UF", "UG", "UH", "UI", "UJ", "UK", "UL", "UM", "UN",
      "DA", "DB", "DC", "DD", "DE", "DF", "DG", "DH", "DI", "DJ", "DK", "DL", "DM", "DN"};
  // For a missing piece, the position whose piece is mirrored in x in its place (28: none).
  static constexpr std::array<std::int32_t, 28> QuarterBlockSubstitutions = {
      28, 0, 28, 28, 28, 4, 28, 28, 28, 8, 28, 28, 28, 12, 28, 14, 28, 28, 28, 18, 28, 28, 28, 22, 28, 28, 28, 26};
  // Pipe pieces, children of a pipe block's staticMeshLOD0 of these names.
  static constexpr std::array<const char*, 12> ContextBlockNames = {"A",  "B", "B1", "B2A", "B2B", "B3",
                                                                    "B4", "C", "D",  "E",   "F",   "G"};
  static constexpr std::array<const char*, 4> TileSizeNames = {"1x1x1", "2x2x2", "3x3x3", "4x4x4"};
  static constexpr std::array<int, 4> meshTileSizes = {1, 2, 3, 4};  // cubes of that edge
  static constexpr std::array<float, 4> meshTileOffsets = {0.0f, 0.5f, 1.0f, 1.5f};

  VoxelBlocks();
  ~VoxelBlocks() override;

  // Settings.
  std::int32_t maxResolution = 256;
  std::int32_t atlasWidthTextures = 15;
  bool packNormalsIntoAtlas = false;
  std::int32_t atlasPaddingPx = 32;
  std::vector<Ref<VoxelBlockDefinitionList>> blockDefinitionLists;

  std::int32_t atlasSize() const { return maxResolution * atlasWidthTextures; }
  bool hasBegunLoading() const { return hasBegunLoading_; }
  bool isLoaded() const { return loaded_; }

  void Load(bool loadTexturesDirectlyFromDisk = false);
  void Reload(bool useTexturesDirectlyFromDisk = false);

  // The current generation (for readers that must keep one table across a reload).
  std::shared_ptr<const BlockTable> table() const { return table_; }
  // The current generation without taking a reference, for a caller that finishes with
  // it before anything can load again (a single voxel write).
  const BlockTable& currentTable() const { return *table_; }
  // A variant set of a quarter block picked at random by the weights (null without sets).
  static const MeshContext* GetRandomMeshContext(const BlockDefinition& block);
  // The variant set of a quarter block picked by a hash of the origin and the offset.
  static const MeshContext* GetRandomMeshContext(const BlockDefinition& block, float x, float y, float z,
                                                 std::int32_t offset);
  std::size_t count() const { return table_->blocks.size(); }

  // loadedBlocks[id AND 0xFFF]; throws std::out_of_range past the count.
  const Ref<BlockDefinition>& GetBlock(std::uint16_t id) const;
  bool TryGetBlock(std::uint16_t id, Ref<BlockDefinition>& block) const;
  Ref<BlockDefinition> GetBlockDefinitionFromBlockId(std::int32_t value) const;
  std::string GetStringIdFromBlockId(std::uint16_t value) const;  // "" when not registered
  bool HasStringIdForBlockId(std::uint16_t value) const;
  std::uint16_t GetBlockIdFromStringId(const std::string& id) const;
  std::uint16_t SearchForBlockIdByString(const std::string& text) const;
  Ref<BlockDefinition> GetBlockDefinitionByStringId(const std::string& id) const;
  CollisionType GetCollisionType(std::uint16_t id) const;
  std::uint16_t AddSolidMaskToVoxelValue(std::uint16_t value) const;
  static std::uint16_t UpdateVoxelBlockId(std::uint16_t value, std::uint16_t blockId);
  Ref<BlockDefinition> CreateTemporaryBlockDefinition(const std::string& name);

  const Ref<engine::Material>& atlasMaterial() const { return atlasMaterial_; }
  TexturePacker& atlas() { return *atlas_; }

  // Completed by the first finished load; never reset.
  engine::Event<> loaded;
  // True once the first load finished (at once after it); faults when the registry is
  // destroyed unloaded. One task shared by every waiter.
  Ref<object::TaskOf<bool>> WaitForLoaded();

 protected:
  void OnDestroy() override;

 private:
  void Publish(std::shared_ptr<const BlockTable> table) { table_ = std::move(table); }

  std::shared_ptr<const BlockTable> table_;
  Ref<engine::Material> atlasMaterial_;
  std::unique_ptr<TexturePacker> atlas_;
  bool hasBegunLoading_ = false;
  bool loaded_ = false;
  Ref<object::TaskOf<bool>> loadedTask_;  // made by the first wait
};

}  // namespace corvend::voxel
