#pragma once
// The game server's start-up component. What stands so far: its data, the four events
// other parts subscribe to, and the orchestrator test. The start-up itself (listening,
// the orchestrator's allocation, the package load, the exit path) comes with the
// game-server start-up; until then nothing sets isServerReady but the process that
// holds the component.

#include <string>

#include "content/corvend_package.h"
#include "platform/engine/component.h"
#include "platform/object/event.h"

namespace corvend::content {

class ServerBootstrap final : public engine::Behaviour {
  CORVEND_OBJECT(ServerBootstrap)

 public:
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
};

void RegisterServerBootstrap();

}  // namespace corvend::content
