#pragma once
// The server log relay: on a dedicated game server, the server's own log lines go to the
// clients of players in the game's organisation, and the server's first 100 lines are
// kept and replayed to such a client when it asks after connecting. A component of
// "CoreScene" that the network manager calls (IServerConsole). A client hands what it
// receives to `onLineReceived` (the developer console's Server tab, set by the program).
// Main thread only.

#include <cstddef>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include "net/network_codecs.h"
#include "net/network_interfaces.h"
#include "platform/engine/component.h"
#include "platform/engine/debug.h"
#include "platform/engine/event.h"
#include "platform/netfw/network.h"


namespace corvend::net {

class ServerConsole final : public engine::Behaviour, public IServerConsole {
  CORVEND_OBJECT(ServerConsole)

 public:
  static constexpr std::size_t maxStartupMessages = 100;
  // How long a start-up request waits for its connection's player record (unscaled seconds).
  static constexpr double kStartupRequestWaitSeconds = 30;

  ServerConsole();

  // The server's first lines, kept for the life of the process (startup = true).
  std::vector<ServerConsoleBroadcast> startupMessages;

  // A client's received lines (start-up and live alike); none: dropped.
  static inline std::function<void(const ServerConsoleBroadcast&)> onLineReceived;

  // Makes the component's object in the scene being built.
  static ServerConsole* CreateSceneObject();

  // IServerConsole
  void OnStartServer() override;
  void OnClientConnectedToServer() override;
  void OnStopClient() override;

  // One server log line: kept while fewer than 100 are, and sent live to the members'
  // connections while the server is listening. Nothing on a process that is not a server.
  void SendServerLogMessage(std::string_view message, engine::LogType logType = engine::LogType::Log,
                            std::string_view stackTrace = {});
  void LogCallback(const std::string& message, const std::string& stackTrace, engine::LogType type);

  // Start-up requests waiting for their player record.
  std::size_t PendingStartupRequests() const { return pending_.size(); }
  bool IsRelayingLog() const { return logToken_ != 0; }

 protected:
  void Update() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  struct PendingRequest {
    int connectionId;
    double deadline;
  };
  void OnStartupRequest(netfw::NetworkConnectionToClient& connection);
  // Whether the request is settled (sent or refused) or still waits.
  bool TryAnswer(int connectionId);
  void ForgetConnection(int connectionId);
  void UnregisterLogCallback();

  std::vector<PendingRequest> pending_;
  // Connections whose one start-up request was taken.
  std::set<int> answered_;
  engine::EventToken logToken_ = 0;
  object::Ref<netfw::NetworkServer> server_;
  engine::EventToken disconnectToken_ = 0;
  // Set while a line goes out: a line logged meanwhile is kept but not relayed.
  bool sending_ = false;
};

void RegisterServerConsoleType();

}  // namespace corvend::net
