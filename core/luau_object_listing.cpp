#include "core/luau_object_listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/luau_plugin.h"
#include "core/thread_data_manager.h"
#include "platform/engine/engine_object.h"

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

}  // namespace

std::string LuauObjectListing::Describe(std::span<const std::int32_t> instanceIds) {
  // Per key, in order of first appearance: its count and its text (the map's nodes stay
  // put, so the texts are not copied).
  std::unordered_map<std::string, std::size_t> index;
  std::vector<std::size_t> counts;
  std::vector<const std::string*> keys;
  std::string key;  // reused: most ids add to a key already seen
  const ThreadDataManager::ObjectPin pin;  // the table's values stay put while read
  for (const std::int32_t id : instanceIds) {
    // Quietly: an id the table no longer holds is skipped, never logged.
    const object::Value* value = ThreadDataManager::FindObjectOrNull(id);
    const auto* object = value ? dynamic_cast<const engine::EngineObject*>(value->AsObject()) : nullptr;
    if (object == nullptr) continue;
    key.clear();
    key += '[';
    key += object->GetType().Name();
    key += "] ";
    if (engine::EngineObject::IsAlive(object)) key += object->name();
    else key += "(Destroyed)";
    CutKey(key);
    auto it = index.find(key);
    if (it == index.end()) {
      it = index.emplace(key, counts.size()).first;
      counts.push_back(0);
      keys.push_back(&it->first);
    }
    ++counts[it->second];
  }
  // The most frequent first, a tie to the key seen first.
  std::vector<std::size_t> order(counts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::size_t shown = std::min(kMaxKeys, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                    [&](std::size_t a, std::size_t b) { return counts[a] != counts[b] ? counts[a] > counts[b] : a < b; });
  std::string text = "OBJECTS:\n";
  for (std::size_t i = 0; i < shown; ++i) text += fmt::format("{0}: {1}\n", *keys[order[i]], counts[order[i]]);
  return text;
}

std::string LuauObjectListing::FetchLuauEngineInstanceIds(LuauContext context) {
  return Describe(LuauPlugin::DebugGetAllTrackedInstanceIds(context));
}

}  // namespace corvend::core
