#pragma once
// The game handshake of "CoreScene", both sides. The client greets; the server, once the
// connection is authenticated and the server ready, answers with what it runs and the
// hash of its compiled scripts; the client takes the scripts from its cache or asks for
// them once, receives them in chunks, checks the whole set against the hash, files it and
// caches it, loads the packages and reports that it has finished preparing; the server
// then tells it to load the starting scene.
//
// Scripts from a server are untrusted: a set that does not hash to what the server
// announced ends the join as a kick, and only a checked set is filed or cached. Each
// client set-up carries its number; its routines end when a newer set-up or a clean-up
// runs. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "content/luau_scripts_dto.h"
#include "content/server_bootstrap.h"
#include "net/network_codecs.h"
#include "net/network_interfaces.h"
#include "platform/engine/component.h"
#include "platform/engine/routine.h"
#include "platform/netfw/network.h"

namespace corvend::content {

class ClientBundleLoader final : public engine::Behaviour, public net::IClientBundleLoader {
  CORVEND_OBJECT(ClientBundleLoader)

 public:
  static constexpr const char* kNotIntactReason = "The game's scripts did not arrive intact.";
  static constexpr const char* kDownloadFailed = "Failed to download game content. An error has occurred.";
  static constexpr float kKickDisconnectDelaySeconds = 1.0f;

  // The server side reads its startupConfig and isServerReady.
  ServerBootstrap* serverBootstrap = nullptr;
  // Where null, the process's network manager's server and client.
  object::Ref<netfw::NetworkServer> server;
  object::Ref<netfw::NetworkClient> client;
  // How a checked-bad join ends on a client; by default the transfer manager's kick path.
  std::function<void(const std::string& reason)> onJoinFailed;

  std::optional<net::InitializeGameMessage> initMessage;
  bool scriptsReady = false;
  bool packagesReady = false;
  bool finishedPreparing = false;
  std::vector<LuauScriptsDtoRef> scriptsDtos;  // the server's bundles, in sending order
  std::string scriptsHash;
  // The client's own content base URL; where empty, the platform settings' gameCdn.
  std::string contentBaseUrl;
  int32_t setupClientSessionCounter = 0;
  // The chunks of this set-up, in arrival order (merged once the final one is in).
  std::vector<LuauScriptsDto> clientLuauScriptsDtos;

  // net::IClientBundleLoader
  void SetupServer() override;
  void CleanupServer() override;
  void SetupClient() override;
  void CleanupClient() override;
  bool isFinishedPreparing() const override { return finishedPreparing; }

  // Server: the bundles and their hash from the package loader's shared and client tables.
  void GenerateScriptsDto();
  // Client: files a checked set, each package's shared table replaced whole.
  static void FileScripts(const LuauScriptsDto& set);

  // The bundles a script request is answered with: one empty bundle for a game without
  // shared or client scripts, so the client finishes.
  std::vector<LuauScriptsDtoRef> BundlesToSend() const;
  // Client: runs the package routine again with initMessage's startupConfig, once the
  // last one has ended without its packages (a failed download or load).
  void RetryDownload();

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  netfw::NetworkServer* Server() const;
  netfw::NetworkClient* Client() const;

  // Server.
  void OnGreeting(netfw::NetworkConnectionToClient& conn);
  void OnRequestScripts(netfw::NetworkConnectionToClient& conn);
  void OnClientFinishedPreparing(netfw::NetworkConnectionToClient& conn);
  engine::Routine GreetingRoutine(int connectionId);
  engine::Routine DisconnectLater(int connectionId);
  std::set<int> greeted_;       // connections whose greeting is waiting or answered
  std::set<int> scriptsSentTo_;  // one send per connection
  // Forgets a connection once it has gone (the two sets would grow with every join).
  object::Ref<netfw::NetworkServer> watchedServer_;
  engine::EventToken disconnectToken_ = 0;

  // Client.
  void OnInitializeGame(const net::InitializeGameMessage& message);
  void OnLuauBytes(const net::LuauBytesMessage& message);
  void FailJoin(const std::string& why);
  void StopClientRoutines();
  engine::RoutineHandle StartClientRoutine(engine::Routine routine);
  bool Current(int32_t session) const { return session == setupClientSessionCounter && clientActive_; }
  engine::Routine GreetRoutine(int32_t session);
  void ScriptLoad();
  engine::Routine PackageRoutine(int32_t session, net::StartupConfig config);
  engine::Routine FinishRoutine(int32_t session);
  std::vector<engine::RoutineHandle> clientRoutines_;
  engine::RoutineHandle packageRoutine_;
  bool clientActive_ = false;
  bool initialized_ = false;      // this set-up has taken its InitializeGameMessage
  bool requested_ = false;        // this set-up has asked for the scripts
  bool receiving_ = false;        // its first chunk has arrived
  uint64_t receivedBytes_ = 0;    // bytecode of this set-up's chunks so far
};

// Registers ClientBundleLoader and SignalHandler.
void RegisterClientBundleLoader();

}  // namespace corvend::content
