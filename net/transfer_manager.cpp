/*
 * Switches the client to another game server or back to the menus, kicks players from the server
 * side, and registers the net types for scripts. A request marks busy_ and starts a routine, which
 * waits a frame, resets the script contexts, stops the client and changes scene. What the next
 * scene needs crosses over in core::CrossSceneState, so it is written before the load is asked
 * for. The connector's expectingDisconnect flag must be set before the client stops; it separates
 * a deliberate stop from a lost connection.
 */
#include "net/transfer_manager.h"

#include <stdexcept>

#include "api/api_class_table.h"
#include "bridge/bridge_hooks.h"
#include "core/corvend_build_info.h"
#include "core/cross_scene_state.h"
#include "core/luau_core.h"
#include "net/client_scene_listener.h"
#include "net/network_codecs.h"
#include "net/network_interfaces.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/time.h"
#include "platform/netfw/network_manager.h"
#include "platform/object/registration.h"
#include "platform/physics/physics.h"
#include "platform/physics/physics2d.h"

namespace corvend::net {

namespace {

void ResetBothContexts() {
  core::LuauCore::ResetContext(core::LuauContext::Game);
  core::LuauCore::ResetContext(core::LuauContext::Protected);
}

// The flag lives on the connector, so it goes when that connector's scene is unloaded and a new
// connector starts with its own. Without a connector there is nothing to mark.
void ExpectDisconnect() {
  if (IClientNetworkConnector* connector = FindClientNetworkConnector()) connector->expectingDisconnect = true;
}

}  // namespace

// Searched anew on each call, since every load of the core scene brings another connector. Null
// where no connector exists, as in the main menu.
IClientNetworkConnector* FindClientNetworkConnector() {
  return engine::EngineObject::FindFirstObjectByType<IClientNetworkConnector>();
}

// The routines run on this component and change scenes midway; if a load destroyed it,
// TransferRoutine would not get to clear busy_.
void TransferManager::Awake() { engine::EngineObject::DontDestroyOnLoad(sceneObject()); }

bool TransferManager::ConnectToServer(std::string address, std::uint16_t port) {
  if (busy_) {
    engine::Debug::LogWarning("[TransferManager] a transfer or disconnect is already under way; ignored");
    return true;
  }
  // Set here and not in the routine, so a second call in the same frame is already refused.
  busy_ = true;
  StartRoutine(TransferRoutine(std::move(address), port));
  return true;
}

// Takes the strings by value: the coroutine outlives the call, and references would dangle after
// the first wait.
engine::Routine TransferManager::TransferRoutine(std::string address, std::uint16_t port) {
  co_await engine::NextFrame{};
  // Only the address and port are replaced; other fields, such as gameId, keep their values for
  // the next connection.
  core::CrossSceneState::serverTransferData->address = std::move(address);
  core::CrossSceneState::serverTransferData->port = port;
  ResetBothContexts();
  core::CorvendBuildInfo::ResetOnLoad();
  if (netfw::NetworkManager* manager = netfw::NetworkManager::singleton();
      manager && manager->client() && manager->client()->active()) {
    // The connector must not take the stop for a lost connection.
    ExpectDisconnect();
    manager->StopClient();
  }
  // An already loaded core scene goes first, so the load below builds a new one with a fresh
  // connector. UnloadSceneAsync may give no operation; then there is nothing to wait for and the
  // load follows directly.
  if (engine::Scene core = engine::SceneManager::GetSceneByName(kCoreScene); core.IsValid() && core.isLoaded()) {
    if (object::Ref<engine::AsyncOperation> unload = engine::SceneManager::UnloadSceneAsync(core)) co_await unload;
  }
  object::Ref<engine::AsyncOperation> load = engine::SceneManager::LoadSceneAsync(kCoreScene);
  if (load) co_await load;
  busy_ = false;
}

// Does not look at busy_, so several kicks can be pending together.
void TransferManager::KickClient(std::int32_t connectionId, std::string kickMessage) {
  netfw::NetworkManager* manager = netfw::NetworkManager::singleton();
  netfw::NetworkConnectionToClient* conn =
      manager && manager->server() ? manager->server()->FindConnection(connectionId) : nullptr;
  if (!conn || !conn->isOpen())
    throw std::invalid_argument("KickClient: no connection with id " + std::to_string(connectionId));
  conn->Send(KickMessage{std::move(kickMessage)});
  // Passes the id and not the pointer, because the connection may be gone when the wait ends.
  StartRoutine(KickRoutine(connectionId));
}

engine::Routine TransferManager::KickRoutine(std::int32_t connectionId) {
  // The wait gives the kick message time to arrive before the connection closes.
  co_await engine::WaitForSeconds(kKickDisconnectDelaySeconds);
  netfw::NetworkManager* manager = netfw::NetworkManager::singleton();
  if (!manager || !manager->server()) co_return;
  if (netfw::NetworkConnectionToClient* conn = manager->server()->FindConnection(connectionId)) conn->Disconnect();
}

void TransferManager::Disconnect() { Disconnect(false, {}); }

void TransferManager::Disconnect(bool kicked, std::string kickMessage) {
  // Set inside the call, so a drop before the routine's first step already counts as expected. It
  // happens even when the busy check then ignores the request.
  ExpectDisconnect();
  if (busy_) return;
  busy_ = true;
  StartRoutine(DisconnectRoutine(kicked, std::move(kickMessage)));
}

engine::Routine TransferManager::DisconnectRoutine(bool kicked, std::string kickMessage) {
  co_await engine::NextFrame{};
  ResetBothContexts();
  core::CorvendBuildInfo::ResetOnLoad();
  if (bridge::IAnalyticsRecorder* analytics = bridge::BridgeHooks::analytics) analytics->Reset();
  ResetClientEngineState();
  if (netfw::NetworkManager* manager = netfw::NetworkManager::singleton()) manager->StopClient();
  // Both values are overwritten each time: a plain disconnect stores "" and false, which clears
  // the reason of an earlier kick.
  core::CrossSceneState::kickMessage = std::move(kickMessage);
  core::CrossSceneState::disconnectKicked = kicked;
  // Cleared before the load, unlike in TransferRoutine, so busy() can be false before the main
  // menu is active.
  busy_ = false;
  if (kicked) {
    engine::SceneManager::LoadScene(kDisconnectedScene, engine::LoadSceneMode::Single);
  } else {
    engine::SceneManager::LoadSceneAsync(kMainMenuScene, engine::LoadSceneMode::Single);
  }
}

// Without a connector the loss counts as unexpected. With one, Disconnect sets its flag, so a
// repeated report from it ends at the first check.
void TransferManager::NetworkClient_OnDisconnected() {
  if (IsExpectingDisconnect()) return;
  engine::Debug::Log(kUnexpectedLossLog);
  Disconnect(true, kLostConnectionReason);
}

bool TransferManager::IsExpectingDisconnect() {
  IClientNetworkConnector* connector = FindClientNetworkConnector();
  return connector && connector->expectingDisconnect;
}

void TransferManager::ResetClientEngineState() {
  engine::Time::SetTimeScale(1.0f);
  physics::Physics::SetReuseCollisionCallbacks(true);
  physics::Physics2D::settings().reuseCollisionCallbacks = true;
}

namespace {
TransferManager* Instance() { return TransferManager::Instance(); }
}  // namespace

void RegisterNetTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  using object::Overload;
  // Disconnect has two overloads, so each is picked by its signature; the bare member name would
  // be ambiguous.
  object::Module& m = object::DefineModule("Corvend.Net");
  // No constructor: Instance finds or makes the one manager.
  object::Register<TransferManager>(m, "Code.Network", "TransferManager")
      .Base<engine::Behaviour>()
      .Property<&Instance>("Instance")
      .Method<&TransferManager::ConnectToServer>("ConnectToServer", {"address", "port"})
      .Method<&TransferManager::KickClient>("KickClient", {"connectionId", "kickMessage"})
      .Method<Overload<void(bool, std::string)>(&TransferManager::Disconnect)>("Disconnect",
                                                                               {"kicked", "kickMessage"})
      .Method<Overload<void()>(&TransferManager::Disconnect)>("Disconnect")
      .Method<&TransferManager::NetworkClient_OnDisconnected>("NetworkClient_OnDisconnected")
      .Method<&TransferManager::IsExpectingDisconnect>("IsExpectingDisconnect")
      .Method<&TransferManager::ResetClientEngineState>("ResetClientEngineState")
      .Attribute(object::LuauAPIAttribute(static_cast<int32_t>(core::LuauContext::Protected)));
  object::Register<ClientSceneListener>(m, "Code.Network", "ClientSceneListener")
      .Base<engine::Behaviour>()
      .Field<&ClientSceneListener::IsGameSceneLoaded>("IsGameSceneLoaded")
      .Event<&ClientSceneListener::sceneLoadedEvent>("sceneLoadedEvent", {"sceneName"})
      .Field<&ClientSceneListener::SceneLoadPercent>("SceneLoadPercent")
      .Event<&ClientSceneListener::sceneLoadPercentChanged>("sceneLoadPercentChanged", {"percent"})
      .Field<&ClientSceneListener::prevLoadingStep>("prevLoadingStep");
  api::RegisterPlainApiClass("ClientSceneListenerAPI", "Code.Network.ClientSceneListener",
                             object::LuauAPIAttribute::kAllContexts);
}

}  // namespace corvend::net
