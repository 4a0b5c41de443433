#pragma once
// The game server's start-up component. What stands so far: its data, the four events
// other parts subscribe to, the orchestrator test and the allocation intake (what a
// game-server record's annotations say this server runs). The rest of the start-up
// (listening, connecting, the package load, the exit path) comes with the game-server
// start-up, which fills the intake's hooks; until then nothing sets isServerReady but the
// process that holds the component.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "content/corvend_package.h"
#include "platform/agones/game_server.h"
#include "platform/engine/component.h"
#include "platform/object/event.h"

namespace corvend::content {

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

  // What the start-up and the services fill in. Each may be empty.
  struct Hooks {
    // Sees every non-null record first (the shutdown label); true ends the intake there.
    std::function<bool(ServerBootstrap&, const agones::GameServer&)> label;
    // The server's token is known: release the backend calls waiting for one.
    std::function<void(const std::string& token)> tokenSet;
    // The allocation is taken: load the game from these private files and code archive.
    std::function<void(ServerBootstrap&, const std::vector<RemoteBundleFile>& files, const std::string& codeArchiveUrl)>
        load;
  };
  static inline Hooks hooks;

  // The annotation's JSON array, read as the member "packages" of a wrapping object
  // (`wrapped` receives that text). Throws std::invalid_argument for an annotation that is
  // not one JSON value or holds a malformed entry.
  static std::vector<RequiredPackageDto> ParseRequiredPackages(std::string_view annotation,
                                                               std::string* wrapped = nullptr);

  // The watch callback: takes the allocation from the first record that carries it.
  void OnGameServerChange(const agones::GameServer* record);
  const agones::GameServer* GetGameServer() const { return hasGameServer_ ? &gameServer : nullptr; }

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

  // The first in the loaded scenes, or null.
  static ServerBootstrap* Find();

 protected:
  void Awake() override { isServerReady = false; }

 private:
  void TakeAllocation(const std::map<std::string, std::string>& annotations);
  bool hasGameServer_ = false;
};

void RegisterServerBootstrap();

}  // namespace corvend::content
