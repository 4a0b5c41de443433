// Blob diffs arrive from the network: any byte string must either apply or fail with
// std::out_of_range, and a diff made by CreateDiff must rebuild its target exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "core/binary_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using corvend::core::BinaryBlob;
  if (size == 0) return 0;
  // First byte splits the input into a base and a diff (or a target).
  const size_t split = data[0] % size;
  std::span<const uint8_t> rest(data + 1, size - 1);
  const size_t baseLength = split < rest.size() ? split : rest.size();
  BinaryBlob base = BinaryBlob::CopyOf(rest.first(baseLength));
  std::span<const uint8_t> second = rest.subspan(baseLength);

  try {
    BinaryBlob applied = base.ApplyDiff(second);
    if (applied.dataSize() > 8 * 255 + static_cast<int32_t>(second.size())) std::abort();
  } catch (const std::out_of_range&) {
  }

  BinaryBlob target = BinaryBlob::CopyOf(second);
  if (auto diff = base.CreateDiff(target)) {
    if (!(base.ApplyDiff(*diff) == target)) std::abort();
  } else if (base.CanDiff(target)) {
    std::abort();
  }
  return 0;
}
