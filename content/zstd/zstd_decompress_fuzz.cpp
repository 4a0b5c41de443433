// Compressed data of untrusted origin (compiled scripts from a server, saved worlds): the
// one-shot form under a small limit, the caller-buffer form and the stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "content/zstd/zstd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using corvend::content::Zstd;
  const std::span<const std::uint8_t> input(data, size);
  static Zstd zstd(64 * 1024, 1u << 20);
  try {
    const std::vector<std::uint8_t> out = zstd.Decompress(input);
    if (out.size() != Zstd::GetDecompressionBound(input)) __builtin_trap();
  } catch (const corvend::content::ZstdException&) {
  }
  std::vector<std::uint8_t> room(4096);
  try {
    if (zstd.Decompress(input, room) > room.size()) __builtin_trap();
  } catch (const corvend::content::ZstdException&) {
  }
  corvend::content::MemorySource source(input);
  corvend::content::ZstdDecompressStream stream(source);
  std::vector<std::uint8_t> piece(777);
  std::size_t total = 0;
  try {
    while (std::size_t n = stream.Read(piece)) {
      if (n > piece.size()) __builtin_trap();
      total += n;
      if (total > (8u << 20)) break;  // a valid high-ratio stream: enough shown
    }
  } catch (const corvend::content::ZstdStreamException&) {
  }
  return 0;
}
