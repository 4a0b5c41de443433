/*
 * Checks the codec against streams spelled out in hex, so that a mistake shared by Encode and
 * Decode would still show. The tests compare both directions with those bytes, cut them at each
 * length, and change one field at a time to see it refused. The offsets in the refusal cases
 * depend on the exact layout of the hex streams.
 */
#include "net/voice_segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace corvend::net {
namespace {

// Takes two digits per byte, so 3e becomes 62; a lone last digit would be dropped.
std::vector<std::uint8_t> Hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Written from the format's record layouts by hand, not by this codec.
const std::string kPrefixHex =
    "0001000000ffffffff0100000000000000"                                      // header
    "0c020000004c50656c6c6f722e4b65737472612e52756e74696d652c2056657273696f6e3d302e302e302e302c2043756c74757265"
    "3d6e65757472616c2c205075626c69634b6579546f6b656e3d6e756c6c"                // library
    "05010000002250656c6c6f722e4b65737472612e43686174726f6f6d417564696f5365676d656e7404000000"
    "0c7365676d656e74496e646578096672657175656e63790c6368616e6e656c436f756e740773616d706c6573"
    "000000070808080b02000000";                                                // class
// Built from kPrefixHex, which must stay above it: these strings are initialised in order. 199
// prefix bytes, 12 of values, 5 of reference, 10 of array header, 12 of samples and the end byte
// make 239.
const std::string kThreeSamplesHex = kPrefixHex +
    "07000000803e000001000000"          // 7, 16000, 1
    "0903000000"                        // reference to object 3
    "0f03000000030000000b"              // array 3 of 3 singles
    "0000003f000080be0000803f"          // 0.5, -0.25, 1.0
    "0b";
const std::string kNoSamplesHex = kPrefixHex + "01000000803e000001000000" "0a" "0b";

TEST(VoiceSegmentTest, EncodesTheStandardWritersBytes) {
  const ChatroomAudioSegment three{7, 16000, 1, {0.5f, -0.25f, 1.0f}};
  EXPECT_EQ(VoiceSegmentCodec::Encode(three), Hex(kThreeSamplesHex));
  const ChatroomAudioSegment none{1, 16000, 1, {}};
  EXPECT_EQ(VoiceSegmentCodec::Encode(none), Hex(kNoSamplesHex));
  ChatroomAudioSegment speech{12, 16000, 1, std::vector<float>(1600, 0.1f)};
  const auto bytes = VoiceSegmentCodec::Encode(speech);
  // 213 + 14 + 4 * 1600 = 6627. 0.1f is not exactly a tenth, but its bits are copied, so the
  // decoded segment still compares equal.
  EXPECT_EQ(bytes.size(), 6627u);
  EXPECT_EQ(VoiceSegmentCodec::EncodedSize(1600), 6627u);
  EXPECT_EQ(VoiceSegmentCodec::Decode(bytes), speech);
  EXPECT_EQ(VoiceSegmentCodec::Decode(Hex(kThreeSamplesHex)), three);
  EXPECT_EQ(VoiceSegmentCodec::Decode(Hex(kNoSamplesHex)), none);
  // No bytes at all: the empty segment.
  EXPECT_EQ(VoiceSegmentCodec::Decode({}), ChatroomAudioSegment{});
}

TEST(VoiceSegmentTest, EveryTruncationIsRefused) {
  for (const std::string& hex : {kThreeSamplesHex, kNoSamplesHex}) {
    const auto bytes = Hex(hex);
    // Starts at 1 because zero bytes decode to an empty segment; each other short length must be
    // refused with a reason.
    for (std::size_t n = 1; n < bytes.size(); ++n) {
      std::string why;
      EXPECT_FALSE(VoiceSegmentCodec::Decode(std::span(bytes).first(n), &why)) << n;
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(VoiceSegmentTest, RefusesAnythingButTheLayout) {
  // Two hex digits per byte give 199 bytes of prefix, so values, the offset just past the three
  // integers, is 211.
  const std::size_t prefix = kPrefixHex.size() / 2;
  const std::size_t values = prefix + 12;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> change;
  };
  auto putInt = [](std::vector<std::uint8_t>& b, std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i));
  };
  auto putFloat = [](std::vector<std::uint8_t>& b, std::size_t at, float f) { std::memcpy(&b[at], &f, 4); };
  // Offsets below 199 land in the prefix, such as 17 for the library record and 99 for the class
  // record. Counted from values: reference record at 0, its id at 1, array record at 5, array id
  // at 6, length at 10, element type at 14, first sample at 15. A length of 4 needs 16 bytes where
  // 13 are left, while 0x7fffffff already fails the kMaxSamples limit.
  const std::vector<Case> cases = {
      {"other first record", [](auto& b) { b[0] = 1; }},
      {"minor version", [](auto& b) { b[13] = 1; }},
      {"library record type", [](auto& b) { b[17] = 13; }},
      {"library name", [](auto& b) { b[24] = 'Q'; }},
      {"class record type (ClassWithMembers)", [](auto& b) { b[99] = 3; }},
      {"class name", [&](auto& b) { b[110] ^= 0x20; }},
      {"member count", [&](auto& b) { b[139] = 3; }},
      {"member name", [&](auto& b) { b[144] = 'S'; }},
      {"member binary type", [&](auto& b) { b[prefix - 12] = 1; }},
      {"nested class member", [&](auto& b) { b[prefix - 9] = 4; }},
      {"samples additional info", [&](auto& b) { b[prefix - 5] = 6; }},
      {"library id", [&](auto& b) { putInt(b, prefix - 4, 5); }},
      {"reference record type", [&](auto& b) { b[values] = 1; }},
      {"reference to another object", [&](auto& b) { putInt(b, values + 1, 4); }},
      {"array record type", [&](auto& b) { b[values + 5] = 16; }},
      {"array object id", [&](auto& b) { putInt(b, values + 6, 2); }},
      {"array element type", [&](auto& b) { b[values + 14] = 6; }},
      {"length beyond the data", [&](auto& b) { putInt(b, values + 10, 4); }},
      {"length far beyond the data", [&](auto& b) { putInt(b, values + 10, 0x7fffffff); }},
      {"negative length", [&](auto& b) { putInt(b, values + 10, -1); }},
      {"empty array", [&](auto& b) { putInt(b, values + 10, 0); }},
      {"NaN sample", [&](auto& b) { putFloat(b, values + 15, nan); }},
      {"infinite sample", [&](auto& b) { putFloat(b, values + 19, -inf); }},
      {"no end record", [](auto& b) { b.back() = 12; }},
      {"bytes after the end", [](auto& b) { b.push_back(0); }},
  };
  for (const Case& c : cases) {
    auto bytes = Hex(kThreeSamplesHex);
    // The untouched stream must decode first; otherwise the refusal below would prove nothing
    // about the change.
    ASSERT_TRUE(VoiceSegmentCodec::Decode(bytes)) << c.name;
    c.change(bytes);
    std::string why;
    EXPECT_FALSE(VoiceSegmentCodec::Decode(bytes, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
  // More samples than a segment may hold, even when the data is there.
  ChatroomAudioSegment huge{1, 16000, 1, std::vector<float>(VoiceSegmentCodec::kMaxSamples + 1, 0.0f)};
  EXPECT_FALSE(VoiceSegmentCodec::Decode(VoiceSegmentCodec::Encode(huge)));
  huge.samples.pop_back();
  EXPECT_TRUE(VoiceSegmentCodec::Decode(VoiceSegmentCodec::Encode(huge)));
}

}  // namespace
}  // namespace corvend::net
