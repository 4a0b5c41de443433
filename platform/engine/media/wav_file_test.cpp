/*
 * Tests the WAV reader and writer on byte vectors built in memory, without touching the disk.
 * Header assembles a file around given sample bytes, and the tests pass its result, whole, cut
 * short or patched, to WavFile::Read. The byte offsets used for cutting and patching depend on the
 * exact layout Header writes, so a change there has to be carried into them.
 */
#include "platform/engine/media/wav_file.h"

#include <gtest/gtest.h>

namespace corvend::engine {
namespace {

// Layout: RIFF header at 0, a padded LIST chunk at 12, the format chunk at 24, the data chunk at
// 48 and sample bytes from 56. The RIFF size stays 0, which Read accepts because it does not look
// at that field.
std::vector<std::uint8_t> Header(std::uint16_t format, int channels, int rate, int bits,
                                 std::vector<std::uint8_t> data) {
  auto put32 = [](std::vector<std::uint8_t>& o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto put16 = [](std::vector<std::uint8_t>& o, std::uint16_t v) {
    o.push_back(static_cast<std::uint8_t>(v));
    o.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  std::vector<std::uint8_t> o = {'R', 'I', 'F', 'F'};
  put32(o, 0);
  o.insert(o.end(), {'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T'});
  put32(o, 3);  // odd-sized chunk before the format: padded
  o.insert(o.end(), {'a', 'b', 'c', 0});
  o.insert(o.end(), {'f', 'm', 't', ' '});
  put32(o, 16);
  put16(o, format);
  put16(o, static_cast<std::uint16_t>(channels));
  put32(o, static_cast<std::uint32_t>(rate));
  put32(o, static_cast<std::uint32_t>(rate * channels * bits / 8));
  put16(o, static_cast<std::uint16_t>(channels * bits / 8));
  put16(o, static_cast<std::uint16_t>(bits));
  o.insert(o.end(), {'d', 'a', 't', 'a'});
  put32(o, static_cast<std::uint32_t>(data.size()));
  o.insert(o.end(), data.begin(), data.end());
  return o;
}

TEST(WavFileTest, DecodesEachSampleFormat) {
  struct Case {
    std::uint16_t format;
    int bits;
    std::vector<std::uint8_t> data;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {1, 8, {0, 128, 255, 64}, {-1.0f, 0.0f, 127 / 128.0f, -0.5f}},
      {1, 16, {0x00, 0x80, 0x00, 0x40, 0xFF, 0xFF, 0x00, 0x00}, {-1.0f, 0.5f, -1 / 32768.0f, 0.0f}},
      {1, 24, {0x00, 0x00, 0x80, 0x00, 0x00, 0x40, 0, 0, 0, 0xFF, 0xFF, 0x7F},
       {-1.0f, 0.5f, 0.0f, 8388607 / 8388608.0f}},
      {3, 32, {0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF, 0, 0, 0xC0, 0x7F, 0, 0, 0, 0},  // 1, -0.5, NaN, 0
       {1.0f, -0.5f, 0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    // Each case holds four samples, so two channels make the two frames expected below.
    auto r = WavFile::Read(Header(c.format, 2, 22050, c.bits, c.data));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.data.channels, 2);
    EXPECT_EQ(r.data.frequency, 22050);
    EXPECT_EQ(r.data.Frames(), 2u);
    ASSERT_EQ(r.data.samples.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_FLOAT_EQ(r.data.samples[i], c.expected[i]) << "bits " << c.bits << " sample " << i;
  }
}

// The tolerance covers the different scales of Write and Read: -0.75 is stored as -24575 and read
// as -24575/32768, off by 1/32768.
TEST(WavFileTest, WriteThenReadKeepsTheSignal) {
  WavData data{1, 16000, {0.0f, 0.25f, -0.75f, 1.0f, -1.0f}};
  auto r = WavFile::Read(WavFile::Write(data));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.data.samples.size(), data.samples.size());
  for (std::size_t i = 0; i < data.samples.size(); ++i)
    EXPECT_NEAR(r.data.samples[i], data.samples[i], 1.0 / 16384);
}

TEST(WavFileTest, RefusesMalformedFiles) {
  auto good = Header(1, 1, 8000, 16, {1, 2, 3, 4});
  // 30 bytes end inside the header of the format chunk, so Read never sees a format.
  auto truncatedFormat = std::vector<std::uint8_t>(good.begin(), good.begin() + 30);
  // 52 bytes keep the whole format chunk but only the name of the data chunk, without its size.
  auto noData = std::vector<std::uint8_t>(good.begin(), good.begin() + 52);
  const std::vector<std::vector<std::uint8_t>> cases = {
      {},
      {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
      truncatedFormat,
      noData,
      Header(2, 1, 8000, 16, {1, 2}),     // ADPCM
      Header(1, 1, 8000, 12, {1, 2}),     // odd sample size
      Header(1, 0, 8000, 16, {1, 2}),     // no channels
      Header(1, 1, 0, 16, {1, 2}),        // no frequency
      Header(3, 1, 8000, 64, {0, 0, 0, 0, 0, 0, 0, 0}),
  };
  for (const auto& bytes : cases) {
    auto r = WavFile::Read(bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
  }
  // A data size running past the end (an unfinished recording) keeps the whole frames there.
  auto streamed = Header(1, 1, 8000, 16, {0, 0x40, 0, 0x40, 7});
  // Nine bytes from the end is the low byte of the data size (4 size bytes precede 5 sample
  // bytes), so the size goes from 5 to 255. Read uses the 5 bytes present: two samples, with the
  // odd byte dropped.
  streamed[streamed.size() - 9] = 0xFF;
  auto r = WavFile::Read(streamed);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.data.samples.size(), 2u);
}

}  // namespace
}  // namespace corvend::engine
