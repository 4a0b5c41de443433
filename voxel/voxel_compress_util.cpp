/*
 * Packs and unpacks world payloads in two formats: V2 is zstd, V1 is raw deflate. The two are not
 * interchangeable and nothing here detects which one was used, so the caller must pick the
 * matching pair. Both decompressors enforce maxDecompressedBytes and report an oversized result as
 * VoxelFormatError.
 */
#include "voxel/voxel_compress_util.h"

#include <zlib.h>

#include <string>

#include "content/zstd/zstd.h"
#include "platform/engine/application.h"
#include "voxel/voxel_binary.h"

namespace corvend::voxel {

namespace {

// Output grows by this much per step, so a stream can overshoot the limit by at most one block
// before it is stopped.
constexpr std::size_t kBlock = 64 * 1024;

[[noreturn]] void TooLarge() {
  throw VoxelFormatError("Decompressed world payload is larger than the limit of " +
                         std::to_string(VoxelCompressUtil::maxDecompressedBytes) + " bytes");
}

}  // namespace

std::vector<std::uint8_t> VoxelCompressUtil::CompressToByteArrayV2(std::span<const std::uint8_t> bytes) {
  content::Zstd zstd(kScratchBufferSize, maxDecompressedBytes);
  // Play mode favors speed, other modes the smallest result. Decompression does not need to know
  // the level.
  const int level = engine::Application::isPlaying() ? content::Zstd::DefaultCompressionLevel()
                                                     : content::Zstd::MaxCompressionLevel();
  return zstd.Compress(bytes, level);
}

std::vector<std::uint8_t> VoxelCompressUtil::DecompressToMemoryStreamV2(std::span<const std::uint8_t> bytes) {
  bool declared = true;
  try {
    // Checks the declared size before any output is allocated. The error thrown here must not
    // derive from ZstdException, or the handler below would swallow it.
    if (content::Zstd::GetDecompressionBound(bytes) > maxDecompressedBytes) TooLarge();
  } catch (const content::ZstdException&) {
    declared = false;  // no content size in the header (or no valid header): streamed below
  }
  if (declared) {
    content::Zstd zstd(kScratchBufferSize, maxDecompressedBytes);
    return zstd.Decompress(bytes);
  }
  content::MemorySource source(bytes);
  content::ZstdDecompressStream stream(source);
  std::vector<std::uint8_t> out;
  for (;;) {
    const std::size_t at = out.size();
    out.resize(at + kBlock);
    const std::size_t n = stream.Read(std::span(out).subspan(at));
    // Trims the block to what was read, so out holds only real data; a read of 0 ends the stream.
    out.resize(at + n);
    if (n == 0) break;
    if (out.size() > maxDecompressedBytes) TooLarge();
  }
  return out;
}

std::vector<std::uint8_t> VoxelCompressUtil::CompressToByteArrayV1(std::span<const std::uint8_t> bytes) {
  z_stream z{};
  // Negative window bits mean raw deflate with a 32 KiB window, without header or checksum;
  // inflate must use the same value.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw VoxelFormatError("deflate could not start");
  // deflateBound gives the worst case, so a single Z_FINISH call can complete the stream.
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(bytes.size())));
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw VoxelFormatError("deflate failed");
  return out;
}

std::vector<std::uint8_t> VoxelCompressUtil::DecompressToMemoryStreamV1(std::span<const std::uint8_t> bytes) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw VoxelFormatError("inflate could not start");
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  std::vector<std::uint8_t> out;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    const std::size_t at = out.size();
    out.resize(at + kBlock);
    z.next_out = out.data() + at;
    z.avail_out = static_cast<uInt>(kBlock);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(at + (kBlock - z.avail_out));
    if (rc == Z_STREAM_END) break;
    // Input used up with output space left means the stream was cut short. If the block is full
    // instead, more output may be pending, so the loop goes on. Empty input ends here too.
    if (rc != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) {
      const std::string why = rc == Z_OK || rc == Z_BUF_ERROR ? "the data ends inside the stream"
                                                              : (z.msg ? z.msg : "error " + std::to_string(rc));
      inflateEnd(&z);
      throw VoxelFormatError("Invalid deflate data: " + why);
    }
    if (out.size() > maxDecompressedBytes) {
      // z_stream has no destructor, so its state is freed before each throw.
      inflateEnd(&z);
      TooLarge();
    }
  }
  inflateEnd(&z);
  // The final block leaves the loop before the check inside it, so the limit is tested once more.
  if (out.size() > maxDecompressedBytes) TooLarge();
  return out;
}

}  // namespace corvend::voxel
