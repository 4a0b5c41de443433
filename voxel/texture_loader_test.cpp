/*
 * Tests the texture loader on small files built byte by byte in memory. The builder functions
 * write valid headers and known pixels, and the tests then alter sizes, formats or lengths to
 * reach one refusal at a time. Good files are checked by their pixels and format, bad ones by a
 * null result together with the logged message. The last test goes through a real file in the
 * temporary directory and then swizzles the loaded texture as a normal map.
 */
#include "voxel/texture_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/engine/detail/engine_test_support.h"

namespace corvend::voxel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using engine::LogType;
using engine::Ref;

// Low byte first, as the loader reads BMP, TGA and DDS fields: 300 becomes 44, 1.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  // Put16 keeps only the low 16 bits, so v needs no mask here.
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}

// 2 x 2, 24-bit, bottom-up: bottom row red, green; top row blue, white.
Bytes Bmp(std::uint32_t width = 2, std::uint32_t height = 2) {
  // The sides go only into the header; the pixel data stays at 16 bytes. That is how a case gets a
  // file which claims more than it holds.
  Bytes b(54 + 16, 0);
  b[0] = 'B';
  b[1] = 'M';
  Put32(b, 2, static_cast<std::uint32_t>(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, width);
  Put32(b, 22, height);
  Put16(b, 26, 1);
  Put16(b, 28, 24);
  Put32(b, 34, 16);
  // Each row is two pixels of three bytes and two bytes of padding, 8 in all.
  const std::uint8_t rows[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};  // BGR, padded
  std::memcpy(b.data() + 54, rows, 16);
  return b;
}

// 2 x 2, 32-bit BGRA, top-left origin: top row red, green; bottom row blue, half-alpha white.
Bytes Tga(std::uint32_t width = 2, std::uint32_t height = 2) {
  Bytes b(18, 0);
  b[2] = 2;
  Put16(b, 12, width);
  Put16(b, 14, height);
  b[16] = 32;
  // Bit 0x20 puts the first row at the top, and the low bits give 8 bits of alpha.
  b[17] = 0x28;
  const std::uint8_t px[16] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 128};
  b.insert(b.end(), px, px + 16);
  return b;
}

// Sets the two size fields the loader insists on, 124 and 32, and a single mip level. The ARGB
// masks are written in each header but read only for uncompressed data.
Bytes DdsHeader(std::uint32_t width, std::uint32_t height, std::uint32_t pfFlags, std::uint32_t fourCC,
                std::uint32_t bits) {
  Bytes b(128, 0);
  std::memcpy(b.data(), "DDS ", 4);
  Put32(b, 4, 124);
  Put32(b, 12, height);
  Put32(b, 16, width);
  Put32(b, 28, 1);
  Put32(b, 76, 32);
  Put32(b, 80, pfFlags);
  Put32(b, 84, fourCC);
  Put32(b, 88, bits);
  Put32(b, 92, 0x00FF0000);
  Put32(b, 96, 0x0000FF00);
  Put32(b, 100, 0x000000FF);
  Put32(b, 104, 0xFF000000);
  return b;
}

// 2 x 1 32-bit ARGB: red, then translucent blue.
Bytes Dds32() {
  // 0x41 joins the RGB flag 0x40 and the alpha flag 0x1; without the latter the alpha of 64 would
  // read as 255.
  Bytes b = DdsHeader(2, 1, 0x41, 0, 32);
  const std::uint8_t px[8] = {0, 0, 255, 255, 255, 0, 0, 64};
  b.insert(b.end(), px, px + 8);
  return b;
}

Bytes DdsDxt1() {
  Bytes b = DdsHeader(8, 8, 0x4, 0x31545844u, 0);
  // 8 x 8 pixels are four blocks of 4 x 4, at 8 bytes each in DXT1. The filler value shows whether
  // the blocks arrive unchanged.
  b.resize(128 + 4 * 8, 0x5A);
  return b;
}

// Writes the sides high byte first and leaves the rest as filler. The length tests keep the writes
// in range when a case asks for a short file: 18 bytes hold the sides but not the format byte at
// offset 18.
Bytes Crn(std::uint32_t width, std::uint32_t height, std::uint8_t format, std::size_t size = 64) {
  Bytes b(size, 7);
  if (size >= 16) {
    b[12] = static_cast<std::uint8_t>(width >> 8);
    b[13] = static_cast<std::uint8_t>(width);
    b[14] = static_cast<std::uint8_t>(height >> 8);
    b[15] = static_cast<std::uint8_t>(height);
  }
  if (size >= 19) b[18] = format;
  return b;
}

// Only ever shortens; a larger n leaves the bytes as they are.
Bytes Truncate(Bytes b, std::size_t n) {
  b.resize(std::min(b.size(), n));
  return b;
}

class TextureLoaderTest : public engine::testing::EngineTest {
 protected:
  Ref<engine::Texture2D> Load(const Bytes& b, const char* ext) {
    // The made-up name and path serve the messages, and the expected texts below rely on them.
    return TextureLoader::LoadFromBytes(b, ext, "tile", std::string("/x/tile") + ext);
  }
};

TEST_F(TextureLoaderTest, GoodFilesDecodeWithTheirPixelsBottomRowFirst) {
  // Upper case here shows that the extension is matched without regard to case.
  Ref<engine::Texture2D> bmp = Load(Bmp(), ".BMP");
  ASSERT_TRUE(bmp) << (logged.empty() ? "" : logged.back().second);
  EXPECT_EQ(bmp->name(), "tile");
  EXPECT_EQ(engine::Color32(bmp->GetPixel(0, 0)), engine::Color32(255, 0, 0, 255));
  EXPECT_EQ(engine::Color32(bmp->GetPixel(1, 0)), engine::Color32(0, 255, 0, 255));
  EXPECT_EQ(engine::Color32(bmp->GetPixel(0, 1)), engine::Color32(0, 0, 255, 255));

  Ref<engine::Texture2D> tga = Load(Tga(), ".tga");
  ASSERT_TRUE(tga);
  EXPECT_EQ(engine::Color32(tga->GetPixel(0, 1)), engine::Color32(255, 0, 0, 255)) << "top-left origin";
  EXPECT_EQ(engine::Color32(tga->GetPixel(1, 0)), engine::Color32(255, 255, 255, 128));

  Ref<engine::Texture2D> dds = Load(Dds32(), ".dds");
  ASSERT_TRUE(dds);
  // The file has a single row, so this checks channel order and alpha, not the flip.
  EXPECT_EQ(engine::Color32(dds->GetPixel(0, 0)), engine::Color32(255, 0, 0, 255));
  EXPECT_EQ(engine::Color32(dds->GetPixel(1, 0)), engine::Color32(0, 0, 255, 64));

  Ref<engine::Texture2D> dxt = Load(DdsDxt1(), ".dds");
  ASSERT_TRUE(dxt);
  EXPECT_EQ(dxt->format(), engine::TextureFormat::DXT1);
  EXPECT_EQ(dxt->GetRawTextureData()[0], 0x5A);

  // A width of 300 needs both of its bytes, so reading them in the wrong order would give 11265
  // instead.
  Ref<engine::Texture2D> crn = Load(Crn(300, 20, 2, 100), ".crn");
  ASSERT_TRUE(crn);
  EXPECT_EQ(crn->width(), 300);
  EXPECT_EQ(crn->height(), 20);
  EXPECT_EQ(crn->format(), engine::TextureFormat::DXT5Crunched);
  EXPECT_EQ(crn->GetRawTextureData().size(), 100u) << "the whole file is the payload";
  EXPECT_EQ(Load(Crn(4, 4, 0), ".crn")->format(), engine::TextureFormat::DXT1Crunched);
  EXPECT_EQ(Load(Crn(4, 4, 12), ".crn")->format(), engine::TextureFormat::ETC2_RGBA8Crunched);
  EXPECT_TRUE(crn->GetPixels().empty()) << "crunched pixels cannot be read";

  auto png = engine::MakeRef<engine::Texture2D>(3, 2, engine::TextureFormat::RGBA32, false);
  // The marked pixel sits in the last column and the top row, where a flipped image would not have
  // it.
  png->SetPixel(2, 1, engine::Color(0, 1, 0, 1));
  const Bytes encoded = png->EncodeToPNG();
  Ref<engine::Texture2D> loaded = Load(encoded, ".png");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(engine::Color32(loaded->GetPixel(2, 1)), engine::Color32(0, 255, 0, 255));
  EXPECT_TRUE(TextureLoader::LoadTexture(encoded, TextureLoader::TextureFormat::PNG));
  EXPECT_TRUE(TextureLoader::LoadTexture(Bmp(), TextureLoader::TextureFormat::BMP));
  // The overload that takes a format has no branch for CRN.
  EXPECT_FALSE(TextureLoader::LoadTexture(Crn(4, 4, 0), TextureLoader::TextureFormat::CRN));
}

TEST_F(TextureLoaderTest, BadFilesLogWhyAndGiveNull) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* ext;
    const char* message;
  };
  // Some sizes traced: the truncated BMP has 60 of its 70 bytes, and the truncated DXT file keeps
  // 12 of its 32 block bytes. The run-length TGA claims 268,435,456 pixels, while its 34 bytes may
  // cover at most 34 * 256 = 8704. The oversized BMP and TGA cases match only the start of the
  // message, so they do not depend on which check refuses them.
  const std::vector<Case> cases{
      {"bmp truncated", Truncate(Bmp(), 60), ".bmp", "Could not load texture tile because its pixel data is truncated"},
      {"bmp header only", Truncate(Bmp(), 20), ".bmp", "Could not load texture tile because its header is not valid"},
      {"bmp oversized", Bmp(20000, 2), ".bmp", "Could not load texture tile because"},
      {"bmp huge", Bmp(16384, 16384), ".bmp", "its pixel data is truncated"},
      {"bmp bad header", Bytes(70, 'x'), ".bmp", "its header is not valid"},
      {"tga truncated", Truncate(Tga(), 24), ".tga", "its pixel data is truncated"},
      {"tga run-length huge", [] {
         Bytes b = Tga(16384, 16384);
         b[2] = 10;
         return b;
       }(), ".tga", "its pixel data is truncated"},
      {"tga oversized", Tga(20000, 20000), ".tga", "Could not load texture tile because"},
      {"tga bad header", Bytes{0, 0, 99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0}, ".tga", "its header is not valid"},
      {"dds truncated", Truncate(Dds32(), 130), ".dds", "its pixel data is truncated"},
      {"dxt truncated", Truncate(DdsDxt1(), 140), ".dds", "its pixel data is truncated"},
      {"dds oversized", DdsHeader(70000, 4, 0x41, 0, 32), ".dds", "is not 1 to 16384 on each side"},
      {"dds zero", DdsHeader(0, 4, 0x41, 0, 32), ".dds", "is not 1 to 16384 on each side"},
      {"dds bad magic", Bytes(200, 0), ".dds", "it has no DDS header"},
      {"dds other fourcc", DdsHeader(4, 4, 0x4, 0x33545844u, 0), ".dds", "not DXT1 or DXT5"},
      {"dds 16-bit", DdsHeader(4, 4, 0x40, 0, 16), ".dds", "not 24- or 32-bit"},
      {"crn truncated", Crn(4, 4, 0, 18), ".crn", "Could not load crunched texture tile because its header is truncated"},
      {"crn empty", Bytes{}, ".crn", "Could not load crunched texture tile because its header is truncated"},
      {"crn zero", Crn(0, 4, 0), ".crn", "Could not load crunched texture tile because its size 0 x 4"},
      {"crn oversized", Crn(20000, 4, 0), ".crn", "Could not load crunched texture tile because its size 20000 x 4"},
      {"crn format", Crn(4, 4, 5), ".crn",
       "Could not load crunched texture tile because its format is not supported (5): /x/tile.crn"},
      {"png truncated", Bytes{0x89, 'P', 'N', 'G'}, ".png", "Could not load texture tile because"},
      {"gif", Bytes(10, 0), ".gif", "Could not load texture tile because its format is not supported : /x/tile.gif"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that an earlier case's message cannot satisfy this one.
    logged.clear();
    EXPECT_FALSE(Load(c.bytes, c.ext)) << c.what;
    EXPECT_TRUE(Logged(LogType::Error, c.message)) << c.what << ": " << (logged.empty() ? "" : logged.back().second);
  }
}

TEST_F(TextureLoaderTest, FilesByPathAndNormalMaps) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "voxel-loader";
  std::filesystem::create_directories(dir);
  const auto file = dir / "Stone.BMP";
  const Bytes bmp = Bmp();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()), static_cast<long>(bmp.size()));
  Ref<engine::Texture2D> t = TextureLoader::LoadTexture(file.string());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name(), "Stone");
  EXPECT_FALSE(TextureLoader::LoadTexture((dir / "missing.bmp").string()));
  std::filesystem::remove_all(dir);

  // Red, green and blue differ, so each move shows. The tolerance of 0.01 covers rounding to 8
  // bits, where one step is about 0.004.
  t->SetPixel(0, 0, engine::Color(0.2f, 0.6f, 0.4f, 1));
  TextureLoader::SetNormalMap(*t);
  const engine::Color c = t->GetPixel(0, 0);
  EXPECT_NEAR(c.r, 0.6f, 0.01f);
  EXPECT_NEAR(c.g, 0.6f, 0.01f);
  EXPECT_NEAR(c.b, 0.4f, 0.01f);
  EXPECT_NEAR(c.a, 0.2f, 0.01f);
}

}  // namespace
}  // namespace corvend::voxel
