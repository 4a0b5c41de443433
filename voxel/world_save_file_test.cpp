/*
 * Tests the voxel world save format from end to end. Worlds are filled by hand, written out as a
 * save or a buffer, and then compared with pinned bytes or loaded into the same world or a second
 * one with other block ids. Hand-built payloads cover what a writer would not produce: unknown
 * ids, short records, stray bytes and damaged frames. The decompression limit is static state
 * shared between tests, so whoever lowers it has to put it back.
 */
#include "voxel/world_save_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "content/zstd/zstd.h"
#include "platform/engine/application.h"
#include "voxel/testing/voxel_fixture.h"
#include "voxel/voxel_compress_util.h"
#include "voxel/world_save_file_json.h"

namespace corvend::voxel {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;

// A raw deflate of one chunk record (key (1, -2, 3); voxel 5 = file id 3 with the solid
// bit and colour 0x11223344, voxel 6 = file id 9 with flip 1), made outside this code.
const Bytes kV1Payload = {
    0xed, 0xdc, 0xb1, 0x09, 0x80, 0x40, 0x14, 0x03, 0xd0, 0x1c, 0x57, 0xd9, 0x9d, 0x2b, 0xb8, 0x82, 0x2b, 0x38, 0x98, 0x93,
    0xfb, 0x15, 0x3b, 0xc1, 0x5a, 0x10, 0xde, 0x83, 0x90, 0x3e, 0x03, 0xa4, 0xa5, 0x25, 0x77, 0x8e, 0xaa, 0xea, 0x57, 0x67,
    0xe4, 0xd5, 0xb6, 0x2e, 0x73, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x80, 0xef, 0x3c, 0x3e, 0x00, 0xfa, 0x3e, 0x0d, 0x93, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc0, 0x1f, 0x9d};

// Appends the value's bytes as they lie in memory, so the expected layouts assume a little-endian
// machine. The type of the argument sets the width, which is why callers spell out std::int32_t{0}
// rather than 0.
template <class T>
void Put(Bytes& b, T v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  b.insert(b.end(), p, p + sizeof v);
}

// Adds to the base fixture a second world and two ways to compare contents: by block name across
// worlds, and by decompressed payload bytes.
class WorldSaveTest : public VoxelWorldTest {
 protected:
  // Lets go of the second world before the base fixture is torn down. The limit is restored here
  // as well because a test may end, or stop at a failed ASSERT, while it is still lowered.
  void TearDown() override {
    other_.reset();
    VoxelCompressUtil::maxDecompressedBytes = VoxelCompressUtil::kDefaultMaxDecompressedBytes;
    VoxelWorldTest::TearDown();
  }
  // A second world whose registry lists the same blocks in reverse order.
  VoxelWorld& Reordered() {
    // Kept in a member so that the returned world outlives this call; a second call replaces it.
    other_ = engine::SceneObject::Create("other");
    auto* blocks = other_->AddComponent<VoxelBlocks>();
    auto list = MakeRef<VoxelBlockDefinitionList>();
    const auto& defs = world().voxelBlocks->blockDefinitionLists[0]->blockDefinitions;
    list->blockDefinitions.assign(defs.rbegin(), defs.rend());
    blocks->blockDefinitionLists = {list};
    blocks->Load();
    auto* w = other_->AddComponent<VoxelWorld>();
    w->voxelBlocks = Ref<VoxelBlocks>(blocks);
    return *w;
  }
  // Describes each non-air voxel by chunk key, index, block name, top four bits and colour. Using
  // the name instead of the id lets worlds with different registries compare equal. Air is
  // skipped, so all-air chunks and colours on air leave no trace, while the order of the chunks
  // does count.
  static std::string Dump(VoxelWorld& w) {
    std::string out;
    for (const Ref<Chunk>& c : w.chunksInOrder())
      for (int i = 0; i < Chunk::kVoxels; ++i)
        if (c->readWriteVoxel[static_cast<std::size_t>(i)] != 0) {
          const std::uint16_t v = c->readWriteVoxel[static_cast<std::size_t>(i)];
          out += c->chunkKey().ToString() + "#" + std::to_string(i) + "=" +
                 w.voxelBlocks->GetStringIdFromBlockId(v) + "/" + std::to_string(v & 0xF000) + "/" +
                 std::to_string(c->color[static_cast<std::size_t>(i)]) + " ";
        }
    return out;
  }
  // Follows the save's own flag, so the tests can look at the payload without knowing which
  // compression made it.
  static Bytes Payload(const WorldSaveFile& s) {
    return s.chunksCompressedV2 ? VoxelCompressUtil::DecompressToMemoryStreamV2(s.chunksCompressed)
                                : VoxelCompressUtil::DecompressToMemoryStreamV1(s.chunksCompressed);
  }

 private:
  Ref<engine::SceneObject> other_;
};

TEST_F(WorldSaveTest, GoldenPayloads) {
  WorldSaveFile empty;
  empty.CreateFromVoxelWorld(world());
  EXPECT_TRUE(empty.chunksCompressedV2);
  // The payload header is a two-byte 1 followed by a four-byte chunk count, here zero.
  EXPECT_EQ(Payload(empty), (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00}));
  ASSERT_EQ(empty.blockIdToScopeName.size(), 7u);  // air and the six blocks, ids as at run time
  EXPECT_EQ(empty.blockIdToScopeName[0].name, "air");
  EXPECT_EQ(empty.blockIdToScopeName[6].id, 6);
  EXPECT_EQ(empty.blockIdToScopeName[6].name, "@Vorn/Default:Dirt");

  // Chunks are 16 voxels wide, so x = -16 is the first voxel of chunk -1 and gets index 0 in the
  // record.
  world().WriteVoxelAt({-16, 0, 0}, kGlass, false);  // chunk (-1, 0, 0)
  world().ColorVoxelAt({-16, 0, 0}, engine::Color(1, 0, 0, 1), false);
  world().GetChunkByChunkPos({-1, 0, 0})->color[1] = 0xABCDEF01;  // on air: not saved
  world().AddChunk({5, 5, 5}, VoxelWorld::CreateChunk({5, 5, 5}));  // all air: not saved
  WorldSaveFile one;
  one.CreateFromVoxelWorld(world());
  // One record follows the header: three int32 for the key, a colour count and the colours, then a
  // voxel count and the voxels.
  Bytes expect = {0x01, 0x00, 0x01, 0x00, 0x00, 0x00};
  Put(expect, std::int32_t{-1});
  Put(expect, std::int32_t{0});
  Put(expect, std::int32_t{0});
  Put(expect, std::uint32_t{4096});
  Put(expect, std::uint32_t{0xFF0000FF});
  // The other 4095 colours must be zero, including index 1, where a colour was set on air above.
  expect.resize(expect.size() + 4095 * 4, 0);
  Put(expect, std::uint32_t{4096});
  Put(expect, std::uint16_t{kGlass});  // not solid: no solid bit
  expect.resize(expect.size() + 4095 * 2, 0);
  EXPECT_EQ(Payload(one), expect);

  // The buffer: the block map, the length, the frame; nothing after it.
  const Bytes buffer = world().ToBuffer();
  ByteWriter map;
  one.SerializeBlockIdToScopeNames(map);
  // An ASSERT, because the copy of the length below would read past the end of a shorter buffer.
  ASSERT_GT(buffer.size(), map.bytes.size() + 4);
  EXPECT_TRUE(std::equal(map.bytes.begin(), map.bytes.end(), buffer.begin()));
  std::int32_t length;
  std::memcpy(&length, buffer.data() + map.bytes.size(), 4);
  // The length covers the compressed frame alone, neither the map before it nor its own four
  // bytes.
  EXPECT_EQ(static_cast<std::size_t>(length), buffer.size() - map.bytes.size() - 4);
  EXPECT_EQ(map.bytes[0], 7);  // int32 count 7, then id 0 and "air" as 0x03 'a' 'i' 'r'
  EXPECT_EQ((Bytes(map.bytes.begin() + 4, map.bytes.begin() + 10)), (Bytes{0, 0, 3, 'a', 'i', 'r'}));
}

// Many chunks, colours, flip bits and negative keys: the buffer's bytes (block map and
// decompressed payload) are pinned, its frame declares its size, and it loads back.
TEST_F(WorldSaveTest, AMultiChunkBufferIsPinnedAndLoadsBack) {
  // The remainders spread x over -16 to 28, y over -10 to 26 and z over -20 to 32. In chunks that
  // is 3 * 3 * 5 = 45, the count expected further down.
  for (int i = 0; i < 600; ++i) {
    const Vector3Int p{(i * 7) % 45 - 16, (i * 13) % 37 - 10, (i * 5) % 53 - 20};
    // Cycles through ids 1 to 6, leaving out 0, which is air.
    std::uint16_t v = static_cast<std::uint16_t>(1 + i % 6);
    if (i % 5 == 0) v = VoxelWorld::SetVoxelFlippedBits(v, i % 8);
    world().WriteVoxelAt(p, v, false);
    if (i % 3 == 0) world().ColorVoxelAt(p, engine::Color(0.25f * (i % 4), 0.5f, 1.0f / (1 + i % 7), 1), false);
  }
  const Bytes buffer = world().ToBuffer();
  // Takes the buffer apart in the order it was written: map, length, frame. The map has no length
  // of its own, so it must be read first to find where the rest starts.
  ByteReader r(buffer);
  WorldSaveFile read;
  read.DeserializeBlockIdToScopeNames(r);
  const std::size_t mapBytes = r.position();
  const auto length = r.Read<std::int32_t>();
  ASSERT_EQ(static_cast<std::size_t>(length), r.remaining());
  const auto frame = r.Take(r.remaining());
  const Bytes payload = VoxelCompressUtil::DecompressToMemoryStreamV2(frame);
  // The bound equals the real size only if the frame header declares its content size.
  EXPECT_EQ(content::Zstd::GetDecompressionBound(frame), payload.size());
  // Xors in each byte, then multiplies, wrapping modulo 2^64. The pinned results below hold only
  // for this start value and multiplier.
  auto fnv = [](std::span<const std::uint8_t> b) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t c : b) h = (h ^ c) * 1099511628211ull;
    return h;
  };
  // Map and payload are hashed, but not the compressed frame, whose bytes may change with the
  // compressor while the content stays the same.
  EXPECT_EQ(fnv(std::span(buffer).first(mapBytes)), 15195413541272966090ull);
  // Each record takes 20 bytes for the key and two counts, plus 4 bytes of colour and 2 of voxel
  // for each of 4096 voxels. With the 6-byte header, 45 records make 1,106,826 bytes.
  EXPECT_EQ(payload.size(), 6 + 45 * (20 + 4096 * 6u));
  EXPECT_EQ(fnv(payload), 2662161118062103403ull);
  WorldSaveFile save;
  save.CreateFromVoxelWorld(world());
  EXPECT_EQ(Payload(save), payload);

  VoxelWorld& other = Reordered();
  // Falls in chunk (6, 6, 6), outside the saved area, so a load that merged instead of replacing
  // would leave 46 chunks.
  other.WriteVoxelAt({100, 100, 100}, 1, false);
  other.FromBuffer(buffer);
  EXPECT_EQ(other.chunkCount(), 45u);  // chunks of air are not saved
  EXPECT_EQ(Dump(other), Dump(world()));
}

// A compressed payload with an id the map lacks (air, colour dropped, one warning with its
// count), a record without colours, a short record, and bytes after the last record.
TEST_F(WorldSaveTest, ACompressedPayloadRemapsDropsUnknownIdsAndKeepsShortRecords) {
  Bytes p = {1, 0, 2, 0, 0, 0};
  for (std::int32_t k : {2, -1, 0}) Put(p, k);
  Put(p, std::uint32_t{4096});
  // The offsets of the two arrays are kept so that single entries can be patched in afterwards; a
  // colour index counts 4 bytes, a voxel index 2.
  const std::size_t colours = p.size();
  p.resize(p.size() + 4096 * 4, 0);
  Put(p, std::uint32_t{4096});
  const std::size_t voxels = p.size();
  p.resize(p.size() + 4096 * 2, 0);
  auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(p.data() + at, &v, 2); };
  auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(p.data() + at, &v, 4); };
  put16(voxels + 0, 7);            // Stone in the file
  put32(colours + 0, 0x11223344);
  // File id 12 occurs here and once more in the second record, which gives the warning its count
  // of 2.
  put16(voxels + 2, 12);           // not in the map
  put32(colours + 4, 0x55667788);
  // The solid bit 0x8000 and flip 1 (0x1000) sit above the id. Remapping has to change only the id
  // below them.
  put16(voxels + 4, 7 | 0x9000);
  put32(colours + 8, 0x99AABBCC);
  put16(voxels + 8190, 9);         // Dirt, last voxel
  // The second record has no colours and just three voxels. The rest of its chunk must come out as
  // air.
  for (std::int32_t k : {0, 0, 1}) Put(p, k);
  Put(p, std::uint32_t{0});
  Put(p, std::uint32_t{3});
  Put(p, std::uint16_t{9});
  Put(p, std::uint16_t{12});
  Put(p, std::uint16_t{7});
  p.insert(p.end(), {1, 2, 3, 4, 5});  // after the last record: not read
  WorldSaveFile map;
  map.blockIdToScopeName = {{0, "air"}, {7, "@Vorn/Default:Stone"}, {9, "@Vorn/Default:Dirt"}};
  ByteWriter w;
  map.SerializeBlockIdToScopeNames(w);
  const Bytes frame = content::Zstd().Compress(p);
  Put(w.bytes, static_cast<std::int32_t>(frame.size()));
  w.bytes.insert(w.bytes.end(), frame.begin(), frame.end());
  // Puts a block in chunk (0, 0, 0), which the buffer lacks, so its absence afterwards shows that
  // the load replaced the world.
  world().WriteVoxelAt({3, 3, 3}, kStone, false);
  world().FromBuffer(w.bytes);
  ASSERT_EQ(world().chunkCount(), 2u);
  EXPECT_EQ(world().GetChunkByChunkPos({0, 0, 0}), nullptr);
  const Chunk& a = *world().GetChunkByChunkPos({2, -1, 0});
  // Stored without the solid bit and read back without it: loading keeps the stored bits instead
  // of working them out from the block.
  EXPECT_EQ(a.readWriteVoxel[0], kStone);
  EXPECT_EQ(a.color[0], 0x11223344u);
  // Voxel and colour are dropped together, so no colour is left behind on air.
  EXPECT_EQ(a.readWriteVoxel[1], 0);
  EXPECT_EQ(a.color[1], 0u);
  EXPECT_EQ(a.readWriteVoxel[2], kStone | 0x9000);
  EXPECT_EQ(a.color[2], 0x99AABBCCu);
  EXPECT_EQ(a.readWriteVoxel[4095], kDirt);
  const Chunk& b = *world().GetChunkByChunkPos({0, 0, 1});
  EXPECT_EQ(b.readWriteVoxel[0], kDirt);
  EXPECT_EQ(b.readWriteVoxel[1], 0);
  EXPECT_EQ(b.readWriteVoxel[2], kStone);
  EXPECT_EQ(b.readWriteVoxel[3], 0);
  EXPECT_EQ(b.color[2], 0u);
  EXPECT_TRUE(Logged(engine::LogType::Warning,
                     "Block 12 not found in world block definitions - Replacing with air (2 voxels)."));
}

TEST_F(WorldSaveTest, ABufferLoadsIntoAnotherRegistryByNameKeepingFlipAndSolidBits) {
  // The three voxels cover a flipped block, a coloured one and a plain one, each in a different
  // chunk and two of them at negative coordinates.
  world().WriteVoxelAt({1, 2, 3}, VoxelWorld::SetVoxelFlippedBits(kDirt, 5), false);
  world().WriteVoxelAt({40, -3, 7}, kStone, false);
  world().ColorVoxelAt({40, -3, 7}, engine::Color(0, 1, 0, 1), false);
  world().WriteVoxelAt({-9, 0, 0}, kFlower, false);
  const Bytes buffer = world().ToBuffer();
  VoxelWorld& other = Reordered();
  other.WriteVoxelAt({100, 100, 100}, 1, false);  // replaced by the load
  // A stored solid bit stays even when the block is no longer solid.
  other.voxelBlocks->GetBlockDefinitionByStringId("@Vorn/Default:Stone")->definition->solid = false;
  other.FromBuffer(buffer);
  EXPECT_EQ(Dump(other), Dump(world()));
  EXPECT_NE(other.voxelBlocks->GetBlockIdFromStringId("@Vorn/Default:Dirt"), kDirt);  // the ids did differ
  // Chunk (6, 6, 6) held the voxel at (100, 100, 100) written before the load.
  EXPECT_EQ(other.GetChunkByChunkPos({6, 6, 6}), nullptr);
  EXPECT_TRUE(other.GetChunkByChunkPos({2, -1, 0})->geometryDirty);
}

TEST_F(WorldSaveTest, UnknownNamesBecomePlaceholdersAndSaveBackUnchanged) {
  WorldSaveFile save;
  // Two file ids share one unknown name, and both have to end up on the same run-time id.
  save.blockIdToScopeName = {{0, "air"}, {3, "@Mod/Lamp"}, {4, "@Vorn/Default:Stone"}, {8, "@Mod/Lamp"}};
  WorldSaveFile::SaveChunk chunk;
  chunk.key = {0, 0, 0};
  // Four voxels and no colours: the plain list may be short as well. The third value carries the
  // solid bit, which must survive the move to a new id.
  chunk.data = {3, 4, 8 | 0x8000, 0};
  save.chunks = {chunk};
  save.LoadIntoVoxelWorld(world());
  const std::uint16_t lamp = world().voxelBlocks->GetBlockIdFromStringId("@Mod/Lamp");
  // Air and the six known blocks take ids 0 to 6, so the first placeholder gets 7.
  EXPECT_EQ(lamp, 7);  // one placeholder for both entries of the name
  EXPECT_EQ(world().voxelBlocks->count(), 8u);
  const Chunk& c = *world().GetChunkByChunkPos({0, 0, 0});
  EXPECT_EQ(c.readWriteVoxel[0], lamp);
  EXPECT_EQ(c.readWriteVoxel[1], kStone);
  EXPECT_EQ(c.readWriteVoxel[2], lamp | 0x8000);
  EXPECT_TRUE(Logged(engine::LogType::Warning, "Warning: Block @Mod/Lamp not found in world block definitions - "
                                               "Creating a placeholder. You can still safely save this file."));
  // Saves the world that now holds the placeholder. The unknown name must be written again, so
  // that a game with that block can still resolve it.
  WorldSaveFile again;
  again.CreateFromVoxelWorld(world());
  EXPECT_EQ(*again.GetFileScopedBlockTypeId(7), "@Mod/Lamp");
  VoxelWorld& other = Reordered();
  again.LoadIntoVoxelWorld(other);
  EXPECT_EQ(Dump(other), Dump(world()));
}

// The V2 flag keeps its default, which selects deflate. The file ids 3 and 9 differ from the
// run-time ones, so the old format goes through the same remapping by name.
TEST_F(WorldSaveTest, AnOlderDeflateSaveLoads) {
  WorldSaveFile save;
  save.chunksCompressed = kV1Payload;
  save.blockIdToScopeName = {{0, "air"}, {3, "@Vorn/Default:Dirt"}, {9, "@Vorn/Default:Stone"}};
  save.LoadIntoVoxelWorld(world());
  ASSERT_EQ(world().chunkCount(), 1u);
  const Chunk& c = *world().GetChunkByChunkPos({1, -2, 3});
  EXPECT_EQ(c.readWriteVoxel[5], kDirt | 0x8000);
  EXPECT_EQ(c.color[5], 0x11223344u);
  EXPECT_EQ(c.readWriteVoxel[6], kStone | 0x1000);
  // One full record: 6 + 20 + 4096 * 6 = 24602 bytes.
  EXPECT_EQ(Payload(save).size(), 24602u);
}

TEST_F(WorldSaveTest, AMapWithoutAnIdReplacesItsVoxelsWithAirWarningOncePerId) {
  WorldSaveFile save;
  // Even id 0 is missing from this map, so air is reported like any other unlisted id. Of 4096
  // voxels one is Stone and two are id 12, which leaves 4093 zeros.
  save.blockIdToScopeName = {{1, "@Vorn/Default:Stone"}};
  WorldSaveFile::SaveChunk chunk;
  chunk.key = {0, 0, 0};
  chunk.data = std::vector<std::uint16_t>(4096, 0);
  chunk.data[1] = 1;
  chunk.data[2] = 12;
  chunk.data[3] = 12;
  save.chunks = {chunk};
  save.LoadIntoVoxelWorld(world());
  EXPECT_EQ(world().GetChunkByChunkPos({0, 0, 0})->readWriteVoxel[1], kStone);
  EXPECT_EQ(world().GetChunkByChunkPos({0, 0, 0})->readWriteVoxel[2], 0);
  EXPECT_TRUE(Logged(engine::LogType::Warning, "Block 0 not found in world block definitions - Replacing with air (4093 voxels)."));
  EXPECT_TRUE(Logged(engine::LogType::Warning, "Block 12 not found in world block definitions - Replacing with air (2 voxels)."));
  // Counts the matching log lines: two unknown ids must give two lines, however many voxels they
  // cover.
  int lines = 0;
  for (const auto& l : logged) lines += l.second.find("Replacing with air") != std::string::npos;
  EXPECT_EQ(lines, 2);
}

// Loads a table of damaged buffers one after another. After each one the world must still hold its
// single stone and the registry its old size, so checks have to finish before anything is applied.
TEST_F(WorldSaveTest, BadInputIsRefusedWholeAndChangesNothing) {
  world().WriteVoxelAt({3, 3, 3}, kStone, false);
  const std::size_t blocksBefore = world().voxelBlocks->count();
  const Bytes good = world().ToBuffer();
  ByteWriter mapOnly;
  WorldSaveFile named;
  // If the map were applied before the payload was checked, this name would add a block, and the
  // registry count would show it.
  named.blockIdToScopeName = {{0, "air"}, {1, "@New/Block"}};  // would make a placeholder
  named.SerializeBlockIdToScopeNames(mapOnly);
  // Joins the map, the length and the frame. With compress off, the given bytes are used as the
  // frame unchanged, so the outer length still matches and only the decompressor can object.
  auto buffer = [&](const Bytes& payload, bool compress = true) {
    Bytes b = mapOnly.bytes;
    const Bytes frame = compress ? content::Zstd().Compress(payload) : payload;
    Put(b, static_cast<std::int32_t>(frame.size()));
    b.insert(b.end(), frame.begin(), frame.end());
    return b;
  };
  // Builds a payload with one all-zero record at key (0, 0, 0). The counts c and v are written as
  // given, and cut removes bytes from the end without changing them, so the record then claims
  // more than it holds.
  auto record = [](std::uint32_t c, std::uint32_t v, std::size_t cut = 0) {
    Bytes p = {1, 0, 1, 0, 0, 0};
    for (int i = 0; i < 3; ++i) Put(p, std::int32_t{0});
    Put(p, c);
    p.resize(p.size() + 4 * c);
    Put(p, v);
    p.resize(p.size() + 2 * v - cut);
    return p;
  };
  Bytes unknownSize;  // a frame without a content size: streamed
  {
    content::MemorySink sink;
    // The stream does not know the total size when it writes the frame header, so the limit has to
    // be applied to the output while it is produced. Finish must come before the sink is read, as
    // it completes the frame.
    content::ZstdCompressStream z(sink);
    const Bytes p = record(4096, 4096);
    z.Write(p);
    z.Finish();
    unknownSize = buffer(sink.data, false);
  }
  // One damaged input: the text its error must contain and an optional step to run just before the
  // load, used to lower the limit.
  struct Case {
    const char* name;
    Bytes bytes;
    const char* error;
    std::function<void()> before;
  };
  Bytes manyEmpty = {1, 0};  // 65,537 empty records: tiny once compressed
  Put(manyEmpty, std::uint32_t{65537});
  // Twenty zero bytes form a valid empty record: key (0, 0, 0), no colours, no voxels. Only the
  // number of records is wrong, by one.
  manyEmpty.resize(manyEmpty.size() + 65537 * 20);
  Bytes negative = good;
  // Overwrites the entry count at the start of the map with -1 and leaves the rest valid.
  std::memcpy(negative.data(), "\xff\xff\xff\xff", 4);
  Bytes huge = good;
  std::memcpy(huge.data(), "\x01\x00\x01\x00", 4);  // 65,537 entries
  // One entry with id 1 and a name length in groups of 7 bits, low group first: 0x7F + (1 << 7) =
  // 255, with a single byte following.
  Bytes longName = {1, 0, 0, 0, 1, 0, 0xFF, 0x01, 'a'};
  Bytes shortL = buffer(record(4096, 4096));
  // The stored length is now one more than the bytes that follow; the trailing case below is the
  // opposite.
  shortL.pop_back();
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes negativeL = mapOnly.bytes;
  Put(negativeL, std::int32_t{-1});
  // A frame of declared size cut short, followed by stray bytes, or by a second frame.
  const Bytes frame = content::Zstd().Compress(record(4096, 4096));
  // The buffer stores the length of the cut frame, so the outer length check passes and the
  // missing end has to be noticed during decompression.
  const Bytes cut(frame.begin(), frame.end() - 3);
  Bytes stray = frame;
  stray.insert(stray.end(), {1, 2, 3, 4, 5, 6, 7, 8});
  Bytes second = frame;
  const Bytes more = content::Zstd().Compress(Bytes{1, 2, 3});
  second.insert(second.end(), more.begin(), more.end());
  // The errors differ by layer: map, outer length, frame, then payload counts. Bytes 0xE8 0x03 are
  // 1000, a chunk count with no records behind it. In the last two cases a payload of 24602 bytes
  // meets a limit of 1000, once declared in the frame and once found out while streaming.
  const std::vector<Case> cases = {
      {"empty", {}, "Unexpected number of bytes read", nullptr},
      {"negative map count", negative, "Block map count -1 is outside 0-65536", nullptr},
      {"map count past 65,536", huge, "Block map count 65537 is outside 0-65536", nullptr},
      {"name past the end", longName, "String length 255 is past the 1 bytes left", nullptr},
      {"negative length", negativeL, "payload length -1 does not match the 0 bytes", nullptr},
      {"length past the end", shortL, "does not match", nullptr},
      {"bytes after the payload", trailing, "does not match", nullptr},
      {"not a zstd frame", buffer(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, false), "Unknown frame descriptor", nullptr},
      {"payload header cut", buffer(Bytes{1, 0, 1}), "Unexpected number of bytes read", nullptr},
      {"count beyond the payload", buffer(Bytes{1, 0, 0xE8, 0x03, 0, 0}), "claims 1000 chunks but holds 0 bytes", nullptr},
      {"more chunks than a world holds", buffer(manyEmpty), "claims 65537 chunks; a world holds at most 65536",
       nullptr},
      {"too many voxels", buffer(record(0, 4097)), "has 4097 voxels; a chunk holds at most 4096", nullptr},
      {"colours and voxels differ", buffer(record(7, 4096)), "has 7 colours for 4096 voxels", nullptr},
      {"record cut short", buffer(record(4096, 4096, 1)), "Unexpected number of bytes read", nullptr},
      {"frame cut short", buffer(cut, false), "Frame declares 24602 bytes but the data ends after", nullptr},
      {"bytes after the frame", buffer(stray, false), "Unknown frame descriptor", nullptr},
      {"a second frame", buffer(second, false), "Frame declares 24602 bytes but holds more", nullptr},
      {"declared size past the cap", buffer(record(4096, 4096)), "larger than the limit of 1000 bytes",
       [] { VoxelCompressUtil::maxDecompressedBytes = 1000; }},
      {"streamed past the cap", unknownSize, "larger than the limit of 1000 bytes",
       [] { VoxelCompressUtil::maxDecompressedBytes = 1000; }},
  };
  for (const Case& c : cases) {
    if (c.before) c.before();
    try {
      world().FromBuffer(c.bytes);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::exception& e) {
      // Matching the text, not just the throw, makes sure that the intended check refused the
      // input and not an earlier one.
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
    }
    // Restored before the next case, which would otherwise fail on the limit instead of its own
    // damage.
    VoxelCompressUtil::maxDecompressedBytes = VoxelCompressUtil::kDefaultMaxDecompressedBytes;
    EXPECT_EQ(world().chunkCount(), 1u) << c.name;
    // The stone was written without the solid bit; WriteVoxelAt adds it for a solid block.
    EXPECT_EQ(world().ReadVoxelAt({3, 3, 3}), kStone | 0x8000) << c.name;
    EXPECT_EQ(world().voxelBlocks->count(), blocksBefore) << c.name;
  }
  // The same bytes as in the last case, so the limit alone caused that refusal. The stone world is
  // replaced by the record's one chunk, which counts although it is all air.
  world().FromBuffer(unknownSize);  // under the cap a frame of unknown size loads
  EXPECT_EQ(world().chunkCount(), 1u);
  EXPECT_EQ(world().voxelBlocks->count(), blocksBefore + 1);  // "@New/Block"

  // Deflate and the plain list are checked the same way.
  WorldSaveFile deflated;
  // The first three bytes of a deflate stream, which ends before its data does.
  deflated.chunksCompressed = {0xed, 0xdc, 0xb1};
  EXPECT_THROW(deflated.LoadIntoVoxelWorld(world()), VoxelFormatError);
  deflated.chunksCompressed = VoxelCompressUtil::CompressToByteArrayV1(record(4096, 4096));
  // Stays lowered until TearDown. The list case below has nothing to decompress, so the limit does
  // not affect it.
  VoxelCompressUtil::maxDecompressedBytes = 1000;
  EXPECT_THROW(deflated.LoadIntoVoxelWorld(world()), VoxelFormatError);
  WorldSaveFile listed;
  // Five colours for 4096 voxels: the two lists must agree in length unless there are no colours.
  listed.chunks.push_back({{0, 0, 0}, std::vector<std::uint16_t>(4096, 1), std::vector<std::uint32_t>(5, 0)});
  EXPECT_THROW(listed.LoadIntoVoxelWorld(world()), VoxelFormatError);
  EXPECT_EQ(world().chunkCount(), 1u);
}

TEST_F(WorldSaveTest, LoadingASaveFileResetsTheWorldAndSkipsOneFrame) {
  world().WriteVoxelAt({3, 3, 3}, kStone, false);
  world().WriteVoxelAt({40, 3, 3}, kDirt, false);
  auto save = MakeRef<WorldSaveFile>();
  save->CreateFromVoxelWorld(world());
  // A JSON asset of it reads back the same.
  const Ref<WorldSaveFile> copy = WorldSaveFileFromJson(WorldSaveFileToJson(*save));
  EXPECT_EQ(copy->chunksCompressed, save->chunksCompressed);
  EXPECT_EQ(copy->blockIdToScopeName.size(), save->blockIdToScopeName.size());
  // Four characters, so the length test passes, but the '=' in second place is not padding.
  EXPECT_THROW(WorldSaveFileFromJson(nlohmann::ordered_json::parse(R"({"chunksCompressed": "a=bc"})")), std::runtime_error);

  world().ClearChunks();
  // Set to the opposite of what is expected after the load: the flag for unsaved changes must be
  // cleared, and a chunk must still get its scene object.
  world().doVisuals = false;
  world().hasUnsavedChanges = true;
  int finished = 0;
  world().OnFinishedLoading.Add([&] { ++finished; });
  world().LoadWorldFromSaveFile(*copy);
  EXPECT_EQ(world().loadingStatus, VoxelWorld::LoadingStatus::Loading);
  EXPECT_FALSE(world().hasUnsavedChanges);
  EXPECT_TRUE(Logged(engine::LogType::Log, "Finished loading voxel save file. Took "));
  // The chunks are in place as soon as the call returns, while the status still says Loading.
  EXPECT_EQ(world().chunkCount(), 2u);
  // The load lets one whole frame pass. Only the second step builds the chunks' visuals, fires the
  // event and sets the status to Loaded.
  clock.StepFrame(0.02);  // skipped
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(world().GetChunkByChunkPos({0, 0, 0})->geometryDirty);
  clock.StepFrame(0.02);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(world().loadingStatus, VoxelWorld::LoadingStatus::Loaded);
  EXPECT_TRUE(world().GetChunkByChunkPos({2, 0, 0})->HasSceneObject());
}

// Units step by 1024, so 1023 stays in bytes and 1536 / 1024 gives 1.50 KB. The exact count in
// brackets keeps what rounding hides, such as the one byte over 3 MB. The 5 GB value does not fit
// in 32 bits.
TEST(WorldSaveSizes, FormatDataSize) {
  EXPECT_EQ(WorldSaveFile::FormatDataSize(1023), "1023 bytes");
  EXPECT_EQ(WorldSaveFile::FormatDataSize(1536), "1.50 KB [1536 bytes]");
  EXPECT_EQ(WorldSaveFile::FormatDataSize(3 * 1048576 + 1), "3.00 MB [3145729 bytes]");
  EXPECT_EQ(WorldSaveFile::FormatDataSize(5368709120LL), "5.00 GB [5368709120 bytes]");
}

}  // namespace
}  // namespace corvend::voxel
