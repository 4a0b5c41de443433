/*
 * Keeps one shared copy of each distinct byte string it holds, in buckets keyed by hash; the bytes
 * are compared as well, since different strings can share a hash. GetString counts a use on a hit
 * and inserts on a miss, calling FreeMemory first when the limit would be passed. currentMemory_
 * counts string bytes only, and it and entryCount_ must change with every insertion and eviction.
 */
#include "core/string_pool.h"

#include <algorithm>
#include <cstring>

#include "core/core_log.h"

namespace corvend::core {

namespace {

// A null pointer or a size of zero or less becomes an empty view, so such input is pooled as the
// empty string.
std::string_view BytesAt(const void* str, int32_t size) {
  if (str == nullptr || size <= 0) return {};
  return {static_cast<const char*>(str), static_cast<size_t>(size)};
}

}  // namespace

StringPool::StringPool(int32_t maxMemory) : maxMemory_(maxMemory) {}

uint64_t StringPool::MakeHash(const void* str, int32_t size) {
  return ExtendHash(kHashSeed, BytesAt(str, size));
}

bool StringPool::CompareStrings(std::string_view str1, const void* str2, int32_t size) {
  std::string_view other = BytesAt(str2, size);
  return str1 == other;
}

PooledString StringPool::GetString(const void* str, int32_t size, uint64_t& hash) {
  std::string_view bytes = BytesAt(str, size);
  hash = ExtendHash(kHashSeed, bytes);

  auto it = entries_.find(hash);
  if (it != entries_.end()) {
    for (StringEntry& entry : it->second) {
      if (*entry.CachedString == bytes) {
        ++entry.UsageCount;
        return entry.CachedString;
      }
    }
  }

  const auto length = static_cast<int32_t>(bytes.size());
  // One eviction pass is made and the string is added whatever that freed, so a long string can
  // still take the pool past the limit.
  if (currentMemory_ + length > maxMemory_) {
    FreeMemory();
    it = entries_.find(hash);  // eviction may have dropped the bucket
  }

  StringEntry entry;
  entry.Size = length;
  entry.UsageCount = 1;
  entry.CachedString = std::make_shared<const std::string>(bytes);
  entry.Hash = hash;
  entry.Sequence = nextSequence_++;
  PooledString result = entry.CachedString;
  if (it == entries_.end()) it = entries_.try_emplace(hash).first;
  it->second.push_back(std::move(entry));
  currentMemory_ += length;
  ++entryCount_;
  return result;
}

// Does not count a use, so looking here leaves the eviction order alone. The pointer leads into a
// bucket and should not be kept across changes to the pool.
const StringPool::StringEntry* StringPool::FindEntry(std::string_view text) const {
  auto it = entries_.find(MakeHash(text));
  if (it == entries_.end()) return nullptr;
  for (const StringEntry& entry : it->second) {
    if (*entry.CachedString == text) return &entry;
  }
  return nullptr;
}

void StringPool::FreeMemory() {
  detail::Log(detail::LogLevel::Info, "String pool full, freeing up 25% of it!");
  const double target = static_cast<double>(maxMemory_) * kKeepShare;
  // One long string can bring the pool here while it holds no more than the target; nothing is
  // evicted then.
  if (!(target < static_cast<double>(currentMemory_))) return;

  // Least used first, oldest first among equals: one sort instead of a scan per eviction.
  struct Victim {
    int32_t usage;
    uint64_t sequence;
    uint64_t hash;
  };
  // Victims carry hash and sequence, not pointers, because erasing an entry can move others in its
  // bucket.
  std::vector<Victim> order;
  order.reserve(entryCount_);
  for (const auto& [hash, bucket] : entries_) {
    for (const StringEntry& entry : bucket) order.push_back({entry.UsageCount, entry.Sequence, hash});
  }
  // With (usage, sequence) pairs (1, 5), (3, 1) and (1, 2), the eviction order is (1, 2), (1, 5),
  // (3, 1).
  std::sort(order.begin(), order.end(), [](const Victim& a, const Victim& b) {
    return a.usage != b.usage ? a.usage < b.usage : a.sequence < b.sequence;
  });

  for (const Victim& victim : order) {
    if (!(target < static_cast<double>(currentMemory_))) break;
    auto it = entries_.find(victim.hash);
    auto& bucket = it->second;
    auto entry = std::find_if(bucket.begin(), bucket.end(),
                              [&](const StringEntry& e) { return e.Sequence == victim.sequence; });
    // The bytes leave the count here, though a caller's shared pointer can keep the string itself
    // alive.
    currentMemory_ -= entry->Size;
    bucket.erase(entry);
    --entryCount_;
    if (bucket.empty()) entries_.erase(it);
  }
}

}  // namespace corvend::core
