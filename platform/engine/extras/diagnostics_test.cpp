// Frame-rate monitor fed by the real frame loop; profiler samples; /proc memory figures.

#include "platform/engine/extras/diagnostics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/engine/extras/profiler_capture.h"

#include "platform/engine/detail/engine_test_support.h"

namespace corvend::engine {
namespace {

// The fixture supplies the clock and the captured log. Stepping the clock runs the frame loop,
// which feeds FrameRateMonitor and ends profiler frames, so these tests call neither AddFrame nor
// EndFrame.
class DiagnosticsTest : public testing::EngineTest {};

TEST_F(DiagnosticsTest, FrameRateFollowsTheFrameLoop) {
  EXPECT_EQ(FrameRateMonitor::currentFps(), 0);  // a fresh start has no frames
  clock.Step(30, 0.02);
  clock.Step(30, 0.04);
  EXPECT_NEAR(FrameRateMonitor::currentFps(), 25, 0.01f);  // the frame running now counts
  EXPECT_NEAR(FrameRateMonitor::frameTime(), 40, 0.01f);
  clock.Step(2, 0.01);
  EXPECT_NEAR(FrameRateMonitor::currentFps(), 100, 0.1f);
  // Average over every frame so far: 62 frames in 0.6 + 1.2 + 0.02 s.
  EXPECT_NEAR(FrameRateMonitor::averageFps(), 62 / 1.82f, 0.05f);
  // The extremes come from single frames in the window: the longest, 0.04 s, gives 25 and the
  // shortest, 0.01 s, gives 100.
  EXPECT_NEAR(FrameRateMonitor::minFps(), 25, 0.01f);
  EXPECT_NEAR(FrameRateMonitor::maxFps(), 100, 0.1f);
  // Five frames more than the window holds, so only 0.05 s frames remain and the average is
  // exactly their rate, 1 / 0.05 = 20.
  clock.Step(FrameRateMonitor::kWindow + 5, 0.05);  // the window forgets the older frames
  EXPECT_EQ(FrameRateMonitor::sampleCount(), FrameRateMonitor::kWindow);
  EXPECT_NEAR(FrameRateMonitor::averageFps(), 20, 0.01f);
}

TEST_F(DiagnosticsTest, ProfilerSamplesNestAndCountWhileEnabled) {
  Profiler::BeginSample("ignored");
  Profiler::EndSample();
  EXPECT_EQ(Profiler::Sample("ignored").count, 0);  // disabled: nothing recorded
  Profiler::SetEnabled(true);
  ProfilerMarker outer("outer");
  for (int i = 0; i < 3; ++i) {
    outer.Begin();
    Profiler::BeginSample("inner");
    EXPECT_EQ(Profiler::openSampleCount(), 2);
    Profiler::EndSample();
    outer.End();
  }
  EXPECT_EQ(Profiler::Sample("outer").count, 3);
  EXPECT_EQ(Profiler::Sample("inner").count, 3);
  // Every inner interval lies within an outer one, so this holds however fast the machine is.
  EXPECT_GE(Profiler::Sample("outer").totalMs, Profiler::Sample("inner").totalMs);
  Profiler::EndSample();  // unmatched
  EXPECT_TRUE(Logged(LogType::Error, "Non matching Profiler.EndSample"));
  Profiler::SetCounter("enemies", 4);
  Profiler::AddToCounter("enemies", -1);
  EXPECT_EQ(Profiler::GetCounter("enemies"), 3);
  EXPECT_EQ(Profiler::GetCounter("none"), 0);
}

TEST_F(DiagnosticsTest, CaptureFileGetsOneRecordPerProfiledFrame) {
  namespace fs = std::filesystem;
  // The process id keeps parallel runs apart. The file is removed first because captures append,
  // and leftover records would upset the frame count.
  const fs::path file = fs::temp_directory_path() / ("corvend-capture-" + std::to_string(getpid()) + ".raw");
  fs::remove(file);
  clock.StepFrame(0.02);  // nothing is written while the capture is off
  // Has to come before the file opens, since the flag is written with the header. The open happens
  // once both the path and the binary log are set, here at SetEnableBinaryLog.
  Profiler::SetEnableAllocationCallstacks(true);
  Profiler::SetLogFile(file.string());
  Profiler::SetEnableBinaryLog(true);
  clock.StepFrame(0.02);  // the profiler itself is still off: only the header
  EXPECT_TRUE(ProfilerCapture::ReadFile(file.string()).frames.empty());

  Profiler::SetEnabled(true);
  Profiler::SetCounter("entities", 12);
  Profiler::BeginSample("Physics");
  Profiler::EndSample();
  Profiler::BeginSample("Physics");
  Profiler::EndSample();
  // This step ends the frame holding the two Physics samples and writes the first record. The next
  // step writes a record with no samples, and the one after SetEnabled(false) writes none, which
  // leaves two.
  clock.StepFrame(0.02);
  clock.StepFrame(0.03);  // a frame without samples still has its record
  Profiler::SetEnabled(false);
  clock.StepFrame(0.02);
  Profiler::SetEnableBinaryLog(false);

  const ProfilerCapture capture = ProfilerCapture::ReadFile(file.string());
  EXPECT_EQ(capture.version, ProfilerCapture::kVersion);
  EXPECT_EQ(capture.flags, ProfilerCapture::kFlagAllocationCallstacks);
  ASSERT_EQ(capture.frames.size(), 2u);
  ASSERT_EQ(capture.frames[0].samples.size(), 1u);
  EXPECT_EQ(capture.frames[0].samples[0].name, "Physics");
  EXPECT_EQ(capture.frames[0].samples[0].calls, 2u);
  EXPECT_TRUE(capture.frames[1].samples.empty());
  EXPECT_EQ(capture.frames[1].frame, capture.frames[0].frame + 1);
  // The counter was set once, before the first record, and is still in the second: records clear
  // samples but not counters.
  ASSERT_EQ(capture.frames[1].counters.size(), 1u);
  EXPECT_EQ(capture.frames[1].counters[0], (std::pair<std::string, std::int64_t>("entities", 12)));

  // The reader refuses what is not a whole capture.
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Three kinds of damage: a wrong first byte, a last record missing its final 3 bytes, and a
  // sample count far larger than the data behind it.
  std::vector<std::uint8_t> wrongMagic = bytes, cut(bytes.begin(), bytes.end() - 3), huge = bytes;
  wrongMagic[0] = 'X';
  // The sum is 36, the offset of the first frame's 32-bit sample count. On a little-endian host
  // byte 39 is its highest, so 0x7f there turns the count of 1 into more than two billion.
  const std::size_t firstCount = 6 + 2 + 4 + 4 + 4 + 8 + 8;  // header, then the frame's fixed fields
  huge[firstCount + 3] = 0x7f;
  for (const auto* b : {&wrongMagic, &cut, &huge}) EXPECT_THROW(ProfilerCapture::Parse(*b), std::runtime_error);
  fs::remove(file);
}

TEST(MemoryFigures, ReadsProcStatus) {
  // VmPeak checks that unknown keys are passed over. The last two lines have no colon, so the bare
  // "VmRSS" must not disturb the value read before it.
  const MemoryFigures m = MemoryFigures::ParseStatus(
      "Name:\tx\nVmPeak:\t  9000 kB\nVmSize:\t  8000 kB\nVmHWM:\t  3000 kB\nVmRSS:\t  2048 kB\nbad line\nVmRSS\n");
  EXPECT_EQ(m.virtualBytes, 8000 * 1024);
  EXPECT_EQ(m.residentBytes, 2048 * 1024);
  EXPECT_EQ(m.peakResidentBytes, 3000 * 1024);
  const MemoryFigures live = MemoryFigures::Read();
  EXPECT_GT(live.residentBytes, 0);
  EXPECT_GT(live.allocatedBytes, 0);
  EXPECT_GE(Profiler::GetTotalReservedMemoryLong(), 0);
}

TEST_F(DiagnosticsTest, BuffersAndShaderVariantsAreStores) {
  // The zero height is below the allowed range and comes back as 0.05, while 0.5 is stored
  // unchanged.
  ScalableBufferManager::ResizeBuffers(0.5f, 0.0f);
  EXPECT_EQ(ScalableBufferManager::widthScaleFactor(), 0.5f);
  EXPECT_EQ(ScalableBufferManager::heightScaleFactor(), 0.05f);
  ShaderVariantCollection c;
  EXPECT_TRUE(c.Add("Lit", 0, {"FOG", "SHADOWS"}));
  EXPECT_FALSE(c.Add("Lit", 0, {"SHADOWS", "FOG"}));  // keyword order does not matter
  EXPECT_TRUE(c.Add("Lit", 1, {}));
  EXPECT_TRUE(c.Add("Unlit", 0, {}));
  // The refused duplicate adds nothing, so two Lit passes and one Unlit make three variants of two
  // shaders.
  EXPECT_EQ(c.variantCount(), 3);
  EXPECT_EQ(c.shaderCount(), 2);
  ShaderWarmup::WarmUp(&c);
  EXPECT_TRUE(c.isWarmedUp());
  EXPECT_TRUE(c.Remove("Lit", 1, {}));
  EXPECT_FALSE(c.Contains("Lit", 1, {}));
}

}  // namespace
}  // namespace corvend::engine
