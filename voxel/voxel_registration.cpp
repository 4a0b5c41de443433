/*
 * Makes the voxel types known to the object system that scripts use and teaches the asset loader
 * to read them from JSON. RegisterVoxel does both, once; the functions above it are helpers for
 * it. The small adapters turn script values into the types the C++ methods take, refuse null
 * references where one would be dereferenced and turn a missing answer into nil. The FromJson
 * functions build assets and follow their references to other assets through AssetRef. Where one
 * type is nested in another, the nesting is declared once the outer type is registered.
 */
#include "voxel/voxel_registration.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "api/api_class_table.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/asset_type_registry.h"
#include "platform/engine/startup_hooks.h"
#include "platform/object/registration.h"
#include "voxel/mesh_processor.h"
#include "voxel/voxel_blocks.h"
#include "voxel/voxel_rollback_manager.h"
#include "voxel/world_save_file.h"
#include "voxel/world_save_file_json.h"
#include "core/binary_blob.h"
#include "voxel/voxel_world.h"
#include "voxel/voxel_world_networker.h"
#include "voxel/wire_cube.h"
#include "platform/netfw/network_manager.h"

namespace corvend::voxel {

namespace {

// Also the prefix of the full name passed to RegisterPlainApiClass at the end of RegisterVoxel; a
// change here has to be made there and in DefineModule too.
constexpr const char* kNamespace = "Corvend.Voxel";

// An adapter bound with InstanceMethod or Property takes the bound object as its first parameter;
// the rest are the script's arguments. KeyOfPosition, FlipBits and SizeText take no object and are
// bound with Method.
Vector3 ChunkBottomLeft(const Chunk& c) {
  const Vector3Int b = c.bottomLeftInt();
  return Vector3(static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.z));
}
Vector3Int ChunkKeyOf(const Chunk& c) { return c.chunkKey(); }
// The position is turned into a voxel cell first; the name passed along is that of the
// script-visible method.
std::uint16_t ChunkVoxelAt(const Chunk& c, Vector3 p) { return c.GetVoxelAt(VoxelWorld::FloorToVoxel(p, "GetVoxelAt")); }
std::uint16_t ChunkLocalVoxelAt(const Chunk& c, int x, int y, int z) { return c.GetLocalVoxelAt(x, y, z); }
// Counts by taking the size of what GetKeysWithVoxels returns, narrowed to the int32 handed to
// scripts.
std::int32_t ChunkOccupiedCount(Chunk& c) { return static_cast<std::int32_t>(c.GetKeysWithVoxels().size()); }
std::int32_t CountAir(const Chunk& c, Vector3 p) {
  // CountAirVoxelsAround needs a world to look in, so a chunk without one answers 27 before the
  // pointer is dereferenced.
  if (!c.world()) return 27;
  return Chunk::CountAirVoxelsAround(*c.world(), VoxelWorld::FloorToVoxel(p, "CountAirVoxelsAround"));
}
// Scripts get the cell centre, or nil when no open cell is near.
object::Value FindFirstEmptyOf(const Chunk& c, Vector3 p) {
  Vector3 cell;
  // cell is filled through the reference and is read only when the call returned true.
  if (!c.FindFirstEmpty(p, cell)) return object::Value();
  return object::Value(cell);
}

std::int32_t WorldChunkCount(const VoxelWorld& w) { return static_cast<std::int32_t>(w.chunkCount()); }
std::vector<Ref<Chunk>> WorldChunks(const VoxelWorld& w) { return w.chunksInOrder(); }
Ref<Chunk> ChunkByVoxel(const VoxelWorld& w, Vector3 p) { return w.GetChunkByVoxel(p); }
Ref<Chunk> ChunkByKey(const VoxelWorld& w, Vector3Int k) { return w.GetChunkByChunkPos(k); }
Vector3Int KeyOfPosition(Vector3 p) { return VoxelWorld::WorldPosToChunkKeyF(p); }
std::int32_t CollisionTypeOf(const VoxelWorld& w, double value) {
  // The number goes through int32 before it is cut to 16 bits, so the fraction is dropped and the
  // high bits fall away: 3.7 becomes 3, 65537 becomes 1 and -1 becomes 65535.
  return static_cast<std::int32_t>(w.GetCollisionType(static_cast<std::uint16_t>(static_cast<std::int32_t>(value))));
}
void DirtyMeshAt(VoxelWorld& w, Vector3 p, bool collisions, bool priority) {
  w.DirtyMesh(VoxelWorld::FloorToVoxel(p, "DirtyMesh"), collisions, priority);
}
void DirtyNeighboursAt(VoxelWorld& w, Vector3 p, bool collisions, bool priority) {
  w.DirtyNeighborMeshes(VoxelWorld::FloorToVoxel(p, "DirtyNeighborMeshes"), collisions, priority);
}
void InitializeAround(VoxelWorld& w, Vector3Int key) { w.InitializeChunksAroundChunk(key); }
Ref<VoxelBlocks> BlocksOf(const VoxelWorld& w) { return w.voxelBlocks; }
void SetBlocks(VoxelWorld& w, Ref<VoxelBlocks> b) { w.voxelBlocks = std::move(b); }
std::int32_t StepsOf(const VoxelWorld& w) { return w.maxRaycastSteps; }
void SetSteps(VoxelWorld& w, std::int32_t n) { w.maxRaycastSteps = n; }
std::int32_t FlipBits(std::int32_t v) { return VoxelWorld::GetVoxelFlippedBits(v); }
void TemporaryCollisionAt(VoxelWorld& w, Vector3 p, std::int32_t value) {
  // Keeps the low 16 bits: 0x12345 becomes 0x2345. Going through uint32 gives a negative number
  // its two's complement bits, so -1 becomes 0xFFFF.
  w.WriteTemporaryVoxelCollisionAt(p, static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu));
}
Vector3 FocusOf(const VoxelWorld& w) { return w.focusPosition(); }
void SetFocus(VoxelWorld& w, Vector3 p) { w.SetFocusPosition(p); }
Ref<engine::Camera> FocusCameraOf(const VoxelWorld& w) { return w.focusCamera; }
void UpdateFocus(VoxelWorld& w, Ref<engine::Camera> c) { w.UpdateFocusCamera(c.get()); }
Ref<engine::SceneObject> TemplateAt(const VoxelWorld& w, Vector3 p) { return Ref<engine::SceneObject>(w.GetTemplateAt(p)); }
Ref<engine::SceneObject> ChunkTemplateAt(const Chunk& c, Vector3 p) { return Ref<engine::SceneObject>(c.GetTemplateAt(p)); }
// obj is handed out only when HasSceneObject says so; otherwise the script receives a null
// reference.
Ref<engine::SceneObject> ChunkObjectOf(const Chunk& c) { return c.HasSceneObject() ? c.obj : nullptr; }
std::int32_t ProcessingChunks(const VoxelWorld& w) { return w.GetNumProcessingMeshChunks(); }
void SnapshotChunk(VoxelRollbackManager& r, std::uint32_t tick, Ref<Chunk> chunk) {
  // The snapshot call is given the chunk itself and not the Ref, so null has to be refused before
  // the dereference; the message names the script-visible method. The save adapters further down
  // follow the same pattern.
  if (!chunk) throw std::invalid_argument("AddChunkSnapshot: the chunk is null");
  r.AddChunkSnapshot(tick, *chunk);
}
Ref<VoxelWorld> RollbackWorldOf(const VoxelRollbackManager& r) { return r.voxelWorld; }
void SetRollbackWorld(VoxelRollbackManager& r, Ref<VoxelWorld> w) { r.voxelWorld = std::move(w); }
Ref<VoxelWorld> NetworkerWorldOf(const VoxelWorldNetworker& n) { return n.world; }
// Unlike SetRollbackWorld, which assigns the member, this goes through SetWorld, so a script's
// change takes the same path as a C++ caller's.
void SetNetworkerWorld(VoxelWorldNetworker& n, Ref<VoxelWorld> w) { n.SetWorld(std::move(w)); }

std::int32_t BlockCount(const VoxelBlocks& b) { return static_cast<std::int32_t>(b.count()); }
std::int32_t CollisionTypeOfId(const VoxelBlocks& b, std::int32_t id) {
  // Ids arrive as int32 and only the low 16 bits count: 65538 is looked up as 2.
  return static_cast<std::int32_t>(b.GetCollisionType(static_cast<std::uint16_t>(id)));
}
std::int32_t SolidMask(const VoxelBlocks& b, std::int32_t v) {
  return b.AddSolidMaskToVoxelValue(static_cast<std::uint16_t>(v));
}
object::Value StringIdOf(const VoxelBlocks& b, std::int32_t v) {
  const auto value = static_cast<std::uint16_t>(v);
  // Asks first whether the id has a name, so an id without one gives nil. Both calls use the same
  // narrowed value, so the test and the lookup cannot disagree about which id is meant.
  if (!b.HasStringIdForBlockId(value)) return object::Value();
  return object::Value(b.GetStringIdFromBlockId(value));
}
std::int32_t BlockIdOfString(const VoxelBlocks& b, std::string s) { return b.GetBlockIdFromStringId(s); }
std::int32_t SearchBlock(const VoxelBlocks& b, std::string s) { return b.SearchForBlockIdByString(s); }
Ref<BlockDefinition> ByStringId(const VoxelBlocks& b, std::string s) { return b.GetBlockDefinitionByStringId(s); }
// Passes the full int32, whereas GetBlockOf just below cuts its argument to 16 bits; for 65537 the
// two ask for different ids.
Ref<BlockDefinition> FromBlockId(const VoxelBlocks& b, std::int32_t v) { return b.GetBlockDefinitionFromBlockId(v); }
Ref<BlockDefinition> GetBlockOf(const VoxelBlocks& b, std::int32_t v) {
  return b.GetBlock(static_cast<std::uint16_t>(v));
}
Ref<BlockDefinition> Placeholder(VoxelBlocks& b, std::string name) { return b.CreateTemporaryBlockDefinition(name); }
bool BlocksLoaded(const VoxelBlocks& b) { return b.isLoaded(); }

// definition may be null. The four adapters from here to BlockCollision then answer with an empty
// name, false, false and 0, so a script can read these properties without a test.
std::string BlockName(const BlockDefinition& d) { return d.definition ? d.definition->blockName : std::string(); }
bool BlockSolid(const BlockDefinition& d) { return d.definition && d.definition->solid; }
bool BlockHalf(const BlockDefinition& d) { return d.definition && d.definition->halfBlock; }
std::int32_t BlockCollision(const BlockDefinition& d) {
  return d.definition ? static_cast<std::int32_t>(d.definition->collisionType) : 0;
}
engine::Rect UvsOf(const BlockDefinition& d, std::int32_t face) { return d.GetUvsForFace(face); }

// --- authoring assets: JSON objects with "$type", other assets as {"$asset": path} ---

using Json = nlohmann::ordered_json;

// Loads the asset that an {"$asset": path} object under key refers to. A missing or null key gives
// a null Ref, and any other shape throws with the key in the message. The result is also null when
// the loaded object is not a T, since dynamic_cast then yields null, so a caller that requires the
// asset has to check.
template <class T>
Ref<T> AssetRef(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return nullptr;
  // The order of the tests matters: contains and the string check run only once the value is known
  // to be an object, and the const operator[] needs a key that exists.
  if (!it->is_object() || !it->contains("$asset") || !(*it)["$asset"].is_string())
    throw std::runtime_error(std::string("\"") + key + "\" is not an asset reference");
  Ref<object::Object> o =
      engine::AssetBundle::LoadAssetFromAnyBundle((*it)["$asset"].get<std::string>(), object::TypeOf<T>());
  return Ref<T>(dynamic_cast<T*>(o.get()));
}

BlockTextureSet TextureSetFromJson(const Json& json, const char* key) {
  BlockTextureSet set;
  auto it = json.find(key);
  // An absent or null set is a valid empty one. Inside a set each slot goes through AssetRef on
  // its own, so a set may name just a diffuse texture and leave the rest null.
  if (it == json.end() || it->is_null()) return set;
  if (!it->is_object()) throw std::runtime_error(std::string("\"") + key + "\" is not a texture set");
  set.material = AssetRef<engine::Material>(*it, "material");
  set.diffuse = AssetRef<engine::Texture2D>(*it, "diffuse");
  set.normal = AssetRef<engine::Texture2D>(*it, "normal");
  set.smooth = AssetRef<engine::Texture2D>(*it, "smooth");
  set.metallic = AssetRef<engine::Texture2D>(*it, "metallic");
  set.emissive = AssetRef<engine::Texture2D>(*it, "emissive");
  return set;
}

// Reads an enum stored as a number from 0 to last, both included. An absent key gives the
// fallback, but an explicit null is not treated as absent: get<int> throws on it. The check runs
// before the cast, so a number outside the range never becomes an E. A new enumerator needs a
// higher last at the call.
template <class E>
E EnumFromJson(const Json& json, const char* key, E fallback, int last) {
  auto it = json.find(key);
  if (it == json.end()) return fallback;
  const int v = it->get<int>();
  if (v < 0 || v > last) throw std::runtime_error(std::string("\"") + key + "\" is out of range");
  return static_cast<E>(v);
}

// Builds a block definition from one JSON object. Plain settings fall back to what the fresh
// object already holds, so a missing key keeps the class default; only description falls back to
// an empty string. A key that is present with a value of the wrong type, null included, makes
// value throw. Asset keys are looser, because AssetRef accepts null.
Ref<VoxelBlockDefinition> DefinitionFromJson(const Json& json) {
  auto d = MakeRef<VoxelBlockDefinition>();
  d->blockName = json.value("blockName", d->blockName);
  d->description = json.value("description", std::string());
  // With last 5, the values 0 to 5 are accepted: six, as many as the ContextStyle names registered
  // below.
  d->contextStyle = EnumFromJson(json, "contextStyle", d->contextStyle, 5);
  d->meshMaterial = AssetRef<engine::Material>(json, "meshMaterial");
  d->halfBlock = json.value("halfBlock", d->halfBlock);
  d->topTexture = TextureSetFromJson(json, "topTexture");
  d->sideTexture = TextureSetFromJson(json, "sideTexture");
  d->bottomTexture = TextureSetFromJson(json, "bottomTexture");
  // A value that is not an array is skipped without an error, unlike blockDefinitions in
  // ListFromJson, which throws.
  if (auto it = json.find("quarterBlockMeshes"); it != json.end() && it->is_array())
    for (const Json& entry : *it) {
      // AssetRef looks a reference up by key, while array entries have none. Each entry is
      // therefore wrapped in a one-key object, {"q": entry}; the key turns up again only in an
      // error message.
      Ref<VoxelQuarterBlockMeshDefinition> q =
          entry.is_null() ? nullptr : AssetRef<VoxelQuarterBlockMeshDefinition>(Json{{"q", entry}}, "q");
      d->quarterBlockMeshes.push_back(q);  // the registry warns about and drops null entries
    }
  d->staticMeshLOD0 = AssetRef<engine::SceneObject>(json, "staticMeshLOD0");
  d->staticMeshLOD1 = AssetRef<engine::SceneObject>(json, "staticMeshLOD1");
  d->staticMeshLOD2 = AssetRef<engine::SceneObject>(json, "staticMeshLOD2");
  // Each key is paired with the address of its set, so the writes through set land in d. An absent
  // or null key leaves that set as constructed and the loop goes on with the next key.
  for (auto [key, set] : {std::pair{"meshTile1x1x1", &d->meshTile1x1x1}, std::pair{"meshTile2x2x2", &d->meshTile2x2x2},
                          std::pair{"meshTile3x3x3", &d->meshTile3x3x3}, std::pair{"meshTile4x4x4", &d->meshTile4x4x4}}) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) continue;
    if (!it->is_object()) throw std::runtime_error(std::string("\"") + key + "\" is not a mesh set");
    set->mesh_LOD0 = AssetRef<engine::SceneObject>(*it, "mesh_LOD0");
    set->mesh_LOD1 = AssetRef<engine::SceneObject>(*it, "mesh_LOD1");
    set->mesh_LOD2 = AssetRef<engine::SceneObject>(*it, "mesh_LOD2");
  }
  d->rotatedPlacement = json.value("rotatedPlacement", d->rotatedPlacement);
  d->metallic = json.value("metallic", d->metallic);
  d->smoothness = json.value("smoothness", d->smoothness);
  d->normalScale = json.value("normalScale", d->normalScale);
  d->emissive = json.value("emissive", d->emissive);
  d->brightness = json.value("brightness", d->brightness);
  d->solid = json.value("solid", d->solid);
  d->collisionType = EnumFromJson(json, "collisionType", d->collisionType, 2);
  d->randomRotation = json.value("randomRotation", d->randomRotation);
  return d;
}

// Reads a list and, through AssetRef, loads the definitions it refers to. Without the key the list
// stays as constructed; a null or other non-array value throws. A null entry, or an asset that is
// not a block definition, is kept as a null Ref, so the entries keep the order and number they
// have in the file.
Ref<VoxelBlockDefinitionList> ListFromJson(const Json& json) {
  auto l = MakeRef<VoxelBlockDefinitionList>();
  l->scope = json.value("scope", l->scope);
  if (auto it = json.find("blockDefinitions"); it != json.end()) {
    if (!it->is_array()) throw std::runtime_error("\"blockDefinitions\" is not an array");
    for (const Json& entry : *it)
      l->blockDefinitions.push_back(entry.is_null() ? nullptr
                                                    : AssetRef<VoxelBlockDefinition>(Json{{"d", entry}}, "d"));
  }
  return l;
}

// Fills the 28 piece slots by position: the key at index i goes to pieces[i], so "UA" is slot 0,
// "UN" slot 13 and "DA" slot 14. Reordering the names would put meshes in other slots. A missing
// key leaves a null piece.
Ref<VoxelQuarterBlockMeshDefinition> QuarterFromJson(const Json& json) {
  static constexpr const char* kNames[28] = {"UA", "UB", "UC", "UD", "UE", "UF", "UG", "UH", "UI", "UJ",
                                             "UK", "UL", "UM", "UN", "DA", "DB", "DC", "DD", "DE", "DF",
                                             "DG", "DH", "DI", "DJ", "DK", "DL", "DM", "DN"};
  auto q = MakeRef<VoxelQuarterBlockMeshDefinition>();
  for (int i = 0; i < 28; ++i) q->pieces[static_cast<std::size_t>(i)] = AssetRef<engine::SceneObject>(json, kNames[i]);
  // The key is spelled like the field; a file that spells it any other way gets 1.
  q->probablity = json.value("probablity", 1.0f);
  return q;
}


// Script faces of the save.
core::LuauBuffer WorldToBuffer(VoxelWorld& w) { return core::LuauBuffer(w.ToBuffer()); }
void WorldFromBuffer(VoxelWorld& w, const core::LuauBuffer& b) { w.FromBuffer(b.Data); }
Ref<WorldSaveFile> SaveFileOf(const VoxelWorld& w) { return w.voxelWorldFile; }
void SetSaveFile(VoxelWorld& w, Ref<WorldSaveFile> f) { w.voxelWorldFile = std::move(f); }
void LoadFromSave(VoxelWorld& w, Ref<WorldSaveFile> f) {
  if (!f) throw std::invalid_argument("LoadWorldFromSaveFile: the save is null");
  w.LoadWorldFromSaveFile(*f);
}
void SaveCreate(WorldSaveFile& s, Ref<VoxelWorld> w) {
  if (!w) throw std::invalid_argument("CreateFromVoxelWorld: the world is null");
  s.CreateFromVoxelWorld(*w);
}
void SaveLoad(const WorldSaveFile& s, Ref<VoxelWorld> w) {
  if (!w) throw std::invalid_argument("LoadIntoVoxelWorld: the world is null");
  s.LoadIntoVoxelWorld(*w);
}
void SaveDictionary(WorldSaveFile& s, Ref<VoxelWorld> w) {
  if (!w) throw std::invalid_argument("CreateScopedBlockDictionaryFromVoxelWorld: the world is null");
  s.CreateScopedBlockDictionaryFromVoxelWorld(*w);
}
void SaveDictionaryTight(WorldSaveFile& s, Ref<VoxelWorld> w) {
  if (!w) throw std::invalid_argument("CreateScopedBlockDictionaryFromVoxelWorldTight: the world is null");
  s.CreateScopedBlockDictionaryFromVoxelWorldTight(*w);
}
object::Value FileScopedName(const WorldSaveFile& s, std::int32_t id) {
  // A null pointer means the save gave no name for the id, and the script gets nil. The id is cut
  // to 16 bits first.
  const std::string* name = s.GetFileScopedBlockTypeId(static_cast<std::uint16_t>(id));
  return name ? object::Value(*name) : object::Value();
}
std::int32_t FileIdOf(const WorldSaveFile& s, std::string name) { return s.GetFileBlockIdFromStringId(name); }
std::int32_t MapCount(const WorldSaveFile& s) { return static_cast<std::int32_t>(s.blockIdToScopeName.size()); }
std::int32_t SavedChunkCount(const WorldSaveFile& s) { return static_cast<std::int32_t>(s.chunks.size()); }
std::int32_t CompressedSize(const WorldSaveFile& s) { return static_cast<std::int32_t>(s.chunksCompressed.size()); }
// The script's number is a double, and casting one that int64 cannot hold is undefined, so the
// range is checked first. The bound 9.2e18 lies just under 2^63, about 9.223e18. NaN needs the
// isfinite test because both comparisons are false for it. Negative counts pass, and a fraction is
// dropped by the cast.
std::string SizeText(double bytes) {
  if (!std::isfinite(bytes) || bytes < -9.2e18 || bytes > 9.2e18) throw std::invalid_argument("FormatDataSize: not a byte count");
  return WorldSaveFile::FormatDataSize(static_cast<std::int64_t>(bytes));
}

}  // namespace

// Runs its body once per process; later calls return at once. done is set before the work starts,
// so a call made from inside the registrations returns too. The types come first, then the JSON
// readers and last the entry that admits the world to scripts.
void RegisterVoxel() {
  static bool done = false;
  if (done) return;
  done = true;
  // Registered from here and not by a static object, so the hook exists only after RegisterVoxel
  // has run, and the guard above keeps it from being added twice.
  engine::StartupHooks::Register(engine::StartupPhase::AfterSceneLoad, "Chunk.simpleLitMaterial",
                                 &Chunk::ResetSimpleLitMaterial);
  using object::Arg;
  using object::LuauAPIAttribute;
  object::Module& m = object::DefineModule("Corvend.Voxel");

  // Scripts see the enum by these names, while JSON assets store its number, so a new name here
  // leaves asset files readable but renumbering the enum does not.
  object::Register<CollisionType>(m, kNamespace, "CollisionType")
      .EnumValue("None", CollisionType::None)
      .EnumValue("Solid", CollisionType::Solid)
      .EnumValue("Slope", CollisionType::Slope);
  // A style added here also needs the limit of 5 in DefinitionFromJson raised, or assets that use
  // it are refused as out of range.
  object::Register<ContextStyle>(m, kNamespace, "ContextStyle")
      .EnumValue("Block", ContextStyle::Block)
      .EnumValue("Template", ContextStyle::Template)
      .EnumValue("GreedyMeshingTiles", ContextStyle::GreedyMeshingTiles)
      .EnumValue("PipeBlocks", ContextStyle::PipeBlocks)
      .EnumValue("QuarterBlocks", ContextStyle::QuarterBlocks)
      .EnumValue("StaticMesh", ContextStyle::StaticMesh);

  // Exposes only the plain settings. The materials, texture sets and meshes that
  // DefinitionFromJson fills are not bound here. No LuauAPIAttribute is attached either, unlike on
  // VoxelBlocks below.
  object::Register<VoxelBlockDefinition>(m, kNamespace, "VoxelBlockDefinition")
      .Base<engine::EngineObject>()
      .Constructor<>()
      .Field<&VoxelBlockDefinition::blockName>("blockName")
      .Field<&VoxelBlockDefinition::description>("description")
      .Field<&VoxelBlockDefinition::contextStyle>("contextStyle")
      .Field<&VoxelBlockDefinition::halfBlock>("halfBlock")
      .Field<&VoxelBlockDefinition::rotatedPlacement>("rotatedPlacement")
      .Field<&VoxelBlockDefinition::metallic>("metallic")
      .Field<&VoxelBlockDefinition::smoothness>("smoothness")
      .Field<&VoxelBlockDefinition::normalScale>("normalScale")
      .Field<&VoxelBlockDefinition::emissive>("emissive")
      .Field<&VoxelBlockDefinition::brightness>("brightness")
      .Field<&VoxelBlockDefinition::solid>("solid")
      .Field<&VoxelBlockDefinition::collisionType>("collisionType")
      .Field<&VoxelBlockDefinition::randomRotation>("randomRotation");
  // Only scope is bound; scripts reach single blocks through the lookups of VoxelBlocks, by id or
  // by name.
  object::Register<VoxelBlockDefinitionList>(m, kNamespace, "VoxelBlockDefinitionList")
      .Base<engine::EngineObject>()
      .Constructor<>()
      .Field<&VoxelBlockDefinitionList::scope>("scope");

  // Method binds a member or a free function directly, InstanceMethod an adapter that takes the
  // object first. The second argument of Arg is the default, so Load() equals Load(false).
  // Adapters stand in where a script number has to be narrowed to 16 bits or a missing name has to
  // become nil.
  object::Register<VoxelBlocks>(m, kNamespace, "VoxelBlocks")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&VoxelBlocks::maxResolution>("maxResolution")
      .Field<&VoxelBlocks::atlasWidthTextures>("atlasWidthTextures")
      .Field<&VoxelBlocks::packNormalsIntoAtlas>("packNormalsIntoAtlas")
      .Field<&VoxelBlocks::atlasPaddingPx>("atlasPaddingPx")
      .Field<&VoxelBlocks::blockDefinitionLists>("blockDefinitionLists")
      .Property<&VoxelBlocks::atlasSize>("atlasSize")
      .Property<&BlockCount>("count")
      .Property<&BlocksLoaded>("isLoaded")
      .Method<&VoxelBlocks::Load>("Load", {Arg("loadTexturesDirectlyFromDisk", false)})
      .Method<&VoxelBlocks::Reload>("Reload", {Arg("useTexturesDirectlyFromDisk", false)})
      .Method<&VoxelBlocks::WaitForLoaded>("WaitForLoaded")
      .InstanceMethod<&GetBlockOf>("GetBlock", {Arg("id")})
      .InstanceMethod<&FromBlockId>("GetBlockDefinitionFromBlockId", {Arg("value")})
      .InstanceMethod<&StringIdOf>("GetStringIdFromBlockId", {Arg("value")})
      .InstanceMethod<&BlockIdOfString>("GetBlockIdFromStringId", {Arg("id")})
      .InstanceMethod<&SearchBlock>("SearchForBlockIdByString", {Arg("text")})
      .InstanceMethod<&ByStringId>("GetBlockDefinitionByStringId", {Arg("id")})
      .InstanceMethod<&CollisionTypeOfId>("GetCollisionType", {Arg("id")})
      .InstanceMethod<&SolidMask>("AddSolidMaskToVoxelValue", {Arg("value")})
      .InstanceMethod<&Placeholder>("CreateTemporaryBlockDefinition", {Arg("name")})
      .Attribute(LuauAPIAttribute());

  // No constructor is registered: scripts receive these objects from the lookups of VoxelBlocks,
  // which is already registered when NestedIn refers to it. blockName, solid, halfBlock and
  // collisionType are read through the null-checking adapters, so they work even when definition
  // is null.
  object::Register<BlockDefinition>(m, kNamespace, "BlockDefinition")
      .NestedIn<VoxelBlocks>()
      .Property<&BlockDefinition::GetBlockId>("blockId")
      .Property<&BlockDefinition::GetBlockTypeId>("blockTypeId")
      .Field<&BlockDefinition::doOcclusion>("doOcclusion")
      .Field<&BlockDefinition::topUvs>("topUvs")
      .Field<&BlockDefinition::bottomUvs>("bottomUvs")
      .Field<&BlockDefinition::sideUvs>("sideUvs")
      .Field<&BlockDefinition::definition>("definition")
      .Property<&BlockName>("blockName")
      .Property<&BlockSolid>("solid")
      .Property<&BlockHalf>("halfBlock")
      .Property<&BlockCollision>("collisionType")
      .InstanceMethod<&UvsOf>("GetUvsForFace", {Arg("face")})
      .Attribute(LuauAPIAttribute());

  // A script should test Hit first: on a miss Distance holds the maxDistance that was passed in,
  // and HitPosition and HitNormal are zero vectors.
  object::Register<VoxelRaycastResult>(m, kNamespace, "VoxelRaycastResult")
      .Constructor<>()
      .Field<&VoxelRaycastResult::Hit>("Hit")
      .Field<&VoxelRaycastResult::Distance>("Distance")
      .Field<&VoxelRaycastResult::HitPosition>("HitPosition")
      .Field<&VoxelRaycastResult::HitNormal>("HitNormal")
      .Attribute(LuauAPIAttribute());

  // Chunks have no registered constructor; scripts get them from the world, for example through
  // GetChunks or GetChunkByVoxel. ChunkKeyOf is bound twice, as the property chunkKey and as the
  // method GetKey. The three dirty flags are bound as plain fields, with no setter in between.
  object::Register<Chunk>(m, kNamespace, "Chunk")
      .Field<&Chunk::geometryDirty>("geometryDirty")
      .Field<&Chunk::collisionDirty>("collisionDirty")
      .Field<&Chunk::geometryDirtyPriorityUpdate>("geometryDirtyPriorityUpdate")
      .Property<&ChunkKeyOf>("chunkKey")
      .InstanceMethod<&ChunkKeyOf>("GetKey")
      .Property<&ChunkBottomLeft>("bottomLeft")
      .Property<&Chunk::bounds>("bounds")
      .Property<&Chunk::IsGeometryDirty>("IsGeometryDirty")
      .Property<&Chunk::GetPriorityUpdate>("GetPriorityUpdate")
      .Property<&Chunk::Busy>("Busy")
      .InstanceMethod<&ChunkObjectOf>("GetSceneObject")
      .InstanceMethod<&ChunkTemplateAt>("GetTemplateAt", {Arg("position")})
      .Method<&Chunk::MainthreadForceCollisionRebuild>("MainthreadForceCollisionRebuild")
      .Property<&Chunk::IsLoaded>("IsLoaded")
      .Method<&Chunk::WaitForLoaded>("WaitForLoaded")
      .Property<&Chunk::HasVoxels>("HasVoxels")
      .InstanceMethod<&ChunkVoxelAt>("GetVoxelAt", {Arg("position")})
      .InstanceMethod<&ChunkLocalVoxelAt>("GetLocalVoxelAt", {Arg("x"), Arg("y"), Arg("z")})
      .InstanceMethod<&ChunkOccupiedCount>("CountVoxels")
      .Method<&Chunk::GetRandomOccupiedVoxelPosition>("GetRandomOccupiedVoxelPosition")
      .InstanceMethod<&CountAir>("CountAirVoxelsAround", {Arg("position")})
      .InstanceMethod<&FindFirstEmptyOf>("FindFirstEmpty", {Arg("position")})
      .Method<&Chunk::AnyVoxelsNearby>("AnyVoxelsNearby", {Arg("x"), Arg("y"), Arg("z")})
      .Method<&Chunk::TestAABBSphere>("TestAABBSphere", {Arg("box"), Arg("centre"), Arg("radius")})
      .Method<&Chunk::GetLocalPositionKey>("GetLocalPositionKey", {Arg("x"), Arg("y"), Arg("z")})
      .Method<&Chunk::GetLocalPositionVector>("GetLocalPositionVector", {Arg("index")})
      .Attribute(LuauAPIAttribute());

  // Registered before VoxelWorld, whose loadingStatus field is bound below; the nesting is added
  // after the world.
  object::Register<VoxelWorld::LoadingStatus>(m, kNamespace, "LoadingStatus")
      .EnumValue("NotLoading", VoxelWorld::LoadingStatus::NotLoading)
      .EnumValue("Loading", VoxelWorld::LoadingStatus::Loading)
      .EnumValue("Loaded", VoxelWorld::LoadingStatus::Loaded);
  // Properties bound with two functions can be written: voxelBlocks, maxRaycastSteps,
  // focusPosition and voxelWorldFile. focusCamera has only a getter; scripts pass a camera to
  // UpdateFocusCamera instead. The voxel write methods default priority to false, whereas
  // DirtyMesh and DirtyNeighborMeshes have no defaults and need both flags.
  // GetNumProcessingMeshChunks and GetNumRadiosityProcessingChunks are bound to the same function,
  // so they report the same count.
  object::Register<VoxelWorld>(m, kNamespace, "VoxelWorld")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Property<&BlocksOf, &SetBlocks>("voxelBlocks")
      .Property<&StepsOf, &SetSteps>("maxRaycastSteps")
      .Field<&VoxelWorld::useSimplifiedVoxels>("useSimplifiedVoxels")
      .Field<&VoxelWorld::finishedReplicatingChunksFromServer>("finishedReplicatingChunksFromServer")
      .Field<&VoxelWorld::hasUnsavedChanges>("hasUnsavedChanges")
      .Property<&WorldChunkCount>("chunkCount")
      .InstanceMethod<&WorldChunks>("GetChunks")
      .Method<&VoxelWorld::VoxelDataToBlockId>("VoxelDataToBlockId", {Arg("value")})
      .Method<&VoxelWorld::VoxelDataToExtraBits>("VoxelDataToExtraBits", {Arg("value")})
      .Method<&VoxelWorld::VoxelIsSolid>("VoxelIsSolid", {Arg("value")})
      .Method<&VoxelWorld::SetVoxelSolidBit>("SetVoxelSolidBit", {Arg("value"), Arg("solid")})
      .Method<&FlipBits>("GetVoxelFlippedBits", {Arg("value")})
      .Method<&VoxelWorld::SetVoxelFlippedBits>("SetVoxelFlippedBits", {Arg("value"), Arg("flips")})
      .Method<&VoxelWorld::FlipBitsToQuaternion>("FlipBitsToQuaternion", {Arg("flips")})
      .Method<&VoxelWorld::GetScaleFromFlipBits>("GetScaleFromFlipBits", {Arg("flips")})
      .Method<&VoxelWorld::HashCoordinates>("HashCoordinates", {Arg("x"), Arg("y"), Arg("z")})
      .Method<&KeyOfPosition>("WorldPosToChunkKey", {Arg("position")})
      .Method<&VoxelWorld::ChunkKeyToWorldPos>("ChunkKeyToWorldPos", {Arg("key")})
      .Method<&VoxelWorld::GetFirstInstance>("GetFirstInstance")
      .InstanceMethod<&ChunkByKey>("GetChunkByChunkPos", {Arg("key")})
      .InstanceMethod<&ChunkByVoxel>("GetChunkByVoxel", {Arg("position")})
      .InstanceMethod<&InitializeAround>("InitializeChunksAroundChunk", {Arg("key")})
      .Method<&VoxelWorld::ReadVoxelAt>("ReadVoxelAt", {Arg("position")})
      .Method<&VoxelWorld::GetVoxelAt>("GetVoxelAt", {Arg("position")})
      .Method<&VoxelWorld::BulkReadVoxels>("BulkReadVoxels", {Arg("positions")})
      .Method<&VoxelWorld::GetVoxelColorAt>("GetVoxelColorAt", {Arg("position")})
      .InstanceMethod<&CollisionTypeOf>("GetCollisionType", {Arg("value")})
      .Method<&VoxelWorld::WriteVoxelAt>("WriteVoxelAt", {Arg("position"), Arg("value"), Arg("priority", false)})
      .Method<&VoxelWorld::WriteVoxelGroupAt>("WriteVoxelGroupAt",
                                             {Arg("positions"), Arg("values"), Arg("priority", false)})
      .Method<&VoxelWorld::ColorVoxelAt>("ColorVoxelAt", {Arg("position"), Arg("color"), Arg("priority", false)})
      .Method<&VoxelWorld::DamageVoxelAt>("DamageVoxelAt", {Arg("position"), Arg("damage"), Arg("priority", false)})
      .InstanceMethod<&DirtyMeshAt>("DirtyMesh", {Arg("voxel"), Arg("dirtyCollisions"), Arg("priority")})
      .InstanceMethod<&DirtyNeighboursAt>("DirtyNeighborMeshes",
                                          {Arg("voxel"), Arg("dirtyCollision"), Arg("priority")})
      .Method<&VoxelWorld::RegenerateAllMeshes>("RegenerateAllMeshes")
      .Method<&VoxelWorld::InvokeOnFinishedReplicatingChunksFromServer>("InvokeOnFinishedReplicatingChunksFromServer")
      .Method<&VoxelWorld::WaitForChunkToLoad>("WaitForChunkToLoad", {Arg("position")})
      .Method<&VoxelWorld::TransformRayToLocalSpace>("TransformRayToLocalSpace", {Arg("ray")})
      .Method<&VoxelWorld::TransformPointToLocalSpace>("TransformPointToLocalSpace", {Arg("point")})
      .Method<&VoxelWorld::TransformPointToWorldSpace>("TransformPointToWorldSpace", {Arg("point")})
      .Method<&VoxelWorld::TransformVectorToLocalSpace>("TransformVectorToLocalSpace", {Arg("vector")})
      .Method<&VoxelWorld::TransformVectorToWorldSpace>("TransformVectorToWorldSpace", {Arg("vector")})
      .Method<&VoxelWorld::RaycastVoxel>("RaycastVoxel", {Arg("pos"), Arg("direction"), Arg("maxDistance")})
      .Method<&VoxelWorld::RaycastVoxelForLighting>(
          "RaycastVoxelForLighting", {Arg("pos"), Arg("direction"), Arg("maxDistance"), Arg("debug", false)})
      .Method<&VoxelWorld::CanSeePoint>("CanSeePoint", {Arg("pos"), Arg("dest"), Arg("destNormal")})
      .Method<&VoxelWorld::GetRandomVoxelInWorld>("GetRandomVoxelInWorld")
      .Method<&VoxelWorld::Sign>("Sign", {Arg("v")})
      .Method<&VoxelWorld::Abs>("Abs", {Arg("v")})
      .Method<&VoxelWorld::Floor>("Floor", {Arg("v")})
      .Method<&VoxelWorld::FloorInt>("FloorInt", {Arg("v")})
      .Method<&VoxelWorld::CardinalVector>("CardinalVector", {Arg("normal")})
      .Method<&VoxelWorld::CalculatePlaneIntersection>(
          "CalculatePlaneIntersection", {Arg("origin"), Arg("dir"), Arg("planeNormal"), Arg("planePoint")})
      .Method<&VoxelWorld::CreateSingleStarterBlock>("CreateSingleStarterBlock")
      .Method<&VoxelWorld::FillRandomTerrain>("FillRandomTerrain")
      .Method<&VoxelWorld::FillFlatGround>("FillFlatGround")
      .Method<&VoxelWorld::FillSingleBlock>("FillSingleBlock")
      .Field<&VoxelWorld::doVisuals>("doVisuals")
      .Field<&VoxelWorld::useCameraAsFocusPosition>("useCameraAsFocusPosition")
      .Field<&VoxelWorld::autoLoad>("autoLoad")
      .Field<&VoxelWorld::renderingDisabled>("renderingDisabled")
      .Field<&VoxelWorld::delayUpdate>("delayUpdate")
      .Field<&VoxelWorld::loadingStatus>("loadingStatus")
      .Property<&FocusOf, &SetFocus>("focusPosition")
      .Property<&FocusCameraOf>("focusCamera")
      .InstanceMethod<&UpdateFocus>("UpdateFocusCamera", {Arg("camera")})
      .Method<&VoxelWorld::FullWorldUpdate>("FullWorldUpdate")
      .InstanceMethod<&ProcessingChunks>("GetNumProcessingMeshChunks")
      .InstanceMethod<&ProcessingChunks>("GetNumRadiosityProcessingChunks")
      .InstanceMethod<&TemporaryCollisionAt>("WriteTemporaryVoxelCollisionAt", {Arg("position"), Arg("value")})
      .InstanceMethod<&TemplateAt>("GetTemplateAt", {Arg("position")})
      .Method<&VoxelWorld::GenerateWorld>("GenerateWorld", {Arg("populateTerrain", false)})
      .Method<&VoxelWorld::CreateEmptyWorld>("CreateEmptyWorld")
      .Method<&VoxelWorld::LoadEmptyWorld>("LoadEmptyWorld")
      .Method<&VoxelWorld::ReloadTextureAtlas>("ReloadTextureAtlas")
      .Method<&VoxelWorld::DeleteRenderedSceneObjects>("DeleteRenderedSceneObjects")
      .InstanceMethod<&WorldToBuffer>("ToBuffer")
      .InstanceMethod<&WorldFromBuffer>("FromBuffer", {Arg("bytes")})
      .Property<&SaveFileOf, &SetSaveFile>("voxelWorldFile")
      .InstanceMethod<&LoadFromSave>("LoadWorldFromSaveFile", {Arg("file")})
      .Event<&VoxelWorld::BeforeVoxelChunkUpdated>("BeforeVoxelChunkUpdated", {"chunk"})
      .Event<&VoxelWorld::VoxelChunkUpdated>("VoxelChunkUpdated", {"chunk"})
      .Event<&VoxelWorld::BeforeVoxelPlaced>("BeforeVoxelPlaced", {"voxel", "position"})
      .Event<&VoxelWorld::VoxelPlaced>("VoxelPlaced", {"voxel", "x", "y", "z"})
      .Event<&VoxelWorld::OnFinishedLoading>("OnFinishedLoading")
      .Event<&VoxelWorld::OnFinishedReplicatingChunksFromServer>("OnFinishedReplicatingChunksFromServer");
  // LoadingStatus was registered before its outer type, so the nesting is added here with Extend,
  // once VoxelWorld is known.
  object::Extend<VoxelWorld::LoadingStatus>().NestedIn<VoxelWorld>();
  // VoxelWorldAPI admits the world to scripts, under its short name.

  object::Register<WorldSaveFile::BlockIdToScopedName>(m, kNamespace, "BlockIdToScopedName")
      .Constructor<>()
      .Field<&WorldSaveFile::BlockIdToScopedName::id>("id")
      .Field<&WorldSaveFile::BlockIdToScopedName::name>("name")
      .Attribute(LuauAPIAttribute());
  object::Register<WorldSaveFile::SaveChunk>(m, kNamespace, "SaveChunk")
      .Constructor<>()
      .Field<&WorldSaveFile::SaveChunk::key>("key")
      .Field<&WorldSaveFile::SaveChunk::data>("data")
      .Field<&WorldSaveFile::SaveChunk::color>("color")
      .Attribute(LuauAPIAttribute());
  // The three counts are computed from container sizes at each read, so they follow changes to the
  // save. A script can construct a save, fill it with CreateFromVoxelWorld and load it again with
  // LoadIntoVoxelWorld or the world's own LoadWorldFromSaveFile; a null world or save throws
  // invalid_argument.
  object::Register<WorldSaveFile>(m, kNamespace, "WorldSaveFile")
      .Base<engine::EngineObject>()
      .Constructor<>()
      .Field<&WorldSaveFile::chunks>("chunks")
      .Field<&WorldSaveFile::blockIdToScopeName>("blockIdToScopeName")
      .Field<&WorldSaveFile::chunksCompressedV2>("chunksCompressedV2")
      .Property<&MapCount>("blockMapCount")
      .Property<&SavedChunkCount>("chunkCount")
      .Property<&CompressedSize>("compressedSize")
      .InstanceMethod<&SaveCreate>("CreateFromVoxelWorld", {Arg("world")})
      .InstanceMethod<&SaveLoad>("LoadIntoVoxelWorld", {Arg("world")})
      .InstanceMethod<&SaveDictionary>("CreateScopedBlockDictionaryFromVoxelWorld", {Arg("world")})
      .InstanceMethod<&SaveDictionaryTight>("CreateScopedBlockDictionaryFromVoxelWorldTight", {Arg("world")})
      .InstanceMethod<&FileScopedName>("GetFileScopedBlockTypeId", {Arg("id")})
      .InstanceMethod<&FileIdOf>("GetFileBlockIdFromStringId", {Arg("name")})
      .Method<&SizeText>("FormatDataSize", {Arg("bytes")})
      .Attribute(LuauAPIAttribute());
  object::Extend<WorldSaveFile::BlockIdToScopedName>().NestedIn<WorldSaveFile>();
  object::Extend<WorldSaveFile::SaveChunk>().NestedIn<WorldSaveFile>();

  // AddChunkSnapshot goes through the adapter that refuses a null chunk; the other methods are
  // bound as they are. No LuauAPIAttribute is attached, as with the definition types above.
  object::Register<VoxelRollbackManager>(m, kNamespace, "VoxelRollbackManager")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Property<&RollbackWorldOf, &SetRollbackWorld>("voxelWorld")
      .Field<&VoxelRollbackManager::detectedChanges>("detectedChanges")
      .InstanceMethod<&SnapshotChunk>("AddChunkSnapshot", {Arg("tick"), Arg("chunk")})
      .Method<&VoxelRollbackManager::LoadSnapshot>("LoadSnapshot", {Arg("tick"), Arg("voxelPos")})
      .Method<&VoxelRollbackManager::DiscardSnapshotsBehindTick>("DiscardSnapshotsBehindTick", {Arg("tick")})
      .Method<&VoxelRollbackManager::RevertBackToRealTime>("RevertBackToRealTime")
      .Method<&VoxelRollbackManager::TimeManager_OnPostTick>("TimeManager_OnPostTick")
      .Event<&VoxelRollbackManager::ReplayPreVoxelCollisionUpdate>("ReplayPreVoxelCollisionUpdate",
                                                                   {"voxel", "position"});

  // The pieces array is not bound; a script asks for a mesh by name through GetQuarterBlockMesh.
  // The spelling probablity matches the JSON key read by QuarterFromJson.
  object::Register<VoxelQuarterBlockMeshDefinition>(m, kNamespace, "VoxelQuarterBlockMeshDefinition")
      .Base<engine::EngineObject>()
      .Constructor<>()
      .Field<&VoxelQuarterBlockMeshDefinition::probablity>("probablity")
      .Method<&VoxelQuarterBlockMeshDefinition::GetQuarterBlockMesh>("GetQuarterBlockMesh", {Arg("name")});
  // No constructor and no base are registered. ProduceSingleBlock can be called with just a block
  // index and a world; the omitted arguments become 2 and 1.
  object::Register<MeshProcessor>(m, kNamespace, "MeshProcessor")
      .Method<&MeshProcessor::GetFinishedProcessing>("GetFinishedProcessing")
      .Method<&MeshProcessor::GetGeometryReady>("GetGeometryReady")
      .Method<&MeshProcessor::GetHasDetailMeshes>("GetHasDetailMeshes")
      .Method<&MeshProcessor::ProduceSingleBlock>(
          "ProduceSingleBlock",
          {Arg("blockIndex"), Arg("world"), Arg("triplanerMode", 2), Arg("triplanarScale", 1.0f)})
      .Attribute(LuauAPIAttribute());
  object::Register<WireCube>(m, kNamespace, "WireCube")
      .Base<engine::Behaviour>()
      .Constructor<>()
      .Field<&WireCube::color>("color")
      .Field<&WireCube::alpha>("alpha")
      .Field<&WireCube::thickness>("thickness")
      .Field<&WireCube::material>("material")
      .Field<&WireCube::mesh>("mesh")
      .Method<&WireCube::BuildCube>("BuildCube")
      .Attribute(LuauAPIAttribute());
  // VoxelWorldNetworker names netfw::NetworkBehaviour as its base, so the network types are
  // registered first.
  netfw::RegisterNetfwTypes();
  // Writing world from a script runs SetWorld through the adapter, while networkWriteVoxels is a
  // plain field.
  object::Register<VoxelWorldNetworker>(m, kNamespace, "VoxelWorldNetworker")
      .Base<netfw::NetworkBehaviour>()
      .Constructor<>()
      .Property<&NetworkerWorldOf, &SetNetworkerWorld>("world")
      .Field<&VoxelWorldNetworker::networkWriteVoxels>("networkWriteVoxels")
      .Attribute(LuauAPIAttribute());
  RegisterVoxelWorldNetworker();
  MeshProcessor::EnsureTriplanarShaders();
  // Connects each asset type name to the function that reads it. Definitions, lists and quarter
  // meshes get a reader only; WorldSaveFile alone also passes a writer. References between assets
  // are resolved inside the readers, so a list loads its definitions while it is being read.
  engine::RegisterJsonAssetType<VoxelBlockDefinition>("VoxelBlockDefinition", {}, &DefinitionFromJson);
  engine::RegisterJsonAssetType<VoxelBlockDefinitionList>("VoxelBlockDefinitionList", {}, &ListFromJson);
  engine::RegisterJsonAssetType<WorldSaveFile>("WorldSaveFile", {}, &WorldSaveFileFromJson, &WorldSaveFileToJson);
  engine::RegisterJsonAssetType<VoxelQuarterBlockMeshDefinition>("VoxelQuarterBlockMeshDefinition", {},
                                                                 &QuarterFromJson);

  // Refers to the world by its full registered name, the module namespace plus "VoxelWorld", so
  // this string has to follow a change to either.
  api::RegisterPlainApiClass("VoxelWorldAPI", "Corvend.Voxel.VoxelWorld", object::LuauAPIAttribute::kAllContexts);
}

}  // namespace corvend::voxel
