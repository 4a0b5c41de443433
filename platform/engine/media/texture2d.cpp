/*
 * Keeps textures, render targets and sprites in ordinary memory and does their pixel work on the
 * CPU. A Texture2D holds one byte vector with its mip levels back to back, largest first; colour
 * access passes through Decode and Encode, while raw loads and some fast paths handle the bytes
 * directly. A RenderTexture starts as a mere fill colour and gets storage at its first write, so
 * writers run EnsurePixels before Store. Blits, screen captures and ReadPixels meet in one shared
 * state with the active target, the pool of temporaries and the software frame. Row 0 is the
 * bottom row, so image encoding and loading flip rows. Edits to level 0 reach the smaller levels
 * when Apply rebuilds them.
 */
#include "platform/engine/media/texture2d.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/engine/debug.h"
#include "platform/engine/media/detail/media_log.h"

namespace corvend::engine {
namespace {

std::uint16_t FloatToHalf(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  const std::uint32_t sign = (x >> 16) & 0x8000;
  const int exponent = static_cast<int>((x >> 23) & 0xFF) - 127 + 15;
  std::uint32_t mantissa = x & 0x7FFFFF;
  // Infinity has a zero mantissa and NaN a nonzero one. Setting bit 0x200 keeps a NaN a NaN even
  // when its payload sits in the bits that are cut off.
  if (((x >> 23) & 0xFF) == 0xFF) return static_cast<std::uint16_t>(sign | 0x7C00 | (mantissa ? 0x200 : 0));
  // Magnitudes from 65536 up have no finite half and become infinity.
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7C00);
  if (exponent <= 0) {
    // Below 2^-25 even rounding up cannot reach the smallest subnormal half, so only the sign
    // survives.
    if (exponent < -10) return static_cast<std::uint16_t>(sign);
    // A subnormal half has no implied leading one, so the float's hidden bit must be made explicit
    // before the shift. 2^-15 gives exponent 0 and shift 14, and 0x800000 >> 14 is 512, which
    // reads back as 512 * 2^-24.
    mantissa |= 0x800000;
    const int shift = 14 - exponent;
    std::uint32_t half = mantissa >> shift;
    // The last bit shifted out decides the rounding. 2^-25 shifts to 0 with that bit set, so it
    // becomes 1, the smallest subnormal. A carry out of ten bits lands on the smallest normal
    // half, which is the right value.
    if ((mantissa >> (shift - 1)) & 1) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = sign | (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
  if (mantissa & 0x1000) ++half;  // round half up; carries into the exponent correctly
  return static_cast<std::uint16_t>(half);
}

float HalfToFloat(std::uint16_t h) {
  const std::uint32_t sign = (h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1F;
  const std::uint32_t mantissa = h & 0x3FF;
  std::uint32_t x;
  if (exponent == 0) {
    if (mantissa == 0) {
      x = sign;
    } else {
      // Subnormal halves count in steps of 2^-24. They are normal numbers as floats, so ldexp
      // builds them instead of a plain move of bits.
      const float f = std::ldexp(static_cast<float>(mantissa), -24);
      return sign ? -f : f;
    }
  } else if (exponent == 31) {
    // Infinity and NaN keep their mantissa, so a NaN does not turn into infinity.
    x = sign | 0x7F800000 | (mantissa << 13);
  } else {
    // 112 is the difference of the two biases, 127 - 15. The half 0x3C00 has exponent 15, which
    // gives 127 and so 1.0f.
    x = sign | ((exponent + 112) << 23) | (mantissa << 13);
  }
  float f;
  std::memcpy(&f, &x, 4);
  return f;
}

// Rounds half away from zero as lround does, without the library call (atlas packing
// converts tens of millions of channels).
std::uint8_t Byte(float v) {
  const float y = Mathf::Clamp01(v) * 255.0f;
  // The test is negated because a comparison with NaN is false; casting a NaN to int below would
  // be undefined.
  if (!(y > 0.0f)) return 0;  // NaN too
  const int i = static_cast<int>(y);
  // Adds one when the cut-off fraction is at least a half: 0.5 scales to 127.5, i is 127 and the
  // result is 128.
  return static_cast<std::uint8_t>(i + (y - static_cast<float>(i) >= 0.5f ? 1 : 0));
}
// Byte undoes this exactly for all 256 values, so decoding and encoding an 8-bit channel does not
// drift.
float Unit(std::uint8_t v) { return v / 255.0f; }
std::uint8_t Nibble(float v) { return static_cast<std::uint8_t>(std::lround(Mathf::Clamp01(v) * 15.0f)); }
std::uint16_t Word(float v) { return static_cast<std::uint16_t>(std::lround(Mathf::Clamp01(v) * 65535.0f)); }

void PutFloat(std::uint8_t* p, float v) { std::memcpy(p, &v, 4); }
// The bytes are copied instead of casting the pointer, since p points into a byte buffer and need
// not meet float's alignment or aliasing rules.
float GetFloat(const std::uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
void PutHalf(std::uint8_t* p, float v) {
  const std::uint16_t h = FloatToHalf(v);
  std::memcpy(p, &h, 2);
}
float GetHalf(const std::uint8_t* p) {
  std::uint16_t h;
  std::memcpy(&h, p, 2);
  return HalfToFloat(h);
}

// Turns one stored pixel into a Color. Colour channels the format lacks read as 0 and a missing
// alpha as 1, except Alpha8, which reads as white with that alpha. Block formats have no
// single-pixel address and end in the default; callers test readability first. The caller must
// supply bytesPerPixel valid bytes at p.
Color Decode(TextureFormat f, const std::uint8_t* p) {
  switch (f) {
    case TextureFormat::Alpha8: return {1, 1, 1, Unit(p[0])};
    case TextureFormat::R8: return {Unit(p[0]), 0, 0, 1};
    case TextureFormat::RG16: return {Unit(p[0]), Unit(p[1]), 0, 1};
    case TextureFormat::R16: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return {v / 65535.0f, 0, 0, 1};
    }
    case TextureFormat::RGB24: return {Unit(p[0]), Unit(p[1]), Unit(p[2]), 1};
    case TextureFormat::RGBA32: return {Unit(p[0]), Unit(p[1]), Unit(p[2]), Unit(p[3])};
    case TextureFormat::ARGB32: return {Unit(p[1]), Unit(p[2]), Unit(p[3]), Unit(p[0])};
    case TextureFormat::BGRA32: return {Unit(p[2]), Unit(p[1]), Unit(p[0]), Unit(p[3])};
    case TextureFormat::RGB565: {
      // The packed 16-bit formats are assembled low byte first by hand, so their layout does not
      // depend on the host. Bytes 00 F8 give 0xF800, which is pure red. Encode must write the same
      // order.
      const std::uint16_t v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
      return {((v >> 11) & 31) / 31.0f, ((v >> 5) & 63) / 63.0f, (v & 31) / 31.0f, 1};
    }
    case TextureFormat::RGBA4444: {
      const std::uint16_t v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
      return {((v >> 12) & 15) / 15.0f, ((v >> 8) & 15) / 15.0f, ((v >> 4) & 15) / 15.0f, (v & 15) / 15.0f};
    }
    case TextureFormat::ARGB4444: {
      const std::uint16_t v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
      return {((v >> 8) & 15) / 15.0f, ((v >> 4) & 15) / 15.0f, (v & 15) / 15.0f, ((v >> 12) & 15) / 15.0f};
    }
    case TextureFormat::RHalf: return {GetHalf(p), 0, 0, 1};
    case TextureFormat::RGHalf: return {GetHalf(p), GetHalf(p + 2), 0, 1};
    case TextureFormat::RGBAHalf: return {GetHalf(p), GetHalf(p + 2), GetHalf(p + 4), GetHalf(p + 6)};
    case TextureFormat::RFloat: return {GetFloat(p), 0, 0, 1};
    case TextureFormat::RGFloat: return {GetFloat(p), GetFloat(p + 4), 0, 1};
    case TextureFormat::RGBAFloat: return {GetFloat(p), GetFloat(p + 4), GetFloat(p + 8), GetFloat(p + 12)};
    default: return {};
  }
}

// Inverse of Decode for the channels a format has; the others are dropped. Integer formats clamp
// to 0..1 and round, so a value read back may differ from the one written. Unsupported formats
// write nothing.
void Encode(TextureFormat f, const Color& c, std::uint8_t* p) {
  switch (f) {
    case TextureFormat::Alpha8: p[0] = Byte(c.a); break;
    case TextureFormat::R8: p[0] = Byte(c.r); break;
    case TextureFormat::RG16: p[0] = Byte(c.r); p[1] = Byte(c.g); break;
    case TextureFormat::R16: {
      const std::uint16_t v = Word(c.r);
      std::memcpy(p, &v, 2);
      break;
    }
    case TextureFormat::RGB24: p[0] = Byte(c.r); p[1] = Byte(c.g); p[2] = Byte(c.b); break;
    case TextureFormat::RGBA32: p[0] = Byte(c.r); p[1] = Byte(c.g); p[2] = Byte(c.b); p[3] = Byte(c.a); break;
    case TextureFormat::ARGB32: p[0] = Byte(c.a); p[1] = Byte(c.r); p[2] = Byte(c.g); p[3] = Byte(c.b); break;
    case TextureFormat::BGRA32: p[0] = Byte(c.b); p[1] = Byte(c.g); p[2] = Byte(c.r); p[3] = Byte(c.a); break;
    case TextureFormat::RGB565: {
      // Each channel is rounded to its own width before packing. Red (1, 0, 0) gives 31 << 11 =
      // 0xF800, stored as 00 then F8.
      const auto v = static_cast<std::uint16_t>((std::lround(Mathf::Clamp01(c.r) * 31) << 11) |
                                                (std::lround(Mathf::Clamp01(c.g) * 63) << 5) |
                                                std::lround(Mathf::Clamp01(c.b) * 31));
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      break;
    }
    case TextureFormat::RGBA4444: {
      const auto v = static_cast<std::uint16_t>((Nibble(c.r) << 12) | (Nibble(c.g) << 8) | (Nibble(c.b) << 4) | Nibble(c.a));
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      break;
    }
    case TextureFormat::ARGB4444: {
      const auto v = static_cast<std::uint16_t>((Nibble(c.a) << 12) | (Nibble(c.r) << 8) | (Nibble(c.g) << 4) | Nibble(c.b));
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(v >> 8);
      break;
    }
    // Half and float formats are not clamped, so values above 1 and below 0 survive a write.
    case TextureFormat::RHalf: PutHalf(p, c.r); break;
    case TextureFormat::RGHalf: PutHalf(p, c.r); PutHalf(p + 2, c.g); break;
    case TextureFormat::RGBAHalf: PutHalf(p, c.r); PutHalf(p + 2, c.g); PutHalf(p + 4, c.b); PutHalf(p + 6, c.a); break;
    case TextureFormat::RFloat: PutFloat(p, c.r); break;
    case TextureFormat::RGFloat: PutFloat(p, c.r); PutFloat(p + 4, c.g); break;
    case TextureFormat::RGBAFloat: PutFloat(p, c.r); PutFloat(p + 4, c.g); PutFloat(p + 8, c.b); PutFloat(p + 12, c.a); break;
    default: break;
  }
}

// Maps any integer coordinate to a valid index in 0..size - 1. The size must be at least 1, which
// MipWidth and MipHeight guarantee.
int WrapCoord(int v, int size, TextureWrapMode mode) {
  switch (mode) {
    case TextureWrapMode::Clamp: return std::clamp(v, 0, size - 1);
    // The remainder of a negative number is negative in C++, hence the added size: with size 4, -1
    // gives -1, then 3.
    case TextureWrapMode::Repeat: return ((v % size) + size) % size;
    case TextureWrapMode::Mirror: {
      // One period is the row followed by its mirror image. With size 4, coordinate 4 gives 8 - 1
      // - 4 = 3, and -1 becomes 7 and then 0, so edge pixels appear twice in a row.
      const int period = size * 2;
      int m = ((v % period) + period) % period;
      return m < size ? m : period - 1 - m;
    }
    case TextureWrapMode::MirrorOnce: {
      // Reflects once about the left edge and then clamps: with size 4, -1 gives 0, -4 gives 3 and
      // -9 gives 8, which clamps to 3. Writing -1 - v also keeps the lowest int from overflowing.
      const int m = v < 0 ? -1 - v : v;
      return std::clamp(m, 0, size - 1);
    }
  }
  return 0;
}

// State shared by render targets, blits and captures. The active pointer owns nothing, while pool
// and frame hold references. frameClear lives apart from the frame so that it outlasts a SetSize.
struct GraphicsState {
  RenderTexture* active = nullptr;
  std::vector<std::pair<Ref<RenderTexture>, bool>> pool;  // (target, in use)
  Ref<RenderTexture> frame;
  Color frameClear{0.0f, 0.0f, 0.0f, 1.0f};
  int blits = 0;
};

// Built on first use, so it does not depend on the order in which static objects of other source
// files are initialised.
GraphicsState& G() {
  static GraphicsState state;
  return state;
}

// Size of the frame when something asks for it before SetSize was called.
constexpr int kDefaultFrameWidth = 1920;
constexpr int kDefaultFrameHeight = 1080;

}  // namespace

// Central table that storage sizes and access checks rely on. Per-pixel formats set bytesPerPixel
// and leave blockBytes 0; compressed ones do the reverse and count bytes per 4 x 4 block. A new
// format needs an entry here as well as in Decode and Encode.
TextureFormatInfo GetTextureFormatInfo(TextureFormat f) {
  switch (f) {
    case TextureFormat::Alpha8:
    case TextureFormat::R8: return {1, 0, true};
    case TextureFormat::RG16:
    case TextureFormat::R16:
    case TextureFormat::RGB565:
    case TextureFormat::RGBA4444:
    case TextureFormat::ARGB4444:
    case TextureFormat::RHalf: return {2, 0, true};
    case TextureFormat::RGB24: return {3, 0, true};
    case TextureFormat::RGBA32:
    case TextureFormat::ARGB32:
    case TextureFormat::BGRA32:
    case TextureFormat::RGHalf:
    case TextureFormat::RFloat: return {4, 0, true};
    case TextureFormat::RGBAHalf:
    case TextureFormat::RGFloat: return {8, 0, true};
    case TextureFormat::RGBAFloat: return {16, 0, true};
    case TextureFormat::DXT1:
    // Crunched formats carry a block size too. It marks them as known to the constructor and to
    // Reinitialize, but Allocate does not size their storage from it.
    case TextureFormat::DXT1Crunched: return {0, 8, false};
    case TextureFormat::DXT5:
    case TextureFormat::DXT5Crunched:
    case TextureFormat::ETC2_RGBA8:
    case TextureFormat::ETC2_RGBA8Crunched: return {0, 16, false};
  }
  // An entry with neither size marks an unknown format; the Texture2D constructor then falls back
  // to RGBA32, and Reinitialize refuses.
  return {};
}

const char* TextureFormatName(TextureFormat f) {
  switch (f) {
    case TextureFormat::Alpha8: return "Alpha8";
    case TextureFormat::ARGB4444: return "ARGB4444";
    case TextureFormat::RGB24: return "RGB24";
    case TextureFormat::RGBA32: return "RGBA32";
    case TextureFormat::ARGB32: return "ARGB32";
    case TextureFormat::RGB565: return "RGB565";
    case TextureFormat::R16: return "R16";
    case TextureFormat::DXT1: return "DXT1";
    case TextureFormat::DXT5: return "DXT5";
    case TextureFormat::RGBA4444: return "RGBA4444";
    case TextureFormat::BGRA32: return "BGRA32";
    case TextureFormat::RHalf: return "RHalf";
    case TextureFormat::RGHalf: return "RGHalf";
    case TextureFormat::RGBAHalf: return "RGBAHalf";
    case TextureFormat::RFloat: return "RFloat";
    case TextureFormat::RGFloat: return "RGFloat";
    case TextureFormat::RGBAFloat: return "RGBAFloat";
    case TextureFormat::DXT1Crunched: return "DXT1Crunched";
    case TextureFormat::DXT5Crunched: return "DXT5Crunched";
    case TextureFormat::ETC2_RGBA8: return "ETC2_RGBA8";
    case TextureFormat::RG16: return "RG16";
    case TextureFormat::R8: return "R8";
    case TextureFormat::ETC2_RGBA8Crunched: return "ETC2_RGBA8Crunched";
  }
  // A value outside the enum still yields a valid string, so the messages built from this name can
  // append it unchecked.
  return "Unknown";
}

// Counts levels until the longer side reaches 1. For 1920 x 1080 the longer side goes 1920, 960,
// 480, 240, 120, 60, 30, 15, 7, 3, 1, which makes 11 levels.
int Texture::FullMipCount(int width, int height) {
  int size = std::max(width, height), count = 1;
  while (size > 1) {
    size >>= 1;
    ++count;
  }
  return count;
}

// --- Texture2D ---------------------------------------------------------------

Texture2D::Texture2D(int width, int height, TextureFormat format, bool mipChain, bool linear)
    : format_(GetTextureFormatInfo(format).bytesPerPixel || GetTextureFormatInfo(format).blockBytes
                  ? format
                  : TextureFormat::RGBA32),
      linear_(linear) {
  // Sizes out of range are clamped here, whereas Reinitialize rejects them. Width, height and
  // level count must be set before Allocate, which computes the storage from them and throws
  // std::length_error when it is too large.
  width_ = std::clamp(width, 1, kMaxSize);
  height_ = std::clamp(height, 1, kMaxSize);
  mipCount_ = mipChain ? FullMipCount(width_, height_) : 1;
  Allocate();
}

// Halves with rounding down but stops at 1: a width of 5 gives 5, 2, 1, 1. The short side of a
// long texture thus stays 1 while the other side goes on shrinking.
int Texture2D::MipWidth(int mip) const { return std::max(1, width_ >> mip); }
int Texture2D::MipHeight(int mip) const { return std::max(1, height_ >> mip); }

// Sums the sizes of the levels before mip. Called with mipCount_ it gives the size of the whole
// chain, which is how Allocate uses it.
std::size_t Texture2D::MipOffset(int mip) const {
  const auto info = GetTextureFormatInfo(format_);
  std::size_t offset = 0;
  for (int m = 0; m < mip; ++m) {
    const std::size_t w = MipWidth(m), h = MipHeight(m);
    // Block formats round each side up to whole blocks. A 5 x 5 DXT1 level takes 2 * 2 * 8 = 32
    // bytes. For RGBA32 at 4 x 4 the offsets of levels 1 and 2 are 64 and 80, and the full chain
    // is 84.
    offset += info.bytesPerPixel ? w * h * info.bytesPerPixel : ((w + 3) / 4) * ((h + 3) / 4) * info.blockBytes;
  }
  return offset;
}

namespace {
// Crunched textures hold their compressed file as an opaque payload of any size.
bool Crunched(TextureFormat f) {
  return f == TextureFormat::DXT1Crunched || f == TextureFormat::DXT5Crunched ||
         f == TextureFormat::ETC2_RGBA8Crunched;
}
}  // namespace

void Texture2D::Allocate() {
  if (Crunched(format_)) {
    // The size of a crunched payload is unknown until LoadRawTextureData brings it, so the texture
    // stays empty until then.
    data_.clear();
    return;
  }
  const std::size_t bytes = MipOffset(mipCount_);
  // Tested before data_ is touched, so after a throw the old bytes are still there. Reinitialize
  // depends on this when it restores its fields.
  if (bytes > kMaxBytes)
    throw std::length_error("Texture2D of " + std::to_string(width_) + " x " + std::to_string(height_) + " " +
                            TextureFormatName(format_) + " needs " + std::to_string(bytes) +
                            " bytes, more than the 1 GiB a texture may take");
  data_.assign(bytes, 0);
}

// Gate for the methods that need pixels on the CPU. The two states that rule out access altogether
// are logged under the caller's name; a mip level out of range is refused without a message.
bool Texture2D::CheckReadable(int mipLevel, const char* what) const {
  if (!readable_) {
    detail::MediaLogError(std::string("Texture '") + name_ + "' is not readable: " + what + " needs its pixels on the CPU.");
    return false;
  }
  if (!GetTextureFormatInfo(format_).readable) {
    detail::MediaLogError(std::string(what) + " is not supported on compressed texture format " + TextureFormatName(format_) + ".");
    return false;
  }
  return mipLevel >= 0 && mipLevel < mipCount_;
}

// Checks nothing: x, y and mip must already be in range and the format must have a bytesPerPixel.
// It sums the earlier levels on each call, so loops over many pixels should fetch a row's address
// once and step from there.
const std::uint8_t* Texture2D::PixelAt(int x, int y, int mip) const {
  const std::size_t w = MipWidth(mip);
  return data_.data() + MipOffset(mip) +
         (static_cast<std::size_t>(y) * w + x) * GetTextureFormatInfo(format_).bytesPerPixel;
}

std::uint8_t* Texture2D::PixelAt(int x, int y, int mip) {
  // Casting const away is legal because this overload runs on a non-const object.
  return const_cast<std::uint8_t*>(static_cast<const Texture2D*>(this)->PixelAt(x, y, mip));
}

// Coordinates outside the level are folded back by the wrap mode of their own axis, so a read that
// passes the gate always hits a pixel.
Color Texture2D::GetPixel(int x, int y, int mipLevel) const {
  if (!CheckReadable(mipLevel, "GetPixel")) return {};
  const int w = MipWidth(mipLevel), h = MipHeight(mipLevel);
  return Decode(format_, PixelAt(WrapCoord(x, w, wrapModeU), WrapCoord(y, h, wrapModeV), mipLevel));
}

Color Texture2D::GetPixelBilinear(float u, float v, int mipLevel) const {
  if (!CheckReadable(mipLevel, "GetPixelBilinear")) return {};
  // Pixel centres lie at half steps, hence the - 0.5. With width 4, u = 0.5 gives fx = 1.5, so
  // pixels 1 and 2 are mixed half and half.
  const float fx = u * MipWidth(mipLevel) - 0.5f, fy = v * MipHeight(mipLevel) - 0.5f;
  // floor is needed because a cast truncates towards zero: at u = 0, fx is -0.5 and the left
  // neighbour must be -1 with weight 0.5. GetPixel then wraps that -1.
  const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
  const float tx = fx - x0, ty = fy - y0;
  const Color bottom = Color::LerpUnclamped(GetPixel(x0, y0, mipLevel), GetPixel(x0 + 1, y0, mipLevel), tx);
  const Color top = Color::LerpUnclamped(GetPixel(x0, y0 + 1, mipLevel), GetPixel(x0 + 1, y0 + 1, mipLevel), tx);
  return Color::LerpUnclamped(bottom, top, ty);
}

void Texture2D::SetPixel(int x, int y, const Color& color, int mipLevel) {
  if (!CheckReadable(mipLevel, "SetPixel")) return;
  // Writes outside the level are ignored, unlike reads in GetPixel, which wrap.
  if (x < 0 || y < 0 || x >= MipWidth(mipLevel) || y >= MipHeight(mipLevel)) return;
  Encode(format_, color, PixelAt(x, y, mipLevel));
}

// The sums are made in 64 bits so that a large offset plus a large size cannot overflow and seem
// to fit. Empty blocks are allowed. The mip level must have been checked before the result is
// used.
bool Texture2D::BlockFits(int x, int y, int blockWidth, int blockHeight, int mipLevel) const {
  return x >= 0 && y >= 0 && blockWidth >= 0 && blockHeight >= 0 &&
         static_cast<long long>(x) + blockWidth <= MipWidth(mipLevel) &&
         static_cast<long long>(y) + blockHeight <= MipHeight(mipLevel);
}

std::vector<Color> Texture2D::GetPixels(int mipLevel) const {
  // Checked before MipWidth is called for the arguments below, since shifting by a negative level
  // would be undefined.
  if (mipLevel < 0 || mipLevel >= mipCount_) return {};
  return GetPixels(0, 0, MipWidth(mipLevel), MipHeight(mipLevel), mipLevel);
}

// Returns colours row by row from the lowest y, the order SetPixels expects. An empty result means
// either a refused read or a block with no area.
std::vector<Color> Texture2D::GetPixels(int x, int y, int blockWidth, int blockHeight, int mipLevel) const {
  if (!CheckReadable(mipLevel, "GetPixels")) return {};
  if (!BlockFits(x, y, blockWidth, blockHeight, mipLevel)) return {};
  // A row's pixels are contiguous: one address per row, not per pixel.
  const std::size_t bpp = static_cast<std::size_t>(GetTextureFormatInfo(format_).bytesPerPixel);
  std::vector<Color> out(static_cast<std::size_t>(blockWidth) * static_cast<std::size_t>(blockHeight));
  Color* o = out.data();
  for (int j = 0; j < blockHeight; ++j) {
    const std::uint8_t* p = PixelAt(x, y + j, mipLevel);
    for (int i = 0; i < blockWidth; ++i, p += bpp) *o++ = Decode(format_, p);
  }
  return out;
}

bool Texture2D::SetPixels(std::span<const Color> colors, int mipLevel) {
  if (mipLevel < 0 || mipLevel >= mipCount_) return false;
  return SetPixels(0, 0, MipWidth(mipLevel), MipHeight(mipLevel), colors, mipLevel);
}

// The block and the exact number of colours are verified before the first write, so a refused call
// leaves the texture unchanged. Only the given level changes.
bool Texture2D::SetPixels(int x, int y, int blockWidth, int blockHeight, std::span<const Color> colors, int mipLevel) {
  if (!CheckReadable(mipLevel, "SetPixels")) return false;
  if (!BlockFits(x, y, blockWidth, blockHeight, mipLevel) ||
      colors.size() != static_cast<std::size_t>(blockWidth) * static_cast<std::size_t>(blockHeight)) {
    detail::MediaLogError("SetPixels: the block or the colour array does not fit texture '" + name_ + "'.");
    return false;
  }
  const std::size_t bpp = static_cast<std::size_t>(GetTextureFormatInfo(format_).bytesPerPixel);
  const Color* in = colors.data();
  for (int j = 0; j < blockHeight; ++j) {
    std::uint8_t* p = PixelAt(x, y + j, mipLevel);
    for (int i = 0; i < blockWidth; ++i, p += bpp) Encode(format_, *in++, p);
  }
  return true;
}

// Takes the detour through float colours so that every readable format works; SetPixels32 does the
// same in the other direction.
std::vector<Color32> Texture2D::GetPixels32(int mipLevel) const {
  const auto colors = GetPixels(mipLevel);
  return {colors.begin(), colors.end()};
}

bool Texture2D::SetPixels32(std::span<const Color32> colors, int mipLevel) {
  std::vector<Color> c(colors.begin(), colors.end());
  return SetPixels(c, mipLevel);
}

namespace {
// Formats whose every channel is one byte: their mips are averaged byte by byte.
bool ByteChannels(TextureFormat f) {
  switch (f) {
    case TextureFormat::Alpha8:
    case TextureFormat::R8:
    case TextureFormat::RG16:
    case TextureFormat::RGB24:
    case TextureFormat::RGBA32:
    case TextureFormat::ARGB32:
    case TextureFormat::BGRA32: return true;
    default: return false;
  }
}
}  // namespace

// Rebuilds each smaller level from the one above it with a 2 x 2 box filter, so the levels must be
// made in rising order. Formats made of whole bytes take the integer path and the other readable
// ones go through Color. Textures without readable pixels keep their levels, but the call is
// counted all the same.
void Texture2D::Apply(bool updateMipmaps, bool makeNoLongerReadable) {
  ++applyCount_;
  if (updateMipmaps && mipCount_ > 1 && ByteChannels(format_) && readable_) {
    const std::size_t bpp = static_cast<std::size_t>(GetTextureFormatInfo(format_).bytesPerPixel);
    std::size_t from = 0;
    for (int m = 1; m < mipCount_; ++m) {
      const int w = MipWidth(m), h = MipHeight(m), pw = MipWidth(m - 1), ph = MipHeight(m - 1);
      // Carrying the offset along gives the same value as MipOffset(m) without summing the levels
      // again.
      const std::size_t to = from + static_cast<std::size_t>(pw) * ph * bpp;
      const std::uint8_t* src = data_.data() + from;
      std::uint8_t* out = data_.data() + to;
      for (int y = 0; y < h; ++y) {
        // The min repeats the last row when the source is only one row high; otherwise row 1 would
        // lie beyond the level. The columns below are treated alike.
        const std::uint8_t* row0 = src + static_cast<std::size_t>(std::min(y * 2, ph - 1)) * pw * bpp;
        const std::uint8_t* row1 = src + static_cast<std::size_t>(std::min(y * 2 + 1, ph - 1)) * pw * bpp;
        for (int x = 0; x < w; ++x, out += bpp) {
          const std::size_t x0 = static_cast<std::size_t>(std::min(x * 2, pw - 1)) * bpp;
          const std::size_t x1 = static_cast<std::size_t>(std::min(x * 2 + 1, pw - 1)) * bpp;
          // Adding 2 before dividing by 4 rounds to nearest: 10, 11, 11 and 11 sum to 43, and 45 /
          // 4 gives 11, where 43 / 4 would give 10.
          for (std::size_t k = 0; k < bpp; ++k)
            out[k] = static_cast<std::uint8_t>((row0[x0 + k] + row0[x1 + k] + row1[x0 + k] + row1[x1 + k] + 2) / 4);
        }
      }
      from = to;
    }
  } else if (updateMipmaps && mipCount_ > 1 && GetTextureFormatInfo(format_).readable && readable_) {
    // Packed, 16-bit, half and float pixels cannot be averaged byte by byte because a channel may
    // share or span bytes. They are decoded, averaged as floats and encoded again.
    for (int m = 1; m < mipCount_; ++m) {
      const int w = MipWidth(m), h = MipHeight(m), pw = MipWidth(m - 1), ph = MipHeight(m - 1);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          Color sum;
          int n = 0;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
              const int sx = std::min(x * 2 + dx, pw - 1), sy = std::min(y * 2 + dy, ph - 1);
              sum = sum + Decode(format_, PixelAt(sx, sy, m - 1));
              // Reaches 4 for every pixel, since samples past the edge repeat the last pixel
              // instead of being skipped.
              ++n;
            }
          Encode(format_, sum / static_cast<float>(n), PixelAt(x, y, m));
        }
    }
  }
  // Must come last: both branches above need readable_ still set. Only the flag changes here; the
  // bytes stay in data_.
  if (makeNoLongerReadable) readable_ = false;
}

bool Texture2D::Reinitialize(int width, int height) { return Reinitialize(width, height, format_, mipCount_ > 1); }

// Gives the texture a new size and format with zeroed storage, discarding the old pixels. A
// request that is out of range, unknown or too large returns false and leaves the texture as it
// was.
bool Texture2D::Reinitialize(int width, int height, TextureFormat format, bool hasMipMap) {
  if (width < 1 || height < 1 || width > kMaxSize || height > kMaxSize) return false;
  const auto info = GetTextureFormatInfo(format);
  if (!info.bytesPerPixel && !info.blockBytes) return false;
  // Allocate reads its sizes from the fields, so these have to be overwritten before it is known
  // whether the new storage is allowed. The old values are kept for the catch below.
  const int oldWidth = width_, oldHeight = height_, oldMips = mipCount_;
  const TextureFormat oldFormat = format_;
  width_ = width;
  height_ = height;
  format_ = format;
  mipCount_ = hasMipMap ? FullMipCount(width, height) : 1;
  try {
    Allocate();
  } catch (const std::length_error& e) {
    width_ = oldWidth;
    height_ = oldHeight;
    format_ = oldFormat;
    mipCount_ = oldMips;
    detail::MediaLogError(e.what());
    return false;
  }
  // The new storage has its pixels on the CPU, so an earlier makeNoLongerReadable no longer
  // applies.
  readable_ = true;
  return true;
}

bool Texture2D::LoadRawTextureData(std::span<const std::uint8_t> data) {
  // A crunched payload replaces whatever size was held before, and its contents are not examined;
  // only the upper limit applies.
  if (Crunched(format_)) {
    if (data.size() > kMaxBytes) {
      detail::MediaLogError("LoadRawTextureData: a crunched payload of " + std::to_string(data.size()) +
                            " bytes is larger than a texture may take.");
      return false;
    }
    data_.assign(data.begin(), data.end());
    return true;
  }
  // Only level 0 may be given, or the whole chain.
  if (data.size() != data_.size() && data.size() != MipOffset(1)) {
    detail::MediaLogError("LoadRawTextureData: " + std::to_string(data.size()) + " bytes do not fit texture '" +
                          name_ + "' (" + std::to_string(data_.size()) + " bytes).");
    return false;
  }
  std::copy(data.begin(), data.end(), data_.begin());
  return true;
}

void Texture2D::ReadPixels(const Rect& source, int destX, int destY, bool recalculateMipMaps) {
  // With no active target, the software frame is read, and it is created here if it does not exist
  // yet.
  RenderTexture* from = RenderTexture::active() ? RenderTexture::active() : &SoftwareFrame::target();
  if (!CheckReadable(0, "ReadPixels")) return;
  // Only the part that lies inside both the source and this texture is copied, so a
  // huge or misplaced rectangle costs nothing.
  const double sx = std::floor(source.x), sy = std::floor(source.y);
  // i and j count from the corner of the source rectangle, and x0 is the first column valid on
  // both sides. With source.x = -3, destX = -5, width 10, a texture 8 wide and a target 100 wide,
  // x0 is max(0, 3, 5) = 5 and x1 is min(10, 103, 13) = 10, so source columns 2 to 6 land in 0 to
  // 4. An empty overlap gives x1 <= x0 and the loops do not run.
  const long long x0 = std::max<long long>({0, static_cast<long long>(-sx), -static_cast<long long>(destX)});
  const long long y0 = std::max<long long>({0, static_cast<long long>(-sy), -static_cast<long long>(destY)});
  const long long x1 = std::min<long long>({static_cast<long long>(source.width), static_cast<long long>(from->width() - sx),
                                            static_cast<long long>(width_) - destX});
  const long long y1 = std::min<long long>({static_cast<long long>(source.height), static_cast<long long>(from->height() - sy),
                                            static_cast<long long>(height_) - destY});
  for (long long j = y0; j < y1; ++j)
    for (long long i = x0; i < x1; ++i)
      SetPixel(static_cast<int>(destX + i), static_cast<int>(destY + j),
               from->GetPixel(static_cast<int>(sx + i), static_cast<int>(sy + j)));
  // Without this flag the caller has to call Apply to bring the smaller levels up to date.
  if (recalculateMipMaps) Apply(true);
}

// Packs level 0 into tight 8-bit rows with the top row first, as image files want them. Callers
// must have passed CheckReadable, and channels must be 3 or 4.
std::vector<std::uint8_t> Texture2D::ToImageRows(int channels) const {
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(width_) * height_ * channels);
  const std::size_t rowBytes = static_cast<std::size_t>(width_) * channels;
  // The common layouts go row by row without a colour round trip.
  if ((format_ == TextureFormat::RGBA32 && channels == 4) || (format_ == TextureFormat::RGB24 && channels == 3)) {
    for (int y = 0; y < height_; ++y)
      std::memcpy(&rows[static_cast<std::size_t>(height_ - 1 - y) * rowBytes], PixelAt(0, y, 0), rowBytes);
    return rows;
  }
  if (format_ == TextureFormat::ARGB32 || format_ == TextureFormat::RGBA32) {
    // RGBA32 gets here only when alpha is to be dropped, as its four-channel case returned above.
    // r and a are the byte positions of red and alpha in the stored pixel; green and blue follow
    // red in both layouts.
    const int r = format_ == TextureFormat::ARGB32 ? 1 : 0, a = format_ == TextureFormat::ARGB32 ? 0 : 3;
    for (int y = 0; y < height_; ++y) {
      const std::uint8_t* s = PixelAt(0, y, 0);
      std::uint8_t* d = &rows[static_cast<std::size_t>(height_ - 1 - y) * rowBytes];
      for (int x = 0; x < width_; ++x, s += 4, d += channels) {
        d[0] = s[r];
        d[1] = s[r + 1];
        d[2] = s[r + 2];
        if (channels == 4) d[3] = s[a];
      }
    }
    return rows;
  }
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      // Remaining formats pass through Color and are brought to 8 bits by the conversion to
      // Color32.
      const Color32 c = Decode(format_, PixelAt(x, y, 0));
      std::uint8_t* p = &rows[(static_cast<std::size_t>(height_ - 1 - y) * width_ + x) * channels];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      if (channels == 4) p[3] = c.a;
    }
  return rows;
}

std::vector<std::uint8_t> Texture2D::EncodeToPNG() const {
  if (!CheckReadable(0, "EncodeToPNG")) return {};
  // The formats listed have no alpha worth storing and become RGB files. All others are written
  // with four channels; RHalf, RGHalf, RFloat and RGFloat therefore get the opaque alpha that
  // Decode supplies.
  const bool alpha = format_ != TextureFormat::RGB24 && format_ != TextureFormat::RGB565 &&
                     format_ != TextureFormat::R8 && format_ != TextureFormat::RG16 && format_ != TextureFormat::R16;
  const int channels = alpha ? 4 : 3;
  return ImageCodec::EncodePng(ToImageRows(channels), width_, height_, channels);
}

std::vector<std::uint8_t> Texture2D::EncodeToJPG(int quality) const {
  if (!CheckReadable(0, "EncodeToJPG")) return {};
  // JPEG has no alpha channel, so three channels are passed whatever the format.
  return ImageCodec::EncodeJpg(ToImageRows(3), width_, height_, 3, quality);
}

bool Texture2D::LoadImage(std::span<const std::uint8_t> bytes, bool markNonReadable, std::string* error) {
  ImageDecodeLimits limits;
  // Lets the decoder turn down images wider or higher than a texture may be.
  limits.maxWidth = limits.maxHeight = kMaxSize;
  ImageDecodeResult decoded = ImageCodec::Decode(bytes, limits);
  // Decoding is finished before the texture is touched, so bytes that fail to decode leave size,
  // format and pixels alone.
  if (!decoded.ok) {
    if (error) *error = decoded.error;
    detail::MediaLogError("LoadImage: " + decoded.error);
    return false;
  }
  const DecodedImage& image = decoded.image;
  // The image decides size and format, whatever the texture had before; only the choice between
  // having mips and having none is carried over.
  Reinitialize(image.width, image.height, image.channels == 4 ? TextureFormat::ARGB32 : TextureFormat::RGB24,
               mipCount_ > 1);
  for (int y = 0; y < height_; ++y) {
    // Decoded rows run from the top, so for a height of 2, row 0 of the texture takes row 1 of the
    // image.
    const std::uint8_t* s = &image.pixels[static_cast<std::size_t>(height_ - 1 - y) * width_ * image.channels];
    std::uint8_t* d = data_.data() + static_cast<std::size_t>(y) * width_ * image.channels;
    for (int x = 0; x < width_; ++x, s += image.channels, d += image.channels) {
      if (image.channels == 4) {
        // The decoder delivers R, G, B, A while ARGB32 stores alpha first, so each pixel is
        // rotated by one byte.
        d[0] = s[3];
        d[1] = s[0];
        d[2] = s[1];
        d[3] = s[2];
      } else {
        std::memcpy(d, s, 3);
      }
    }
  }
  // Run after the copy, so the mips are built from the new pixels before the texture may become
  // unreadable.
  Apply(true, markNonReadable);
  return true;
}

namespace {
Ref<Texture2D> SolidTexture(const char* name, const Color& c) {
  auto t = MakeRef<Texture2D>(4, 4, TextureFormat::RGBA32, false);
  t->SetName(name);
  // SetPixels demands the exact count, so 16 must stay equal to 4 * 4.
  t->SetPixels(std::vector<Color>(16, c));
  t->Apply();
  return t;
}
}  // namespace

// Made once and shared by every caller, so a change to its pixels shows up everywhere it is used.
Ref<Texture2D> Texture2D::whiteTexture() {
  static Ref<Texture2D> white = SolidTexture("WhiteTexture", Color(1, 1, 1, 1));
  return white;
}

Ref<Texture2D> Texture2D::blackTexture() {
  // Alpha is 0 as well, so this is transparent black, not opaque black.
  static Ref<Texture2D> black = SolidTexture("BlackTexture", Color(0, 0, 0, 0));
  return black;
}

// --- Texture2DArray -------------------------------------------------------------

Texture2DArray::Texture2DArray(int width, int height, int depth, TextureFormat format, bool mipChain, bool linear)
    : format_(format) {
  // The first slice is made alone so that its real byte size can be multiplied by the slice count.
  // An array over the limit is then refused before the other slices take memory.
  const int slices = std::clamp(depth, 1, 2048);
  slices_.push_back(MakeRef<Texture2D>(width, height, format, mipChain, linear));
  const std::size_t total = slices_[0]->GetRawTextureData().size() * static_cast<std::size_t>(slices);
  if (total > kMaxBytes)
    throw std::length_error("Texture2DArray of " + std::to_string(slices) + " slices needs " + std::to_string(total) +
                            " bytes, more than the 1 GiB a texture may take");
  for (int i = 1; i < slices; ++i) slices_.push_back(MakeRef<Texture2D>(width, height, format, mipChain, linear));
  // Taken from the slice and not from the arguments, because Texture2D may have clamped the size
  // or replaced an unknown format.
  format_ = slices_[0]->format();
  width_ = slices_[0]->width();
  height_ = slices_[0]->height();
  mipCount_ = slices_[0]->mipmapCount();
}

std::vector<Color> Texture2DArray::GetPixels(int arrayElement, int mipLevel) const {
  // Only the slice index is checked here; the slice itself checks the mip level and readability.
  if (arrayElement < 0 || arrayElement >= depth()) return {};
  return slices_[arrayElement]->GetPixels(mipLevel);
}

bool Texture2DArray::SetPixels(std::span<const Color> colors, int arrayElement, int mipLevel) {
  if (arrayElement < 0 || arrayElement >= depth()) return false;
  return slices_[arrayElement]->SetPixels(colors, mipLevel);
}

void Texture2DArray::Apply(bool updateMipmaps, bool makeNoLongerReadable) {
  for (auto& s : slices_) s->Apply(updateMipmaps, makeNoLongerReadable);
}

// --- RenderTexture ----------------------------------------------------------------

RenderTexture::RenderTexture(int width, int height, int depth, RenderTextureFormat format)
    : depth_(depth), format_(format) {
  width_ = std::clamp(width, 1, kMaxSize);
  height_ = std::clamp(height, 1, kMaxSize);
  // Reserves nothing, only checks the limit. It reckons a full Color per pixel for every target,
  // including those that will store four bytes.
  const std::size_t bytes = static_cast<std::size_t>(width_) * height_ * sizeof(Color);
  if (bytes > kMaxBytes)
    throw std::length_error("RenderTexture of " + std::to_string(width_) + " x " + std::to_string(height_) +
                            " needs " + std::to_string(bytes) + " bytes, more than the 1 GiB a texture may take");
}

// Offsets into bytes_, at four bytes per pixel. Float targets keep a single level in pixels_ and
// have no use for this.
std::size_t RenderTexture::MipOffset(int mip) const {
  std::size_t offset = 0;
  for (int m = 0; m < mip; ++m) offset += static_cast<std::size_t>(MipWidth(m)) * MipHeight(m) * 4;
  return offset;
}

// Pixels are made on the first write: a target nothing draws into costs no memory.
void RenderTexture::EnsurePixels() {
  if (bytePixels()) {
    // Existing storage is left alone, so the mip settings count at the moment of allocation. A
    // later change to useMipMap or mipLevels takes effect after Clear has emptied the storage.
    if (!bytes_.empty()) return;
    const int full = FullMipCount(width_, height_);
    // mipLevels caps the chain and 0 or less means all levels: a 256 x 256 target has 9, and with
    // mipLevels 4 it keeps 4.
    mipCount_ = useMipMap ? (mipLevels > 0 ? std::min(mipLevels, full) : full) : 1;
    const std::uint8_t px[4] = {Byte(fill_.r), Byte(fill_.g), Byte(fill_.b), Byte(fill_.a)};
    bytes_.resize(MipOffset(mipCount_));  // zeros: a clear to transparent black is done
    if ((px[0] | px[1] | px[2] | px[3]) != 0 && !bytes_.empty()) {
      // The pixel, then doubling copies of what is filled (an atlas is tens of MB).
      std::memcpy(bytes_.data(), px, 4);
      // The filled part grows 4, 8, 16 bytes and so on, with the last step cut to what is left.
      // Since n never exceeds done, source and destination do not overlap, as memcpy requires. All
      // mip levels are filled, not just level 0.
      for (std::size_t done = 4; done < bytes_.size();) {
        const std::size_t n = std::min(done, bytes_.size() - done);
        std::memcpy(bytes_.data() + done, bytes_.data(), n);
        done += n;
      }
    }
    return;
  }
  if (pixels_.empty()) pixels_.assign(static_cast<std::size_t>(width_) * height_, fill_);
}

Color RenderTexture::GetPixel(int x, int y) const { return GetPixel(x, y, 0); }

// Coordinates are not wrapped here: anything outside the level reads as a default Color.
Color RenderTexture::GetPixel(int x, int y, int mipLevel) const {
  if (bytePixels()) {
    if (mipLevel < 0 || x < 0 || y < 0 || x >= MipWidth(mipLevel) || y >= MipHeight(mipLevel)) return {};
    // The fill is rounded to bytes and back so that a pixel reads the same before and after
    // storage is made. This precedes the mipCount_ test because that count is only settled in
    // EnsurePixels.
    if (bytes_.empty()) return Color(Unit(Byte(fill_.r)), Unit(Byte(fill_.g)), Unit(Byte(fill_.b)), Unit(Byte(fill_.a)));
    if (mipLevel >= mipCount_) return {};
    const std::uint8_t* p = &bytes_[MipOffset(mipLevel) + (static_cast<std::size_t>(y) * MipWidth(mipLevel) + x) * 4];
    return {Unit(p[0]), Unit(p[1]), Unit(p[2]), Unit(p[3])};
  }
  // Float targets hold level 0 only.
  if (mipLevel != 0 || x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  return pixels_.empty() ? fill_ : pixels_[static_cast<std::size_t>(y) * width_ + x];
}

// Unchecked write to level 0. The caller must have run EnsurePixels, must keep x and y in range
// and must set drawn_ itself.
void RenderTexture::Store(int x, int y, const Color& c) {
  if (bytePixels()) {
    std::uint8_t* p = &bytes_[(static_cast<std::size_t>(y) * width_ + x) * 4];
    p[0] = Byte(c.r);
    p[1] = Byte(c.g);
    p[2] = Byte(c.b);
    p[3] = Byte(c.a);
  } else {
    pixels_[static_cast<std::size_t>(y) * width_ + x] = c;
  }
}

void RenderTexture::SetPixel(int x, int y, const Color& c) {
  // Returning before EnsurePixels means a write outside the target neither allocates storage nor
  // marks the target as drawn.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  EnsurePixels();
  Store(x, y, c);
  drawn_ = true;
}

// Writes a run of pixels, clipped to the target. With x = -2, five colours and width 10, begin is
// 0 and end is 3, so the first two colours are skipped and three are written.
void RenderTexture::SetPixelRow(int x, int y, std::span<const Color> row) {
  if (y < 0 || y >= height_) return;
  const std::int64_t begin = std::max<std::int64_t>(x, 0);
  // Computed in 64 bits so that a long row at a large x cannot overflow.
  const std::int64_t end = std::min<std::int64_t>(width_, static_cast<std::int64_t>(x) + static_cast<std::int64_t>(row.size()));
  if (begin >= end) return;
  EnsurePixels();
  const Color* in = row.data() + (begin - x);
  const std::size_t first = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(begin);
  const std::size_t n = static_cast<std::size_t>(end - begin);
  if (bytePixels()) {
    std::uint8_t* p = &bytes_[first * 4];
    for (std::size_t i = 0; i < n; ++i, p += 4) {
      p[0] = Byte(in[i].r);
      p[1] = Byte(in[i].g);
      p[2] = Byte(in[i].b);
      p[3] = Byte(in[i].a);
    }
  } else {
    std::copy(in, in + n, pixels_.begin() + static_cast<std::ptrdiff_t>(first));
  }
  if (!drawn_) drawn_ = true;
}

// Builds the smaller levels from level 0, one from the other. Writes do not trigger it, so it has
// to be called after drawing. Its rounding matches the byte path of Texture2D::Apply.
void RenderTexture::GenerateMips() {
  if (!bytePixels() || bytes_.empty()) return;  // a cleared target's mips are its clear colour too
  for (int m = 1; m < mipCount_; ++m) {
    const int w = MipWidth(m), h = MipHeight(m), pw = MipWidth(m - 1), ph = MipHeight(m - 1);
    const std::uint8_t* src = &bytes_[MipOffset(m - 1)];
    std::uint8_t* out = &bytes_[MipOffset(m)];
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row0 = src + static_cast<std::size_t>(std::min(y * 2, ph - 1)) * pw * 4;
      const std::uint8_t* row1 = src + static_cast<std::size_t>(std::min(y * 2 + 1, ph - 1)) * pw * 4;
      // Pixels whose 2 x 2 block lies inside the row: the four channels of two source
      // pixels side by side are summed at once, in 16-bit lanes of one 64-bit word.
      const int inner = std::min(w, pw / 2);
      for (int x = 0; x < inner; ++x, out += 4) {
        std::uint64_t a, b;
        std::memcpy(&a, row0 + static_cast<std::size_t>(x) * 8, 8);
        std::memcpy(&b, row1 + static_cast<std::size_t>(x) * 8, 8);
        constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFull;
        // Masking every other byte leaves each channel a 16-bit lane, so sums cannot spill into a
        // neighbour: two bytes reach 510 here, and four plus the rounding 2 reach 1022 below.
        const std::uint64_t even = (a & kLow) + (b & kLow);              // channels 0, 2 of both pixels
        const std::uint64_t odd = ((a >> 8) & kLow) + ((b >> 8) & kLow);  // channels 1, 3
        // The shift by 32 folds the right-hand pixel onto the left one, completing the sum of
        // four. Shifting all lanes by 2 lets low bits of one lane slip into the top of the next
        // lower one, and the mask removes them. For 10, 11, 11, 11 the lane holds 45 and yields
        // 11.
        const std::uint64_t e = ((even + (even >> 32) + 0x0002000200020002ull) >> 2) & kLow;
        const std::uint64_t o = ((odd + (odd >> 32) + 0x0002000200020002ull) >> 2) & kLow;
        // The cast keeps the low half, where the folded sums are; the upper half holds partial
        // sums of no use.
        const auto word = static_cast<std::uint32_t>(e | (o << 8));
        std::memcpy(out, &word, 4);
      }
      // Runs only when the source level is one pixel wide, because otherwise inner equals w. Both
      // columns then clamp to pixel 0.
      for (int x = inner; x < w; ++x, out += 4) {
        const std::size_t x0 = static_cast<std::size_t>(std::min(x * 2, pw - 1)) * 4;
        const std::size_t x1 = static_cast<std::size_t>(std::min(x * 2 + 1, pw - 1)) * 4;
        for (std::size_t k = 0; k < 4; ++k)
          out[k] = static_cast<std::uint8_t>((row0[x0 + k] + row0[x1 + k] + row1[x0 + k] + row1[x1 + k] + 2) / 4);
      }
    }
  }
}

void RenderTexture::Clear(const Color& c) {
  // A clear needs no pixels of its own: every pixel reads as the fill colour.
  pixels_.clear();
  bytes_.clear();
  bytes_.shrink_to_fit();
  // Empty storage is what marks a target as cleared, so the reads above return this colour and the
  // next write makes EnsurePixels fill new storage with it.
  fill_ = c;
  drawn_ = false;
}

RenderTexture* RenderTexture::active() { return G().active; }
// Only the pointer is stored, so making a target active does not keep it alive.
void RenderTexture::SetActive(RenderTexture* rt) { G().active = rt; }

// Hands out a pooled target only if size, depth and format all match, and clears it first so that
// nothing of its last use shows. Otherwise a new one joins the pool. The pool keeps its reference
// after release, which is what makes reuse possible.
Ref<RenderTexture> RenderTexture::GetTemporary(int width, int height, int depthBuffer, RenderTextureFormat format) {
  for (auto& [rt, inUse] : G().pool)
    if (!inUse && rt->width() == width && rt->height() == height && rt->depth() == depthBuffer && rt->format() == format) {
      inUse = true;
      rt->Clear(Color(0, 0, 0, 0));
      return rt;
    }
  auto rt = MakeRef<RenderTexture>(width, height, depthBuffer, format);
  rt->SetName("TempBuffer " + std::to_string(G().pool.size() + 1));
  rt->Create();
  G().pool.emplace_back(rt, true);
  return rt;
}

// Marks the target as free without dropping it or its pixels. A target the pool does not know is
// ignored.
void RenderTexture::ReleaseTemporary(const Ref<RenderTexture>& rt) {
  for (auto& [pooled, inUse] : G().pool)
    if (pooled == rt) inUse = false;
  // A released target must not stay active, since its next user would otherwise be read or drawn
  // by code that relies on the active one.
  if (G().active == rt.get()) G().active = nullptr;
}

int RenderTexture::temporaryPoolSize() { return static_cast<int>(G().pool.size()); }
// Drops the pool's references to all targets, including those still marked in use.
void RenderTexture::ResetTemporaryPool() { G().pool.clear(); }

// --- software frame, blits, screen capture ----------------------------------------

RenderTexture& SoftwareFrame::target() {
  auto& g = G();
  if (!g.frame) {
    g.frame = MakeRef<RenderTexture>(kDefaultFrameWidth, kDefaultFrameHeight, 24, RenderTextureFormat::Default);
    g.frame->SetName("SoftwareFrame");
    g.frame->Clear(g.frameClear);
  }
  return *g.frame;
}

// Asking for the size is enough to create the frame with its default dimensions.
int SoftwareFrame::width() { return target().width(); }
int SoftwareFrame::height() { return target().height(); }

// Puts a new frame in place of the old one. What was drawn is lost, and the current clear colour
// carries over.
void SoftwareFrame::SetSize(int width, int height) {
  auto& g = G();
  g.frame = MakeRef<RenderTexture>(width, height, 24, RenderTextureFormat::Default);
  g.frame->SetName("SoftwareFrame");
  g.frame->Clear(g.frameClear);
}

Color SoftwareFrame::clearColor() { return G().frameClear; }

void SoftwareFrame::Clear(const Color& c) {
  // Set first so that a frame created by target() on the next line already starts with the new
  // colour.
  G().frameClear = c;
  target().Clear(c);
}

bool SoftwareFrame::drawn() { return target().drawn(); }

void SoftwareFrame::Reset() {
  auto& g = G();
  g.frame.reset();
  g.frameClear = Color(0, 0, 0, 1);
  // The active pointer may refer to the frame or to a pooled target, both of which are dropped
  // here.
  g.active = nullptr;
  g.pool.clear();
  g.blits = 0;
}

void Graphics::Blit(const Texture& source, RenderTexture* dest) { Blit(source, dest, {1, 1}, {0, 0}); }

// Overwrites every pixel of the destination, with no blending. A null dest means the software
// frame, not the active target.
void Graphics::Blit(const Texture& source, RenderTexture* dest, Vector2 scale, Vector2 offset) {
  RenderTexture& target = dest ? *dest : SoftwareFrame::target();
  ++G().blits;
  // Store writes straight into the storage, so it must exist before the loop starts.
  target.EnsurePixels();
  const auto* tex2d = dynamic_cast<const Texture2D*>(&source);
  const auto* rt = dynamic_cast<const RenderTexture*>(&source);
  for (int y = 0; y < target.height(); ++y)
    for (int x = 0; x < target.width(); ++x) {
      // Samples at the centre of each destination pixel: with a width of 4, x = 0 gives 0.125. A
      // scale.y of -1 with offset.y of 1 turns 0.125 into 0.875, which flips the picture.
      const float u = (x + 0.5f) / target.width() * scale.x + offset.x;
      const float v = (y + 0.5f) / target.height() * scale.y + offset.y;
      Color c;
      // Readable textures are filtered and follow their wrap modes. A source that fits neither
      // branch writes the default Color to the whole target.
      if (tex2d && tex2d->isReadable() && GetTextureFormatInfo(tex2d->format()).readable) {
        c = tex2d->GetPixelBilinear(u, v);
      } else if (rt) {
        // Render targets are sampled at the nearest pixel. With a width of 4, u = 0.875 gives 3,
        // and u = 1 gives 4, which the clamp brings back to 3.
        c = rt->GetPixel(std::clamp(static_cast<int>(u * rt->width()), 0, rt->width() - 1),
                         std::clamp(static_cast<int>(v * rt->height()), 0, rt->height() - 1));
      }
      target.Store(x, y, c);
    }
  target.drawn_ = true;
}

void Graphics::CopyTexture(const Texture2D& src, Texture2D& dst) {
  if (src.width() != dst.width() || src.height() != dst.height()) {
    detail::MediaLogError("Graphics.CopyTexture: the textures differ in size.");
    return;
  }
  // Copies level 0 through Color, so the formats may differ; the other levels of dst stay as they
  // are. If src cannot be read, GetPixels returns nothing, and SetPixels then refuses the empty
  // array and leaves dst unchanged.
  dst.SetPixels(src.GetPixels());
}

int Graphics::blitCount() { return G().blits; }

Ref<Texture2D> ScreenCapture::CaptureScreenshotAsTexture(int superSize, bool* onlyClearColour) {
  // A larger superSize repeats each frame pixel in a scale x scale square and adds no detail. At
  // 2, columns 0 and 1 both read frame column 0.
  const int scale = std::clamp(superSize, 1, 8);
  RenderTexture& frame = SoftwareFrame::target();
  auto texture = MakeRef<Texture2D>(frame.width() * scale, frame.height() * scale, TextureFormat::RGB24, false);
  // Sized from the texture and not from the frame, because the texture may have clamped its
  // dimensions and SetPixels needs an exact match.
  std::vector<Color> pixels(static_cast<std::size_t>(texture->width()) * texture->height());
  for (int y = 0; y < texture->height(); ++y)
    for (int x = 0; x < texture->width(); ++x)
      pixels[static_cast<std::size_t>(y) * texture->width() + x] = frame.GetPixel(x / scale, y / scale);
  texture->SetPixels(pixels);
  texture->Apply(false);
  // Tells a caller that the picture is empty, which cannot be seen from the pixels alone, as
  // something may have been drawn in the clear colour.
  if (onlyClearColour) *onlyClearColour = !frame.drawn();
  // Headless: nothing renders to the screen, so a capture is usually just the clear colour.
  if (!frame.drawn())
    Debug::Log("[ScreenCapture] Nothing was drawn to the screen; the capture holds only the clear colour.");
  return texture;
}

bool ScreenCapture::CaptureScreenshot(const std::string& path, int superSize, std::string* error) {
  const auto bytes = CaptureScreenshotAsTexture(superSize)->EncodeToPNG();
  std::ofstream out(path, std::ios::binary);
  // Covers both a file that could not be opened and a write that failed; the path goes into the
  // message if the caller asked for one.
  if (!out || !out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

// --- Sprite ------------------------------------------------------------------------

Sprite::Sprite(Ref<Texture2D> texture, const Rect& rect, Vector2 pivot, float pixelsPerUnit)
    : texture_(std::move(texture)), rect_(rect), pivot_(pivot), pixelsPerUnit_(pixelsPerUnit) {}

// Returns null after logging when there is no texture or the rectangle is empty or reaches outside
// it. The rectangle is measured in texture pixels.
Ref<Sprite> Sprite::Create(Ref<Texture2D> texture, const Rect& rect, Vector2 pivot, float pixelsPerUnit) {
  if (!texture) {
    detail::MediaLogError("Sprite.Create: no texture.");
    return nullptr;
  }
  if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0 || rect.xMax() > texture->width() ||
      rect.yMax() > texture->height()) {
    detail::MediaLogError("Sprite.Create: the rectangle lies outside texture '" + texture->name() + "'.");
    return nullptr;
  }
  // Bounds divides by this value, so zero and negatives must not get through; the negated test
  // also replaces a NaN.
  if (!(pixelsPerUnit > 0)) pixelsPerUnit = kDefaultPixelsPerUnit;
  return MakeRef<Sprite>(std::move(texture), rect, pivot, pixelsPerUnit);
}

// Gives the size in units with the pivot at the origin. A 200 x 100 rectangle at 100 pixels per
// unit with pivot (0.5, 0) is 2 x 1 and centred at (0, 0.5), so the sprite stands on its pivot.
// The depth is a fixed 0.2.
Bounds Sprite::bounds() const {
  const Vector3 size(rect_.width / pixelsPerUnit_, rect_.height / pixelsPerUnit_, 0.2f);
  const Vector3 center((0.5f - pivot_.x) * size.x, (0.5f - pivot_.y) * size.y, 0);
  return Bounds(center, size);
}

}  // namespace corvend::engine
