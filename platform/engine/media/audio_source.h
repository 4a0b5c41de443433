#pragma once
// AudioSource, AudioListener and the mixer objects. Nothing is heard: a playing source
// advances its play position with the frame clock, so code that follows the position
// (jitter buffers, scripts) sees what a real player would.

#include <string>
#include <utility>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/media/audio_clip.h"

namespace corvend::engine {

enum class AudioRolloffMode { Logarithmic = 0, Linear = 1, Custom = 2 };

class AudioMixerSnapshot;
class AudioMixerGroup;

class AudioMixer : public EngineObject {
  CORVEND_OBJECT(AudioMixer)

 public:
  explicit AudioMixer(std::string name) : EngineObject(std::move(name)) {}

  Ref<AudioMixerGroup> AddGroup(const std::string& path);  // "Master/Music"
  Ref<AudioMixerSnapshot> AddSnapshot(const std::string& name);
  // Groups whose path contains `subPath` ("" gives them all), in creation order.
  std::vector<Ref<AudioMixerGroup>> FindMatchingGroups(const std::string& subPath) const;
  Ref<AudioMixerSnapshot> FindSnapshot(const std::string& name) const;
  const AudioMixerSnapshot* currentSnapshot() const { return current_; }
  void TransitionTo(const AudioMixerSnapshot* snapshot) { current_ = snapshot; }

  // Exposed parameters.
  bool SetFloat(const std::string& name, float value);
  bool GetFloat(const std::string& name, float& value) const;
  bool ClearFloat(const std::string& name);
  void ExposeParameter(const std::string& name, float defaultValue);

 private:
  struct Parameter {
    std::string name;
    float defaultValue = 0;
    float value = 0;
    bool set = false;
  };
  std::vector<Ref<AudioMixerGroup>> groups_;
  std::vector<Ref<AudioMixerSnapshot>> snapshots_;
  std::vector<Parameter> parameters_;
  const AudioMixerSnapshot* current_ = nullptr;
};

class AudioMixerGroup : public EngineObject {
  CORVEND_OBJECT(AudioMixerGroup)

 public:
  AudioMixerGroup(AudioMixer* mixer, std::string path);
  const std::string& path() const { return path_; }
  AudioMixer* audioMixer() const { return mixer_; }

 private:
  AudioMixer* mixer_;
  std::string path_;
};

class AudioMixerSnapshot : public EngineObject {
  CORVEND_OBJECT(AudioMixerSnapshot)

 public:
  AudioMixerSnapshot(AudioMixer* mixer, std::string name) : EngineObject(std::move(name)), mixer_(mixer) {}
  AudioMixer* audioMixer() const { return mixer_; }
  // Transitions complete at once: there is no signal to blend.
  void TransitionTo(float timeToReach) {
    (void)timeToReach;
    mixer_->TransitionTo(this);
  }

 private:
  AudioMixer* mixer_;
};

// The ears of the scene. Volume and pause are global, as the engine's.
class AudioListener : public Behaviour {
  CORVEND_OBJECT(AudioListener)

 public:
  static float volume();
  static void SetVolume(float v);
  static bool pause();
  static void SetPause(bool p);
  static void Reset();
};

class AudioSource : public Behaviour {
  CORVEND_OBJECT(AudioSource)

 public:
  AudioSource();
  ~AudioSource() override;

  // Setting a clip stops the source and rewinds it.
  const Ref<AudioClip>& clip() const { return clip_; }
  void SetClip(Ref<AudioClip> clip);

  float volume = 1.0f;
  float pitch = 1.0f;
  bool loop = false;
  bool mute = false;
  bool playOnAwake = true;
  float panStereo = 0.0f;
  float spatialBlend = 0.0f;
  float spread = 0.0f;
  float dopplerLevel = 1.0f;
  float minDistance = 1.0f;
  float maxDistance = 500.0f;
  AudioRolloffMode rolloffMode = AudioRolloffMode::Logarithmic;
  int priority = 128;
  bool ignoreListenerVolume = false;
  bool ignoreListenerPause = false;
  bool bypassEffects = false;
  Ref<AudioMixerGroup> outputAudioMixerGroup;

  // A paused source is not playing; its one-shots are.
  bool isPlaying() const { return (playing_ && !paused_) || !oneShots_.empty(); }
  void Play();
  void PlayDelayed(float delay);
  void Stop();
  void Pause();
  void UnPause();
  // Plays a clip on top of the source's own playback, from its start to its end.
  void PlayOneShot(Ref<AudioClip> clip, float volumeScale = 1.0f);
  int oneShotCount() const { return static_cast<int>(oneShots_.size()); }

  // Play position of the source's own clip.
  float time() const;
  void SetTime(float seconds);
  int timeSamples() const;
  void SetTimeSamples(int frames);

  // The output tap: while on, what a mixer renders of this source is appended to a
  // buffer, the clip's interleaved frames as the play head passes them (scaled by the
  // volume; zeros while muted) and silence while the source does not play.
  void SetOutputTap(bool on);
  bool outputTap() const { return tapOn_; }
  const std::vector<float>& tappedSamples() const { return tapped_; }
  // The tapped samples so far, leaving the buffer empty.
  std::vector<float> TakeTappedSamples() { return std::exchange(tapped_, {}); }
  // The rate and channels of what was tapped (those of the clip at the last append).
  int tappedFrequency() const { return tapFrequency_; }
  int tappedChannels() const { return tapChannels_; }

  // The frame clock's step: unscaled seconds since the last frame.
  void Advance(double seconds);
  // Advances every existing source (the engine calls it once per frame).
  static void AdvanceAll(double seconds);

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  struct OneShot {
    Ref<AudioClip> clip;
    float volumeScale;
    double remaining;
  };
  Ref<AudioClip> clip_;
  double position_ = 0;  // sample frames into clip_
  double delay_ = 0;
  bool playing_ = false;
  bool paused_ = false;
  std::vector<OneShot> oneShots_;
  void TapSilence(double seconds);
  void TapPassed(double from, double to);
  bool tapOn_ = false;
  std::vector<float> tapped_;
  double tapSilence_ = 0;  // fractional frames of silence not yet appended
  int tapFrequency_ = 0, tapChannels_ = 0;
};

}  // namespace corvend::engine
