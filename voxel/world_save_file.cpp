#include "voxel/world_save_file.h"

#include <fmt/format.h>

#include <array>
#include <unordered_map>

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

std::vector<Record> ReadPayload(std::span<const std::uint8_t> payload) {
  ByteReader r(payload);
  (void)r.Read<std::uint16_t>();  // the version, not checked
  const auto n = r.Read<std::uint32_t>();
  if (n > r.remaining() / kMinRecordBytes)
    throw VoxelFormatError(fmt::format("The payload claims {} chunks but holds {} bytes after its header", n,
                                       r.remaining()));
  std::vector<Record> records;
  records.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) records.push_back(ReadRecord(r));
  return records;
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
  ByteWriter w;
  w.bytes.reserve(6 + world.chunkCount() * (kMinRecordBytes + Chunk::kVoxels * 6));
  w.Write(kPayloadVersion);
  const std::size_t countAt = w.bytes.size();
  w.Write(std::uint32_t{0});
  std::uint32_t count = 0;
  std::array<std::uint32_t, Chunk::kVoxels> colours;
  for (const Ref<Chunk>& c : world.chunksInOrder()) {
    if (!c->HasVoxels()) continue;
    // Colours of empty voxels are not kept.
    for (std::size_t i = 0; i < colours.size(); ++i) colours[i] = c->readWriteVoxel[i] != 0 ? c->color[i] : 0;
    const Vector3Int k = c->chunkKey();
    w.Write(k.x);
    w.Write(k.y);
    w.Write(k.z);
    w.Write(static_cast<std::uint32_t>(Chunk::kVoxels));
    w.WriteBytes(std::span(reinterpret_cast<const std::uint8_t*>(colours.data()), colours.size() * 4));
    w.Write(static_cast<std::uint32_t>(Chunk::kVoxels));
    w.WriteBytes(std::span(reinterpret_cast<const std::uint8_t*>(c->readWriteVoxel.data()), Chunk::kVoxels * 2));
    ++count;
  }
  std::memcpy(w.bytes.data() + countAt, &count, sizeof count);
  chunksCompressed = VoxelCompressUtil::CompressToByteArrayV2(w.bytes);
  chunksCompressedV2 = true;
}

// --- reader -------------------------------------------------------------------------------

void WorldSaveFile::LoadIntoVoxelWorld(VoxelWorld& world) const {
  if (!world.voxelBlocks) throw std::invalid_argument("LoadIntoVoxelWorld: the world has no block registry");
  VoxelBlocks& blocks = *world.voxelBlocks;

  // 1. Decode and check everything; nothing changes before this is done.
  std::vector<std::uint8_t> payload;
  std::vector<Record> records;
  if (!chunksCompressed.empty()) {
    payload = chunksCompressedV2 ? VoxelCompressUtil::DecompressToMemoryStreamV2(chunksCompressed)
                                 : VoxelCompressUtil::DecompressToMemoryStreamV1(chunksCompressed);
    records = ReadPayload(payload);
  } else {
    records.reserve(chunks.size());
    for (const SaveChunk& c : chunks) {
      if (c.data.size() > kMaxRecordVoxels || (!c.color.empty() && c.color.size() != c.data.size()))
        throw VoxelFormatError(fmt::format("Chunk {} has {} voxels and {} colours", KeyText(c.key), c.data.size(),
                                           c.color.size()));
      records.push_back({c.key, std::span(reinterpret_cast<const std::uint8_t*>(c.color.data()), c.color.size() * 4),
                         std::span(reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size() * 2)});
    }
  }

  // 2. The remapping by name, placeholders planned but not yet made.
  const BlockTable& table = blocks.currentTable();
  std::array<std::int32_t, 4096> remap;
  remap.fill(-1);
  std::vector<std::string> placeholders;  // to make, in id order
  std::unordered_map<std::string, std::uint16_t> planned;
  std::vector<std::string> pastTheLastId;
  std::size_t next = table.blocks.size();
  for (const BlockIdToScopedName& e : blockIdToScopeName) {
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
    if (e.id <= VoxelBlocks::kMaxBlockId) remap[e.id] = runtime;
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
  std::array<std::uint32_t, 4096> unknown{};
  for (const Record& rec : records) {
    Ref<Chunk> chunk = VoxelWorld::CreateChunk(rec.key);
    chunk->SetWorld(&world);
    const std::size_t n = rec.voxels.size() / 2;
    const bool withColours = !rec.colours.empty();
    for (std::size_t i = 0; i < n; ++i) {
      std::uint16_t v;
      std::memcpy(&v, rec.voxels.data() + 2 * i, 2);
      const std::int32_t r = remap[v & VoxelBlocks::kBlockBitMask];
      if (r < 0) {
        ++unknown[v & VoxelBlocks::kBlockBitMask];
        continue;
      }
      chunk->readWriteVoxel[i] = static_cast<std::uint16_t>(r | (v & 0xF000));
      if (withColours) std::memcpy(&chunk->color[i], rec.colours.data() + 4 * i, 4);
    }
    chunk->MarkKeysWithVoxelsDirty();
    world.WriteChunkAt(rec.key, std::move(chunk));
  }
  for (std::size_t id = 0; id < unknown.size(); ++id)
    if (unknown[id] != 0)
      engine::Debug::LogWarning(fmt::format(
          "Warning: Block {} not found in world block definitions - Replacing with air ({} voxels).", id, unknown[id]));
}

// --- script buffers -------------------------------------------------------------------------

std::vector<std::uint8_t> WorldSaveFile::ToBuffer(VoxelWorld& world) {
  WorldSaveFile save;
  save.CreateFromVoxelWorld(world);
  ByteWriter w;
  save.SerializeBlockIdToScopeNames(w);
  w.Write(static_cast<std::int32_t>(save.chunksCompressed.size()));
  w.WriteBytes(save.chunksCompressed);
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
  const auto payload = r.Take(static_cast<std::size_t>(length));
  save.chunksCompressed.assign(payload.begin(), payload.end());
  save.chunksCompressedV2 = true;
  save.LoadIntoVoxelWorld(world);
}

}  // namespace corvend::voxel
