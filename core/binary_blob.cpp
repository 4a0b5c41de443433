/*
 * Builds and applies byte-wise diffs between two blobs, using a change mask followed by the new
 * bytes. Both directions walk positions in ascending order, which lets the payload go without any
 * offsets.
 */
#include "core/binary_blob.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/bit_util.h"

namespace corvend::core {

std::optional<std::vector<uint8_t>> BinaryBlob::CreateDiff(const BinaryBlob& target) const {
  if (!CanDiff(target)) return std::nullopt;
  const std::vector<uint8_t>& base = data_;
  const std::vector<uint8_t>& next = target.data_;
  const size_t n = std::max(base.size(), next.size());
  const size_t maskBytes = (n + 7) / 8;

  std::vector<uint8_t> diff(1 + maskBytes, 0);
  // Fits one byte because CanDiff caps both sides at 2,040 bytes, hence 255 mask bytes.
  diff[0] = static_cast<uint8_t>(maskBytes);
  for (size_t p = 0; p < n; ++p) {
    const bool inTarget = p < next.size();
    if (inTarget && p < base.size() && base[p] == next[p]) continue;
    // From {1, 2, 3} to {1, 9}, bits 1 and 2 are set but only 9 is appended, giving one mask byte
    // and one payload byte.
    BitUtil::SetBit(diff[1 + p / 8], static_cast<int32_t>(p % 8), true);
    if (inTarget) diff.push_back(next[p]);
  }
  return diff;
}

BinaryBlob BinaryBlob::ApplyDiff(std::span<const uint8_t> diff) const {
  if (diff.empty()) throw std::out_of_range("blob diff is empty");
  const size_t maskBytes = diff[0];
  // CreateDiff writes a zero count only when both blobs are empty.
  if (maskBytes == 0) return BinaryBlob(data_);
  if (diff.size() < 1 + maskBytes) {
    throw std::out_of_range("blob diff of " + std::to_string(diff.size()) +
                            " bytes is shorter than its " + std::to_string(maskBytes) +
                            "-byte change mask");
  }

  std::vector<uint8_t> out;
  out.reserve(std::max(data_.size(), maskBytes * 8));
  size_t next = 1 + maskBytes;
  for (size_t j = 0; j < maskBytes; ++j) {
    const uint8_t mask = diff[1 + j];
    for (int32_t k = 0; k < 8; ++k) {
      const size_t p = j * 8 + static_cast<size_t>(k);
      if (BitUtil::GetBit(mask, k)) {
        // Removed positions lie past the target's end, after every position with a payload byte,
        // so a set bit with no payload left means removal.
        if (next < diff.size()) out.push_back(diff[next++]);  // else: position removed
      } else if (p < data_.size()) {
        out.push_back(data_[p]);
      }
    }
  }
  return BinaryBlob(std::move(out));
}

}  // namespace corvend::core
