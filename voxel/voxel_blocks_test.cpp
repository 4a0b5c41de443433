#include "voxel/voxel_blocks.h"

#include <gtest/gtest.h>

#include "platform/engine/application.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "voxel/voxel_registration.h"

namespace corvend::voxel {
namespace {

using engine::LogType;

class VoxelBlocksTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() { RegisterVoxel(); }
  void SetUp() override {
    EngineTest::SetUp();
    holder_ = engine::SceneObject::Create("blocks");
    blocks_ = holder_->AddComponent<VoxelBlocks>();
  }

  static Ref<VoxelBlockDefinition> Def(const std::string& name, bool solid = true, bool half = false) {
    auto d = MakeRef<VoxelBlockDefinition>();
    d->SetName(name);
    d->solid = solid;
    d->halfBlock = half;
    return d;
  }
  static Ref<VoxelBlockDefinitionList> List(std::string scope, std::vector<Ref<VoxelBlockDefinition>> defs) {
    auto l = MakeRef<VoxelBlockDefinitionList>();
    l->scope = std::move(scope);
    l->blockDefinitions = std::move(defs);
    return l;
  }

  Ref<engine::SceneObject> holder_;
  VoxelBlocks* blocks_ = nullptr;
};

TEST_F(VoxelBlocksTest, EmptyListsHoldOnlyAir) {
  blocks_->Load();
  ASSERT_EQ(blocks_->count(), 1u);
  const auto& air = blocks_->GetBlock(0);
  EXPECT_EQ(air->blockTypeId, "air");
  EXPECT_EQ(air->definition->blockName, "Air");
  EXPECT_FALSE(air->definition->solid);
  EXPECT_EQ(air->definition->collisionType, CollisionType::None);
  EXPECT_EQ(air->topUvs.width, 0);
  EXPECT_TRUE(blocks_->isLoaded());
}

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

TEST_F(VoxelBlocksTest, LookupsByIdAndByText) {
  blocks_->blockDefinitionLists = {List("@Vorn/Default", {Def("Grass"), Def("Dirt")})};
  blocks_->Load();
  // Flip and solid bits are ignored by the masked lookups, not by TryGetBlock.
  EXPECT_EQ(blocks_->GetBlockDefinitionFromBlockId(0x9002)->blockId, 2);
  Ref<BlockDefinition> b;
  EXPECT_FALSE(blocks_->TryGetBlock(0x9002, b));
  EXPECT_FALSE(b);
  EXPECT_TRUE(blocks_->TryGetBlock(1, b));
  EXPECT_EQ(b->blockId, 1);
  // 4096 masks to 0: air.
  EXPECT_EQ(blocks_->GetBlock(4096)->blockId, 0);
  EXPECT_THROW(blocks_->GetBlock(3), std::out_of_range);
  EXPECT_EQ(blocks_->GetStringIdFromBlockId(0x8001), "@Vorn/Default:Grass");
  EXPECT_FALSE(blocks_->HasStringIdForBlockId(7));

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
  EXPECT_THROW(blocks_->AddSolidMaskToVoxelValue(5), std::out_of_range);
  EXPECT_EQ(VoxelBlocks::UpdateVoxelBlockId(0xB001, 3), 0xB003);
  EXPECT_THROW(VoxelBlocks::UpdateVoxelBlockId(0, 4096), std::out_of_range);
  EXPECT_EQ(blocks_->GetCollisionType(0), CollisionType::None);
  EXPECT_EQ(blocks_->GetCollisionType(1), CollisionType::Solid);
}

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
  blocks_->blockDefinitionLists = {List("@s", {Def("Dirt"), Def("Stone")})};
  blocks_->Load();
  EXPECT_EQ(blocks_->count(), 3u);
  EXPECT_EQ(blocks_->GetBlockIdFromStringId("@s:Stone"), 2);
  EXPECT_EQ(withPlaceholder->blocks[2]->blockTypeId, "@Old/Pack:Brick");
}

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

class TexturePackerTest : public engine::testing::EngineTest {};

TEST_F(TexturePackerTest, TheDefaultGridHolds225TilesAndTheNextFindsItFull) {
  std::vector<TexturePacker::TextureSet> sets(226);
  for (auto& s : sets) s.diffuse = MakeRef<engine::Texture2D>(2, 2, engine::TextureFormat::RGBA32, false);
  TexturePacker packer;
  packer.PackTextures(sets, 32, 3840, 3840, 8, 192, false);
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
  const engine::Texture2D never(2, 2);
  EXPECT_EQ(packer.GetUVs(&never).width, 0);
  EXPECT_FLOAT_EQ(packer.GetUVs(sets[0].diffuse.get()).width, 192.0f / 3840);
}

}  // namespace
}  // namespace corvend::voxel
