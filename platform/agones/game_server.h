#pragma once
// The orchestrator's records as its local agent writes them: proto3 JSON, where 64-bit
// integers travel as decimal text (plain numbers are taken too), fields may use either
// lowerCamelCase or their original snake_case names, a missing or null field keeps its
// default, unknown fields are skipped, and a field of the wrong type refuses the whole
// record with a RecordError naming the field's path.

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvend::agones {

class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ObjectMeta {
  std::string name;
  std::string namespace_;
  std::string uid;
  std::string resourceVersion;
  std::int64_t generation = 0;
  std::int64_t creationTimestamp = 0;
  std::int64_t deletionTimestamp = 0;
  std::map<std::string, std::string> annotations;
  std::map<std::string, std::string> labels;
};

struct HealthSpec {
  bool disabled = false;
  std::int32_t periodSeconds = 0;
  std::int32_t failureThreshold = 0;
  std::int32_t initialDelaySeconds = 0;
};

struct GameServerSpec {
  HealthSpec health;
};

struct Port {
  std::string name;
  std::int32_t port = 0;
};

struct Address {
  std::string type;
  std::string address;
};

struct PlayerStatus {
  std::int64_t count = 0;
  std::int64_t capacity = 0;
  std::vector<std::string> ids;
};

struct CounterStatus {
  std::int64_t count = 0;
  std::int64_t capacity = 0;
};

struct ListStatus {
  std::int64_t capacity = 0;
  std::vector<std::string> values;
};

struct GameServerStatus {
  std::string state;
  std::string address;
  std::vector<Address> addresses;
  std::vector<Port> ports;
  PlayerStatus players;
  std::map<std::string, CounterStatus> counters;
  std::map<std::string, ListStatus> lists;
};

struct GameServer {
  ObjectMeta objectMeta;
  GameServerSpec spec;
  GameServerStatus status;
};

// One list as the lists interface answers it.
struct List {
  std::string name;
  std::int64_t capacity = 0;
  std::vector<std::string> values;
};

// Each throws RecordError for text that is not a JSON object or a field of the wrong type.
GameServer ParseGameServer(std::string_view json);
List ParseList(std::string_view json);

// One line of the watch stream: {"result": record} or {"error": {...}}. Returns true with
// the record for a result; false with `error` filled for an error line; throws
// RecordError for anything else.
bool ParseWatchLine(std::string_view line, GameServer& record, std::string& error);

// Cuts the watch stream into lines whatever the chunking; blank lines are skipped. A line
// longer than the limit is dropped whole (reported once through `overlong`), so a peer
// that never ends a line cannot grow the buffer without bound.
class StreamSplitter {
 public:
  static constexpr std::size_t kMaxLineBytes = 16u << 20;
  explicit StreamSplitter(std::size_t maxLineBytes = kMaxLineBytes) : max_(maxLineBytes) {}
  void Feed(std::string_view bytes, const std::function<void(std::string_view line)>& line,
            const std::function<void()>& overlong = {});
  // Drops a partial line (the stream ended).
  void Reset();
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::size_t max_;
  std::string buffer_;
  bool skipping_ = false;
};

}  // namespace corvend::agones
