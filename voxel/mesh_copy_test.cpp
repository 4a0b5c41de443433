/*
 * Checks how authored scene objects become mesh copies, and how loading block definitions turns
 * those copies into the tables the mesher reads. The first tests build a VoxelMeshCopy directly
 * from small triangles and compare its source, flip and rotation data. The later ones pass one
 * definition at a time through a VoxelBlocks registry and inspect the resulting BlockDefinition.
 * Expected log messages are checked along with the data, so changing their wording breaks tests.
 */
#include "voxel/voxel_mesh_copy.h"

#include <gtest/gtest.h>

#include <climits>

#include "voxel/testing/mesher_fixture.h"

namespace corvend::voxel {
namespace {

using engine::Vector3;
using testing::NamedMaterial;
using testing::Piece;

class VoxelMeshCopyTest : public testing::MesherTest {};

TEST_F(VoxelMeshCopyTest, FlipsAndRotations) {
  struct Case {
    int flip;
    Vector3 x, y;  // where (1, 0, 0) and (0, 1, 0) go
  };
  // Flips 0 to 3 are quarter turns about y, and flip f + 4 is flip f with y negated. Flip 5, for
  // example, sends (1, 0, 0) to (0, 0, -1) as flip 1 does, but turns (0, 1, 0) into (0, -1, 0).
  const Case cases[] = {{0, {1, 0, 0}, {0, 1, 0}},  {1, {0, 0, -1}, {0, 1, 0}}, {2, {-1, 0, 0}, {0, 1, 0}},
                        {3, {0, 0, 1}, {0, 1, 0}},  {4, {1, 0, 0}, {0, -1, 0}}, {5, {0, 0, -1}, {0, -1, 0}},
                        {6, {-1, 0, 0}, {0, -1, 0}}, {7, {0, 0, 1}, {0, -1, 0}}};
  // The vertices are the unit axes, so each transformed vertex shows directly where its axis goes.
  VoxelMeshCopy copy(*Piece("p", NamedMaterial("m"), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
  for (const Case& c : cases) {
    EXPECT_EQ(copy.flip[static_cast<std::size_t>(c.flip)].vertices[0], c.x) << "flip " << c.flip;
    EXPECT_EQ(copy.flip[static_cast<std::size_t>(c.flip)].vertices[1], c.y) << "flip " << c.flip;
    // Mirrored flips reverse the triangles to keep faces outward.
    const auto& tris = copy.flip[static_cast<std::size_t>(c.flip)].surfaces.at(0).triangles;
    EXPECT_EQ(tris, c.flip >= 4 ? std::vector<std::int32_t>({0, 2, 1}) : std::vector<std::int32_t>({0, 1, 2}));
  }
  // Y90 agrees with flip 1 and Y270 with flip 3: both tables must turn the same way.
  EXPECT_EQ(copy.rotation[static_cast<std::size_t>(Rotations::Y90)].vertices[0], Vector3(0, 0, -1));
  EXPECT_EQ(copy.rotation[static_cast<std::size_t>(Rotations::Y270)].vertices[0], Vector3(0, 0, 1));
  EXPECT_EQ(copy.surfaces.at(0).meshMaterialName, "m");
  // Mesh creation looks materials up by id in this table, and a sub-mesh whose id is absent is
  // drawn without one.
  EXPECT_TRUE(materialIdToMaterial().count(copy.surfaces[0].meshMaterialId));
}

TEST_F(VoxelMeshCopyTest, ChildTranslationIsIgnoredButRotationAndScaleApply) {
  auto root = engine::SceneObject::Create("root");
  auto child = Piece("child", NamedMaterial("m"), {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  child->transform()->SetParent(root->transform(), false);
  // If the translation counted, the first vertex would end at (7, 6, 7) instead of (2, 0, 0).
  child->transform()->SetLocalPosition(Vector3(5, 6, 7));
  child->transform()->SetLocalScale(Vector3(2, 2, 2));
  VoxelMeshCopy copy(*root);
  ASSERT_EQ(copy.srcVertices.size(), 3u);
  engine::testing::ExpectNear(copy.srcVertices[0], Vector3(2, 0, 0));
  engine::testing::ExpectNear(copy.srcVertices[2], Vector3(0, 0, 2));
}

TEST_F(VoxelMeshCopyTest, FlipHorizontallyTwiceGivesBackTheStart) {
  // The coordinates are nonzero and differ in size within each vertex, so a swapped axis or a
  // wrong sign shows up.
  VoxelMeshCopy copy(*Piece("p", NamedMaterial("m"), {1, 2, 3}, {-4, 5, 6}, {7, -8, 9}));
  // Copies, not references: the flips below change the originals in place.
  const auto vertices = copy.srcVertices;
  const auto triangles = copy.surfaces[0].triangles;
  copy.FlipHorizontally();
  EXPECT_EQ(copy.srcVertices[0], Vector3(-1, 2, 3));
  // Mirroring one axis turns a triangle inside out, so the index order has to change together with
  // the vertices.
  EXPECT_NE(copy.surfaces[0].triangles, triangles);
  copy.FlipHorizontally();
  EXPECT_EQ(copy.srcVertices, vertices);
  EXPECT_EQ(copy.surfaces[0].triangles, triangles);
  // Flip 4 negates y, so (1, 2, 3) gives (1, -2, 3). A table left over from the single mirroring
  // would still hold x = -1.
  EXPECT_EQ(copy.flip[4].vertices[0], Vector3(1, -2, 3));  // recomputed from the sources
}

TEST_F(VoxelMeshCopyTest, ShortAttributesArePaddedAndEmptySlotsDropTheirSubMesh) {
  auto o = engine::SceneObject::Create("short");
  auto mesh = MakeRef<engine::Mesh>("short");
  // The mesh gets neither UVs nor normals, so both source arrays must be padded to the three
  // vertices.
  mesh->SetVertices(std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  mesh->SetSubMeshCount(2);
  mesh->SetTriangles(std::vector<int>{0, 1, 2}, 0);
  mesh->SetTriangles(std::vector<int>{0, 2, 1}, 1);
  o->AddComponent<engine::MeshFilter>()->SetSharedMesh(mesh);
  o->AddComponent<engine::MeshRenderer>()->SetSharedMaterial(NamedMaterial("only"));  // one slot for two
  VoxelMeshCopy copy(*o);
  EXPECT_EQ(copy.srcUvs.size(), 3u);
  EXPECT_EQ(copy.srcNormals.size(), 3u);
  // Sub-mesh 1 finds no material slot and is dropped with an error, while sub-mesh 0 survives.
  EXPECT_EQ(copy.surfaces.size(), 1u);
  EXPECT_TRUE(Logged(engine::LogType::Warning, "fewer UVs or normals than vertices"));
  EXPECT_TRUE(Logged(engine::LogType::Error, "Unable to find material index: 1 on submesh: 1 on object: short"));
  VoxelMeshCopy empty;
  // A copy without vertices makes EmitMesh return 0 before it touches the buffers. The rented set
  // is destroyed at the end of this statement and does not return to the pool.
  EXPECT_EQ(MeshProcessor::EmitMesh(MeshBlockInfo{}, &empty, *TemporaryMeshPool::Rent(), Vector3(), 0, 0, {}, {}, {}), 0);
}

// --- the registry's mesh sets ------------------------------------------------------

class BlockMeshParsingTest : public engine::testing::EngineTest {
 protected:
  // Runs once, before the suite's first test, since the registration is not per test.
  static void SetUpTestSuite() { RegisterVoxel(); }
  void SetUp() override {
    EngineTest::SetUp();
    holder_ = engine::SceneObject::Create("blocks");
    blocks_ = holder_->AddComponent<VoxelBlocks>();
  }
  // Replaces the registry's only list and reloads it. The definition lands at index 1 because id 0
  // is air. The tests finish with one returned reference before they call this again.
  const BlockDefinition& LoadOne(Ref<VoxelBlockDefinition> d) {
    auto list = MakeRef<VoxelBlockDefinitionList>();
    list->blockDefinitions = {d};
    blocks_->blockDefinitionLists = {list};
    blocks_->Load();
    return *blocks_->GetBlock(1);
  }
  static Ref<VoxelBlockDefinition> Quarter(std::vector<Ref<VoxelQuarterBlockMeshDefinition>> sets) {
    auto d = MakeRef<VoxelBlockDefinition>();
    d->SetName("Q");
    d->contextStyle = ContextStyle::QuarterBlocks;
    d->quarterBlockMeshes = std::move(sets);
    return d;
  }
  Ref<engine::SceneObject> holder_;
  // Not owned here: the component belongs to holder_, which must outlive its use.
  VoxelBlocks* blocks_ = nullptr;
};

TEST_F(BlockMeshParsingTest, MissingQuarterPiecesAreMirroredFromTheirTwins) {
  auto set = MakeRef<VoxelQuarterBlockMeshDefinition>();
  // The first vertex has nonzero x and y, so the mirrored axis can be read from the sign that
  // changes.
  set->pieces[0] = Piece("UA", NamedMaterial("a"), {0.25f, 0.5f, 0}, {1, 0, 0}, {0, 1, 0});  // UA
  set->pieces[2] = Piece("UC", NamedMaterial("c"), {0.25f, 0.5f, 0}, {1, 0, 0}, {0, 1, 0});  // UC
  // Shares the UC piece but has no UA, to show that UC alone does not start the filling.
  auto noUa = MakeRef<VoxelQuarterBlockMeshDefinition>();
  noUa->pieces[2] = set->pieces[2];
  const BlockDefinition& b = LoadOne(Quarter({set, noUa}));
  ASSERT_EQ(b.meshContexts.size(), 2u);
  const MeshContext& first = b.meshContexts[0];
  ASSERT_TRUE(first[1]);  // UB <- UA mirrored in x
  EXPECT_EQ(first[1]->srcVertices[0], Vector3(-0.25f, 0.5f, 0));
  ASSERT_TRUE(first[16]);  // DC <- UC mirrored in y
  EXPECT_EQ(first[16]->srcVertices[0], Vector3(0.25f, -0.5f, 0));
  // Two kinds of absence: a set with UA gets an empty copy where no twin exists, while the set
  // without UA keeps null pointers, even for the UC it was given.
  ASSERT_TRUE(first[3]);
  EXPECT_TRUE(first[3]->empty());  // UD: nothing to derive it from
  for (const auto& piece : b.meshContexts[1]) EXPECT_FALSE(piece);  // without UA nothing is filled
}

TEST_F(BlockMeshParsingTest, WeightsFillThePickTable) {
  auto one = MakeRef<VoxelQuarterBlockMeshDefinition>();
  auto half = MakeRef<VoxelQuarterBlockMeshDefinition>();
  half->probablity = 0.5f;
  auto heavy = MakeRef<VoxelQuarterBlockMeshDefinition>();
  heavy->probablity = 3.0f;  // would write past the table
  // The null entry is skipped and the later sets move up, so half becomes index 1 and heavy index
  // 2.
  const BlockDefinition& b = LoadOne(Quarter({one, nullptr, half, heavy}));
  EXPECT_TRUE(Logged(engine::LogType::Warning, "has an empty entry in its QuarterBlockMeshes"));
  EXPECT_TRUE(Logged(engine::LogType::Warning, "has weight 3.000000, taken as 1"));
  const auto& t = b.meshContextsRandomTable;
  // Each of the three remaining sets brings 100 slots, and its weight decides how many it fills:
  // 100, then 50, then 100 for the weight cut to 1. An uncut 3.0 would run from slot 150 to 449.
  ASSERT_EQ(t.size(), 300u);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[99], 0);
  EXPECT_EQ(t[100], 1);
  EXPECT_EQ(t[149], 1);
  EXPECT_EQ(t[150], 2);
  EXPECT_EQ(t[249], 2);
  // Slots beyond the summed weights hold 0, so a draw that lands there picks the first set and
  // never an invalid index.
  EXPECT_EQ(t[250], 0);
  for (int i = 0; i < 20; ++i) EXPECT_NE(VoxelBlocks::GetRandomMeshContext(b), nullptr);
  // |INT_MIN| is taken in 64 bits: offset INT_MIN makes h = INT_MIN at the origin.
  EXPECT_NE(VoxelBlocks::GetRandomMeshContext(b, 0, 0, 0, INT_MIN), nullptr);
  // Slot 248 lies in the range 150 to 249, which belongs to the third set.
  EXPECT_EQ(VoxelBlocks::GetRandomMeshContext(b, 0, 0, 0, INT_MIN), &b.meshContexts[2]);  // 2^31 mod 300 = 248
}

TEST_F(BlockMeshParsingTest, PipePiecesStaticLevelsAndTiles) {
  auto pipes = engine::SceneObject::Create("pipes");
  // Pipe pieces are children of the object given as staticMeshLOD0, and this child's name puts it
  // in slot 7.
  Piece("C", NamedMaterial("c"))->transform()->SetParent(pipes->transform(), false);
  auto pipe = MakeRef<VoxelBlockDefinition>();
  pipe->SetName("P");
  pipe->contextStyle = ContextStyle::PipeBlocks;
  pipe->staticMeshLOD0 = pipes;
  const BlockDefinition& p = LoadOne(pipe);
  ASSERT_EQ(p.meshContexts.size(), 1u);
  EXPECT_FALSE(p.meshContexts[0][7]->empty());  // C
  EXPECT_TRUE(p.meshContexts[0][0]->empty());   // A is missing: an empty copy
  // Unlike the slot of the missing A, this one holds no copy at all, so code reading the slots
  // must test the pointer before calling empty().
  EXPECT_FALSE(p.meshContexts[0][12]);

  auto stat = MakeRef<VoxelBlockDefinition>();
  stat->SetName("S");
  stat->contextStyle = ContextStyle::StaticMesh;
  stat->staticMeshLOD0 = Piece("l0", NamedMaterial("l0"));
  stat->staticMeshLOD2 = Piece("l2", NamedMaterial("l2"));
  const BlockDefinition& s = LoadOne(stat);
  ASSERT_TRUE(s.mesh);
  // A missing middle level stays null; the third level does not move down to take its place.
  EXPECT_TRUE(s.mesh->lod0 && !s.mesh->lod1 && s.mesh->lod2);

  auto tile = MakeRef<VoxelBlockDefinition>();
  tile->SetName("T");
  tile->contextStyle = ContextStyle::GreedyMeshingTiles;
  tile->meshTile1x1x1.mesh_LOD0 = Piece("t1", NamedMaterial("t1"));
  tile->meshTile2x2x2.mesh_LOD0 = Piece("t2", NamedMaterial("t2"));
  tile->meshTile4x4x4.mesh_LOD0 = Piece("t4", NamedMaterial("t4"));
  const BlockDefinition& t = LoadOne(tile);
  // PlaceTiles stops at the first size that fits, so this order decides which tile wins. The 1x1x1
  // tile is not listed because it is the separate fallback, read from meshTiles[0].
  EXPECT_EQ(t.meshTileProcessingOrder, (std::vector<std::int32_t>{3, 1}));
  EXPECT_TRUE(t.meshTiles[0]->lod0);
}

}  // namespace
}  // namespace corvend::voxel
