/*
 * Exercises the block registry through a VoxelBlocks component, and the face atlas through
 * TexturePacker on its own. The registry tests build authored definitions in memory, assign them
 * to blockDefinitionLists and call Load; only then do the new lists show up in ids, lookups, solid
 * bits and face rectangles. Refused entries and failed lookups are checked by their result and by
 * the logged message. The packer tests skip the registry and hand texture sets straight to
 * PackTextures, with sizes small enough to compare pixel by pixel. Play mode and the process role
 * are global state that a few tests switch.
 */
#include "voxel/voxel_blocks.h"

#include <gtest/gtest.h>

#include "core/run_core.h"
#include "platform/engine/application.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "voxel/voxel_registration.h"

namespace corvend::voxel {
namespace {

using engine::LogType;

// Gives each test a fresh, still unloaded registry, so a test can fill the lists before its first
// Load.
class VoxelBlocksTest : public engine::testing::EngineTest {
 protected:
  // Runs once before the suite's first SetUp, so the voxel types are registered by the time a
  // component or definition is made.
  static void SetUpTestSuite() { RegisterVoxel(); }
  void SetUp() override {
    EngineTest::SetUp();
    holder_ = engine::SceneObject::Create("blocks");
    blocks_ = holder_->AddComponent<VoxelBlocks>();
  }

  // The object name set here becomes the part of the block id after the colon; blockName keeps its
  // default and plays no part in the ids. collisionType also keeps its default, Solid, even when
  // solid is false.
  static Ref<VoxelBlockDefinition> Def(const std::string& name, bool solid = true, bool half = false) {
    auto d = MakeRef<VoxelBlockDefinition>();
    d->SetName(name);
    d->solid = solid;
    d->halfBlock = half;
    return d;
  }
  // The scope becomes the part of the id before the colon: scope "@s" with a definition named
  // "Stone" registers as "@s:Stone".
  static Ref<VoxelBlockDefinitionList> List(std::string scope, std::vector<Ref<VoxelBlockDefinition>> defs) {
    auto l = MakeRef<VoxelBlockDefinitionList>();
    l->scope = std::move(scope);
    l->blockDefinitions = std::move(defs);
    return l;
  }

  Ref<engine::SceneObject> holder_;
  // Points at the component added to holder_; replaced for each test by SetUp.
  VoxelBlocks* blocks_ = nullptr;
};

// Air is made by the registry itself, so even without lists id 0 is valid and the count is 1, not
// 0.
TEST_F(VoxelBlocksTest, EmptyListsHoldOnlyAir) {
  blocks_->Load();
  ASSERT_EQ(blocks_->count(), 1u);
  const auto& air = blocks_->GetBlock(0);
  EXPECT_EQ(air->blockTypeId, "air");
  EXPECT_EQ(air->definition->blockName, "Air");
  EXPECT_FALSE(air->definition->solid);
  EXPECT_EQ(air->definition->collisionType, CollisionType::None);
  // A zero width is how a rectangle says that it has no tile in the atlas.
  EXPECT_EQ(air->topUvs.width, 0);
  EXPECT_TRUE(blocks_->isLoaded());
}

// A null entry and a repeated id both leave the counter alone. Grass takes 1, the null nothing,
// Dirt 2, the second Grass nothing, Stone 3. Grass under "@Other/Pack" is a different id, because
// the scope is part of it, and takes 4.
TEST_F(VoxelBlocksTest, IdsFollowLoadOrderAndDuplicatesAreSkippedWithoutTakingAnId) {
  blocks_->blockDefinitionLists = {List("@Vorn/Default", {Def("Grass"), nullptr, Def("Dirt")}),
                                   List("@Vorn/Default", {Def("Grass"), Def("Stone")}),
                                   List("@Other/Pack", {Def("Grass")})};
  blocks_->Load();
  ASSERT_EQ(blocks_->count(), 5u);
  const std::vector<std::pair<std::string, int>> expected{
      {"air", 0}, {"@Vorn/Default:Grass", 1}, {"@Vorn/Default:Dirt", 2}, {"@Vorn/Default:Stone", 3},
      {"@Other/Pack:Grass", 4}};
  for (const auto& [id, n] : expected) {
    EXPECT_EQ(blocks_->GetBlockIdFromStringId(id), n) << id;
    EXPECT_EQ(blocks_->GetBlock(static_cast<std::uint16_t>(n))->blockTypeId, id);
  }
  EXPECT_TRUE(Logged(LogType::Warning, "Duplicate Block Id: @Vorn/Default:Grass at index 3"));
}

// Ids run from 0 to 2 here: air, Grass, Dirt. A voxel value carries its id in the low 12 bits, so
// 0x9002 masks to 2, while TryGetBlock takes the value as it is and finds nothing at 0x9002.
TEST_F(VoxelBlocksTest, LookupsByIdAndByText) {
  blocks_->blockDefinitionLists = {List("@Vorn/Default", {Def("Grass"), Def("Dirt")})};
  blocks_->Load();
  // Flip and solid bits are ignored by the masked lookups, not by TryGetBlock.
  EXPECT_EQ(blocks_->GetBlockDefinitionFromBlockId(0x9002)->blockId, 2);
  Ref<BlockDefinition> b;
  EXPECT_FALSE(blocks_->TryGetBlock(0x9002, b));
  // A failed TryGetBlock leaves the reference null, so it can be tested in place of the result.
  EXPECT_FALSE(b);
  EXPECT_TRUE(blocks_->TryGetBlock(1, b));
  EXPECT_EQ(b->blockId, 1);
  // 4096 masks to 0: air.
  EXPECT_EQ(blocks_->GetBlock(4096)->blockId, 0);
  // The mask keeps 3 as it is, and with three blocks the last valid id is 2.
  EXPECT_THROW(blocks_->GetBlock(3), std::out_of_range);
  EXPECT_EQ(blocks_->GetStringIdFromBlockId(0x8001), "@Vorn/Default:Grass");
  EXPECT_FALSE(blocks_->HasStringIdForBlockId(7));

  // The text search ignores case, accepts any part of the full id, scope included, and returns the
  // lowest matching id. A miss gives 0, the same value as air, so only the warning tells the two
  // apart.
  EXPECT_EQ(blocks_->SearchForBlockIdByString("GRASS"), 1);
  EXPECT_EQ(blocks_->SearchForBlockIdByString("ai"), 0);  // air comes first
  EXPECT_EQ(blocks_->SearchForBlockIdByString("default:d"), 2);
  EXPECT_EQ(blocks_->SearchForBlockIdByString("lava"), 0);
  EXPECT_TRUE(Logged(LogType::Warning, "Block of id 'lava' was not defined in this world"));
  EXPECT_EQ(blocks_->GetBlockIdFromStringId("@Vorn/Default:grass"), 0);  // exact, case kept
  EXPECT_TRUE(Logged(LogType::Warning, "Block of id '@Vorn/Default:grass' was not defined in this world"));
  EXPECT_EQ(blocks_->GetBlockDefinitionByStringId("@Vorn/Default:Dirt")->blockId, 2);
  EXPECT_FALSE(blocks_->GetBlockDefinitionByStringId("Dirt"));
}

// Bit 15 is set only for a block that is solid and not a half block, and cleared for the others,
// even if the input had it set. The bits between it and the id survive: 0x3001 becomes 0xB001.
TEST_F(VoxelBlocksTest, SolidMaskFollowsTheDefinition) {
  blocks_->blockDefinitionLists = {
      List("@s", {Def("Stone"), Def("Slab", true, true), Def("Glass", false), Def("HalfGlass", false, true)})};
  blocks_->Load();
  struct Case {
    std::uint16_t in, out;
  };
  for (const Case& c : {Case{0x0001, 0x8001}, Case{0x3001, 0xB001}, Case{0x8002, 0x0002}, Case{0x0002, 0x0002},
                        Case{0x8003, 0x0003}, Case{0x8004, 0x0004}, Case{0x8000, 0x0000}})
    EXPECT_EQ(blocks_->AddSolidMaskToVoxelValue(c.in), c.out) << std::hex << c.in;
  // Air and four definitions fill ids 0 to 4, so 5 is the first id without a definition to ask.
  EXPECT_THROW(blocks_->AddSolidMaskToVoxelValue(5), std::out_of_range);
  // Only the low 12 bits are replaced: 0xB001 with id 3 keeps 0xB000 and gives 0xB003. An id of
  // 4096 would spill into the flag bits, so it throws.
  EXPECT_EQ(VoxelBlocks::UpdateVoxelBlockId(0xB001, 3), 0xB003);
  EXPECT_THROW(VoxelBlocks::UpdateVoxelBlockId(0, 4096), std::out_of_range);
  EXPECT_EQ(blocks_->GetCollisionType(0), CollisionType::None);
  EXPECT_EQ(blocks_->GetCollisionType(1), CollisionType::Solid);
}

// A placeholder is appended to a copy of the table and the copy is swapped in, so a table taken
// earlier keeps its size and its ids.
TEST_F(VoxelBlocksTest, PlaceholdersTakeTheNextIdAndANewGenerationLeavesTheOldOneIntact) {
  blocks_->blockDefinitionLists = {List("@s", {Def("Stone")})};
  blocks_->Load();
  const auto before = blocks_->table();
  Ref<BlockDefinition> p = blocks_->CreateTemporaryBlockDefinition("@Old/Pack:Brick");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->blockId, 2);
  EXPECT_EQ(p->blockTypeId, "@Old/Pack:Brick");
  EXPECT_TRUE(p->definition->solid);
  EXPECT_EQ(p->definition->collisionType, CollisionType::Solid);
  EXPECT_EQ(blocks_->GetBlockIdFromStringId("@Old/Pack:Brick"), 2);
  EXPECT_EQ(before->blocks.size(), 2u) << "a reader's generation does not change";
  // A new load drops placeholders and renumbers; the old generation stays readable.
  const auto withPlaceholder = blocks_->table();
  // Putting Dirt first moves Stone from 1 to 2, the id the placeholder had. Id 2 therefore names
  // different blocks in the two generations, and an id must be read against the table it came
  // from.
  blocks_->blockDefinitionLists = {List("@s", {Def("Dirt"), Def("Stone")})};
  blocks_->Load();
  EXPECT_EQ(blocks_->count(), 3u);
  EXPECT_EQ(blocks_->GetBlockIdFromStringId("@s:Stone"), 2);
  EXPECT_EQ(withPlaceholder->blocks[2]->blockTypeId, "@Old/Pack:Brick");
}

// The twelve id bits hold 0 to 4095 and air uses one of them, so 4095 definitions fit. The list
// has one more, B4096, which is logged and left out while the rest of the load stands. A
// placeholder meets the same limit and comes back null.
TEST_F(VoxelBlocksTest, IdsStopAt4095) {
  std::vector<Ref<VoxelBlockDefinition>> defs;
  for (int i = 1; i <= 4096; ++i) defs.push_back(Def("B" + std::to_string(i)));
  blocks_->blockDefinitionLists = {List("@big", defs)};
  blocks_->Load();
  ASSERT_EQ(blocks_->count(), 4096u);
  EXPECT_EQ(blocks_->GetBlock(4095)->blockTypeId, "@big:B4095");
  EXPECT_EQ(blocks_->GetBlockIdFromStringId("@big:B4096"), 0);
  EXPECT_TRUE(Logged(LogType::Error, "@big:B4096 is past the last block id 4095"));
  EXPECT_FALSE(blocks_->CreateTemporaryBlockDefinition("Extra"));
  EXPECT_TRUE(Logged(LogType::Error, "Placeholder block Extra is past the last block id 4095"));
  EXPECT_EQ(blocks_->count(), 4096u);
}

// In play mode the first Reload loads the empty lists and the second does nothing, so the Stone
// list assigned between them is not picked up and the count stays 1.
TEST_F(VoxelBlocksTest, ReloadInPlayModeLoadsOnce) {
  engine::detail::SetPlaying(true);
  blocks_->Reload();
  blocks_->blockDefinitionLists = {List("@s", {Def("Stone")})};
  blocks_->Reload();
  EXPECT_EQ(blocks_->count(), 1u);
  blocks_->Load();  // a direct load always rebuilds
  EXPECT_EQ(blocks_->count(), 2u);
  // Outside play mode (the editor) every reload rebuilds.
  engine::detail::SetPlaying(false);
  blocks_->blockDefinitionLists.clear();
  blocks_->Reload();
  EXPECT_EQ(blocks_->count(), 1u);
  engine::detail::SetPlaying(true);
}

// The task is tied to the first load: a later Load leaves it completed, and destroying a loaded
// registry does not turn it into a fault. Only a registry destroyed before any load faults its
// waiters, who would otherwise wait forever.
TEST_F(VoxelBlocksTest, WaitForLoadedCompletesWithTheFirstLoadOrFaultsWhenDestroyedFirst) {
  auto wait = blocks_->WaitForLoaded();
  EXPECT_FALSE(wait->IsCompleted());
  EXPECT_EQ(blocks_->WaitForLoaded().get(), wait.get()) << "one task for every waiter";
  blocks_->Load();
  ASSERT_TRUE(wait->IsCompleted());
  EXPECT_TRUE(wait->Result());
  blocks_->Load();
  EXPECT_TRUE(blocks_->WaitForLoaded()->Result());
  engine::EngineObject::DestroyImmediate(blocks_);
  EXPECT_TRUE(blocks_->WaitForLoaded()->Result()) << "loaded before it was destroyed";

  auto* unloaded = holder_->AddComponent<VoxelBlocks>();
  auto never = unloaded->WaitForLoaded();
  engine::EngineObject::DestroyImmediate(unloaded);
  ASSERT_TRUE(never->IsFaulted());
  EXPECT_EQ(never->ErrorMessage(), "VoxelBlocks was destroyed before its blocks loaded");
  // A wait that starts after the destruction also gets the faulted task rather than a pending one.
  EXPECT_TRUE(unloaded->WaitForLoaded()->IsFaulted());
}

// A tile belongs to a texture, not to a face, so two blocks that use the same texture share one
// rectangle. A side or bottom without a texture takes the rectangle of the top.
TEST_F(VoxelBlocksTest, FacesShareTilesAndFallBackToTheTopRectangle) {
  auto grassTop = MakeRef<engine::Texture2D>(4, 4);
  auto grassSide = MakeRef<engine::Texture2D>(4, 4);
  auto dirt = MakeRef<engine::Texture2D>(4, 4);
  auto grass = Def("Grass");
  grass->topTexture.diffuse = grassTop;
  grass->sideTexture.diffuse = grassSide;
  grass->bottomTexture.diffuse = dirt;
  auto dirtDef = Def("Dirt");
  dirtDef->topTexture.diffuse = dirt;  // shares the tile of grass's bottom
  blocks_->blockDefinitionLists = {List("@s", {grass, dirtDef})};
  blocks_->Load();
  const auto& g = blocks_->GetBlock(1);
  const auto& d = blocks_->GetBlock(2);
  // Registration order: grass side, top, bottom: x = 32, 288, 544 at the defaults.
  EXPECT_FLOAT_EQ(g->sideUvs.x, 32.0f / 3840);
  EXPECT_FLOAT_EQ(g->topUvs.x, 288.0f / 3840);
  EXPECT_FLOAT_EQ(g->bottomUvs.x, 544.0f / 3840);
  // Each 256-pixel cell loses 32 pixels of padding on both sides, which leaves 192 for the tile.
  // The atlas is 256 * 15 = 3840 pixels wide, and rectangles are fractions of that.
  EXPECT_FLOAT_EQ(g->topUvs.width, 192.0f / 3840);
  EXPECT_FLOAT_EQ(d->topUvs.x, 544.0f / 3840);
  EXPECT_FLOAT_EQ(d->sideUvs.x, d->topUvs.x);
  EXPECT_FLOAT_EQ(d->bottomUvs.x, d->topUvs.x);
  EXPECT_FLOAT_EQ(d->GetUvsForFace(4).x, d->topUvs.x);
}

}  // namespace
}  // namespace corvend::voxel

namespace corvend::voxel {
namespace {

// Needs no registry and no voxel types, only the engine fixture for textures and captured logs.
class TexturePackerTest : public engine::testing::EngineTest {};

// Cells of 192 + 2 * 32 = 256 pixels go 15 times into 3840, so the grid has 15 * 15 = 225 places.
// Tile i starts at 32 + 256 * (i mod 15) across and 32 + 256 * (i / 15) up.
TEST_F(TexturePackerTest, TheDefaultGridHolds225TilesAndTheNextFindsItFull) {
  std::vector<TexturePacker::TextureSet> sets(226);
  for (auto& s : sets) s.diffuse = MakeRef<engine::Texture2D>(2, 2, engine::TextureFormat::RGBA32, false);
  // A dedicated server lays the grid out without drawing (so this stays quick).
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  engine::detail::SetPlaying(true);
  TexturePacker packer;
  packer.PackTextures(sets, 32, 3840, 3840, 8, 192, false);
  // The role outlives this test, so it is set back as soon as packing is done; otherwise later
  // atlas tests would find nothing drawn.
  core::RunCore::SetProcessRole(core::RunCore::Role::Client);
  EXPECT_TRUE(packer.diffuse->GetRawBytes().empty()) << "nothing drawn on a server";
  auto px = [&](int i) {
    const engine::Rect r = packer.GetUVs(sets[static_cast<std::size_t>(i)].diffuse.get());
    return std::pair<float, float>{r.x * 3840, r.y * 3840};
  };
  EXPECT_FLOAT_EQ(px(0).first, 32);
  EXPECT_FLOAT_EQ(px(1).first, 288);
  EXPECT_FLOAT_EQ(px(14).first, 3616);  // 3616 + 192 + 32 = 3840 still fits
  EXPECT_FLOAT_EQ(px(14).second, 32);
  EXPECT_FLOAT_EQ(px(15).first, 32);  // the 16th wraps
  EXPECT_FLOAT_EQ(px(15).second, 288);
  EXPECT_FLOAT_EQ(px(224).first, 3616);
  EXPECT_FLOAT_EQ(px(224).second, 3616);
  EXPECT_EQ(packer.GetUVs(sets[225].diffuse.get()).width, 0) << "the 226th finds the atlas full";
  EXPECT_TRUE(Logged(engine::LogType::Error, "Atlas is full! (Mip level = 0)"));
  // A texture that was never packed gets the same empty rectangle as one that found no room.
  const engine::Texture2D never(2, 2);
  EXPECT_EQ(packer.GetUVs(&never).width, 0);
  EXPECT_FLOAT_EQ(packer.GetUVs(sets[0].diffuse.get()).width, 192.0f / 3840);
}

}  // namespace
}  // namespace corvend::voxel

namespace corvend::voxel {
namespace {

class SmallAtlasTest : public engine::testing::EngineTest {};

// Four 16-px sources with padding 4 in a 48 x 48 atlas of 2 x 2 cells of 24 px.
TEST_F(SmallAtlasTest, TilesBordersAndMipsArePixelExact) {
  std::vector<TexturePacker::TextureSet> sets(4);
  // Red encodes the column, green the row and blue the source number, so a shifted, flipped or
  // swapped tile shows up as a wrong color.
  auto source = [](int k) {
    auto t = MakeRef<engine::Texture2D>(16, 16, engine::TextureFormat::RGBA32, false, true);
    for (int j = 0; j < 16; ++j)
      for (int i = 0; i < 16; ++i)
        t->SetPixel(i, j, engine::Color(static_cast<float>(i) / 15, static_cast<float>(j) / 15,
                                        static_cast<float>(k) / 3, 1));
    t->Apply(false);
    return t;
  };
  for (int k = 0; k < 4; ++k) sets[static_cast<std::size_t>(k)].diffuse = source(k);
  // Each of these settings goes on a different tile, so a value that leaks into a neighbor or
  // lands in the wrong channel is caught.
  sets[1].brightness = 0.5f;
  sets[2].emissive = 0.5f;
  sets[3].smoothness = 0.25f;
  sets[3].metallic = 0.75f;
  TexturePacker packer;
  packer.PackTextures(sets, 4, 48, 48, 8, 16, true);
  ASSERT_TRUE(packer.diffuse);
  ASSERT_TRUE(packer.normals);
  EXPECT_EQ(packer.diffuse->name(), "VWAtlasDiffuse");
  // 48 halves to 24, 12, 6, 3 and 1, which makes six levels with the full size.
  EXPECT_EQ(packer.diffuse->mipmapCount(), 6);
  const int origins[4][2] = {{4, 4}, {28, 4}, {4, 28}, {28, 28}};
  for (int k = 0; k < 4; ++k) {
    const engine::Rect r = packer.GetUVs(sets[static_cast<std::size_t>(k)].diffuse.get());
    EXPECT_FLOAT_EQ(r.x * 48, static_cast<float>(origins[k][0])) << k;
    EXPECT_FLOAT_EQ(r.y * 48, static_cast<float>(origins[k][1])) << k;
    EXPECT_FLOAT_EQ(r.width * 48, 16) << k;
    const float b = k == 1 ? 0.5f : 1.0f;
    // The tile and its 4-px border: each border pixel repeats the nearest edge pixel.
    for (int j = -4; j < 20; ++j)
      for (int i = -4; i < 20; ++i) {
        // Border offsets are clamped back into the tile: i = -4 expects column 0 and i = 19
        // expects column 15. Repeating the edge keeps filtering at a tile's rim from mixing in its
        // neighbor.
        const int si = std::clamp(i, 0, 15), sj = std::clamp(j, 0, 15);
        const engine::Color c = packer.diffuse->GetPixel(origins[k][0] + i, origins[k][1] + j);
        ASSERT_NEAR(c.r, static_cast<float>(si) / 15 * b, 1.0f / 255) << k << " " << i << "," << j;
        ASSERT_NEAR(c.g, static_cast<float>(sj) / 15 * b, 1.0f / 255) << k << " " << i << "," << j;
        ASSERT_NEAR(c.b, static_cast<float>(k) / 3 * b, 1.0f / 255) << k << " " << i << "," << j;
        ASSERT_NEAR(c.a, k == 2 ? 0.5f : 0.0f, 1.0f / 255) << "emissive in the diffuse alpha";
        const engine::Color n = packer.normals->GetPixel(origins[k][0] + i, origins[k][1] + j);
        ASSERT_NEAR(n.r, 0.5f, 1.0f / 255) << "the flat normal";
        ASSERT_NEAR(n.g, 0.5f, 1.0f / 255);
        // Smoothness travels in the blue channel of the normal atlas and metallic in its alpha.
        ASSERT_NEAR(n.b, k == 3 ? 0.25f : 0.0f, 1.0f / 255);
        ASSERT_NEAR(n.a, k == 3 ? 0.75f : 0.0f, 1.0f / 255);
      }
  }
  // Mips average the level above in 2 x 2 blocks.
  const auto bytes = packer.diffuse->GetRawBytes();
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x)
      for (int ch = 0; ch < 4; ++ch) {
        auto at0 = [&](int px, int py) { return bytes[static_cast<std::size_t>((py * 48 + px) * 4 + ch)]; };
        // Level 1 starts right after the 48 * 48 * 4 bytes of level 0. Adding 2 before dividing by
        // 4 rounds to nearest with halves up: a sum of 10 gives 3.
        const int sum = at0(2 * x, 2 * y) + at0(2 * x + 1, 2 * y) + at0(2 * x, 2 * y + 1) + at0(2 * x + 1, 2 * y + 1);
        ASSERT_EQ(bytes[static_cast<std::size_t>(48 * 48 * 4 + (y * 24 + x) * 4 + ch)], (sum + 2) / 4);
      }
}

// At half size, the tile's last column covers source columns 30 and 31, so copying the border from
// the shrunken tile could miss the red edge. The border has to come from source column or row 31
// itself. The tile fills pixels 4 to 19, which puts 21 in the far border and 1 in the near one.
TEST_F(SmallAtlasTest, FarBordersReadTheSourcesOwnFarEdge) {
  // A 32-px source in a 16-px tile: its last column and row are red, the rest grey.
  auto big = MakeRef<engine::Texture2D>(32, 32, engine::TextureFormat::RGBA32, false, true);
  for (int j = 0; j < 32; ++j)
    for (int i = 0; i < 32; ++i)
      big->SetPixel(i, j, i == 31 || j == 31 ? engine::Color(1, 0, 0, 1) : engine::Color(0.5f, 0.5f, 0.5f, 1));
  big->Apply(false);
  std::vector<TexturePacker::TextureSet> sets(1);
  sets[0].diffuse = big;
  TexturePacker packer;
  packer.PackTextures(sets, 4, 24, 24, 1, 16, false);
  EXPECT_EQ(engine::Color32(packer.diffuse->GetPixel(21, 10)), engine::Color32(255, 0, 0, 0)) << "right border";
  EXPECT_EQ(engine::Color32(packer.diffuse->GetPixel(10, 21)), engine::Color32(255, 0, 0, 0)) << "top border";
  EXPECT_EQ(engine::Color32(packer.diffuse->GetPixel(1, 10)), engine::Color32(128, 128, 128, 0)) << "left border";
}

// Without sets both atlases still exist, cleared to opaque black on the smaller levels too. A blit
// without a source logs an error and leaves the target undrawn.
TEST_F(SmallAtlasTest, NoSetsGiveClearedAtlasesAndNullBlitsAreRefused) {
  TexturePacker packer;
  packer.PackTextures({}, 4, 48, 48, 8, 16, true);
  ASSERT_TRUE(packer.diffuse && packer.normals);
  EXPECT_EQ(packer.diffuse->GetPixel(10, 10), engine::Color(0, 0, 0, 1));
  EXPECT_EQ(packer.normals->GetPixel(1, 1, 3), engine::Color(0, 0, 0, 1));
  TexturePacker::CustomBlit(packer.diffuse.get(), nullptr, nullptr, 0, 0, 4, 4, 0, 0, -1, -1);
  EXPECT_TRUE(Logged(engine::LogType::Error, "CustomBlit: Render target or source texture is null."));
  EXPECT_FALSE(packer.diffuse->drawn());
  packer.Dispose();
  EXPECT_FALSE(packer.diffuse);
}

}  // namespace
}  // namespace corvend::voxel
