/*
 * Relays a dedicated server's log to the clients of organisation members. Engine log events pass
 * through LogCallback to SendServerLogMessage, which stores the line while there is room and then
 * sends it live. On the other side a client installs its handler and asks for the stored lines;
 * OnStartupRequest answers at once through TryAnswer or queues the request for Update to retry.
 * The sending_ flag is shared by both sending paths so that lines logged by a send do not start
 * another. OnStartServer makes the subscriptions, and OnDestroy takes them down.
 */
#include "net/server_console.h"

#include <mutex>
#include <optional>

#include "core/run_core.h"
#include "net/player_info.h"
#include "platform/engine/application.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/netfw/network_manager.h"
#include "platform/object/registration.h"

namespace corvend::net {

namespace {

// Null both when there is no manager and when the manager has no server, so callers need a single
// check.
netfw::NetworkServer* Server() {
  netfw::NetworkManager* m = netfw::NetworkManager::singleton();
  return m != nullptr ? m->server() : nullptr;
}

netfw::NetworkClient* Client() {
  netfw::NetworkManager* m = netfw::NetworkManager::singleton();
  return m != nullptr ? m->client() : nullptr;
}

// One encoding of the line for every connection it goes to.
class EncodedLine {
 public:
  // The writer is held for as long as this object lives, because SendTo reads its bytes on each
  // call.
  explicit EncodedLine(const ServerConsoleBroadcast& line) : writer_(netfw::NetworkWriterPool::Get()) {
    netfw::WriteMessage(*writer_, line);
  }
  void SendTo(netfw::NetworkConnection& connection) const {
    connection.SendRaw(writer_->data(), netfw::Channel::Reliable, netfw::MessageId<ServerConsoleBroadcast>());
  }

 private:
  decltype(netfw::NetworkWriterPool::Get()) writer_;
};

}  // namespace

// Reserving the full cap means that appending a line below it never reallocates, so the lines
// TryAnswer is walking stay in place if a send logs another.
ServerConsole::ServerConsole() { startupMessages.reserve(maxStartupMessages); }

ServerConsole* ServerConsole::CreateSceneObject() {
  object::Ref<engine::SceneObject> obj = engine::SceneObject::Create("ServerConsole");
  return obj->AddComponent<ServerConsole>();
}

void ServerConsole::OnStartServer() {
  // A host's own console shows its log already; only a dedicated server relays.
  if (!core::RunCore::IsClient() && logToken_ == 0)
    logToken_ = engine::Application::logMessageReceived().Add(
        [this](const std::string& message, const std::string& stackTrace, engine::LogType type) {
          LogCallback(message, stackTrace, type);
        });
  netfw::NetworkServer* server = Server();
  if (server == nullptr) return;
  // A restart on the same server object keeps its disconnect subscription; a different object
  // first loses the old one, so ForgetConnection runs once per disconnect.
  if (server_.get() != server) {
    if (server_ && disconnectToken_ != 0) server_->onDisconnected.Remove(disconnectToken_);
    server_ = object::Ref<netfw::NetworkServer>(server);
    disconnectToken_ = server->onDisconnected.Add(
        [this](netfw::NetworkConnectionToClient* c) { ForgetConnection(c->connectionId()); });
  }
  // Any connection may ask, authenticated or not: the answer waits for its player record.
  server->RegisterHandler<RequestServerConsoleStartupLogs>(
      [this](netfw::NetworkConnectionToClient& c, const RequestServerConsoleStartupLogs&) { OnStartupRequest(c); },
      false);
}

void ServerConsole::OnClientConnectedToServer() {
  if (core::RunCore::IsServer()) return;
  netfw::NetworkClient* client = Client();
  if (client == nullptr || client->isHost()) return;  // a host's console has the log itself
  client->RegisterHandler<ServerConsoleBroadcast>(
      [](netfw::NetworkConnectionToServer&, const ServerConsoleBroadcast& line) {
        if (onLineReceived) onLineReceived(line);
      });
  // Sent after the handler is registered, so the replayed lines find it in place.
  client->Send(RequestServerConsoleStartupLogs{});
}

void ServerConsole::OnStopClient() {
  if (netfw::NetworkClient* client = Client()) client->UnregisterHandler<ServerConsoleBroadcast>();
}

void ServerConsole::LogCallback(const std::string& message, const std::string& stackTrace, engine::LogType type) {
  SendServerLogMessage(message, type, stackTrace);
}

void ServerConsole::SendServerLogMessage(std::string_view message, engine::LogType logType,
                                         std::string_view stackTrace) {
  if (!core::RunCore::IsServer()) return;
  ServerConsoleBroadcast line{std::string(message), std::string(stackTrace), logType, engine::LocalTimeText("%H:%M:%S"), true};
  // The stored copy is made while startup is still true; the flag is cleared further down for the
  // live copy only. With 100 lines stored, the 101st is sent live but not kept.
  if (startupMessages.size() < maxStartupMessages) startupMessages.push_back(line);
  // A line the sends below log (a closed connection, say) stays in the log only.
  if (sending_) return;
  netfw::NetworkServer* server = Server();
  PlayerManagerBridge* list = PlayerManagerBridge::Existing();
  if (server == nullptr || !server->active() || list == nullptr) return;
  sending_ = true;
  // Clears the flag on every way out of the function, an exception included; a flag left set would
  // silence live relaying.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{sending_};
  // A member whose record just appeared gets its start-up lines before any live one.
  if (!pending_.empty()) Update();
  line.startup = false;
  // Filled at the first eligible connection, so a line with no recipients costs no encoding, and
  // later recipients reuse the same bytes.
  std::optional<EncodedLine> encoded;
  for (const object::Ref<PlayerInfo>& player : list->players) {
    if (!engine::EngineObject::IsAlive(player.get()) || !player->IsInGameOrg()) continue;
    netfw::NetworkConnectionToClient* connection = server->FindConnection(player->connectionId());
    if (connection == nullptr) continue;
    if (!encoded) encoded.emplace(line);
    encoded->SendTo(*connection);
  }
}

void ServerConsole::OnStartupRequest(netfw::NetworkConnectionToClient& connection) {
  const int id = connection.connectionId();
  // The id stays in the set after the answer and is erased only by ForgetConnection, so a later
  // connection with the same id can ask again.
  if (!answered_.insert(id).second) return;  // one request per connection
  if (TryAnswer(id)) return;
  // A request queued at 12.0 seconds expires at the first Update at or after 42.0.
  pending_.push_back({id, engine::Time::unscaledTimeAsDouble() + kStartupRequestWaitSeconds});
}

bool ServerConsole::TryAnswer(int connectionId) {
  netfw::NetworkServer* server = Server();
  netfw::NetworkConnectionToClient* connection = server ? server->FindConnection(connectionId) : nullptr;
  if (connection == nullptr || !connection->isOpen()) return true;  // gone: nobody to answer
  PlayerManagerBridge* list = PlayerManagerBridge::Existing();
  PlayerInfo* player = list ? list->GetPlayerInfoByConnectionId(connectionId) : nullptr;
  // The one case that keeps a request waiting: the connection is open but has no player record
  // yet. A player outside the organisation is settled without being sent anything.
  if (player == nullptr) return false;
  if (!player->IsInGameOrg()) return true;
  for (const ServerConsoleBroadcast& line : startupMessages) EncodedLine(line).SendTo(*connection);
  return true;
}

void ServerConsole::Update() {
  if (pending_.empty()) return;
  // SendServerLogMessage calls this with the flag already set, so the earlier value is restored
  // rather than false; otherwise its own live sends would run unguarded.
  const bool wasSending = sending_;
  sending_ = true;  // what the sends log is kept, not relayed
  const double now = engine::Time::unscaledTimeAsDouble();
  std::vector<PendingRequest> waiting;
  // Working on a local vector means that a ForgetConnection triggered by a send edits pending_ and
  // not the vector being walked. An entry whose connection has gone is settled by a later
  // TryAnswer.
  waiting.swap(pending_);
  // TryAnswer runs before the deadline is compared, so a record that appears in the very frame of
  // expiry is still served.
  std::erase_if(waiting, [&](const PendingRequest& p) { return TryAnswer(p.connectionId) || now >= p.deadline; });
  // A disconnect seen meanwhile may have dropped an entry; requests are only added by
  // the network's receive, never while this runs.
  pending_.insert(pending_.end(), waiting.begin(), waiting.end());
  sending_ = wasSending;
}

void ServerConsole::ForgetConnection(int connectionId) {
  answered_.erase(connectionId);
  std::erase_if(pending_, [&](const PendingRequest& p) { return p.connectionId == connectionId; });
}

void ServerConsole::UnregisterLogCallback() {
  if (logToken_ == 0) return;
  engine::Application::logMessageReceived().Remove(logToken_);
  logToken_ = 0;
}

void ServerConsole::OnDisable() {
  // Enabling the component again does not resubscribe here; the next OnStartServer does, since the
  // token is back to 0.
  if (core::RunCore::IsServer()) UnregisterLogCallback();
}

void ServerConsole::OnDestroy() {
  UnregisterLogCallback();
  // The request handler and the disconnect callback both capture this, so they must be gone before
  // the component is.
  if (server_) {
    // The server may outlive the scene this component is in.
    server_->UnregisterHandler<RequestServerConsoleStartupLogs>();
    if (disconnectToken_ != 0) server_->onDisconnected.Remove(disconnectToken_);
  }
  disconnectToken_ = 0;
  server_.reset();
}

void RegisterServerConsoleType() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Net.ServerConsole");
    object::Register<ServerConsole>(module, "Code.RemoteConsole", "ServerConsole").Base<engine::Behaviour>().Constructor<>();
  });
}

}  // namespace corvend::net
