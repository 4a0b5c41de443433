#pragma once
// AudioClip: PCM sample frames held in memory (no sound card: playing is bookkeeping).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/engine/media/detail/ref.h"

namespace corvend::engine {

enum class AudioDataLoadState { Unloaded, Loading, Loaded, Failed };
enum class AudioClipLoadType { DecompressOnLoad, CompressedInMemory, Streaming };

class AudioClip : public EngineObject {
  CORVEND_OBJECT(AudioClip)

 public:
  static constexpr int kMaxChannels = 16;
  static constexpr int kMaxFrequency = 384000;
  // Interleaved samples one clip may hold (1 GiB of floats; about 45 minutes of 48 kHz
  // stereo). Sizes come from scripts and files.
  static constexpr long long kMaxSamples = 1ll << 28;

  // Null (with `error` filled) when the sizes are not a valid clip.
  static Ref<AudioClip> Create(const std::string& name, int lengthSamples, int channels, int frequency,
                           bool stream, std::string* error = nullptr);
  static Ref<AudioClip> LoadWav(std::span<const std::uint8_t> bytes, const std::string& name,
                            std::string* error = nullptr);
  static Ref<AudioClip> LoadWavFile(const std::string& path, std::string* error = nullptr);

  int samples() const { return frames_; }  // sample frames
  int channels() const { return channels_; }
  int frequency() const { return frequency_; }
  float length() const { return frequency_ > 0 ? static_cast<float>(frames_) / frequency_ : 0.0f; }
  bool stream() const { return stream_; }
  AudioClipLoadType loadType() const { return stream_ ? AudioClipLoadType::Streaming : AudioClipLoadType::DecompressOnLoad; }
  AudioDataLoadState loadState() const { return AudioDataLoadState::Loaded; }
  bool LoadAudioData() { return true; }
  bool UnloadAudioData() { return true; }

  // Interleaved samples starting at frame `offsetSamples`; a range running past the end
  // wraps to the start. False (nothing copied) for a negative or too-large offset.
  bool SetData(std::span<const float> data, int offsetSamples);
  bool GetData(std::span<float> data, int offsetSamples) const;
  std::span<const float> data() const { return samples_; }

  AudioClip(std::string name, int frames, int channels, int frequency, bool stream);

 private:
  bool Range(std::size_t count, int offsetSamples) const;

  int frames_ = 0;
  int channels_ = 1;
  int frequency_ = 0;
  bool stream_ = false;
  std::vector<float> samples_;
};

}  // namespace corvend::engine
