#pragma once
// The game coordinator's socket for tests and benchmarks: a Node socket.io 4 server
// (testing/socketio_peer/peer.js, its packages installed by the setup script with
// `npm ci`) in a child process on a free loopback port, driven by one JSON command per
// line (see peer.js). Stopped by its pid.

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

namespace corvend::services::testing {

class SocketIoPeer {
 public:
  struct Options {
    std::string token = "good-token";
    std::string certFile, keyFile;  // both set: TLS
    int pingIntervalMs = 25000, pingTimeoutMs = 20000;
    std::size_t maxPayload = 1000000;
  };

  // Empty when node and the peer's packages are here; else what is missing.
  static std::string Missing();
  // Skips the calling test when the peer is missing, except in CI, where the setup script
  // has installed it and its absence fails the test.
#define CORVEND_NEED_SOCKETIO_PEER()                                                              \
  do {                                                                                           \
    if (const std::string missing_ = ::corvend::services::testing::SocketIoPeer::Missing();       \
        !missing_.empty()) {                                                                     \
      if (std::getenv("CI") != nullptr) FAIL() << "no socket.io peer: " << missing_;             \
      GTEST_SKIP() << "no socket.io peer here: " << missing_;                                    \
    }                                                                                            \
  } while (false)

  SocketIoPeer() = default;
  ~SocketIoPeer();
  SocketIoPeer(const SocketIoPeer&) = delete;
  SocketIoPeer& operator=(const SocketIoPeer&) = delete;

  // Starts the server and waits for its port. False with the reason in error().
  bool Start(const Options& options);
  void Stop();
  // Sends a command and waits for its answer; {"error": ...} when none came.
  nlohmann::json Command(const nlohmann::json& command,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

  int port() const { return port_; }
  // As the platform settings name it: "http://127.0.0.1:N", or "https://localhost:N" for
  // TLS (the test certificate's name).
  std::string origin() const { return origin_; }
  const std::string& error() const { return error_; }
  std::string Log() const;

 private:
  bool ReadLine(std::string& line, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int port_ = 0;
  std::string origin_, error_, logFile_, pending_;
};

}  // namespace corvend::services::testing
