/*
 * Keeps preferences as typed values in one in-memory map and moves them to and from a JSON file.
 * Setting a value touches only the map; Save writes the whole map out, and Load replaces the whole
 * map once the text has passed Parse. Every stored value carries a type tag that picks its
 * conversion on reading, so the tag table, ToJson and FromJson have to change together. A failed
 * check throws, and Parse and Save each catch that at their own boundary.
 */
#include "devconsole/dev_console_data.h"

#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "devconsole/dev_console.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"

namespace corvend::devconsole {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The tags, in the variant's order.
constexpr std::string_view kTags[] = {"bool",       "int32",     "float",     "string",
                                      "stringList", "stringSet", "stringMap", "keyBindings"};
// Serialize indexes the tags by the variant's index. This catches a missing tag but not a wrong
// order, which would store values under another type's name.
static_assert(std::size(kTags) == std::variant_size_v<PreferenceValue>);
// Root object, "values", an entry, a value's container, its items.
constexpr int kMaxDepth = 4;

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Require(bool ok, const std::string& what) {
  if (!ok) throw Refused(what);
}

// Throws for a value the file could not give back: a float that is not finite, or a key without a
// name. Floats are widened to double, which is exact, so narrowing on load restores the same
// float.
json ToJson(const PreferenceValue& value) {
  return std::visit(
      [](const auto& v) -> json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, float>) {
          if (!std::isfinite(v)) throw std::invalid_argument("a float value is not finite");
          return json(static_cast<double>(v));
        } else if constexpr (std::is_same_v<T, KeyBindings>) {
          json out = json::object();
          for (const auto& [key, command] : v) {
            const std::string_view name = engine::KeyControlName(key);
            if (name.empty()) throw std::invalid_argument("a key binding has no key name");
            out[std::string(name)] = command;
          }
          return out;
        } else {
          return json(v);
        }
      },
      value);
}

std::string Text(const json& j, const std::string& where) {
  Require(j.is_string(), where + " is not a string");
  const auto& s = j.get_ref<const std::string&>();
  Require(s.size() <= DevConsoleData::kMaxTextBytes, where + " is too long");
  return s;
}

// Returns a reference into the parsed document, not a copy, so callers can loop over the result
// while that document lives.
const json& Container(const json& j, bool array, const std::string& where) {
  Require(array ? j.is_array() : j.is_object(), where + (array ? " is not an array" : " is not an object"));
  Require(j.size() <= DevConsoleData::kMaxItems, where + " has too many items");
  return j;
}

PreferenceValue FromJson(std::string_view tag, const json& v, const std::string& where) {
  if (tag == "bool") {
    Require(v.is_boolean(), where + " is not a bool");
    return v.get<bool>();
  }
  if (tag == "int32") {
    Require(v.is_number_integer(), where + " is not an integer");
    // The parser holds non-negative integers as unsigned. They are compared unsigned because
    // 18446744073709551615 read as int64_t would turn into -1 and pass the range check.
    if (v.is_number_unsigned()) {
      Require(v.get<uint64_t>() <= uint64_t{std::numeric_limits<int32_t>::max()}, where + " is out of range");
      return static_cast<int32_t>(v.get<uint64_t>());
    }
    const int64_t n = v.get<int64_t>();
    Require(n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max(),
            where + " is out of range");
    return static_cast<int32_t>(n);
  }
  if (tag == "float") {
    Require(v.is_number(), where + " is not a number");
    const double d = v.get<double>();
    // Checked before narrowing: 1e39 is a finite double but lies above FLT_MAX, about 3.4e38.
    // Integers are accepted too, so 1 loads as 1.0f.
    Require(std::isfinite(d) && std::fabs(d) <= FLT_MAX, where + " is out of range");
    return static_cast<float>(d);
  }
  if (tag == "string") return Text(v, where);
  if (tag == "stringList") {
    StringList out;
    for (const json& item : Container(v, true, where)) out.push_back(Text(item, where + " item"));
    return out;
  }
  if (tag == "stringSet") {
    StringSet out;
    // A repeated item refuses the value instead of being merged: ["a", "a"] fails on the second
    // insert.
    for (const json& item : Container(v, true, where))
      Require(out.insert(Text(item, where + " item")).second, where + " repeats an item");
    return out;
  }
  if (tag == "stringMap") {
    StringMap out;
    for (const auto& [k, item] : Container(v, false, where).items()) {
      Require(k.size() <= DevConsoleData::kMaxTextBytes, where + " has a key too long");
      out.emplace(k, Text(item, where + " \"" + k + "\""));
    }
    return out;
  }
  if (tag == "keyBindings") {
    KeyBindings out;
    for (const auto& [k, item] : Container(v, false, where).items()) {
      const std::optional<engine::Key> key = engine::KeyFromName(k);
      // Only the name the writer uses: no two names may land on one key.
      Require(key && engine::KeyControlName(*key) == k, where + " has an unknown key \"" + k.substr(0, 32) + "\"");
      out.emplace(*key, Text(item, where + " \"" + k + "\""));
    }
    return out;
  }
  throw Refused(where + " has an unknown type \"" + std::string(tag.substr(0, 32)) + "\"");
}

// With a console present the failure becomes two lines in its log, the exception first; without
// one it goes to the engine log as a single line.
void ReportSaveFailure(const std::exception& e) {
  if (DevConsoleComponent* console = DevConsole::ExistingConsole()) {
    console->LogException(e);
    console->LogError("Failed to save developer console preferences due to an exception.");
  } else {
    engine::Debug::LogError(std::string("Failed to save developer console preferences due to an exception: ") +
                            e.what());
  }
}

}  // namespace

// One map for the whole process, created on first use and handed out by reference, so changes
// through it are what Save writes.
PreferenceMap& DevConsoleData::Data() {
  static PreferenceMap data;
  return data;
}

std::optional<std::string>& DevConsoleData::FilePathOverride() {
  static std::optional<std::string> path;
  return path;
}

std::string DevConsoleData::FilePath() {
  if (FilePathOverride()) return *FilePathOverride();
  return (fs::path(engine::Application::persistentDataPath()) / std::string(kFileName)).string();
}

void DevConsoleData::SetObject(std::string_view key, PreferenceValue value) {
  // Replaces an existing entry along with its type, so a key that held a bool may hold a string
  // afterwards.
  Data().insert_or_assign(std::string(key), std::move(value));
}

std::string DevConsoleData::Serialize(const PreferenceMap& data) {
  json values = json::object();
  for (const auto& [key, value] : data)
    values[key] = json{{"type", kTags[value.index()]}, {"value", ToJson(value)}};
  const json root{{"format", kFormat}, {"values", std::move(values)}};
  // Invalid UTF-8 in a string is written as the replacement character; the default handler would
  // throw and stop the save.
  return root.dump(1, '\t', false, json::error_handler_t::replace) + "\n";
}

// All or nothing: one bad entry refuses the whole text. `why` may be null and is written only on
// failure.
std::optional<PreferenceMap> DevConsoleData::Parse(std::string_view text, std::string* why) {
  try {
    Require(text.size() <= kMaxFileBytes, "the file is too large");
    // Depth is bounded while parsing, before a deep document is built.
    const json::parser_callback_t bound = [](int depth, json::parse_event_t, json&) {
      // The root starts at depth 0, "values" at 1, an entry at 2, a value's container at 3 and its
      // items at 4. Anything inside an item would be at 5 and is refused.
      if (depth > kMaxDepth) throw Refused("the file is nested too deeply");
      return true;
    };
    const json root = json::parse(text, bound);
    Require(root.is_object(), "the file is not an object");
    // Two members with both names present leaves no room for others. It also has to come before
    // the lookups below, since indexing a const object with a missing key is undefined.
    Require(root.size() == 2 && root.contains("format") && root.contains("values"),
            "the file must hold exactly \"format\" and \"values\"");
    Require(root["format"].is_number_integer() && root["format"].get<int64_t>() == kFormat,
            "the format is not 1");
    const json& values = root["values"];
    Require(values.is_object(), "\"values\" is not an object");
    Require(values.size() <= kMaxEntries, "there are too many values");
    PreferenceMap out;
    for (const auto& [key, entry] : values.items()) {
      Require(key.size() <= kMaxTextBytes, "a key is too long");
      const std::string where = "\"" + key.substr(0, 64) + "\"";
      Require(entry.is_object() && entry.size() == 2 && entry.contains("type") && entry.contains("value"),
              where + " must hold exactly \"type\" and \"value\"");
      Require(entry["type"].is_string(), where + " has a type that is not a string");
      out.emplace(key, FromJson(entry["type"].get_ref<const std::string&>(), entry["value"], where));
    }
    return out;
  } catch (const std::exception& e) {
    if (why != nullptr) *why = e.what();
    return std::nullopt;
  }
}

void DevConsoleData::Save() {
  const fs::path target = FilePath();
  fs::path temp = target;
  // The temporary file sits beside the target so the rename stays within one directory, and the
  // process id keeps two running processes from writing the same one.
  temp += ".tmp" + std::to_string(::getpid());
  try {
    // Serialised before any file is opened, so a value that cannot be written leaves the saved
    // file as it was.
    const std::string text = Serialize(Data());
    std::error_code ec;
    // The error is not checked here because opening the file below fails if the directory is
    // missing, and that is reported.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      if (!out) throw std::runtime_error("cannot create \"" + temp.string() + "\"");
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      out.flush();
      if (!out) throw std::runtime_error("cannot write \"" + temp.string() + "\"");
    }
    // Runs after the stream's scope has closed the file. The old preferences stay in place until
    // the complete new file takes over their name.
    fs::rename(temp, target);
  } catch (const std::exception& e) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    ReportSaveFailure(e);
  }
}

void DevConsoleData::Load() {
  const fs::path path = FilePath();
  std::error_code ec;
  // No file is the normal first run: the map stays as it is and nothing is logged.
  if (!fs::exists(path, ec)) return;
  std::string why;
  std::optional<PreferenceMap> read;
  // Something other than a regular file, such as a directory, is reported but left in place,
  // unlike an unreadable file, which is deleted below.
  if (!fs::is_regular_file(path, ec)) {
    engine::Debug::LogError("Failed to load developer console preferences: \"" + path.string() +
                            "\" is not a file.");
    return;
  }
  // The size is checked first so that an oversized file is never read into memory.
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    why = ec.message();
  } else if (size > kMaxFileBytes) {
    why = "the file is too large";
  } else {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // An empty file yields empty text, which Parse refuses, so it is reported and deleted like any
    // other malformed file.
    bytes << in.rdbuf();
    if (!in && !in.eof()) why = "cannot read the file";
    else read = Parse(bytes.str(), &why);
  }
  if (read) {
    Data() = std::move(*read);
    return;
  }
  engine::Debug::LogError("Failed to load developer console preferences from \"" + path.string() + "\": " + why +
                          "; the file was deleted.");
  fs::remove(path, ec);
}

}  // namespace corvend::devconsole
