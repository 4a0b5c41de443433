/*
 * Builds a small voxel world and reads finished meshes back as counts per material. SetUp
 * registers the blocks, loads them and only then creates the world; a test next writes voxels with
 * Put or Colour, calls Mesh for a finished job and passes one of its buffers to PiecesIn. The link
 * between the two ends is materialName, which maps a material's instance ID to the piece it was
 * made for. Blocks and world are components of one holder object that is released before the
 * engine's own teardown.
 */
#pragma once

// A world with one block of every drawing style, for the mesher's tests and benchmarks.
// Authored pieces are single triangles, each with a material of its own, so that what a
// job placed can be read back as "which materials' sub-meshes hold how many triangles".

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/renderer.h"
#include "platform/engine/media/shader.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "voxel/mesh_processor.h"
#include "voxel/voxel_registration.h"
#include "voxel/voxel_world.h"

namespace corvend::voxel::testing {

// These follow the order of the add() calls in SetUp, counted from 1 because id 0 is air. A block
// inserted in the middle would shift every later id, so new ones belong at the end.
inline constexpr std::uint16_t kStone = 1, kGlass = 2, kSlab = 3, kQuarter = 4, kQuarter2 = 5, kPipe = 6,
                               kTile = 7, kStatic = 8, kStaticOne = 9, kPipeBare = 10;

// Makes a new instance on each call, even for a repeated name, since the counts are told apart by
// instance ID and not by name.
inline Ref<engine::Material> NamedMaterial(const std::string& name) {
  auto m = MakeRef<engine::Material>(engine::Shader::Find(engine::Shader::kStandardLit));
  m->SetName(name);
  return m;
}

// A template object showing one triangle (three vertices, UVs and normals) in a material.
inline Ref<engine::SceneObject> Piece(const std::string& name, const Ref<engine::Material>& material,
                                      engine::Vector3 a = {0, 0, 0}, engine::Vector3 b = {0.5f, 0, 0},
                                      engine::Vector3 c = {0, 0.5f, 0}) {
  // The mesh has exactly one triangle, so a triangle count read back later equals the number of
  // times the piece was placed.
  auto o = engine::SceneObject::Create(name);
  auto mesh = MakeRef<engine::Mesh>(name);
  const std::vector<engine::Vector3> v = {a, b, c};
  mesh->SetVertices(v);
  // The normals point up by decree; the default triangle itself lies in the plane z = 0.
  mesh->SetNormals(std::vector<engine::Vector3>(3, engine::Vector3(0, 1, 0)));
  mesh->SetUVs(0, std::vector<engine::Vector2>{{0, 0}, {1, 0}, {0, 1}});
  mesh->SetTriangles(std::vector<int>{0, 1, 2}, 0);
  o->AddComponent<engine::MeshFilter>()->SetSharedMesh(mesh);
  o->AddComponent<engine::MeshRenderer>()->SetSharedMaterial(material);
  return o;
}

class MesherTest : public engine::testing::EngineTest {
 protected:
  // Runs once per suite, ahead of the first SetUp, which already adds voxel components.
  static void SetUpTestSuite() { RegisterVoxel(); }
  // The order matters: the atlas settings and the complete definition list must be in place before
  // Load(), and the world receives the blocks after that.
  void SetUp() override {
    EngineTest::SetUp();
    holder_ = engine::SceneObject::Create("world");
    blocks_ = holder_->AddComponent<VoxelBlocks>();
    blocks_->maxResolution = 16;  // a small atlas: 4 x 4 cells of 16 pixels
    blocks_->atlasWidthTextures = 4;
    blocks_->atlasPaddingPx = 2;
    auto list = MakeRef<VoxelBlockDefinitionList>();
    // Appends to the list, so each call also fixes the block's id. It returns the definition so
    // that meshes and materials can still be attached before loading.
    auto add = [&](const char* name, ContextStyle style, bool solid = true, bool half = false) {
      auto d = MakeRef<VoxelBlockDefinition>();
      d->SetName(name);
      d->contextStyle = style;
      d->solid = solid;
      d->halfBlock = half;
      list->blockDefinitions.push_back(d);
      return d;
    };
    auto stone = add("Stone", ContextStyle::Block);
    stone->topTexture.diffuse = MakeRef<engine::Texture2D>(4, 4, engine::TextureFormat::RGBA32, false, true);
    // The two stone materials are left out of materialName, so PiecesIn reports their triangles
    // under the empty name.
    topMaterial = NamedMaterial("StoneTop");
    stone->topTexture.material = topMaterial;
    sideMaterial = NamedMaterial("StoneSide");
    stone->sideTexture.material = sideMaterial;
    add("Glass", ContextStyle::Block, false);
    add("Slab", ContextStyle::Block, true, true);
    auto pieces = MakeRef<VoxelQuarterBlockMeshDefinition>();
    // The index serves both the name and the slot, so a piece is reported under the name that
    // belongs to its position among the 28.
    for (std::size_t i = 0; i < 28; ++i) {
      const std::string n = VoxelBlocks::QuarterBlockNames[i];
      pieceMaterials[i] = NamedMaterial("piece " + n);
      pieces->pieces[i] = Piece(n, pieceMaterials[i]);
      materialName[pieceMaterials[i]->GetInstanceID()] = n;
    }
    // Both blocks share one set of pieces and materials, so their counts add up. A Quarter beside
    // a Quarter2 reads as eight UG, not as four for each.
    add("Quarter", ContextStyle::QuarterBlocks)->quarterBlockMeshes = {pieces};
    add("Quarter2", ContextStyle::QuarterBlocks)->quarterBlockMeshes = {pieces};
    // The twelve pipe pieces hang as named children under a single root, which is then given to
    // the block as its mesh template.
    auto pipeRoot = engine::SceneObject::Create("pipes");
    for (std::size_t i = 0; i < 12; ++i) {
      const std::string n = VoxelBlocks::ContextBlockNames[i];
      auto material = NamedMaterial("pipe " + n);
      materialName[material->GetInstanceID()] = "pipe " + n;
      Piece(n, material)->transform()->SetParent(pipeRoot->transform(), false);
    }
    add("Pipe", ContextStyle::PipeBlocks)->staticMeshLOD0 = pipeRoot;
    auto tile = add("Tile", ContextStyle::GreedyMeshingTiles);
    // Each size has its own material, which shows whether a job placed the small or the large
    // tile.
    for (const char* n : {"tile1", "tile2"}) {
      auto material = NamedMaterial(n);
      materialName[material->GetInstanceID()] = n;
      (std::string(n) == "tile1" ? tile->meshTile1x1x1 : tile->meshTile2x2x2).mesh_LOD0 = Piece(n, material);
    }
    auto stat = add("Static", ContextStyle::StaticMesh);
    // The three levels differ only in material, so the name read back tells which level was drawn.
    for (const char* n : {"lod0", "lod1", "lod2"}) {
      auto material = NamedMaterial(n);
      materialName[material->GetInstanceID()] = n;
      (std::string(n) == "lod0" ? stat->staticMeshLOD0 : std::string(n) == "lod1" ? stat->staticMeshLOD1
                                                                                  : stat->staticMeshLOD2) =
          Piece(n, material);
    }
    // Has a mesh for the first level only, in contrast to the block before it.
    auto one = add("StaticOne", ContextStyle::StaticMesh);
    auto oneMaterial = NamedMaterial("single");
    materialName[oneMaterial->GetInstanceID()] = "single";
    one->staticMeshLOD0 = Piece("single", oneMaterial);
    // Left without a template on purpose, so that a pipe block with no pieces can be tested.
    add("PipeBare", ContextStyle::PipeBlocks);
    blocks_->blockDefinitionLists = {list};
    // Must follow the last add(), as the blocks are read from the list assigned just above.
    blocks_->Load();
    world_ = holder_->AddComponent<VoxelWorld>();
    world_->voxelBlocks = Ref<VoxelBlocks>(blocks_);
  }
  // The holder goes first, while the engine is still up. blocks_ and world_ are plain pointers and
  // must not be used afterwards.
  void TearDown() override {
    holder_.reset();
    EngineTest::TearDown();
  }

  VoxelWorld& world() { return *world_; }
  VoxelBlocks& blocks() { return *blocks_; }
  Ref<VoxelWorld> worldRef() { return Ref<VoxelWorld>(world_); }

  void Put(int x, int y, int z, std::uint16_t value) {
    world_->WriteVoxelAt(engine::Vector3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)), value,
                         false);
  }
  // Stores a colour in the chunk directly, on air cells too (a world refuses to colour air).
  void Colour(int x, int y, int z, engine::Color c) {
    const engine::Vector3Int p(x, y, z);
    const engine::Vector3Int key = VoxelWorld::WorldPosToChunkKey(p);
    // The chunk has to exist before its colour can be written, so a missing one is created and
    // looked up again below.
    if (!world_->FindChunk(key)) world_->AddChunk(key, VoxelWorld::CreateChunk(key));
    world_->FindChunk(key)->WriteVoxelColor(p, engine::Color32(c));
  }
  // Meshes the chunk of that key and waits for the job.
  Ref<MeshProcessor> Mesh(engine::Vector3Int key = {0, 0, 0}) {
    // A chunk without voxels may not exist yet; it is then added empty, so even an untouched key
    // can be meshed.
    Ref<Chunk> chunk = world_->GetChunkByChunkPos(key);
    if (!chunk) {
      world_->AddChunk(key, VoxelWorld::CreateChunk(key));
      chunk = world_->GetChunkByChunkPos(key);
    }
    auto job = MakeRef<MeshProcessor>(chunk, world_);
    // Waits for the job here, so callers can read its buffers without any synchronisation of their
    // own.
    job->Wait();
    return job;
  }
  // Triangles per material name ("" for materials the fixture did not make).
  std::map<std::string, int> PiecesIn(const TemporaryMeshData* set) {
    // A null set yields an empty map, the same answer as a set with no sub-meshes.
    std::map<std::string, int> out;
    if (!set) return out;
    for (const auto& [id, sub] : set->subMeshes) {
      auto it = materialName.find(id);
      // Three indices make a triangle. The sum is needed because all unknown materials share the
      // empty name; six indices in one and three in another give 2 + 1 = 3.
      out[it == materialName.end() ? std::string() : it->second] += static_cast<int>(sub->triangles.size() / 3);
    }
    return out;
  }

  Ref<engine::Material> topMaterial, sideMaterial;
  std::array<Ref<engine::Material>, 28> pieceMaterials;
  // Keyed by instance ID, the same key that a job's subMeshes use.
  std::map<std::int32_t, std::string> materialName;

 private:
  Ref<engine::SceneObject> holder_;
  VoxelBlocks* blocks_ = nullptr;
  VoxelWorld* world_ = nullptr;
};

}  // namespace corvend::voxel::testing
