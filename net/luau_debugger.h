#pragma once
// The game server's script diagnostics for its clients: a networked component of
// "CoreScene" (placed in the scene on both sides) that synchronises the server's plugin
// version, bytecode versions, build hash and count of script-referenced engine objects,
// and answers two requests from any authenticated client: a memory breakdown of one
// script context (kept per context in a synchronised dictionary) and a listing of the
// engine objects one context holds (a synchronised text each client logs when it
// changes).
//
// Wire form (synchronised variables): full state = plugin version (string), bytecode
// versions (Min, Max, Target as int32), build hash (string), object listing (string),
// object count (uint64), then the dictionary's full state; a change is the dirty mask,
// then each part whose bit is set, in bit order 1, 2, 4, 8, 16, 32 (the dictionary).

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "core/luau_context.h"
#include "net/network_codecs.h"
#include "platform/netfw/network_identity.h"
#include "platform/netfw/remote_calls.h"
#include "plugin/luau_plugin.h"

namespace corvend::net {

class CorvendLuauDebugger final : public netfw::NetworkBehaviour {
  CORVEND_OBJECT(CorvendLuauDebugger)

 public:
  static constexpr const char* kObjectName = "CorvendLuauDebugger";
  // Its id in "CoreScene", the same in every process (scene-placed objects are matched by it).
  static constexpr std::int64_t kSceneFileId = netfw::StableHash32("CoreScene/CorvendLuauDebugger");
  // Seconds between two breakdowns of one context, and between two listings of one
  // context for one connection.
  static constexpr double MinServerMemDumpUpdateInterval = 1.0;

  static constexpr std::uint64_t kPluginVersionBit = 1, kBytecodeVersionBit = 2, kPlayerVersionBit = 4,
                                 kObjectsDebugStringBit = 8, kEngineObjectsBit = 16, kMemDumpBit = 32;

  // The build hash the server publishes; the composing program fills it.
  static inline std::function<std::string()> versionHash;

  CorvendLuauDebugger();

  // Makes the component's object in the scene being built (identity and component).
  static CorvendLuauDebugger* CreateInScene();
  // The component of the loaded scenes (also while a client holds it unspawned), or null.
  static CorvendLuauDebugger* Instance();

  // Synchronised values (the server's once the initial state arrived; before that this
  // process's own plugin values and an empty build hash).
  const std::string& luauPluginVersion() const { return luauPluginVersion_; }
  const LuauBytecodeVersion& bytecodeVersion() const { return bytecodeVersion_; }
  const std::string& serverPlayerVersion() const { return serverPlayerVersion_; }
  const std::string& luauObjectsDebugString() const { return luauObjectsDebugString_; }
  std::uint64_t ServerEngineObjects() const { return serverEngineObjects_; }
  // Per context, the server VM's last memory breakdown. onChange reports each entry a
  // client receives after the initial state.
  netfw::SyncDictionary<core::LuauContext, MemoryDumpItemList> ServerMemDump{this, kMemDumpBit};

  // Requests to the server (a remote call from a client; run in place on the server).
  void FetchServerMemoryDump(core::LuauContext context);
  void FetchServerLuauInstanceIds(core::LuauContext context);
  // The object listing of a context in this process.
  static std::string FetchLuauEngineInstanceIds(core::LuauContext context);

  // The remote calls' bodies (server). `sender` is null for a call made on the server.
  void CmdFetchServerMemoryDump(netfw::NetworkConnectionToClient* sender, std::int32_t context);
  void CmdFetchServerLuauInstanceIds(netfw::NetworkConnectionToClient* sender, std::int32_t context);
  static const netfw::Command<CorvendLuauDebugger, std::int32_t> kFetchServerMemoryDump;
  static const netfw::Command<CorvendLuauDebugger, std::int32_t> kFetchServerLuauInstanceIds;

  void OnStartServer() override;
  void SerializeSyncVars(netfw::SyncWriter& s) override;
  void DeserializeSyncVars(netfw::SyncReader& s) override;

 private:
  void SetLuauObjectsDebugString(std::string text);
  void OnLuauObjectsDebugStringChanged(const std::string& text);
  static double Now();

  std::string luauPluginVersion_;
  LuauBytecodeVersion bytecodeVersion_{};
  std::string serverPlayerVersion_;
  std::string luauObjectsDebugString_;
  std::uint64_t serverEngineObjects_ = 0;
  // Server: unscaled time of the last breakdown per context (Game, Protected); a server
  // in its first second serves one too.
  std::array<double, 2> lastServerMemDumpUpdate_{-std::numeric_limits<double>::infinity(),
                                                 -std::numeric_limits<double>::infinity()};
  // Server: unscaled time of each connection's last listing per context (-1: the server).
  std::map<int, std::array<double, 2>> lastListingByConnection_;
};

void RegisterLuauDebugger();

}  // namespace corvend::net
