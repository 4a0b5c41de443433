#pragma once
// The game server's start-up procedure, on the scene object that carries ServerBootstrap:
// it opens the listener, connects to the orchestrator when the process runs under it
// (or loads a local cache folder when it does not), reports ready for an allocation,
// fetches the allocated game's gameConfig.json (retried each second), completes the
// package list, has the packages downloaded and loaded (code archives always compiled),
// prepares the scripts clients will receive, changes to the starting scene and marks the
// server ready.
//
// A start that cannot go on (no orchestrator connection, Ready refused eleven times, an
// allocation that lacks what it needs, a failed download or load, no scene) takes the
// failure path once: every connected client is sent why, the links are closed gracefully
// and the process quits with exit code 1 once they have gone or 2 s have passed.
// Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "content/corvend_package.h"
#include "content/server_bootstrap.h"
#include "platform/engine/component.h"
#include "platform/engine/routine.h"

namespace corvend::net {
class CorvendNetworkManager;
}

namespace corvend::content {

class ServerStartup final : public engine::Behaviour {
  CORVEND_OBJECT(ServerStartup)

 public:
  static constexpr std::uint16_t kServerPort = 7654;
  static constexpr int kServerFrameRate = 90;
  static constexpr float kConfigRetrySeconds = 1.0f;
  static constexpr float kReadyRetrySeconds = 1.0f;
  static constexpr int kReadyRetries = 10;
  static constexpr float kFailureDeliverySeconds = 2.0f;
  static constexpr double kSlowSceneLoadMs = 100.0;
  static constexpr const char* kStartingLine = "Server starting with PRODUCTION configuration.";
  static constexpr const char* kConnectFailed = "Failed to connect to Agones SDK server.";
  static constexpr const char* kRetryingLine = "Retrying in 1s...";
  static constexpr const char* kDownloadFailedLine =
      "[Corvend]: Failed to download required files. See above logs for details. Shutting down server.";
  static constexpr const char* kAssetFailureReason =
      "Server failed to download required game assets.\n\nIf you are the game developer, ensure your game / "
      "packages have all been properly published.\n\nCheck the error console in the Corvend Create portal for more "
      "details.";
  // What clients are told when the start fails for another reason.
  static constexpr const char* kStartFailureReason = "The game server could not start the game.";

  // The networked object that carries ServerContext to clients.
  static constexpr const char* kServerContextTemplatePath = "assets/corvend/servercontext.prefab";
  // Its template, held inactive and registered under that path: the server and every
  // client register it (a client spawns the server's copy from it).
  static engine::SceneObject* RegisterServerContextTemplate();
  // The template every player object is spawned from, on the server and its clients alike
  // (held inactive, registered under its path).
  static constexpr const char* kPlayerTemplatePath = "assets/corvend/player.prefab";
  static engine::SceneObject* RegisterPlayerTemplate();

  // Set where the scene is built.
  net::CorvendNetworkManager* networkManager = nullptr;
  // Once listening the server spawns a copy, the bootstrap's ServerContext (may be null).
  engine::SceneObject* serverContextTemplate = nullptr;
  std::uint16_t port = kServerPort;
  // Without the orchestrator: a package cache folder loaded as it is, and its scene.
  std::string localGameFolder;
  std::string localSceneName;
  // The outcome, for the program's own output.
  std::function<void(std::uint16_t port)> onListening;
  std::function<void(std::uint16_t port)> onReady;
  std::function<void(const std::string& reason)> onFailed;

  // Fills ServerBootstrap's hooks and the login's start-up services (once a process).
  static void Install();

  // The procedure, started by the bootstrap of this scene object.
  void Begin(ServerBootstrap& bootstrap);
  // The failure path (once): `reason` is logged and reported, `clientText` sent to every
  // client, then the process quits with `exitCode`.
  void FailStart(const std::string& reason, const std::string& clientText, int exitCode = 1);
  bool failing() const { return failing_; }

  // The package list once gameConfig.json is read: each of its packages that the list does
  // not name yet (ids compared ignoring case) appended as a library, then the game itself.
  // Returns the indices of the appended documents that ask for their latest versions.
  static std::vector<std::size_t> CompletePackageList(StartupConfig& config, const GameConfigDto& gameConfig);
  // The list to download and load: every document but the shipped core materials.
  static std::vector<CorvendPackage> PackagesToLoad(const StartupConfig& config);

 protected:
  void OnDestroy() override;

 private:
  engine::Routine Setup();
  engine::Routine MarkReady();
  engine::Routine LoadRemoteGame(std::vector<RemoteBundleFile> files, std::string codeArchiveUrl);
  engine::Routine LoadWithStartupConfig(std::optional<std::vector<RemoteBundleFile>> files,
                                        std::optional<std::string> codeArchiveUrl, bool download);
  engine::Routine FailRoutine(std::string clientText, int exitCode);
  bool LoadLocalGame();

  object::Ref<ServerBootstrap> bootstrap_;
  object::Ref<engine::SceneObject> serverContextObject_;
  bool began_ = false;
  bool failing_ = false;
  std::uint64_t analyticsToken_ = 0;
};

void RegisterServerStartup();

}  // namespace corvend::content
