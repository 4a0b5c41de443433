#pragma once
// Shared by the object tests and their peer program: a networked behaviour with synced
// fields and a dictionary, templates, a scene with a placed object, and the control
// message the tests drive the peer's server with.

#include <string>
#include <vector>

#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network_objects.h"
#include "platform/netfw/remote_calls.h"

namespace corvend::netfw::testing {

inline constexpr std::string_view kCratePath = "assets/tests/crate.prefab";
inline constexpr std::string_view kPlayerPath = "assets/tests/player.prefab";
inline constexpr std::string_view kArenaPath = "scenes/tests/arena.scene";
inline constexpr std::int64_t kBeaconFileId = 42;

// Logs its hooks and field changes into a process-wide list.
class Counter : public NetworkBehaviour {
  CORVEND_OBJECT(Counter)

 public:
  std::int32_t score = 0;
  std::string label;
  SyncDictionary<std::string, std::int32_t> items{this, 4};

  void SetScore(std::int32_t v);
  void SetLabel(std::string v) { SetSyncVar(label, std::move(v), 2); }

  void SerializeSyncVars(SyncWriter& s) override;
  void DeserializeSyncVars(SyncReader& s) override;
  void OnStartServer() override;
  void OnStopServer() override;
  void OnStartClient() override;
  void OnStopClient() override;
  void OnStartLocalPlayer() override;
  void OnStartAuthority() override;

  // Remote calls.
  void CmdAdd(std::int32_t n) { SetScore(score + n); }
  void CmdAnyone(NetworkConnectionToClient* sender, std::string text);
  void TargetHello(std::string text);
  void RpcPing(std::int32_t n);
  void RpcNotOwner(std::int32_t n);
  static const Command<Counter, std::int32_t> kCmdAdd;
  static const Command<Counter, std::string> kCmdAnyone;
  static const TargetRpc<Counter, std::string> kTargetHello;
  static const ClientRpc<Counter, std::int32_t> kRpcPing;
  static const ClientRpc<Counter, std::int32_t> kRpcNotOwner;
};
// A second behaviour, so that a bad part of one shows the other still applies.
class Tag : public NetworkBehaviour {
  CORVEND_OBJECT(Tag)

 public:
  std::string text;
  void SetText(std::string v) { SetSyncVar(text, std::move(v), 1); }
  void SerializeSyncVars(SyncWriter& s) override { s.Field(text); }
  void DeserializeSyncVars(SyncReader& s) override { s.Field(text); }
};

std::vector<std::string>& Events();
int Count(std::string_view event);

// The templates: a crate (Counter, Tag) and a player (Counter), registered by path.
void MakeTemplates();
// A loaded scene at kArenaPath with one placed object "Beacon" (identity + Counter),
// file id kBeaconFileId.
engine::Scene MakeArena();

// Test control of the peer's server: op and arguments.
struct Control {
  static constexpr std::string_view kTypeName = "Tests.Netfw.Control";
  std::string op;
  std::string key;
  std::int32_t value = 0;
};
void RegisterControl();
// Registers Counter and Tag (copies of templates are made by registered type).
void RegisterTestTypes();

}  // namespace corvend::netfw::testing
