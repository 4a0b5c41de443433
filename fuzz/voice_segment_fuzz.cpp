// Voice segments arrive from other players: any byte string must be refused or decode to
// a segment that encodes back to the very same bytes (no bytes decode to the empty
// segment, whose encoding is not empty).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "net/voice_segment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvend::net::VoiceSegmentCodec;
  if (size == 0) return 0;
  const std::span<const uint8_t> bytes(data, size);
  auto segment = VoiceSegmentCodec::Decode(bytes);
  if (!segment) return 0;
  if (segment->samples.size() > static_cast<size_t>(VoiceSegmentCodec::kMaxSamples)) std::abort();
  for (float s : segment->samples)
    if (!std::isfinite(s)) std::abort();
  const auto again = VoiceSegmentCodec::Encode(*segment);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) std::abort();
  return 0;
}
