/*
 * Builds clips of silence or of decoded WAV samples and copies interleaved floats into and out of
 * them as a ring. Both routes pass the same shape check before a clip object exists, so the later
 * casts and index arithmetic work on bounded sizes. Offsets count sample frames while buffer
 * lengths count single floats; the copy routines multiply by the channel count to bring them
 * together.
 */
#include "platform/engine/media/audio_clip.h"

#include <algorithm>
#include <limits>

#include "platform/engine/media/wav_file.h"

namespace corvend::engine {
namespace {

// The first failing test names the reason. A shape that passes has at least one channel and at
// most 2^28 samples, so its frame count also fits the int that the loaders cast it to.
bool CheckShape(long long frames, int channels, int frequency, std::string* error) {
  std::string why;
  if (frames <= 0) why = "length of " + std::to_string(frames) + " sample frames";
  else if (channels < 1 || channels > AudioClip::kMaxChannels) why = std::to_string(channels) + " channels";
  else if (frequency < 1 || frequency > AudioClip::kMaxFrequency) why = "frequency of " + std::to_string(frequency) + " Hz";
  else if (frames * channels > AudioClip::kMaxSamples) why = "size of " + std::to_string(frames * channels) + " samples (the limit is 2^28)";
  if (why.empty()) return true;
  if (error) *error = "AudioClip: invalid " + why;
  return false;
}

}  // namespace

// Widening to size_t first keeps the product out of int arithmetic. Nothing is checked here, so a
// caller has to run CheckShape beforehand.
AudioClip::AudioClip(std::string name, int frames, int channels, int frequency, bool stream)
    : EngineObject(std::move(name)), frames_(frames), channels_(channels), frequency_(frequency), stream_(stream),
      samples_(static_cast<std::size_t>(frames) * channels, 0.0f) {}

Ref<AudioClip> AudioClip::Create(const std::string& name, int lengthSamples, int channels, int frequency,
                                 bool stream, std::string* error) {
  if (!CheckShape(lengthSamples, channels, frequency, error)) return nullptr;
  return MakeRef<AudioClip>(name, lengthSamples, channels, frequency, stream);
}

Ref<AudioClip> AudioClip::LoadWav(std::span<const std::uint8_t> bytes, const std::string& name,
                                  std::string* error) {
  WavReadResult wav = WavFile::Read(bytes);
  if (!wav.ok) {
    if (error) *error = wav.error;
    return nullptr;
  }
  const long long frames = static_cast<long long>(wav.data.Frames());
  if (!CheckShape(frames, wav.data.channels, wav.data.frequency, error)) return nullptr;
  auto clip = MakeRef<AudioClip>(name, static_cast<int>(frames), wav.data.channels, wav.data.frequency, false);
  // Replaces the zeros from the constructor. Range and the copies take the clip's length from this
  // vector, so its size must equal frames times channels.
  clip->samples_ = std::move(wav.data.samples);
  return clip;
}

Ref<AudioClip> AudioClip::LoadWavFile(const std::string& path, std::string* error) {
  WavReadResult wav = WavFile::ReadFile(path);
  if (!wav.ok) {
    if (error) *error = wav.error;
    return nullptr;
  }
  // Without a slash, npos + 1 wraps to 0 and the whole path is kept; without a dot, npos as a
  // count keeps the whole name. "sfx/step.left.wav" becomes "step.left".
  std::string name = path.substr(path.find_last_of('/') + 1);
  name = name.substr(0, name.find_last_of('.'));
  const long long frames = static_cast<long long>(wav.data.Frames());
  if (!CheckShape(frames, wav.data.channels, wav.data.frequency, error)) return nullptr;
  auto clip = MakeRef<AudioClip>(name, static_cast<int>(frames), wav.data.channels, wav.data.frequency, false);
  clip->samples_ = std::move(wav.data.samples);
  return clip;
}

bool AudioClip::Range(std::size_t count, int offsetSamples) const {
  // A buffer longer than the clip would overwrite itself while wrapping.
  return offsetSamples >= 0 && offsetSamples < frames_ && count <= samples_.size();
}

bool AudioClip::SetData(std::span<const float> data, int offsetSamples) {
  if (!Range(data.size(), offsetSamples)) return false;
  const std::size_t start = static_cast<std::size_t>(offsetSamples) * channels_;
  const std::size_t first = std::min(data.size(), samples_.size() - start);
  std::copy_n(data.begin(), first, samples_.begin() + start);
  std::copy(data.begin() + first, data.end(), samples_.begin());
  return true;
}

bool AudioClip::GetData(std::span<float> data, int offsetSamples) const {
  if (!Range(data.size(), offsetSamples)) return false;
  const std::size_t start = static_cast<std::size_t>(offsetSamples) * channels_;
  // The part that fits before the end; what is left over is read from sample 0. With 10 samples,
  // start 8 and a buffer of 6, that is 2 and then 4.
  const std::size_t first = std::min(data.size(), samples_.size() - start);
  std::copy_n(samples_.begin() + start, first, data.begin());
  std::copy_n(samples_.begin(), data.size() - first, data.begin() + first);
  return true;
}

}  // namespace corvend::engine
