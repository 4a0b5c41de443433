#pragma once
// Wire encoding of the networking framework: writers, bounds-checked readers and the
// per-type codec registry that messages, remote calls and synced values go through.
//
// Little-endian throughout. int32 is 4 bytes, bool 1 byte (0 or 1), float32/float64 IEEE.
// string: u16 prefix = UTF-8 byte count + 1 (0 = null), at most kMaxStringBytes bytes.
// arrays, lists, byte arrays: u32 prefix = element count + 1 (0 = null), at most
// kMaxCollectionCount elements. Vector3 = 3 float32, Quaternion = 4 float32.
// varuint32: LEB128, seven bits a byte, low bits first, 1 to 5 bytes, shortest form only.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/engine/quaternion.h"
#include "platform/engine/vector.h"

namespace corvend::netfw {

inline constexpr std::size_t kMaxStringBytes = 65534;
inline constexpr std::size_t kMaxCollectionCount = 16777216;

// A payload that cannot be read: names the value's type and the offset where it failed.
class NetworkReadError : public std::runtime_error {
 public:
  NetworkReadError(std::string_view type, std::size_t offset, std::string_view why);
  std::size_t offset() const { return offset_; }

 private:
  std::size_t offset_;
};

class NetworkWriter {
 public:
  NetworkWriter() = default;
  NetworkWriter(const NetworkWriter& other) { WriteBytes(other.bytes_.get(), other.size_); }
  NetworkWriter& operator=(const NetworkWriter& other) {
    if (this != &other) {
      Reset();
      WriteBytes(other.bytes_.get(), other.size_);
    }
    return *this;
  }
  NetworkWriter(NetworkWriter&& other) noexcept
      : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)), capacity_(std::exchange(other.capacity_, 0)) {}
  NetworkWriter& operator=(NetworkWriter&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  void Reset() { size_ = 0; }
  std::span<const std::uint8_t> data() const { return {bytes_.get(), size_}; }
  std::size_t size() const { return size_; }

  // Every field goes through here: a bounds check and a copy, growing rarely (a vector's
  // insert cost several times the copy for the 1-8 byte fields most messages hold).
  void WriteBytes(const void* p, std::size_t n) {
    if (n == 0) return;
    if (capacity_ - size_ < n) Grow(n);
    std::memcpy(bytes_.get() + size_, p, n);
    size_ += n;
  }
  template <class T>
  void WriteLE(T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
    WriteBytes(b, sizeof(T));
  }
  void WriteByte(std::uint8_t v) { WriteBytes(&v, 1); }
  // Overwrites four bytes written earlier (a length known only afterwards).
  void PatchUInt32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void WriteBool(bool v) { WriteByte(v ? 1 : 0); }
  void WriteInt32(std::int32_t v) { WriteLE(v); }
  void WriteUInt32(std::uint32_t v) { WriteLE(v); }
  void WriteUInt16(std::uint16_t v) { WriteLE(v); }
  void WriteInt16(std::int16_t v) { WriteLE(v); }
  void WriteInt64(std::int64_t v) { WriteLE(v); }
  void WriteUInt64(std::uint64_t v) { WriteLE(v); }
  void WriteFloat(float v) { WriteLE(v); }
  void WriteDouble(double v) { WriteLE(v); }
  void WriteVarUInt32(std::uint32_t v) {
    std::uint8_t b[5];
    std::size_t n = 0;
    while (v >= 0x80) {
      b[n++] = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    b[n++] = static_cast<std::uint8_t>(v);
    WriteBytes(b, n);
  }
  // Throws std::length_error past kMaxStringBytes.
  void WriteString(std::string_view s);
  void WriteNullableString(const std::optional<std::string>& s) {
    if (s) WriteString(*s); else WriteUInt16(0);
  }
  // Count prefix of an array or list: count + 1, or 0 for null.
  void WriteCount(std::optional<std::size_t> count);
  void WriteByteArray(std::span<const std::uint8_t> bytes);
  void WriteNullableByteArray(const std::optional<std::vector<std::uint8_t>>& bytes);
  void WriteVector3(const engine::Vector3& v) { WriteFloat(v.x); WriteFloat(v.y); WriteFloat(v.z); }
  void WriteQuaternion(const engine::Quaternion& q) { WriteFloat(q.x); WriteFloat(q.y); WriteFloat(q.z); WriteFloat(q.w); }

 private:
  void Grow(std::size_t more);

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0, capacity_ = 0;
};

class NetworkReader {
 public:
  explicit NetworkReader(std::span<const std::uint8_t> data) : data_(data) {}
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  // Throws when bytes are left over: a payload must be read exactly.
  void ExpectEnd(std::string_view what) const;

  template <class T>
  T ReadLE(std::string_view type) {
    Need(sizeof(T), type);
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, data_.data() + pos_, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
    pos_ += sizeof(T);
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
  }
  std::uint8_t ReadByte() { return ReadLE<std::uint8_t>("Byte"); }
  bool ReadBool();
  std::int32_t ReadInt32() { return ReadLE<std::int32_t>("Int32"); }
  std::uint32_t ReadUInt32() { return ReadLE<std::uint32_t>("UInt32"); }
  std::uint16_t ReadUInt16() { return ReadLE<std::uint16_t>("UInt16"); }
  std::int16_t ReadInt16() { return ReadLE<std::int16_t>("Int16"); }
  std::int64_t ReadInt64() { return ReadLE<std::int64_t>("Int64"); }
  std::uint64_t ReadUInt64() { return ReadLE<std::uint64_t>("UInt64"); }
  float ReadFloat() { return ReadLE<float>("Single"); }
  double ReadDouble() { return ReadLE<double>("Double"); }
  // Fails on a truncated form, one longer than five bytes or past 32 bits, and on a
  // longer form than the value needs (every value has one encoding).
  std::uint32_t ReadVarUInt32() {
    if (remaining() > 0 && data_[pos_] < 0x80) return data_[pos_++];
    return ReadVarUInt32Long();
  }
  std::optional<std::string> ReadNullableString();
  // A null string reads as "".
  std::string ReadString() { return ReadNullableString().value_or(std::string()); }
  // Element count of an array or list, or nullopt for null. The count is checked
  // against the bytes left (minElementBytes each) before anything is allocated.
  std::optional<std::size_t> ReadCount(std::string_view type, std::size_t minElementBytes);
  std::optional<std::vector<std::uint8_t>> ReadNullableByteArray();
  std::vector<std::uint8_t> ReadByteArray() { return ReadNullableByteArray().value_or(std::vector<std::uint8_t>()); }
  engine::Vector3 ReadVector3();
  engine::Quaternion ReadQuaternion();
  // The next n bytes, checked against the bytes left.
  std::span<const std::uint8_t> ReadSpan(std::size_t n, std::string_view type) {
    Need(n, type);
    auto s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

  [[noreturn]] void Fail(std::string_view type, std::string_view why) const;

 private:
  void Need(std::size_t n, std::string_view type) const {
    if (remaining() < n) Fail(type, NeedText(n));
  }
  std::string NeedText(std::size_t n) const;
  std::uint32_t ReadVarUInt32Long();

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Per-type codec registry, filled at start-up. A type without a registered codec
// cannot be sent or received (a logic error naming the type).
template <class T>
struct Codec {
  static inline void (*write)(NetworkWriter&, const T&) = nullptr;
  static inline T (*read)(NetworkReader&) = nullptr;
  static inline const char* name = "?";
  static inline std::size_t minWireBytes = 1;
};

namespace detail {
[[noreturn]] void MissingCodec(const char* direction, const char* name);
}

template <class T>
void RegisterCodec(const char* name, void (*write)(NetworkWriter&, const T&), T (*read)(NetworkReader&),
                   std::size_t minWireBytes = 1) {
  Codec<T>::write = write;
  Codec<T>::read = read;
  Codec<T>::name = name;
  Codec<T>::minWireBytes = minWireBytes;
}

template <class T>
void Write(NetworkWriter& w, const T& v) {
  if (!Codec<T>::write) detail::MissingCodec("writer", typeid(T).name());
  Codec<T>::write(w, v);
}
template <class T>
T Read(NetworkReader& r) {
  if (!Codec<T>::read) detail::MissingCodec("reader", typeid(T).name());
  return Codec<T>::read(r);
}

// Arrays and lists of any registered element type (null = nullopt).
template <class T>
void WriteList(NetworkWriter& w, const std::optional<std::vector<T>>& list) {
  if (!list) { w.WriteCount(std::nullopt); return; }
  w.WriteCount(list->size());
  for (const T& e : *list) Write(w, e);
}
template <class T>
std::optional<std::vector<T>> ReadList(NetworkReader& r) {
  auto count = r.ReadCount(Codec<T>::name, Codec<T>::minWireBytes);
  if (!count) return std::nullopt;
  std::vector<T> out;
  out.reserve(*count);
  for (std::size_t i = 0; i < *count; ++i) out.push_back(Read<T>(r));
  return out;
}
template <class T>
void RegisterListCodec(const char* name) {
  RegisterCodec<std::optional<std::vector<T>>>(name, &WriteList<T>, &ReadList<T>, 4);
}

// Primitive and engine-value codecs; idempotent. Runs as a start-up hook.
void RegisterPrimitiveCodecs();

// Pooled writers: Get hands out a cleared writer that returns to the pool when the
// handle goes. Main thread only.
class NetworkWriterPool {
 public:
  struct Deleter {
    void operator()(NetworkWriter* w) const;
  };
  using Handle = std::unique_ptr<NetworkWriter, Deleter>;
  static Handle Get();
  static std::size_t pooledCount();
  // Reset hook: frees the pool.
  static void Reset();
};

}  // namespace corvend::netfw
