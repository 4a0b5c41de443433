#include "core/luau_object_listing.h"

#include <fmt/format.h>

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
  std::vector<std::pair<std::string, std::size_t>> counts;  // in order of first appearance
  std::unordered_map<std::string, std::size_t> index;
  std::string key;  // reused: most ids add to a key already seen
  for (const std::int32_t id : instanceIds) {
    const object::Value value = ThreadDataManager::GetObjectReference(nullptr, id, true, true);
    const auto* object = dynamic_cast<const engine::EngineObject*>(value.AsObject());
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
      counts.emplace_back(key, 0);
    }
    ++counts[it->second].second;
  }
  std::string text = "OBJECTS:\n";
  for (std::size_t line = 0; line < kMaxKeys && !counts.empty(); ++line) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < counts.size(); ++i)
      if (counts[i].second > counts[best].second) best = i;
    text += fmt::format("{0}: {1}\n", counts[best].first, counts[best].second);
    counts.erase(counts.begin() + static_cast<std::ptrdiff_t>(best));
  }
  return text;
}

std::string LuauObjectListing::FetchLuauEngineInstanceIds(LuauContext context) {
  return Describe(LuauPlugin::DebugGetAllTrackedInstanceIds(context));
}

}  // namespace corvend::core
