#include "platform/agones/game_server.h"

#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

namespace corvend::agones {

namespace {

using Json = nlohmann::json;

[[noreturn]] void Refuse(const std::string& path, const char* expected) {
  throw RecordError("field '" + path + "': expected " + expected);
}

std::string Join(const std::string& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

// The field under its camelCase name, else its snake_case name; null when absent or null.
const Json* Field(const Json& object, const char* camel, const char* snake = nullptr) {
  auto it = object.find(camel);
  if (it == object.end() && snake != nullptr) it = object.find(snake);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json* ObjectField(const Json& object, const std::string& path, const char* camel, const char* snake = nullptr) {
  const Json* f = Field(object, camel, snake);
  if (f != nullptr && !f->is_object()) Refuse(Join(path, camel), "an object");
  return f;
}

void ReadString(const Json& object, const std::string& path, const char* camel, const char* snake, std::string& out) {
  const Json* f = Field(object, camel, snake);
  if (f == nullptr) return;
  if (!f->is_string()) Refuse(Join(path, camel), "a string");
  out = f->get<std::string>();
}

template <class Int>
Int ReadIntValue(const Json& v, const std::string& path) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) Refuse(path, "an integer in range");
      return static_cast<Int>(u);
    }
    auto s = v.get<std::int64_t>();
    if (s < std::numeric_limits<Int>::min() || s > std::numeric_limits<Int>::max()) Refuse(path, "an integer in range");
    return static_cast<Int>(s);
  }
  if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    Int out = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) Refuse(path, "an integer");
    return out;
  }
  Refuse(path, "an integer");
}

template <class Int>
void ReadInt(const Json& object, const std::string& path, const char* camel, const char* snake, Int& out) {
  if (const Json* f = Field(object, camel, snake)) out = ReadIntValue<Int>(*f, Join(path, camel));
}

void ReadBool(const Json& object, const std::string& path, const char* camel, const char* snake, bool& out) {
  const Json* f = Field(object, camel, snake);
  if (f == nullptr) return;
  if (!f->is_boolean()) Refuse(Join(path, camel), "a bool");
  out = f->get<bool>();
}

void ReadStrings(const Json& object, const std::string& path, const char* camel, const char* snake,
                 std::vector<std::string>& out) {
  const Json* f = Field(object, camel, snake);
  if (f == nullptr) return;
  std::string here = Join(path, camel);
  if (!f->is_array()) Refuse(here, "an array of strings");
  out.clear();
  out.reserve(f->size());
  for (const Json& v : *f) {
    if (!v.is_string()) Refuse(here + "[" + std::to_string(out.size()) + "]", "a string");
    out.push_back(v.get<std::string>());
  }
}

void ReadStringMap(const Json& object, const std::string& path, const char* name,
                   std::map<std::string, std::string>& out) {
  const Json* f = ObjectField(object, path, name);
  if (f == nullptr) return;
  std::string here = Join(path, name);
  for (auto it = f->begin(); it != f->end(); ++it) {
    if (!it->is_string()) Refuse(here + "." + it.key(), "a string");
    out[it.key()] = it->get<std::string>();
  }
}

Json ParseObject(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) throw RecordError("not JSON");
  if (!j.is_object()) throw RecordError("not a JSON object");
  return j;
}

void ReadMeta(const Json& j, const std::string& path, ObjectMeta& m) {
  ReadString(j, path, "name", nullptr, m.name);
  ReadString(j, path, "namespace", nullptr, m.namespace_);
  ReadString(j, path, "uid", nullptr, m.uid);
  ReadString(j, path, "resourceVersion", "resource_version", m.resourceVersion);
  ReadInt(j, path, "generation", nullptr, m.generation);
  ReadInt(j, path, "creationTimestamp", "creation_timestamp", m.creationTimestamp);
  ReadInt(j, path, "deletionTimestamp", "deletion_timestamp", m.deletionTimestamp);
  ReadStringMap(j, path, "annotations", m.annotations);
  ReadStringMap(j, path, "labels", m.labels);
}

void ReadStatus(const Json& j, const std::string& path, GameServerStatus& s) {
  ReadString(j, path, "state", nullptr, s.state);
  ReadString(j, path, "address", nullptr, s.address);
  if (const Json* f = Field(j, "ports")) {
    std::string here = Join(path, "ports");
    if (!f->is_array()) Refuse(here, "an array");
    for (const Json& p : *f) {
      std::string at = here + "[" + std::to_string(s.ports.size()) + "]";
      if (!p.is_object()) Refuse(at, "an object");
      Port port;
      ReadString(p, at, "name", nullptr, port.name);
      ReadInt(p, at, "port", nullptr, port.port);
      s.ports.push_back(std::move(port));
    }
  }
  if (const Json* f = Field(j, "addresses")) {
    std::string here = Join(path, "addresses");
    if (!f->is_array()) Refuse(here, "an array");
    for (const Json& a : *f) {
      std::string at = here + "[" + std::to_string(s.addresses.size()) + "]";
      if (!a.is_object()) Refuse(at, "an object");
      Address address;
      ReadString(a, at, "type", nullptr, address.type);
      ReadString(a, at, "address", nullptr, address.address);
      s.addresses.push_back(std::move(address));
    }
  }
  if (const Json* f = ObjectField(j, path, "players")) {
    std::string here = Join(path, "players");
    ReadInt(*f, here, "count", nullptr, s.players.count);
    ReadInt(*f, here, "capacity", nullptr, s.players.capacity);
    ReadStrings(*f, here, "ids", nullptr, s.players.ids);
  }
  if (const Json* f = ObjectField(j, path, "counters")) {
    std::string here = Join(path, "counters");
    for (auto it = f->begin(); it != f->end(); ++it) {
      std::string at = here + "." + it.key();
      CounterStatus& c = s.counters[it.key()];
      if (it->is_null()) continue;
      if (!it->is_object()) Refuse(at, "an object");
      ReadInt(*it, at, "count", nullptr, c.count);
      ReadInt(*it, at, "capacity", nullptr, c.capacity);
    }
  }
  if (const Json* f = ObjectField(j, path, "lists")) {
    std::string here = Join(path, "lists");
    for (auto it = f->begin(); it != f->end(); ++it) {
      std::string at = here + "." + it.key();
      ListStatus& l = s.lists[it.key()];
      if (it->is_null()) continue;
      if (!it->is_object()) Refuse(at, "an object");
      ReadInt(*it, at, "capacity", nullptr, l.capacity);
      ReadStrings(*it, at, "values", nullptr, l.values);
    }
  }
}

GameServer ReadGameServer(const Json& j, const std::string& path) {
  GameServer gs;
  if (const Json* f = ObjectField(j, path, "objectMeta", "object_meta")) ReadMeta(*f, Join(path, "objectMeta"), gs.objectMeta);
  if (const Json* f = ObjectField(j, path, "spec")) {
    if (const Json* h = ObjectField(*f, Join(path, "spec"), "health")) {
      std::string here = Join(path, "spec.health");
      ReadBool(*h, here, "disabled", nullptr, gs.spec.health.disabled);
      ReadInt(*h, here, "periodSeconds", "period_seconds", gs.spec.health.periodSeconds);
      ReadInt(*h, here, "failureThreshold", "failure_threshold", gs.spec.health.failureThreshold);
      ReadInt(*h, here, "initialDelaySeconds", "initial_delay_seconds", gs.spec.health.initialDelaySeconds);
    }
  }
  if (const Json* f = ObjectField(j, path, "status")) ReadStatus(*f, Join(path, "status"), gs.status);
  return gs;
}

}  // namespace

GameServer ParseGameServer(std::string_view json) { return ReadGameServer(ParseObject(json), ""); }

List ParseList(std::string_view json) {
  Json j = ParseObject(json);
  List list;
  ReadString(j, "", "name", nullptr, list.name);
  ReadInt(j, "", "capacity", nullptr, list.capacity);
  ReadStrings(j, "", "values", nullptr, list.values);
  return list;
}

bool ParseWatchLine(std::string_view line, GameServer& record, std::string& error) {
  Json j = ParseObject(line);
  if (const Json* result = ObjectField(j, "", "result")) {
    record = ReadGameServer(*result, "result");
    return true;
  }
  if (const Json* e = Field(j, "error")) {
    error = e->is_object() && e->contains("message") && (*e)["message"].is_string() ? (*e)["message"].get<std::string>()
                                                                                      : e->dump();
    return false;
  }
  throw RecordError("watch line holds neither 'result' nor 'error'");
}

void StreamSplitter::Feed(std::string_view bytes, const std::function<void(std::string_view)>& line,
                          const std::function<void()>& overlong) {
  while (!bytes.empty()) {
    std::size_t nl = bytes.find('\n');
    std::string_view part = bytes.substr(0, nl);
    if (skipping_) {
      if (nl != std::string_view::npos) skipping_ = false;
    } else if (buffer_.size() + part.size() > max_) {
      buffer_.clear();
      skipping_ = nl == std::string_view::npos;
      if (overlong) overlong();
    } else if (nl == std::string_view::npos) {
      buffer_.append(part);
    } else {
      std::string_view whole = part;
      if (!buffer_.empty()) {
        buffer_.append(part);
        whole = buffer_;
      }
      if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
      if (whole.find_first_not_of(" \t") != std::string_view::npos) line(whole);
      buffer_.clear();
    }
    if (nl == std::string_view::npos) break;
    bytes.remove_prefix(nl + 1);
  }
}

void StreamSplitter::Reset() {
  buffer_.clear();
  skipping_ = false;
}

}  // namespace corvend::agones
