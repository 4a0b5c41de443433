#pragma once
// The per-player record and the player list. PlayerInfo is the networked record of one
// player (or bot) on the server and every client: the server fills it, the framework
// copies its synchronised fields (full state, or a change mask and the changed fields).
// PlayerManagerBridge keeps the records known on this machine, the login's user data,
// spawns a player for each connection once it is authenticated and ready, makes bots
// and raises the join and leave events.
//
// Under the orchestrator the list also keeps the game-server record's "players" list in
// step with the players present and withdraws reservations nobody took up.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/singleton.h"
#include "net/orchestrator_lists.h"
#include "platform/engine/component.h"
#include "platform/engine/routine.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_identity.h"
#include "platform/netfw/network_writer.h"
#include "platform/object/task.h"
#include "platform/object/event.h"
#include "platform/object/object.h"
#include "platform/object/value.h"

namespace corvend::engine {
class AudioSource;
}

namespace corvend::net {

// What the login learns about a joining user, held until the player object exists.
class UserData final : public object::Object {
  CORVEND_OBJECT(UserData)

 public:
  std::string uid;
  std::string username;
  std::string profileImageId;
  std::string orgRoleName;
  std::string fullTransferPacket;
};

// The plain copy of a record that scripts and events receive.
class PlayerInfoDto final : public object::Object {
  CORVEND_OBJECT(PlayerInfoDto)

 public:
  std::int32_t connectionId = 0;
  std::string userId;
  std::string username;
  std::string profileImageId;
  std::string orgRoleName;
  std::string transferPacket;
  object::Ref<engine::SceneObject> gameObject;
};

class PlayerInfo final : public netfw::NetworkBehaviour {
  CORVEND_OBJECT(PlayerInfo)

 public:
  // Dirty bits of the synchronised fields, in their order.
  static constexpr std::uint64_t kUserIdBit = 1, kUsernameBit = 2, kConnectionIdBit = 4, kProfileImageIdBit = 8,
                                 kOrgRoleNameBit = 16;

  const std::string& userId() const { return userId_; }
  const std::string& username() const { return username_; }
  std::int32_t connectionId() const { return connectionId_; }
  const std::string& profileImageId() const { return profileImageId_; }
  const std::string& orgRoleName() const { return orgRoleName_; }
  const std::string& transferPacket() const { return transferPacket_; }
  engine::AudioSource* voiceChatAudioSource() const { return voiceChatAudioSource_.get(); }

  // Server: names the object "Player_" + username, sets the synchronised fields (each
  // marks its bit only when the value changes), keeps the transfer packet and creates
  // the voice audio source (once).
  void Init(std::int32_t connectionId, const std::string& userId, const std::string& username,
            const std::string& profileImageId, const std::string& orgRoleName, const std::string& transferPacket);
  // Setters of the synchronised fields.
  void SetUserId(const std::string& v) { SetSyncVar(userId_, v, kUserIdBit); }
  void SetUsername(const std::string& v) { SetSyncVar(username_, v, kUsernameBit); }
  void SetConnectionId(std::int32_t v) { SetSyncVar(connectionId_, v, kConnectionIdBit); }
  void SetProfileImageId(const std::string& v) { SetSyncVar(profileImageId_, v, kProfileImageIdBit); }
  void SetOrgRoleName(const std::string& v) { SetSyncVar(orgRoleName_, v, kOrgRoleNameBit); }

  // The voice audio source on a child object named username + "_VoiceChatAudioSource";
  // made once.
  void InitVoiceChat();
  bool IsInGameOrg() const { return !orgRoleName_.empty(); }
  object::Ref<PlayerInfoDto> BuildDto() const;

  // Sync format. Full state: the five fields in order. Change: the uint64 dirty mask
  // (the framework writes it), then the fields whose bit is set, in order. Reading a
  // change applies exactly those; a client marks nothing dirty.
  void SerializeSyncVars(netfw::SyncWriter& s) override;
  void DeserializeSyncVars(netfw::SyncReader& s) override;

  // A pure client makes the voice source once the user name has arrived.
  void OnStartClient() override;
  void OnStartLocalPlayer() override;
  // The departure, reported once per process: by the server's stop on a server (a host
  // included), by the client's stop on a pure client.
  void OnStopServer() override;
  void OnStopClient() override;

 protected:
  // Goes below the parent of the input bridge's object and joins the player list.
  void Start() override;

 private:
  std::string userId_, username_, profileImageId_, orgRoleName_, transferPacket_;
  std::int32_t connectionId_ = 0;
  object::Ref<engine::AudioSource> voiceChatAudioSource_;
};

// What the player list needs of the game server's start-up component, which another
// subsystem owns: the program (or a test host) installs an adapter here.
class IServerStartup {
 public:
  virtual ~IServerStartup() = default;
  // Whether the loaded scenes hold the start-up component.
  virtual bool Present() = 0;
  virtual bool IsServerReady() = 0;
  virtual bool IsAgonesEnvironment() = 0;
};

class PlayerManagerBridge final : public core::Singleton<PlayerManagerBridge> {
  CORVEND_OBJECT(PlayerManagerBridge)

 public:
  // Game scripts use it as an object: it sits under "GameReadAccess" in the core scene.
  static constexpr bool kOpenToGameScripts = true;
  static constexpr const char* AGONES_PLAYERS_LIST_NAME = "players";
  static constexpr const char* AGONES_RESERVATIONS_LIST_NAME = "reservations";
  static constexpr const char* AGONES_RESERVATION_FILL_PREFIX = "::";
  static constexpr double MAX_RESERVATION_TIME_SEC = 300.0;
  static constexpr const char* kPlayersCommand = "players";
  static constexpr const char* kPlayersHelp = "List all connected players";
  // Bots take the ids from 1 up to just below the first id of a remote connection.
  static constexpr std::int32_t kFirstBotId = 1;
  // Lookups of GetPlayerInfoFromConnectionIdAsync that may wait at one time.
  static constexpr std::size_t kMaxPendingLookups = 1024;

  object::Ref<engine::SceneObject> playerPrefab;
  object::Ref<PlayerInfo> localPlayer;
  bool localPlayerReady = false;
  std::vector<object::Ref<PlayerInfo>> players;

  // (PlayerInfoDto), (PlayerInfoDto), (PlayerInfoDto, boxed bool entered).
  object::Event<object::Value> OnPlayerAdded;
  object::Event<PlayerInfoDto*> playerRemoved;
  object::Event<PlayerInfoDto*, object::Value> playerChanged;

  std::vector<object::Ref<PlayerInfoDto>> GetPlayers() const;
  PlayerInfo* GetPlayerInfoByConnectionId(std::int32_t connectionId) const;
  void AddPlayer(PlayerInfo* playerInfo);
  void HandlePlayerLeave(PlayerInfo* playerInfo);
  void AddUserData(std::int32_t connectionId, UserData* userData);
  UserData* GetUserDataFromClientId(std::int32_t connectionId) const;
  // Outside the orchestrator every user may join (true at once). Under it: whether the
  // orchestrator's list "reservations" holds the user id (false when the call fails or no
  // orchestrator client is installed, so nobody passes unchecked).
  object::Ref<object::TaskOf<bool>> ValidateAgonesReservation(const std::string& firebaseId) const;
  // The bot's id, or -1 (logged) once the bot ids are used up. Needs playerPrefab.
  std::int32_t AddBotPlayer(const std::string& username, const std::string& userId,
                            const std::string& profilePictureId);
  // The framework's server connect: starts the connection's join routine, which spawns
  // its player once it is authenticated and ready (or ends, logged, when it closes first).
  void NetworkServer_OnConnected(netfw::NetworkConnectionToClient* connection);
  // The framework's server disconnect: forgets the connection's user data.
  void NetworkServer_OnDisconnected(std::int32_t connectionId);
  // Completes with the record once it is in the list (tested once per frame), or with
  // null once nothing can bring it: on a server when it holds no connection and no bot
  // of that id, on a client once it is disconnected. Throws std::runtime_error once
  // kMaxPendingLookups are waiting.
  object::Ref<object::TaskOf<object::Ref<PlayerInfo>>> GetPlayerInfoFromConnectionIdAsync(std::int32_t clientId);

  // The start-up component's view, shared by every list of the process (null: none).
  static inline IServerStartup* serverStartup = nullptr;
  // The orchestrator's lists, installed by the program (null: none); each list takes it as
  // its `agones` when it wakes.
  static inline IOrchestratorLists* orchestrator = nullptr;
  // The clock reservations age on (null: the monotonic clock); for tests.
  static inline ReservationMap::Clock reservationClock;
  IOrchestratorLists* agones = nullptr;

  // The two orchestrator loops, each for the life of the list: withdraw reservations
  // nobody took up within MAX_RESERVATION_TIME_SEC, and drop "players" entries of users
  // who left; a pass that fails is logged and the next comes 30 s later.
  void CleanAgonesReservationMap();
  void UpdateAgonesPlayersList();
  // The watch on the game-server record: records the reservations first seen.
  void OnGameServerRecord(const OrchestratorRecord& record);
  const ReservationMap& reservations() const { return agonesReservationMap; }
  static constexpr double kOrchestratorLoopSeconds = 30.0;
  // The list of the loaded scenes, never made by the lookup (for the leave paths, which
  // can run while scenes are torn down).
  static PlayerManagerBridge* Existing();

  // The "players" command's lines.
  std::vector<std::string> PlayersCommandLines() const;
  // The next bot id without taking it; -1 when none is left.
  std::int32_t PeekBotId() const;

 protected:
  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  engine::Routine ServerStart();
  engine::Routine JoinRoutine(object::Ref<netfw::NetworkConnectionToClient> connection);
  engine::Routine LookupRoutine();
  engine::Routine CleanReservationsLoop();
  engine::Routine UpdatePlayersListLoop();
  std::set<std::string> PresentUserIds() const;
  // Whether anything on this process can still bring the record of that id.
  bool MayStillAppear(std::int32_t connectionId) const;

  std::map<std::int32_t, object::Ref<UserData>> _userData;
  ReservationMap agonesReservationMap;
  std::int32_t botPlayerIdCounter = kFirstBotId;
  bool hasServerBootstrap_ = false;
  // The waiting GetPlayerInfoFromConnectionIdAsync tasks by id, tested once per frame by
  // one routine.
  std::map<std::int32_t, std::vector<object::Ref<object::TaskOf<object::Ref<PlayerInfo>>>>> pendingLookups_;
  engine::RoutineHandle lookupRoutine_;
  // Bots' objects by id: a bot counts as present while its object lives.
  std::map<std::int32_t, object::Ref<engine::SceneObject>> bots_;
  object::Ref<netfw::NetworkServer> server_;
  engine::EventToken connectedToken_{}, disconnectedToken_{};
};

void RegisterPlayerTypes();

}  // namespace corvend::net
