#include "voxel/voxel_blocks.h"

#include <algorithm>
#include <stdexcept>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene/resources.h"

namespace corvend::voxel {

namespace {

constexpr const char* kQuarterBlockNames[28] = {"UA", "UB", "UC", "UD", "UE", "UF", "UG", "UH", "UI", "UJ",
                                                "UK", "UL", "UM", "UN", "DA", "DB", "DC", "DD", "DE", "DF",
                                                "DG", "DH", "DI", "DJ", "DK", "DL", "DM", "DN"};

bool ContainsIgnoringCase(std::string_view hay, std::string_view needle) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != hay.end();
}

void WarnUnknown(const std::string& text) {
  engine::Debug::LogWarning("Block of id '" + text + "' was not defined in this world");
}

}  // namespace

Ref<engine::SceneObject> VoxelQuarterBlockMeshDefinition::GetQuarterBlockMesh(const std::string& name) const {
  for (int i = 0; i < 28; ++i)
    if (name == kQuarterBlockNames[i]) return pieces[static_cast<std::size_t>(i)];
  return nullptr;
}

engine::Rect BlockDefinition::GetUvsForFace(int face) const {
  if (face == 4) return topUvs;
  if (face == 5) return bottomUvs;
  return sideUvs;
}

void BlockDefinition::SetMaterial(int face, Ref<engine::Material> material) {
  if (face < 0 || face > 5) throw std::out_of_range("SetMaterial: face " + std::to_string(face) + " is not 0-5");
  materialInstanceIds[static_cast<std::size_t>(face)] = material ? material->GetInstanceID() : 0;
  materials[static_cast<std::size_t>(face)] = std::move(material);
}

VoxelBlocks::VoxelBlocks() : table_(std::make_shared<const BlockTable>()), atlas_(std::make_unique<TexturePacker>()) {}
VoxelBlocks::~VoxelBlocks() = default;

void VoxelBlocks::OnDestroy() { atlas_->Dispose(); }

void VoxelBlocks::Reload(bool useTexturesDirectlyFromDisk) {
  if (engine::Application::isPlaying()) {
    if (hasBegunLoading_) return;
    hasBegunLoading_ = true;
  }
  Load(useTexturesDirectlyFromDisk);
}

void VoxelBlocks::Load(bool /*loadTexturesDirectlyFromDisk*/) {
  auto table = std::make_shared<BlockTable>();
  atlasMaterial_.reset();
  atlas_->Dispose();
  atlas_ = std::make_unique<TexturePacker>();
  std::vector<TexturePacker::TextureSet> textureSets;
  std::unordered_map<const engine::Texture*, std::size_t> textureIndex;

  auto air = MakeRef<BlockDefinition>();
  air->definition = MakeRef<VoxelBlockDefinition>();
  air->definition->blockName = "Air";
  air->definition->solid = false;
  air->definition->collisionType = CollisionType::None;
  air->blockTypeId = "air";
  air->blockId = 0;
  table->blocks.push_back(air);
  table->lookup.emplace("air", 0);

  for (const Ref<VoxelBlockDefinitionList>& list : blockDefinitionLists) {
    if (!list) continue;
    for (const Ref<VoxelBlockDefinition>& def : list->blockDefinitions) {
      if (!def) continue;
      const std::string stringId = list->scope + ":" + def->name();
      const std::size_t next = table->blocks.size();
      if (table->lookup.count(stringId) != 0) {
        engine::Debug::LogWarning("Duplicate Block Id: " + stringId + " at index " + std::to_string(next));
        continue;
      }
      // Ids are 12 bits: one more would spill into the flip bits of every voxel value.
      if (next > static_cast<std::size_t>(kMaxBlockId)) {
        engine::Debug::LogError("Block " + stringId + " is past the last block id " + std::to_string(kMaxBlockId) +
                                " and is not registered");
        continue;
      }
      auto block = MakeRef<BlockDefinition>();
      block->blockId = static_cast<std::uint16_t>(next);
      block->blockTypeId = stringId;
      block->definition = def;
      table->lookup.emplace(stringId, block->blockId);
      for (const BlockTextureSet* face : {&def->sideTexture, &def->topTexture, &def->bottomTexture}) {
        if (!face->diffuse || textureIndex.count(face->diffuse.get()) != 0) continue;
        textureIndex.emplace(face->diffuse.get(), textureSets.size());
        textureSets.push_back({face->diffuse, face->normal, face->smooth, face->metallic, face->emissive,
                               def->smoothness, def->metallic, def->normalScale, def->emissive, def->brightness});
      }
      // Quarter-block, static-mesh and tile meshes need the mesh copies of the mesher;
      // until it lands those styles register with empty sets.
      if (def->contextStyle == ContextStyle::QuarterBlocks && def->quarterBlockMeshes.empty())
        engine::Debug::LogWarning("[VoxelWorld] " + stringId +
                                  " is a QuarterBlock but doesn't have any QuarterBlockMeshes.");
      table->blocks.push_back(block);
    }
  }

  // The atlas and each block's faces.
  atlasMaterial_ = engine::Resources::Load<engine::Material>("VoxelWorldMat");
  const int tile = maxResolution - 2 * atlasPaddingPx;
  atlas_->PackTextures(textureSets, atlasPaddingPx, atlasSize(), atlasSize(), 8, tile, packNormalsIntoAtlas);
  if (atlasMaterial_) {
    atlasMaterial_->SetTexture("_MainTex", atlas_->diffuse);
    if (packNormalsIntoAtlas) atlasMaterial_->SetTexture("_SpecialTex", atlas_->normals);
    atlasMaterial_->SetFloat("_AtlasWidthTextures", static_cast<float>(atlasWidthTextures));
    const float size = static_cast<float>(std::max(1, atlasSize()));
    atlasMaterial_->SetFloat("_PaddingOverWidth", static_cast<float>(atlasPaddingPx) / size);
    atlasMaterial_->SetFloat("_TexWidthOverWidth", static_cast<float>(tile) / size);
  }
  for (const Ref<BlockDefinition>& block : table->blocks) {
    const VoxelBlockDefinition& def = *block->definition;
    for (int f = 0; f < 6; ++f) block->SetMaterial(f, atlasMaterial_);
    if (def.topTexture.material)
      for (int f = 0; f < 6; ++f) block->SetMaterial(f, def.topTexture.material);
    if (def.sideTexture.material)
      for (int f = 0; f < 4; ++f) block->SetMaterial(f, def.sideTexture.material);
    if (def.bottomTexture.material) block->SetMaterial(5, def.bottomTexture.material);
    block->topUvs = def.topTexture.diffuse ? atlas_->GetUVs(def.topTexture.diffuse.get()) : engine::Rect();
    block->sideUvs = def.sideTexture.diffuse ? atlas_->GetUVs(def.sideTexture.diffuse.get()) : block->topUvs;
    block->bottomUvs = def.bottomTexture.diffuse ? atlas_->GetUVs(def.bottomTexture.diffuse.get()) : block->topUvs;
  }
  Publish(std::move(table));
  if (!loaded_) {
    loaded_ = true;
    loaded.Raise();
  }
}

const Ref<BlockDefinition>& VoxelBlocks::GetBlock(std::uint16_t id) const {
  const std::size_t index = id & kBlockBitMask;
  const auto& blocks = table_->blocks;
  if (index >= blocks.size())
    throw std::out_of_range("Block id " + std::to_string(index) + " is out of range: the registry holds " +
                            std::to_string(blocks.size()) + " blocks");
  return blocks[index];
}

bool VoxelBlocks::TryGetBlock(std::uint16_t id, Ref<BlockDefinition>& block) const {
  if (id >= table_->blocks.size()) {
    block.reset();
    return false;
  }
  block = table_->blocks[id];
  return true;
}

Ref<BlockDefinition> VoxelBlocks::GetBlockDefinitionFromBlockId(std::int32_t value) const {
  return GetBlock(static_cast<std::uint16_t>(value & kBlockBitMask));
}

bool VoxelBlocks::HasStringIdForBlockId(std::uint16_t value) const {
  return static_cast<std::size_t>(value & kBlockBitMask) < table_->blocks.size();
}

std::string VoxelBlocks::GetStringIdFromBlockId(std::uint16_t value) const {
  const std::size_t index = value & kBlockBitMask;
  return index < table_->blocks.size() ? table_->blocks[index]->blockTypeId : std::string();
}

std::uint16_t VoxelBlocks::GetBlockIdFromStringId(const std::string& id) const {
  auto it = table_->lookup.find(id);
  if (it != table_->lookup.end()) return it->second;
  WarnUnknown(id);
  return 0;
}

std::uint16_t VoxelBlocks::SearchForBlockIdByString(const std::string& text) const {
  for (const Ref<BlockDefinition>& block : table_->blocks)
    if (ContainsIgnoringCase(block->blockTypeId, text)) return block->blockId;
  WarnUnknown(text);
  return 0;
}

Ref<BlockDefinition> VoxelBlocks::GetBlockDefinitionByStringId(const std::string& id) const {
  for (const Ref<BlockDefinition>& block : table_->blocks)
    if (block->blockTypeId == id) return block;
  return nullptr;
}

CollisionType VoxelBlocks::GetCollisionType(std::uint16_t id) const { return GetBlock(id)->definition->collisionType; }

std::uint16_t VoxelBlocks::AddSolidMaskToVoxelValue(std::uint16_t value) const {
  const Ref<BlockDefinition>& block = GetBlock(value);
  if (!block || !block->definition) return value;
  const VoxelBlockDefinition& def = *block->definition;
  return def.solid && !def.halfBlock ? static_cast<std::uint16_t>(value | 0x8000u)
                                     : static_cast<std::uint16_t>(value & 0x7FFFu);
}

std::uint16_t VoxelBlocks::UpdateVoxelBlockId(std::uint16_t value, std::uint16_t blockId) {
  if (blockId > kMaxBlockId) throw std::out_of_range("UpdateVoxelBlockId: block id " + std::to_string(blockId) + " is past 4095");
  return static_cast<std::uint16_t>(blockId | (value & ~kBlockBitMask));
}

Ref<BlockDefinition> VoxelBlocks::CreateTemporaryBlockDefinition(const std::string& name) {
  const std::size_t next = table_->blocks.size();
  if (next > static_cast<std::size_t>(kMaxBlockId)) {
    engine::Debug::LogError("Placeholder block " + name + " is past the last block id " +
                            std::to_string(kMaxBlockId) + " and is not registered");
    return nullptr;
  }
  auto table = std::make_shared<BlockTable>(*table_);
  auto block = MakeRef<BlockDefinition>();
  block->definition = MakeRef<VoxelBlockDefinition>();
  block->definition->blockName = name;
  block->definition->solid = true;
  block->definition->collisionType = CollisionType::Solid;
  block->blockTypeId = name;
  block->blockId = static_cast<std::uint16_t>(next);
  if (atlasMaterial_)
    for (int f = 0; f < 6; ++f) block->SetMaterial(f, atlasMaterial_);
  table->blocks.push_back(block);
  table->lookup.emplace(name, block->blockId);
  Publish(std::move(table));
  return block;
}

}  // namespace corvend::voxel
