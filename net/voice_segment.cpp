/*
 * Turns a ChatroomAudioSegment into one fixed stream layout and back. Encode writes a constant
 * prefix, which CachedPrefix builds once and both directions share, then three integers, the
 * samples or a null record, and an end byte. Decode compares the prefix byte for byte instead of
 * parsing it, then walks the remainder with a Reader. A change to the layout therefore has to be
 * made in Prefix, Encode, Decode and EncodedSize together.
 */
#include "net/voice_segment.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

namespace corvend::net {
namespace {

// Record types, binary types and primitive types of the format.
constexpr std::uint8_t kSerializedStreamHeader = 0;
constexpr std::uint8_t kClassWithMembersAndTypes = 5;
constexpr std::uint8_t kMemberReference = 9;
constexpr std::uint8_t kObjectNull = 10;
constexpr std::uint8_t kMessageEnd = 11;
constexpr std::uint8_t kBinaryLibrary = 12;
constexpr std::uint8_t kArraySinglePrimitive = 15;
constexpr std::uint8_t kBinaryTypePrimitive = 0;
constexpr std::uint8_t kBinaryTypePrimitiveArray = 7;
constexpr std::uint8_t kPrimitiveInt32 = 8;
constexpr std::uint8_t kPrimitiveSingle = 11;
// The standard writer's ids: the root object, its library, the sample array.
constexpr std::int32_t kRootId = 1;
constexpr std::int32_t kLibraryId = 2;
constexpr std::int32_t kArrayId = 3;
// The order is part of the layout: Prefix lists the member types in this order, and Encode and
// Decode handle the values in it too.
constexpr std::array<std::string_view, 4> kMemberNames = {"segmentIndex", "frequency", "channelCount", "samples"};

// Writes the low byte first whatever the machine's byte order; the unsigned copy gives the shifts
// plain bits for negative values. 16000 (0x3e80) becomes 80 3e 00 00, and -1 becomes four ff
// bytes.
void PutInt32(std::vector<std::uint8_t>& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// Length-prefixed string; every name here is shorter than 128 bytes (one length byte).
void PutString(std::vector<std::uint8_t>& out, std::string_view s) {
  std::size_t n = s.size();
  // Seven bits per byte, low group first, with the top bit set while more follow: 76 is the one
  // byte 4c, 200 would be c8 01. The loop tests at its end so that an empty string still writes
  // its zero length.
  do {
    std::uint8_t b = n & 0x7f;
    n >>= 7;
    out.push_back(n ? static_cast<std::uint8_t>(b | 0x80) : b);
  } while (n);
  out.insert(out.end(), s.begin(), s.end());
}

// Everything before the member values: fixed for every segment.
std::vector<std::uint8_t> Prefix() {
  std::vector<std::uint8_t> out;
  out.push_back(kSerializedStreamHeader);
  PutInt32(out, kRootId);
  PutInt32(out, -1);
  PutInt32(out, 1);
  PutInt32(out, 0);
  out.push_back(kBinaryLibrary);
  PutInt32(out, kLibraryId);
  PutString(out, VoiceSegmentCodec::kLibraryName);
  out.push_back(kClassWithMembersAndTypes);
  PutInt32(out, kRootId);
  PutString(out, VoiceSegmentCodec::kClassName);
  PutInt32(out, static_cast<std::int32_t>(kMemberNames.size()));
  for (std::string_view name : kMemberNames) PutString(out, name);
  // The types of all four members come first, then one extra type byte for each, matched by
  // position; for the array the extra byte gives its element type.
  for (std::uint8_t t : {kBinaryTypePrimitive, kBinaryTypePrimitive, kBinaryTypePrimitive, kBinaryTypePrimitiveArray})
    out.push_back(t);
  for (std::uint8_t t : {kPrimitiveInt32, kPrimitiveInt32, kPrimitiveInt32, kPrimitiveSingle}) out.push_back(t);
  PutInt32(out, kLibraryId);
  return out;
}

// The static is initialised once, even when threads race for the first call, and is only read
// afterwards.
const std::vector<std::uint8_t>& CachedPrefix() {
  static const std::vector<std::uint8_t> prefix = Prefix();
  return prefix;
}

// Cursor over bytes it does not own, so the input must outlive it. Byte and Int32 test the bytes
// left before reading, and on failure leave both the position and the output unchanged.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  std::size_t left() const { return b_.size() - at_; }
  std::size_t at() const { return at_; }
  bool Byte(std::uint8_t& v) {
    if (left() < 1) return false;
    v = b_[at_++];
    return true;
  }
  bool Int32(std::int32_t& v) {
    if (left() < 4) return false;
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(b_[at_ + i]) << (8 * i);
    at_ += 4;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  // Makes no check itself: the caller must first ensure that n is at most left(), as Decode does
  // for the samples.
  std::span<const std::uint8_t> Take(std::size_t n) {
    auto s = b_.subspan(at_, n);
    at_ += n;
    return s;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t at_ = 0;
};

// Lets each refusal be one return statement; with a null error pointer the reason is dropped.
std::optional<ChatroomAudioSegment> Fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return std::nullopt;
}

}  // namespace

// For 3 samples this gives 213 + 4 + 10 + 12 = 239 bytes. Encode reserves this much up front.
std::size_t VoiceSegmentCodec::EncodedSize(std::size_t sampleCount) {
  // With samples: the reference (5) and the array (10 + 4 per sample) in place of ObjectNull (1).
  return sampleCount == 0 ? kEncodedSizeWithoutSamples : kEncodedSizeWithoutSamples + 4 + 10 + 4 * sampleCount;
}

std::vector<std::uint8_t> VoiceSegmentCodec::Encode(const ChatroomAudioSegment& segment) {
  std::vector<std::uint8_t> out;
  out.reserve(EncodedSize(segment.samples.size()));
  const std::vector<std::uint8_t>& prefix = CachedPrefix();
  out.insert(out.end(), prefix.begin(), prefix.end());
  PutInt32(out, segment.segmentIndex);
  PutInt32(out, segment.frequency);
  PutInt32(out, segment.channelCount);
  if (segment.samples.empty()) {
    out.push_back(kObjectNull);
  } else {
    out.push_back(kMemberReference);
    PutInt32(out, kArrayId);
    out.push_back(kArraySinglePrimitive);
    PutInt32(out, kArrayId);
    PutInt32(out, static_cast<std::int32_t>(segment.samples.size()));
    out.push_back(kPrimitiveSingle);
    const std::size_t at = out.size();
    out.resize(at + 4 * segment.samples.size());
    static_assert(sizeof(float) == 4);
    // Little-endian floats: this build runs on little-endian machines only.
    std::memcpy(out.data() + at, segment.samples.data(), 4 * segment.samples.size());
  }
  out.push_back(kMessageEnd);
  return out;
}

std::optional<ChatroomAudioSegment> VoiceSegmentCodec::Decode(std::span<const std::uint8_t> bytes,
                                                              std::string* error) {
  if (bytes.empty()) return ChatroomAudioSegment{};
  const std::vector<std::uint8_t>& prefix = CachedPrefix();
  // Comparing the common length first means that a wrong short input is reported as a mismatch,
  // and only a true beginning of the prefix as truncated.
  const std::size_t same = bytes.size() < prefix.size() ? bytes.size() : prefix.size();
  for (std::size_t i = 0; i < same; ++i)
    if (bytes[i] != prefix[i])
      return Fail(error, "not a voice segment record (byte " + std::to_string(i) + " differs from the layout)");
  if (bytes.size() < prefix.size()) return Fail(error, "truncated in the record's header");
  Reader r(bytes.subspan(prefix.size()));
  ChatroomAudioSegment segment;
  if (!r.Int32(segment.segmentIndex) || !r.Int32(segment.frequency) || !r.Int32(segment.channelCount))
    return Fail(error, "truncated in the member values");
  std::uint8_t record = 0;
  if (!r.Byte(record)) return Fail(error, "truncated before the samples member");
  if (record == kMemberReference) {
    std::int32_t ref = 0, id = 0, length = 0;
    std::uint8_t type = 0;
    if (!r.Int32(ref)) return Fail(error, "truncated in the samples reference");
    if (ref != kArrayId) return Fail(error, "the samples reference names object " + std::to_string(ref));
    if (!r.Byte(record)) return Fail(error, "truncated before the sample array");
    if (record != kArraySinglePrimitive) return Fail(error, "record type " + std::to_string(record) + " where the sample array belongs");
    if (!r.Int32(id) || !r.Int32(length) || !r.Byte(type)) return Fail(error, "truncated in the sample array's header");
    if (id != kArrayId) return Fail(error, "the sample array is object " + std::to_string(id));
    if (type != kPrimitiveSingle) return Fail(error, "the sample array holds primitive type " + std::to_string(type));
    // Zero is refused because Encode writes an empty segment as ObjectNull, so a zero-length array
    // could not re-encode to the same bytes. The test also rules out negatives before the casts to
    // an unsigned size.
    if (length <= 0 || length > kMaxSamples)
      return Fail(error, "sample count " + std::to_string(length) + " outside 1-" + std::to_string(kMaxSamples));
    if (r.left() < 4 * static_cast<std::size_t>(length)) return Fail(error, "sample count beyond the data");
    std::span<const std::uint8_t> raw = r.Take(4 * static_cast<std::size_t>(length));
    segment.samples.resize(static_cast<std::size_t>(length));
    std::memcpy(segment.samples.data(), raw.data(), raw.size());
    for (float s : segment.samples)
      if (!std::isfinite(s)) return Fail(error, "a sample is not a finite number");
  } else if (record != kObjectNull) {
    return Fail(error, "record type " + std::to_string(record) + " where the samples member belongs");
  }
  if (!r.Byte(record)) return Fail(error, "truncated before the end record");
  if (record != kMessageEnd) return Fail(error, "record type " + std::to_string(record) + " where the end belongs");
  if (r.left() != 0) return Fail(error, std::to_string(r.left()) + " bytes after the end record");
  return segment;
}

}  // namespace corvend::net
