#pragma once

// What the network manager and the transfer manager call in the parts of "CoreScene"
// that other subsystems build: the server log relay, the script-delivery component and
// the client's connector. Each implementation derives from its interface; the connector
// is found among the loaded scenes' active objects, the other two are set on the manager.

namespace corvend::net {

class IServerConsole {
 public:
  virtual ~IServerConsole() = default;
  virtual void OnStartServer() = 0;
  virtual void OnClientConnectedToServer() = 0;
  virtual void OnStopClient() = 0;
};

class IClientBundleLoader {
 public:
  virtual ~IClientBundleLoader() = default;
  virtual void SetupServer() = 0;
  virtual void SetupClient() = 0;
  virtual void CleanupClient() = 0;
  virtual void CleanupServer() = 0;
  // The client has its game's packages and scripts (a scene message waits for it).
  virtual bool isFinishedPreparing() const = 0;
};

// The client's dialler in "CoreScene": a component that also derives from this.
class IClientNetworkConnector {
 public:
  virtual ~IClientNetworkConnector() = default;
  // Set before a disconnect the program asks for, so that the connector does not redial.
  bool expectingDisconnect = false;
  int reconnectAttempt = 0;
  virtual void NetworkClient_OnConnected() = 0;
  // Decides on redialling (it reports a lost connection when it gives up).
  virtual void NetworkClient_OnDisconnected() = 0;
};

// The first active connector of the loaded scenes, or null.
IClientNetworkConnector* FindClientNetworkConnector();

}  // namespace corvend::net
