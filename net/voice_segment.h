#pragma once
// The wire form of a voice segment: one stream of the .NET binary serialization format
// (MS-NRBF) holding a ChatroomAudioSegment, exactly as a standard writer lays it out:
// header, library, class with its four typed members, the three integers, a reference
// to the sample array (ObjectNull without samples), the array of 32-bit floats, end.
// 1,600 samples take 6,627 bytes.
//
// The decoder takes that layout only (the standard writer's object ids included), so
// every stream it accepts re-encodes to the same bytes; each length is checked against
// the bytes left before anything is allocated.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/chatroom.h"

namespace corvend::net {

class VoiceSegmentCodec {
 public:
  static constexpr const char* kLibraryName =
      "Pellor.Kestra.Runtime, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";
  static constexpr const char* kClassName = "Pellor.Kestra.ChatroomAudioSegment";
  // More than any voice segment needs (one second of 48 kHz audio).
  static constexpr std::int32_t kMaxSamples = 48000;
  // The bytes of a stream without samples.
  static constexpr std::size_t kEncodedSizeWithoutSamples = 213;

  static std::vector<std::uint8_t> Encode(const ChatroomAudioSegment& segment);
  static std::size_t EncodedSize(std::size_t sampleCount);
  // Nullopt (with the reason in *error) for anything but the layout above; no bytes give
  // an empty segment. Non-finite samples refuse the stream.
  static std::optional<ChatroomAudioSegment> Decode(std::span<const std::uint8_t> bytes, std::string* error = nullptr);
};

}  // namespace corvend::net
