#pragma once
// RIFF/WAVE reading and writing: integer PCM of 8, 16, 24 or 32 bits and 32-bit float,
// plain or in the extensible header. Files come from outside: every size is checked.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvend::engine {

struct WavData {
  int channels = 0;
  int frequency = 0;
  std::vector<float> samples;  // interleaved, -1..1
  std::size_t Frames() const { return channels > 0 ? samples.size() / channels : 0; }
};

struct WavReadResult {
  bool ok = false;
  WavData data;
  std::string error;
};

class WavFile {
 public:
  static constexpr int kMaxChannels = 16;
  static constexpr int kMaxFrequency = 384000;
  // Interleaved samples accepted from one file (about one hour of 48 kHz stereo).
  static constexpr std::size_t kMaxSamples = 48000ull * 2 * 3600;

  static WavReadResult Read(std::span<const std::uint8_t> bytes);
  static WavReadResult ReadFile(const std::string& path);
  // 16-bit PCM.
  static std::vector<std::uint8_t> Write(const WavData& data);
};

}  // namespace corvend::engine
