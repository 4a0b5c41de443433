/*
 * Checks which authored pieces the quarter and pipe placers choose, partly through whole meshing
 * jobs and partly by calling the decision functions on hand-made values. The job tests write
 * voxels into the fixture's world, mesh the chunk and count triangles per material, where one
 * triangle stands for one placed piece. The direct tests bypass the world, so they set the solid
 * and flip bits themselves. Most checks run from tables whose case names or values appear in the
 * failure message.
 */
#include "voxel/quarter_blocks.h"

#include <gtest/gtest.h>

#include "voxel/testing/mesher_fixture.h"

namespace corvend::voxel {
namespace {

using engine::Vector3Int;
using testing::kPipe;
using testing::kPipeBare;
using testing::kQuarter;
using testing::kQuarter2;
using testing::kStone;
using Pieces = std::map<std::string, int>;

class QuarterBlocksTest : public testing::MesherTest {};

// Runs each neighbourhood through a full meshing job. The expected counts cover the whole chunk,
// so pieces of neighbouring quarter blocks are included, as in the floor case, where two blocks
// give sixteen pieces.
TEST_F(QuarterBlocksTest, PiecesFollowTheNeighbourhood) {
  const Vector3Int at(8, 8, 8);
  struct Case {
    const char* name;
    std::vector<std::pair<Vector3Int, std::uint16_t>> around;  // offsets from the block
    Pieces expected;
  };
  // The condition leaves out the centre, giving 27 - 1 = 26 cells.
  std::vector<std::pair<Vector3Int, std::uint16_t>> enclosed;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dz = -1; dz <= 1; ++dz)
        if (dx || dy || dz) enclosed.push_back({{dx, dy, dz}, kStone});
  // In the wall case the two corners on the right keep UG and DG. The left side is closed, so the
  // forward and back edges end against it; the open cells diagonally beside the wall select E and
  // F rather than M and N, once above and once below.
  const Case cases[] = {
      {"lone", {}, {{"UG", 4}, {"DG", 4}}},
      // The block below sees its top closed: its pieces are DG and UD.
      {"on a floor of its own block", {{{0, -1, 0}, kQuarter}}, {{"UG", 4}, {"DD", 4}, {"DG", 4}, {"UD", 4}}},
      {"26 solid cells of another block", enclosed, {}},
      // A solid quarter block of another id beside it opens that side (fill-in), so it
      // stays a lone block; the neighbour does too.
      {"another quarter block beside it", {{{1, 0, 0}, kQuarter2}}, {{"UG", 8}, {"DG", 8}}},
      {"a stone wall on its left", {{{-1, 0, 0}, kStone}, {{-1, 1, 0}, kStone}, {{-1, -1, 0}, kStone}},
       {{"UG", 2}, {"DG", 2}, {"UE", 1}, {"DE", 1}, {"UF", 1}, {"DF", 1}}},
  };
  for (const Case& c : cases) {
    // All cases share one world, so the previous case must be erased first. The box reaches two
    // cells from the block, while the cases use offsets of at most one.
    for (int x = 6; x <= 10; ++x)
      for (int y = 6; y <= 10; ++y)
        for (int z = 6; z <= 10; ++z) Put(x, y, z, 0);
    Put(at.x, at.y, at.z, kQuarter);
    for (const auto& [d, v] : c.around) Put(at.x + d.x, at.y + d.y, at.z + d.z, v);
    auto job = Mesh();
    Pieces placed = PiecesIn(job->detailMeshData(0));
    EXPECT_EQ(placed, c.expected) << c.name;
  }
}

// Meshes the same voxel twice, so only the world's switch can account for the difference. A cube
// has 6 faces of 4 vertices, hence 24.
TEST_F(QuarterBlocksTest, SimplifiedVoxelsDrawPlainCubes) {
  Put(3, 3, 3, kQuarter);
  auto detailed = Mesh();
  ASSERT_TRUE(detailed->GetHasDetailMeshes());
  EXPECT_EQ(detailed->detailMeshData(1)->verticesCount, 24);  // the far level: cube faces
  // Set before the second job is created, because the job finishes inside Mesh().
  world().useSimplifiedVoxels = true;
  auto simple = Mesh();
  EXPECT_FALSE(simple->GetHasDetailMeshes());
  EXPECT_EQ(simple->temporaryMeshData()->verticesCount, 24);
}

// Covers each way out of the function. The slab rows pair one value with different offsets to show
// that a half block closes sideways but not along its halved axis.
TEST_F(QuarterBlocksTest, ShouldGenerateSurface) {
  const auto table = blocks().table();
  const MeshBlockInfo& quarter = table->meshInfo[kQuarter];
  const MeshBlockInfo& slab = table->meshInfo[testing::kSlab];
  const std::uint16_t slabFlip0 = testing::kSlab;  // flip 0: the lower half in y
  struct Case {
    const MeshBlockInfo* block;
    std::uint16_t value;
    int flip;
    Vector3Int offset;
    bool open;
  };
  // The raw ids lack the solid bit, so the same-block rows reach the id and half-block rules; with
  // 0x8000 added they would stop at the solid test. 0x1000 is flip 1.
  const Case cases[] = {
      {&quarter, 0, 0, {0, 1, 0}, true},                           // air
      {&quarter, kStone | 0x8000, 0, {0, 1, 0}, false},            // solid
      {&quarter, testing::kGlass, 0, {0, 1, 0}, true},             // another block
      {&quarter, kQuarter, 0, {0, 1, 0}, false},                   // the same full block
      {&slab, static_cast<std::uint16_t>(slabFlip0 | 0x1000), 0, {0, 1, 0}, true},  // another flip
      {&slab, slabFlip0, 0, {0, 1, 0}, true},                      // the same half does not fill upward
      {&slab, slabFlip0, 0, {1, 0, 0}, false},                     // but fills sideways
      {&slab, slabFlip0, 0, {0, 0, 0}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShouldGenerateSurface(*c.block, c.value, c.flip, c.offset), c.open)
        << c.value << " toward " << c.offset.x << "," << c.offset.y << "," << c.offset.z;
}

// Gives the chooser a small hand-made array, so each row controls exactly which cells are solid;
// all others are air.
TEST_F(QuarterBlocksTest, PipeVariantsFollowOpenSidesAndDiagonals) {
  enum { A, B, B1, B2A, B2B, B3, B4, C, D, E, F, G };
  const MeshBlockInfo& pipe = blocks().table()->meshInfo[kPipe];
  const std::uint16_t solid = kStone | 0x8000;
  const Vector3Int left(-1, 0, 0), right(1, 0, 0), fwd(0, 0, 1), back(0, 0, -1), up(0, 1, 0), down(0, -1, 0);
  struct Case {
    const char* name;
    std::vector<Vector3Int> solidCells;
    int variant, rotation;
  };
  const std::vector<Vector3Int> allSides = {left, right, fwd, back}, diagonals = {{-1, 0, 1}, {1, 0, 1}, {-1, 0, -1}, {1, 0, -1}};
  // Takes its list by value, so the shared list of closed sides stays whole for the next row.
  auto without = [](std::vector<Vector3Int> cells, std::vector<Vector3Int> drop) {
    std::erase_if(cells, [&](const Vector3Int& c) {
      return std::any_of(drop.begin(), drop.end(), [&](const Vector3Int& d) { return d.x == c.x && d.y == c.y && d.z == c.z; });
    });
    return cells;
  };
  // Adds the solid cell below that, with air above, lets a floor piece be chosen. The roofed rows
  // add it too but fail on the cell above.
  auto floorAnd = [&](std::vector<Vector3Int> cells) {
    cells.push_back(down);
    return cells;
  };
  // Starts from all eight cells of the ring, so a row only names its openings. Dropping left and
  // fwd gives the mask 1 + 4 = 5, which is E unturned.
  std::vector<Vector3Int> closedSides = allSides;
  closedSides.insert(closedSides.end(), diagonals.begin(), diagonals.end());
  // Side openings take precedence over diagonals, so the diagonal rows keep all four sides solid.
  // The crossed pair gives 1 + 8 = 9, which has no case of its own and ends at B, just like no
  // opening at all.
  const Case cases[] = {
      {"open all round", floorAnd({}), C, 0},
      {"right open", floorAnd(without(closedSides, {right})), G, 2},
      {"fwd open", floorAnd(without(closedSides, {fwd})), G, 1},
      {"left and fwd", floorAnd(without(closedSides, {left, fwd})), E, 0},
      {"left, right, back", floorAnd(without(closedSides, {left, right, back})), D, 3},
      {"fwd and back", floorAnd(without(closedSides, {fwd, back})), F, 1},
      {"only right-back diagonal", floorAnd(without(closedSides, {{1, 0, -1}})), B1, 3},
      {"left-fwd and right-fwd", floorAnd(without(closedSides, {{-1, 0, 1}, {1, 0, 1}})), B2A, 1},
      {"crossed pair", floorAnd(without(closedSides, {{-1, 0, 1}, {1, 0, -1}})), B, 0},
      {"no opening", floorAnd(closedSides), B, 0},
      {"roofed", floorAnd({up}), A, 0},
      {"roofed and walled", floorAnd({up, left, right, fwd, back}), -1, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> voxels(MeshProcessor::kPaddedCells, 0);
    // Cell (5, 5, 5) is index 5 + 90 + 1620 = 1715, far enough from the borders for every
    // neighbour to lie inside the array.
    const int centre = 5 + 18 * 5 + 324 * 5;
    // The chooser reads neighbours only, so this value completes the scene without affecting the
    // result.
    voxels[static_cast<std::size_t>(centre)] = kPipe | 0x8000;
    for (const Vector3Int& d : c.solidCells) voxels[static_cast<std::size_t>(centre + d.x + 18 * d.y + 324 * d.z)] = solid;
    const PipeChoice choice = ChoosePipeVariant(pipe, centre, voxels.data());
    EXPECT_EQ(choice.variant, c.variant) << c.name;
    // With no piece placed, the rotation has no meaning and is not compared.
    if (c.variant >= 0) {
      EXPECT_EQ(choice.rotation, c.rotation) << c.name;
    }
  }
}

// Puts both pipes on stone with air around them, so the one with pieces must take C, the variant
// for four open sides.
TEST_F(QuarterBlocksTest, PipesInAChunk) {
  Put(2, 0, 2, kStone);
  Put(2, 1, 2, kPipe);
  Put(6, 0, 6, kStone);
  Put(6, 1, 6, kPipeBare);  // no pipe pieces: a plain cube
  auto job = Mesh();
  const Pieces placed = PiecesIn(job->temporaryMeshData());
  // at() throws if the piece is missing, so an absent pipe fails the test instead of reading as
  // zero.
  EXPECT_EQ(placed.at("pipe C"), 1);
  EXPECT_TRUE(Logged(engine::LogType::Warning, "PipeBare is a PipeBlock without pipe pieces"));
  int cubeFaces = 0;
  for (int q = 0; q + 3 < job->temporaryMeshData()->verticesCount; ++q)
    if (job->temporaryMeshData()->vertices[static_cast<std::size_t>(q)] == engine::Vector3(6, 2, 6)) ++cubeFaces;
  EXPECT_GT(cubeFaces, 0);  // the bare pipe's top corner
}

}  // namespace
}  // namespace corvend::voxel
