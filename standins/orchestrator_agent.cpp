/*
 * Serves a fake game server sidecar over HTTP on loopback, backed by one JSON record in memory. A
 * routed request is logged, may be held or failed on purpose, and then reads or changes the
 * record. Changes made through the routes append the whole record to a growing list of lines, from
 * which each open watch stream sends at its own position. One mutex guards the record, the lines,
 * the request log and the stop, stall and drop state; one condition variable wakes handlers,
 * streams and waiting callers. Helpers that push take the mutex themselves, so they are called
 * after it is released.
 */
#include "standins/orchestrator_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <stdexcept>

namespace corvend::standins {

namespace {

// A port that was free a moment ago (the kernel's pick for port 0).
int PickFreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("fake sidecar: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  // Binding to port 0 must come first: getsockname then overwrites the address with the port the
  // kernel chose, in network byte order. The descriptor has no owner object, so the failure path
  // closes it before throwing.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(fd);
    throw std::runtime_error("fake sidecar: cannot pick a port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

void Json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

nlohmann::json ErrorBody(int code, const std::string& message) {
  return {{"code", code}, {"message", message}, {"details", nlohmann::json::array()}};
}

}  // namespace

// Builds the record and installs the routes before any thread exists. The lists start empty, so
// the list routes answer 404 until SetList adds one. The handlers capture this, so the object must
// stay at its address.
OrchestratorAgent::OrchestratorAgent() {
  record_ = {
      {"object_meta",
       {{"name", "fake-gameserver"},
        {"namespace", "default"},
        {"uid", "00000000-0000-0000-0000-000000000001"},
        {"resource_version", "1"},
        {"generation", "1"},
        {"creation_timestamp", "1700000000"},
        {"annotations", nlohmann::json::object()},
        {"labels", nlohmann::json::object()}}},
      {"spec", {{"health", {{"period_seconds", 5}, {"failure_threshold", 3}, {"initial_delay_seconds", 5}}}}},
      {"status",
       {{"state", "Scheduled"},
        {"address", "127.0.0.1"},
        {"ports", nlohmann::json::array({{{"name", "default"}, {"port", 7654}}})},
        {"lists", nlohmann::json::object()}}}};
  server_ = std::make_unique<httplib::Server>();
  Install();
}

OrchestratorAgent::~OrchestratorAgent() { Stop(); }

// The port is chosen before the thread starts, so it is known even while a delay runs and nothing
// listens yet. With a delay, Start returns at once; with none, it polls until the server runs, for
// 10000 sleeps of 1 ms at most.
void OrchestratorAgent::Start(std::chrono::milliseconds delay) {
  port_ = PickFreePort();
  thread_ = std::thread([this, delay] {
    {
      std::unique_lock lock(mutex_);
      // Waiting on the condition instead of sleeping lets Stop end a long delay early, in which
      // case the server never listens.
      if (changed_.wait_for(lock, delay, [this] { return stopping_; })) return;
    }
    server_->listen("127.0.0.1", port_);
  });
  if (delay.count() == 0)
    for (int i = 0; i < 10000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Status 0 removes the failure, matching PathFailure, where 0 means that the path has none.
void OrchestratorAgent::FailPath(const std::string& path, int status) {
  std::lock_guard lock(mutex_);
  if (status == 0)
    pathFailures_.erase(path);
  else
    pathFailures_[path] = status;
}

int OrchestratorAgent::PathFailure(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = pathFailures_.find(path);
  return it == pathFailures_.end() ? 0 : it->second;
}

// The flags are set and the waiters woken before the join, since a handler still held by a stall
// would keep the server thread from finishing. A second call, such as the destructor's after an
// explicit Stop, finds no joinable thread. Nothing here clears stopping_, so a later Start would
// not listen.
void OrchestratorAgent::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stalled_ = false;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Notifies after logging because WaitForRequests sleeps on the same condition.
void OrchestratorAgent::Record(const std::string& method, const std::string& path, const std::string& body) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({method, path, body});
  }
  changed_.notify_all();
}

// Stopping also releases the held requests, so they cannot outlast the agent.
void OrchestratorAgent::HoldIfStalled() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !stalled_ || stopping_; });
}

void OrchestratorAgent::Stall(bool on) {
  {
    std::lock_guard lock(mutex_);
    stalled_ = on;
  }
  changed_.notify_all();
}

void OrchestratorAgent::Install() {
  // Every request is recorded (its body is read only once routed) and may fail or stall
  // before its own handler runs.
  httplib::Server& server = *server_;
  struct Guarded {
    OrchestratorAgent* self;
    httplib::Server& server;
    using H = httplib::Server::Handler;
    void On(const char* method, const char* pattern, H handler) {
      // Copies the self pointer and the handler, because the local Guarded is gone once Install
      // returns while the routes live on. Logging comes before the hold, so a caller can see that
      // a stalled request has arrived. Failures are looked up after the hold, so one set during a
      // stall still applies; the general status wins over one for the path. The watch route skips
      // the stall but not the failures.
      auto wrapped = [self = self, handler](const httplib::Request& req, httplib::Response& res) {
        self->Record(req.method, req.target, req.body);
        if (req.path != "/watch/gameserver") self->HoldIfStalled();
        if (int status = self->failStatus_.load(); status != 0)
          return Json(res, status, ErrorBody(13, "failing on purpose"));
        if (int status = self->PathFailure(req.path); status != 0)
          return Json(res, status, ErrorBody(13, "failing on purpose"));
        handler(req, res);
      };
      if (std::string_view(method) == "GET") server.Get(pattern, wrapped);
      else if (std::string_view(method) == "POST") server.Post(pattern, wrapped);
      else server.Put(pattern, wrapped);
    }
    void Get(const char* p, H h) { On("GET", p, std::move(h)); }
    void Post(const char* p, H h) { On("POST", p, std::move(h)); }
    void Put(const char* p, H h) { On("PUT", p, std::move(h)); }
  } s{this, server};
  s.Get("/gameserver", [this](const httplib::Request&, httplib::Response& res) { Json(res, 200, record()); });
  // A null target, used by /health, answers success without changing or pushing the record.
  auto state = [this](const char* to) {
    return [this, to](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        if (to != nullptr) record_["status"]["state"] = to;
      }
      // Pushed before the reply is filled in, so the new state is already queued for the watchers
      // when the client gets its answer.
      if (to != nullptr) PushRecord();
      Json(res, 200, nlohmann::json::object());
    };
  };
  s.Post("/ready", state("Ready"));
  s.Post("/allocate", state("Allocated"));
  s.Post("/shutdown", state("Shutdown"));
  s.Post("/health", state(nullptr));
  auto meta = [this](const char* map) {
    return [this, map](const httplib::Request& req, httplib::Response& res) {
      // With exceptions off, malformed JSON yields a discarded value that is not an object, so it
      // gets the same 400 as a missing or non-string field.
      auto body = nlohmann::json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body.contains("key") || !body["key"].is_string() || !body.contains("value") ||
          !body["value"].is_string()) {
        Json(res, 400, ErrorBody(3, "key and value must be strings"));
        return;
      }
      // Keys that arrive over HTTP get the prefix; SetLabel and SetAnnotation store theirs as
      // given.
      SetMeta(map, kSdkPrefix + body["key"].get<std::string>(), body["value"].get<std::string>(), true);
      Json(res, 200, nlohmann::json::object());
    };
  };
  s.Put("/metadata/label", meta("labels"));
  s.Put("/metadata/annotation", meta("annotations"));

  s.Get(R"(/v1beta1/lists/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    // Held until the reply is built, because lists refers into the shared record.
    std::lock_guard lock(mutex_);
    auto& lists = record_["status"]["lists"];
    if (!lists.contains(name)) return Json(res, 404, ErrorBody(5, "not found. " + name + " List not found"));
    Json(res, 200, {{"name", name}, {"capacity", lists[name]["capacity"]}, {"values", lists[name]["values"]}});
  });
  s.Post(R"(/v1beta1/lists/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string target = req.matches[1];
    // Splits at the last colon, so a list name may contain colons itself: "a:b:addValue" is the
    // method addValue on the list "a:b".
    std::size_t colon = target.rfind(':');
    if (colon == std::string::npos) return Json(res, 404, ErrorBody(5, "no such method"));
    std::string name = target.substr(0, colon), method = target.substr(colon + 1);
    auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("value") || !body["value"].is_string())
      return Json(res, 400, ErrorBody(3, "value must be a string"));
    std::string value = body["value"];
    bool changed = false;
    {
      std::lock_guard lock(mutex_);
      auto& lists = record_["status"]["lists"];
      if (!lists.contains(name)) return Json(res, 404, ErrorBody(5, "not found. " + name + " List not found"));
      auto& list = lists[name];
      auto& values = list["values"];
      auto at = std::find(values.begin(), values.end(), value);
      if (method == "addValue") {
        // Tested before the capacity, so a duplicate gets 409 even when the list is full.
        if (at != values.end()) return Json(res, 409, ErrorBody(6, "already exists. Value: " + value));
        // Capacity is stored as a decimal string, hence the parse. With "2", the second value fits
        // and a third is refused.
        if (static_cast<std::int64_t>(values.size()) >= std::stoll(list["capacity"].get<std::string>()))
          return Json(res, 400, ErrorBody(11, "out of range. No available capacity."));
        values.push_back(value);
      } else if (method == "removeValue") {
        if (at == values.end()) return Json(res, 404, ErrorBody(5, "not found. Value: " + value));
        values.erase(at);
      } else {
        return Json(res, 404, ErrorBody(5, "no such method"));
      }
      changed = true;
      Json(res, 200, {{"name", name}, {"capacity", list["capacity"]}, {"values", values}});
    }
    // Outside the block because PushRecord locks the mutex itself. Refused calls have returned by
    // now and push nothing.
    if (changed) PushRecord();
  });

  s.Get("/watch/gameserver", [this](const httplib::Request&, httplib::Response& res) {
    std::size_t cursor;
    std::uint64_t generation;
    {
      std::lock_guard lock(mutex_);
      // Starts at the end of the lines, so a new stream gets only what is pushed after it
      // connects, not the current record.
      cursor = lines_.size();
      generation = dropGeneration_;
    }
    ++watchConnections_;
    ++openStreams_;
    // Shared because the provider is called repeatedly and must keep its place between calls.
    auto position = std::make_shared<std::size_t>(cursor);
    res.set_chunked_content_provider(
        "application/json",
        [this, position, generation](std::size_t, httplib::DataSink& sink) {
          std::string line;
          {
            std::unique_lock lock(mutex_);
            // The 100 ms limit makes an idle stream come back to check whether its client is still
            // there.
            changed_.wait_for(lock, std::chrono::milliseconds(100), [&] {
              return stopping_ || dropGeneration_ != generation || *position < lines_.size();
            });
            // Returning false ends the stream, even when lines are still waiting for it.
            if (stopping_ || dropGeneration_ != generation) return false;
            // Takes one line per call and writes it after unlocking, so a slow client does not
            // block the others. Lines are only appended in this code, so the position stays valid.
            if (*position < lines_.size()) line = lines_[(*position)++] + "\n";
          }
          if (!line.empty() && !sink.write(line.data(), line.size())) return false;
          return sink.is_writable();
        },
        [this](bool) { --openStreams_; });
  });
}

nlohmann::json OrchestratorAgent::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

// An existing key is overwritten. Without push, watchers see the change only in the next record
// that is pushed.
void OrchestratorAgent::SetMeta(const char* map, const std::string& key, const std::string& value, bool push) {
  {
    std::lock_guard lock(mutex_);
    record_["object_meta"][map][key] = value;
  }
  if (push) PushRecord();
}

void OrchestratorAgent::SetAnnotation(const std::string& key, const std::string& value) {
  SetMeta("annotations", key, value, false);
}

void OrchestratorAgent::SetLabel(const std::string& key, const std::string& value) { SetMeta("labels", key, value, false); }

// Replaces a list of the same name and pushes nothing. The values are not measured against the
// capacity, which is checked only by addValue.
void OrchestratorAgent::SetList(const std::string& name, std::int64_t capacity, std::vector<std::string> values) {
  std::lock_guard lock(mutex_);
  record_["status"]["lists"][name] = {{"capacity", std::to_string(capacity)}, {"values", std::move(values)}};
}

std::vector<std::string> OrchestratorAgent::ListValues(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto& lists = record_["status"]["lists"];
  // Needed because operator[] on a const JSON object requires the key to exist. An unknown list
  // therefore reads like an empty one.
  if (!lists.contains(name)) return {};
  return lists[name]["values"].get<std::vector<std::string>>();
}

void OrchestratorAgent::Push(std::string line) {
  {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  changed_.notify_all();
}

void OrchestratorAgent::PushRecord() { Push(nlohmann::json{{"result", record()}}.dump()); }

// The line goes out as given, without the "result" wrapper and without a check that it is JSON.
void OrchestratorAgent::PushRaw(const std::string& line) { Push(line); }

// Counting drops, instead of setting a flag, ends only the streams already open: one opened at 0
// stops when the count becomes 1, while one opened afterwards remembers 1 and goes on.
void OrchestratorAgent::DropStreams() {
  {
    std::lock_guard lock(mutex_);
    ++dropGeneration_;
  }
  changed_.notify_all();
}

std::vector<OrchestratorAgent::Request> OrchestratorAgent::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Matches the logged target exactly, query string included, whereas FailPath goes by the path
// without the query.
std::vector<OrchestratorAgent::Request> OrchestratorAgent::RequestsTo(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<Request> out;
  for (const Request& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

void OrchestratorAgent::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Counts the whole log, so requests from before the call count too unless ClearRequests removed
// them. Returns false if the limit passes first; a count of 0 succeeds at once.
bool OrchestratorAgent::WaitForRequests(const std::string& path, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    std::size_t n = 0;
    for (const Request& r : requests_) n += r.path == path;
    return n >= count;
  });
}

}  // namespace corvend::standins
