#pragma once

// Image files by extension for the block registry's disk textures: BMP and TGA (stb_image,
// only those two), DDS (uncompressed 24/32-bit, DXT1, DXT5), PNG and JPG (the engine's
// codec) and crunched textures (".crn": only the header is read; the texture holds the
// whole file as its opaque payload, since no crunch decoder is at hand). Sizes are checked
// against Texture::kMaxSize and kMaxBytes before any pixel memory is taken; bad files log
// why and give null.

#include <cstdint>
#include <span>
#include <string>

#include "platform/engine/media/texture2d.h"

namespace corvend::voxel {

class TextureLoader {
 public:
  enum class TextureFormat { DDS = 0, TGA = 1, BMP = 2, PNG = 3, JPG = 4, CRN = 5 };

  static constexpr std::size_t kCrnHeaderBytes = 19;

  // Null for a missing file or a file that is not a supported image.
  static engine::Ref<engine::Texture2D> LoadTexture(const std::string& path);
  static engine::Ref<engine::Texture2D> LoadTexture(std::span<const std::uint8_t> bytes, TextureFormat format);
  // The loader's core: `name` and `path` only go into messages.
  static engine::Ref<engine::Texture2D> LoadFromBytes(std::span<const std::uint8_t> bytes, std::string extension,
                                                      const std::string& name, const std::string& path);
  // Red takes the old green and alpha the old red; the texture is applied with mips.
  static void SetNormalMap(engine::Texture2D& texture);
};

}  // namespace corvend::voxel
