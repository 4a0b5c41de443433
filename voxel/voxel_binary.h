#pragma once

// Little-endian binary writing and bounded reading for the voxel formats: fixed-width
// integers and strings with a byte length in 7-bit groups (lowest first, the high bit set
// on every byte but the last) followed by UTF-8 bytes. A read past the end fails with
// "Unexpected number of bytes read".

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvend::voxel {

static_assert(std::endian::native == std::endian::little, "the voxel formats are copied as little-endian bytes");

class VoxelFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ByteWriter {
 public:
  std::vector<std::uint8_t> bytes;

  template <class T>
  void Write(T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof(T));
  }
  void WriteBytes(std::span<const std::uint8_t> b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  void WriteString(const std::string& s) {
    std::uint32_t n = static_cast<std::uint32_t>(s.size());
    while (n >= 0x80) {
      bytes.push_back(static_cast<std::uint8_t>(n | 0x80));
      n >>= 7;
    }
    bytes.push_back(static_cast<std::uint8_t>(n));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

  template <class T>
  T Read() {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, Take(sizeof(T)).data(), sizeof(T));
    return v;
  }
  std::span<const std::uint8_t> Take(std::size_t n) {
    if (n > remaining()) throw VoxelFormatError("Unexpected number of bytes read");
    const auto out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  // The length must fit an int32 and the bytes left.
  std::string ReadString() {
    std::uint32_t n = 0;
    for (int shift = 0;; shift += 7) {
      if (shift > 28) throw VoxelFormatError("String length is not a valid 7-bit encoded integer");
      const std::uint8_t b = Read<std::uint8_t>();
      n |= static_cast<std::uint32_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
    }
    if (n > 0x7FFFFFFFu || n > remaining())
      throw VoxelFormatError("String length " + std::to_string(n) + " is past the " + std::to_string(remaining()) +
                             " bytes left");
    const auto b = Take(n);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace corvend::voxel
