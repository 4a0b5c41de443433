#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvend::core {

// A pooled string: shared so that a holder keeps it after its pool entry is evicted.
using PooledString = std::shared_ptr<const std::string>;

// Turns the UTF-8 names and texts the plugin hands over into host strings, keeping them
// keyed by a 64-bit djb2 hash of their bytes so that a name seen before costs one pass
// over its bytes and no allocation. The hash doubles as the callers' member-lookup key.
// Main thread only.
class StringPool {
 public:
  static constexpr uint64_t kHashSeed = 5381;
  // The process-wide pool's budget of UTF-8 input bytes.
  static constexpr int32_t kDefaultBudget = 5'242'880;
  // An overflow evicts until the pool holds at most this share of its budget.
  static constexpr double kKeepShare = 0.75;

  struct StringEntry {
    int32_t Size = 0;        // byte count of the UTF-8 input
    int32_t UsageCount = 0;  // 1 when created, +1 per later hit; never decreases
    PooledString CachedString;
    uint64_t Hash = 0;
    uint64_t Sequence = 0;   // creation order, breaks eviction ties oldest first
  };

  explicit StringPool(int32_t maxMemory);

  // The pooled string for `size` bytes at `str`; `hash` receives the bytes' hash in every
  // case. Equal hashes are only taken as equal texts when the bytes match too.
  PooledString GetString(const void* str, int32_t size, uint64_t& hash);
  PooledString GetString(std::string_view text, uint64_t& hash) {
    return GetString(text.data(), static_cast<int32_t>(text.size()), hash);
  }

  // djb2 over the bytes, 64-bit wrapping: h = h * 33 + byte, from 5381.
  static uint64_t MakeHash(const void* str, int32_t size);
  static uint64_t MakeHash(std::string_view text) {
    return ExtendHash(kHashSeed, text);
  }
  // Continues a hash with more bytes, the same step as MakeHash (the direct-call key
  // extends a method name's hash this way).
  static constexpr uint64_t ExtendHash(uint64_t hash, std::string_view bytes) {
    for (unsigned char b : bytes) hash = hash * 33 + b;
    return hash;
  }

  // True when `str1` is exactly the `size` bytes at `str2`.
  static bool CompareStrings(std::string_view str1, const void* str2, int32_t size);

  int32_t maxMemory() const { return maxMemory_; }
  int64_t currentMemory() const { return currentMemory_; }
  size_t entryCount() const { return entryCount_; }
  // The entry holding exactly these bytes, or null; for diagnostics and tests.
  const StringEntry* FindEntry(std::string_view text) const;

 private:
  void FreeMemory();

  // Entries by hash; a bucket holds more than one entry only for colliding texts.
  std::unordered_map<uint64_t, std::vector<StringEntry>> entries_;
  int32_t maxMemory_;
  int64_t currentMemory_ = 0;  // can pass the budget by one oversized text
  size_t entryCount_ = 0;
  uint64_t nextSequence_ = 0;
};

}  // namespace corvend::core
