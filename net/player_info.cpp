/*
 * Keeps the list of players on server and client, from connection to leave. On the server a
 * routine per connection waits for login and readiness, creates the player from the template,
 * fills it from the stored login data and announces it. The player object adds itself to the list
 * in its own Start and reports its leave when it stops. Under an orchestrator, two endless loops
 * withdraw stale reservations and remove absent players from the players list. Lookups by
 * connection id can wait for a player yet to appear. The static hooks must be set before the list
 * object awakes.
 */
#include "net/player_info.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "api/input_bridge.h"
#include "core/luau_context.h"
#include "platform/engine/debug.h"
#include "core/run_core.h"
#include "platform/engine/media/audio_source.h"
#include "platform/engine/time.h"
#include "platform/netfw/network_manager.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/transform.h"
#include "platform/netfw/network.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::net {

using engine::Debug;

// Callers run this before the object is spawned, so the synced fields are already filled when
// clients first receive it. The transfer packet is a plain assignment and is not among the fields
// written by SerializeSyncVars.
void PlayerInfo::Init(std::int32_t connectionId, const std::string& userId, const std::string& username,
                      const std::string& profileImageId, const std::string& orgRoleName,
                      const std::string& transferPacket) {
  sceneObject()->SetName("Player_" + username);
  SetUserId(userId);
  SetUsername(username);
  SetConnectionId(connectionId);
  SetProfileImageId(profileImageId);
  SetOrgRoleName(orgRoleName);
  transferPacket_ = transferPacket;
  InitVoiceChat();
}

// Does nothing when the source exists, so a second call makes no second child object. The source
// sits on its own child object, named after the user, so username_ should be set first.
void PlayerInfo::InitVoiceChat() {
  if (voiceChatAudioSource_) return;
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create(username_ + "_VoiceChatAudioSource");
  voiceChatAudioSource_ = object::Ref<engine::AudioSource>(holder->AddComponent<engine::AudioSource>());
  holder->transform()->SetParent(transform(), false);
}

// The strings and the id are copies taken now, so later changes to the player do not show in a
// record already handed out. Only the scene object is shared by reference.
object::Ref<PlayerInfoDto> PlayerInfo::BuildDto() const {
  auto dto = object::MakeRef<PlayerInfoDto>();
  dto->connectionId = connectionId_;
  dto->userId = userId_;
  dto->username = username_;
  dto->profileImageId = profileImageId_;
  dto->orgRoleName = orgRoleName_;
  dto->transferPacket = transferPacket_;
  dto->gameObject = object::Ref<engine::SceneObject>(sceneObject());
  return dto;
}

namespace {
// Strings are written whole here (a null string reads as ""), so the record needs no
// codec registry.
void SyncString(netfw::SyncWriter& s, const std::string& v) {
  // NextBit is called whether or not the field is written, so a field's bit follows from its place
  // in the sequence.
  if (s.Includes(s.NextBit())) s.writer().WriteString(v);
}
void SyncString(netfw::SyncReader& s, std::string& v) {
  if (s.Includes(s.NextBit())) v = s.reader().ReadString();
}
}  // namespace

// The order here is the wire format: base class first, then the five fields exactly as
// DeserializeSyncVars reads them. A field added or moved on one side alone would shift the bits
// and bytes of those after it.
void PlayerInfo::SerializeSyncVars(netfw::SyncWriter& s) {
  NetworkBehaviour::SerializeSyncVars(s);
  SyncString(s, userId_);
  SyncString(s, username_);
  if (s.Includes(s.NextBit())) s.writer().WriteInt32(connectionId_);
  SyncString(s, profileImageId_);
  SyncString(s, orgRoleName_);
}

// A field whose bit is not included keeps its present value, so an update may carry only part of
// the record.
void PlayerInfo::DeserializeSyncVars(netfw::SyncReader& s) {
  NetworkBehaviour::DeserializeSyncVars(s);
  SyncString(s, userId_);
  SyncString(s, username_);
  if (s.Includes(s.NextBit())) connectionId_ = s.reader().ReadInt32();
  SyncString(s, profileImageId_);
  SyncString(s, orgRoleName_);
}

void PlayerInfo::Start() {
  // Player objects sit beside the input bridge's object (a root object when it has none);
  // without one they stay where they were made (the server's under the list's parent).
  if (auto* input = engine::EngineObject::FindFirstObjectByType<api::InputBridge>())
    transform()->SetParent(input->transform()->parent(), false);
  // This is where a player enters the list, on server and client alike. JoinRoutine and
  // AddBotPlayer spawn and announce a player but leave this step to its Start.
  if (PlayerManagerBridge* list = PlayerManagerBridge::Instance()) list->AddPlayer(this);
}

// On the server Init has made the voice source already. A pure client gets its fields by sync
// without Init, so it makes the source here.
void PlayerInfo::OnStartClient() {
  if (!isServer()) InitVoiceChat();
}

// The reference is set before the flag, so code that sees localPlayerReady as true also finds
// localPlayer.
void PlayerInfo::OnStartLocalPlayer() {
  if (PlayerManagerBridge* list = PlayerManagerBridge::Instance()) {
    list->localPlayer = object::Ref<PlayerInfo>(this);
    list->localPlayerReady = true;
  }
}

// Existing only searches for a list, so a player that stops after the list is gone does nothing.
void PlayerInfo::OnStopServer() {
  if (PlayerManagerBridge* list = PlayerManagerBridge::Existing()) list->HandlePlayerLeave(this);
}

void PlayerInfo::OnStopClient() {
  // A process that is both server and client handles the leave in OnStopServer; without this test
  // it could be announced twice.
  if (isServer()) return;
  if (PlayerManagerBridge* list = PlayerManagerBridge::Existing()) list->HandlePlayerLeave(this);
}

namespace {

netfw::NetworkServerObjects* ServerObjects() {
  netfw::NetworkManager* m = netfw::NetworkManager::singleton();
  return m ? m->serverObjects() : nullptr;
}

// How long a connection may take to be authenticated and ready before it is reported.
constexpr double kJoinReportSeconds = 10.0;

}  // namespace

PlayerManagerBridge* PlayerManagerBridge::Existing() {
  return engine::EngineObject::FindFirstObjectByType<PlayerManagerBridge>();
}

// The orchestrator and the clock are read once, here; changing those hooks later does not affect a
// list already awake. Without a clock hook the map keeps the clock it was built with.
void PlayerManagerBridge::Awake() {
  hasServerBootstrap_ = serverStartup != nullptr && serverStartup->Present();
  agones = orchestrator;
  if (reservationClock) agonesReservationMap = ReservationMap(reservationClock);
}

// The server routine needs both the server role and a startup hook that reports itself present;
// otherwise the list just holds players and answers lookups.
void PlayerManagerBridge::Start() {
  if (core::RunCore::IsServer() && hasServerBootstrap_) StartRoutine(ServerStart());
}

void PlayerManagerBridge::OnDestroy() {
  // The awaiting scripts get null, not a task that never ends.
  for (auto& [id, tasks] : std::exchange(pendingLookups_, {}))
    for (const auto& task : tasks) task->SetResult(object::Ref<PlayerInfo>());
  // server_ is set only when ServerStart goes on to subscribe, so the tokens are used just when
  // they belong to real subscriptions. The handlers capture this object and must be gone before it
  // is.
  if (server_) {
    server_->onTransportConnected -= connectedToken_;
    server_->onDisconnected -= disconnectedToken_;
    server_ = nullptr;
  }
}

// Waits frame by frame for the startup hook, then takes over the network server. Nothing is
// awaited between listing the present connections and subscribing to new ones, so no frame passes
// in which a connection could slip in between.
engine::Routine PlayerManagerBridge::ServerStart() {
  while (serverStartup == nullptr || !serverStartup->IsServerReady()) co_await engine::NextFrame{};
  netfw::NetworkManager* m = netfw::NetworkManager::singleton();
  netfw::NetworkServer* server = m ? m->server() : nullptr;
  if (server == nullptr) {
    Debug::LogError("[PlayerManagerBridge] the server is ready but no network server runs; no players will spawn");
    co_return;
  }
  // Connections that came before the server was ready first.
  std::vector<object::Ref<netfw::NetworkConnectionToClient>> existing;
  // The connections are copied first, so a join routine started in the next loop cannot disturb
  // the map being walked.
  for (const auto& [id, conn] : server->connections()) existing.push_back(conn);
  for (const auto& conn : existing) NetworkServer_OnConnected(conn.get());
  server_ = object::Ref<netfw::NetworkServer>(server);
  // The transport's connect, before the login: the join routine waits for both.
  connectedToken_ = server->onTransportConnected += [this](netfw::NetworkConnectionToClient* c) {
    NetworkServer_OnConnected(c);
  };
  disconnectedToken_ = server->onDisconnected += [this](netfw::NetworkConnectionToClient* c) {
    NetworkServer_OnDisconnected(c->connectionId());
  };
  if (serverStartup->IsAgonesEnvironment()) {
    if (agones != nullptr) {
      // The watch lasts for the life of the process and can outlast this object. The reference
      // keeps the memory valid, and IsAlive tells whether the engine has destroyed the object
      // meanwhile.
      object::Ref<PlayerManagerBridge> self(this);
      agones->WatchGameServer([self](const OrchestratorRecord& record) {
        if (engine::EngineObject::IsAlive(self.get())) self->OnGameServerRecord(record);
      });
      CleanAgonesReservationMap();
      UpdateAgonesPlayersList();
    } else {
      Debug::Log("No agones on player manager start");
    }
  }
}

void PlayerManagerBridge::NetworkServer_OnConnected(netfw::NetworkConnectionToClient* connection) {
  if (connection == nullptr) return;
  StartRoutine(JoinRoutine(object::Ref<netfw::NetworkConnectionToClient>(connection)));
}

// The reference is taken by value and so lives in the routine's own frame, which keeps the
// connection valid across the waits even when the server drops it.
engine::Routine PlayerManagerBridge::JoinRoutine(object::Ref<netfw::NetworkConnectionToClient> connection) {
  const std::int32_t connectionId = connection->connectionId();
  if (!playerPrefab) {
    Debug::LogWarning(fmt::format(
        "[PlayerManagerBridge] the player template is empty; cannot spawn a player for connection id {}", connectionId));
    co_return;
  }
  const double started = engine::Time::timeAsDouble();
  bool reported = false;
  while (!(connection->isAuthenticated() && connection->isReady())) {
    // A connection that closes never becomes ready: end instead of waiting for ever.
    if (!connection->isOpen()) {
      Debug::Log(fmt::format("[PlayerManagerBridge] connection id {} closed before it was authenticated and ready; "
                             "no player spawned",
                             connectionId));
      co_return;
    }
    // Reported once, and the routine goes on waiting: a connection that becomes ready after 12
    // seconds logs one error at about 10 and still gets its player.
    if (!reported && engine::Time::timeAsDouble() - started > kJoinReportSeconds) {
      reported = true;
      Debug::LogError(fmt::format("Failed to setup player for connection id {}: isAuthenticated={} isReady={}",
                                  connectionId, connection->isAuthenticated(), connection->isReady()));
    }
    co_await engine::NextFrame{};
  }
  netfw::NetworkServerObjects* objects = ServerObjects();
  if (objects == nullptr) {
    Debug::LogError(fmt::format("[PlayerManagerBridge] no server objects; no player for connection id {}", connectionId));
    co_return;
  }
  engine::SceneObject* obj = engine::Instantiate(playerPrefab.get(), transform()->parent());
  PlayerInfo* info = obj ? obj->GetComponent<PlayerInfo>() : nullptr;
  if (info == nullptr) {
    Debug::LogError("[PlayerManagerBridge] the player template has no PlayerInfo");
    if (obj) engine::EngineObject::Destroy(obj);
    co_return;
  }
  // The login data is looked up only after the wait, because it is stored under the connection id
  // during login. When there is none, Init is skipped and the player is spawned with the
  // template's own values.
  if (UserData* data = GetUserDataFromClientId(connectionId))
    info->Init(connectionId, data->uid, data->username, data->profileImageId, data->orgRoleName,
               data->fullTransferPacket);
  else
    Debug::Log("Missing UserData for " + connection->ToString());
  // On refusal the object belongs to no connection, so it is destroyed here and no event is
  // raised.
  if (!objects->AddPlayerForConnection(*connection, obj)) {
    engine::EngineObject::Destroy(obj);
    co_return;
  }
  // One record serves both events, so their listeners see the same values. OnPlayerAdded comes
  // before playerChanged, as it does for bots.
  object::Ref<PlayerInfoDto> dto = info->BuildDto();
  OnPlayerAdded.Raise(object::Value(dto));
  playerChanged.Raise(dto.get(), object::Value(true));
  if (core::RunCore::IsServer() && !core::RunCore::IsClient())
    Debug::Log(info->username() + " joined the server. orgRole: " + info->orgRoleName());
  if (agones == nullptr) co_return;
  // Awaited, its answer ignored (see UpdatePlayersListLoop on the named wait).
  auto appended = std::make_shared<bool>(false);
  // The flag is shared with the callback, so an answer that arrives after this routine has ended
  // still writes to valid memory. An answer given inside the call works too: the flag is already
  // true when the wait begins.
  engine::WaitUntil append([appended] { return *appended; });
  agones->AppendListValue(AGONES_PLAYERS_LIST_NAME, info->userId(), [appended](bool) { *appended = true; });
  co_await append;
}

// Tells a waiting lookup whether to go on. A running server knows its connections and its bots, so
// an id that is neither is hopeless. A pure client cannot see the server's connections and keeps
// hoping while it is active. A host is judged by the server's rule.
bool PlayerManagerBridge::MayStillAppear(std::int32_t connectionId) const {
  netfw::NetworkManager* m = netfw::NetworkManager::singleton();
  if (m == nullptr) return false;
  if (netfw::NetworkServer* server = m->server(); server != nullptr && server->active()) {
    if (server->FindConnection(connectionId) != nullptr) return true;
    // A bot has no connection, so it is found by its own map and counts only while its object
    // lives.
    auto bot = bots_.find(connectionId);
    return bot != bots_.end() && engine::EngineObject::IsAlive(bot->second.get());
  }
  netfw::NetworkClient* client = m->client();
  return client != nullptr && client->active();
}

// A player already in the list gives a finished task at once. Otherwise the task is queued, and
// LookupRoutine finishes it with the player, or with null when the id can no longer appear.
object::Ref<object::TaskOf<object::Ref<PlayerInfo>>> PlayerManagerBridge::GetPlayerInfoFromConnectionIdAsync(
    std::int32_t clientId) {
  auto task = object::MakeRef<object::TaskOf<object::Ref<PlayerInfo>>>();
  if (PlayerInfo* found = GetPlayerInfoByConnectionId(clientId)) {
    task->SetResult(object::Ref<PlayerInfo>(found));
    return task;
  }
  // Each waiting lookup costs a test every frame, and a client's wait lasts as long as
  // its connection: a script cannot pile up more than this many.
  std::size_t waiting = 0;
  // The limit covers the waiting lookups of every id together, so three tasks for id 5 and two for
  // id 9 count as five. The throw comes before the new task is stored and leaves the queue as it
  // was.
  for (const auto& [id, tasks] : pendingLookups_) waiting += tasks.size();
  if (waiting >= kMaxPendingLookups)
    throw std::runtime_error(fmt::format(
        "GetPlayerInfoFromConnectionIdAsync: {} lookups are already waiting (the limit)", kMaxPendingLookups));
  pendingLookups_[clientId].push_back(task);
  // One routine serves the whole queue. It ends when the queue empties, so a later lookup has to
  // start it again.
  if (lookupRoutine_.isDone()) lookupRoutine_ = StartRoutine(LookupRoutine());
  return task;
}

engine::Routine PlayerManagerBridge::LookupRoutine() {
  while (!pendingLookups_.empty()) {
    co_await engine::NextFrame{};
    for (auto it = pendingLookups_.begin(); it != pendingLookups_.end();) {
      PlayerInfo* found = GetPlayerInfoByConnectionId(it->first);
      if (found == nullptr && MayStillAppear(it->first)) {
        ++it;
        continue;
      }
      // The tasks are moved out and their entry erased before any result is set. A script that
      // resumes inside SetResult and asks for the same id then opens a new entry, which this pass
      // does not erase.
      const std::vector<object::Ref<object::TaskOf<object::Ref<PlayerInfo>>>> tasks = std::move(it->second);
      it = pendingLookups_.erase(it);
      for (const auto& task : tasks) task->SetResult(object::Ref<PlayerInfo>(found));
    }
  }
}

std::vector<object::Ref<PlayerInfoDto>> PlayerManagerBridge::GetPlayers() const {
  std::vector<object::Ref<PlayerInfoDto>> out;
  out.reserve(players.size());
  for (const object::Ref<PlayerInfo>& p : players) out.push_back(p->BuildDto());
  return out;
}

// Returns the first match or null. The pointer is not an owning one, so a caller that waits across
// frames should hold its own reference.
PlayerInfo* PlayerManagerBridge::GetPlayerInfoByConnectionId(std::int32_t connectionId) const {
  for (const object::Ref<PlayerInfo>& p : players)
    if (p->connectionId() == connectionId) return p.get();
  return nullptr;
}

// The same object is added once however often this is called; two different objects with equal
// user ids both stay.
void PlayerManagerBridge::AddPlayer(PlayerInfo* playerInfo) {
  if (playerInfo == nullptr) return;
  if (std::none_of(players.begin(), players.end(), [&](const auto& p) { return p.get() == playerInfo; }))
    players.emplace_back(playerInfo);
}

// The record is built while the player's fields are still at hand, and the player is off the list
// before the events fire, so a listener that calls GetPlayers no longer sees it. The events are
// raised even for a player that was not in the list.
void PlayerManagerBridge::HandlePlayerLeave(PlayerInfo* playerInfo) {
  if (playerInfo == nullptr) return;
  Debug::Log(playerInfo->username() + " disconnected.");
  object::Ref<PlayerInfoDto> dto = playerInfo->BuildDto();
  players.erase(std::remove_if(players.begin(), players.end(), [&](const auto& p) { return p.get() == playerInfo; }),
                players.end());
  playerRemoved.Raise(dto.get());
  playerChanged.Raise(dto.get(), object::Value(false));
}

// A second record for the same connection id replaces the first. NetworkServer_OnDisconnected
// removes it.
void PlayerManagerBridge::AddUserData(std::int32_t connectionId, UserData* userData) {
  _userData[connectionId] = object::Ref<UserData>(userData);
}

// The map owns the record, and a disconnect erases it, so the pointer is good for use at once but
// not across a wait.
UserData* PlayerManagerBridge::GetUserDataFromClientId(std::int32_t connectionId) const {
  auto it = _userData.find(connectionId);
  return it == _userData.end() ? nullptr : it->second.get();
}

// Outside an orchestrator everybody passes. Under one, a missing client refuses, and otherwise the
// task may finish later, when the answer comes. The environment variable decides only when no
// startup hook is set.
object::Ref<object::TaskOf<bool>> PlayerManagerBridge::ValidateAgonesReservation(const std::string& firebaseId) const {
  auto task = object::MakeRef<object::TaskOf<bool>>();
  const bool underOrchestrator =
      serverStartup != nullptr ? serverStartup->IsAgonesEnvironment() : std::getenv("AGONES_SDK_HTTP_PORT") != nullptr;
  if (!underOrchestrator) {
    task->SetResult(true);
  } else if (agones == nullptr) {
    Debug::LogError("[PlayerManagerBridge] reservations cannot be checked: no orchestrator client");
    task->SetResult(false);
  } else {
    // The list itself answers, not the map of sightings.
    agones->ListContains(AGONES_RESERVATIONS_LIST_NAME, firebaseId, [task](bool found) { task->SetResult(found); });
  }
  return task;
}

// As a set it holds a shared user id once, so that user stays present until the last of their
// players has left.
std::set<std::string> PlayerManagerBridge::PresentUserIds() const {
  std::set<std::string> ids;
  for (const object::Ref<PlayerInfo>& p : players)
    if (p) ids.insert(p->userId());  // a record without a user id counts as ""
  return ids;
}

// A record without a reservations list changes nothing, and ids missing from a list are not
// dropped here. Sightings leave the map only when CleanReservationsLoop forgets them.
void PlayerManagerBridge::OnGameServerRecord(const OrchestratorRecord& record) {
  auto it = record.lists.find(AGONES_RESERVATIONS_LIST_NAME);
  if (it != record.lists.end()) agonesReservationMap.Record(it->second);
}

void PlayerManagerBridge::CleanAgonesReservationMap() { StartRoutine(CleanReservationsLoop()); }
void PlayerManagerBridge::UpdateAgonesPlayersList() { StartRoutine(UpdatePlayersListLoop()); }

engine::Routine PlayerManagerBridge::CleanReservationsLoop() {
  for (;;) {
    try {
      // Thrown to the handler below, which logs it, so a missing client costs a warning per pass
      // and does not end the loop.
      if (agones == nullptr) throw std::runtime_error("no orchestrator client");
      object::Ref<PlayerManagerBridge> self(this);
      // Withdrawable returns its own vector, so an answer that arrives inside the delete call may
      // remove the id from the map while this loop runs. The deletes are not awaited; an id still
      // unanswered at the next pass is asked for again.
      for (const std::string& id : agonesReservationMap.Withdrawable(MAX_RESERVATION_TIME_SEC, PresentUserIds()))
        agones->DeleteListValue(AGONES_RESERVATIONS_LIST_NAME, id, [self, id](bool) {
          // Forgotten whatever the answer: a reservation still listed is seen again.
          if (engine::EngineObject::IsAlive(self.get())) self->agonesReservationMap.Forget(id);
        });
    } catch (const std::exception& e) {
      Debug::LogWarning(std::string("Error when cleaning reservation map:\n") + e.what());
    }
    // The wait stands outside the try block, so a failed pass pauses as long as a good one before
    // the next attempt.
    co_await engine::WaitForSecondsRealtime(static_cast<float>(kOrchestratorLoopSeconds));
  }
}

// Locals live at the routine's own scope and each wait is a named object: g++ 12 frees a
// block's locals early across a co_await on a temporary holding a lambda.
engine::Routine PlayerManagerBridge::UpdatePlayersListLoop() {
  // Both are shared with the callbacks, so an answer that comes late never writes into a destroyed
  // routine.
  auto answer = std::make_shared<std::optional<IOrchestratorLists::Values>>();
  auto deleted = std::make_shared<bool>(false);
  engine::WaitUntil answered([answer] { return answer->has_value(); });
  engine::WaitUntil deletion([deleted] { return *deleted; });
  std::vector<std::string> values;
  std::string error;
  for (;;) {
    error.clear();
    // Without this reset the wait below would see the previous pass's answer and go on at once
    // with old values.
    answer->reset();
    if (agones == nullptr) {
      error = "no orchestrator client";
    } else {
      agones->GetListValues(AGONES_PLAYERS_LIST_NAME, [answer](IOrchestratorLists::Values v) { *answer = std::move(v); });
      co_await answered;
      if (!(*answer)->values) {
        error = (*answer)->error.empty() ? "the players list could not be read" : (*answer)->error;
      } else {
        // Copied out, so the loop over the values does not depend on the shared answer across its
        // waits.
        values = *(*answer)->values;
        for (const std::string& value : values) {
          // Presence is asked afresh for each value, because players may join or leave while a
          // delete is awaited.
          if (PresentUserIds().count(value) != 0) continue;
          *deleted = false;
          // Either answer ends the wait. A value whose delete failed is still in the list and is
          // tried again on the next pass.
          agones->DeleteListValue(AGONES_PLAYERS_LIST_NAME, value, [deleted](bool) { *deleted = true; });
          co_await deletion;
        }
      }
    }
    if (!error.empty()) Debug::LogWarning("Error when updating active player list:\n" + error);
    co_await engine::WaitForSecondsRealtime(static_cast<float>(kOrchestratorLoopSeconds));
  }
}

// Returns the next bot id without taking it, or -1 when none is left. Staying below
// kFirstConnectionId keeps bot ids apart from the connection ids that begin there.
std::int32_t PlayerManagerBridge::PeekBotId() const {
  return botPlayerIdCounter < netfw::kFirstConnectionId ? botPlayerIdCounter : -1;
}

std::int32_t PlayerManagerBridge::AddBotPlayer(const std::string& username, const std::string& userId,
                                               const std::string& profilePictureId) {
  if (!playerPrefab) {
    Debug::LogWarning("[PlayerManagerBridge] the player template is empty; cannot add the bot " + username);
    return -1;
  }
  const std::int32_t id = PeekBotId();
  if (id < 0) {
    Debug::LogError(fmt::format("[PlayerManagerBridge] no bot ids left (bots take 1 to {})",
                                netfw::kFirstConnectionId - 1));
    return -1;
  }
  engine::SceneObject* bot = engine::Instantiate(playerPrefab.get(), transform()->parent());
  PlayerInfo* info = bot ? bot->GetComponent<PlayerInfo>() : nullptr;
  if (info == nullptr) {
    Debug::LogError("[PlayerManagerBridge] the player template has no PlayerInfo");
    return -1;
  }
  // The id is taken only now, so an attempt that failed above uses none up.
  ++botPlayerIdCounter;
  info->Init(id, userId, username, profilePictureId, "", "");
  // Remembered so that MayStillAppear lets a lookup wait for a bot that is spawned but has not yet
  // run its Start.
  bots_[id] = object::Ref<engine::SceneObject>(bot);
  // Spawned on every client, owned by no connection; without a running server the bot
  // stays on this process.
  if (netfw::NetworkServerObjects* objects = ServerObjects(); objects != nullptr && objects->server().active())
    objects->Spawn(bot);
  // Bots raise the same events as joining players, but their user id is not appended to the
  // orchestrator's players list.
  object::Ref<PlayerInfoDto> dto = info->BuildDto();
  OnPlayerAdded.Raise(object::Value(dto));
  playerChanged.Raise(dto.get(), object::Value(true));
  return id;
}

// Drops only the login data; the player itself leaves through OnStopServer. An id without data,
// such as a connection that closed before login, is passed over silently.
void PlayerManagerBridge::NetworkServer_OnDisconnected(std::int32_t connectionId) {
  auto it = _userData.find(connectionId);
  if (it == _userData.end()) return;
  Debug::Log("Cleaning up " + it->second->username + "'s connection.");
  _userData.erase(it);
}

// The first line gives the count and the numbering starts at 1, so two players make three lines
// and an empty list makes one.
std::vector<std::string> PlayerManagerBridge::PlayersCommandLines() const {
  std::vector<std::string> lines{fmt::format("Players ({}):", players.size())};
  int n = 0;
  for (const object::Ref<PlayerInfo>& p : players)
    lines.push_back(fmt::format("  {}. {} - connectionId: {}, userId: {}, orgRole: {}", ++n, p->username(),
                                p->connectionId(), p->userId(), p->orgRoleName()));
  return lines;
}

namespace {
// Plain fields are registered through these getters, with no setter beside them, which is what
// makes them read-only to scripts.
PlayerManagerBridge* Instance() { return PlayerManagerBridge::Instance(); }
std::string UserData_uid(const UserData& d) { return d.uid; }
std::string UserData_username(const UserData& d) { return d.username; }
std::string UserData_profileImageId(const UserData& d) { return d.profileImageId; }
std::string UserData_orgRoleName(const UserData& d) { return d.orgRoleName; }
std::string UserData_fullTransferPacket(const UserData& d) { return d.fullTransferPacket; }
std::int32_t PlayerInfoDto_connectionId(const PlayerInfoDto& d) { return d.connectionId; }
std::string PlayerInfoDto_userId(const PlayerInfoDto& d) { return d.userId; }
std::string PlayerInfoDto_username(const PlayerInfoDto& d) { return d.username; }
std::string PlayerInfoDto_profileImageId(const PlayerInfoDto& d) { return d.profileImageId; }
std::string PlayerInfoDto_orgRoleName(const PlayerInfoDto& d) { return d.orgRoleName; }
std::string PlayerInfoDto_transferPacket(const PlayerInfoDto& d) { return d.transferPacket; }
engine::SceneObject* PlayerInfoDto_gameObject(const PlayerInfoDto& d) { return d.gameObject.get(); }
}  // namespace

// Every context reads the records and the list and may add bots; the writers of the
// registry (user data, records, leaves, disconnects) are the platform's: a game script
// that could store user data could forge a player's organisation role.
void RegisterPlayerTypes() {
  netfw::RegisterNetfwTypes();  // the base type first
  // The function may be called repeatedly, as a test setup does; the types below are still defined
  // once per process.
  static std::once_flag once;
  std::call_once(once, [] {
    using object::LuauAPIAttribute;
    // MemberAttribute marks the member registered just before it, so a new member must not be put
    // between a protected one and its mark.
    const LuauAPIAttribute protectedOnly(core::ToInt(core::LuauContext::Protected));
    object::Module& m = object::DefineModule("Corvend.Net.Players");
    // Read-only to scripts: the login makes it.
    object::Register<UserData>(m, "Code.Players", "UserData")
        .Property<&UserData_uid>("uid")
        .Property<&UserData_username>("username")
        .Property<&UserData_profileImageId>("profileImageId")
        .Property<&UserData_orgRoleName>("orgRoleName")
        .Property<&UserData_fullTransferPacket>("fullTransferPacket")
        .MemberAttribute(protectedOnly)
        .Attribute(LuauAPIAttribute());
    // Only the transfer packet is limited to the protected context here; the other properties are
    // open to every context that can read the record.
    object::Register<PlayerInfoDto>(m, "Code.Players", "PlayerInfoDto")
        .Property<&PlayerInfoDto_connectionId>("connectionId")
        .Property<&PlayerInfoDto_userId>("userId")
        .Property<&PlayerInfoDto_username>("username")
        .Property<&PlayerInfoDto_profileImageId>("profileImageId")
        .Property<&PlayerInfoDto_orgRoleName>("orgRoleName")
        .Property<&PlayerInfoDto_transferPacket>("transferPacket")
        .MemberAttribute(protectedOnly)
        .Property<&PlayerInfoDto_gameObject>("gameObject")
        .Attribute(LuauAPIAttribute());
    object::Register<PlayerInfo>(m, "Code.Players", "PlayerInfo")
        .Base<netfw::NetworkBehaviour>()
        .Constructor<>()
        .Property<&PlayerInfo::userId>("userId")
        .Property<&PlayerInfo::username>("username")
        .Property<&PlayerInfo::connectionId>("connectionId")
        .Property<&PlayerInfo::profileImageId>("profileImageId")
        .Property<&PlayerInfo::orgRoleName>("orgRoleName")
        .Property<&PlayerInfo::transferPacket>("transferPacket")
        .MemberAttribute(protectedOnly)
        .Property<&PlayerInfo::voiceChatAudioSource>("voiceChatAudioSource")
        .Method<&PlayerInfo::IsInGameOrg>("IsInGameOrg")
        .Method<&PlayerInfo::BuildDto>("BuildDto")
        .Attribute(LuauAPIAttribute());
    // No constructor: scripts cannot add a player list of their own for Instance to find.
    object::Register<PlayerManagerBridge>(m, "Code.Players", "PlayerManagerBridge")
        .Base<engine::Behaviour>()
        .Property<&Instance>("Instance")
        .Field<&PlayerManagerBridge::localPlayer>("localPlayer")
        .MemberAttribute(protectedOnly)
        .Field<&PlayerManagerBridge::localPlayerReady>("localPlayerReady")
        .MemberAttribute(protectedOnly)
        .Event<&PlayerManagerBridge::OnPlayerAdded>("OnPlayerAdded", {"playerInfo"})
        .Event<&PlayerManagerBridge::playerRemoved>("playerRemoved", {"playerInfo"})
        .Event<&PlayerManagerBridge::playerChanged>("playerChanged", {"playerInfo", "entered"})
        .Method<&PlayerManagerBridge::GetPlayers>("GetPlayers")
        .Method<&PlayerManagerBridge::GetPlayerInfoByConnectionId>("GetPlayerInfoByConnectionId", {"connectionId"})
        .Method<&PlayerManagerBridge::GetPlayerInfoFromConnectionIdAsync>("GetPlayerInfoFromConnectionIdAsync",
                                                                          {"clientId"})
        .Method<&PlayerManagerBridge::GetUserDataFromClientId>("GetUserDataFromClientId", {"connectionId"})
        .Method<&PlayerManagerBridge::AddPlayer>("AddPlayer", {"playerInfo"})
        .MemberAttribute(protectedOnly)
        .Method<&PlayerManagerBridge::HandlePlayerLeave>("HandlePlayerLeave", {"playerInfo"})
        .MemberAttribute(protectedOnly)
        .Method<&PlayerManagerBridge::AddUserData>("AddUserData", {"connectionId", "userData"})
        .MemberAttribute(protectedOnly)
        .Method<&PlayerManagerBridge::NetworkServer_OnConnected>("NetworkServer_OnConnected", {"connection"})
        .MemberAttribute(protectedOnly)
        .Method<&PlayerManagerBridge::NetworkServer_OnDisconnected>("NetworkServer_OnDisconnected", {"connectionId"})
        .MemberAttribute(protectedOnly)
        .Method<&PlayerManagerBridge::ValidateAgonesReservation>("ValidateAgonesReservation", {"firebaseId"})
        .Method<&PlayerManagerBridge::AddBotPlayer>("AddBotPlayer", {"username", "userId", "profilePictureId"})
        .Attribute(LuauAPIAttribute());
  });
}

}  // namespace corvend::net
