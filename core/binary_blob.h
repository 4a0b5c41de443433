#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvend::core {

// An owned byte payload that scripts send in network messages and keep in predicted
// states; peers exchange byte-wise diffs of it against the state they already hold.
//
// Diff layout: [L = ceil(N / 8)] [L mask bytes] [target bytes of every set bit inside the
// target, in position order], N the longer of the two lengths. Bit k of mask byte j
// covers position 8j + k: set means changed or added (inside the target) or removed
// (beyond it). With a one-byte L the format describes blobs up to 2,040 bytes; longer
// pairs have no diff and are sent whole.
class BinaryBlob {
 public:
  static constexpr int32_t kMaxMaskBytes = 255;
  static constexpr int32_t kMaxDiffableSize = kMaxMaskBytes * 8;  // 2,040

  BinaryBlob() = default;
  // Takes the array itself; no copy.
  explicit BinaryBlob(std::vector<uint8_t> data) : data_(std::move(data)) {}
  static BinaryBlob CopyOf(std::span<const uint8_t> bytes) {
    return BinaryBlob(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }

  int32_t dataSize() const { return static_cast<int32_t>(data_.size()); }
  const std::vector<uint8_t>& data() const { return data_; }

  bool Equals(const BinaryBlob* other) const { return other != nullptr && data_ == other->data_; }
  bool operator==(const BinaryBlob& other) const { return data_ == other.data_; }

  // Whether a diff from this blob to `target` fits the format.
  bool CanDiff(const BinaryBlob& target) const {
    return data_.size() <= kMaxDiffableSize && target.data_.size() <= kMaxDiffableSize;
  }
  // The diff from this blob (the base) to `target`; nothing when either side is longer
  // than kMaxDiffableSize, so the caller sends the full blob instead of a diff that would
  // rebuild a wrong one.
  std::optional<std::vector<uint8_t>> CreateDiff(const BinaryBlob& target) const;
  // A new blob from this one and a diff that came from the network; this blob is not
  // changed. Throws std::out_of_range when the diff is empty or shorter than its mask.
  BinaryBlob ApplyDiff(std::span<const uint8_t> diff) const;

 private:
  std::vector<uint8_t> data_;
};

// A raw byte buffer value for scripts. Converts to and from a byte array without copying.
struct LuauBuffer {
  std::vector<uint8_t> Data;

  LuauBuffer() = default;
  LuauBuffer(std::vector<uint8_t> data) : Data(std::move(data)) {}  // NOLINT: implicit by design
  operator const std::vector<uint8_t>&() const& { return Data; }   // NOLINT
  operator std::vector<uint8_t>() && { return std::move(Data); }    // NOLINT
};

}  // namespace corvend::core
