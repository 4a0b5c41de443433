#pragma once
// The game server's start-up component: its data, the four events other parts subscribe
// to, the orchestrator test, the allocation intake (what a game-server record's
// annotations say this server runs) and the exit path (the scripts' exit handlers, the
// one-hour limit, one shutdown notice to the orchestrator). The start-up procedure
// (listening, connecting, the package load, the failure path) sits above the networking
// layer and fills the hooks; without it nothing sets isServerReady but the process that
// holds the component.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/corvend_package.h"
#include "platform/agones/game_server.h"
#include "platform/engine/routine.h"
#include "platform/engine/component.h"
#include "platform/object/event.h"

namespace corvend::agones {
class SdkClient;
}

namespace corvend::content {

class ServerContext;

// The orchestrator's game-server record as the platform's scripts see it (theirs alone:
// its annotations hold the server's token).
class GameServerRecord final : public object::Object {
  CORVEND_OBJECT(GameServerRecord)

 public:
  GameServerRecord() = default;
  explicit GameServerRecord(agones::GameServer r) : record(std::move(r)) {}
  agones::GameServer record;

  std::string name() const { return record.objectMeta.name; }
  std::string state() const { return record.status.state; }
  bool HasAnnotation(const std::string& key) const { return record.objectMeta.annotations.count(key) > 0; }
  // "" when absent.
  std::string GetAnnotation(const std::string& key) const;
  bool HasLabel(const std::string& key) const { return record.objectMeta.labels.count(key) > 0; }
  std::string GetLabel(const std::string& key) const;
};

class ServerBootstrap final : public engine::Behaviour {
  CORVEND_OBJECT(ServerBootstrap)

 public:
  // Allocation annotations.
  static constexpr const char* kGameIdKey = "GameId";
  static constexpr const char* kJwtKey = "JWT";
  static constexpr const char* kRequiredPackagesKey = "RequiredPackages";
  static constexpr const char* kServerIdKey = "ServerId";
  static constexpr const char* kGameAssetVersionKey = "GameAssetVersion";
  static constexpr const char* kGameCodeVersionKey = "GameCodeVersion";
  static constexpr const char* kGamePublishVersionKey = "GamePublishVersion";
  static constexpr const char* kGameSceneIdKey = "GameSceneId";
  static constexpr const char* kShareCodeKey = "ShareCode";
  static constexpr const char* kOrganizationIdKey = "OrganizationId";
  static constexpr const char* kCodeSuffix = "_code";
  static constexpr const char* kNullRecordLine = "Agones GameServer is null. Ignoring.";
  static constexpr const char* kServerIdMissing = "ServerId not found.";
  static constexpr const char* kShutdownLabel = "MarkedForShutdown";
  static constexpr const char* kShutdownLabelLine = "Found \"MarkedForShutdown\" label!";
  static constexpr const char* kInvokingHandlersLine = "Invoking OnProcessExit handlers.";
  static constexpr const char* kAlreadyShutDownLine =
      "Agones Shutdown already triggered when invoking OnProcessExit. TS Handlers will not be called.";
  static constexpr const char* kExitLimitLine = "OnProcessExit handlers did not complete after 1 hour. Shutting down.";
  static constexpr const char* kShutdownStartedLine = "Bootstrap Shutdown() started.";
  static constexpr const char* kShutdownEarlyLine =
      "Shutdown() was called before InvokeOnProcessExit(). TS handlers will not be fired.";
  static constexpr const char* kQuitNoticeLine = "[Corvend]: Application quit notice received.";
  static constexpr const char* kShutdownSentLine = "Sent Agones Shutdown notification.";
  static constexpr float kExitLimitSeconds = 3600.0f;

  // What the start-up and the services fill in. Each may be empty.
  struct Hooks {
    // Sees every non-null record first (the shutdown label); true ends the intake there.
    std::function<bool(ServerBootstrap&, const agones::GameServer&)> label;
    // The server's token is known: release the backend calls waiting for one.
    std::function<void(const std::string& token)> tokenSet;
    // The allocation is taken: load the game from these private files and code archive.
    std::function<void(ServerBootstrap&, const std::vector<RemoteBundleFile>& files, const std::string& codeArchiveUrl)>
        load;
    // The component started in a server process: the start-up procedure.
    std::function<void(ServerBootstrap&)> start;
    // An allocation that cannot be started (a required annotation missing or malformed):
    // the failure path, with the reason for the log.
    std::function<void(ServerBootstrap&, const std::string& reason)> startFailed;
  };
  static inline Hooks hooks;

  // The annotation's JSON array, read as the member "packages" of a wrapping object
  // (`wrapped` receives that text). Throws std::invalid_argument for an annotation that is
  // not one JSON value or holds a malformed entry.
  static std::vector<RequiredPackageDto> ParseRequiredPackages(std::string_view annotation,
                                                               std::string* wrapped = nullptr);

  // The watch callback: acts on the shutdown label once, then takes the allocation from
  // the first record that carries it.
  void OnGameServerChange(const agones::GameServer* record);
  const agones::GameServer* GetGameServer() const { return hasGameServer_ ? &gameServer : nullptr; }
  // The two as the platform's scripts call them: a copy of the last record (null before
  // the first), and a record handed in (null takes the null-record path).
  object::Ref<GameServerRecord> GetGameServerForScripts() const;
  void OnGameServerChangeFromScripts(GameServerRecord* record);

  // The orchestrator's agent sets it (any value) in the environment of a game server.
  static constexpr const char* kAgonesPortVariable = "AGONES_SDK_HTTP_PORT";

  StartupConfig startupConfig;
  std::string overrideGameBundleId;
  std::string overrideGameBundleVersion;
  std::string corvendJWT;
  bool allocatedByAgones = false;
  std::string _joinCode;
  std::string gameId;
  std::string serverId;
  std::string organizationId;
  bool isShutdownEventTriggered = false;
  bool isAgonesShutdownTriggered = false;
  bool isShutdownComplete = false;
  bool isServerReady = false;
  bool isStartupConfigReady = false;
  bool processedMarkedForDeletion = false;
  agones::GameServer gameServer;
  // The allocation's private server bundles and code archive, as handed to the load.
  std::vector<RemoteBundleFile> privateBundleFiles;
  std::string codeArchiveUrl;

  object::Event<> OnStartLoadingGame;
  object::Event<> OnServerReady;
  object::Event<> OnStartupConfigReady;
  object::Event<> onProcessExit;

  static bool IsAgonesEnvironment();
  std::string GetJoinCode() const { return _joinCode; }

  // The exit path. InvokeOnProcessExit starts the scripts' exit handlers once (quitting at
  // once when none is subscribed, or when the scripts have already finished); Shutdown is
  // the scripts' "done", which quits. The one-hour timer quits whatever the handlers do.
  void InvokeOnProcessExit();
  void Shutdown();
  void FinishedSetup() {}

  // The orchestrator SDK of the scene object (its SDK component's client); null where the
  // process does not run under the orchestrator. The quit notice sends its one shutdown.
  agones::SdkClient* agones = nullptr;
  // The scene object's networked ids for clients (may be null).
  ServerContext* serverContext = nullptr;

  // The first in the loaded scenes, or null.
  static ServerBootstrap* Find();

 protected:
  void Awake() override { isServerReady = false; }
  void Start() override;
  void OnApplicationQuit() override;

 private:
  void TakeAllocation(const std::map<std::string, std::string>& annotations);
  engine::Routine ExitTimer();
  bool hasGameServer_ = false;
};

void RegisterServerBootstrap();

}  // namespace corvend::content
