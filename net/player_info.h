#pragma once
// The per-player record and the player list. PlayerInfo holds who a player is and writes
// its synchronised fields in the sync format (full state, or a change mask and the
// changed fields); PlayerManagerBridge keeps the records known on this machine, the
// login's user data, bots and the join and leave events.
//
// Not here yet: the networked object under PlayerInfo (spawning on the clients, the
// framework's start and stop callbacks) and so the server's join routine and the
// orchestrator's lists; see the README.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/singleton.h"
#include "platform/engine/component.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network_writer.h"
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

class PlayerInfo final : public engine::Behaviour {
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
  void SetUserId(const std::string& v) { Set(userId_, v, kUserIdBit); }
  void SetUsername(const std::string& v) { Set(username_, v, kUsernameBit); }
  void SetConnectionId(std::int32_t v);
  void SetProfileImageId(const std::string& v) { Set(profileImageId_, v, kProfileImageIdBit); }
  void SetOrgRoleName(const std::string& v) { Set(orgRoleName_, v, kOrgRoleNameBit); }

  // The voice audio source on a child object named username + "_VoiceChatAudioSource";
  // made once.
  void InitVoiceChat();
  bool IsInGameOrg() const { return !orgRoleName_.empty(); }
  object::Ref<PlayerInfoDto> BuildDto() const;

  // Sync format. Full state: the five fields in order. Change: the uint64 dirty mask,
  // then the fields whose bit is set, in order. Reading a change applies exactly those.
  std::uint64_t dirtyMask() const { return dirty_; }
  void ClearDirty() { dirty_ = 0; }
  void SerializeSyncVars(netfw::NetworkWriter& w, bool initialState) const;
  void DeserializeSyncVars(netfw::NetworkReader& r, bool initialState);

 protected:
  // Goes below the parent of the input bridge's object and joins the player list.
  void Start() override;

 private:
  void Set(std::string& field, const std::string& v, std::uint64_t bit) {
    if (field == v) return;
    field = v;
    dirty_ |= bit;
  }

  std::string userId_, username_, profileImageId_, orgRoleName_, transferPacket_;
  std::int32_t connectionId_ = 0;
  std::uint64_t dirty_ = 0;
  object::Ref<engine::AudioSource> voiceChatAudioSource_;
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
  // Outside the orchestrator every user may join. Under it the reservation list is the
  // orchestrator bridge's, which is not built yet: the answer is false, so nobody
  // passes unchecked.
  bool ValidateAgonesReservation(const std::string& firebaseId) const;
  // The bot's id, or -1 (logged) once the bot ids are used up. Needs playerPrefab.
  std::int32_t AddBotPlayer(const std::string& username, const std::string& userId,
                            const std::string& profilePictureId);
  // The framework's server disconnect: forgets the connection's user data.
  void NetworkServer_OnDisconnected(std::int32_t connectionId);

  // The "players" command's lines.
  std::vector<std::string> PlayersCommandLines() const;
  // The next bot id without taking it; -1 when none is left.
  std::int32_t PeekBotId() const;

 private:
  std::map<std::int32_t, object::Ref<UserData>> _userData;
  std::int32_t botPlayerIdCounter = kFirstBotId;
};

void RegisterPlayerTypes();

}  // namespace corvend::net
