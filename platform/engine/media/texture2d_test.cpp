/*
 * Checks the pixel stores with GoogleTest by writing known colours and reading them back directly,
 * through encoded images, through blits and through mip chains. Small helpers build a gradient
 * texture and compare colours channel by channel. The active render texture, the software frame
 * and the temporary target pool are static, so the tests that use them set them up first and clear
 * the active target or reset the frame before they end. Other tests build their own textures and
 * targets. Expected values are worked out from the written colours, or from the next larger mip
 * level.
 */
#include "platform/engine/media/texture2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace corvend::engine {
namespace {

// Compares channels one by one with an absolute tolerance, so a failure names the channel, and
// `where` names the case. A tolerance of 0 demands exact equality.
void ExpectColorNear(const Color& a, const Color& b, float tolerance, const std::string& where) {
  EXPECT_NEAR(a.r, b.r, tolerance) << where;
  EXPECT_NEAR(a.g, b.g, tolerance) << where;
  EXPECT_NEAR(a.b, b.b, tolerance) << where;
  EXPECT_NEAR(a.a, b.a, tolerance) << where;
}

// The divisors make red and green run from 0 to 1 across a 16 x 12 texture. Red depends on x alone
// and green on y alone, so flipped or swapped axes show up, while alpha alternates between 0.5 and
// 1 like a chessboard.
Color Pattern(int x, int y) { return Color(x / 15.0f, y / 11.0f, 0.5f, (x + y) % 2 ? 1.0f : 0.5f); }

Ref<Texture2D> PatternTexture(TextureFormat format, int w = 16, int h = 12) {
  auto t = MakeRef<Texture2D>(w, h, format, false);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t->SetPixel(x, y, Pattern(x, y));
  t->Apply();
  return t;
}

TEST(Texture2DTest, PngRoundTripKeepsPixelsAndOrientation) {
  auto source = PatternTexture(TextureFormat::RGBA32);
  const auto png = source->EncodeToPNG();
  ASSERT_FALSE(png.empty());
  // Starts at another size and format, so the checks below can pass only if the load replaces
  // both. The default mip chain is on here.
  auto loaded = MakeRef<Texture2D>(2, 2);
  ASSERT_TRUE(loaded->LoadImage(png));
  EXPECT_EQ(loaded->width(), 16);
  EXPECT_EQ(loaded->height(), 12);
  EXPECT_EQ(loaded->format(), TextureFormat::ARGB32);
  EXPECT_GT(loaded->mipmapCount(), 1);  // it had a mip chain, it keeps one
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(Color32(loaded->GetPixel(x, y)), Color32(source->GetPixel(x, y))) << x << "," << y;
}

TEST(Texture2DTest, JpgRoundTripIsCloseAndOpaque) {
  // RGB24 has no alpha, so both sides read alpha 1. The gradient is smooth because JPG is lossy;
  // 0.05 allows about 13 steps of 255.
  auto source = MakeRef<Texture2D>(32, 32, TextureFormat::RGB24, false);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) source->SetPixel(x, y, Color(x / 40.0f, y / 40.0f, 0.3f, 1));
  const auto jpg = source->EncodeToJPG(90);
  auto loaded = MakeRef<Texture2D>(1, 1);
  ASSERT_TRUE(loaded->LoadImage(jpg));
  EXPECT_EQ(loaded->format(), TextureFormat::RGB24);
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {16, 20}})
    ExpectColorNear(loaded->GetPixel(x, y), source->GetPixel(x, y), 0.05f, std::to_string(x) + "," + std::to_string(y));
}

TEST(Texture2DTest, LoadImageRefusesBadBytesAndKeepsTheTexture) {
  auto t = PatternTexture(TextureFormat::RGBA32, 4, 4);
  std::string error;
  // The first four bytes match a PNG signature and the rest do not, so a check of the opening
  // bytes alone would not catch this input.
  EXPECT_FALSE(t->LoadImage(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3}, false, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(t->width(), 4);
  EXPECT_EQ(Color32(t->GetPixel(3, 2)), Color32(Pattern(3, 2)));
}

TEST(Texture2DTest, FormatsStoreWhatTheyCanHold) {
  const Color c(0.2f, 0.4f, 0.6f, 0.8f);
  struct Case {
    TextureFormat format;
    Color expected;
    float tolerance;
  };
  // Colour channels a format lacks read back as 0 and a missing alpha as 1, except that Alpha8
  // reads as white. The tolerance is one step of the coarsest channel for integer formats, such as
  // 1/31 for the 5-bit channels of RGB565, and 0 for full floats.
  const Case cases[] = {
      {TextureFormat::RGBA32, c, 1 / 255.0f},
      {TextureFormat::ARGB32, c, 1 / 255.0f},
      {TextureFormat::BGRA32, c, 1 / 255.0f},
      {TextureFormat::RGB24, {0.2f, 0.4f, 0.6f, 1}, 1 / 255.0f},
      {TextureFormat::Alpha8, {1, 1, 1, 0.8f}, 1 / 255.0f},
      {TextureFormat::R8, {0.2f, 0, 0, 1}, 1 / 255.0f},
      {TextureFormat::RG16, {0.2f, 0.4f, 0, 1}, 1 / 255.0f},
      {TextureFormat::R16, {0.2f, 0, 0, 1}, 1 / 65535.0f},
      {TextureFormat::RGB565, {0.2f, 0.4f, 0.6f, 1}, 1 / 31.0f},
      {TextureFormat::RGBA4444, c, 1 / 15.0f},
      {TextureFormat::ARGB4444, c, 1 / 15.0f},
      {TextureFormat::RHalf, {0.2f, 0, 0, 1}, 1e-3f},
      {TextureFormat::RGBAHalf, c, 1e-3f},
      {TextureFormat::RGBAFloat, c, 0},
      {TextureFormat::RGFloat, {0.2f, 0.4f, 0, 1}, 0},
  };
  for (const auto& k : cases) {
    auto tRef = MakeRef<Texture2D>(3, 3, k.format, false);
    Texture2D& t = *tRef;
    t.SetPixel(1, 2, c);
    ExpectColorNear(t.GetPixel(1, 2), k.expected, k.tolerance, TextureFormatName(k.format));
    // Rows are packed without padding and there are no mips: 3 x 3 pixels of RGB24 take 27 bytes.
    EXPECT_EQ(t.GetRawTextureData().size(), 9u * GetTextureFormatInfo(k.format).bytesPerPixel);
  }
  // Values beyond 0..1 survive only in float formats.
  auto hdrRef = MakeRef<Texture2D>(1, 1, TextureFormat::RGBAHalf, false);
  Texture2D& hdr = *hdrRef;
  hdr.SetPixel(0, 0, Color(4.5f, -2.0f, 1000.0f, 1));
  // Half floats between 512 and 1024 lie 0.5 apart, so the tolerance is one step at the largest
  // value.
  ExpectColorNear(hdr.GetPixel(0, 0), Color(4.5f, -2.0f, 1000.0f, 1), 0.5f, "half range");
  // Compressed formats hold raw blocks only.
  auto dxtRef = MakeRef<Texture2D>(8, 8, TextureFormat::DXT5, false);
  Texture2D& dxt = *dxtRef;
  // 8 x 8 pixels are 2 x 2 blocks of 16 bytes, 64 in all; the loads below are judged against that
  // size.
  EXPECT_EQ(dxt.GetRawTextureData().size(), 4u * 16);
  EXPECT_FALSE(dxt.LoadRawTextureData(std::vector<std::uint8_t>(10)));
  EXPECT_TRUE(dxt.LoadRawTextureData(std::vector<std::uint8_t>(64, 7)));
  EXPECT_EQ(dxt.GetPixel(0, 0).a, 0.0f);
}

TEST(Texture2DTest, WrapModesAndMipChain) {
  auto t = PatternTexture(TextureFormat::RGBAFloat, 16, 12);
  t->SetWrapMode(TextureWrapMode::Repeat);
  // With Repeat, -1 becomes 15 on a width of 16 and 12 becomes 0 on a height of 12.
  EXPECT_EQ(t->GetPixel(-1, 12), t->GetPixel(15, 0));
  t->SetWrapMode(TextureWrapMode::Clamp);
  EXPECT_EQ(t->GetPixel(-5, 40), t->GetPixel(0, 11));
  // Only U changes, V stays clamped. Mirror repeats the edge texel, so 16 reads 15 and -1 reads 0.
  t->wrapModeU = TextureWrapMode::Mirror;
  EXPECT_EQ(t->GetPixel(16, 0), t->GetPixel(15, 0));
  EXPECT_EQ(t->GetPixel(-1, 0), t->GetPixel(0, 0));

  auto mippedRef = MakeRef<Texture2D>(4, 2, TextureFormat::RGBAFloat, true);

  Texture2D& mipped = *mippedRef;
  EXPECT_EQ(mipped.mipmapCount(), 3);
  // Both rows are black, red, black, green. Mip 1 is 2 x 1, averaging to half red and half green,
  // and mip 2 averages those two to 0.25 each.
  std::vector<Color> level0 = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 0, 1}, {0, 1, 0, 1},
                               {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 0, 1}, {0, 1, 0, 1}};
  ASSERT_TRUE(mipped.SetPixels(level0));
  EXPECT_FALSE(mipped.SetPixels(std::vector<Color>(7)));  // wrong length: nothing written
  // Levels 1 and 2 are filled here from level 0. The refused write came just before, so the
  // averages below also show that it changed nothing.
  mipped.Apply();
  ExpectColorNear(mipped.GetPixel(0, 0, 1), {0.5f, 0, 0, 1}, 1e-6f, "mip 1 left");
  ExpectColorNear(mipped.GetPixel(1, 0, 1), {0, 0.5f, 0, 1}, 1e-6f, "mip 1 right");
  ExpectColorNear(mipped.GetPixel(0, 0, 2), {0.25f, 0.25f, 0, 1}, 1e-6f, "mip 2");
  EXPECT_EQ(mipped.GetPixels(1).size(), 2u);

  // Byte formats average byte by byte, rounding to nearest.
  auto bytes = MakeRef<Texture2D>(2, 2, TextureFormat::ARGB32, true);
  // Red sums to 256, giving 64. Alpha sums to 766, and 191.5 rounds up to 192 where truncation
  // would give 191.
  bytes->SetPixels32(std::vector<Color32>{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {1, 1, 1, 1}});
  bytes->Apply();
  EXPECT_EQ(Color32(bytes->GetPixel(0, 0, 1)), Color32(64, 64, 64, 192));

  mipped.Apply(false, true);
  EXPECT_FALSE(mipped.isReadable());
  EXPECT_TRUE(mipped.GetPixels().empty());
}

TEST(RenderTextureTest, BlitReadPixelsAndTheTemporaryPool) {
  SoftwareFrame::Reset();
  auto source = PatternTexture(TextureFormat::RGBA32, 4, 4);
  source->filterMode = FilterMode::Point;
  auto rt = RenderTexture::GetTemporary(4, 4, 24);
  Graphics::Blit(*source, rt.get());
  EXPECT_TRUE(rt->drawn());
  // ReadPixels takes its source from the active target, so this must come first. It is cleared
  // afterwards, or later reads would still use this target.
  RenderTexture::SetActive(rt.get());
  auto copyRef = MakeRef<Texture2D>(4, 4, TextureFormat::RGB24, false);
  Texture2D& copy = *copyRef;
  copy.ReadPixels(Rect(0, 0, 4, 4), 0, 0);
  RenderTexture::SetActive(nullptr);
  // A 4 x 4 to 4 x 4 blit samples texel centres: an exact copy.
  EXPECT_EQ(Color32(copy.GetPixel(2, 3)), Color32(Color(Pattern(2, 3).r, Pattern(2, 3).g, Pattern(2, 3).b, 1)));

  RenderTexture::ReleaseTemporary(rt);
  auto again = RenderTexture::GetTemporary(4, 4, 24);
  EXPECT_EQ(again, rt) << "a released target of the same description is reused";
  auto other = RenderTexture::GetTemporary(8, 4, 24);
  EXPECT_NE(other, rt);
  // Counts targets that are handed out too: neither of the two has been released at this point.
  EXPECT_EQ(RenderTexture::temporaryPoolSize(), 2);
  SoftwareFrame::Reset();
}

TEST(ScreenCaptureTest, CaptureIsTheClearColourUntilSomethingDraws) {
  SoftwareFrame::Reset();
  SoftwareFrame::SetSize(8, 6);
  SoftwareFrame::Clear(Color(0.2f, 0.4f, 0.6f, 1));
  // Starts as the opposite of the expected result, so the capture has to write it.
  bool onlyClear = false;
  auto shot = ScreenCapture::CaptureScreenshotAsTexture(2, &onlyClear);
  EXPECT_TRUE(onlyClear);
  EXPECT_EQ(shot->width(), 16);
  EXPECT_EQ(shot->height(), 12);
  EXPECT_EQ(Color32(shot->GetPixel(15, 11)), Color32(Color(0.2f, 0.4f, 0.6f, 1)));
  Graphics::Blit(*Texture2D::whiteTexture(), nullptr);  // onto the screen
  shot = ScreenCapture::CaptureScreenshotAsTexture(1, &onlyClear);
  EXPECT_FALSE(onlyClear);
  EXPECT_EQ(Color32(shot->GetPixel(3, 3)), Color32(255, 255, 255, 255));
  SoftwareFrame::Reset();
}

TEST(SpriteTest, CreateWithPixelsPerUnit) {
  auto texture = MakeRef<Texture2D>(200, 100);
  auto sprite = Sprite::Create(texture, Rect(0, 0, 200, 100), Vector2(0.5f, 0.5f));
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sprite->pixelsPerUnit(), 100.0f);
  EXPECT_EQ(sprite->pivot(), Vector2(100, 50));
  EXPECT_EQ(sprite->bounds().size(), Vector3(2.0f, 1.0f, 0.2f));
  // 100 pixels at 50 per unit make 2 units a side. With the pivot in the lower-left corner the
  // centre is (1, 1); the rect's own offset of 50 does not move the bounds.
  auto corner = Sprite::Create(texture, Rect(50, 0, 100, 100), Vector2(0, 0), 50);
  EXPECT_EQ(corner->bounds().center, Vector3(1.0f, 1.0f, 0));
  // The right edge would be 150 + 100 = 250, past the width of 200.
  EXPECT_FALSE(Sprite::Create(texture, Rect(150, 0, 100, 100), Vector2(0, 0)));
  EXPECT_FALSE(Sprite::Create(nullptr, Rect(0, 0, 1, 1), Vector2(0, 0)));
}

}  // namespace
}  // namespace corvend::engine

namespace corvend::engine {
namespace {

TEST(TextureLimitsTest, OversizeRequestsAreRefusedNotAllocated) {
  // Each side is within kMaxSize, but 2^28 pixels of 16 bytes are 4 GiB, over kMaxBytes.
  EXPECT_THROW(MakeRef<Texture2D>(16384, 16384, TextureFormat::RGBAFloat, false), std::length_error);
  // One slice is 64 MiB and would fit; the limit counts all 64 slices together.
  EXPECT_THROW(MakeRef<Texture2DArray>(4096, 4096, 64), std::length_error);
  auto t = MakeRef<Texture2D>(8, 8);
  EXPECT_FALSE(t->Reinitialize(16384, 16384, TextureFormat::RGBAFloat, true));
  EXPECT_EQ(t->width(), 8) << "a refused resize keeps the texture";
  EXPECT_EQ(t->GetPixels().size(), 64u);
  // Blocks whose corner plus size overflow an int are refused, not wrapped.
  EXPECT_TRUE(t->GetPixels(2147483000, 0, 1000, 1).empty());
  EXPECT_FALSE(t->SetPixels(1, 1, 2147483647, 1, std::vector<Color>(1)));

  // A target that nothing draws into takes no pixel memory, and reads its clear colour.
  auto rt = MakeRef<RenderTexture>(8192, 8192, 24);
  // Stored as floats, 8192 x 8192 pixels would take 1 GiB. Clear only has to record the fill
  // colour while no pixels exist.
  rt->Clear(Color(0, 0, 1, 1));
  EXPECT_EQ(rt->GetPixel(8000, 8000), Color(0, 0, 1, 1));
  // A huge read-back rectangle only copies what overlaps.
  RenderTexture::SetActive(rt.get());
  t->ReadPixels(Rect(0, 0, 2e9f, 2e9f), 0, 0, false);
  RenderTexture::SetActive(nullptr);
  EXPECT_EQ(t->GetPixel(7, 7), Color(0, 0, 1, 1));
}

TEST(RenderTextureTest, ByteTargetFillAndMipChainOfOddSizes) {
  // Sizes whose levels are odd somewhere (the last column or row of a block repeats), and
  // one past the huge-page size: every mip texel is the rounded mean of its 2 x 2 block.
  for (const auto& [w, h] : {std::pair{7, 5}, std::pair{2, 9}, std::pair{1, 1}, std::pair{1024, 520}}) {
    auto rt = MakeRef<RenderTexture>(w, h, 0, RenderTextureFormat::ARGB32);
    // Set before the first write, because the mip layout is fixed when the pixels are made.
    rt->useMipMap = true;
    rt->Clear(Color(1, 0, 0, 1));
    // This single-pixel write creates the storage, and the remaining pixels must then hold the
    // clear colour. In the 1 x 1 case the written pixel is the only one, hence the choice below.
    rt->SetPixelRow(0, 0, std::vector<Color>(1, Color(0, 1, 0, 1)));
    EXPECT_EQ(rt->GetPixel(w - 1, h - 1), w * h > 1 ? Color(1, 0, 0, 1) : Color(0, 1, 0, 1)) << w << "x" << h;
    std::uint32_t seed = 12345;
    // A generator with a fixed seed, so failures repeat. Unsigned overflow wraps by definition,
    // and the shift keeps the top 8 bits, a value from 0 to 255.
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
    std::vector<Color> row(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
      for (Color& c : row) c = Color(next() / 255.0f, next() / 255.0f, next() / 255.0f, next() / 255.0f);
      rt->SetPixelRow(0, y, row);
    }
    rt->GenerateMips();
    const auto byte = [](const Color& c, int k) {
      const float v[4] = {c.r, c.g, c.b, c.a};
      return static_cast<int>(std::lround(v[k] * 255.0f));
    };
    // Runs while the level above is larger than 1 x 1. A 7 x 5 target gives 3 x 2 and then 1 x 1;
    // a 1 x 1 target skips the loop.
    for (int m = 1; (w >> (m - 1)) > 1 || (h >> (m - 1)) > 1; ++m) {
      const int mw = std::max(1, w >> m), mh = std::max(1, h >> m);
      const int pw = std::max(1, w >> (m - 1)), ph = std::max(1, h >> (m - 1));
      for (int y = 0; y < mh; ++y)
        for (int x = 0; x < mw; ++x) {
          // The clamp matters once the level above is one texel wide: both entries are then 0 and
          // that column counts twice. From 7 columns to 3, the last texel uses columns 4 and 5.
          const int xs[2] = {std::min(2 * x, pw - 1), std::min(2 * x + 1, pw - 1)};
          const int ys[2] = {std::min(2 * y, ph - 1), std::min(2 * y + 1, ph - 1)};
          const Color got = rt->GetPixel(x, y, m);
          for (int k = 0; k < 4; ++k) {
            int sum = 0;
            for (int yy : ys)
              for (int xx : xs) sum += byte(rt->GetPixel(xx, yy, m - 1), k);
            // Adding 2 before dividing rounds to nearest with halves up: a sum of 5 gives 1, a sum
            // of 6 gives 2.
            ASSERT_EQ(byte(got, k), (sum + 2) / 4) << w << "x" << h << " mip " << m << " at " << x << "," << y;
          }
        }
    }
  }
}

}  // namespace
}  // namespace corvend::engine

namespace corvend::engine {
namespace {

TEST(Texture2DArrayTest, SlicesAreIndependent) {
  auto array = MakeRef<Texture2DArray>(2, 2, 3, TextureFormat::RGBA32, false);
  EXPECT_EQ(array->depth(), 3);
  ASSERT_TRUE(array->SetPixels(std::vector<Color>(4, Color(1, 0, 0, 1)), 1));
  // Index 3 is one past the last slice. The colour count is right, so only the index can cause the
  // refusal.
  EXPECT_FALSE(array->SetPixels(std::vector<Color>(4), 3));
  EXPECT_EQ(array->GetPixels(1)[3], Color(1, 0, 0, 1));
  // A slice nobody wrote reads as transparent black, so the write to slice 1 did not reach it.
  EXPECT_EQ(array->GetPixels(0)[3], Color(0, 0, 0, 0));
  EXPECT_TRUE(array->GetPixels(-1).empty());
}

}  // namespace
}  // namespace corvend::engine
