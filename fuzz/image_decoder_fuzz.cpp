// Texture image decoding (PNG and JPG) of untrusted bytes.
#include "platform/engine/media/image_codec.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  corvend::engine::ImageDecodeLimits limits;
  limits.maxPixels = 4096ull * 4096ull;  // keeps the fuzzer under its memory limit
  auto result = corvend::engine::ImageCodec::Decode({data, size}, limits);
  if (result.ok && result.image.pixels.size() !=
                       static_cast<std::size_t>(result.image.width) * result.image.height *
                           result.image.channels)
    __builtin_trap();
  return 0;
}
