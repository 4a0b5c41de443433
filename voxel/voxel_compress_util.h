#pragma once

// The two compressions of world payloads: one zstd frame (saves and script buffers) and
// raw deflate (older saves, read only). Every decompression is held to
// maxDecompressedBytes: a zstd frame's declared size is checked before anything is
// allocated, and data of unknown size is streamed and refused once past the cap.

#include <cstdint>
#include <span>
#include <vector>

namespace corvend::voxel {

class VoxelCompressUtil {
 public:
  static constexpr std::size_t kScratchBufferSize = 131072;
  static constexpr std::uint64_t kDefaultMaxDecompressedBytes = 256ull << 20;
  // Setting: the largest decompressed payload accepted.
  static inline std::uint64_t maxDecompressedBytes = kDefaultMaxDecompressedBytes;

  // One frame, at the library's default level in play and its maximum outside play.
  static std::vector<std::uint8_t> CompressToByteArrayV2(std::span<const std::uint8_t> bytes);
  static std::vector<std::uint8_t> DecompressToMemoryStreamV2(std::span<const std::uint8_t> bytes);
  // Raw deflate: no zlib or gzip header.
  static std::vector<std::uint8_t> CompressToByteArrayV1(std::span<const std::uint8_t> bytes);
  static std::vector<std::uint8_t> DecompressToMemoryStreamV1(std::span<const std::uint8_t> bytes);
};

}  // namespace corvend::voxel
