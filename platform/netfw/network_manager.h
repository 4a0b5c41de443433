#pragma once
// The network manager: starts and stops the server, the client or both (host), routes
// their events to overridable slots, and runs scene changes.
//
// Scene messages are sent only by the program (a connection that is sent one is no
// longer ready). A client that receives one sets its scene-loading flag before
// OnClientChangeScene runs (the slot may clear it, and then the framework does not load
// or unload anything itself), holds incoming messages while the flag is set, and reports
// ready once the pending load operation completes.

#include <functional>
#include <memory>
#include <string>

#include "platform/engine/routine.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_objects.h"

namespace corvend::netfw {

enum class NetworkManagerMode { Offline = 0, ServerOnly = 1, ClientOnly = 2, Host = 3 };

class NetworkManager : public object::Object {
  CORVEND_OBJECT(NetworkManager)

 public:
  NetworkManager();
  ~NetworkManager() override;

  // Settings.
  NetworkSettings settings;
  std::string networkAddress = "localhost";
  std::uint16_t port = 7777;
  std::string offlineScene;
  NetworkAuthenticator* authenticator = nullptr;
  std::function<std::unique_ptr<ServerTransport>(const TransportSettings&)> makeServerTransport =
      &MakeEnetServerTransport;
  std::function<std::unique_ptr<ClientTransport>(const TransportSettings&)> makeClientTransport =
      [](const TransportSettings& s) { return MakeEnetClientTransport(s); };

  // State.
  NetworkManagerMode mode() const { return mode_; }
  bool isNetworkActive() const { return mode_ != NetworkManagerMode::Offline; }
  NetworkServer* server() const { return server_.get(); }
  NetworkClient* client() const { return client_.get(); }
  // The spawned objects of the running server and client (null when not running).
  NetworkServerObjects* serverObjects() const { return serverObjects_.get(); }
  NetworkClientObjects* clientObjects() const { return clientObjects_.get(); }
  std::string networkSceneName;
  bool serverLoadingScene = false;
  // The load or unload that ends the current scene change when it completes.
  object::Ref<engine::AsyncOperation> loadingSceneAsync;
  // The one manager of the process (the latest constructed that still lives).
  static NetworkManager* singleton();

  // Actions.
  bool StartServer();
  void StartClient();  // dials "kcp://" + networkAddress + ":" + port
  void StartClient(const std::string& uri);
  bool StartHost();
  void StopServer();
  void StopClient();
  void StopHost();

  // Overridable slots, in slot order.
  virtual void ConfigureHeadlessFrameRate();
  virtual void ServerChangeScene(const std::string& newSceneName);
  virtual void OnClientConnect();
  virtual void OnClientError(TransportError error, const std::string& reason);
  virtual void OnClientChangeScene(const std::string& newSceneName, SceneOperation op, bool customHandling);
  virtual void OnStartServer() {}
  virtual void OnStartClient() {}
  virtual void OnStopServer() {}
  virtual void OnStopClient() {}
  virtual void OnServerConnect(NetworkConnectionToClient&) {}
  virtual void OnServerDisconnect(NetworkConnectionToClient&) {}
  virtual void OnServerReady(NetworkConnectionToClient&) {}
  virtual void OnServerError(NetworkConnectionToClient*, TransportError, const std::string&) {}
  virtual void OnServerChangeScene(const std::string&) {}
  virtual void OnServerSceneChanged(const std::string&) {}
  virtual void OnClientDisconnect() {}
  virtual void OnClientNotReady() {}
  virtual void OnClientSceneChanged();

  // Framework-internal: the client's handling of a scene message.
  void ClientChangeScene(const SceneMessage& message);
  // Checks the pending load; the player-loop hook calls it each frame.
  void UpdateSceneLoad();

 private:
  void SetUpServer();
  void SetUpClient();
  void FinishLoadScene();

  NetworkManagerMode mode_ = NetworkManagerMode::Offline;
  object::Ref<NetworkServer> server_;
  object::Ref<NetworkClient> client_;
  std::unique_ptr<NetworkServerObjects> serverObjects_;
  std::unique_ptr<NetworkClientObjects> clientObjects_;
  bool clientSceneChange_ = false;
  engine::PlayerLoopHookId updateHook_ = 0;
};

// Reset hook: forgets the process's manager.
void ResetNetworkManager();

}  // namespace corvend::netfw

namespace corvend::netfw {

// Network time of the process's manager: the client's timeline on a client, the
// server's time on a server (seconds).
class NetworkTime : public object::Object {
  CORVEND_OBJECT(NetworkTime)

 public:
  static double time();
  static double localTime() { return NetworkLocalTime(); }
  static double rtt();
  static double bufferTime();
  static double sendInterval();
};

// Registers the script-visible types (module "Corvend.Netfw"); idempotent.
void RegisterNetfwTypes();

}  // namespace corvend::netfw
