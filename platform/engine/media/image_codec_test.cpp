/*
 * Checks the image codec through its public functions by encoding generated pictures in memory and
 * decoding them again, so no image files are needed. The tests cover exact PNG and near-exact JPG
 * round trips, the size limits on both sides of their edge, damaged input and encoder arguments
 * that do not fit together.
 */
#include "platform/engine/media/image_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvend::engine {
namespace {

// Each channel gets a different ramp, so swapped rows, columns or channels would show. At x = 2, y
// = 1 channel 1 is 32 + 4 + 40 = 76 and channel 3 is 255 - 14 = 241; larger values wrap to a byte.
std::vector<std::uint8_t> Gradient(int w, int h, int channels) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * channels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c)
        p[(static_cast<std::size_t>(y) * w + x) * channels + c] =
            static_cast<std::uint8_t>(c == 3 ? 255 - x * 7 : x * 16 + y * 4 + c * 40);
  return p;
}

TEST(ImageCodecTest, PngRoundTripIsLossless) {
  for (int channels : {3, 4}) {
    auto pixels = Gradient(13, 7, channels);
    auto png = ImageCodec::EncodePng(pixels, 13, 7, channels);
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(ImageCodec::DetectType(png), ImageFileType::Png);
    auto decoded = ImageCodec::Decode(png);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.image.width, 13);
    ASSERT_EQ(decoded.image.height, 7);
    ASSERT_EQ(decoded.image.channels, 4);
    for (std::size_t i = 0; i < 13 * 7; ++i) {
      for (int c = 0; c < channels; ++c)
        ASSERT_EQ(decoded.image.pixels[i * 4 + c], pixels[i * channels + c]) << i;
      // Three-channel input also decodes to four channels, with the added alpha opaque.
      if (channels == 3) {
        ASSERT_EQ(decoded.image.pixels[i * 4 + 3], 255);
      }
    }
  }
}

TEST(ImageCodecTest, JpgRoundTripStaysClose) {
  // A smooth picture: JPG is lossy, but only slightly on soft gradients.
  std::vector<std::uint8_t> pixels(32 * 16 * 4);
  // The colour channels peak at 40 + 124 + 45 + 40 = 249, so none wraps past 255 into a hard edge
  // that JPG would blur. The fourth channel is dropped by the encoder and is not compared.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 4; ++c)
        pixels[(y * 32 + x) * 4 + c] = static_cast<std::uint8_t>(40 + x * 4 + y * 3 + c * 20);
  auto jpg = ImageCodec::EncodeJpg(pixels, 32, 16, 4, 95);
  ASSERT_FALSE(jpg.empty());
  EXPECT_EQ(ImageCodec::DetectType(jpg), ImageFileType::Jpg);
  auto decoded = ImageCodec::Decode(jpg);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  ASSERT_EQ(decoded.image.channels, 3);
  ASSERT_EQ(decoded.image.width, 32);
  ASSERT_EQ(decoded.image.height, 16);
  int worst = 0;
  for (std::size_t i = 0; i < 32 * 16; ++i)
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(decoded.image.pixels[i * 3 + c] - pixels[i * 4 + c]));
  EXPECT_LE(worst, 12);
}

TEST(ImageCodecTest, SizeCapRefusesBeforeDecoding) {
  auto pixels = Gradient(64, 40, 3);
  ImageDecodeLimits limits;
  // One pixel below the picture's 2560, so the refusal tests the exact edge of the limit.
  limits.maxPixels = 64 * 40 - 1;
  for (auto bytes : {ImageCodec::EncodePng(pixels, 64, 40, 3), ImageCodec::EncodeJpg(pixels, 64, 40, 3)}) {
    auto refused = ImageCodec::Decode(bytes, limits);
    EXPECT_FALSE(refused.ok);
    // The size in the message shows that the limit refused the picture and not some decoding
    // error.
    EXPECT_NE(refused.error.find("64 x 40"), std::string::npos) << refused.error;
    EXPECT_TRUE(refused.image.pixels.empty());
    // The pixel limit now fits exactly, which leaves the width as the sole reason to refuse; at 64
    // the same bytes decode.
    limits.maxPixels = 64 * 40;
    limits.maxWidth = 63;
    EXPECT_FALSE(ImageCodec::Decode(bytes, limits).ok);
    limits.maxWidth = 64;
    EXPECT_TRUE(ImageCodec::Decode(bytes, limits).ok);
    // Restores the tight limit for the next format in the loop.
    limits.maxPixels = 64 * 40 - 1;
  }
}

TEST(ImageCodecTest, MalformedInputIsAnErrorNotACrash) {
  auto png = ImageCodec::EncodePng(Gradient(8, 8, 4), 8, 8, 4);
  auto jpg = ImageCodec::EncodeJpg(Gradient(8, 8, 3), 8, 8, 3);
  // The first three fail type detection. The cut PNG and JPG still have their leading bytes
  // intact, so they reach the real decoders and exercise their error paths.
  std::vector<std::vector<std::uint8_t>> cases = {
      {},
      {0x89, 'P', 'N', 'G'},
      {'G', 'I', 'F', '8', '9', 'a'},
      std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2),
      std::vector<std::uint8_t>(jpg.begin(), jpg.begin() + 20),
  };
  auto corrupt = png;
  corrupt[40] ^= 0xFF;  // inside the image data: checksum mismatch
  cases.push_back(corrupt);
  for (const auto& bytes : cases) {
    auto result = ImageCodec::Decode(bytes);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
  }
}

TEST(ImageCodecTest, EncodersRefuseInconsistentArguments) {
  // The 64 bytes fit 4 x 4 x 4, so a height of 3 (48 bytes), two channels and a zero width are
  // each refused.
  auto pixels = Gradient(4, 4, 4);
  EXPECT_TRUE(ImageCodec::EncodePng(pixels, 4, 3, 4).empty());
  EXPECT_TRUE(ImageCodec::EncodePng(pixels, 4, 4, 2).empty());
  EXPECT_TRUE(ImageCodec::EncodeJpg(pixels, 0, 4, 4).empty());
}

}  // namespace
}  // namespace corvend::engine
