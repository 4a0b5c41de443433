/*
 * Drives sources with hand-picked time steps, and once through the player loop, then compares
 * positions, playing state and tapped samples with values worked out from rate, pitch and step.
 * Mixer lookups and parameters are tested without a clock. Listener pause and time scale are
 * shared by the whole process, so the tests that change them put them back.
 */
#include "platform/engine/media/audio_source.h"

#include <gtest/gtest.h>

#include "platform/engine/player_loop.h"
#include "platform/engine/media/detail/test_object.h"
#include "platform/engine/time.h"

namespace corvend::engine {
namespace {

using SourceObject = detail::TestObject<AudioSource>;

TEST(AudioSourceTest, PlayPositionFollowsTheFrameClock) {
  SourceObject holder;
  AudioSource& source = holder.component;
  source.SetClip(AudioClip::Create("one second", 16000, 1, 16000, false));
  source.loop = true;
  source.Play();
  EXPECT_TRUE(source.isPlaying());
  // 25 steps of 0.02 s at 16000 Hz give 8000 frames.
  for (int frame = 0; frame < 25; ++frame) AudioSource::AdvanceAll(1.0 / 50);  // 0.5 s at 50 fps
  EXPECT_EQ(source.timeSamples(), 8000);
  EXPECT_FLOAT_EQ(source.time(), 0.5f);
  // Another 0.8 s adds 12800 frames; 20800 less one clip length of 16000 leaves 4800.
  for (int frame = 0; frame < 40; ++frame) AudioSource::AdvanceAll(1.0 / 50);  // 1.3 s: wrapped
  EXPECT_EQ(source.timeSamples(), 4800);

  source.pitch = 2.0f;
  // 0.1 s at double pitch moves 3200 frames, from 4800 to 8000.
  AudioSource::AdvanceAll(0.1);
  EXPECT_EQ(source.timeSamples(), 8000);

  source.Pause();
  EXPECT_FALSE(source.isPlaying());
  AudioSource::AdvanceAll(0.25);
  EXPECT_EQ(source.timeSamples(), 8000);
  source.UnPause();
  EXPECT_TRUE(source.isPlaying());
  AudioListener::SetPause(true);  // a paused listener holds every source
  AudioSource::AdvanceAll(0.25);
  AudioListener::SetPause(false);
  EXPECT_EQ(source.timeSamples(), 8000);
}

TEST(AudioSourceTest, PlayerLoopAdvancesByUnscaledFrameTime) {
  SourceObject holder;
  AudioSource& source = holder.component;
  source.SetClip(AudioClip::Create("tone", 48000, 2, 48000, false));
  source.Play();
  Time::SetTimeScale(0.5f);  // audio is not slowed by the game's time scale
  {
    ManualClock clock;
    // Half a second of unscaled time gives 24000 frames; scaled time would give 12000.
    clock.Step(30, 1.0 / 60);
  }
  Time::SetTimeScale(1.0f);
  EXPECT_EQ(source.timeSamples(), 24000);
  EXPECT_TRUE(source.isPlaying());
}

TEST(AudioSourceTest, NonLoopingSourceStopsAtTheEnd) {
  SourceObject holder;
  AudioSource& source = holder.component;
  source.SetClip(AudioClip::Create("short", 4410, 2, 44100, false));
  source.PlayDelayed(0.05f);
  // 0.05f is slightly more than the double 0.05, so a tiny delay is left over. The tolerance in
  // timeSamples absorbs it in the next check.
  AudioSource::AdvanceAll(0.05);
  EXPECT_EQ(source.timeSamples(), 0);  // the delay used the whole step
  // 0.06 s at 44100 Hz is 2646 frames.
  AudioSource::AdvanceAll(0.06);
  EXPECT_EQ(source.timeSamples(), 2646);
  // 2205 more frames would reach 4851, past the 4410 in the clip, so the source stops and rewinds.
  AudioSource::AdvanceAll(0.05);
  EXPECT_FALSE(source.isPlaying());
  EXPECT_EQ(source.timeSamples(), 0);

  // Seeking also works on a stopped source and does not start it.
  source.SetTimeSamples(99999);  // clamped into the clip
  EXPECT_EQ(source.timeSamples(), 4409);
}

TEST(AudioSourceTest, OneShotsPlayBesideTheClip) {
  SourceObject holder;
  AudioSource& source = holder.component;
  auto blip = AudioClip::Create("blip", 800, 1, 8000, false);  // 0.1 s
  source.PlayOneShot(blip, 0.5f);
  // A null clip is ignored, which is why the count below stays at one.
  source.PlayOneShot(nullptr);
  EXPECT_EQ(source.oneShotCount(), 1);
  EXPECT_TRUE(source.isPlaying());
  source.Advance(0.05);
  EXPECT_TRUE(source.isPlaying());
  // 0.11 s in total exceeds the 0.1 s clip, so the one-shot is removed and nothing else keeps the
  // source playing.
  source.Advance(0.06);
  EXPECT_FALSE(source.isPlaying());
}

TEST(AudioSourceTest, OutputTapRendersWhatThePlayHeadPasses) {
  SourceObject holder;
  AudioSource& source = holder.component;
  Ref<AudioClip> clip = AudioClip::Create("ramp", 100, 1, 1000, false);
  std::vector<float> ramp(100);
  // Values start at 1 so that a ramp sample cannot be mistaken for silence.
  for (int i = 0; i < 100; ++i) ramp[i] = static_cast<float>(i + 1);
  clip->SetData(ramp, 0);
  source.SetClip(clip);
  source.loop = true;
  source.SetOutputTap(true);
  AudioSource::AdvanceAll(0.0105);  // not playing: 10 frames of silence (the half frame carries)
  source.Play();
  // The play head ends on frame 20 of the second pass.
  for (int i = 0; i < 12; ++i) AudioSource::AdvanceAll(0.01);  // 120 frames: wraps once
  source.mute = true;
  // Muting writes zeros but the head still moves, from frame 20 to 25.
  AudioSource::AdvanceAll(0.005);
  source.mute = false;
  source.volume = 0.5f;
  // Frames 25 and 26 hold 26 and 27, which are halved by the volume.
  AudioSource::AdvanceAll(0.002);
  source.Pause();
  AudioSource::AdvanceAll(0.0035);  // with the carried half: 4 frames
  std::vector<float> expected(10, 0.0f);
  for (int i = 0; i < 120; ++i) expected.push_back(static_cast<float>(i % 100 + 1));
  expected.insert(expected.end(), 5, 0.0f);
  expected.push_back(0.5f * 26);
  expected.push_back(0.5f * 27);
  expected.insert(expected.end(), 4, 0.0f);
  EXPECT_EQ(source.tappedSamples(), expected);
  EXPECT_EQ(source.tappedFrequency(), 1000);
  EXPECT_EQ(source.TakeTappedSamples().size(), expected.size());
  EXPECT_TRUE(source.tappedSamples().empty());
  source.SetOutputTap(false);
  source.UnPause();
  // The source is playing again, so an empty buffer here shows that the tap is off.
  AudioSource::AdvanceAll(0.01);
  EXPECT_TRUE(source.tappedSamples().empty());
}

TEST(AudioMixerTest, GroupsSnapshotsAndExposedParameters) {
  auto mixerRef = MakeRef<AudioMixer>("Main");
  AudioMixer& mixer = *mixerRef;
  mixer.AddGroup("Master");
  auto music = mixer.AddGroup("Master/Music");
  mixer.AddGroup("Master/Voice");
  EXPECT_EQ(music->name(), "Music");
  // Matching is by substring, so the two child paths count along with "Master" itself.
  EXPECT_EQ(mixer.FindMatchingGroups("Master").size(), 3u);
  EXPECT_EQ(mixer.FindMatchingGroups("Voice").size(), 1u);
  auto normal = mixer.AddSnapshot("Normal");
  auto muffled = mixer.AddSnapshot("Muffled");
  EXPECT_EQ(mixer.currentSnapshot(), normal.get());
  // The switch happens within the call, whatever time is given.
  mixer.FindSnapshot("Muffled")->TransitionTo(0.5f);
  EXPECT_EQ(mixer.currentSnapshot(), muffled.get());
  mixer.ExposeParameter("MusicVolume", -10.0f);
  float v = 0;
  EXPECT_FALSE(mixer.SetFloat("Nope", 1.0f));
  ASSERT_TRUE(mixer.GetFloat("MusicVolume", v));
  EXPECT_EQ(v, -10.0f);
  mixer.SetFloat("MusicVolume", -3.0f);
  mixer.GetFloat("MusicVolume", v);
  EXPECT_EQ(v, -3.0f);
  // Clearing brings back the exposed default of -10, not zero.
  mixer.ClearFloat("MusicVolume");
  mixer.GetFloat("MusicVolume", v);
  EXPECT_EQ(v, -10.0f);
}

}  // namespace
}  // namespace corvend::engine
