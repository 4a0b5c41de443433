#pragma once
// Textures as CPU pixel stores: Texture2D, Texture2DArray, RenderTexture and Sprite.
// Pixel rows run bottom-up, as the engine's: (0, 0) is the lower-left corner.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/geometry.h"
#include "platform/engine/media/detail/large_buffer.h"
#include "platform/engine/media/detail/ref.h"
#include "platform/engine/media/image_codec.h"
#include "platform/engine/vector.h"

namespace corvend::engine {

enum class TextureFormat {
  Alpha8 = 1,
  ARGB4444 = 2,
  RGB24 = 3,
  RGBA32 = 4,
  ARGB32 = 5,
  RGB565 = 7,
  R16 = 9,
  DXT1 = 10,
  DXT5 = 12,
  RGBA4444 = 13,
  BGRA32 = 14,
  RHalf = 15,
  RGHalf = 16,
  RGBAHalf = 17,
  RFloat = 18,
  RGFloat = 19,
  RGBAFloat = 20,
  DXT1Crunched = 28,
  DXT5Crunched = 29,
  ETC2_RGBA8 = 47,
  RG16 = 62,
  R8 = 63,
  ETC2_RGBA8Crunched = 65,
};

enum class FilterMode { Point = 0, Bilinear = 1, Trilinear = 2 };
enum class TextureWrapMode { Repeat = 0, Clamp = 1, Mirror = 2, MirrorOnce = 3 };

struct TextureFormatInfo {
  int bytesPerPixel = 0;  // 0 for block-compressed formats
  int blockBytes = 0;     // bytes per 4 x 4 block of a compressed format
  bool readable = false;  // GetPixel and SetPixel work
};
TextureFormatInfo GetTextureFormatInfo(TextureFormat format);
const char* TextureFormatName(TextureFormat format);

// What all textures share: size, sampling settings, mips.
class Texture : public EngineObject {
  CORVEND_OBJECT(Texture)

 public:
  int width() const { return width_; }
  int height() const { return height_; }
  int mipmapCount() const { return mipCount_; }
  FilterMode filterMode = FilterMode::Bilinear;
  int anisoLevel = 1;
  float mipMapBias = 0;
  TextureWrapMode wrapModeU = TextureWrapMode::Repeat;
  TextureWrapMode wrapModeV = TextureWrapMode::Repeat;
  TextureWrapMode wrapModeW = TextureWrapMode::Repeat;
  TextureWrapMode wrapMode() const { return wrapModeU; }
  void SetWrapMode(TextureWrapMode m) { wrapModeU = wrapModeV = wrapModeW = m; }
  Vector2 texelSize() const { return {width_ ? 1.0f / width_ : 0, height_ ? 1.0f / height_ : 0}; }

  static constexpr int kMaxSize = 16384;
  // Pixel memory one texture may take (its whole mip chain, or every slice of an array).
  // Sizes come from scripts and content; past this a constructor throws std::length_error.
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
  // Mips of a full chain: 1 + floor(log2(max(width, height))).
  static int FullMipCount(int width, int height);

 protected:
  int width_ = 0;
  int height_ = 0;
  int mipCount_ = 1;
};

class RenderTexture;

class Texture2D : public Texture {
  CORVEND_OBJECT(Texture2D)

 public:
  // Sizes are clamped to 1..16384; a format that cannot hold pixels falls back to RGBA32.
  Texture2D(int width, int height, TextureFormat format = TextureFormat::RGBA32, bool mipChain = true,
            bool linear = false);

  TextureFormat format() const { return format_; }
  bool isReadable() const { return readable_; }
  bool linear() const { return linear_; }

  // Outside the texture, coordinates wrap or clamp with the wrap modes.
  Color GetPixel(int x, int y, int mipLevel = 0) const;
  Color GetPixelBilinear(float u, float v, int mipLevel = 0) const;
  void SetPixel(int x, int y, const Color& color, int mipLevel = 0);
  std::vector<Color> GetPixels(int mipLevel = 0) const;
  std::vector<Color> GetPixels(int x, int y, int blockWidth, int blockHeight, int mipLevel = 0) const;
  // False (nothing written) when the array does not match the block.
  bool SetPixels(std::span<const Color> colors, int mipLevel = 0);
  bool SetPixels(int x, int y, int blockWidth, int blockHeight, std::span<const Color> colors, int mipLevel = 0);
  std::vector<Color32> GetPixels32(int mipLevel = 0) const;
  bool SetPixels32(std::span<const Color32> colors, int mipLevel = 0);

  // Recomputes the mips from level 0 (box filter) when asked; counts uploads.
  void Apply(bool updateMipmaps = true, bool makeNoLongerReadable = false);
  int applyCount() const { return applyCount_; }

  bool Reinitialize(int width, int height);
  bool Reinitialize(int width, int height, TextureFormat format, bool hasMipMap);

  // Level 0 first, then each mip; for crunched formats the opaque compressed payload.
  std::span<const std::uint8_t> GetRawTextureData() const { return data_; }
  // False when the size does not match the format and size (crunched formats take a
  // payload of any size up to kMaxBytes; their pixels cannot be read).
  bool LoadRawTextureData(std::span<const std::uint8_t> data);

  // Copies the block `source` of the active render texture (or the software screen frame
  // when none is active) to (destX, destY).
  void ReadPixels(const Rect& source, int destX, int destY, bool recalculateMipMaps = true);

  // Image files. PNG keeps alpha; JPG is RGB.
  std::vector<std::uint8_t> EncodeToPNG() const;
  std::vector<std::uint8_t> EncodeToJPG(int quality = ImageCodec::kDefaultJpgQuality) const;
  // Replaces size and pixels: ARGB32 from a PNG, RGB24 from a JPG. False on bad or oversize
  // input, leaving the texture as it was (the error in `error`).
  bool LoadImage(std::span<const std::uint8_t> bytes, bool markNonReadable = false, std::string* error = nullptr);

  static Ref<Texture2D> whiteTexture();
  static Ref<Texture2D> blackTexture();

 private:
  std::size_t MipOffset(int mip) const;
  int MipWidth(int mip) const;
  int MipHeight(int mip) const;
  bool CheckReadable(int mipLevel, const char* what) const;
  bool BlockFits(int x, int y, int blockWidth, int blockHeight, int mipLevel) const;
  std::uint8_t* PixelAt(int x, int y, int mip);
  const std::uint8_t* PixelAt(int x, int y, int mip) const;
  void Allocate();
  // The image rows top-down with 3 or 4 channels.
  std::vector<std::uint8_t> ToImageRows(int channels) const;

  TextureFormat format_;
  bool linear_;
  bool readable_ = true;
  std::vector<std::uint8_t> data_;
  int applyCount_ = 0;
};

class Texture2DArray : public Texture {
  CORVEND_OBJECT(Texture2DArray)

 public:
  Texture2DArray(int width, int height, int depth, TextureFormat format = TextureFormat::RGBA32,
                 bool mipChain = false, bool linear = false);
  int depth() const { return static_cast<int>(slices_.size()); }
  TextureFormat format() const { return format_; }
  std::vector<Color> GetPixels(int arrayElement, int mipLevel = 0) const;
  bool SetPixels(std::span<const Color> colors, int arrayElement, int mipLevel = 0);
  void Apply(bool updateMipmaps = true, bool makeNoLongerReadable = false);
  // A slice as a texture of its own (shared settings, copied pixels).
  const Texture2D& slice(int arrayElement) const { return *slices_.at(static_cast<std::size_t>(arrayElement)); }

 private:
  TextureFormat format_;
  std::vector<Ref<Texture2D>> slices_;
};

enum class RenderTextureFormat {
  ARGB32 = 0,
  Depth = 1,
  ARGBHalf = 2,
  Shadowmap = 3,
  RGB565 = 4,
  Default = 7,
  DefaultHDR = 9,
  ARGBFloat = 11,
  RGFloat = 12,
  RGHalf = 13,
  RFloat = 14,
  RHalf = 15,
  R8 = 16,
};

// A render target with CPU pixels, so blits and read-backs give real data: RGBA floats,
// or for ARGB32 8-bit RGBA with an explicit mip chain (when useMipMap is set; the levels
// are filled by GenerateMips). Pixels are made on the first write.
class RenderTexture : public Texture {
  CORVEND_OBJECT(RenderTexture)

 public:
  RenderTexture(int width, int height, int depth, RenderTextureFormat format = RenderTextureFormat::Default);

  int depth() const { return depth_; }
  RenderTextureFormat format() const { return format_; }
  bool useMipMap = false;
  bool autoGenerateMips = true;
  bool sRGB = false;
  int antiAliasing = 1;
  int volumeDepth = 1;
  bool enableRandomWrite = false;

  bool Create() { return created_ = true; }
  // The engine calls this Release; the name is taken by reference counting here.
  void ReleaseTarget() { created_ = false; }
  bool IsCreated() const { return created_; }
  void DiscardContents() {}

  Color GetPixel(int x, int y) const;
  void SetPixel(int x, int y, const Color& c);
  // Writes `row` from (x, y) rightwards; what falls outside the target is skipped.
  void SetPixelRow(int x, int y, std::span<const Color> row);
  // Makes the pixel storage now (the first write makes it otherwise), so that writers on
  // several threads, each to rows or spans of its own, find it made. Together with
  // MarkDrawn, SetPixelRow then changes nothing but those pixels.
  void MakePixels() { EnsurePixels(); }
  void Clear(const Color& c);

  // Mips kept by an ARGB32 target with useMipMap: 0 is the full chain. Read when its
  // pixels are made.
  int mipLevels = 0;
  bool bytePixels() const { return format_ == RenderTextureFormat::ARGB32; }
  // A pixel of a mip level (ARGB32 targets; level 0 for the others).
  Color GetPixel(int x, int y, int mipLevel) const;
  // Box-filters every level from the one above it (ARGB32 targets with mips).
  void GenerateMips();
  // The 8-bit RGBA bytes of level 0 then each mip, empty while every pixel is the clear
  // colour or for float targets.
  std::span<const std::uint8_t> GetRawBytes() const { return bytes_; }

  // True once anything drew into it (a blit or a camera that rendered into it).
  bool drawn() const { return drawn_; }
  void MarkDrawn() { drawn_ = true; }

  static RenderTexture* active();
  static void SetActive(RenderTexture* rt);

  // A pooled target of that description; give it back with ReleaseTemporary.
  static Ref<RenderTexture> GetTemporary(int width, int height, int depthBuffer = 0,
                                         RenderTextureFormat format = RenderTextureFormat::Default);
  static void ReleaseTemporary(const Ref<RenderTexture>& rt);
  static int temporaryPoolSize();
  static void ResetTemporaryPool();

 private:
  friend class Graphics;
  int depth_;
  RenderTextureFormat format_;
  void EnsurePixels();

  void Store(int x, int y, const Color& c);
  int MipWidth(int mip) const { return std::max(1, width_ >> mip); }
  int MipHeight(int mip) const { return std::max(1, height_ >> mip); }
  std::size_t MipOffset(int mip) const;

  bool created_ = false;
  bool drawn_ = false;
  Color fill_{0, 0, 0, 0};
  std::vector<Color> pixels_;       // float targets; empty while every pixel is fill_
  std::vector<std::uint8_t, detail::LargeBufferAllocator<std::uint8_t>> bytes_;  // ARGB32 targets, RGBA per pixel; empty likewise
};

// The frame the headless player "shows": the size of the screen, cleared to a colour and
// changed only by draws aimed at the screen (blits without a target).
class SoftwareFrame {
 public:
  static int width();
  static int height();
  static void SetSize(int width, int height);
  static Color clearColor();
  static void Clear(const Color& c);
  static RenderTexture& target();
  // False while the frame holds only its clear colour.
  static bool drawn();
  static void Reset();
};

class Graphics {
 public:
  // Copies (scaling, bilinear) `source` into `dest`, or onto the software frame when dest is null.
  static void Blit(const Texture& source, RenderTexture* dest);
  static void Blit(const Texture& source, RenderTexture* dest, Vector2 scale, Vector2 offset);
  static void CopyTexture(const Texture2D& src, Texture2D& dst);
  static int blitCount();
};

class ScreenCapture {
 public:
  // The software frame at superSize times its size. It is the clear colour unless something
  // drew onto the screen; `onlyClearColour` reports that.
  static Ref<Texture2D> CaptureScreenshotAsTexture(int superSize = 1, bool* onlyClearColour = nullptr);
  // Writes the capture as PNG; false with the reason in `error` on failure.
  static bool CaptureScreenshot(const std::string& path, int superSize = 1, std::string* error = nullptr);
};

class Sprite : public EngineObject {
  CORVEND_OBJECT(Sprite)

 public:
  static constexpr float kDefaultPixelsPerUnit = 100.0f;
  // pivot is normalized (0..1 of the rect). Null for a rect outside the texture.
  static Ref<Sprite> Create(Ref<Texture2D> texture, const Rect& rect, Vector2 pivot,
                            float pixelsPerUnit = kDefaultPixelsPerUnit);

  Sprite(Ref<Texture2D> texture, const Rect& rect, Vector2 pivot, float pixelsPerUnit);
  const Ref<Texture2D>& texture() const { return texture_; }
  const Rect& rect() const { return rect_; }
  const Rect& textureRect() const { return rect_; }
  // In pixels from the rect's lower-left corner, as the engine reports it.
  Vector2 pivot() const { return {pivot_.x * rect_.width, pivot_.y * rect_.height}; }
  float pixelsPerUnit() const { return pixelsPerUnit_; }
  // Local bounds in world units around the pivot.
  Bounds bounds() const;

 private:
  Ref<Texture2D> texture_;
  Rect rect_;
  Vector2 pivot_;
  float pixelsPerUnit_;
};

}  // namespace corvend::engine
