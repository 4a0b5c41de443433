#pragma once
// The orchestrator's game-server SDK, spoken to its local agent (the sidecar) over the
// agent's REST interface at 127.0.0.1:AGONES_SDK_HTTP_PORT (9358 when unset).
//
// Every operation is started on the main thread and answers there: its callback runs in
// the FrameBegin phase of a later frame (or from Deliver()). Requests go out one at a
// time, in the order they were made, on the client's own thread; each has a 5 s limit.
// A 2xx answer is success and any other status is a plain false (409 when adding a value
// a list holds, 404 when removing one it lacks); a transport failure, a time-out or an
// answer that cannot be read is a fault, whose text names the operation.
//
// Connect asks for the record once a second for up to 30 s (the agent may start after
// the game server; a shutdown ends the retries), then keeps the agent told that the
// server is healthy every 5 s.
// The watch holds one stream open without a stall limit and dials it again 1 s after it
// ends; its records reach the callbacks in stream order. Shutdown goes out at most once
// per process; the application's quit waits up to 2 s for it to be delivered.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/agones/game_server.h"

namespace corvend::agones {

// The outcome of one operation: a value, or a fault (error not empty).
template <class T>
struct Result {
  T value{};
  std::string error;
  bool faulted() const { return !error.empty(); }
};

template <class T>
using Done = std::function<void(const Result<T>&)>;

struct SdkOptions {
  static constexpr const char* kPortVariable = "AGONES_SDK_HTTP_PORT";
  static constexpr int kDefaultPort = 9358;
  // Empty: the environment variable, else the default port.
  std::string port;
  std::string host = "127.0.0.1";
  std::chrono::milliseconds connectWindow{30'000};
  std::chrono::milliseconds connectRetry{1'000};
  std::chrono::milliseconds healthInterval{5'000};
  std::chrono::milliseconds callTimeout{5'000};
  std::chrono::milliseconds redialDelay{1'000};
  std::chrono::milliseconds shutdownWait{2'000};
};

class SdkClient {
 public:
  explicit SdkClient(SdkOptions options = {});
  ~SdkClient();
  SdkClient(const SdkClient&) = delete;
  SdkClient& operator=(const SdkClient&) = delete;

  // The process's client, made on first use with the default options.
  static SdkClient& Process();
  // Ends the process client (tests; the next Process() makes a new one). The shutdown
  // sent-once mark is process-wide and is cleared only by ResetShutdownMark.
  static void ResetProcess();
  static void ResetShutdownMark();

  // The port in use, or 0 when the setting is not a port (every operation then faults,
  // naming the variable and its value).
  int port() const { return port_; }
  const std::string& portError() const { return portError_; }

  void Connect(Done<bool> done);
  void GetGameServer(Done<GameServer> done);
  // Returns at once; `callback` receives every record of the stream from now on.
  void WatchGameServer(std::function<void(const GameServer&)> callback);
  void Ready(Done<bool> done);
  void Health(Done<bool> done);
  void Allocate(Done<bool> done);
  void Shutdown(Done<bool> done);
  void SetLabel(const std::string& key, const std::string& value, Done<bool> done);
  void SetAnnotation(const std::string& key, const std::string& value, Done<bool> done);
  void AppendListValue(const std::string& list, const std::string& value, Done<bool> done);
  void DeleteListValue(const std::string& list, const std::string& value, Done<bool> done);
  void GetListValues(const std::string& list, Done<std::vector<std::string>> done);
  void ListContains(const std::string& list, const std::string& value, Done<bool> done);

  // Runs the answers that arrived (the frame hook calls it; tests may too). Main thread.
  void Deliver();
  // Whether a shutdown request is on its way (sent, not yet answered).
  bool shutdownInFlight() const;
  // Blocks up to the shutdown wait for the shutdown request to end (the quit notice).
  void FlushShutdown();
  bool healthRunning() const { return healthy_.load(); }

 private:
  struct Call;
  struct HttpAnswer {
    bool transportOk = false;
    long status = 0;
    std::string body;
    std::string error;
  };
  void Enqueue(std::string operation, std::function<void()> work);
  void Post(std::function<void()> answer);
  void CallLoop();
  void WatchLoop();
  HttpAnswer Request(const char* method, const std::string& path, const std::string& body);
  void BoolCall(std::string operation, const char* method, std::string path, std::string body, Done<bool> done);
  std::string Url(const std::string& path) const;
  bool Stopping() const { return stop_.load(); }
  // Waits up to `d` unless stopping; false when stopping.
  bool Sleep(std::chrono::milliseconds d);

  SdkOptions options_;
  int port_ = 0;
  std::string portError_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> calls_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> healthy_{false};
  std::chrono::steady_clock::time_point nextHealth_{};

  std::mutex answersMutex_;
  std::vector<std::function<void()>> answers_;
  std::atomic<bool> answersPending_{false};

  std::vector<std::function<void(const GameServer&)>> watchers_;
  bool watching_ = false;

  // Shutdown: waiters for the first request's outcome.
  bool shutdownDone_ = false;
  Result<bool> shutdownResult_;
  std::vector<Done<bool>> shutdownWaiters_;
  std::atomic<bool> shutdownInFlight_{false};
  std::condition_variable shutdownEnded_;

  std::uint64_t frameHook_ = 0;
  std::uint64_t quitToken_ = 0;
  std::thread callThread_;
  std::thread watchThread_;
};

// Percent-encodes everything but RFC 3986's unreserved characters.
std::string PercentEncode(const std::string& text);

}  // namespace corvend::agones
