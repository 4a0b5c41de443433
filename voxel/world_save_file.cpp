#include "voxel/world_save_file.h"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "content/zstd/zstd.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "voxel/voxel_compress_util.h"

namespace corvend::voxel {

namespace {

constexpr std::uint32_t kMaxRecordVoxels = Chunk::kVoxels;
constexpr std::size_t kMinRecordBytes = 3 * 4 + 4 + 4;  // a key and two empty counts

std::string KeyText(Vector3Int k) { return fmt::format("({}, {}, {})", k.x, k.y, k.z); }

// One chunk record as spans into the decoded bytes.
struct Record {
  Vector3Int key;
  std::span<const std::uint8_t> colours;  // C x 4 bytes (C is 0 or V)
  std::span<const std::uint8_t> voxels;   // V x 2 bytes
};

Record ReadRecord(ByteReader& r) {
  Record rec;
  rec.key.x = r.Read<std::int32_t>();
  rec.key.y = r.Read<std::int32_t>();
  rec.key.z = r.Read<std::int32_t>();
  const auto c = r.Read<std::uint32_t>();
  if (c > kMaxRecordVoxels)
    throw VoxelFormatError(fmt::format("Chunk {} has {} colours; a chunk holds at most {}", KeyText(rec.key), c,
                                       kMaxRecordVoxels));
  rec.colours = r.Take(std::size_t{c} * 4);
  const auto v = r.Read<std::uint32_t>();
  if (v > kMaxRecordVoxels)
    throw VoxelFormatError(fmt::format("Chunk {} has {} voxels; a chunk holds at most {}", KeyText(rec.key), v,
                                       kMaxRecordVoxels));
  if (c != 0 && c != v)
    throw VoxelFormatError(fmt::format("Chunk {} has {} colours for {} voxels", KeyText(rec.key), c, v));
  rec.voxels = r.Take(std::size_t{v} * 2);
  return rec;
}

constexpr std::size_t kRecordBytes = kMinRecordBytes + Chunk::kVoxels * 6;  // a full record, as saved

std::size_t CheckZstd(std::size_t rc) {
  if (ZSTD_isError(rc)) throw content::ZstdException(rc);
  return rc;
}

// One compression and one decompression context per thread, reused: their tables and
// window are allocated once. A context grown past these sizes (a save at the highest
// level, a frame with a large window) is freed after its use rather than kept.
constexpr std::size_t kKeepCCtxBytes = 32u << 20;
constexpr std::size_t kKeepDCtxBytes = 16u << 20;

struct Contexts {
  ZSTD_CCtx* c = nullptr;
  ZSTD_DCtx* d = nullptr;
  ~Contexts() {
    ZSTD_freeCCtx(c);
    ZSTD_freeDCtx(d);
  }
};
thread_local Contexts contexts;

struct CCtxLease {
  ZSTD_CCtx* z;
  CCtxLease() {
    if (!contexts.c) contexts.c = ZSTD_createCCtx();
    if (!contexts.c) throw std::bad_alloc();
    z = contexts.c;
    ZSTD_CCtx_reset(z, ZSTD_reset_session_and_parameters);
  }
  ~CCtxLease() {
    if (ZSTD_sizeof_CCtx(z) > kKeepCCtxBytes) {
      ZSTD_freeCCtx(z);
      contexts.c = nullptr;
    }
  }
};

struct DCtxLease {
  ZSTD_DCtx* z;
  DCtxLease() {
    if (!contexts.d) contexts.d = ZSTD_createDCtx();
    if (!contexts.d) throw std::bad_alloc();
    z = contexts.d;
    ZSTD_DCtx_reset(z, ZSTD_reset_session_and_parameters);
  }
  ~DCtxLease() {
    if (ZSTD_sizeof_DCtx(z) > kKeepDCtxBytes) {
      ZSTD_freeDCtx(z);
      contexts.d = nullptr;
    }
  }
};

// Colours of empty voxels are not kept: a mask, not a branch, so that it vectorises.
void MaskColours(std::uint32_t* __restrict out, const std::uint32_t* __restrict colours,
                 const std::uint16_t* __restrict voxels) {
  for (std::size_t i = 0; i < Chunk::kVoxels; ++i)
    out[i] = colours[i] & (0u - static_cast<std::uint32_t>(voxels[i] != 0));
}

// Appends the payload of the world's chunks that hold voxels to `out`, as one zstd frame
// that declares its size. Records are streamed into the compressor as they are made.
void AppendCompressedPayload(VoxelWorld& world, std::vector<std::uint8_t>& out) {
  const auto& chunks = world.chunksInOrder();
  std::uint32_t count = 0;
  for (const Ref<Chunk>& c : chunks) count += c->HasVoxels() ? 1 : 0;
  const std::uint64_t size = 6 + std::uint64_t{count} * kRecordBytes;
  const int level = engine::Application::isPlaying() ? content::Zstd::DefaultCompressionLevel()
                                                     : content::Zstd::MaxCompressionLevel();
  CCtxLease lease;
  ZSTD_CCtx* z = lease.z;
  CheckZstd(ZSTD_CCtx_setParameter(z, ZSTD_c_compressionLevel, level));
  CheckZstd(ZSTD_CCtx_setPledgedSrcSize(z, size));

  const std::size_t start = out.size();
  std::size_t at = start;
  out.resize(start + ZSTD_CStreamOutSize());
  auto feed = [&](const void* data, std::size_t n, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data, n, 0};
    for (;;) {
      if (out.size() - at < ZSTD_CStreamOutSize()) out.resize(out.size() * 2);
      ZSTD_outBuffer o{out.data() + at, out.size() - at, 0};
      const std::size_t left = CheckZstd(ZSTD_compressStream2(z, &o, &in, mode));
      at += o.pos;
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return;
    }
  };

  std::array<std::uint8_t, 6> header;
  std::memcpy(header.data(), &WorldSaveFile::kPayloadVersion, 2);
  std::memcpy(header.data() + 2, &count, 4);
  feed(header.data(), header.size(), ZSTD_e_continue);
  // Key, colour count, colours and voxel count in one piece; the voxels straight from the chunk.
  struct Head {
    std::int32_t key[3];
    std::uint32_t colourCount;
    std::uint32_t colours[Chunk::kVoxels];
    std::uint32_t voxelCount;
  };
  static_assert(sizeof(Head) == kRecordBytes - Chunk::kVoxels * 2);
  auto head = std::make_unique<Head>();
  head->colourCount = head->voxelCount = Chunk::kVoxels;
  for (const Ref<Chunk>& c : chunks) {
    if (!c->HasVoxels()) continue;
    const Vector3Int k = c->chunkKey();
    head->key[0] = k.x;
    head->key[1] = k.y;
    head->key[2] = k.z;
    MaskColours(head->colours, c->color.data(), c->readWriteVoxel.data());
    feed(head.get(), sizeof(Head), ZSTD_e_continue);
    feed(c->readWriteVoxel.data(), Chunk::kVoxels * 2, ZSTD_e_continue);
  }
  feed(nullptr, 0, ZSTD_e_end);
  out.resize(at);
  if (out.capacity() - out.size() > out.size() / 4) out.shrink_to_fit();
}

// Payload bytes in order from memory.
class MemoryPayload {
 public:
  explicit MemoryPayload(std::span<const std::uint8_t> bytes) : r_(bytes) {}
  std::size_t remaining() const { return r_.remaining(); }
  void Read(void* dst, std::size_t n) {
    const auto b = r_.Take(n);
    if (n != 0) std::memcpy(dst, b.data(), n);
  }
  void Finish() {}

 private:
  ByteReader r_;
};

// Payload bytes in order straight out of a zstd frame that declares `size` bytes, so no
// copy of the whole payload is ever held. Finish() decodes the rest: the data must end
// with the frame, holding exactly what it declares.
class FramePayload {
 public:
  FramePayload(ZSTD_DCtx* z, std::span<const std::uint8_t> frame, std::uint64_t size)
      : z_(z), in_{frame.data(), frame.size(), 0}, size_(size), left_(size) {}
  std::size_t remaining() const { return static_cast<std::size_t>(std::min<std::uint64_t>(left_, SIZE_MAX)); }
  void Read(void* dst, std::size_t n) {
    if (n > left_) throw VoxelFormatError("Unexpected number of bytes read");
    ZSTD_outBuffer out{dst, n, 0};
    while (out.pos < n) {
      const std::size_t outBefore = out.pos, inBefore = in_.pos;
      rc_ = CheckZstd(ZSTD_decompressStream(z_, &out, &in_));
      // No progress: the input ran out inside the frame.
      if (out.pos == outBefore && in_.pos == inBefore) Truncated(size_ - left_ + out.pos);
    }
    left_ -= n;
  }
  void Finish() {
    std::array<std::uint8_t, 16384> sink;
    while (left_ > 0) Read(sink.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left_, sink.size())));
    // The frame's end (and any frame after it) must hold no more bytes.
    while (rc_ != 0 || in_.pos < in_.size) {
      std::uint8_t extra;
      ZSTD_outBuffer out{&extra, 1, 0};
      const std::size_t before = in_.pos;
      rc_ = CheckZstd(ZSTD_decompressStream(z_, &out, &in_));
      if (out.pos != 0)
        throw content::ZstdException("Frame declares " + std::to_string(size_) + " bytes but holds more");
      if (in_.pos == before && (rc_ != 0 || in_.pos < in_.size)) Truncated(size_);
    }
  }

 private:
  [[noreturn]] void Truncated(std::uint64_t got) const {
    throw content::ZstdException("Frame declares " + std::to_string(size_) + " bytes but the data ends after " +
                                 std::to_string(got));
  }
  ZSTD_DCtx* z_;
  ZSTD_inBuffer in_;
  std::uint64_t size_, left_;
  std::size_t rc_ = 1;
};

// File ids to run-time ids (-1: not in the map); `identityBelow` counts the leading ids
// that map to themselves, so a chunk using only those needs no rewrite.
struct Remap {
  std::array<std::int32_t, 4096> to;
  std::uint16_t identityBelow = 0;
  void Finish() {
    identityBelow = 0;
    while (identityBelow < to.size() && to[identityBelow] == identityBelow) ++identityBelow;
  }
};

// Remaps a chunk's first n voxels in place from file ids to run-time ids; a voxel whose id
// the map lacks becomes air without its colour, and is counted.
void RemapVoxels(Chunk& chunk, std::size_t n, const Remap& remap, std::array<std::uint32_t, 4096>& unknown) {
  std::uint16_t* voxels = chunk.readWriteVoxel.data();
  std::uint32_t* colours = chunk.color.data();
  // The highest id, as a signed max (ids fit 12 bits) over the whole chunk (past n all is
  // air) so that it vectorises.
  std::int16_t highest = 0;
  for (std::size_t i = 0; i < Chunk::kVoxels; ++i)
    highest = std::max(highest, static_cast<std::int16_t>(voxels[i] & VoxelBlocks::kBlockBitMask));
  if (highest < remap.identityBelow) return;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t v = voxels[i];
    const std::int32_t r = remap.to[v & VoxelBlocks::kBlockBitMask];
    if (r < 0) [[unlikely]] {
      ++unknown[v & VoxelBlocks::kBlockBitMask];
      voxels[i] = 0;
      colours[i] = 0;
      continue;
    }
    voxels[i] = static_cast<std::uint16_t>(r | (v & 0xF000));
  }
}

// The payload's chunks, made (not yet in any world) and remapped, each voxel and colour
// decoded straight into its chunk. Every count is checked as in ReadRecord.
template <class Source>
std::vector<Ref<Chunk>> DecodePayload(Source& src, const Remap& remap, std::array<std::uint32_t, 4096>& unknown) {
  std::uint8_t header[6];
  src.Read(header, sizeof header);  // the version, not checked, and the count
  std::uint32_t n;
  std::memcpy(&n, header + 2, 4);
  if (n > src.remaining() / kMinRecordBytes)
    throw VoxelFormatError(fmt::format("The payload claims {} chunks but holds {} bytes after its header", n,
                                       src.remaining()));
  // Every chunk costs its full storage, however short its record: without a bound, a small
  // compressed payload of empty records would ask for millions of them.
  if (n > VoxelWorld::maxLoadedChunks)
    throw VoxelFormatError(
        fmt::format("The payload claims {} chunks; a world holds at most {}", n, VoxelWorld::maxLoadedChunks));
  std::vector<Ref<Chunk>> made;
  made.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t head[4];
    src.Read(head, sizeof head);
    Vector3Int key;
    std::memcpy(&key.x, &head[0], 4);
    std::memcpy(&key.y, &head[1], 4);
    std::memcpy(&key.z, &head[2], 4);
    const std::uint32_t c = head[3];
    if (c > kMaxRecordVoxels)
      throw VoxelFormatError(fmt::format("Chunk {} has {} colours; a chunk holds at most {}", KeyText(key), c,
                                         kMaxRecordVoxels));
    Ref<Chunk> chunk = VoxelWorld::CreateChunk(key);
    src.Read(chunk->color.data(), std::size_t{c} * 4);
    std::uint32_t v;
    src.Read(&v, 4);
    if (v > kMaxRecordVoxels)
      throw VoxelFormatError(fmt::format("Chunk {} has {} voxels; a chunk holds at most {}", KeyText(key), v,
                                         kMaxRecordVoxels));
    if (c != 0 && c != v)
      throw VoxelFormatError(fmt::format("Chunk {} has {} colours for {} voxels", KeyText(key), c, v));
    src.Read(chunk->readWriteVoxel.data(), std::size_t{v} * 2);
    RemapVoxels(*chunk, v, remap, unknown);
    chunk->MarkKeysWithVoxelsDirty();
    made.push_back(std::move(chunk));
  }
  src.Finish();
  return made;
}

}  // namespace

// --- records ---------------------------------------------------------------------------

void WorldSaveFile::SaveChunk::Serialize(ByteWriter& w) const {
  w.Write(key.x);
  w.Write(key.y);
  w.Write(key.z);
  w.Write(static_cast<std::uint32_t>(color.size()));
  w.WriteBytes(std::span(reinterpret_cast<const std::uint8_t*>(color.data()), color.size() * 4));
  w.Write(static_cast<std::uint32_t>(data.size()));
  w.WriteBytes(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size() * 2));
}

Vector3Int WorldSaveFile::SaveChunk::Deserialize(ByteReader& r, std::vector<std::uint16_t>& voxels,
                                                 std::vector<std::uint32_t>& colours) {
  const Record rec = ReadRecord(r);
  const std::size_t c0 = colours.size(), v0 = voxels.size();
  colours.resize(c0 + rec.colours.size() / 4);
  if (!rec.colours.empty()) std::memcpy(colours.data() + c0, rec.colours.data(), rec.colours.size());
  voxels.resize(v0 + rec.voxels.size() / 2);
  if (!rec.voxels.empty()) std::memcpy(voxels.data() + v0, rec.voxels.data(), rec.voxels.size());
  return rec.key;
}

// --- block map --------------------------------------------------------------------------

void WorldSaveFile::SerializeBlockIdToScopeNames(ByteWriter& w) const {
  w.Write(static_cast<std::int32_t>(blockIdToScopeName.size()));
  for (const BlockIdToScopedName& e : blockIdToScopeName) {
    w.Write(e.id);
    w.WriteString(e.name);
  }
}

void WorldSaveFile::DeserializeBlockIdToScopeNames(ByteReader& r) {
  const auto n = r.Read<std::int32_t>();
  if (n < 0 || n > kMaxBlockMapEntries)
    throw VoxelFormatError(fmt::format("Block map count {} is outside 0-{}", n, kMaxBlockMapEntries));
  std::vector<BlockIdToScopedName> read;
  read.reserve(static_cast<std::size_t>(std::min<std::size_t>(static_cast<std::size_t>(n), r.remaining() / 3)));
  for (std::int32_t i = 0; i < n; ++i) {
    BlockIdToScopedName e;
    e.id = r.Read<std::uint16_t>();
    e.name = r.ReadString();
    read.push_back(std::move(e));
  }
  blockIdToScopeName = std::move(read);
}

void WorldSaveFile::CreateScopedBlockDictionaryFromVoxelWorld(const VoxelWorld& world) {
  blockIdToScopeName.clear();
  if (!world.voxelBlocks) return;
  for (const Ref<BlockDefinition>& b : world.voxelBlocks->currentTable().blocks)
    if (b) blockIdToScopeName.push_back({b->blockId, b->blockTypeId});
}

void WorldSaveFile::CreateScopedBlockDictionaryFromVoxelWorldTight(const VoxelWorld& world) {
  std::array<bool, 4096> used{};
  for (const SaveChunk& c : chunks)
    for (std::uint16_t v : c.data) used[v & VoxelBlocks::kBlockBitMask] = true;
  blockIdToScopeName.clear();
  if (!world.voxelBlocks) return;
  for (const Ref<BlockDefinition>& b : world.voxelBlocks->currentTable().blocks)
    if (b && used[b->blockId & VoxelBlocks::kBlockBitMask]) blockIdToScopeName.push_back({b->blockId, b->blockTypeId});
}

const std::string* WorldSaveFile::GetFileScopedBlockTypeId(std::uint16_t id) const {
  for (const BlockIdToScopedName& e : blockIdToScopeName)
    if (e.id == id) return &e.name;
  return nullptr;
}

std::uint16_t WorldSaveFile::GetFileBlockIdFromStringId(const std::string& name) const {
  for (const BlockIdToScopedName& e : blockIdToScopeName)
    if (e.name == name) return e.id;
  return 0;
}

const std::vector<WorldSaveFile::SaveChunk>& WorldSaveFile::GetChunks() const {
  engine::Debug::LogWarning("[Voxel World]: GetChunks may not return any data if the data is serialized");
  return chunks;
}

std::string WorldSaveFile::FormatDataSize(std::int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  const auto scaled = [bytes](double unit) { return static_cast<float>(static_cast<double>(bytes) / unit); };
  if (bytes < 1048576) return fmt::format("{:.2f} KB [{} bytes]", scaled(1024.0), bytes);
  if (bytes < 1073741824) return fmt::format("{:.2f} MB [{} bytes]", scaled(1048576.0), bytes);
  return fmt::format("{:.2f} GB [{} bytes]", scaled(1073741824.0), bytes);
}

// --- writer -------------------------------------------------------------------------------

void WorldSaveFile::CreateFromVoxelWorld(VoxelWorld& world) {
  CreateScopedBlockDictionaryFromVoxelWorld(world);
  chunks.clear();
  std::vector<std::uint8_t> compressed;
  AppendCompressedPayload(world, compressed);
  chunksCompressed = std::move(compressed);
  chunksCompressedV2 = true;
}

// --- reader -------------------------------------------------------------------------------

void WorldSaveFile::LoadIntoVoxelWorld(VoxelWorld& world) const {
  Load(world, blockIdToScopeName, chunksCompressed, chunksCompressedV2, chunks);
}

void WorldSaveFile::Load(VoxelWorld& world, const std::vector<BlockIdToScopedName>& blockMap,
                         std::span<const std::uint8_t> compressed, bool v2, const std::vector<SaveChunk>& list) {
  if (!world.voxelBlocks) throw std::invalid_argument("LoadIntoVoxelWorld: the world has no block registry");
  VoxelBlocks& blocks = *world.voxelBlocks;

  // 1. The remapping by name, placeholders planned but not yet made.
  const BlockTable& table = blocks.currentTable();
  Remap remap;
  remap.to.fill(-1);
  std::vector<std::string> placeholders;  // to make, in id order
  std::unordered_map<std::string, std::uint16_t> planned;
  std::vector<std::string> pastTheLastId;
  std::size_t next = table.blocks.size();
  for (const BlockIdToScopedName& e : blockMap) {
    std::int32_t runtime = 0;
    if (auto it = table.lookup.find(e.name);
        it != table.lookup.end() && it->second < table.blocks.size() && table.blocks[it->second] &&
        table.blocks[it->second]->blockTypeId == e.name) {
      runtime = it->second;
    } else if (auto p = planned.find(e.name); p != planned.end()) {
      runtime = p->second;
    } else if (next <= static_cast<std::size_t>(VoxelBlocks::kMaxBlockId)) {
      runtime = static_cast<std::int32_t>(next);
      planned.emplace(e.name, static_cast<std::uint16_t>(next++));
      placeholders.push_back(e.name);
    } else {
      planned.emplace(e.name, 0);  // no id left: the name loads as air
      pastTheLastId.push_back(e.name);
    }
    if (e.id <= VoxelBlocks::kMaxBlockId) remap.to[e.id] = runtime;
  }
  remap.Finish();

  // 2. Decode and check everything into chunks outside the world; nothing changes before
  // this is done.
  std::array<std::uint32_t, 4096> unknown{};
  std::vector<Ref<Chunk>> made;
  if (!compressed.empty()) {
    const unsigned long long declared =
        v2 ? ZSTD_getFrameContentSize(compressed.data(), compressed.size()) : ZSTD_CONTENTSIZE_ERROR;
    if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
      if (declared > VoxelCompressUtil::maxDecompressedBytes)
        throw VoxelFormatError("Decompressed world payload is larger than the limit of " +
                               std::to_string(VoxelCompressUtil::maxDecompressedBytes) + " bytes");
      DCtxLease lease;
      FramePayload src(lease.z, compressed, declared);
      made = DecodePayload(src, remap, unknown);
    } else {
      // No declared size (or not a frame: the decompressor says why): held whole, under the cap.
      const std::vector<std::uint8_t> payload = v2 ? VoxelCompressUtil::DecompressToMemoryStreamV2(compressed)
                                                   : VoxelCompressUtil::DecompressToMemoryStreamV1(compressed);
      MemoryPayload src(payload);
      made = DecodePayload(src, remap, unknown);
    }
  } else {
    if (list.size() > VoxelWorld::maxLoadedChunks)
      throw VoxelFormatError(fmt::format("The save lists {} chunks; a world holds at most {}", list.size(),
                                         VoxelWorld::maxLoadedChunks));
    for (const SaveChunk& c : list)
      if (c.data.size() > kMaxRecordVoxels || (!c.color.empty() && c.color.size() != c.data.size()))
        throw VoxelFormatError(fmt::format("Chunk {} has {} voxels and {} colours", KeyText(c.key), c.data.size(),
                                           c.color.size()));
    made.reserve(list.size());
    for (const SaveChunk& c : list) {
      Ref<Chunk> chunk = VoxelWorld::CreateChunk(c.key);
      if (!c.color.empty()) std::memcpy(chunk->color.data(), c.color.data(), c.color.size() * 4);
      if (!c.data.empty()) std::memcpy(chunk->readWriteVoxel.data(), c.data.data(), c.data.size() * 2);
      RemapVoxels(*chunk, c.data.size(), remap, unknown);
      chunk->MarkKeysWithVoxelsDirty();
      made.push_back(std::move(chunk));
    }
  }

  // 3. Apply.
  for (const std::string& name : placeholders) {
    engine::Debug::LogWarning("Warning: Block " + name +
                              " not found in world block definitions - Creating a placeholder. You can still safely "
                              "save this file.");
    blocks.CreateTemporaryBlockDefinition(name);
  }
  for (const std::string& name : pastTheLastId)
    engine::Debug::LogWarning("Warning: Block " + name + " not found in world block definitions and no block id is "
                              "left for a placeholder - Replacing with air.");
  world.ClearChunks();
  for (Ref<Chunk>& chunk : made) {
    const Vector3Int key = chunk->chunkKey();
    world.WriteChunkAt(key, std::move(chunk));
  }
  for (std::size_t id = 0; id < unknown.size(); ++id)
    if (unknown[id] != 0)
      engine::Debug::LogWarning(fmt::format(
          "Warning: Block {} not found in world block definitions - Replacing with air ({} voxels).", id, unknown[id]));
}

// --- script buffers -------------------------------------------------------------------------

std::vector<std::uint8_t> WorldSaveFile::ToBuffer(VoxelWorld& world) {
  WorldSaveFile save;
  save.CreateScopedBlockDictionaryFromVoxelWorld(world);
  ByteWriter w;
  save.SerializeBlockIdToScopeNames(w);
  const std::size_t lengthAt = w.bytes.size();
  w.Write(std::int32_t{0});
  AppendCompressedPayload(world, w.bytes);
  const std::size_t length = w.bytes.size() - lengthAt - 4;
  if (length > static_cast<std::size_t>(INT32_MAX))
    throw VoxelFormatError(fmt::format("The world's compressed payload of {} bytes is past a buffer's limit", length));
  const auto l = static_cast<std::int32_t>(length);
  std::memcpy(w.bytes.data() + lengthAt, &l, 4);
  return std::move(w.bytes);
}

void WorldSaveFile::FromBuffer(VoxelWorld& world, std::span<const std::uint8_t> bytes) {
  ByteReader r(bytes);
  WorldSaveFile save;
  save.DeserializeBlockIdToScopeNames(r);
  const auto length = r.Read<std::int32_t>();
  if (length < 0 || static_cast<std::size_t>(length) != r.remaining())
    throw VoxelFormatError(fmt::format("The buffer's payload length {} does not match the {} bytes that follow it",
                                       length, r.remaining()));
  Load(world, save.blockIdToScopeName, r.Take(static_cast<std::size_t>(length)), true, {});
}

}  // namespace corvend::voxel
