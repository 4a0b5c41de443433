#pragma once

// The program's network manager, in "CoreScene" on clients and game servers alike. On top
// of the framework's manager it starts and stops the program's networking parts with the
// server and the client, keeps the client's last transport error, ties a dedicated
// server's frame rate to the fixed step, and makes scene changes additive: "CoreScene"
// stays loaded while a game scene found in the loaded bundles is loaded over it and made
// active. Scene messages naming one of the platform's scenes are refused.
// Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/routine.h"
#include "platform/netfw/network_manager.h"

namespace corvend::net {

class Net;
class IServerConsole;
class IClientBundleLoader;

class CorvendNetworkManager : public netfw::NetworkManager {
  CORVEND_OBJECT(CorvendNetworkManager)

 public:
  static constexpr const char* kCoreSceneName = "CoreScene";
  static constexpr const char* kEmptySceneNameError = "ServerChangeScene empty scene name";
  static constexpr const char* kChangeInProgressError = "Scene change is already in progress for ";
  static constexpr const char* kInactiveServerError = "ServerChangeScene can only be called on an active server.";
  static constexpr const char* kNoReplacementError =
      "Can't unload scene because no scene was found to replace as active scene.";

  CorvendNetworkManager() = default;
  ~CorvendNetworkManager() override;

  // The scene's parts, set where "CoreScene" is built; a missing one is skipped. Without
  // `net` the manager uses the scene's Net (NetworkCore).
  Net* net = nullptr;
  IServerConsole* serverConsole = nullptr;
  IClientBundleLoader* clientBundleLoader = nullptr;

  // "{kind}: {reason}" of the last transport error of a client of this process; none
  // until one happens, cleared when a client starts (scene loads keep it).
  static inline std::optional<std::string> lastClientError;

  // Where the login authenticator goes: used by the server and client started from now
  // on, and by those running now.
  void SetAuthenticator(netfw::NetworkAuthenticator* authenticator);

  void ConfigureHeadlessFrameRate() override;
  void ServerChangeScene(const std::string& newSceneName) override;
  void OnClientConnect() override;
  void OnClientError(netfw::TransportError error, const std::string& reason) override;
  void OnClientChangeScene(const std::string& newSceneName, netfw::SceneOperation sceneOperation,
                           bool customHandling) override;
  void OnStartServer() override;
  void OnStartClient() override;
  void OnStopServer() override;
  void OnStopClient() override;

  // Waits for `ao`, then makes the scene of that name (or path) the active one; a scene
  // that cannot be made active is logged.
  engine::RoutineHandle SetSceneActiveOnceLoaded(object::Ref<engine::AsyncOperation> ao, std::string sceneName);

  // The stored path of the first scene of the loaded bundles (bundles and their scenes in
  // the engine's order) whose path, ignoring letter case, is `sceneName` plus the scene
  // extension, whole or after a "/"; else `sceneName` itself.
  static std::string GetAssetBundleScenePathFromName(const std::string& sceneName);

 private:
  engine::Routine ActivateOnceLoaded(object::Ref<engine::AsyncOperation> ao, std::string sceneName);
  engine::Routine ClientSceneChange(std::string newSceneName, netfw::SceneOperation sceneOperation);
  engine::RoutineHandle Start(engine::Routine routine);
  // Lets the client process messages again.
  void ClearClientLoadingFlag();
  Net* SceneNet() const;

  std::vector<engine::RoutineHandle> routines_;
  engine::RoutineHandle clientSceneChange_;
};

}  // namespace corvend::net
