/*
 * Exercises volumes, render and quality settings, system information and debug drawing through
 * their public calls. Settings, overrides and drawn lines live in process-wide static stores, so
 * the tests reset them to keep one test's values out of the next. Lifetime checks step a
 * ManualClock by hand, which makes the expiry of lines exact. The processor and memory parsers are
 * fed literal text, so those results do not depend on the machine.
 */
#include "platform/engine/media/light.h"

#include <gtest/gtest.h>

#include "platform/engine/media/gizmos.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/media/render_settings.h"
#include "platform/engine/media/system_info.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"

namespace corvend::engine {
namespace {

TEST(VolumeTest, ProfilesHoldOverridesAndVolumesTheirOwnCopy) {
  auto profile = MakeRef<VolumeProfile>("Post");
  // Add returns the new component, or null when the profile already has that kind or the kind is
  // unknown.
  auto vignette = profile->Add("Vignette");
  ASSERT_TRUE(vignette);
  EXPECT_FALSE(profile->Add("Vignette")) << "one component of a kind";
  EXPECT_FALSE(profile->Add("NoSuchEffect"));
  VolumeParameter* intensity = vignette->parameter("intensity");
  ASSERT_NE(intensity, nullptr);
  intensity->SetFloat(3.0f);  // a clamped parameter keeps to its range
  EXPECT_EQ(intensity->floatValue(), 1.0f);
  intensity->overrideState = true;
  EXPECT_TRUE(profile->Has("Vignette"));
  EXPECT_FALSE(profile->TryGet("DepthOfField"));
  // Passing true switches on overrideState for the new component's parameters, which was done by
  // hand for intensity above.
  profile->Add("DepthOfField", true);
  EXPECT_TRUE(profile->TryGet("DepthOfField")->parameter("focusDistance")->overrideState);

  Ref<SceneObject> object = SceneObject::Create("Global Volume");
  auto* volume = object->AddComponent<Volume>();
  volume->sharedProfile = profile;
  // The first profile() call clones sharedProfile for this volume, and later calls return that
  // same clone. Writing 0.25 to it therefore leaves the shared profile at the clamped 1.0.
  Ref<VolumeProfile> own = volume->profile();
  EXPECT_NE(own, profile);
  own->TryGet("Vignette")->parameter("intensity")->SetFloat(0.25f);
  EXPECT_EQ(profile->TryGet("Vignette")->parameter("intensity")->floatValue(), 1.0f);
  EXPECT_EQ(volume->profile(), own);
  EngineObject::DestroyImmediate(object.get());
}

TEST(SettingsTest, StoresKeepValuesUntilReset) {
  auto sky = MakeRef<Material>(Shader::Find("Skybox/Procedural"));
  RenderSettings::SetSkybox(sky);
  EXPECT_EQ(RenderSettings::skybox(), sky);
  // An index past the end is clamped, so 99 lands on the last entry of names().
  QualitySettings::SetQualityLevel(99);
  EXPECT_EQ(QualitySettings::GetQualityLevel(), static_cast<int>(QualitySettings::names().size()) - 1);
  QualitySettings::SetAntiAliasing(3);
  EXPECT_EQ(QualitySettings::antiAliasing(), 2);
  SystemInfo::SetGraphicsDeviceName("Intel(R) UHD Graphics 620");
  SystemInfo::SetGraphicsMemorySize(1536);
  EXPECT_EQ(SystemInfo::graphicsDeviceName(), "Intel(R) UHD Graphics 620");
  ResetMediaState();
  EXPECT_EQ(RenderSettings::skybox(), nullptr);
  // Level 3 is the starting level that a reset restores.
  EXPECT_EQ(QualitySettings::GetQualityLevel(), 3);
  EXPECT_EQ(SystemInfo::graphicsDeviceName(), "Null Device");
  EXPECT_EQ(SystemInfo::graphicsMemorySize(), 0);
}

TEST(SystemInfoTest, ReadsProcessorAndMemoryFromProcTexts) {
  const std::string cpuinfo =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Celeron(R) N4020 CPU @ 1.10GHz\n"
      "cpu MHz\t\t: 1094.400\nprocessor\t: 1\nmodel name\t: ignored second core\n";
  EXPECT_EQ(SystemInfo::ParseProcessorType(cpuinfo), "Intel(R) Celeron(R) N4020 CPU @ 1.10GHz");
  EXPECT_EQ(SystemInfo::ParseProcessorFrequency(cpuinfo), 1094);
  // Kilobytes are divided by 1024 and cut to a whole number: 8190000 / 1024 is about 7998.05,
  // which gives 7998. Text without a usable number gives 0.
  EXPECT_EQ(SystemInfo::ParseMemTotalMegabytes("MemTotal:        8190000 kB\nMemFree: 1 kB\n"), 7998);
  EXPECT_EQ(SystemInfo::ParseMemTotalMegabytes("garbage"), 0);
  EXPECT_EQ(SystemInfo::ParseProcessorFrequency("cpu MHz : fast\n"), 0);
  // This machine's own readings are there.
  EXPECT_GT(SystemInfo::systemMemorySize(), 0);
  EXPECT_GE(SystemInfo::processorCount(), 1);
  // The override replaces the measured size until Reset, so the Reset below must stay or later
  // tests would see 7999.
  SystemInfo::SetSystemMemorySizeOverride(7999);
  EXPECT_EQ(SystemInfo::systemMemorySize(), 7999);
  SystemInfo::Reset();

  std::vector<FrameTiming> timings;
  // The vector is resized to the requested count even though no timing is available, leaving 1000
  // zeroed entries and a result of 0.
  EXPECT_EQ(FrameTimingManager::GetLatestTimings(1000, timings), 0u);
  EXPECT_EQ(timings.size(), 1000u);
  EXPECT_EQ(timings[999].gpuFrameTime, 0.0);
}

TEST(GizmosTest, DebugLinesLastTheirDurationAndGizmosOneFrame) {
  ResetMediaState();
  ManualClock clock;
  DebugLines::DrawLine(Vector3(0, 0, 0), Vector3(1, 0, 0), Color(1, 0, 0, 1), 0.5f);
  DebugLines::DrawRay(Vector3(0, 0, 0), Vector3(0, 2, 0));  // one frame
  Gizmos::SetColor(Color(0, 1, 0, 1));
  // Colour and matrix apply to shapes drawn after they are set. The centre (1, 0, 0) moved 5 along
  // z gives the (1, 0, 5) checked below.
  Gizmos::SetMatrix(Matrix4x4::Translate(Vector3(0, 0, 5)));
  Gizmos::DrawWireSphere(Vector3(1, 0, 0), 2.0f);
  ASSERT_EQ(DebugLines::Current().size(), 2u);
  ASSERT_EQ(Gizmos::Drawn().size(), 1u);
  EXPECT_EQ(Gizmos::Drawn()[0].from, Vector3(1, 0, 5));
  EXPECT_EQ(Gizmos::Drawn()[0].color, Color(0, 1, 0, 1));
  // After one frame the ray, drawn without a duration, has expired, while the line with 0.5
  // seconds is still there.
  clock.Step(1, 0.1);
  ASSERT_EQ(DebugLines::Current().size(), 1u);
  EXPECT_EQ(DebugLines::Current()[0].color, Color(1, 0, 0, 1));
  EXPECT_TRUE(Gizmos::Drawn().empty());
  clock.Step(5, 0.1);
  EXPECT_TRUE(DebugLines::Current().empty());
}

TEST(GizmosTest, TheLineStoreKeepsTheNewestLinesUpToItsCap) {
  ResetMediaState();
  ManualClock clock;
  const int extra = 5;
  // Five lines more than the cap are written, so those with x from 0 to 4 are pushed out and x = 5
  // becomes the oldest. The 60 second duration keeps expiry out of the result.
  for (int i = 0; i < static_cast<int>(DebugLines::kMaxLines) + extra; ++i)
    DebugLines::DrawLine(Vector3(static_cast<float>(i), 0, 0), Vector3(0, 0, 0), Color(1, 1, 1, 1), 60.0f);
  EXPECT_EQ(DebugLines::Count(), DebugLines::kMaxLines);
  const auto lines = DebugLines::Current();
  EXPECT_EQ(lines.front().from.x, static_cast<float>(extra));  // the oldest went
  EXPECT_EQ(lines.back().from.x, static_cast<float>(DebugLines::kMaxLines + extra - 1));
  DebugLines::Clear();
}

}  // namespace
}  // namespace corvend::engine
