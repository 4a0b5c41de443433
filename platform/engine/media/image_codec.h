#pragma once
// PNG and JPG encoding and decoding of 8-bit images (libpng, libjpeg).
// Image bytes come from outside (downloads, files, the network): decoding checks the
// header against a size cap before allocating and never crashes on malformed input.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvend::engine {

enum class ImageFileType { Unknown, Png, Jpg };

// Limits applied to an image's header before any pixel memory is taken.
struct ImageDecodeLimits {
  static constexpr std::uint32_t kDefaultMaxSide = 16384;          // the largest texture side
  static constexpr std::uint64_t kDefaultMaxPixels = 8192ull * 8192ull;  // 256 MiB as RGBA
  std::uint32_t maxWidth = kDefaultMaxSide;
  std::uint32_t maxHeight = kDefaultMaxSide;
  std::uint64_t maxPixels = kDefaultMaxPixels;
};

// Pixels in file order: the first row is the top of the picture.
struct DecodedImage {
  int width = 0;
  int height = 0;
  int channels = 0;  // 3 (RGB) or 4 (RGBA)
  std::vector<std::uint8_t> pixels;
};

struct ImageDecodeResult {
  bool ok = false;
  ImageFileType type = ImageFileType::Unknown;
  DecodedImage image;
  std::string error;  // what failed, when !ok
};

class ImageCodec {
 public:
  static constexpr int kDefaultJpgQuality = 75;

  static ImageFileType DetectType(std::span<const std::uint8_t> bytes);

  // PNG keeps its alpha (always 4 channels); JPG decodes to 3 channels.
  static ImageDecodeResult Decode(std::span<const std::uint8_t> bytes,
                                  const ImageDecodeLimits& limits = {});

  // `pixels` has width * height * channels bytes in file order (top row first);
  // channels is 3 or 4. An empty result means the arguments were not a valid image.
  static std::vector<std::uint8_t> EncodePng(std::span<const std::uint8_t> pixels, int width,
                                             int height, int channels);
  // JPG has no alpha: a 4-channel input drops it. quality is clamped to 1..100.
  static std::vector<std::uint8_t> EncodeJpg(std::span<const std::uint8_t> pixels, int width,
                                             int height, int channels,
                                             int quality = kDefaultJpgQuality);
};

}  // namespace corvend::engine
