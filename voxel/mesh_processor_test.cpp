/*
 * Builds small voxel worlds through the shared fixture, runs mesh jobs on them and checks the
 * geometry that comes back. Voxels, colours and damage go into the world first, because a job
 * meshes what it finds when it starts; the tests then read its temporary buffers directly or pass
 * them on to an engine mesh and renderer with FinalizeMesh. Helper functions turn those flat
 * buffers back into quads and their triangles, so faces can be checked by position, merging and
 * diagonal. Later tests cover the one-block preview object, and the last ones compare whole buffer
 * sets, against each other and against pinned hashes, while many jobs run at once.
 */
#include "voxel/mesh_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "platform/engine/media/shader.h"
#include "voxel/testing/mesher_fixture.h"

namespace corvend::voxel {
namespace {

using engine::Color;
using engine::Vector3;
using engine::Vector3Int;
using testing::kGlass;
using testing::kSlab;
using testing::kStatic;
using testing::kStaticOne;
using testing::kStone;
using testing::kTile;

// The box around one face's four vertices, so a test can check how far a merged face reaches
// without knowing its corner order. `base` is the index of its first vertex, which is what
// QuadTriangles needs to find its indexes.
struct Quad {
  Vector3 min, max;
  int base;
};

// The greedy quads of a buffer set with that normal (quads are written four vertices at a time).
std::vector<Quad> Quads(const TemporaryMeshData& set, Vector3 normal) {
  // Results keep the order in which the mesher wrote the faces, and several tests rely on that
  // when they read top[0] and top[1].
  std::vector<Quad> out;
  // The loop goes by the count and not the vector's size. A trailing group of fewer than four
  // vertices is passed over: with a count of 3 the body does not run.
  for (int q = 0; q + 3 < set.verticesCount; q += 4) {
    // The four vertices of a face share one normal, so the first decides for the whole quad.
    if (!(set.normals[static_cast<std::size_t>(q)] == normal)) continue;
    Quad quad{set.vertices[static_cast<std::size_t>(q)], set.vertices[static_cast<std::size_t>(q)], q};
    for (int j = 1; j < 4; ++j) {
      const Vector3& v = set.vertices[static_cast<std::size_t>(q + j)];
      quad.min = Vector3(std::min(quad.min.x, v.x), std::min(quad.min.y, v.y), std::min(quad.min.z, v.z));
      quad.max = Vector3(std::max(quad.max.x, v.x), std::max(quad.max.y, v.y), std::max(quad.max.z, v.z));
    }
    out.push_back(quad);
  }
  return out;
}

// The six indexes a quad at `base` was given, relative to base.
std::vector<int> QuadTriangles(const TemporaryMeshData& set, int base) {
  // Matches on the smallest of each six indexes. That works for both diagonals because vertex 0 of
  // the quad is part of either split: indexes 8, 10, 9, 9, 10, 11 have the minimum 8 and come back
  // as 0, 2, 1, 1, 2, 3. The steps of six need lists made up of whole quads; a lone triangle ahead
  // of them would shift the groups.
  for (const auto& [id, sub] : set.subMeshes)
    for (std::size_t k = 0; k + 5 < sub->triangles.size(); k += 6)
      if (*std::min_element(sub->triangles.begin() + static_cast<long>(k), sub->triangles.begin() + static_cast<long>(k) + 6) == base) {
        std::vector<int> out;
        for (std::size_t j = 0; j < 6; ++j) out.push_back(sub->triangles[k + j] - base);
        return out;
      }
  // A quad in no list gives an empty result, which fails the caller's comparison instead of
  // stopping the test.
  return {};
}

class MeshProcessorTest : public testing::MesherTest {};

TEST_F(MeshProcessorTest, AllAirChunkFinishesEmpty) {
  auto job = Mesh();
  ASSERT_TRUE(job->GetFinishedProcessing());
  // An empty result still counts as ready geometry; the failed job further down is the case that
  // is finished but not ready.
  ASSERT_TRUE(job->GetGeometryReady());
  EXPECT_EQ(job->temporaryMeshData()->verticesCount, 0);
  EXPECT_TRUE(job->temporaryMeshData()->subMeshes.empty());
  EXPECT_FALSE(job->GetHasDetailMeshes());
  engine::Mesh mesh;
  auto holder = engine::SceneObject::Create("chunk");
  auto* renderer = holder->AddComponent<engine::MeshRenderer>();
  // Empty detail lists and a null shadow renderer are accepted when the job has no detail meshes.
  job->FinalizeMesh(holder.get(), &mesh, renderer, {}, {}, nullptr);
  EXPECT_EQ(mesh.vertexCount(), 0);
  EXPECT_EQ(mesh.subMeshCount(), 0);
  // Applying the result uses it up: the flag was true before FinalizeMesh and is false afterwards.
  EXPECT_FALSE(job->GetGeometryReady());
}

TEST_F(MeshProcessorTest, LoneCubeGivesSixStandardFacesWithInsetUvsAndDamage) {
  Put(3, 4, 5, kStone);
  world().DamageVoxelAt(Vector3(3, 4, 5), 0.25f, false);
  auto job = Mesh();
  const TemporaryMeshData& set = *job->temporaryMeshData();
  // Six faces of four vertices and six indexes each, 24 and 36. With no neighbour, nothing is
  // hidden or merged.
  ASSERT_EQ(set.verticesCount, 24);
  EXPECT_EQ(set.TriangleIndexCount(), 36);
  EXPECT_EQ(set.colorsCount, 24);
  const MeshBlockInfo& info = blocks().table()->meshInfo[kStone];
  // Without a real rectangle the UV checks below would compare against a degenerate one.
  ASSERT_GT(info.faceUvs[4].width, 0);  // the top texture has its atlas rectangle
  // Corner positions inside the atlas rectangle, in vertex order. The first row belongs to faces
  // 0, 3 and 4, the second, mirrored in u, to faces 1, 2 and 5.
  static constexpr float kUnit[2][4][2] = {{{1, 1}, {0, 1}, {1, 0}, {0, 0}}, {{0, 1}, {1, 1}, {0, 0}, {1, 0}}};
  for (int f = 0; f < 6; ++f) {
    // A lone cube's faces are written in face order, so face f owns vertices 4f to 4f + 3; face 4,
    // the top, has 16 to 19.
    const int base = 4 * f;
    // These faces list their corners in the mirrored order, so their triangles need the other
    // index order as well. UV row and index order go together.
    const bool a = f == 0 || f == 3 || f == 4;
    EXPECT_EQ(QuadTriangles(set, base), a ? std::vector<int>({0, 2, 1, 1, 2, 3}) : std::vector<int>({0, 1, 2, 1, 3, 2}))
        << "face " << f;
    const engine::Rect r = info.faceUvs[static_cast<std::size_t>(f)];
    for (int j = 0; j < 4; ++j) {
      const auto at = static_cast<std::size_t>(base + j);
      // The rectangle is drawn in by 0.02 on both sides: a rectangle from 0.25 to 0.50 gives u
      // values of 0.27 and 0.48.
      EXPECT_FLOAT_EQ(set.uvs[at].x, r.x + 0.02f + (r.width - 0.04f) * kUnit[a ? 0 : 1][j][0]);
      EXPECT_FLOAT_EQ(set.uvs[at].y, r.y + 0.02f + (r.height - 0.04f) * kUnit[a ? 0 : 1][j][1]);
      EXPECT_EQ(set.damageUvs[at].x, 0.25f);
      EXPECT_EQ(set.damageUvs[at].y, 0.0f);
      EXPECT_EQ(set.colors[at], Color32(0, 0, 0, 0));  // an uncoloured voxel
    }
  }
  auto top = Quads(set, Vector3(0, 1, 0));
  ASSERT_EQ(top.size(), 1u);
  // A voxel fills the unit cube from its own coordinates upward, so (3, 4, 5) has its top at y =
  // 5, from x 3 to 4 and z 5 to 6.
  EXPECT_EQ(top[0].min, Vector3(3, 5, 5));
  EXPECT_EQ(top[0].max, Vector3(4, 5, 6));
  // The top face takes the top material, the sides theirs.
  EXPECT_EQ(set.subMeshes.size(), 2u);
}

TEST_F(MeshProcessorTest, FacesBetweenVoxelsOfOneBlockAreHiddenWhateverTheirFlips) {
  Put(1, 1, 1, kGlass);
  // The flip bits are part of the stored id, so the two voxels hold different numbers. Comparing
  // raw ids would leave the two touching faces in place.
  Put(2, 1, 1, static_cast<std::uint16_t>(VoxelWorld::SetVoxelFlippedBits(kGlass, 3)));
  auto job = Mesh();
  const TemporaryMeshData& set = *job->temporaryMeshData();
  // Two cubes have 12 faces and lose the touching pair. Of the remaining 10, the four long sides
  // merge two into one, which leaves 6 quads.
  EXPECT_EQ(set.verticesCount, 4 * 6);  // 10 faces: a 2-long box, its long sides merged
  EXPECT_TRUE(Quads(set, Vector3(1, 0, 0)).size() == 1 && Quads(set, Vector3(-1, 0, 0)).size() == 1);
  auto top = Quads(set, Vector3(0, 1, 0));
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].max.x - top[0].min.x, 2.0f);
}

TEST_F(MeshProcessorTest, MergesStopAtTheChunksLastLayerAndAtDifferentDamage) {
  // A full row across the chunk, identical in block and damage, so only the chunk's edge can split
  // it.
  for (int x = 0; x < 16; ++x) Put(x, 0, 0, kStone);
  auto row = Mesh();
  auto top = Quads(*row->temporaryMeshData(), Vector3(0, 1, 0));
  // The voxel at x = 15 lies in the last layer and keeps its own face, so the row gives quads from
  // 0 to 15 and from 15 to 16.
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].min.x, 0.0f);
  EXPECT_EQ(top[0].max.x, 15.0f);
  EXPECT_EQ(top[1].min.x, 15.0f);
  EXPECT_EQ(top[1].max.x, 16.0f);

  Put(0, 5, 5, kStone);
  Put(1, 5, 5, kStone);
  Put(2, 5, 5, kStone);
  // Damage is stored with the vertices, so one quad can carry just one value. The middle voxel
  // differs from both neighbours, and the outer two cannot join across it.
  world().DamageVoxelAt(Vector3(1, 5, 5), 0.5f, false);
  auto damaged = Mesh();
  int quadsOnRow = 0;
  // Voxels at y = 5 have their tops at y = 6; the filter leaves out the first row, whose tops are
  // at y = 1.
  for (const Quad& q : Quads(*damaged->temporaryMeshData(), Vector3(0, 1, 0)))
    if (q.min.y == 6.0f) ++quadsOnRow;
  EXPECT_EQ(quadsOnRow, 3);

  world().DamageVoxelAt(Vector3(1, 5, 5), 0.0f, false);  // back to none: one face again
  auto healed = Mesh();
  quadsOnRow = 0;
  for (const Quad& q : Quads(*healed->temporaryMeshData(), Vector3(0, 1, 0)))
    if (q.min.y == 6.0f) ++quadsOnRow;
  EXPECT_EQ(quadsOnRow, 1);
}

// Eight blocks with a top and a side material each: more index lists than the mesher keeps
// open at once, the faces of neighbouring voxels taking turns between them.
TEST_F(MeshProcessorTest, FacesOfManyMaterialsKeepEveryQuadOnceInEmissionOrder) {
  std::vector<std::string> names;
  for (int k = 0; k < 8; ++k) {
    auto d = MakeRef<VoxelBlockDefinition>();
    names.push_back("Many" + std::to_string(k));
    d->SetName(names.back());
    d->topTexture.diffuse = MakeRef<engine::Texture2D>(4, 4, engine::TextureFormat::RGBA32, false, true);
    d->topTexture.material = testing::NamedMaterial("top " + std::to_string(k));
    d->sideTexture.material = testing::NamedMaterial("side " + std::to_string(k));
    blocks().blockDefinitionLists[0]->blockDefinitions.push_back(d);
  }
  // Ids exist once the registry has loaded the list, so the lookups below have to follow this
  // call.
  blocks().Load();
  std::vector<std::uint16_t> ids;
  for (const std::string& n : names) {
    ids.push_back(blocks().SearchForBlockIdByString(n));
    // Id 0 is air, and also what an unknown name would give; a block missing here would leave
    // holes in the pattern instead of faces.
    ASSERT_NE(ids.back(), 0) << n;
  }
  // The first condition alone is a checkerboard, where no two voxels touch. The second fills in
  // some of the gaps, which adds hidden faces and possible merges. The block index changes from
  // cell to cell, so consecutive faces jump between index lists.
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z)
        if ((x + y + z) % 2 == 0 || (x * 7 + z) % 5 == 0)  // isolated voxels and short runs
          Put(x, y, z, ids[static_cast<std::size_t>((x * 3 + y * 5 + z) % 8)]);
  auto job = Mesh();
  const TemporaryMeshData& set = *job->temporaryMeshData();
  ASSERT_GT(set.verticesCount, 0);
  // One counter per quad: 0 at the end means a face was lost, 2 that it was written to two lists
  // or twice to one.
  std::vector<int> seen(static_cast<std::size_t>(set.verticesCount / 4), 0);
  for (const auto& [id, sub] : set.subMeshes) {
    ASSERT_EQ(sub->triangles.size() % 6, 0u);
    // Starts below the first possible base, so quad 0 passes the strict comparison.
    int last = -1;
    for (std::size_t k = 0; k < sub->triangles.size(); k += 6) {
      const int base = *std::min_element(sub->triangles.begin() + static_cast<long>(k),
                                         sub->triangles.begin() + static_cast<long>(k) + 6);
      // A smallest index that is not a multiple of four would mean the six indexes do not start at
      // a quad, for instance after a list was cut in the middle of a face.
      ASSERT_EQ(base % 4, 0);
      ASSERT_GT(base, last) << "a list's faces come in the order they were made";
      last = base;
      ++seen[static_cast<std::size_t>(base / 4)];
    }
  }
  for (std::size_t q = 0; q < seen.size(); ++q) ASSERT_EQ(seen[q], 1) << "quad " << q;
}

TEST_F(MeshProcessorTest, HalfBlockFacesDoNotMergeAlongTheirThinAxis) {
  // Flip 1 scales x by 0.5: the three slabs sit at 0-0.5, 1-1.5 and 2-2.5.
  for (int x = 0; x < 3; ++x) Put(x, 2, 2, static_cast<std::uint16_t>(VoxelWorld::SetVoxelFlippedBits(kSlab, 1)));
  auto job = Mesh();
  auto top = Quads(*job->temporaryMeshData(), Vector3(0, 1, 0));
  // Neighbouring slabs leave a gap of half a unit, and a merged face from 0 to 2.5 would cover
  // those gaps.
  ASSERT_EQ(top.size(), 3u);
  for (int x = 0; x < 3; ++x) {
    EXPECT_FLOAT_EQ(top[static_cast<std::size_t>(x)].min.x, static_cast<float>(x));
    EXPECT_FLOAT_EQ(top[static_cast<std::size_t>(x)].max.x, static_cast<float>(x) + 0.5f);
  }
}

TEST_F(MeshProcessorTest, OccludedCornersChooseTheDiagonal) {
  // Corners of the top face: diagonal cells above that mark exactly one corner each.
  const Vector3Int corner[4] = {{-1, 1, 1}, {-1, 1, -1}, {1, 1, 1}, {1, 1, -1}};
  // The standard split has its diagonal between vertices 1 and 2, the alternate one between 0 and
  // 3.
  const std::vector<int> standard = {0, 2, 1, 1, 2, 3}, alternate = {0, 3, 1, 0, 2, 3};
  struct Case {
    std::vector<int> occluded;
    bool alt;
  };
  // One occluded corner stays off the diagonal: {0} keeps the split along 1-2, {1} switches to
  // 0-3. Two opposite occluded corners are joined by it, so {0, 3} takes the alternate. With
  // three, the open corner stays off: {0, 2, 3} leaves 1 aside. Two neighbouring corners keep the
  // standard, all four take the alternate.
  const Case cases[] = {{{}, false},     {{0}, false},    {{1}, true},        {{2}, true},         {{3}, false},
                        {{0, 3}, true},  {{1, 2}, false}, {{0, 1}, false},    {{0, 1, 2, 3}, true}, {{0, 2, 3}, true}};
  for (const Case& c : cases) {
    // The world lives on between cases, so the layer above is cleared first; otherwise occluders
    // of earlier cases would add up.
    for (int x = 4; x <= 6; ++x)
      for (int z = 4; z <= 6; ++z) Put(x, 6, z, 0);
    Put(5, 5, 5, kStone);
    for (int k : c.occluded) Put(5 + corner[k].x, 5 + corner[k].y, 5 + corner[k].z, kStone);
    auto job = Mesh();
    const TemporaryMeshData& set = *job->temporaryMeshData();
    bool found = false;
    // The occluding stones have top faces too, but at y = 7, so the minimum corner picks out the
    // face under test.
    for (const Quad& q : Quads(set, Vector3(0, 1, 0)))
      if (q.min == Vector3(5, 6, 5)) {
        found = true;
        EXPECT_EQ(QuadTriangles(set, q.base), c.alt ? alternate : standard) << ::testing::PrintToString(c.occluded);
      }
    // Without this a missing face would pass unnoticed, since the comparison above would not run.
    EXPECT_TRUE(found);
  }
}

TEST_F(MeshProcessorTest, IndexFormatWidensAt65534IndexesOrPast65535Vertices) {
  TemporaryMeshData set;
  // The set is built by hand with a rented index list, so this test has to return the list itself.
  SubMesh* sub = SubMeshPool::Rent(0);
  set.subMeshes.emplace_back(0, sub);
  struct Case {
    int indexes, vertices;
    engine::IndexFormat expected;
  };
  // Either limit is enough to widen the format. The cases sit on both sides of each: 65,533 and
  // 65,534 indexes with few vertices, then 65,535 and 65,536 vertices with few indexes.
  for (const Case& c : {Case{65533, 3, engine::IndexFormat::UInt16}, Case{65534, 3, engine::IndexFormat::UInt32},
                        Case{3, 65535, engine::IndexFormat::UInt16}, Case{3, 65536, engine::IndexFormat::UInt32}}) {
    sub->triangles.assign(static_cast<std::size_t>(c.indexes), 0);
    // Capacity comes before the counts, so the counts never claim more elements than the buffers
    // hold.
    EnsureCapacity(set, c.vertices);
    set.verticesCount = set.normalsCount = set.uvsCount = set.damageUvsCount = set.colorsCount = c.vertices;
    EXPECT_EQ(MeshProcessor::IndexFormatFor(set), c.expected) << c.indexes << " indexes, " << c.vertices << " vertices";
  }
  // Through the engine mesh: 65,535 indexes (whole triangles) give a 32-bit mesh that keeps them.
  sub->triangles.assign(65535, 0);
  // Three vertices are enough because the 65,535 indexes, 21,845 triangles, are all 0. The index
  // count alone has to force the 32-bit format.
  set.verticesCount = set.normalsCount = set.uvsCount = set.damageUvsCount = set.colorsCount = 3;
  engine::Mesh mesh;
  auto holder = engine::SceneObject::Create("m");
  MeshProcessor::CreateEngineMeshFromTemporaryMeshData(&mesh, holder->AddComponent<engine::MeshRenderer>(), &set, false);
  EXPECT_EQ(mesh.indexFormat(), engine::IndexFormat::UInt32);
  EXPECT_EQ(mesh.GetIndexCount(0), 65535u);
  SubMeshPool::Release(sub);
  // The set holds a bare pointer to the list, so the entry goes as soon as the list is back in the
  // pool.
  set.subMeshes.clear();
}

TEST_F(MeshProcessorTest, ColourPassBlendsTheCellsAroundEachVertex) {
  const Color white(1, 1, 1, 1);
  // 248: the eight cells around the corner (2, 2, 2) all white.
  Put(2, 2, 2, kStone);
  for (int x = 1; x <= 2; ++x)
    for (int y = 1; y <= 2; ++y)
      for (int z = 1; z <= 2; ++z) Colour(x, y, z, white);
  // 124: a floor of white voxels under air of colour 0, each with its own damage so that
  // each keeps its own top face.
  for (int x = 8; x <= 10; ++x)
    for (int z = 8; z <= 10; ++z) {
      Put(x, 0, z, kStone);
      Colour(x, 0, z, white);
      // x * 3 + z differs for all nine voxels, running from 32 at (8, 8) to 40 at (10, 10). With
      // equal damage they would merge into one quad from 8 to 11, and the inner vertices checked
      // below would not exist.
      world().DamageVoxelAt(Vector3(static_cast<float>(x), 0, static_cast<float>(z)), static_cast<float>(x * 3 + z), false);
    }
  // 0: an uncoloured voxel among white ones.
  Put(13, 2, 13, kStone);
  // White cells touch this voxel's edges, so plain blending would tint its corners. The expected
  // zeros show that a voxel without colour stays uncoloured whatever surrounds it.
  for (int x = 12; x <= 14; ++x)
    for (int z = 12; z <= 14; ++z)
      if (x != 13 || z != 13) Colour(x, 2, z, white);
  auto job = Mesh();
  const TemporaryMeshData& set = *job->temporaryMeshData();
  ASSERT_EQ(set.colorsCount, set.verticesCount);
  int seen248 = 0, seen124 = 0, seenUncoloured = 0;
  for (int i = 0; i < set.verticesCount; ++i) {
    const Vector3 v = set.vertices[static_cast<std::size_t>(i)];
    const Color32 c = set.colors[static_cast<std::size_t>(i)];
    if (v == Vector3(2, 2, 2)) {
      // Eight white cells give 248 and four give 124, so one white cell adds 31, which is 255 / 8
      // rounded down. That is why full white does not reach 255.
      EXPECT_EQ(c, Color32(248, 248, 248, 248));
      ++seen248;
    }
    // Around (9, 1, 9) lie the cells with x 8-9, y 0-1 and z 8-9: the four at y = 0 are white
    // floor, the four at y = 1 are air without colour.
    if (v == Vector3(9, 1, 9) || v == Vector3(10, 1, 10)) {
      EXPECT_EQ(c, Color32(124, 124, 124, 124));
      ++seen124;
    }
    if (v.x >= 13 && v.x <= 14 && v.z >= 13 && v.z <= 14 && v.y >= 2 && v.y <= 3) {
      EXPECT_EQ(c, Color32(0, 0, 0, 0));
      ++seenUncoloured;
    }
  }
  // Faces do not share vertices, so the position appears once for each face that meets there.
  EXPECT_EQ(seen248, 3);  // the three faces meeting at that corner
  EXPECT_GE(seen124, 2);
  // The whole cube, six faces of four vertices; a smaller number would mean that some went
  // unchecked.
  EXPECT_EQ(seenUncoloured, 24);
}

TEST_F(MeshProcessorTest, ColourPassNeverSamplesOutsideThePaddedCube) {
  // A static mesh poking 0.2 past the chunk's +X side: its vertices' +X sample cells lie
  // one past the padded cube, where a flat index would wrap into the -X border of the next
  // row. Colouring those border cells must change nothing.
  auto poke = MakeRef<VoxelBlockDefinition>();
  poke->SetName("Poke");
  poke->contextStyle = ContextStyle::StaticMesh;
  poke->staticMeshLOD0 = testing::Piece("poke", testing::NamedMaterial("poke"), {0.7f, 0, 0}, {0.7f, 0.2f, 0}, {0.7f, 0, 0.2f});
  blocks().blockDefinitionLists[0]->blockDefinitions.push_back(poke);
  blocks().Load();
  const std::uint16_t id = blocks().GetBlockIdFromStringId("@Vorn/Default:Poke");
  Put(15, 5, 5, id);
  Colour(15, 5, 5, Color(1, 1, 1, 1));
  auto before = Mesh();
  const TemporaryMeshData& a = *before->temporaryMeshData();
  ASSERT_EQ(a.verticesCount, 3);
  // Voxel 15 plus 0.5 to the voxel's centre plus 0.7 from the piece gives x = 16.2, past the
  // chunk's end at 16.
  EXPECT_EQ(a.vertices[0], Vector3(16.2f, 5.5f, 5.5f));
  // Covers a margin of rows around the voxel at y = 5, z = 5, so a wrapped index landing a row or
  // so away would still hit red.
  for (int y = 3; y <= 8; ++y)
    for (int z = 3; z <= 7; ++z) Colour(-1, y, z, Color(1, 0, 0, 1));
  auto after = Mesh();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(after->temporaryMeshData()->colors[static_cast<std::size_t>(i)], a.colors[static_cast<std::size_t>(i)]);
  // If the vertices had no colour, both runs would match trivially; this shows that sampling
  // really took place.
  EXPECT_NE(a.colors[0], Color32(0, 0, 0, 0));
}

TEST_F(MeshProcessorTest, TilesClaimTheirVoxelsAndHideWhenEnclosed) {
  for (int x = 2; x <= 3; ++x)
    for (int y = 2; y <= 3; ++y)
      for (int z = 2; z <= 3; ++z) Put(x, y, z, kTile);
  // A single tile voxel apart from the group has no room for the 2x2x2 piece and falls back to the
  // one-voxel piece.
  Put(8, 8, 8, kTile);
  auto open = Mesh();
  EXPECT_EQ(PiecesIn(open->temporaryMeshData()), (std::map<std::string, int>{{"tile1", 1}, {"tile2", 1}}));
  // The 2x2x2 tile's centre is its box's centre: offset 0.5 and the mesh's own +0.5.
  const TemporaryMeshData& set = *open->temporaryMeshData();
  bool centred = false;
  // The group fills 2 to 4 on each axis, so its centre is (3, 3, 3).
  for (int i = 0; i < set.verticesCount; ++i) centred = centred || set.vertices[static_cast<std::size_t>(i)] == Vector3(3, 3, 3);
  EXPECT_TRUE(centred);

  // Enclosed in stone on every side: claimed, but nothing drawn.
  for (int x = 1; x <= 4; ++x)
    for (int y = 1; y <= 4; ++y)
      for (int z = 1; z <= 4; ++z)
        if (x == 1 || x == 4 || y == 1 || y == 4 || z == 1 || z == 4) Put(x, y, z, kStone);
  auto enclosed = Mesh();
  // Looking up a missing key in the map gives 0, so this holds whether the piece is absent or
  // counted as zero.
  EXPECT_EQ(PiecesIn(enclosed->temporaryMeshData())["tile2"], 0);
  // The tile at (8, 8, 8) is outside the shell and must still be drawn.
  EXPECT_EQ(PiecesIn(enclosed->temporaryMeshData())["tile1"], 1);
}

TEST_F(MeshProcessorTest, StaticMeshLevelsGoToTheDetailSets) {
  Put(1, 1, 1, kStatic);
  Put(5, 1, 1, kStaticOne);
  auto job = Mesh();
  ASSERT_TRUE(job->GetHasDetailMeshes());
  // A block with a single level goes into the main set; the levels of the other block stay out of
  // it.
  EXPECT_EQ(PiecesIn(job->temporaryMeshData()), (std::map<std::string, int>{{"single", 1}}));
  EXPECT_EQ(PiecesIn(job->detailMeshData(0)), (std::map<std::string, int>{{"lod0", 1}}));
  EXPECT_EQ(PiecesIn(job->detailMeshData(1)), (std::map<std::string, int>{{"lod1", 1}}));
  EXPECT_EQ(PiecesIn(job->detailMeshData(2)), (std::map<std::string, int>{{"lod2", 1}}));
  // Every set with vertices has one colour per vertex, so the engine meshes take them.
  for (const TemporaryMeshData* set : {job->temporaryMeshData(), job->detailMeshData(0), job->detailMeshData(1)})
    EXPECT_EQ(set->colorsCount, set->verticesCount);

  auto holder = engine::SceneObject::Create("chunk");
  // Starts away from the origin so that the reset by FinalizeMesh, checked at the end, can be
  // seen.
  holder->transform()->SetLocalPosition(Vector3(3, 3, 3));
  engine::Mesh main, d0, d1, d2;
  auto* renderer = holder->AddComponent<engine::MeshRenderer>();
  auto lod = [&] { return engine::SceneObject::Create("lod")->AddComponent<engine::MeshRenderer>(); };
  engine::MeshRenderer* dr[3] = {lod(), lod(), lod()};
  auto* shadow = lod();
  auto shadowMaterial = testing::NamedMaterial("shadow");
  // The shadow renderer gets a material of its own here to show that FinalizeMesh keeps it instead
  // of handing over the block's.
  shadow->SetSharedMaterial(shadowMaterial);
  job->FinalizeMesh(holder.get(), &main, renderer, {&d0, &d1, &d2}, {dr[0], dr[1], dr[2]}, shadow);
  EXPECT_EQ(main.vertexCount(), 3);
  EXPECT_EQ(main.colors().size(), 3u);
  EXPECT_EQ(d1.vertexCount(), 3);
  ASSERT_EQ(renderer->sharedMaterials().size(), 1u);
  EXPECT_EQ(renderer->sharedMaterials()[0]->name(), "single");
  EXPECT_EQ(shadow->sharedMaterials(), std::vector<Ref<engine::Material>>({shadowMaterial}));
  EXPECT_EQ(holder->transform()->localPosition(), Vector3());
}

TEST_F(MeshProcessorTest, UnknownIdsAreSkippedWithOneWarningPerJob) {
  auto chunk = VoxelWorld::CreateChunk({0, 0, 0});
  world().AddChunk({0, 0, 0}, chunk);
  // Written straight into the chunk's array, since these ids have no block behind them.
  chunk->readWriteVoxel[0] = 900;  // past the registry (a replicated world may hold such ids)
  chunk->readWriteVoxel[1] = 901;
  // A known block with its top bit set must still be meshed as stone, not treated as a third
  // unknown id.
  chunk->readWriteVoxel[2] = kStone | 0x8000;
  auto job = Mesh();
  EXPECT_TRUE(job->GetGeometryReady());
  // All six faces remain: an unknown neighbour is skipped and hides nothing.
  EXPECT_EQ(job->temporaryMeshData()->verticesCount, 24);  // the stone, its face toward 901 shown
  int warnings = 0;
  for (const auto& l : logged)
    if (l.second.find("skipped block id") != std::string::npos) ++warnings;
  // Two unknown ids were met, yet the job reports once, so a chunk full of them cannot flood the
  // log.
  EXPECT_EQ(warnings, 1);
}

TEST_F(MeshProcessorTest, AFailedWorkerReportsFinishedWithoutGeometry) {
  Put(1, 1, 1, kStone);
  // Has to be armed before the job is created; it affects one job, and the one at the end of this
  // test succeeds.
  detail::FailNextMeshJobForTesting();
  auto failed = Mesh();
  // Finished is set on failure too, so code that polls it does not wait forever. Whether there is
  // anything to apply is a separate question, answered by GetGeometryReady.
  EXPECT_TRUE(failed->GetFinishedProcessing());
  EXPECT_FALSE(failed->GetGeometryReady());
  EXPECT_EQ(failed->temporaryMeshData(), nullptr);  // its sets went back to the pool
  int errors = 0;
  for (const auto& l : logged)
    if (l.second == "Error in threaded update full mesh: injected failure") ++errors;
  EXPECT_EQ(errors, 1);
  engine::Mesh mesh;
  auto holder = engine::SceneObject::Create("chunk");
  failed->FinalizeMesh(holder.get(), &mesh, holder->AddComponent<engine::MeshRenderer>(), {}, {}, nullptr);
  EXPECT_EQ(mesh.vertexCount(), 0);  // nothing to apply
  EXPECT_TRUE(Mesh()->GetGeometryReady());  // the next job of the chunk meshes it
}

TEST_F(MeshProcessorTest, MissingMaterialsLeaveTheirSlotEmptyWithOneWarning) {
  Put(1, 1, 1, kStone);
  auto job = Mesh();
  // Removed after meshing but before FinalizeMesh, which is where material ids are turned into
  // materials.
  materialIdToMaterial().erase(topMaterial->GetInstanceID());
  engine::Mesh mesh;
  auto holder = engine::SceneObject::Create("chunk");
  auto* renderer = holder->AddComponent<engine::MeshRenderer>();
  job->FinalizeMesh(holder.get(), &mesh, renderer, {}, {}, nullptr);
  // The slot stays although its material is gone. Dropping it would shift later materials onto the
  // wrong sub-mesh.
  ASSERT_EQ(renderer->sharedMaterials().size(), 2u);
  EXPECT_EQ(renderer->sharedMaterials()[0], sideMaterial);  // faces 0-3 come first
  EXPECT_EQ(renderer->sharedMaterials()[1], nullptr);
  EXPECT_TRUE(Logged(engine::LogType::Warning, "is not registered"));
}

// --- the preview ------------------------------------------------------------------------

TEST_F(MeshProcessorTest, PreviewOfAPlainBlock) {
  auto object = MeshProcessor::ProduceSingleBlock(kStone, worldRef());
  ASSERT_TRUE(object);
  EXPECT_EQ(object->name(), "Stone");
  const auto& mesh = object->GetComponent<engine::MeshFilter>()->sharedMesh();
  ASSERT_EQ(mesh->vertexCount(), 24);
  EXPECT_EQ(mesh->name(), "SingleBlock");
  EXPECT_EQ(mesh->subMeshCount(), 2);  // one per distinct face material
  // The preview writes opaque black, unlike a chunk job, which gives an uncoloured voxel alpha 0.
  for (const Color32 c : mesh->colors32()) EXPECT_EQ(c, Color32(0, 0, 0, 255));
  const engine::Rect top = blocks().table()->meshInfo[kStone].faceUvs[4];
  // Starts with the bounds reversed, so the first UV inside 0 to 1 replaces them.
  float minU = 1, maxU = 0;
  const auto uvs = mesh->GetUVs(0);
  for (int i = 16; i < 20; ++i) {  // the top face
    minU = std::min(minU, uvs[static_cast<std::size_t>(i)].x);
    maxU = std::max(maxU, uvs[static_cast<std::size_t>(i)].x);
  }
  // The preview uses the full atlas rectangle, without the 0.02 inset of chunk faces.
  EXPECT_FLOAT_EQ(minU, top.x);
  EXPECT_FLOAT_EQ(maxU, top.x + top.width);
  // Private material copies.
  const auto* renderer = object->GetComponent<engine::MeshRenderer>();
  // The name matches but the object differs, so changing the preview's material leaves the block's
  // own alone.
  EXPECT_NE(renderer->sharedMaterials()[0], sideMaterial);
  EXPECT_EQ(renderer->sharedMaterials()[0]->name(), "StoneSide");
}

TEST_F(MeshProcessorTest, PreviewTriplanarModes) {
  // Runs before the lookups so that both shaders can be found by name.
  MeshProcessor::EnsureTriplanarShaders();
  const auto local = engine::Shader::Find(MeshProcessor::kTriplanarLocalShader);
  const auto worldShader = engine::Shader::Find(MeshProcessor::kTriplanarWorldShader);
  // Side and top start with different shaders, so each mode shows up: 0 keeps both, 1 moves both
  // to world space, 2 moves both to local space.
  sideMaterial->SetShader(local);
  sideMaterial->SetFloat("_Triplanar_Scale", 2.0f);
  topMaterial->SetShader(worldShader);
  struct Case {
    int mode;
    Ref<engine::Shader> side, top;
  };
  for (const Case& c : {Case{0, local, worldShader}, Case{1, worldShader, worldShader}, Case{2, local, local}}) {
    auto object = MeshProcessor::ProduceSingleBlock(kStone, worldRef(), c.mode, 3.0f);
    const auto& m = object->GetComponent<engine::MeshRenderer>()->sharedMaterials();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0]->shader(), c.side) << "mode " << c.mode;
    EXPECT_EQ(m[1]->shader(), c.top) << "mode " << c.mode;
    // The last argument multiplies the material's scale and does not replace it: 2 * 3 = 6, in
    // every mode.
    EXPECT_FLOAT_EQ(m[0]->GetFloat("_Triplanar_Scale"), 6.0f);
    EXPECT_EQ(sideMaterial->shader(), local);  // the block's own material is untouched
  }
}

TEST_F(MeshProcessorTest, PreviewOfOtherStylesAndBadIndexes) {
  auto quarter = MeshProcessor::ProduceSingleBlock(testing::kQuarter, worldRef());
  ASSERT_TRUE(quarter);
  EXPECT_EQ(quarter->GetComponent<engine::MeshFilter>()->sharedMesh()->vertexCount(), 8 * 3);  // UG, DG x 4 turns
  auto stat = MeshProcessor::ProduceSingleBlock(kStaticOne, worldRef());
  EXPECT_EQ(stat->GetComponent<engine::MeshFilter>()->sharedMesh()->vertexCount(), 3);
  // Air gives null and a log entry, while an index past the registry throws; callers have to
  // handle the two differently.
  EXPECT_EQ(MeshProcessor::ProduceSingleBlock(0, worldRef()), nullptr);
  EXPECT_TRUE(Logged(engine::LogType::Log, "VoxelMeshProcessor could not get block at index 0"));
  EXPECT_THROW(MeshProcessor::ProduceSingleBlock(4000, worldRef()), std::out_of_range);
}

// --- threads --------------------------------------------------------------------------

class MeshProcessorThreads : public testing::MesherTest {
 protected:
  void Terrain(int seed) {
    for (int x = 0; x < 16; ++x)
      for (int z = 0; z < 16; ++z) {
        // Column heights run from 3 to 11, so y = 2 is filled everywhere and y = 11 and above stay
        // free for a test's own voxels.
        const int h = 3 + (x * 7 + z * 3 + seed) % 9;
        for (int y = 0; y < h; ++y) {
          // The first match wins, so the order of the conditions is part of the pattern. With seed
          // 1, column (0, 0) is four high; its sums 1 to 4 miss the first test, 1 % 13 the second,
          // and 0 % 7 makes it pipe throughout.
          const std::uint16_t id = (x + y + z + seed) % 11 == 0   ? testing::kQuarter
                                   : (x * z + seed) % 13 == 0     ? kTile
                                   : (x + z) % 7 == 0             ? testing::kPipe
                                   : y == h - 1                   ? kStone
                                                                  : kSlab;
          Put(x, y, z, id);
          if ((x + z) % 3 == 0) Colour(x, y, z, Color(1, 0.5f, 0.25f, 1));
        }
      }
  }
};

bool SameBuffers(const TemporaryMeshData* a, const TemporaryMeshData* b) {
  // Two missing sets count as equal, one missing set does not, and neither is read.
  if (!a || !b) return a == b;
  if (a->verticesCount != b->verticesCount || a->colorsCount != b->colorsCount ||
      a->subMeshes.size() != b->subMeshes.size())
    return false;
  for (int i = 0; i < a->verticesCount; ++i) {
    const auto k = static_cast<std::size_t>(i);
    // Compared by component with no tolerance, since jobs over the same voxels must agree exactly.
    if (!(a->vertices[k].x == b->vertices[k].x && a->vertices[k].y == b->vertices[k].y &&
          a->vertices[k].z == b->vertices[k].z) ||
        !(a->colors[k] == b->colors[k]) || a->uvs[k].x != b->uvs[k].x || a->uvs[k].y != b->uvs[k].y)
      return false;
  }
  for (std::size_t s = 0; s < a->subMeshes.size(); ++s)
    if (a->subMeshes[s].first != b->subMeshes[s].first || a->subMeshes[s].second->triangles != b->subMeshes[s].second->triangles)
      return false;
  return true;
}

// Every byte a job hands over, folded into one number: the buffers up to their counts, the
// colour bits, and each sub-mesh's material (by name: instance ids vary) and triangles.
class MeshHash {
 public:
  void Bytes(const void* data, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(data);
    // Xor followed by multiply, as in FNV-1a, with the product wrapping at 64 bits. The order of
    // bytes matters, so the same vertices written in another order give another value.
    for (std::size_t i = 0; i < n; ++i) h_ = (h_ ^ b[i]) * 1099511628211ull;
  }
  // Counts and flags are widened to 64 bits, so each adds the same eight bytes whatever its
  // original type.
  void Int(std::int64_t v) { Bytes(&v, sizeof v); }
  void Set(const TemporaryMeshData* s) {
    // No count is -1, so a missing set hashes differently from an empty one, which starts with
    // zeros.
    if (!s) return Int(-1);
    Int(s->verticesCount), Int(s->normalsCount), Int(s->uvsCount), Int(s->damageUvsCount), Int(s->colorsCount);
    // Stops at the count, because what lies beyond it in a buffer is not part of the result. The
    // raw float bits are hashed, so even 0.0 and -0.0 count as different.
    Bytes(s->vertices.data(), sizeof(Vector3) * static_cast<std::size_t>(s->verticesCount));
    Bytes(s->normals.data(), sizeof(Vector3) * static_cast<std::size_t>(s->normalsCount));
    Bytes(s->uvs.data(), sizeof(engine::Vector2) * static_cast<std::size_t>(s->uvsCount));
    Bytes(s->damageUvs.data(), sizeof(engine::Vector2) * static_cast<std::size_t>(s->damageUvsCount));
    Bytes(s->colors.data(), sizeof(engine::Color32) * static_cast<std::size_t>(s->colorsCount));
    for (int i = 0; i < s->verticesCount; ++i) Int(s->IsColored(i));
    for (const auto& [id, sub] : s->subMeshes) {
      auto it = materialIdToMaterial().find(id);
      // An id without a registered material hashes as "?", so a lost material changes the value.
      const std::string name = it != materialIdToMaterial().end() && it->second ? it->second->name() : "?";
      Bytes(name.data(), name.size());
      // The length goes in ahead of the indexes, so moving a triangle from one list to the next
      // changes the hash.
      Int(static_cast<std::int64_t>(sub->triangles.size()));
      Bytes(sub->triangles.data(), sizeof(std::int32_t) * sub->triangles.size());
    }
  }
  void Job(const MeshProcessor& job) {
    // The sequence of flags, main set and three detail sets is part of the pinned values;
    // reordering it changes them though the meshes stay the same.
    Int(job.GetGeometryReady()), Int(job.GetHasDetailMeshes());
    Set(job.temporaryMeshData());
    for (int d = 0; d < 3; ++d) Set(job.detailMeshData(d));
  }
  std::uint64_t value() const { return h_; }

 private:
  // The starting value also enters each pinned number, so it cannot change without pinning them
  // again.
  std::uint64_t h_ = 1469598103934665603ull;
};

// Fixed chunks whose meshes must not change by a single bit (vertex order, colours and all).
class MeshProcessorPinned : public MeshProcessorThreads {};

TEST_F(MeshProcessorPinned, FixedChunksGiveTheirPinnedMeshes) {
  // Every style, colours, damage, flips and half blocks, with neighbours on all sides.
  Terrain(1);
  for (int x = -1; x <= 16; ++x)
    for (int z = -1; z <= 16; ++z) {
      // Leaves the terrain as it is and fills just the ring of neighbouring columns, which the
      // mesher sees across the chunk's borders.
      if (x >= 0 && x < 16 && z >= 0 && z < 16) continue;
      // The 64 keeps the sum positive: at x = z = -1 it is 48, whose remainder is 6, for a height
      // of 8. In C++ a negative sum would give a negative remainder.
      const int h = 2 + (x * 5 + z * 11 + 64) % 7;
      for (int y = 0; y < h; ++y) Put(x, y, z, (x + z) % 3 == 0 ? kGlass : kStone);
    }
  // A roof one layer above the chunk. The test is != 0 and not == 1 because -1 % 2 is -1.
  for (int x = -1; x <= 16; ++x)
    for (int z = -1; z <= 16; z += 3) Put(x, 16, z, (x % 2) != 0 ? kStone : kSlab);
  // Adds the special cases above the terrain, whose highest voxel is at y = 10. The slabs take
  // flips 0, 2, 4 and 6, the stones 0 to 7; the damage goes to y = 2, where each column has a
  // voxel.
  for (int x = 0; x < 16; x += 2) {
    Put(x, 12, 4, static_cast<std::uint16_t>(VoxelWorld::SetVoxelFlippedBits(kSlab, x % 8)));
    Put(x + 1, 12, 5, static_cast<std::uint16_t>(VoxelWorld::SetVoxelFlippedBits(kStone, (x / 2) % 8)));
    Put(x, 13, 9, kGlass);
    Put(x, 14, 2, kStatic);
    Put(x + 1, 14, 2, kStaticOne);
    world().DamageVoxelAt(Vector3(static_cast<float>(x), 2, 3), 0.25f * static_cast<float>(x % 3), false);
    Colour(x, 13, 9, Color(0.1f * static_cast<float>(x % 9), 0.9f, 0.3f, 0.5f));
  }
  MeshHash mixed;
  mixed.Job(*Mesh());
  // The same world is meshed again with just this switch changed, and the switch goes back before
  // the third scene.
  world().useSimplifiedVoxels = true;
  MeshHash simplified;
  simplified.Job(*Mesh());
  world().useSimplifiedVoxels = false;

  // A coloured 3D checkerboard of two blocks in a chunk off the origin, with half blocks.
  for (int x = 0; x < 16; ++x)
    for (int y = 0; y < 16; ++y)
      for (int z = 0; z < 16; ++z) {
        if ((x + y + z) % 2 != 0) continue;
        // Chunk (-1, 2, 1) covers x -16 to -1, y 32 to 47 and z 16 to 31, so the pattern is made
        // in local coordinates and then moved. Local 0 on the x axis becomes -16.
        const int wx = x - 16, wy = y + 32, wz = z + 16;
        Put(wx, wy, wz, (x * y + z) % 5 == 0 ? kSlab : (x + 2 * z) % 3 == 0 ? kGlass : kStone);
        // Leaves some voxels uncoloured, so coloured and uncoloured faces mix in one mesh.
        if ((x + y) % 4 != 3)
          Colour(wx, wy, wz, Color(static_cast<float>(x) / 15, static_cast<float>(y) / 15, static_cast<float>(z) / 15, 1));
      }
  MeshHash checker;
  checker.Job(*Mesh({-1, 2, 1}));

  // A mismatch prints the new value in hex. Replace a pinned number just when the mesh was meant
  // to change: the scene code and MeshHash feed into it as well.
  EXPECT_EQ(mixed.value(), 0x8e8047c435903b7bull) << std::hex << mixed.value();
  EXPECT_EQ(simplified.value(), 0x68d8f923aeb6562aull) << std::hex << simplified.value();
  EXPECT_EQ(checker.value(), 0xddb5e115870bc622ull) << std::hex << checker.value();
}

TEST_F(MeshProcessorThreads, OneSnapshotMeshedAHundredTimesAtOnceGivesIdenticalBuffers) {
  Terrain(1);
  Ref<Chunk> chunk = world().GetChunkByChunkPos({0, 0, 0});
  std::vector<Ref<MeshProcessor>> jobs;
  // Creating a job starts it, so all 100 are created before the first Wait; waiting inside this
  // loop would run them one after another.
  for (int i = 0; i < 100; ++i) jobs.push_back(MakeRef<MeshProcessor>(chunk, &world()));
  for (auto& j : jobs) j->Wait();
  ASSERT_TRUE(jobs[0]->GetGeometryReady());
  // Without detail sets the comparisons below would match null with null and prove nothing.
  ASSERT_TRUE(jobs[0]->GetHasDetailMeshes());
  ASSERT_GT(jobs[0]->temporaryMeshData()->verticesCount, 0);
  for (auto& j : jobs) {
    ASSERT_TRUE(SameBuffers(jobs[0]->temporaryMeshData(), j->temporaryMeshData()));
    for (int d = 0; d < 3; ++d) ASSERT_TRUE(SameBuffers(jobs[0]->detailMeshData(d), j->detailMeshData(d)));
  }
}

TEST_F(MeshProcessorThreads, JobsRunWhileTheRegistryReloadsAndScriptsChangeTheWorld) {
  Terrain(2);
  for (int k = 1; k < 4; ++k)
    if (!world().FindChunk({k, 0, 0})) world().AddChunk({k, 0, 0}, VoxelWorld::CreateChunk({k, 0, 0}));
  // One quarter block per x, on the diagonal of chunks 1 to 3, gives their jobs something to mesh.
  for (int x = 16; x < 64; ++x) Put(x, 0, x % 16, testing::kQuarter);
  // Made before the switch is first flipped, so it stands for the starting setting.
  Ref<MeshProcessor> reference = Mesh();
  for (int round = 0; round < 20; ++round) {
    std::vector<Ref<MeshProcessor>> jobs;
    for (int k = 0; k < 4; ++k) jobs.push_back(MakeRef<MeshProcessor>(world().GetChunkByChunkPos({k, 0, 0}), &world()));
    // Meanwhile the main thread goes on: a reload, the simplified-voxel switch, edits.
    blocks().Load();
    // Flipped after this round's jobs have started, so it takes effect for them in the next round:
    // round 0 runs with the starting setting, round 1 with the other.
    world().useSimplifiedVoxels = !world().useSimplifiedVoxels;
    // A voxel is set and removed again at x 20 to 39, in chunks 1 and 2, while jobs on those
    // chunks may be running. Chunk 0 stays untouched and can be compared.
    Put(20 + round, 3, 3, kStone);
    Put(20 + round, 3, 3, 0);
    for (auto& j : jobs) j->Wait();
    for (auto& j : jobs) EXPECT_TRUE(j->GetGeometryReady());
    // The first chunk was not edited: each job gives what the flag said when it started.
    if (round % 2 == 0) {
      // Even rounds start with the same setting as the reference, so their result for chunk 0 must
      // equal it despite the reloads in between.
      EXPECT_TRUE(SameBuffers(reference->temporaryMeshData(), jobs[0]->temporaryMeshData()));
    }
  }
}

}  // namespace
}  // namespace corvend::voxel
