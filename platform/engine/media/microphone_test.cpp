#include "platform/engine/media/microphone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/engine/media/wav_file.h"

namespace corvend::engine {
namespace {

constexpr int kRate = 16000;

std::vector<float> Tone440(int frames) {
  std::vector<float> s(frames);
  for (int i = 0; i < frames; ++i) s[i] = static_cast<float>(std::sin(2 * M_PI * 440.0 * i / kRate));
  return s;
}

class MicrophoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Microphone::Reset();
    Microphone::UseManualClock(true);
  }
  void TearDown() override { Microphone::Reset(); }
};

TEST_F(MicrophoneTest, CaptureOfA440HzFeedWrapsAroundTheClip) {
  // A 1.5 s feed so that the feed's own loop and the clip's loop fall at different places.
  const auto feed = Tone440(kRate * 3 / 2);
  ASSERT_TRUE(Microphone::AddVirtualDevice("Virtual Mic", feed, kRate));
  EXPECT_EQ(Microphone::devices(), std::vector<std::string>{"Virtual Mic"});
  auto clip = Microphone::Start("", true, 1, kRate);  // "" is the first device
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->samples(), kRate);
  EXPECT_EQ(clip->channels(), 1);

  std::vector<int> positions;
  for (int frame = 0; frame < 13; ++frame) {  // 13 frames of 100 ms: past one loop of the clip
    Microphone::AdvanceManualClock(0.1);
    positions.push_back(Microphone::GetPosition("Virtual Mic"));
  }
  EXPECT_EQ(positions, (std::vector<int>{1600, 3200, 4800, 6400, 8000, 9600, 11200, 12800, 14400, 0, 1600,
                                         3200, 4800}));
  EXPECT_TRUE(Microphone::IsRecording("Virtual Mic"));

  // Clip frame f now holds the most recent capture of it: absolute frame 16000 + f for the
  // first 4800 frames (second pass), absolute frame f after that (first pass).
  std::vector<float> data(kRate);
  ASSERT_TRUE(clip->GetData(data, 0));
  for (int f : {0, 1, 1599, 3200, 4799, 4800, 9000, 15999}) {
    const long long absolute = f < 4800 ? kRate + f : f;
    EXPECT_FLOAT_EQ(data[f], feed[absolute % feed.size()]) << "clip frame " << f;
  }
  // The 1,600-sample segment that crosses the end of the ring reads back whole.
  std::vector<float> segment(1600);
  ASSERT_TRUE(clip->GetData(segment, 15200));
  for (int i = 0; i < 1600; ++i) ASSERT_FLOAT_EQ(segment[i], feed[(15200 + i) % feed.size()]) << i;

  Microphone::End("Virtual Mic");
  EXPECT_FALSE(Microphone::IsRecording("Virtual Mic"));
  EXPECT_EQ(Microphone::GetPosition("Virtual Mic"), 0);
}

TEST_F(MicrophoneTest, ResamplesTheFeedAndStopsAtTheEndWithoutLoop) {
  // An 8 kHz ramp captured at 16 kHz: every other captured frame falls between feed samples.
  ASSERT_TRUE(Microphone::AddVirtualDevice("ramp", {0.0f, 0.2f, 0.4f, 0.6f}, 8000));
  auto clip = Microphone::Start("ramp", false, 1, kRate);
  ASSERT_TRUE(clip);
  Microphone::AdvanceManualClock(0.0004);  // 6.4 frames
  EXPECT_EQ(Microphone::GetPosition("ramp"), 6);
  std::vector<float> head(6);
  clip->GetData(head, 0);
  const float expected[] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(head[i], expected[i], 1e-6) << i;
  Microphone::AdvanceManualClock(5.0);  // a stall longer than the clip
  EXPECT_FALSE(Microphone::IsRecording("ramp"));
}

TEST_F(MicrophoneTest, WavDevicesAndErrors) {
  const auto path = std::filesystem::temp_directory_path() / ("corvend_mic_test_" + std::to_string(getpid()) + ".wav");
  {
    auto bytes = WavFile::Write(WavData{2, kRate, {0.5f, 0.0f, -0.5f, -0.5f}});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  ASSERT_TRUE(Microphone::AddVirtualDeviceFromWav("file", path.string()));
  std::filesystem::remove(path);
  auto clip = Microphone::Start("file", true, 1, kRate);
  Microphone::AdvanceManualClock(2.0 / kRate);
  std::vector<float> two(2);
  clip->GetData(two, 0);
  EXPECT_NEAR(two[0], 0.25f, 1e-4);  // channels mixed down
  EXPECT_NEAR(two[1], -0.5f, 1e-4);

  std::string error;
  EXPECT_FALSE(Microphone::AddVirtualDeviceFromWav("missing", "/nonexistent/x.wav", &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  EXPECT_FALSE(Microphone::Start("nobody", true, 1, kRate, &error));
  EXPECT_NE(error.find("nobody"), std::string::npos);
  EXPECT_FALSE(Microphone::Start("file", true, 0, kRate, &error));
  EXPECT_FALSE(Microphone::IsRecording("nobody"));
}

}  // namespace
}  // namespace corvend::engine

#include "platform/engine/player_loop.h"

namespace corvend::engine {
namespace {

TEST(MicrophoneRealTimeTest, FollowsTheEnginesRealTimeFrameByFrame) {
  Microphone::Reset();
  ASSERT_TRUE(Microphone::AddVirtualDevice("mic", Tone440(kRate), kRate));
  ManualClock clock(100.0);
  auto clip = Microphone::Start("mic", true, 1, kRate);
  clock.Step(3, 0.05);  // three frames of 50 ms of real time
  EXPECT_EQ(Microphone::GetPosition("mic"), 2400);
  std::vector<float> first(10);
  clip->GetData(first, 0);
  EXPECT_FLOAT_EQ(first[5], Tone440(kRate)[5]);
  Microphone::Reset();
}

}  // namespace
}  // namespace corvend::engine
