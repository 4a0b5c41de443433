/*
 * Checks clip creation, ring-style copying and WAV loading through the public interface. The
 * expected arrays are small enough to follow each interleaved sample by hand.
 */
#include "platform/engine/media/audio_clip.h"

#include <gtest/gtest.h>

#include "platform/engine/media/wav_file.h"

namespace corvend::engine {
namespace {

TEST(AudioClipTest, CreateChecksItsShape) {
  std::string error;
  auto clip = AudioClip::Create("voice", 16000, 1, 16000, false, &error);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->name(), "voice");
  EXPECT_EQ(clip->samples(), 16000);
  EXPECT_FLOAT_EQ(clip->length(), 1.0f);
  // Each row breaks one rule: no frames, no channels, no frequency, and one channel more than
  // kMaxChannels.
  for (auto [frames, channels, frequency] : {std::tuple{0, 1, 16000}, {10, 0, 16000}, {10, 1, 0}, {10, 17, 8000}}) {
    EXPECT_FALSE(AudioClip::Create("bad", frames, channels, frequency, false, &error));
    EXPECT_NE(error.find("invalid"), std::string::npos);
  }
}

TEST(AudioClipTest, SetAndGetDataWrapAroundTheEnd) {
  auto clip = AudioClip::Create("ring", 5, 2, 8000, false);  // 10 interleaved samples
  ASSERT_TRUE(clip->SetData(std::vector<float>{1, 2, 3, 4, 5, 6}, 3));  // frames 3, 4, then 0
  std::vector<float> all(10);
  ASSERT_TRUE(clip->GetData(all, 0));
  EXPECT_EQ(all, (std::vector<float>{5, 6, 0, 0, 0, 0, 1, 2, 3, 4}));
  std::vector<float> wrapped(6);
  // Frame 4 is the last one, at samples 8 and 9, so the read yields 3, 4 and then goes on from
  // sample 0 with 5, 6, 0, 0.
  ASSERT_TRUE(clip->GetData(wrapped, 4));
  EXPECT_EQ(wrapped, (std::vector<float>{3, 4, 5, 6, 0, 0}));
  // Refused: negative or past-the-end offsets and buffers longer than the clip.
  std::vector<float> tooLong(11);
  EXPECT_FALSE(clip->GetData(tooLong, 0));
  EXPECT_FALSE(clip->SetData(tooLong, 0));
  EXPECT_FALSE(clip->GetData(wrapped, -1));
  EXPECT_FALSE(clip->GetData(wrapped, 5));
  // The refused SetData held only zeros; finding 5 still in place shows that it wrote nothing.
  ASSERT_TRUE(clip->GetData(all, 0));
  EXPECT_EQ(all[0], 5);
}

TEST(AudioClipTest, LoadsWavBytes) {
  // Four interleaved values over two channels make two frames.
  WavData data{2, 11025, {0.5f, -0.5f, 0.25f, -0.25f}};
  auto clip = AudioClip::LoadWav(WavFile::Write(data), "step");
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->channels(), 2);
  EXPECT_EQ(clip->samples(), 2);
  EXPECT_EQ(clip->frequency(), 11025);
  EXPECT_NEAR(clip->data()[2], 0.25f, 1e-4);
  std::string error;
  // The reader rejects these bytes before any shape check, and LoadWav passes its message on.
  EXPECT_FALSE(AudioClip::LoadWav(std::vector<std::uint8_t>{1, 2, 3}, "junk", &error));
  EXPECT_NE(error.find("WAV"), std::string::npos);
}

}  // namespace
}  // namespace corvend::engine
