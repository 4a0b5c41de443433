/*
 * Turns image bytes into engine textures. LoadFromBytes picks a reader by the lowercased
 * extension, names the result, and turns a thrown Failure or standard exception into a logged
 * error and null. BMP, TGA and uncompressed DDS become top-down RGBA bytes that FromTopDownRgba
 * flips into the engine's row order, while DXT blocks and crunched files are handed over as they
 * are. Loading by path reads the file and forwards to LoadFromBytes; SetNormalMap is a separate
 * step on a finished texture.
 */
#include "voxel/texture_loader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "platform/engine/debug.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// The stb_image decoders refuse a longer side by themselves, in addition to CheckSize.
#define STBI_MAX_DIMENSIONS 16384
// Compiles the library's assertions out, so that odd input cannot abort the process through one of
// them.
#define STBI_ASSERT(x) ((void)0)
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuseless-cast"
#endif
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace corvend::voxel {

namespace {

using engine::Ref;
using engine::Texture;
using engine::Texture2D;

// Thrown by the readers and caught in LoadFromBytes, which puts the reason after "because" in the
// log, so a reason is worded as a clause.
struct Failure {
  std::string reason;
};

// Lowest byte first, whatever the host's own order: 7C 00 00 00 gives 124. There is no bounds
// check, so the caller must know that four bytes are there.
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Works in 64 bits so the product cannot wrap: 16384 x 16384 at 4 bytes is 1,073,741,824. A
// negative int cast to this type turns into a huge value and is refused as well.
void CheckSize(std::uint64_t width, std::uint64_t height, std::uint64_t bytesPerPixel) {
  if (width == 0 || height == 0 || width > static_cast<std::uint64_t>(Texture::kMaxSize) ||
      height > static_cast<std::uint64_t>(Texture::kMaxSize))
    throw Failure{"its size " + std::to_string(width) + " x " + std::to_string(height) + " is not 1 to " +
                  std::to_string(Texture::kMaxSize) + " on each side"};
  if (width * height * bytesPerPixel > Texture::kMaxBytes)
    throw Failure{"it needs more than the " + std::to_string(Texture::kMaxBytes) + " bytes a texture may take"};
}

// Rows top-down RGBA into a texture (the engine's rows run bottom-up).
Ref<Texture2D> FromTopDownRgba(const std::uint8_t* pixels, int width, int height) {
  auto t = engine::MakeRef<Texture2D>(width, height, engine::TextureFormat::RGBA32, false, true);
  std::vector<engine::Color32> colours(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Engine row y is source row height - 1 - y, so with height 2 row 0 comes from source row 1. A
    // source row is width * 4 bytes.
    const std::uint8_t* row = pixels + static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(width) * 4;
    for (int x = 0; x < width; ++x, row += 4)
      colours[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          engine::Color32(row[0], row[1], row[2], row[3]);
  }
  t->SetPixels32(colours);
  t->Apply(false);
  return t;
}

std::uint32_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8);
}

// The decoder reads past the end of a short file as zeros, so a header alone could make
// it fill a huge image: the file must hold at least what its pixels take (run-length
// forms: what their longest runs can cover).
void CheckPixelData(std::span<const std::uint8_t> b, bool bmp, std::uint64_t width, std::uint64_t height) {
  const std::uint64_t pixels = width * height, size = b.size();
  std::uint64_t need = 0;
  bool runLength = false;
  if (bmp) {
    // 30 bytes reach the end of the bit count at offset 28, the last field read here without a
    // further length test.
    if (b.size() < 30) throw Failure{"its header is not valid"};
    const std::uint32_t dib = Le32(b, 14);
    // A header size of 12 marks the old short BMP header, which keeps its bit count at 24 instead
    // of 28.
    const std::uint64_t bpp = dib == 12 ? Le16(b, 24) : Le16(b, 28);
    // The compression field exists from the 40-byte header on; values 1 and 2 are the run-length
    // forms.
    const std::uint32_t compression = dib >= 40 && b.size() >= 34 ? Le32(b, 30) : 0;
    runLength = compression == 1 || compression == 2;
    // Offset of the pixels plus rows padded to four bytes. Two 24-bit pixels are 48 bits, (48 +
    // 31) / 32 = 2 words or 8 bytes a row, so two rows after offset 54 need 70 bytes.
    need = static_cast<std::uint64_t>(Le32(b, 10)) + ((width * bpp + 31) / 32) * 4 * height;
  } else {
    const std::uint32_t type = b[2];
    const std::uint64_t bytesPerPixel = (static_cast<std::uint64_t>(b[16]) + 7) / 8;
    runLength = type >= 9;
    // The 18-byte header, the id text and the colour map come before the pixels. Bit counts are
    // rounded up to whole bytes, so 15 bits take 2. A plain 2 x 2 file at 32 bits needs 18 + 16 =
    // 34 bytes.
    need = 18 + static_cast<std::uint64_t>(b[0]) + Le16(b, 5) * ((static_cast<std::uint64_t>(b[7]) + 7) / 8) +
           pixels * bytesPerPixel;
  }
  // A run-length file is allowed up to 256 pixels for each of its bytes: 16384 x 16384 is
  // 268,435,456 pixels and so needs at least 1,048,576 bytes.
  if (runLength ? pixels > size * 256 : size < need) throw Failure{"its pixel data is truncated"};
}

Ref<Texture2D> ReadStb(std::span<const std::uint8_t> bytes, bool bmp) {
  // stb_image takes the length as an int, so a larger size would not survive the cast below.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw Failure{"the file is too large"};
  int w = 0, h = 0, channels = 0;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  // The header first: the size is checked before any pixel memory is taken.
  if (!stbi_info_from_memory(data, length, &w, &h, &channels)) throw Failure{"its header is not valid"};
  CheckSize(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), 4);
  CheckPixelData(bytes, bmp, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
  // The 4 asks for RGBA whatever the file holds, which is the layout FromTopDownRgba expects.
  stbi_uc* pixels = stbi_load_from_memory(data, length, &w, &h, &channels, 4);
  if (pixels == nullptr) throw Failure{std::string("it cannot be decoded (") + stbi_failure_reason() + ")"};
  Ref<Texture2D> t;
  // The pixels are stb_image's allocation and must be freed on both ways out, also when making the
  // texture throws.
  try {
    t = FromTopDownRgba(pixels, w, h);
  } catch (...) {
    stbi_image_free(pixels);
    throw;
  }
  stbi_image_free(pixels);
  return t;
}

// DDS: uncompressed 24/32-bit (by channel masks), DXT1 and DXT5 (blocks as stored).
Ref<Texture2D> ReadDds(std::span<const std::uint8_t> b) {
  // Four magic bytes and the 124-byte header. Once this length is known to be there, the fixed
  // offsets read below are all in range.
  constexpr std::size_t kHeader = 128;
  if (b.size() < kHeader || std::memcmp(b.data(), "DDS ", 4) != 0) throw Failure{"it has no DDS header"};
  if (Le32(b, 4) != 124 || Le32(b, 76) != 32) throw Failure{"its header sizes are not valid"};
  const std::uint32_t height = Le32(b, 12), width = Le32(b, 16);
  const std::uint32_t mipCount = std::max<std::uint32_t>(1, Le32(b, 28));
  const std::uint32_t pfFlags = Le32(b, 80), fourCC = Le32(b, 84), bits = Le32(b, 88);
  // Four bytes a pixel is what the uncompressed form expands to; DXT1 and DXT5 take less.
  CheckSize(width, height, 4);
  const std::span<const std::uint8_t> body = b.subspan(kHeader);
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  if (pfFlags & 0x4) {  // compressed
    engine::TextureFormat format;
    if (fourCC == 0x31545844u)  // "DXT1"
      format = engine::TextureFormat::DXT1;
    else if (fourCC == 0x35545844u)  // "DXT5"
      format = engine::TextureFormat::DXT5;
    else
      throw Failure{"its compression is not DXT1 or DXT5"};
    // A file with only part of its mip chain is loaded as its top level alone.
    const bool mips = mipCount > 1 && static_cast<int>(mipCount) >= Texture::FullMipCount(w, h);
    auto t = engine::MakeRef<Texture2D>(w, h, format, mips, true);
    // The new texture tells how many bytes it holds, so no block arithmetic is needed here. Bytes
    // beyond that are ignored.
    const std::size_t need = t->GetRawTextureData().size();
    if (body.size() < need) throw Failure{"its pixel data is truncated"};
    t->LoadRawTextureData(body.first(need));
    return t;
  }
  if (!(pfFlags & 0x40) || (bits != 24 && bits != 32)) throw Failure{"its pixel format is not 24- or 32-bit RGB"};
  // Without the alpha flag 0x1 the alpha mask is 0, which channel turns into 255, fully opaque.
  const std::uint32_t masks[4] = {Le32(b, 92), Le32(b, 96), Le32(b, 100), (pfFlags & 0x1) ? Le32(b, 104) : 0};
  const std::size_t bpp = bits / 8;
  const std::size_t need = static_cast<std::size_t>(width) * height * bpp;
  if (body.size() < need) throw Failure{"its pixel data is truncated"};
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  auto channel = [](std::uint32_t pixel, std::uint32_t mask) -> std::uint8_t {
    // This test has to come first, since __builtin_ctz has no defined result for 0.
    if (mask == 0) return 255;
    // Moves the field down to bit 0 and scales it to 0-255. Mask 0xF800 gives shift 11 and max 31,
    // so a field of 16 becomes 16 * 255 / 31 = 131.
    const int shift = __builtin_ctz(mask);
    const std::uint32_t max = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255u / max);
  };
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    std::uint32_t pixel = 0;
    // Lowest byte first: 0, 0, 255, 255 gives 0xFFFF0000, which the usual ARGB masks read as
    // opaque red.
    for (std::size_t k = 0; k < bpp; ++k) pixel |= static_cast<std::uint32_t>(body[i * bpp + k]) << (8 * k);
    for (int c = 0; c < 4; ++c) rgba[i * 4 + static_cast<std::size_t>(c)] = channel(pixel, masks[c]);
  }
  return FromTopDownRgba(rgba.data(), w, h);
}

// Logs its own wording and returns null instead of throwing Failure, so LoadFromBytes adds no
// second message.
Ref<Texture2D> ReadCrn(std::span<const std::uint8_t> b, const std::string& name, const std::string& path) {
  auto refuse = [&](const std::string& why) {
    engine::Debug::LogError("Could not load crunched texture " + name + " because " + why + ": " + path);
    return Ref<Texture2D>();
  };
  if (b.size() < TextureLoader::kCrnHeaderBytes) return refuse("its header is truncated");
  // The sides are stored high byte first, unlike the DDS fields: bytes 1 and 44 give 256 + 44 =
  // 300.
  const int width = (b[12] << 8) | b[13], height = (b[14] << 8) | b[15];
  if (width == 0 || height == 0 || width > Texture::kMaxSize || height > Texture::kMaxSize)
    return refuse("its size " + std::to_string(width) + " x " + std::to_string(height) + " is not valid");
  engine::TextureFormat format;
  switch (b[18]) {
    case 0: format = engine::TextureFormat::DXT1Crunched; break;
    case 2: format = engine::TextureFormat::DXT5Crunched; break;
    case 12: format = engine::TextureFormat::ETC2_RGBA8Crunched; break;
    default:
      engine::Debug::LogError("Could not load crunched texture " + name + " because its format is not supported (" +
                              std::to_string(b[18]) + "): " + path);
      return nullptr;
  }
  auto t = engine::MakeRef<Texture2D>(width, height, format, true, true);
  if (!t->LoadRawTextureData(b)) return refuse("its payload is too large");
  return t;
}

// The lambda takes unsigned char because tolower is undefined for the negative values a plain char
// can hold.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

Ref<Texture2D> TextureLoader::LoadFromBytes(std::span<const std::uint8_t> bytes, std::string extension,
                                           const std::string& name, const std::string& path) {
  // ".BMP" and ".bmp" take the same branch; the leading dot is part of the match.
  extension = Lower(std::move(extension));
  Ref<Texture2D> t;
  try {
    if (extension == ".bmp" || extension == ".tga") {
      t = ReadStb(bytes, extension == ".bmp");
    } else if (extension == ".png" || extension == ".jpg" || extension == ".jpeg") {
      // LoadImage fills this small texture from the encoded bytes. It is not told the extension,
      // so PNG and JPG can share the branch.
      t = engine::MakeRef<Texture2D>(1, 1);
      std::string error;
      if (!t->LoadImage(bytes, false, &error)) throw Failure{error};
    } else if (extension == ".dds") {
      t = ReadDds(bytes);
    } else if (extension == ".crn") {
      t = ReadCrn(bytes, name, path);
    } else {
      engine::Debug::LogError("Could not load texture " + name + " because its format is not supported : " + path);
      return nullptr;
    }
  } catch (const Failure& f) {
    engine::Debug::LogError("Could not load texture " + name + " because " + f.reason + ": " + path);
    return nullptr;
  } catch (const std::exception& e) {
    // Standard exceptions, such as a failed allocation, end like a Failure, so the caller gets
    // null.
    engine::Debug::LogError("Could not load texture " + name + " because " + e.what() + ": " + path);
    return nullptr;
  }
  // ReadCrn can return null without throwing, hence the test.
  if (t) t->SetName(name);
  return t;
}

Ref<Texture2D> TextureLoader::LoadTexture(const std::string& path) {
  std::error_code ec;
  // A missing file gives null without a log entry. The error_code forms report through ec instead
  // of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  const auto size = std::filesystem::file_size(path, ec);
  const std::filesystem::path p(path);
  // Tested before the read, so an oversized file is not brought into memory.
  if (ec || size > Texture::kMaxBytes) {
    engine::Debug::LogError("Could not load texture " + p.stem().string() + " because the file is too large: " + path);
    return nullptr;
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return LoadFromBytes(bytes, p.extension().string(), p.stem().string(), path);
}

Ref<Texture2D> TextureLoader::LoadTexture(std::span<const std::uint8_t> bytes, TextureFormat format) {
  switch (format) {
    case TextureFormat::DDS: return LoadFromBytes(bytes, ".dds", "", "");
    case TextureFormat::TGA: return LoadFromBytes(bytes, ".tga", "", "");
    case TextureFormat::BMP: return LoadFromBytes(bytes, ".bmp", "", "");
    case TextureFormat::PNG:
    case TextureFormat::JPG: return LoadFromBytes(bytes, ".png", "", "");
    // CRN ends here, with null and no log entry; crunched bytes go through LoadFromBytes with
    // ".crn".
    default: return nullptr;
  }
}

void TextureLoader::SetNormalMap(engine::Texture2D& texture) {
  std::vector<engine::Color> pixels = texture.GetPixels();
  // A crunched texture gives no pixels and is left unchanged.
  if (pixels.empty()) return;
  for (engine::Color& c : pixels) {
    // Old red is saved before it is overwritten: (0.2, 0.6, 0.4, 1) becomes (0.6, 0.6, 0.4, 0.2).
    const float r = c.r;
    c.r = c.g;
    c.a = r;
  }
  texture.SetPixels(pixels);
  texture.Apply(true);
}

}  // namespace corvend::voxel
