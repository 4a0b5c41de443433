/*
 * Turns a voxel and its 26 neighbours into authored mesh pieces. For quarter blocks, each
 * neighbour first becomes an open or closed flag, some closed flags are then reopened beside a
 * different quarter block, and the finished flags select pieces, mesh sets and quarter turns that
 * go to MeshProcessor::EmitMesh. Pipes take a shorter path: one variant and one rotation are
 * chosen from the cells above, below and around. Both placers return false only when the block has
 * no mesh sets, so true can also mean that nothing was drawn. No state is kept between calls.
 */
#include "voxel/quarter_blocks.h"

#include "voxel/mesh_processor.h"

namespace corvend::voxel {

namespace {

using engine::Vector3Int;

// A voxel value holds the solid bit on top, three flip bits at 12 to 14 and the block id in the
// low 12 bits. For example, 0xB004 is solid, flip 3, id 4.
constexpr bool Solid(std::uint16_t v) { return (v & 0x8000u) != 0; }
constexpr std::uint16_t IdOf(std::uint16_t v) { return static_cast<std::uint16_t>(v & 0x0FFFu); }
// Offsets reach 343 cells either way (1 + 18 + 324), so the index handed to the placers must
// belong to an inner cell of the padded array. Example: (1, -1, 1) gives 1 - 18 + 324 = 307.
constexpr int Flat(Vector3Int d) { return d.x + 18 * d.y + 324 * d.z; }

// The 26 neighbours, in the order their flags are read.
enum N {
  Up, Down, Left, Fwd, Right, Back,
  LeftFwd, RightFwd, LeftBack, RightBack,
  DownFwd, DownBack, DownLeft, DownRight,
  DownRightFwd, DownLeftFwd, DownRightBack, DownLeftBack,
  UpFwd, UpBack, UpLeft, UpRight,
  UpRightFwd, UpLeftFwd, UpRightBack, UpLeftBack,
  kNeighbours
};
// Indexed by N, so the rows must stay in the enumerators' order; a swapped row would make a flag
// describe another cell.
constexpr Vector3Int kOffset[kNeighbours] = {
    {0, 1, 0},   {0, -1, 0},  {-1, 0, 0},  {0, 0, 1},   {1, 0, 0},   {0, 0, -1},
    {-1, 0, 1},  {1, 0, 1},   {-1, 0, -1}, {1, 0, -1},
    {0, -1, 1},  {0, -1, -1}, {-1, -1, 0}, {1, -1, 0},
    {1, -1, 1},  {-1, -1, 1}, {1, -1, -1}, {-1, -1, -1},
    {0, 1, 1},   {0, 1, -1},  {-1, 1, 0},  {1, 1, 0},
    {1, 1, 1},   {-1, 1, 1},  {1, 1, -1},  {-1, 1, -1},
};

// The values index a mesh set directly, so their order must match the order in which the sets are
// filled: fourteen upper pieces, then fourteen lower ones.
enum Piece {
  UA, UB, UC, UD, UE, UF, UG, UH, UI, UJ, UK, UL, UM, UN,
  DA, DB, DC, DD, DE, DF, DG, DH, DI, DJ, DK, DL, DM, DN,
};

// Counts the axes on which the offset is nonzero: 1 for a face, 2 for an edge, 3 for a corner.
int Kind(Vector3Int d) { return (d.x != 0) + (d.y != 0) + (d.z != 0); }

// Does open cell c fill in the flag of neighbour n (see QuarterBlocksPlaceBlock)?
bool FillsIn(int n, Vector3Int c) {
  const Vector3Int o = kOffset[n];
  switch (Kind(o)) {
    case 1:  // a face: c on that side
      // Nine cells share a face's side. Air at (1, 1, 0) therefore fills in Right even when the
      // cell at (1, 0, 0) is solid.
      return (o.x != 0 && c.x == o.x) || (o.y != 0 && c.y == o.y) || (o.z != 0 && c.z == o.z);
    case 3:  // a corner: each coordinate of c 0 or the corner's
      // This accepts the seven neighbours in the 2 x 2 x 2 group between the centre and the
      // corner, the corner itself included.
      return (c.x == 0 || c.x == o.x) && (c.y == 0 || c.y == o.y) && (c.z == 0 || c.z == o.z);
    default:
      if (o.y != 0) return false;  // only the four horizontal edges take fill-ins
      // The edge cell, the cells above and below it, the two down edges toward the centre,
      // and the down cell.
      if (c.x == o.x && c.z == o.z) return true;
      if (c.y != -1) return false;
      return (c.x == o.x && c.z == 0) || (c.x == 0 && c.z == o.z) || (c.x == 0 && c.z == 0);
  }
}

}  // namespace

// The order of the tests matters: id 0 is open whatever its other bits, and a solid cell closes
// the surface before its id is compared. Only non-solid cells of the same id get as far as the
// half-block rules.
bool ShouldGenerateSurface(const MeshBlockInfo& block, std::uint16_t value, int flip, Vector3Int offset) {
  if (IdOf(value) == 0) return true;
  if (Solid(value)) return false;
  if (IdOf(value) != block.blockId) return true;
  if (!block.halfBlock) return false;
  if (((value >> 12) & 7) != flip) return true;
  const Vector3 s = VoxelWorld::GetScaleFromFlipBits(flip);
  // Two equal halves leave a gap only along an axis whose scale is not 1. A zero offset makes each
  // product 0, so the same half then counts as closed.
  return static_cast<float>(offset.x) * (s.x - 1) != 0 || static_cast<float>(offset.y) * (s.y - 1) != 0 ||
         static_cast<float>(offset.z) * (s.z - 1) != 0;
}

// The size check comes first because a 12-bit id can exceed the table. Solidity and flip play no
// part in the answer.
bool IsDifferentQuarterBlock(const BlockTable& table, std::uint16_t blockId, std::uint16_t value) {
  const std::uint16_t id = IdOf(value);
  if (id >= table.meshInfo.size()) return false;
  const MeshBlockInfo& other = table.meshInfo[id];
  return other.present && other.contextStyle == ContextStyle::QuarterBlocks && id != blockId;
}

// Works in stages that must keep their order: classify the neighbours, fill in flags, pick the
// mesh sets, then emit. The groups of conditions below are independent, so one voxel can receive
// pieces from several of them.
bool QuarterBlocksPlaceBlock(const MeshBlockInfo& block, int index, const std::uint16_t* voxels,
                             TemporaryMeshData& buffers, const BlockTable& table, Vector3 origin, Vector2 damageUv,
                             Color32 colour, Vector3 scale, int flip) {
  if (block.meshContexts.empty()) return false;
  std::uint16_t value[kNeighbours];
  bool f[kNeighbours];
  bool open[kNeighbours];
  bool anyOpen = false;
  for (int n = 0; n < kNeighbours; ++n) {
    value[n] = voxels[index + Flat(kOffset[n])];
    // Only face neighbours pass their real offset, so the half-block gap test can open a face but
    // not an edge or corner.
    f[n] = ShouldGenerateSurface(block, value[n], flip, Kind(kOffset[n]) == 1 ? kOffset[n] : Vector3Int());
    // Taken with a zero offset, this can differ from f: a half block above its own kind, across
    // the halved axis, has an open face flag but is not an open cell.
    open[n] = ShouldGenerateSurface(block, value[n], flip, Vector3Int());
    anyOpen = anyOpen || open[n];
  }
  // Without an open cell no fill-in can happen either, so a buried voxel leaves here as handled.
  if (!anyOpen) return true;
  for (int n = 0; n < kNeighbours; ++n) {
    if (f[n]) continue;
    bool filled = false;
    // Reads open, which the loop never changes, rather than f. Flags filled in earlier therefore
    // cannot spread to later ones, and the result does not depend on the order of neighbours.
    for (int c = 0; c < kNeighbours && !filled; ++c) filled = open[c] && FillsIn(n, kOffset[c]);
    if (filled) f[n] = IsDifferentQuarterBlock(table, block.blockId, value[n]);
  }
  const MeshContext* sets[8];
  // One set per octant: 0 to 3 serve the upper pieces and 4 to 7 the lower ones. An entry may be
  // null, in which case emit skips its pieces.
  for (int k = 0; k < 8; ++k) sets[k] = block.RandomMeshContext(origin, k);
  auto same = [&](int n) { return IdOf(value[n]) == block.blockId; };
  // A closed neighbour can still pass this test: a non-solid voxel of the block's own id closes
  // the flag without having the solid bit.
  auto cap = [&](int n) { return NeedsCapSurface(value[n]); };
  // dy moves only the placement; the sets were already picked from the unshifted origin.
  auto emit = [&](int piece, int set, int r, float dy = 0) {
    if (!sets[set]) return;
    MeshProcessor::EmitMesh(block, (*sets[set])[static_cast<std::size_t>(piece)].get(), buffers,
                            origin + Vector3(0, dy, 0), r, flip, damageUv, colour, scale);
  };

  // Walls.
  if (f[Left] && !f[Up] && !f[Back]) emit(same(UpBack) ? UA : UI, 3, 3);
  if (f[Left] && !f[Up] && !f[Fwd]) emit(same(UpFwd) ? UB : UJ, 3, 3);
  if (f[Left] && !f[Down] && !f[Back]) emit(same(DownBack) ? DA : DI, 7, 3);
  if (f[Left] && !f[Down] && !f[Fwd]) emit(same(DownFwd) ? DB : DJ, 7, 3);
  if (f[Right] && !f[Up] && !f[Back]) emit(same(UpBack) ? UB : UJ, 1, 1);
  if (f[Right] && !f[Up] && !f[Fwd]) emit(same(UpFwd) ? UA : UI, 1, 1);
  if (f[Right] && !f[Down] && !f[Back]) emit(same(DownBack) ? DB : DJ, 5, 1);
  if (f[Right] && !f[Down] && !f[Fwd]) emit(same(DownFwd) ? DA : DI, 5, 1);
  if (f[Back] && !f[Up] && !f[Left]) emit(same(UpLeft) ? UB : UJ, 2, 2);
  if (f[Back] && !f[Up] && !f[Right]) emit(same(UpRight) ? UA : UI, 2, 2);
  if (f[Back] && !f[Down] && !f[Left]) emit(same(DownLeft) ? DB : DJ, 6, 2);
  if (f[Back] && !f[Down] && !f[Right]) emit(same(DownRight) ? DA : DI, 6, 2);
  if (f[Fwd] && !f[Up] && !f[Left]) emit(same(UpLeft) ? UA : UI, 0, 0);
  if (f[Fwd] && !f[Up] && !f[Right]) emit(same(UpRight) ? UB : UJ, 0, 0);
  if (f[Fwd] && !f[Down] && !f[Left]) emit(same(DownLeft) ? DA : DI, 4, 0);
  if (f[Fwd] && !f[Down] && !f[Right]) emit(same(DownRight) ? DB : DJ, 4, 0);

  // Outer corners: upper then lower piece per quadrant.
  auto corner = [&](int a, int b, int upSet, int downSet, int r, int u1, int u2, int u3, int d1, int d2, int d3) {
    if (!(f[a] && f[b])) return;
    emit(f[Up] ? UG : (cap(Up) && !f[u1] && !f[u2] && !f[u3]) ? UL : UD, upSet, r);
    emit(f[Down] ? DG : (cap(Down) && !f[d1] && !f[d2] && !f[d3]) ? DL : DD, downSet, r);
  };
  corner(Left, Fwd, 0, 4, 0, UpLeftFwd, UpLeft, UpFwd, DownLeftFwd, DownLeft, DownFwd);
  corner(Fwd, Right, 1, 5, 1, UpFwd, UpRightFwd, UpRight, DownFwd, DownRightFwd, DownRight);
  corner(Left, Back, 3, 7, 3, UpLeft, UpLeftBack, UpBack, DownLeft, DownLeftBack, DownBack);
  corner(Right, Back, 2, 6, 2, UpRight, UpBack, UpRightBack, DownRight, DownBack, DownRightBack);

  // Top and bottom edges along an open side.
  auto any = [&](int a, int b, int c) { return f[a] || f[b] || f[c]; };
  // The side and the top are open but the adjoining side is closed, so the edge runs on toward
  // that neighbour. Any open cell among the three around its end selects E or F; with all three
  // closed it is M or N.
  if (f[Left] && f[Up] && !f[Back]) emit(any(UpLeftBack, LeftBack, UpBack) ? UE : UM, 2, 3);
  if (f[Left] && f[Up] && !f[Fwd]) emit(any(UpLeftFwd, LeftFwd, UpFwd) ? UF : UN, 3, 3);
  if (f[Left] && f[Down] && !f[Back]) emit(any(LeftBack, DownLeftBack, DownBack) ? DE : DM, 6, 3);
  if (f[Left] && f[Down] && !f[Fwd]) emit(any(LeftFwd, DownLeftFwd, DownFwd) ? DF : DN, 7, 3);
  if (f[Right] && f[Up] && !f[Back]) emit(any(UpBack, UpRightBack, RightBack) ? UF : UN, 0, 1);
  if (f[Right] && f[Up] && !f[Fwd]) emit(any(UpFwd, UpRightFwd, RightFwd) ? UE : UM, 1, 1);
  if (f[Right] && f[Down] && !f[Back]) emit(any(RightBack, DownBack, DownRightBack) ? DF : DN, 4, 1);
  if (f[Right] && f[Down] && !f[Fwd]) emit(any(RightFwd, DownFwd, DownRightFwd) ? DE : DM, 5, 1);
  if (f[Fwd] && f[Up] && !f[Left]) emit(any(UpLeftFwd, LeftFwd, UpLeft) ? UE : UM, 1, 0);
  if (f[Fwd] && f[Up] && !f[Right]) emit(any(UpRightFwd, RightFwd, UpRight) ? UF : UN, 0, 0);
  if (f[Fwd] && f[Down] && !f[Left]) emit(any(LeftFwd, DownLeftFwd, DownLeft) ? DE : DM, 5, 0);
  if (f[Fwd] && f[Down] && !f[Right]) emit(any(RightFwd, DownRightFwd, DownRight) ? DF : DN, 4, 0);
  if (f[Back] && f[Up] && !f[Left]) emit(any(UpLeftBack, LeftBack, UpLeft) ? UF : UN, 3, 2);
  if (f[Back] && f[Up] && !f[Right]) emit(any(UpRightBack, RightBack, UpRight) ? UE : UM, 2, 2);
  if (f[Back] && f[Down] && !f[Left]) emit(any(LeftBack, DownLeftBack, DownLeft) ? DF : DN, 7, 2);
  if (f[Back] && f[Down] && !f[Right]) emit(any(RightBack, DownRightBack, DownRight) ? DE : DM, 6, 2);

  // Flat tops and bottoms.
  if (f[Up] && !f[Left] && !f[Fwd]) emit(f[LeftFwd] ? UH : UC, 0, 0);
  if (f[Up] && !f[Right] && !f[Fwd]) emit(f[RightFwd] ? UH : UC, 1, 1);
  if (f[Up] && !f[Left] && !f[Back]) emit(f[LeftBack] ? UH : UC, 3, 3);
  if (f[Up] && !f[Right] && !f[Back]) emit(f[RightBack] ? UH : UC, 2, 2);
  if (f[Down] && !f[Left] && !f[Fwd]) emit(f[LeftFwd] ? DH : DC, 4, 0);
  if (f[Down] && !f[Right] && !f[Fwd]) emit(f[RightFwd] ? DH : DC, 5, 1);
  if (f[Down] && !f[Left] && !f[Back]) emit(f[LeftBack] ? DH : DC, 7, 3);
  if (f[Down] && !f[Right] && !f[Back]) emit(f[RightBack] ? DH : DC, 6, 2);

  // Pieces reaching into the voxel below or above.
  if (f[DownLeftFwd] && f[Left] && f[Fwd] && same(DownLeft) && same(DownFwd) && same(Down)) emit(UK, 0, 0, -1);
  if (f[DownRightFwd] && f[Fwd] && f[Right] && !f[DownFwd] && !f[DownRight] && same(Down)) emit(UK, 1, 1, -1);
  if (f[DownLeftBack] && f[Left] && f[Back] && !f[DownLeft] && !f[DownBack] && same(Down)) emit(UK, 3, 3, -1);
  if (f[DownRightBack] && f[Right] && f[Back] && !f[DownRight] && !f[DownBack] && same(Down)) emit(UK, 2, 2, -1);
  // A lower piece is placed one voxel up, where the voxel above has closed sides but an open
  // corner beyond them. Requiring the same id above keeps the piece out of another block's voxel.
  if (f[UpLeftFwd] && f[Left] && f[Fwd] && !f[UpLeft] && !f[UpFwd] && same(Up)) emit(DK, 4, 0, 1);
  if (f[UpRightFwd] && f[Fwd] && f[Right] && !f[UpFwd] && !f[UpRight] && same(Up)) emit(DK, 5, 1, 1);
  if (f[UpLeftBack] && f[Left] && f[Back] && !f[UpLeft] && !f[UpBack] && same(Up)) emit(DK, 7, 3, 1);
  if (f[UpRightBack] && f[Right] && f[Back] && !f[UpRight] && !f[UpBack] && same(Up)) emit(DK, 6, 2, 1);
  return true;
}

// Needs no voxel data: UG and DG at four turns give the same eight pieces as a voxel with nothing
// around it, though all from one set. The origin centres the unit cube on zero.
bool QuarterBlocskEmitSingleBlock(const MeshBlockInfo& block, TemporaryMeshData& buffers, Vector2 damageUv,
                                  Color32 colour) {
  const Vector3 origin(-0.5f, -0.5f, -0.5f);
  const MeshContext* c = block.RandomMeshContext(origin, 0);
  if (!c) return true;
  for (int piece : {UG, DG})
    for (int r = 0; r < 4; ++r)
      MeshProcessor::EmitMesh(block, (*c)[static_cast<std::size_t>(piece)].get(), buffers, origin, r, 0, damageUv,
                              colour, Vector3());
  return true;
}

PipeChoice ChoosePipeVariant(const MeshBlockInfo& block, int index, const std::uint16_t* voxels) {
  // The positions are indices into the block's first set, with C at 7 and G at 11, so dropping or
  // reordering an enumerator would select the wrong mesh.
  enum { A, B, B1, B2A, B2B, B3, B4, C, D, E, F, G };
  auto at = [&](int n) { return voxels[index + Flat(kOffset[n])]; };
  // Stricter than ShouldGenerateSurface: a neighbouring pipe counts as closed whatever its solid
  // or flip bits.
  auto open = [&](int n) { return !Solid(at(n)) && IdOf(at(n)) != block.blockId; };
  if (open(Up) && Solid(at(Down))) {
    const bool l = open(Left), r = open(Right), fw = open(Fwd), bk = open(Back);
    // One bit per open side. Forward and back open give 4 + 8 = 12, hence F with one turn; a mask
    // of 0 falls through to the diagonals.
    const int mask = (l ? 1 : 0) | (r ? 2 : 0) | (fw ? 4 : 0) | (bk ? 8 : 0);
    switch (mask) {
      case 15: return {C, 0};
      case 1 | 2 | 4: return {D, 1};
      case 1 | 2 | 8: return {D, 3};
      case 1 | 4 | 8: return {D, 0};
      case 2 | 4 | 8: return {D, 2};
      case 1 | 4: return {E, 0};
      case 1 | 8: return {E, 3};
      case 2 | 4: return {E, 1};
      case 2 | 8: return {E, 2};
      case 1 | 2: return {F, 0};
      case 4 | 8: return {F, 1};
      case 1: return {G, 0};
      case 2: return {G, 2};
      case 4: return {G, 1};
      case 8: return {G, 3};
      default: break;
    }
    // Reached only with all four sides closed. One open diagonal or two on the same side have
    // pieces of their own; crossed pairs such as 1 + 8 = 9, three or more, and none all take B.
    const int diag = (open(LeftFwd) ? 1 : 0) | (open(RightFwd) ? 2 : 0) | (open(LeftBack) ? 4 : 0) |
                     (open(RightBack) ? 8 : 0);
    switch (diag) {
      case 1: return {B1, 1};
      case 2: return {B1, 2};
      case 4: return {B1, 0};
      case 8: return {B1, 3};
      case 1 | 2: return {B2A, 1};
      case 4 | 8: return {B2A, 3};
      case 1 | 4: return {B2A, 0};
      case 2 | 8: return {B2A, 2};
      default: return {B, 0};
    }
  }
  auto closed = [&](int n) { return Solid(at(n)) || IdOf(at(n)) == block.blockId; };
  // Without an open top and a solid floor, the voxel gets A unless the cell below and all four
  // sides are closed. The cell above is not consulted, so a pipe visible only from above a
  // non-solid pipe places nothing.
  if (closed(Down) && closed(Left) && closed(Right) && closed(Fwd) && closed(Back)) return {};
  return {A, 0};
}

bool ContextPlacePipeBlock(const MeshBlockInfo& block, int index, const std::uint16_t* voxels,
                           TemporaryMeshData& buffers, Vector3 origin, Vector2 damageUv, Color32 colour) {
  if (block.meshContexts.empty()) return false;  // the registry leaves such a block to cube faces
  const PipeChoice choice = ChoosePipeVariant(block, index, voxels);
  // Must come before the cast below, which would turn -1 into a huge index.
  if (choice.variant < 0) return true;
  MeshProcessor::EmitMesh(block, block.meshContexts[0][static_cast<std::size_t>(choice.variant)].get(), buffers,
                          origin, choice.rotation, 0, damageUv, colour, Vector3());
  return true;
}

}  // namespace corvend::voxel
