/*
 * Simulates playback by moving a fractional frame position with the clock, without producing
 * sound. AdvanceAll walks the registered sources and gives each active one the step; Advance then
 * runs down one-shots, uses up any start delay, moves the position, feeds the optional tap and
 * finally wraps or stops. Play, Pause and Stop just change the flags and position that the next
 * step reads. Listener volume and pause live in one shared state, and a paused listener holds back
 * the whole step. The mixer part is separate bookkeeping of named groups, snapshots and
 * parameters.
 */
#include "platform/engine/media/audio_source.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/media/detail/live_list.h"
#include "platform/engine/media/detail/media_frame.h"

namespace corvend::engine {
namespace {

struct AudioState {
  float listenerVolume = 1.0f;
  bool listenerPause = false;
};

// Built on first use, so it does not depend on the initialization order of other globals.
AudioState& State() {
  static AudioState state;
  return state;
}

}  // namespace

// --- mixer ------------------------------------------------------------------

AudioMixerGroup::AudioMixerGroup(AudioMixer* mixer, std::string path)
    : EngineObject(path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1)),
      mixer_(mixer),
      path_(std::move(path)) {}

Ref<AudioMixerGroup> AudioMixer::AddGroup(const std::string& path) {
  return groups_.emplace_back(MakeRef<AudioMixerGroup>(this, path));
}

Ref<AudioMixerSnapshot> AudioMixer::AddSnapshot(const std::string& name) {
  auto& snapshot = snapshots_.emplace_back(MakeRef<AudioMixerSnapshot>(this, name));
  // The first snapshot becomes current. The plain pointer stays valid as the vector grows, because
  // snapshots_ holds references to the objects and not the objects themselves.
  if (!current_) current_ = snapshot.get();
  return snapshot;
}

std::vector<Ref<AudioMixerGroup>> AudioMixer::FindMatchingGroups(const std::string& subPath) const {
  std::vector<Ref<AudioMixerGroup>> found;
  for (const auto& g : groups_)
    if (g->path().find(subPath) != std::string::npos) found.push_back(g);
  return found;
}

Ref<AudioMixerSnapshot> AudioMixer::FindSnapshot(const std::string& name) const {
  for (const auto& s : snapshots_)
    if (s->name() == name) return s;
  return nullptr;
}

// Exposing a name again changes its default and keeps a value already set, so each name has one
// entry.
void AudioMixer::ExposeParameter(const std::string& name, float defaultValue) {
  for (auto& p : parameters_)
    if (p.name == name) {
      p.defaultValue = defaultValue;
      return;
    }
  parameters_.push_back({name, defaultValue, defaultValue, false});
}

bool AudioMixer::SetFloat(const std::string& name, float value) {
  for (auto& p : parameters_)
    if (p.name == name) {
      p.value = value;
      p.set = true;
      return true;
    }
  return false;
}

// A name that was not exposed leaves `value` untouched.
bool AudioMixer::GetFloat(const std::string& name, float& value) const {
  for (const auto& p : parameters_)
    if (p.name == name) {
      value = p.set ? p.value : p.defaultValue;
      return true;
    }
  return false;
}

bool AudioMixer::ClearFloat(const std::string& name) {
  for (auto& p : parameters_)
    if (p.name == name) {
      // The old value stays stored, but GetFloat goes back to the default while this flag is off.
      p.set = false;
      return true;
    }
  return false;
}

// --- listener ---------------------------------------------------------------

float AudioListener::volume() { return State().listenerVolume; }
// The finite test comes first because clamp would let NaN through. Infinity also becomes 0, not 1.
void AudioListener::SetVolume(float v) { State().listenerVolume = std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f); }
bool AudioListener::pause() { return State().listenerPause; }
void AudioListener::SetPause(bool p) { State().listenerPause = p; }
void AudioListener::Reset() {
  State().listenerVolume = 1.0f;
  State().listenerPause = false;
}

// --- source -----------------------------------------------------------------

AudioSource::AudioSource() {
  detail::EnsureMediaFrameHooks();
  detail::LiveList<AudioSource>::Add(this);
}

AudioSource::~AudioSource() { detail::LiveList<AudioSource>::Remove(this); }

// Assigning the same clip again leaves playback running. One-shots carry on through a change of
// clip, unlike in Stop.
void AudioSource::SetClip(Ref<AudioClip> clip) {
  if (clip == clip_) return;
  playing_ = false;
  paused_ = false;
  position_ = 0;
  clip_ = std::move(clip);
}

void AudioSource::Play() {
  if (!clip_) return;
  // A paused source resumes where it was; otherwise playback starts over.
  if (!(playing_ && paused_)) position_ = pitch < 0 ? clip_->samples() - 1 : 0;
  delay_ = 0;
  playing_ = true;
  paused_ = false;
}

void AudioSource::PlayDelayed(float delay) {
  Play();
  // Set after Play, which clears the delay. Negative delays count as none.
  delay_ = std::max(0.0f, delay);
}

void AudioSource::Stop() {
  playing_ = false;
  paused_ = false;
  position_ = 0;
  oneShots_.clear();
}

void AudioSource::Pause() {
  if (playing_) paused_ = true;
}

void AudioSource::UnPause() { paused_ = false; }

void AudioSource::PlayOneShot(Ref<AudioClip> clip, float volumeScale) {
  if (!clip) return;
  // The remaining time is in seconds at pitch 1; Advance scales what it subtracts, so pitch 2 ends
  // a 0.1 s clip in 0.05 s.
  oneShots_.push_back({clip, volumeScale, static_cast<double>(clip->length())});
}

float AudioSource::time() const {
  return clip_ ? static_cast<float>(position_ / clip_->frequency()) : 0.0f;
}

void AudioSource::SetTime(float seconds) {
  if (!clip_ || !std::isfinite(seconds)) return;
  SetTimeSamples(static_cast<int>(std::floor(static_cast<double>(seconds) * clip_->frequency())));
}

int AudioSource::timeSamples() const {
  // The tolerance keeps sums of decimal frame steps on whole sample frames.
  return clip_ ? std::min(static_cast<int>(std::floor(position_ + 1e-3)), clip_->samples() - 1) : 0;
}

void AudioSource::SetTimeSamples(int frames) {
  if (!clip_) return;
  position_ = std::clamp(frames, 0, clip_->samples() - 1);
}

void AudioSource::OnEnable() {
  if (playOnAwake && clip_) Play();
}

void AudioSource::OnDisable() { Stop(); }

// Switching either way drops the carried fraction of a frame; switching on keeps samples still
// waiting in the buffer.
void AudioSource::SetOutputTap(bool on) {
  tapOn_ = on;
  tapSilence_ = 0;
  if (!on) tapped_.clear();
}

void AudioSource::TapSilence(double seconds) {
  if (!tapOn_ || !clip_ || seconds <= 0) return;
  tapFrequency_ = clip_->frequency();
  tapChannels_ = clip_->channels();
  // Carries the fraction so that short steps do not lose silence: at 1000 Hz, 0.0105 s appends 10
  // frames and keeps 0.5, and a later 0.0035 s then appends 4.
  tapSilence_ += seconds * clip_->frequency();
  const double whole = std::floor(tapSilence_);
  tapSilence_ -= whole;
  tapped_.insert(tapped_.end(), static_cast<std::size_t>(whole) * static_cast<std::size_t>(clip_->channels()), 0.0f);
}

// Appends the frames from floor(from) up to floor(to) (unwrapped positions, forward play).
void AudioSource::TapPassed(double from, double to) {
  if (!tapOn_ || !clip_) return;
  tapFrequency_ = clip_->frequency();
  tapChannels_ = clip_->channels();
  const long long frames = clip_->samples();
  const int channels = clip_->channels();
  // Both ends round the same way and the last frame is excluded, so consecutive steps neither
  // repeat nor skip a frame.
  const long long first = static_cast<long long>(std::floor(from + 1e-3));
  const long long last = static_cast<long long>(std::floor(to + 1e-3));
  const std::span<const float> data = clip_->data();
  const float gain = mute ? 0.0f : volume;
  for (long long f = first; f < last; ++f) {
    long long at = f % frames;
    if (at < 0) at += frames;
    for (int c = 0; c < channels; ++c)
      tapped_.push_back(data[static_cast<std::size_t>(at * channels + c)] * gain);
  }
}

void AudioSource::Advance(double seconds) {
  if (seconds <= 0 || (State().listenerPause && !ignoreListenerPause)) return;
  // Runs before the playing test, so one-shots go on while the source itself is stopped or paused.
  // The absolute value lets them run out under negative pitch too.
  for (auto& shot : oneShots_) shot.remaining -= seconds * std::fabs(pitch);
  std::erase_if(oneShots_, [](const OneShot& s) { return s.remaining <= 0; });
  if (!playing_ || paused_ || !clip_) {
    TapSilence(seconds);
    return;
  }
  if (delay_ > 0) {
    // A delay ending inside the step uses just its share: with 0.05 s left, a 0.06 s step still
    // plays 0.01 s.
    const double used = std::min(delay_, seconds);
    delay_ -= used;
    seconds -= used;
    TapSilence(used);
    if (seconds <= 0) return;
  }
  const double frames = clip_->samples();
  const double before = position_;
  position_ += seconds * clip_->frequency() * pitch;
  if (tapOn_ && pitch > 0) {
    // A looping source passes its unwrapped end, so the tap has to run before the wrap below. From
    // 95 to 105 in a 100-frame clip it appends frames 95 to 99 and then 0 to 4; without looping it
    // stops at 100.
    const double end = loop || position_ < frames ? position_ : frames;
    TapPassed(before, end);
    // Dividing by frequency and pitch turns the overshoot in clip frames back into clock seconds.
    if (!loop && position_ >= frames) TapSilence((position_ - frames) / clip_->frequency() / pitch);
  }
  if (position_ >= 0 && position_ < frames) return;
  if (loop) {
    // fmod handles steps longer than the clip but keeps the sign: -5 in 100 frames stays -5 and
    // needs the addition to become 95.
    position_ = std::fmod(position_, frames);
    if (position_ < 0) position_ += frames;
  } else {
    // Running off either end rewinds to frame 0, whatever the direction.
    playing_ = false;
    position_ = 0;
  }
}

void AudioSource::AdvanceAll(double seconds) {
  // A copy: a source may be destroyed by code reacting to playback.
  auto sources = detail::LiveList<AudioSource>::Snapshot();
  for (AudioSource* s : sources)
    if (s->isActiveAndEnabled()) s->Advance(seconds);
}

}  // namespace corvend::engine
