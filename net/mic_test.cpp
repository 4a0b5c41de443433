/*
 * Drives the microphone on a manual clock with two virtual devices, so capture positions are exact
 * and segment counts can be worked out by hand. Each test records 100 ms segments at 16000 Hz,
 * which makes 1600 samples a segment and 16000 a ring.
 */
#include "net/mic.h"

#include <gtest/gtest.h>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/microphone.h"
#include "platform/engine/scene_object.h"

namespace corvend::net {
namespace {

class MicTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Microphone::Reset();
    engine::Microphone::UseManualClock(true);
    std::vector<float> feed(16000);
    for (size_t i = 0; i < feed.size(); ++i) feed[i] = static_cast<float>(i) / 16000.0f;
    ASSERT_TRUE(engine::Microphone::AddVirtualDevice("mic0", feed, 16000));
    ASSERT_TRUE(engine::Microphone::AddVirtualDevice("mic1", feed, 16000));
  }
  void TearDown() override {
    engine::Microphone::Reset();
    EngineTest::TearDown();
  }
  // Capture time moves before the engine frame, so the reading routine sees the new position
  // within that frame.
  void Frame(double seconds) {
    engine::Microphone::AdvanceManualClock(seconds);
    clock.Step(1, seconds);
  }
};

TEST_F(MicTest, SegmentsFollowTheCapturePosition) {
  Mic* mic = Mic::Instance();
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(Mic::Instance(), mic);
  EXPECT_EQ(mic->CurrentDeviceIndex(), 0);
  std::vector<int32_t> indices;
  size_t segmentSize = 0;
  mic->OnSampleReady.Add([&](int32_t i, const std::vector<float>& s) {
    indices.push_back(i);
    segmentSize = s.size();
  });
  int started = 0, stopped = 0;
  mic->OnStartRecording.Add([&] { ++started; });
  mic->OnStopRecording.Add([&] { ++stopped; });
  mic->StartRecording(16000, 100);
  EXPECT_TRUE(mic->IsRecording());
  EXPECT_EQ(mic->Sample.size(), 1600u);
  EXPECT_EQ(started, 1);
  // 0.35 s of capture: three whole segments have been passed.
  Frame(0.35);
  // No capture time passes here; the routine just gets another frame. At position 5600 the
  // segments ending at 1600, 3200 and 4800 are out, while the fourth needs 6400.
  Frame(0.0);
  EXPECT_EQ(indices, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(segmentSize, 1600u);
  // A stall across the ring's end still yields every passed segment, in order, in one
  // frame: 1.25 s captured gives 12 whole segments.
  Frame(0.9);
  // The position fell from 5600 to 4000, counted as one wrap: 16000 + 4000 = 20000. Twelve
  // segments end at 19200, the thirteenth at 20800. The 15200 samples unread since 4800 still fit
  // the ring, so none was overwritten.
  Frame(0.0);
  ASSERT_EQ(indices.size(), 12u);
  for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], static_cast<int32_t>(i + 1));
  mic->StopRecording();
  EXPECT_FALSE(mic->IsRecording());
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(mic->AudioClip(), nullptr);
}

TEST_F(MicTest, ChangingDeviceRestartsARunningCapture) {
  Mic* mic = Mic::Instance();
  mic->StartRecording(16000, 100);
  mic->SetDeviceIndex(1);
  EXPECT_EQ(mic->CurrentDeviceIndex(), 1);
  EXPECT_TRUE(engine::Microphone::IsRecording("mic1"));
  EXPECT_FALSE(engine::Microphone::IsRecording("mic0"));
  mic->StopRecording();
  // After a stop, choosing a device only moves the index, since a restart depends on isRecording_.
  mic->SetDeviceIndex(0);
  EXPECT_FALSE(engine::Microphone::IsRecording("mic0"));
}

}  // namespace
}  // namespace corvend::net
