#pragma once

// A voxel world as a save: a map from the block ids used in the file to scoped block
// string ids, and the chunks as one compressed payload (or, in older saves, a plain list).
// File ids are never trusted: each is looked up by name on load and remapped, and names
// the registry lacks get placeholder blocks, so a world saves back what it loaded.
//
// Payload: uint16 version 1, uint32 chunk count N, then N records of int32 key x, y, z,
// uint32 colour count C, C uint32 colours, uint32 voxel count V, V uint16 voxels.
// Block map: int32 count, then per entry uint16 id and a string. Script buffer: the block
// map, int32 L, L bytes of zstd-compressed payload.
//
// A load decodes and checks its whole input before the world or the registry changes:
// bad input is refused with an error and changes nothing. Main thread only.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/engine/engine_object.h"
#include "voxel/voxel_binary.h"
#include "voxel/voxel_world.h"

namespace corvend::voxel {

class WorldSaveFile : public engine::EngineObject {
  CORVEND_OBJECT(WorldSaveFile)

 public:
  static constexpr std::uint16_t kPayloadVersion = 1;
  static constexpr std::int32_t kMaxBlockMapEntries = 65536;

  struct BlockIdToScopedName {
    std::uint16_t id = 0;
    std::string name;
  };
  struct SaveChunk {
    Vector3Int key;
    std::vector<std::uint16_t> data;   // voxels by local index
    std::vector<std::uint32_t> color;  // packed colours, same order
    void Serialize(ByteWriter& writer) const;
    // One record appended to the lists; its key returned. Counts are checked: V at most
    // 4096, C 0 or V, and the bytes must be there.
    static Vector3Int Deserialize(ByteReader& reader, std::vector<std::uint16_t>& voxels,
                                  std::vector<std::uint32_t>& colours);
  };

  WorldSaveFile() = default;

  std::vector<SaveChunk> chunks;
  std::vector<BlockIdToScopedName> blockIdToScopeName;
  std::vector<std::uint8_t> chunksCompressed;
  bool chunksCompressedV2 = false;

  void CreateFromVoxelWorld(VoxelWorld& world);
  void LoadIntoVoxelWorld(VoxelWorld& world) const;
  void SerializeBlockIdToScopeNames(ByteWriter& writer) const;
  void DeserializeBlockIdToScopeNames(ByteReader& reader);
  void CreateScopedBlockDictionaryFromVoxelWorld(const VoxelWorld& world);
  void CreateScopedBlockDictionaryFromVoxelWorldTight(const VoxelWorld& world);
  // The name of the first entry with that id, or nothing.
  const std::string* GetFileScopedBlockTypeId(std::uint16_t id) const;
  std::uint16_t GetFileBlockIdFromStringId(const std::string& name) const;
  const std::vector<SaveChunk>& GetChunks() const;
  static std::string FormatDataSize(std::int64_t bytes);

  // The script buffer form.
  static std::vector<std::uint8_t> ToBuffer(VoxelWorld& world);
  static void FromBuffer(VoxelWorld& world, std::span<const std::uint8_t> bytes);

 private:
  // A load from the map and either the compressed payload or, when that is empty, the list.
  static void Load(VoxelWorld& world, const std::vector<BlockIdToScopedName>& blockMap,
                   std::span<const std::uint8_t> compressed, bool v2, const std::vector<SaveChunk>& list);
};

}  // namespace corvend::voxel
