/*
 * Builds and tears down the server, the client or both, and carries one pending scene load from
 * start to finish. Each side is a connection object (server_ or client_) plus a table of spawned
 * objects that subscribes to it, so a start creates them in that order, and a stop releases the
 * table while a local reference still holds what it unsubscribes from. Scene changes set flags and
 * loadingSceneAsync; UpdateSceneLoad polls that operation each frame and hands over to
 * FinishLoadScene, which clears the flags and calls the slots.
 */
#include "platform/netfw/network_manager.h"

#include <fmt/format.h>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/startup_hooks.h"

namespace corvend::netfw {

using engine::Debug;

namespace {
NetworkManager* g_singleton = nullptr;
// Forgets the pointer at subsystem registration; the manager it named is not destroyed.
const engine::StartupHook kResetManager{engine::StartupPhase::SubsystemRegistration, "NetworkManager.Reset",
                                        &ResetNetworkManager};
// True for the empty string too: nothing is found, so the search returns npos.
bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }
}  // namespace

void ResetNetworkManager() { g_singleton = nullptr; }
NetworkManager* NetworkManager::singleton() { return g_singleton; }

NetworkManager::NetworkManager() { g_singleton = this; }

NetworkManager::~NetworkManager() {
  // A subclass's part is already gone here, so OnStopClient and OnStopServer reach this class's
  // empty versions. A subclass that needs them has to call StopHost in its own destructor.
  StopHost();
  // The hook's lambda captures this, so it must not outlive the manager.
  engine::PlayerLoop::RemoveHook(updateHook_);
  // A manager constructed later may hold the slot by now, and keeps it.
  if (g_singleton == this) g_singleton = nullptr;
}

void NetworkManager::SetUpServer() {
  server_ = object::MakeRef<NetworkServer>(settings, makeServerTransport(settings.transport));
  server_->SetAuthenticator(authenticator);
  server_->onConnected += [this](NetworkConnectionToClient* c) { OnServerConnect(*c); };
  server_->onDisconnected += [this](NetworkConnectionToClient* c) { OnServerDisconnect(*c); };
  server_->onReady += [this](NetworkConnectionToClient* c) { OnServerReady(*c); };
  server_->onError += [this](NetworkConnectionToClient* c, TransportError e, std::string t) { OnServerError(c, e, t); };
  // One hook serves both sides and stays across stops and restarts; on a host, SetUpClient finds
  // updateHook_ set and adds no second one.
  if (!updateHook_)
    updateHook_ = engine::PlayerLoop::AddHook(engine::PlayerLoopPhase::Update, engine::PlayerLoopOrder::kRoutines + 1,
                                              "NetworkManager.SceneLoad", [this] { UpdateSceneLoad(); });
}

void NetworkManager::SetUpClient() {
  client_ = object::MakeRef<NetworkClient>(settings, makeClientTransport(settings.transport));
  client_->SetAuthenticator(authenticator);
  client_->onConnected += [this] { OnClientConnect(); };
  // A lost connection tears a pure client down completely. On a host the client object stays until
  // StopClient or StopHost is called.
  client_->onDisconnected += [this] {
    OnClientDisconnect();
    if (mode_ == NetworkManagerMode::ClientOnly) StopClient();
  };
  client_->onError += [this](TransportError e, std::string t) { OnClientError(e, t); };
  client_->onNotReady += [this] { OnClientNotReady(); };
  client_->onSceneMessage += [this](const SceneMessage& m) { ClientChangeScene(m); };
  if (!updateHook_)
    updateHook_ = engine::PlayerLoop::AddHook(engine::PlayerLoopPhase::Update, engine::PlayerLoopOrder::kRoutines + 1,
                                              "NetworkManager.SceneLoad", [this] { UpdateSceneLoad(); });
}

bool NetworkManager::StartServer() {
  if (server_ && server_->active()) {
    Debug::LogWarning("[NetworkManager] the server is already running");
    return false;
  }
  SetUpServer();
  if (!server_->Listen(port)) {
    server_ = nullptr;
    return false;
  }
  // Comes after Listen, since SpawnSceneObjects does nothing while the server is not active.
  serverObjects_ = std::make_unique<NetworkServerObjects>(*server_);
  serverObjects_->SpawnSceneObjects();
  mode_ = client_ ? NetworkManagerMode::Host : NetworkManagerMode::ServerOnly;
  ConfigureHeadlessFrameRate();
  OnStartServer();
  return true;
}

void NetworkManager::StartClient() { StartClient(fmt::format("kcp://{}:{}", networkAddress, port)); }

void NetworkManager::StartClient(const std::string& uri) {
  if (client_ && client_->active()) {
    Debug::LogWarning("[NetworkManager] the client is already running");
    return;
  }
  SetUpClient();
  mode_ = NetworkManagerMode::ClientOnly;
  // Registers the object message handlers, so it has to exist before Connect can bring in the
  // first message.
  clientObjects_ = std::make_unique<NetworkClientObjects>(*client_);
  OnStartClient();
  client_->Connect(uri);
}

// The server goes first because the client's object table shares the identities in serverObjects_.
// OnStartServer therefore runs before the new client is made, and OnStartClient before it is
// connected.
bool NetworkManager::StartHost() {
  if (!StartServer()) return false;
  SetUpClient();
  mode_ = NetworkManagerMode::Host;
  clientObjects_ = std::make_unique<NetworkClientObjects>(*client_, serverObjects_.get());
  OnStartClient();
  client_->ConnectHost(*server_);
  return true;
}

void NetworkManager::StopClient() {
  if (!client_) return;
  // The local reference keeps the client alive until clientObjects_ has unsubscribed from it; the
  // null member makes a nested StopClient return at once.
  auto c = client_;
  client_ = nullptr;
  // Keeps Disconnect from calling OnClientDisconnect and StopClient again. The object table's own
  // subscription goes too, so cleaning up the spawned objects falls to the reset below.
  c->onDisconnected.Clear();
  c->Disconnect();
  clientObjects_.reset();
  mode_ = server_ ? NetworkManagerMode::ServerOnly : NetworkManagerMode::Offline;
  clientSceneChange_ = false;
  OnStopClient();
}

void NetworkManager::StopServer() {
  if (!server_) return;
  auto s = server_;
  server_ = nullptr;
  // The object table still listens here, so a disconnect raised by the shutdown still destroys
  // what that connection owned. Slots called meanwhile see server() as null.
  s->Shutdown();
  serverObjects_.reset();
  mode_ = client_ ? NetworkManagerMode::ClientOnly : NetworkManagerMode::Offline;
  serverLoadingScene = false;
  OnStopServer();
}

void NetworkManager::StopHost() {
  StopClient();
  StopServer();
}

void NetworkManager::ConfigureHeadlessFrameRate() {
  // A server without a local player runs at its send rate.
  if (mode_ == NetworkManagerMode::ServerOnly) engine::Application::SetTargetFrameRate(settings.sendRate);
}

// Loads the scene on the server only; the caller has to send the scene message to clients itself.
// Clients lose their ready state first, and get no spawns or state until they report ready again.
void NetworkManager::ServerChangeScene(const std::string& newSceneName) {
  if (Blank(newSceneName)) {
    Debug::LogError("ServerChangeScene empty scene name");
    return;
  }
  if (server_) server_->SetAllClientsNotReady();
  networkSceneName = newSceneName;
  OnServerChangeScene(newSceneName);
  serverLoadingScene = true;
  loadingSceneAsync = engine::SceneManager::LoadSceneAsync(newSceneName);
  if (!loadingSceneAsync) serverLoadingScene = false;
}

void NetworkManager::OnClientConnect() {
  // Ready at once unless a scene change is under way; the scene change reports it.
  if (client_ && !client_->isLoadingScene() && !client_->ready()) client_->Ready();
}

void NetworkManager::OnClientError(TransportError, const std::string&) {}

void NetworkManager::OnClientChangeScene(const std::string&, SceneOperation, bool) {}

void NetworkManager::OnClientSceneChanged() {
  // Before authentication the client does not report ready from here, even though its scene is
  // loaded.
  if (client_ && client_->connection() && client_->connection()->isAuthenticated() && !client_->ready())
    client_->Ready();
}

void NetworkManager::ClientChangeScene(const SceneMessage& m) {
  if (!client_) return;
  if (Blank(m.sceneName)) {
    Debug::LogError("ClientChangeScene empty scene name");
    return;
  }
  client_->SetLoadingScene(true);
  clientSceneChange_ = true;
  loadingSceneAsync = nullptr;
  // With customHandling the slot may store its own operation in loadingSceneAsync, and
  // UpdateSceneLoad then finishes the change. The slot may also stop the client, hence the second
  // null test below.
  OnClientChangeScene(m.sceneName, m.sceneOperation, m.customHandling);
  // A slot that cleared the flag has dealt with the message (or refused it).
  if (m.customHandling || !client_ || !client_->isLoadingScene()) return;
  switch (m.sceneOperation) {
    case SceneOperation::Normal:
      loadingSceneAsync = engine::SceneManager::LoadSceneAsync(m.sceneName);
      break;
    case SceneOperation::LoadAdditive:
      loadingSceneAsync = engine::SceneManager::LoadSceneAsync(m.sceneName, engine::LoadSceneMode::Additive);
      break;
    case SceneOperation::UnloadAdditive:
      loadingSceneAsync = engine::SceneManager::UnloadSceneAsync(m.sceneName);
      break;
  }
  if (!loadingSceneAsync) {
    // Nothing to wait for (logged by the scene manager): do not hold messages forever.
    client_->SetLoadingScene(false);
    clientSceneChange_ = false;
  }
}

void NetworkManager::UpdateSceneLoad() {
  // The slot cleared the loading flag and left no operation, so the change is over without
  // FinishLoadScene. A mark left standing would make a later server load count as the client's
  // too.
  if (client_ && clientSceneChange_ && !client_->isLoadingScene() && !loadingSceneAsync) clientSceneChange_ = false;
  if (loadingSceneAsync && loadingSceneAsync->isDone()) FinishLoadScene();
}

void NetworkManager::FinishLoadScene() {
  // Cleared before the slots run, because a slot may start the next scene change and store a new
  // operation here.
  loadingSceneAsync = nullptr;
  if (client_ && clientSceneChange_) {
    clientSceneChange_ = false;
    client_->SetLoadingScene(false);
    OnClientSceneChanged();
  }
  // On a host one operation can end both changes; the client's slot has then run first.
  if (serverLoadingScene) {
    serverLoadingScene = false;
    OnServerSceneChanged(networkSceneName);
  }
}

}  // namespace corvend::netfw
