/*
 * Builds the block registry from the definition lists and answers lookups by numeric id, string id
 * or voxel value. Load gathers each definition's meshes and face textures, has the packer draw the
 * atlas, gives the blocks materials and atlas rectangles, then copies the result into
 * MeshBlockInfo records and publishes blocks, lookup and records together as one table. A block's
 * id is its index in that table, with air at 0, so blocks and meshInfo must grow in step. The
 * lookups read table_; adding a placeholder publishes an extended copy instead of editing it.
 * Callers that need the blocks can wait on the task from WaitForLoaded, which ends as a result or
 * a fault.
 */
#include "voxel/voxel_blocks.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene/resources.h"
#include "platform/engine/transform.h"

namespace corvend::voxel {

namespace {

constexpr const auto& kQuarterBlockNames = VoxelBlocks::QuarterBlockNames;

// A missing object gives a null pointer, not an empty copy, so callers can test a level such as
// lod0 for presence.
std::shared_ptr<const VoxelMeshCopy> CopyOf(const Ref<engine::SceneObject>& o) {
  return o ? std::make_shared<const VoxelMeshCopy>(*o) : nullptr;
}

// The set itself is never null; an absent level shows as a null member. ParseMeshes relies on this
// when it reads lod0 of each tile size.
std::shared_ptr<const LodSet> LodSetOf(const Ref<engine::SceneObject>& l0, const Ref<engine::SceneObject>& l1,
                                       const Ref<engine::SceneObject>& l2) {
  auto set = std::make_shared<LodSet>();
  set->lod0 = CopyOf(l0);
  set->lod1 = CopyOf(l1);
  set->lod2 = CopyOf(l2);
  return set;
}

// The deterministic pick of a variant set; |h| is taken in 64 bits (|INT_MIN| overflows).
const MeshContext* PickMeshContext(const std::vector<MeshContext>& contexts, const std::vector<std::int32_t>& table,
                                   float x, float y, float z, std::int32_t offset) {
  // Both are needed: the table turns the hash into a set number, and that number indexes the
  // contexts. Null tells the caller there is no variant to draw.
  if (contexts.empty() || table.empty()) return nullptr;
  // The float goes through int32 first because converting a negative float straight to unsigned is
  // undefined. The fraction is cut towards zero, so 2.9 counts as 2, and the unsigned products
  // then wrap without overflow trouble.
  auto wrap = [](float v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)); };
  const auto h = static_cast<std::int32_t>((wrap(x) * 73856093u) ^ (wrap(z) * 83492791u) ^ (wrap(y) * 19349663u) ^
                                           (static_cast<std::uint32_t>(offset) * 1548585u));
  const std::int64_t a = h < 0 ? -static_cast<std::int64_t>(h) : h;
  // For x = 1 with y, z and offset 0 the hash is 73856093; a table of 200 entries gives slot 93,
  // and the number stored there is the set used.
  const std::int32_t pick = table[static_cast<std::size_t>(a % static_cast<std::int64_t>(table.size()))];
  return static_cast<std::size_t>(pick) < contexts.size() ? &contexts[static_cast<std::size_t>(pick)] : nullptr;
}

// Turns each mesh set into a 28-piece context, deriving missing pieces by mirroring, then fills
// the table that the random pickers draw from. Null entries are dropped first, so set numbers here
// count the remaining sets and match the indices in meshContexts.
void ParseQuarterBlocks(BlockDefinition& block, const VoxelBlockDefinition& def, const std::string& stringId) {
  std::vector<const VoxelQuarterBlockMeshDefinition*> sets;
  for (const auto& q : def.quarterBlockMeshes) {
    if (q)
      sets.push_back(q.get());
    else
      engine::Debug::LogWarning("[VoxelWorld] " + stringId + " has an empty entry in its QuarterBlockMeshes; it is left out.");
  }
  if (sets.empty()) {
    engine::Debug::LogWarning("[VoxelWorld] " + stringId + " is a QuarterBlock but doesn't have any QuarterBlockMeshes.");
    return;
  }
  for (const VoxelQuarterBlockMeshDefinition* q : sets) {
    block.SetMeshMaterial(def.meshMaterial);
    MeshContext pieces{};
    for (std::size_t i = 0; i < 28; ++i) {
      const Ref<engine::SceneObject>& piece = q->pieces[i];
      // The empty context is still pushed after the loop, which keeps later sets at the index the
      // random table stores for them.
      if (i == 0 && !piece) break;  // without UA the set stays empty
      if (piece) {
        pieces[i] = CopyOf(piece);
        continue;
      }
      // A substitution of 28 means the piece has no horizontal counterpart. The counterpart must
      // already be filled, so one with a higher index is still null here and the next branch is
      // tried.
      const auto sub = static_cast<std::size_t>(VoxelBlocks::QuarterBlockSubstitutions[i]);
      if (sub != 28 && pieces[sub] && pieces[sub]->HasSurfaces()) {
        // The flip is done on a fresh copy because the source piece stays in use, unflipped, in
        // its own slot.
        auto mirrored = std::make_shared<VoxelMeshCopy>(*pieces[sub]);
        mirrored->FlipHorizontally();
        pieces[i] = std::move(mirrored);
      } else if (i >= 14 && pieces[i - 14] && pieces[i - 14]->HasSurfaces()) {
        // The second 14 pieces mirror the first 14: piece 17 is taken from piece 3. If piece 3 was
        // itself made by a horizontal flip, piece 17 ends up flipped both ways.
        auto mirrored = std::make_shared<VoxelMeshCopy>(*pieces[i - 14]);
        mirrored->FlipVertically();
        pieces[i] = std::move(mirrored);
      } else {
        // An empty copy rather than null, so a set that has its first piece holds no null entries.
        pieces[i] = std::make_shared<const VoxelMeshCopy>();
      }
    }
    block.meshContexts.push_back(std::move(pieces));
  }
  // 100 entries per set; a weight above 1 would write past the table.
  block.meshContextsRandomTable.assign(100 * sets.size(), 0);
  // Sets write their runs one after another. With two sets of weight 1 and 0.25, entries 0-99 hold
  // 0, entries 100-124 hold 1, and the other 75 keep the initial 0, which is the first set.
  std::size_t at = 0;
  for (std::size_t k = 0; k < sets.size(); ++k) {
    float w = sets[k]->probablity;
    // Written as a negated range test so that NaN fails it too. A weight of 1.5 becomes 1; -2 and
    // NaN become 0.
    if (!(w >= 0.0f && w <= 1.0f)) {
      engine::Debug::LogWarning("[VoxelWorld] " + stringId + ": quarter mesh set " + std::to_string(k) +
                                " has weight " + std::to_string(w) + ", taken as " + (w > 1.0f ? "1" : "0"));
      w = w > 1.0f ? 1.0f : 0.0f;
    }
    std::size_t written = 0;
    // A fractional count rounds up: weight 0.125 gives 12.5, so j runs 0 to 12 and writes 13
    // entries.
    for (int j = 0; static_cast<float>(j) < w * 100.0f && at + written < block.meshContextsRandomTable.size(); ++j)
      block.meshContextsRandomTable[at + written++] = static_cast<std::int32_t>(k);
    at += written;
  }
}

// Fills one context by looking up the direct children of the LOD0 object by name, in the order of
// ContextBlockNames. No random table is made, so the random pickers return null for a pipe block.
void ParsePipeBlock(BlockDefinition& block, const VoxelBlockDefinition& def, const std::string& stringId) {
  if (!def.staticMeshLOD0) {
    engine::Debug::LogWarning("[VoxelWorld] " + stringId +
                              " is a PipeBlock without pipe pieces (no staticMeshLOD0); it is drawn as a cube.");
    return;
  }
  MeshContext pieces{};
  engine::Transform* root = def.staticMeshLOD0->transform();
  for (std::size_t i = 0; i < VoxelBlocks::ContextBlockNames.size(); ++i) {
    const engine::SceneObject* child = nullptr;
    // The loop stops at the first child with the wanted name; later children of the same name are
    // ignored.
    for (int c = 0; c < root->childCount() && !child; ++c)
      if (root->GetChild(c)->sceneObject()->name() == VoxelBlocks::ContextBlockNames[i])
        child = root->GetChild(c)->sceneObject();
    // A name with no child becomes an empty mesh, so each named slot can be dereferenced.
    pieces[i] = child ? std::make_shared<const VoxelMeshCopy>(*child) : std::make_shared<const VoxelMeshCopy>();
  }
  block.meshContexts.push_back(std::move(pieces));
}

// The context style selects at most one of these branches. A style whose LOD0 mesh is absent
// leaves the block without mesh data.
void ParseMeshes(BlockDefinition& block, const VoxelBlockDefinition& def, const std::string& stringId) {
  if (def.contextStyle == ContextStyle::QuarterBlocks) ParseQuarterBlocks(block, def, stringId);
  if (def.contextStyle == ContextStyle::PipeBlocks) ParsePipeBlock(block, def, stringId);
  if (def.contextStyle == ContextStyle::StaticMesh && def.staticMeshLOD0)
    block.mesh = LodSetOf(def.staticMeshLOD0, def.staticMeshLOD1, def.staticMeshLOD2);
  if (def.contextStyle == ContextStyle::GreedyMeshingTiles && def.meshTile1x1x1.mesh_LOD0) {
    const BlockMeshSet* sets[4] = {&def.meshTile1x1x1, &def.meshTile2x2x2, &def.meshTile3x3x3, &def.meshTile4x4x4};
    for (std::size_t k = 0; k < 4; ++k)
      block.meshTiles[k] = LodSetOf(sets[k]->mesh_LOD0, sets[k]->mesh_LOD1, sets[k]->mesh_LOD2);
    // Lists the larger tiles from biggest to smallest, skipping sizes without a LOD0. With 2x2x2
    // and 4x4x4 supplied the order is 3, 1. Index 0, the 1x1x1 tile, is never listed.
    for (int k = 3; k >= 1; --k)
      if (block.meshTiles[static_cast<std::size_t>(k)]->lod0) block.meshTileProcessingOrder.push_back(k);
  }
}

// Folds ASCII letters only; other bytes must match exactly. An empty needle is found in any
// non-empty text.
bool ContainsIgnoringCase(std::string_view hay, std::string_view needle) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != hay.end();
}

void WarnUnknown(const std::string& text) {
  engine::Debug::LogWarning("Block of id '" + text + "' was not defined in this world");
}

}  // namespace

// Null means either an unknown name or a known slot with no mesh assigned.
Ref<engine::SceneObject> VoxelQuarterBlockMeshDefinition::GetQuarterBlockMesh(const std::string& name) const {
  for (int i = 0; i < 28; ++i)
    if (name == kQuarterBlockNames[i]) return pieces[static_cast<std::size_t>(i)];
  return nullptr;
}

// Faces 0-3 are the sides, 4 the top and 5 the bottom. A number outside 0-5 also gets the side
// rectangle.
engine::Rect BlockDefinition::GetUvsForFace(int face) const {
  if (face == 4) return topUvs;
  if (face == 5) return bottomUvs;
  return sideUvs;
}

// Keeps the material and its instance id in step, with id 0 standing for no material. The id and
// the registration come before the move, which leaves the parameter empty.
void BlockDefinition::SetMaterial(int face, Ref<engine::Material> material) {
  if (face < 0 || face > 5) throw std::out_of_range("SetMaterial: face " + std::to_string(face) + " is not 0-5");
  materialInstanceIds[static_cast<std::size_t>(face)] = material ? material->GetInstanceID() : 0;
  RegisterVoxelMaterial(material);
  materials[static_cast<std::size_t>(face)] = std::move(material);
}

void BlockDefinition::SetMeshMaterial(Ref<engine::Material> material) {
  meshMaterialInstanceId = material ? material->GetInstanceID() : 0;
  RegisterVoxelMaterial(material);
  meshMaterial = std::move(material);
}

// Uses the same hash as the positional VoxelBlocks::GetRandomMeshContext, so equal coordinates and
// offset pick the same variant from either. The pointer refers into this record and must not
// outlive it.
const MeshContext* MeshBlockInfo::RandomMeshContext(engine::Vector3 origin, std::int32_t k) const {
  return PickMeshContext(meshContexts, meshContextsRandomTable, origin.x, origin.y, origin.z, k);
}

const MeshContext* VoxelBlocks::GetRandomMeshContext(const BlockDefinition& block) {
  const auto& table = block.meshContextsRandomTable;
  if (block.meshContexts.empty() || table.empty()) return nullptr;
  // One generator per thread, so concurrent calls need no lock. The seed is random, so picks
  // differ between runs; use the positional overload where a voxel must keep its variant.
  thread_local std::mt19937 rng{std::random_device{}()};
  const auto pick = static_cast<std::size_t>(table[std::uniform_int_distribution<std::size_t>(0, table.size() - 1)(rng)]);
  return pick < block.meshContexts.size() ? &block.meshContexts[pick] : nullptr;
}

const MeshContext* VoxelBlocks::GetRandomMeshContext(const BlockDefinition& block, float x, float y, float z,
                                                     std::int32_t offset) {
  return PickMeshContext(block.meshContexts, block.meshContextsRandomTable, x, y, z, offset);
}

// Takes a snapshot: later changes to the block's materials or rectangles do not reach it, so call
// this once those are set. Mesh data is shared by pointer, not duplicated.
MeshBlockInfo MakeMeshBlockInfo(const BlockDefinition& block) {
  MeshBlockInfo info;
  info.present = block.definition != nullptr;
  info.blockId = block.blockId;
  if (block.definition) {
    const VoxelBlockDefinition& def = *block.definition;
    info.contextStyle = def.contextStyle;
    info.halfBlock = def.halfBlock;
    info.randomRotation = def.randomRotation;
    info.hasStaticMeshLOD1 = def.staticMeshLOD1 != nullptr;
  }
  info.doOcclusion = block.doOcclusion;
  for (int f = 0; f < 6; ++f) info.faceUvs[static_cast<std::size_t>(f)] = block.GetUvsForFace(f);
  info.materialInstanceIds = block.materialInstanceIds;
  info.meshMaterialInstanceId = block.meshMaterialInstanceId;
  info.mesh = block.mesh;
  info.meshTiles = block.meshTiles;
  info.meshTileProcessingOrder = block.meshTileProcessingOrder;
  info.meshContexts = block.meshContexts;
  info.meshContextsRandomTable = block.meshContextsRandomTable;
  return info;
}

// Starting with an empty table instead of null lets lookups run before the first load; they then
// report the id as out of range or unknown.
VoxelBlocks::VoxelBlocks() : table_(std::make_shared<const BlockTable>()), atlas_(std::make_unique<TexturePacker>()) {}
namespace {
constexpr const char* kDestroyedUnloaded = "VoxelBlocks was destroyed before its blocks loaded";
}  // namespace

VoxelBlocks::~VoxelBlocks() {
  // Faults a task still pending, for an object that dies without OnDestroy having done it;
  // otherwise its waiters would never finish.
  if (loadedTask_ && !loadedTask_->IsCompleted()) loadedTask_->SetFaulted(kDestroyedUnloaded);
}

void VoxelBlocks::OnDestroy() {
  atlas_->Dispose();
  if (loadedTask_ && !loadedTask_->IsCompleted()) loadedTask_->SetFaulted(kDestroyedUnloaded);
}

// Creates the task on first request, already finished if loading or destruction has happened by
// then. Otherwise it stays pending until Load or OnDestroy completes it, and callers share the one
// task.
Ref<object::TaskOf<bool>> VoxelBlocks::WaitForLoaded() {
  if (!loadedTask_) {
    loadedTask_ = MakeRef<object::TaskOf<bool>>();
    if (loaded_)
      loadedTask_->SetResult(true);
    else if (IsDestroyed())
      loadedTask_->SetFaulted(kDestroyedUnloaded);
  }
  return loadedTask_;
}

void VoxelBlocks::Reload(bool useTexturesDirectlyFromDisk) {
  if (engine::Application::isPlaying()) {
    // In play mode the first call wins and later ones do nothing. Outside play mode each call
    // rebuilds the registry.
    if (hasBegunLoading_) return;
    hasBegunLoading_ = true;
  }
  Load(useTexturesDirectlyFromDisk);
}

// The order matters: ids are given while definitions are read, the atlas needs the full list of
// textures, the rectangles need the packed atlas, and the mesh records copy all of these.
// Publishing comes last, so table_ is not replaced by a half-built registry.
void VoxelBlocks::Load(bool /*loadTexturesDirectlyFromDisk*/) {
  auto table = std::make_shared<BlockTable>();
  atlasMaterial_.reset();
  atlas_->Dispose();
  atlas_ = std::make_unique<TexturePacker>();
  std::vector<TexturePacker::TextureSet> textureSets;
  std::unordered_map<const engine::Texture*, std::size_t> textureIndex;

  // Air is added before the lists are read so that it takes id 0, the value the string lookups
  // also return for an unknown name.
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
      // The next id is the current length, so a skipped entry uses up no id and leaves no gap. For
      // a duplicate string id the first definition stays.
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
        // Tiles are shared by diffuse texture. The first face to use a diffuse supplies the
        // companion maps and constants for its tile, and later faces with that diffuse reuse it.
        if (!face->diffuse || textureIndex.count(face->diffuse.get()) != 0) continue;
        textureIndex.emplace(face->diffuse.get(), textureSets.size());
        textureSets.push_back({face->diffuse, face->normal, face->smooth, face->metallic, face->emissive,
                               def->smoothness, def->metallic, def->normalScale, def->emissive, def->brightness});
      }
      ParseMeshes(*block, *def, stringId);
      table->blocks.push_back(block);
    }
  }

  // The atlas and each block's faces.
  atlasMaterial_ = engine::Resources::Load<engine::Material>("VoxelWorldMat");
  // The border lies on both sides of a tile and is taken out of its resolution: 512 with a padding
  // of 32 leaves 448 pixels of texture.
  const int tile = maxResolution - 2 * atlasPaddingPx;
  atlas_->PackTextures(textureSets, atlasPaddingPx, atlasSize(), atlasSize(), 8, tile, packNormalsIntoAtlas);
  if (atlasMaterial_) {
    atlasMaterial_->SetTexture("_MainTex", atlas_->diffuse);
    if (packNormalsIntoAtlas) atlasMaterial_->SetTexture("_SpecialTex", atlas_->normals);
    atlasMaterial_->SetFloat("_AtlasWidthTextures", static_cast<float>(atlasWidthTextures));
    // At least 1, so the two divisions below cannot divide by zero.
    const float size = static_cast<float>(std::max(1, atlasSize()));
    atlasMaterial_->SetFloat("_PaddingOverWidth", static_cast<float>(atlasPaddingPx) / size);
    atlasMaterial_->SetFloat("_TexWidthOverWidth", static_cast<float>(tile) / size);
  }
  for (const Ref<BlockDefinition>& block : table->blocks) {
    const VoxelBlockDefinition& def = *block->definition;
    // Later assignments override earlier ones: the atlas material first, then the top's on all six
    // faces, the side's on 0-3 and the bottom's on 5. With a top and a side material but no bottom
    // one, faces 4 and 5 both show the top's.
    for (int f = 0; f < 6; ++f) block->SetMaterial(f, atlasMaterial_);
    if (def.topTexture.material)
      for (int f = 0; f < 6; ++f) block->SetMaterial(f, def.topTexture.material);
    if (def.sideTexture.material)
      for (int f = 0; f < 4; ++f) block->SetMaterial(f, def.sideTexture.material);
    if (def.bottomTexture.material) block->SetMaterial(5, def.bottomTexture.material);
    block->topUvs = def.topTexture.diffuse ? atlas_->GetUVs(def.topTexture.diffuse.get()) : engine::Rect();
    // Side and bottom fall back to the top's rectangle when they have no diffuse, so a block with
    // just a top texture shows it on all faces.
    block->sideUvs = def.sideTexture.diffuse ? atlas_->GetUVs(def.sideTexture.diffuse.get()) : block->topUvs;
    block->bottomUvs = def.bottomTexture.diffuse ? atlas_->GetUVs(def.bottomTexture.diffuse.get()) : block->topUvs;
  }
  // Runs after the loop above because each record copies the finished rectangles and material ids.
  // Going in block order puts the record for id n at index n.
  for (const Ref<BlockDefinition>& block : table->blocks) table->meshInfo.push_back(MakeMeshBlockInfo(*block));
  Publish(std::move(table));
  if (!loaded_) {
    // Set before the waiters and the event are told, so a handler that calls WaitForLoaded already
    // sees the loaded state. The event is raised on the first load and not on later reloads.
    loaded_ = true;
    if (loadedTask_ && !loadedTask_->IsCompleted())
      loadedTask_->SetResult(true);
    else if (loadedTask_)
      loadedTask_.reset();  // it failed its waiters when destroyed; later ones get true
    loaded.Raise();
  }
}

// Accepts a whole voxel value, since the bits above the id are masked off. The reference points
// into the current table, so copy the Ref before doing anything that publishes a new one.
const Ref<BlockDefinition>& VoxelBlocks::GetBlock(std::uint16_t id) const {
  const std::size_t index = id & kBlockBitMask;
  const auto& blocks = table_->blocks;
  if (index >= blocks.size())
    throw std::out_of_range("Block id " + std::to_string(index) + " is out of range: the registry holds " +
                            std::to_string(blocks.size()) + " blocks");
  return blocks[index];
}

bool VoxelBlocks::TryGetBlock(std::uint16_t id, Ref<BlockDefinition>& block) const {
  // The id is not masked here, unlike in GetBlock: a voxel value with higher bits set is reported
  // as not found.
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

// Returns an empty string for an unregistered id, where GetBlock would throw.
std::string VoxelBlocks::GetStringIdFromBlockId(std::uint16_t value) const {
  const std::size_t index = value & kBlockBitMask;
  return index < table_->blocks.size() ? table_->blocks[index]->blockTypeId : std::string();
}

// Needs the exact string id, scope included. An unknown one logs a warning and yields 0, which is
// air.
std::uint16_t VoxelBlocks::GetBlockIdFromStringId(const std::string& id) const {
  auto it = table_->lookup.find(id);
  if (it != table_->lookup.end()) return it->second;
  WarnUnknown(id);
  return 0;
}

// Returns the lowest id whose string contains the text, so "stone" may match "core:cobblestone" if
// that was registered earlier. This scans the whole table in the worst case.
std::uint16_t VoxelBlocks::SearchForBlockIdByString(const std::string& text) const {
  for (const Ref<BlockDefinition>& block : table_->blocks)
    if (ContainsIgnoringCase(block->blockTypeId, text)) return block->blockId;
  WarnUnknown(text);
  return 0;
}

// Exact and case-sensitive, and silent on failure: it returns null without a warning.
Ref<BlockDefinition> VoxelBlocks::GetBlockDefinitionByStringId(const std::string& id) const {
  for (const Ref<BlockDefinition>& block : table_->blocks)
    if (block->blockTypeId == id) return block;
  return nullptr;
}

CollisionType VoxelBlocks::GetCollisionType(std::uint16_t id) const { return GetBlock(id)->definition->collisionType; }

// Bit 15 marks a solid full block. Value 0x0005 becomes 0x8005 if block 5 is solid and not a half
// block; otherwise the bit is cleared, so a stale 0x8005 turns back into 0x0005. An unregistered
// id throws in GetBlock.
std::uint16_t VoxelBlocks::AddSolidMaskToVoxelValue(std::uint16_t value) const {
  const Ref<BlockDefinition>& block = GetBlock(value);
  if (!block || !block->definition) return value;
  const VoxelBlockDefinition& def = *block->definition;
  return def.solid && !def.halfBlock ? static_cast<std::uint16_t>(value | 0x8000u)
                                     : static_cast<std::uint16_t>(value & 0x7FFFu);
}

// Swaps the low 12 bits and keeps the rest: 0x8005 with block id 0x012 gives 0x8012. The solid bit
// is carried over from the old value; AddSolidMaskToVoxelValue sets it to suit the new block.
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
  // The copy shares the existing block objects and adds to its own lists, so a reader holding the
  // old table sees no change.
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
  // Added along with the block to keep both lists the same length, and after the materials are set
  // because the record copies their ids.
  table->meshInfo.push_back(MakeMeshBlockInfo(*block));
  table->lookup.emplace(name, block->blockId);
  Publish(std::move(table));
  return block;
}

}  // namespace corvend::voxel
