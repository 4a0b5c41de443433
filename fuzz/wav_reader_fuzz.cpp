// WAV reading of untrusted bytes (virtual microphone feeds and audio clips).
#include "platform/engine/media/wav_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto result = corvend::engine::WavFile::Read({data, size});
  if (result.ok && result.data.samples.size() % static_cast<std::size_t>(result.data.channels) != 0) __builtin_trap();
  return 0;
}
