#pragma once

// The console's preference store and its file "devconsole.dat": a map from key to one of a
// closed set of value types, saved as JSON ("format": 1) where each value carries its type's
// tag. The reader bounds sizes and refuses any other tag or shape.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/engine/input/key.h"

namespace corvend::devconsole {

using KeyBindings = std::map<engine::Key, std::string>;
using StringList = std::vector<std::string>;
using StringSet = std::set<std::string>;
using StringMap = std::map<std::string, std::string>;
using PreferenceValue =
    std::variant<bool, int32_t, float, std::string, StringList, StringSet, StringMap, KeyBindings>;
using PreferenceMap = std::map<std::string, PreferenceValue>;

class DevConsoleData {
 public:
  static constexpr int kFormat = 1;
  static constexpr std::string_view kFileName = "devconsole.dat";
  // Far above what the console writes; a larger file is refused before it is read.
  static constexpr size_t kMaxFileBytes = size_t{4} << 20;
  static constexpr size_t kMaxEntries = 1024;
  static constexpr size_t kMaxItems = 4096;  // of one list, set or map
  static constexpr size_t kMaxTextBytes = 64 * 1024;

  static void SetObject(std::string_view key, PreferenceValue value);
  // The stored value when present and of type T, else `defaultValue`.
  template <class T>
  static T GetObject(std::string_view key, T defaultValue) {
    auto it = Data().find(std::string(key));
    if (it == Data().end()) return defaultValue;
    if (const T* v = std::get_if<T>(&it->second)) return *v;
    return defaultValue;
  }
  static const PreferenceMap& Entries() { return Data(); }

  // Writes the store through a temporary file renamed over FilePath, so a crash mid-save
  // leaves the previous file whole. A failure is reported in the console's Client tab.
  static void Save();
  // Reads FilePath into the store when it exists; a file that does not read as a store is
  // reported to the engine's log and deleted, and the store keeps what it held.
  static void Load();
  static void Clear() { Data().clear(); }

  // The persistent data folder's "devconsole.dat" until set.
  static std::string FilePath();
  static void SetFilePath(std::string path) { FilePathOverride() = std::move(path); }

  // The file's text for a map, and the map of a file's text (nullopt and `why` when refused).
  static std::string Serialize(const PreferenceMap& data);
  static std::optional<PreferenceMap> Parse(std::string_view text, std::string* why = nullptr);

 private:
  static PreferenceMap& Data();
  static std::optional<std::string>& FilePathOverride();
};

}  // namespace corvend::devconsole
