#include "core/luau_object_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "core/luau_plugin.h"
#include "core/thread_data_manager.h"
#include "platform/engine/engine_object.h"
#include "platform/object/object_cast.h"

namespace corvend::core {

namespace {

// Cuts `key` after kMaxKeyCharacters UTF-8 characters, never inside one (a byte that
// cannot start a sequence counts as one character).
void CutKey(std::string& key) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < key.size(); ++characters) {
    if (characters == LuauObjectListing::kMaxKeyCharacters) {
      key.resize(i);
      return;
    }
    const auto lead = static_cast<unsigned char>(key[i]);
    std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::size_t next = i + 1;
    while (next < key.size() && next < i + length && (static_cast<unsigned char>(key[next]) & 0xC0) == 0x80) ++next;
    i = next;
  }
}

// Counts per key, in order of first appearance. The keys lie back to back in one text
// and the index is open-addressed, so 100,000 distinct keys cost no allocation each.
class KeyCounts {
 public:
  void Add(std::string_view key) {
    if ((keys_.size() + 1) * 2 > slots_.size()) Grow();
    const std::size_t hash = std::hash<std::string_view>{}(key);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const std::uint32_t at = slots_[i];
      if (at == 0) {
        slots_[i] = static_cast<std::uint32_t>(keys_.size() + 1);
        keys_.push_back(Key{hash, text_.size(), key.size(), 1});
        text_ += key;
        return;
      }
      Key& k = keys_[at - 1];
      if (k.hash == hash && Text(k) == key) {
        ++k.count;
        return;
      }
    }
  }
  std::size_t size() const { return keys_.size(); }
  std::size_t count(std::size_t i) const { return keys_[i].count; }
  std::string_view text(std::size_t i) const { return Text(keys_[i]); }

 private:
  struct Key {
    std::size_t hash, offset, length, count;
  };
  std::string_view Text(const Key& k) const { return std::string_view(text_).substr(k.offset, k.length); }
  void Grow() {
    slots_.assign(slots_.empty() ? 256 : slots_.size() * 2, 0);
    mask_ = slots_.size() - 1;
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      std::size_t i = keys_[k].hash & mask_;
      while (slots_[i] != 0) i = (i + 1) & mask_;
      slots_[i] = static_cast<std::uint32_t>(k + 1);
    }
  }
  std::vector<Key> keys_;
  std::vector<std::uint32_t> slots_;  // a key's position + 1; 0 is empty
  std::size_t mask_ = 0;
  std::string text_;
};

}  // namespace

std::string LuauObjectListing::Describe(std::span<const std::int32_t> instanceIds) {
  KeyCounts counts;
  std::string key;  // reused: most ids add to a key already seen
  const ThreadDataManager::ObjectPin pin;  // the table's values stay put while read
  // Each id costs a miss on its slot, its value and its object: the walk fetches ahead in
  // three stages (slots, values, objects), so the misses of many ids overlap.
  constexpr std::size_t kObjectsAhead = 16, kValuesAhead = 32, kSlotsAhead = 64;
  const std::size_t n = instanceIds.size();
  std::array<const object::Value*, kObjectsAhead> values{};  // of ids [i, i + kObjectsAhead)
  const auto find = [&](std::size_t at) { return ThreadDataManager::FindObjectOrNull(instanceIds[at]); };
  for (std::size_t i = 0; i < std::min(n, kSlotsAhead); ++i) ThreadDataManager::PrefetchObjectSlot(instanceIds[i]);
  for (std::size_t i = 0; i < std::min(n, kObjectsAhead); ++i) values[i] = find(i);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kSlotsAhead < n) ThreadDataManager::PrefetchObjectSlot(instanceIds[i + kSlotsAhead]);
    if (i + kValuesAhead < n) {
      if (const object::Value* ahead = find(i + kValuesAhead)) __builtin_prefetch(ahead);
    }
    // Quietly: an id the table no longer holds is skipped, never logged.
    const object::Value* value = values[i % kObjectsAhead];
    if (i + kObjectsAhead < n) {
      const object::Value* next = find(i + kObjectsAhead);
      values[i % kObjectsAhead] = next;
      if (next != nullptr) {
        if (const object::Object* o = next->AsObject()) __builtin_prefetch(o);
      }
    }
    const auto* object = value ? object::ObjectCast<engine::EngineObject>(value->AsObject()) : nullptr;
    if (object == nullptr) continue;
    key.clear();
    key += '[';
    key += object->GetType().Name();
    key += "] ";
    if (engine::EngineObject::IsAlive(object)) key += object->name();
    else key += "(Destroyed)";
    CutKey(key);
    counts.Add(key);
  }
  // The most frequent first, a tie to the key seen first.
  std::vector<std::size_t> order(counts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::size_t shown = std::min(kMaxKeys, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                    [&](std::size_t a, std::size_t b) {
                      return counts.count(a) != counts.count(b) ? counts.count(a) > counts.count(b) : a < b;
                    });
  std::string text = "OBJECTS:\n";
  for (std::size_t i = 0; i < shown; ++i) text += fmt::format("{0}: {1}\n", counts.text(order[i]), counts.count(order[i]));
  return text;
}

std::string LuauObjectListing::FetchLuauEngineInstanceIds(LuauContext context) {
  return Describe(LuauPlugin::DebugGetAllTrackedInstanceIds(context));
}

}  // namespace corvend::core
