#pragma once

// The chunk record of world replication and the whole-world form built on it.
//
// Chunk record: int32 key x, y, z; int32 voxel byte count (8192); int32 colour byte count
// (16384); int32 L; L bytes of one zstd frame of the voxels (uint16, local index order)
// followed by the colours (uint32, same order), all little-endian.
//
// Whole world: int32 chunk count, then one record per chunk in table order.
//
// A record is checked before anything is allocated for it: the counts must be exactly
// the chunk's, L at most the compression bound of 24,576 bytes and the frame must declare
// exactly that content size; it is decompressed into a fixed buffer. Keys whose chunk
// origin (key x 16) leaves int32 are refused. Failures are the framework's read errors.
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/netfw/network_writer.h"
#include "voxel/voxel_world.h"

namespace corvend::voxel {

class ChunkSerializer {
 public:
  static constexpr std::int32_t kVoxelBytes = Chunk::kVoxels * 2;
  static constexpr std::int32_t kColourBytes = Chunk::kVoxels * 4;
  static constexpr std::size_t kRawBytes = kVoxelBytes + kColourBytes;
  static constexpr std::size_t kScratchBufferSize = 4096;
  // Key, two counts and L.
  static constexpr std::size_t kHeaderBytes = 24;
  // The most chunk records one array (one remote call) may carry.
  static constexpr std::size_t kMaxChunksPerArray = 4096;
  // Chunk keys whose origin (key << 4) fits int32.
  static constexpr std::int32_t kMinKey = -(1 << 27);
  static constexpr std::int32_t kMaxKey = (1 << 27) - 1;

  static bool KeyInRange(Vector3Int key) {
    const auto in = [](std::int32_t v) { return v >= kMinKey && v <= kMaxKey; };
    return in(key.x) && in(key.y) && in(key.z);
  }
  // The largest frame a record may carry: the library's bound for kRawBytes.
  static std::size_t MaxFrameBytes();

  static void WriteChunk(netfw::NetworkWriter& writer, const Ref<Chunk>& chunk);
  // A new chunk for the record's key, not bound to any world.
  static Ref<Chunk> ReadChunk(netfw::NetworkReader& reader);
};

class VoxelWorldSerializer {
 public:
  static void SerializeVoxelWorld(netfw::NetworkWriter& writer, const Ref<VoxelWorld>& world);
  // Reads every record first (a bad one, or two under one key, change nothing), then
  // replaces the world's chunks by them.
  static void DeserializeVoxelWorld(netfw::NetworkReader& reader, VoxelWorld& world);
};

// The framework codecs of voxel values: integer positions and chunk keys (three int32)
// and their arrays, chunk records and their arrays (at most kMaxChunksPerArray), arrays
// of doubles, and the writer of whole worlds.
// Idempotent; RegisterVoxel calls it.
void RegisterVoxelNetworkCodecs();

}  // namespace corvend::voxel
