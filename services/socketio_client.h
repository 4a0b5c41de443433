#pragma once
// A Socket.IO 5 client over Engine.IO 4 on WebSocket alone (ws or wss), on one I/O thread
// of its own. wss checks the server's certificate against the process's trusted CA file
// (engine::WebRequest::TrustedCaFile, else the system's store) and its host name. The
// authentication payload travels in the CONNECT packet, never in the URL. Pings are
// answered; a ping that does not come within the interval plus the time-out ends the
// connection. Frames are capped at the server's maxPayload (at most 1 MB); binary and
// acknowledgement packets are logged and dropped. Nothing reconnects by itself.
//
// Every handler runs on the I/O thread. A client is made, used and destroyed by one
// owner; destroying it stops the thread (without calling handlers).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace corvend::services {

class SocketIoClient {
 public:
  static constexpr std::chrono::seconds kConnectTimeout{20};

  struct Handlers {
    // Established; `client` is the one calling (it stays alive while its handlers run).
    std::function<void(SocketIoClient& client)> connected;
    std::function<void(std::string eventName, std::string text)> event;
    // The connection ended after it was established ("io server disconnect",
    // "io client disconnect", "transport close", "transport error", "ping timeout").
    std::function<void(std::string reason)> disconnected;
    // The connection was not established: the server's CONNECT_ERROR message, or what
    // failed on the way (resolution, TCP, TLS, WebSocket, time-out).
    std::function<void(std::string error, bool fromServer)> connectFailed;
  };

  explicit SocketIoClient(Handlers handlers);
  ~SocketIoClient();
  SocketIoClient(const SocketIoClient&) = delete;
  SocketIoClient& operator=(const SocketIoClient&) = delete;

  // Starts one connection attempt to `origin` ("wss://host[:port]", "https://..." and
  // "ws://", "http://" for plain loopback tests). Any earlier connection is dropped first.
  void Connect(std::string origin, nlohmann::json auth,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(kConnectTimeout));
  // Queues one frame; `done` (I/O thread) learns whether it was written. A frame given
  // while not connected fails at once.
  void Send(std::string frame, std::function<void(bool written)> done);
  // Sends a Socket.IO disconnect and closes; `done` runs on the I/O thread once the
  // connection is gone (at once when there is none).
  void Close(std::function<void()> done);
  bool connected() const { return connected_; }

  // Runs `work` on the I/O thread.
  void Post(std::function<void()> work);

  class Session;

 private:
  struct Io;
  std::unique_ptr<Io> io_;
  Handlers handlers_;
  std::atomic<bool> connected_{false};
  std::shared_ptr<Session> session_;  // I/O thread only
  friend class Session;
};

// The origin split for the connection; false with `error` when it is not a ws(s) or
// http(s) origin.
struct SocketOrigin {
  bool tls = false;
  std::string host, port;
  static bool Parse(const std::string& origin, SocketOrigin& out, std::string& error);
};

}  // namespace corvend::services
