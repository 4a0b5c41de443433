// Frame-rate monitor fed by the real frame loop; profiler samples; /proc memory figures.

#include "platform/engine/extras/diagnostics.h"

#include <gtest/gtest.h>

#include "platform/engine/detail/engine_test_support.h"

namespace corvend::engine {
namespace {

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
  EXPECT_NEAR(FrameRateMonitor::minFps(), 25, 0.01f);
  EXPECT_NEAR(FrameRateMonitor::maxFps(), 100, 0.1f);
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
  EXPECT_GE(Profiler::Sample("outer").totalMs, Profiler::Sample("inner").totalMs);
  Profiler::EndSample();  // unmatched
  EXPECT_TRUE(Logged(LogType::Error, "Non matching Profiler.EndSample"));
  Profiler::SetCounter("enemies", 4);
  Profiler::AddToCounter("enemies", -1);
  EXPECT_EQ(Profiler::GetCounter("enemies"), 3);
  EXPECT_EQ(Profiler::GetCounter("none"), 0);
}

TEST(MemoryFigures, ReadsProcStatus) {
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
  ScalableBufferManager::ResizeBuffers(0.5f, 0.0f);
  EXPECT_EQ(ScalableBufferManager::widthScaleFactor(), 0.5f);
  EXPECT_EQ(ScalableBufferManager::heightScaleFactor(), 0.05f);
  ShaderVariantCollection c;
  EXPECT_TRUE(c.Add("Lit", 0, {"FOG", "SHADOWS"}));
  EXPECT_FALSE(c.Add("Lit", 0, {"SHADOWS", "FOG"}));  // keyword order does not matter
  EXPECT_TRUE(c.Add("Lit", 1, {}));
  EXPECT_TRUE(c.Add("Unlit", 0, {}));
  EXPECT_EQ(c.variantCount(), 3);
  EXPECT_EQ(c.shaderCount(), 2);
  ShaderWarmup::WarmUp(&c);
  EXPECT_TRUE(c.isWarmedUp());
  EXPECT_TRUE(c.Remove("Lit", 1, {}));
  EXPECT_FALSE(c.Contains("Lit", 1, {}));
}

}  // namespace
}  // namespace corvend::engine
