/*
 * Turns typed values into bytes and back: a writer appends to one growing buffer, a reader moves a
 * cursor over a span it does not own, and registered codecs link both to the typed Write and Read
 * templates. No type tags go on the wire, so both ends must handle the same fields in the same
 * order. The reader checks the bytes left before it touches or allocates anything, and reports a
 * bad payload as NetworkReadError with the cursor's offset. RegisterPrimitiveCodecs must have run
 * before those templates are used with the types it covers. Writers can be borrowed from a pool
 * that keeps their buffers for reuse.
 */
#include "platform/netfw/network_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace corvend::netfw {

NetworkReadError::NetworkReadError(std::string_view type, std::size_t offset, std::string_view why)
    : std::runtime_error(fmt::format("cannot read {} at offset {}: {}", type, offset, why)), offset_(offset) {}

namespace detail {
// A logic_error, not a NetworkReadError, so a handler for bad payloads does not swallow a
// forgotten registration. The name comes from typeid, so GCC and Clang show it mangled.
void MissingCodec(const char* direction, const char* name) {
  throw std::logic_error(fmt::format("no network {} registered for type {}", direction, name));
}
}  // namespace detail

namespace {

// Accepts empty input. Each pass of the loop consumes either eight ASCII bytes, one ASCII byte or
// one whole multi-byte sequence.
bool ValidUtf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time: most texts are ASCII only.
    if (s.size() - i >= 8) {
      std::uint64_t w;
      // memcpy because the position may be unaligned. The mask tests the top bit of every byte, so
      // the machine's byte order does not matter.
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    std::uint8_t c = s[i];
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    // The last continuation byte sits at i + n, so that index must exist. A lone C3 at the end has
    // n = 1 and fails here.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      // C3 A9 starts with cp = 3 and ends as (3 << 6) | 0x29 = 0xE9.
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin is indexed by the number of continuation bytes: C0 80 decodes to 0, below the 0x80 that
    // two bytes must reach.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

// Doubling keeps many small writes cheap, while size_ + more covers one large write: a full
// 64-byte buffer asked for 100 more gets max(64, 128, 164) = 164. The members change only after
// the allocation succeeded.
void NetworkWriter::Grow(std::size_t more) {
  const std::size_t capacity = std::max<std::size_t>({64, capacity_ * 2, size_ + more});
  auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (size_ > 0) std::memcpy(bytes.get(), bytes_.get(), size_);
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

// The limit is checked before the prefix goes out, so a refused string leaves the buffer
// unchanged. 65534 + 1 is the largest value a u16 holds. "ab" becomes 03 00 61 62. The text must
// be UTF-8, since the reader refuses anything else.
void NetworkWriter::WriteString(std::string_view s) {
  if (s.size() > kMaxStringBytes)
    throw std::length_error(fmt::format("string of {} bytes exceeds the limit of {} bytes", s.size(), kMaxStringBytes));
  WriteUInt16(static_cast<std::uint16_t>(s.size() + 1));
  WriteBytes(s.data(), s.size());
}

// An empty collection writes 1 and null writes 0, so the two stay distinct.
void NetworkWriter::WriteCount(std::optional<std::size_t> count) {
  if (!count) { WriteUInt32(0); return; }
  if (*count > kMaxCollectionCount)
    throw std::length_error(
        fmt::format("collection of {} elements exceeds the limit of {} elements", *count, kMaxCollectionCount));
  WriteUInt32(static_cast<std::uint32_t>(*count + 1));
}

void NetworkWriter::WriteByteArray(std::span<const std::uint8_t> bytes) {
  WriteCount(bytes.size());
  WriteBytes(bytes.data(), bytes.size());
}

void NetworkWriter::WriteNullableByteArray(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (bytes) WriteByteArray(*bytes); else WriteCount(std::nullopt);
}

std::string NetworkReader::NeedText(std::size_t n) const {
  return fmt::format("needs {} byte{}, {} left", n, n == 1 ? "" : "s", remaining());
}

// The offset reported is pos_, so callers leave or put the cursor back where the bad value starts
// before they call this.
void NetworkReader::Fail(std::string_view type, std::string_view why) const {
  throw NetworkReadError(type, pos_, why);
}

void NetworkReader::ExpectEnd(std::string_view what) const {
  if (remaining() != 0) Fail(what, fmt::format("{} unread byte{} after the end", remaining(), remaining() == 1 ? "" : "s"));
}

// Handles what the inline one-byte path does not, including an empty remainder. The cursor moves
// only on success. AC 02 gives 0x2C | (2 << 7) = 300.
std::uint32_t NetworkReader::ReadVarUInt32Long() {
  constexpr std::string_view kType = "VarUInt32";
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    if (remaining() <= i) Fail(kType, fmt::format("truncated after {} byte{}", i, i == 1 ? "" : "s"));
    const std::uint8_t b = data_[pos_ + i];
    // Four bytes supply 28 bits, leaving room for four more. This also refuses a continuation bit
    // in the fifth byte.
    if (i == 4 && b > 0x0F) Fail(kType, "more than 32 bits");
    v |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
    if (b < 0x80) {
      // A final zero byte adds nothing: 81 00 would be a second spelling of 1. A single 00 is the
      // proper form of 0, hence i > 0.
      if (i > 0 && b == 0) Fail(kType, "overlong form");
      pos_ += i + 1;
      return v;
    }
  }
  Fail(kType, "more than 32 bits");
}

bool NetworkReader::ReadBool() {
  Need(1, "Boolean");
  std::uint8_t b = data_[pos_];
  if (b > 1) Fail("Boolean", fmt::format("byte {} is neither 0 nor 1", b));
  ++pos_;
  return b == 1;
}

// Both failures after the prefix rewind to start, so the error points at the string and not into
// it. A cut-off prefix fails in ReadUInt16 and is named UInt16.
std::optional<std::string> NetworkReader::ReadNullableString() {
  std::size_t start = pos_;
  std::uint16_t prefix = ReadUInt16();
  if (prefix == 0) return std::nullopt;
  std::size_t n = prefix - 1u;
  if (remaining() < n) {
    std::size_t left = remaining();
    pos_ = start;
    Fail("String", fmt::format("length {} but {} bytes left", n, left));
  }
  auto bytes = data_.subspan(pos_, n);
  if (!ValidUtf8(bytes)) {
    pos_ = start;
    Fail("String", "not UTF-8");
  }
  pos_ += n;
  return std::string(reinterpret_cast<const char*>(bytes.data()), n);
}

std::optional<std::size_t> NetworkReader::ReadCount(std::string_view type, std::size_t minElementBytes) {
  std::size_t start = pos_;
  std::uint32_t prefix = ReadUInt32();
  if (prefix == 0) return std::nullopt;
  std::size_t n = prefix - 1u;
  if (n > kMaxCollectionCount) {
    pos_ = start;
    Fail(fmt::format("{}[]", type), fmt::format("count {} exceeds the limit of {}", n, kMaxCollectionCount));
  }
  // Dividing avoids the overflow that n * minElementBytes could have. Ten elements of 12 bytes
  // with 100 bytes left fail, as 100 / 12 = 8. A minimum of 0 skips the check and the division.
  if (minElementBytes > 0 && n > remaining() / minElementBytes) {
    std::size_t left = remaining();
    pos_ = start;
    Fail(fmt::format("{}[]", type), fmt::format("count {} but {} bytes left", n, left));
  }
  return n;
}

std::optional<std::vector<std::uint8_t>> NetworkReader::ReadNullableByteArray() {
  auto n = ReadCount("Byte", 1);
  if (!n) return std::nullopt;
  // ReadCount was given one byte an element, so *n is known to fit in the bytes left.
  std::vector<std::uint8_t> out(data_.begin() + pos_, data_.begin() + pos_ + *n);
  pos_ += *n;
  return out;
}

engine::Vector3 NetworkReader::ReadVector3() {
  // Checking all 12 bytes first makes a short payload fail as Vector3 at its start, not as Single
  // halfway through.
  Need(12, "Vector3");
  engine::Vector3 v;
  v.x = ReadFloat();
  v.y = ReadFloat();
  v.z = ReadFloat();
  return v;
}

engine::Quaternion NetworkReader::ReadQuaternion() {
  Need(16, "Quaternion");
  engine::Quaternion q;
  q.x = ReadFloat();
  q.y = ReadFloat();
  q.z = ReadFloat();
  q.w = ReadFloat();
  return q;
}

// The last argument of a registration is the fewest bytes one value can take, which ReadCount uses
// to refuse impossible counts. Set too high, it would reject valid lists; Boolean and Byte use the
// default of 1.
void RegisterPrimitiveCodecs() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterCodec<bool>("Boolean", [](NetworkWriter& w, const bool& v) { w.WriteBool(v); },
                        [](NetworkReader& r) { return r.ReadBool(); });
    RegisterCodec<std::uint8_t>("Byte", [](NetworkWriter& w, const std::uint8_t& v) { w.WriteByte(v); },
                                [](NetworkReader& r) { return r.ReadByte(); });
    RegisterCodec<std::int16_t>("Int16", [](NetworkWriter& w, const std::int16_t& v) { w.WriteInt16(v); },
                                [](NetworkReader& r) { return r.ReadInt16(); }, 2);
    RegisterCodec<std::uint16_t>("UInt16", [](NetworkWriter& w, const std::uint16_t& v) { w.WriteUInt16(v); },
                                 [](NetworkReader& r) { return r.ReadUInt16(); }, 2);
    RegisterCodec<std::int32_t>("Int32", [](NetworkWriter& w, const std::int32_t& v) { w.WriteInt32(v); },
                                [](NetworkReader& r) { return r.ReadInt32(); }, 4);
    RegisterCodec<std::uint32_t>("UInt32", [](NetworkWriter& w, const std::uint32_t& v) { w.WriteUInt32(v); },
                                 [](NetworkReader& r) { return r.ReadUInt32(); }, 4);
    RegisterCodec<std::int64_t>("Int64", [](NetworkWriter& w, const std::int64_t& v) { w.WriteInt64(v); },
                                [](NetworkReader& r) { return r.ReadInt64(); }, 8);
    RegisterCodec<std::uint64_t>("UInt64", [](NetworkWriter& w, const std::uint64_t& v) { w.WriteUInt64(v); },
                                 [](NetworkReader& r) { return r.ReadUInt64(); }, 8);
    RegisterCodec<float>("Single", [](NetworkWriter& w, const float& v) { w.WriteFloat(v); },
                         [](NetworkReader& r) { return r.ReadFloat(); }, 4);
    RegisterCodec<double>("Double", [](NetworkWriter& w, const double& v) { w.WriteDouble(v); },
                          [](NetworkReader& r) { return r.ReadDouble(); }, 8);
    // Two bytes, because an empty or null string is just its prefix.
    RegisterCodec<std::string>("String", [](NetworkWriter& w, const std::string& v) { w.WriteString(v); },
                               [](NetworkReader& r) { return r.ReadString(); }, 2);
    RegisterCodec<std::optional<std::string>>(
        "String", [](NetworkWriter& w, const std::optional<std::string>& v) { w.WriteNullableString(v); },
        [](NetworkReader& r) { return r.ReadNullableString(); }, 2);
    RegisterCodec<std::optional<std::vector<std::uint8_t>>>(
        "Byte[]",
        [](NetworkWriter& w, const std::optional<std::vector<std::uint8_t>>& v) { w.WriteNullableByteArray(v); },
        [](NetworkReader& r) { return r.ReadNullableByteArray(); }, 4);
    RegisterCodec<engine::Vector3>("Vector3", [](NetworkWriter& w, const engine::Vector3& v) { w.WriteVector3(v); },
                                   [](NetworkReader& r) { return r.ReadVector3(); }, 12);
    RegisterCodec<engine::Quaternion>(
        "Quaternion", [](NetworkWriter& w, const engine::Quaternion& v) { w.WriteQuaternion(v); },
        [](NetworkReader& r) { return r.ReadQuaternion(); }, 16);
    // These are element names; ReadCount appends "[]". ReadList looks up the element's codec when
    // it reads, so the element type needs a registration of its own.
    RegisterListCodec<std::int16_t>("Int16");
    RegisterListCodec<std::int32_t>("Int32");
    RegisterListCodec<std::string>("String");
    RegisterListCodec<engine::Vector3>("Vector3");
  });
}

namespace {
// The entries use the default deleter, so clearing the pool frees writers instead of handing them
// back to it.
std::vector<std::unique_ptr<NetworkWriter>>& Pool() {
  static std::vector<std::unique_ptr<NetworkWriter>> pool;
  return pool;
}
constexpr std::size_t kMaxPooledWriters = 64;
}  // namespace

void NetworkWriterPool::Deleter::operator()(NetworkWriter* w) const {
  auto& pool = Pool();
  if (pool.size() < kMaxPooledWriters) {
    // Get does not clear, so it has to happen here. Reset keeps the capacity, which is what makes
    // reuse worthwhile.
    w->Reset();
    pool.emplace_back(w);
  } else {
    delete w;
  }
}

NetworkWriterPool::Handle NetworkWriterPool::Get() {
  auto& pool = Pool();
  if (pool.empty()) return Handle(new NetworkWriter());
  // release comes before pop_back, which would otherwise delete the writer that is about to be
  // handed out.
  NetworkWriter* w = pool.back().release();
  pool.pop_back();
  return Handle(w);
}

std::size_t NetworkWriterPool::pooledCount() { return Pool().size(); }
// Writers still held by a handle are not in the pool; they survive this and join it later.
void NetworkWriterPool::Reset() { Pool().clear(); }

}  // namespace corvend::netfw
