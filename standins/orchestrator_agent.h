#pragma once
// A stand-in for the orchestrator's local agent, speaking its REST interface on loopback
// for tests and demos. It keeps one game-server record, answers the SDK's calls the way
// the agent does (labels and annotations set through the SDK get the "agones.dev/sdk-"
// prefix; lists answer 404 for an unknown list, 409 for a value already held, 400 for a
// full list, 404 for removing a missing value), records every request in order, pushes
// records down every open watch stream, and can start late, fail, stall and drop streams.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace corvend::standins {

class OrchestratorAgent {
 public:
  static constexpr const char* kSdkPrefix = "agones.dev/sdk-";

  struct Request {
    std::string method;
    std::string path;  // as sent, percent-encoding kept
    std::string body;
  };

  OrchestratorAgent();
  ~OrchestratorAgent();
  OrchestratorAgent(const OrchestratorAgent&) = delete;
  OrchestratorAgent& operator=(const OrchestratorAgent&) = delete;

  // Listens on a free loopback port now, or after `delay` (the port is chosen at once, so
  // a client can be pointed at it before the agent answers).
  void Start(std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  void Stop();
  int port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }

  // The record (proto3 JSON, snake_case names as the agent writes them).
  nlohmann::json record() const;
  // Sets an annotation or label as the orchestrator does (no prefix).
  void SetAnnotation(const std::string& key, const std::string& value);
  void SetLabel(const std::string& key, const std::string& value);
  void SetList(const std::string& name, std::int64_t capacity, std::vector<std::string> values);
  std::vector<std::string> ListValues(const std::string& name) const;
  // Sends the current record down every open watch stream.
  void PushRecord();
  // Sends this exact line (plus a line break) down every open watch stream.
  void PushRaw(const std::string& line);
  // Ends every open watch stream.
  void DropStreams();
  int watchConnections() const { return watchConnections_.load(); }
  int openStreams() const { return openStreams_.load(); }

  // Every request answers `status` with an empty JSON object (0: normal answers).
  void FailWith(int status) { failStatus_ = status; }
  // Requests to this exact path answer `status` (0: normal answers again).
  void FailPath(const std::string& path, int status);
  // While stalled, requests other than the watch hold their answer until released.
  void Stall(bool on);

  std::vector<Request> requests() const;
  // The requests whose path is `path` (watch and health included).
  std::vector<Request> RequestsTo(const std::string& path) const;
  void ClearRequests();
  // Waits (real time, generous) until `count` requests to `path` were seen.
  bool WaitForRequests(const std::string& path, std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  void Install();
  void Push(std::string line);
  void Record(const std::string& method, const std::string& path, const std::string& body);
  void HoldIfStalled();
  int PathFailure(const std::string& path) const;
  void SetMeta(const char* map, const std::string& key, const std::string& value, bool push);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  nlohmann::json record_;
  std::vector<Request> requests_;
  std::vector<std::string> lines_;  // every line pushed so far
  std::uint64_t dropGeneration_ = 0;
  bool stalled_ = false;
  bool stopping_ = false;
  std::atomic<int> failStatus_{0};
  std::map<std::string, int> pathFailures_;  // guarded by mutex_
  std::atomic<int> watchConnections_{0};
  std::atomic<int> openStreams_{0};
};

}  // namespace corvend::standins
