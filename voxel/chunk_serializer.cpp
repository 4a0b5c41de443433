/*
 * Packs a chunk into a fixed header plus one compressed frame, unpacks it again, and builds the
 * array and whole-world forms on that single record. Writing goes chunk, raw buffer, frame buffer,
 * stream; reading runs the same path backwards, with the checks placed before a chunk is created.
 * The array and world readers both go through ReadChunk, so they share its checks. The codec and
 * both buffers are function statics shared by reader and writer, so two calls must not overlap.
 * RegisterVoxelNetworkCodecs hands these functions to the network framework.
 */
#include "voxel/chunk_serializer.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "content/zstd/zstd.h"
#include "voxel/voxel_binary.h"

namespace corvend::voxel {

namespace {

constexpr const char* kRecord = "Chunk";

// One wrapper for every record, as small as a record needs.
content::Zstd& Codec() {
  static content::Zstd zstd(ChunkSerializer::kScratchBufferSize, ChunkSerializer::kRawBytes);
  return zstd;
}

// Working buffers, reused by every record (main thread only).
std::array<std::uint8_t, ChunkSerializer::kRawBytes>& RawBuffer() {
  // Static storage keeps these 24,576 bytes off the stack. The contents last only until the next
  // record is written or read.
  static std::array<std::uint8_t, ChunkSerializer::kRawBytes> raw;
  return raw;
}
std::vector<std::uint8_t>& FrameBuffer() {
  // Sized once to the compression bound of a full raw buffer, so a chunk that does not compress
  // still fits.
  static std::vector<std::uint8_t> frame(ChunkSerializer::MaxFrameBytes());
  return frame;
}

// Separate statements fix the order x, y, z, which must match WriteKey; as arguments of one call
// the reads could run in another order.
Vector3Int ReadKey(netfw::NetworkReader& r) {
  Vector3Int k;
  k.x = r.ReadInt32();
  k.y = r.ReadInt32();
  k.z = r.ReadInt32();
  return k;
}

void WriteKey(netfw::NetworkWriter& w, const Vector3Int& k) {
  w.WriteInt32(k.x);
  w.WriteInt32(k.y);
  w.WriteInt32(k.z);
}

// For keys that name a chunk. At the upper limit, 134217727 x 16 = 2147483632, and the chunk's
// last voxel, 15 further on, is exactly the int32 maximum; one key more would overflow.
Vector3Int ReadCheckedKey(netfw::NetworkReader& r) {
  const Vector3Int k = ReadKey(r);
  if (!ChunkSerializer::KeyInRange(k))
    r.Fail("Vector3Int", fmt::format("chunk key ({}, {}, {}) has an origin outside int32", k.x, k.y, k.z));
  return k;
}

void WriteChunkValue(netfw::NetworkWriter& w, const Ref<Chunk>& c) { ChunkSerializer::WriteChunk(w, c); }
Ref<Chunk> ReadChunkValue(netfw::NetworkReader& r) { return ChunkSerializer::ReadChunk(r); }

// A chunk array is held to kMaxChunksPerArray before any record is read: each record
// becomes a whole chunk, many times its size on the wire.
std::optional<std::vector<Ref<Chunk>>> ReadChunkArray(netfw::NetworkReader& r) {
  // A missing count gives nullopt, which stays distinct from a count of 0 and its empty vector.
  const auto count = r.ReadCount(kRecord, ChunkSerializer::kHeaderBytes);
  if (!count) return std::nullopt;
  if (*count > ChunkSerializer::kMaxChunksPerArray)
    r.Fail(kRecord, fmt::format("{} chunks in one array (at most {})", *count, ChunkSerializer::kMaxChunksPerArray));
  std::vector<Ref<Chunk>> out;
  // Must follow the limit check. Even at the limit, the 4096 chunks hold about 100 million bytes
  // of voxels and colours.
  out.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i) out.push_back(ChunkSerializer::ReadChunk(r));
  return out;
}

}  // namespace

std::size_t ChunkSerializer::MaxFrameBytes() {
  // The same bound sizes the writer's buffer and caps the reader's length, so a frame from
  // WriteChunk passes the length check in ReadChunk.
  static const std::size_t bound = content::Zstd::GetCompressionBound(kRawBytes);
  return bound;
}

void ChunkSerializer::WriteChunk(netfw::NetworkWriter& w, const Ref<Chunk>& chunk) {
  // Tested before the first write, so a null chunk leaves no partial record in the stream.
  if (!chunk) throw std::invalid_argument("ChunkSerializer.WriteChunk: the chunk is null");
  WriteKey(w, chunk->chunkKey());
  w.WriteInt32(kVoxelBytes);
  w.WriteInt32(kColourBytes);
  auto& raw = RawBuffer();
  // Both arrays are copied as they lie in memory: voxels at byte 0, colours from byte 8192.
  // ReadChunk splits the buffer at the same offset.
  std::memcpy(raw.data(), chunk->readWriteVoxel.data(), kVoxelBytes);
  std::memcpy(raw.data() + kVoxelBytes, chunk->color.data(), kColourBytes);
  auto& frame = FrameBuffer();
  const std::size_t n = Codec().Compress(raw, frame);
  // The length is known only after compression, hence the detour through the frame buffer.
  w.WriteInt32(static_cast<std::int32_t>(n));
  w.WriteBytes(frame.data(), n);
}

Ref<Chunk> ChunkSerializer::ReadChunk(netfw::NetworkReader& r) {
  const Vector3Int key = ReadCheckedKey(r);
  const std::int32_t voxelBytes = r.ReadInt32();
  const std::int32_t colourBytes = r.ReadInt32();
  if (voxelBytes != kVoxelBytes || colourBytes != kColourBytes)
    r.Fail(kRecord, fmt::format("byte counts {} and {} (a chunk holds {} and {})", voxelBytes, colourBytes,
                                kVoxelBytes, kColourBytes));
  const std::int32_t length = r.ReadInt32();
  if (length < 0 || static_cast<std::size_t>(length) > MaxFrameBytes())
    r.Fail(kRecord, fmt::format("frame length {} (at most {})", length, MaxFrameBytes()));
  const std::span<const std::uint8_t> frame = r.ReadSpan(static_cast<std::size_t>(length), kRecord);
  auto& raw = RawBuffer();
  try {
    const std::uint64_t declared = content::Zstd::GetDecompressionBound(frame);
    // Compared before decompressing, so a frame of another size never reaches the fixed buffer.
    if (declared != kRawBytes)
      r.Fail(kRecord, fmt::format("frame declares {} bytes (a chunk's are {})", declared, kRawBytes));
    // The buffer is reused: a frame that ended early would otherwise leave the tail of the
    // previous record in this chunk.
    if (Codec().Decompress(frame, raw) != kRawBytes) r.Fail(kRecord, "frame holds fewer bytes than it declares");
  } catch (const content::ZstdException& e) {
    // Turns codec errors into read errors, so callers meet one kind of failure for a bad record.
    r.Fail(kRecord, e.what());
  }
  Ref<Chunk> chunk = VoxelWorld::CreateChunk(key);
  std::memcpy(chunk->readWriteVoxel.data(), raw.data(), kVoxelBytes);
  std::memcpy(chunk->color.data(), raw.data() + kVoxelBytes, kColourBytes);
  chunk->MarkKeysWithVoxelsDirty();
  return chunk;
}

void VoxelWorldSerializer::SerializeVoxelWorld(netfw::NetworkWriter& w, const Ref<VoxelWorld>& world) {
  if (!world) throw std::invalid_argument("VoxelWorldSerializer.SerializeVoxelWorld: the world is null");
  const auto& chunks = world->chunksInOrder();
  w.WriteInt32(static_cast<std::int32_t>(chunks.size()));
  // A null entry in the table makes WriteChunk throw after the count and the earlier records are
  // already written.
  for (const Ref<Chunk>& c : chunks) ChunkSerializer::WriteChunk(w, c);
}

void VoxelWorldSerializer::DeserializeVoxelWorld(netfw::NetworkReader& r, VoxelWorld& world) {
  const std::int32_t count = r.ReadInt32();
  // A record takes at least its 24 header bytes, so 100 bytes left allow at most 4 chunks. This
  // bounds the reserve below, and dividing avoids the overflow that multiplying the count could
  // cause.
  if (count < 0 || static_cast<std::size_t>(count) > r.remaining() / ChunkSerializer::kHeaderBytes)
    r.Fail("VoxelWorld", fmt::format("chunk count {} with {} bytes left", count, r.remaining()));
  std::vector<Ref<Chunk>> read;
  read.reserve(static_cast<std::size_t>(count));
  std::unordered_set<Vector3Int, Vector3IntEqualityComparer, Vector3IntEqualityComparer> keys;
  for (std::int32_t i = 0; i < count; ++i) {
    Ref<Chunk> c = ChunkSerializer::ReadChunk(r);
    // insert reports false for a key already seen. The test sits in the reading loop, while the
    // world is still untouched.
    if (!keys.insert(c->chunkKey()).second)
      r.Fail("VoxelWorld", fmt::format("two chunks under key ({}, {}, {})", c->chunkKey().x, c->chunkKey().y,
                                       c->chunkKey().z));
    read.push_back(std::move(c));
  }
  // Nothing is read from the stream after this point, so a bad record cannot leave the world half
  // replaced.
  world.ClearChunks();  // the dropped chunks take their objects, boxes and jobs with them
  for (Ref<Chunk>& c : read) {
    // ReadChunk returns chunks without a world, so each is bound before it enters the table.
    c->SetWorld(&world);
    world.AddChunk(c->chunkKey(), c);
  }
}

void RegisterVoxelNetworkCodecs() {
  static std::once_flag once;
  // If a registration throws, the flag stays unset and the next call runs the whole list again.
  std::call_once(once, [] {
    netfw::RegisterPrimitiveCodecs();
    // Voxel positions use all of int32; chunk keys are checked where they are keys.
    netfw::RegisterCodec<Vector3Int>("Vector3Int", &WriteKey, &ReadKey, 12);
    netfw::RegisterListCodec<Vector3Int>("Vector3Int");
    netfw::RegisterListCodec<double>("Double");
    netfw::RegisterCodec<Ref<Chunk>>("Chunk", &WriteChunkValue, &ReadChunkValue, ChunkSerializer::kHeaderBytes);
    netfw::RegisterCodec<std::optional<std::vector<Ref<Chunk>>>>("Chunk", &netfw::WriteList<Ref<Chunk>>,
                                                                 &ReadChunkArray, 4);
    // Whole worlds are written only: no message carries one.
    netfw::RegisterCodec<Ref<VoxelWorld>>("VoxelWorld", &VoxelWorldSerializer::SerializeVoxelWorld, nullptr);
  });
}

}  // namespace corvend::voxel
