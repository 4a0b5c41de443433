/*
 * Passes the framework's start, connect, error and stop events on to the scene's parts, and
 * carries out scene changes for the server and the client. A server change goes through the bundle
 * path lookup to an additive load, and a routine then activates the scene. A client change is
 * first checked against the platform's scenes; its routine then waits for the bundle loader before
 * it loads or unloads. Both sides publish the pending operation in loadingSceneAsync. Where no
 * operation starts, the client's loading flag must be cleared here, or the client goes on holding
 * messages.
 */
#include "net/network_manager.h"

#include <stdexcept>

#include <fmt/format.h>

#include "bridge/luau_protection.h"
#include "core/run_core.h"
#include "core/string_util.h"
#include "net/net.h"
#include "net/network_interfaces.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/bundle_manifest.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/time.h"

namespace corvend::net {

using engine::Debug;
using engine::Scene;
using engine::SceneManager;

namespace {

// True for an empty string too: with no character outside the set, the search gives npos.
bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

// A scene by name, else by path.
Scene FindScene(const std::string& nameOrPath) {
  // The result can still be invalid when both lookups fail, so callers test IsValid().
  Scene scene = SceneManager::GetSceneByName(nameOrPath);
  if (!scene.IsValid()) scene = SceneManager::GetSceneByPath(nameOrPath);
  return scene;
}

}  // namespace

CorvendNetworkManager::~CorvendNetworkManager() {
  // Routines hold this manager; none may outlive it.
  for (const engine::RoutineHandle& h : routines_) engine::detail::StopRoutine(h);
}

engine::RoutineHandle CorvendNetworkManager::Start(engine::Routine routine) {
  // Finished handles are dropped at each start, which keeps the list from growing over a long
  // session. A routine that is already done when StartRoutine returns is not stored.
  std::erase_if(routines_, [](const engine::RoutineHandle& h) { return h.isDone(); });
  engine::RoutineHandle handle = engine::detail::StartRoutine(nullptr, std::move(routine));
  if (!handle.isDone()) routines_.push_back(handle);
  return handle;
}

void CorvendNetworkManager::SetAuthenticator(netfw::NetworkAuthenticator* a) {
  authenticator = a;
  if (server()) server()->SetAuthenticator(a);
  if (client()) client()->SetAuthenticator(a);
}

// A Net set on the manager wins over the shared one. The result may be null, and callers check for
// it.
Net* CorvendNetworkManager::SceneNet() const { return net ? net : NetworkCore::GetNet(); }

void CorvendNetworkManager::ClearClientLoadingFlag() {
  if (client()) client()->SetLoadingScene(false);
}

// --- start and stop ---

void CorvendNetworkManager::OnStartServer() {
  if (Net* n = SceneNet()) n->OnStartServer();
  if (serverConsole) serverConsole->OnStartServer();
  if (clientBundleLoader) clientBundleLoader->SetupServer();
}

void CorvendNetworkManager::OnStartClient() {
  lastClientError.reset();  // an earlier connection's error is not this one's
  if (Net* n = SceneNet()) n->OnStartClient();
  if (clientBundleLoader) clientBundleLoader->SetupClient();
}

void CorvendNetworkManager::OnClientConnect() {
  NetworkManager::OnClientConnect();
  if (serverConsole) serverConsole->OnClientConnectedToServer();
  if (IClientNetworkConnector* connector = FindClientNetworkConnector()) {
    // Reset before the call, so the connector already sees 0 attempts when it hears of the
    // connection.
    connector->reconnectAttempt = 0;
    connector->NetworkClient_OnConnected();
  }
}

void CorvendNetworkManager::OnClientError(netfw::TransportError error, const std::string& reason) {
  NetworkManager::OnClientError(error, reason);
  lastClientError = fmt::format("{0}: {1}", netfw::TransportErrorName(error), reason);
}

void CorvendNetworkManager::OnStopClient() {
  NetworkManager::OnStopClient();
  // Stopped before the loader is cleaned up, because the routine polls that loader. The connector
  // is told last: it may decide to redial, and by then the old client's parts have been cleaned
  // up.
  engine::detail::StopRoutine(clientSceneChange_);  // its client is gone
  if (clientBundleLoader) clientBundleLoader->CleanupClient();
  if (serverConsole) serverConsole->OnStopClient();
  if (IClientNetworkConnector* connector = FindClientNetworkConnector()) connector->NetworkClient_OnDisconnected();
}

void CorvendNetworkManager::OnStopServer() {
  NetworkManager::OnStopServer();
  if (clientBundleLoader) clientBundleLoader->CleanupServer();
}

void CorvendNetworkManager::ConfigureHeadlessFrameRate() {
  if (core::RunCore::IsClient()) return;
  // In single precision and truncated: a 1/60 s step gives 59.
  const float step = engine::Time::fixedDeltaTime();
  // Written as a negation so that a NaN step returns as well as zero and negative ones; none of
  // them reaches the division and the cast.
  if (!(step > 0.0f)) return;
  engine::Application::SetTargetFrameRate(static_cast<int>(1.0f / step));
}

// --- server scene changes ---

void CorvendNetworkManager::ServerChangeScene(const std::string& newSceneName) {
  // The refusals come before any state changes, so a refused call leaves networkSceneName, the
  // clients' ready state and a running load as they were.
  if (Blank(newSceneName)) {
    Debug::LogError(kEmptySceneNameError);
    return;
  }
  if (serverLoadingScene && newSceneName == networkSceneName) {
    Debug::LogError(kChangeInProgressError + newSceneName);
    return;
  }
  const bool serverActive = server() && server()->active();
  // Without an active server only the offline scene may be loaded.
  if (!serverActive && newSceneName != offlineScene) {
    Debug::LogError(kInactiveServerError);
    return;
  }
  // The path is used for loading alone; the name is what is stored and later activated. "Arena"
  // may load "assets/game/scenes/arena.scene" while networkSceneName stays "Arena".
  const std::string path = GetAssetBundleScenePathFromName(newSceneName);
  if (server()) server()->SetAllClientsNotReady();
  networkSceneName = newSceneName;
  OnServerChangeScene(newSceneName);
  // If this stayed true after a load that never began, a retry of the same name would be refused
  // as already in progress.
  serverLoadingScene = true;
  object::Ref<engine::SceneLoadOperation> op = SceneManager::LoadSceneAsync(path, engine::LoadSceneMode::Additive);
  loadingSceneAsync = op;
  if (!op) {
    serverLoadingScene = false;  // nothing will finish it (the scene manager said why)
    return;
  }
  SetSceneActiveOnceLoaded(op, newSceneName);
  // The framework keeps no start positions, so there is no list to clear here.
}

engine::RoutineHandle CorvendNetworkManager::SetSceneActiveOnceLoaded(object::Ref<engine::AsyncOperation> ao,
                                                                     std::string sceneName) {
  return Start(ActivateOnceLoaded(std::move(ao), std::move(sceneName)));
}

// Both parameters are taken by value because the coroutine's frame must own them across the wait;
// a reference to the caller's string could dangle by then.
engine::Routine CorvendNetworkManager::ActivateOnceLoaded(object::Ref<engine::AsyncOperation> ao,
                                                          std::string sceneName) {
  // A null operation is not waited for, and the scene is looked up at once.
  if (ao) co_await ao;
  try {
    const Scene scene = FindScene(sceneName);
    // An invalid scene, one not loaded and a refused activation all fall through to the same
    // warning.
    if (scene.IsValid() && scene.isLoaded() && SceneManager::SetActiveScene(scene)) co_return;
    Debug::LogWarning("SetSceneActiveOnceLoaded \"" + sceneName + "\" failed to be set as active scene");
  } catch (const std::exception& e) {
    // Nobody waits for this routine: its failure would otherwise go unseen.
    Debug::LogError("SetSceneActiveOnceLoaded \"" + sceneName + "\" failed: " + e.what());
  }
}

// --- client scene changes ---

void CorvendNetworkManager::OnClientChangeScene(const std::string& newSceneName,
                                                netfw::SceneOperation sceneOperation, bool customHandling) {
  const Scene named = FindScene(newSceneName);  // also a path, which the name test misses
  // Tested before customHandling, so messages left to the framework are refused as well.
  if (bridge::LuauProtection::IsProtectedSceneName(newSceneName) ||
      (named.IsValid() && bridge::LuauProtection::IsProtectedScene(named))) {
    // A server must not load or unload the platform's own scenes on its clients.
    Debug::LogWarning("Refused a scene message for the platform's scene " + newSceneName);
    ClearClientLoadingFlag();
    return;
  }
  if (!customHandling) return;
  // A newer message replaces the change still under way, so two routines never compete over the
  // active scene.
  engine::detail::StopRoutine(clientSceneChange_);
  clientSceneChange_ = Start(ClientSceneChange(newSceneName, sceneOperation));
}

engine::Routine CorvendNetworkManager::ClientSceneChange(std::string newSceneName,
                                                         netfw::SceneOperation sceneOperation) {
  const std::string path = GetAssetBundleScenePathFromName(newSceneName);
  // Polled once a frame. The active scene is checked after each wait, so a client that is prepared
  // from the start never runs that check.
  while (clientBundleLoader && !clientBundleLoader->isFinishedPreparing()) {
    co_await engine::NextFrame{};
    if (SceneManager::GetActiveScene().name() != kCoreSceneName) {
      ClearClientLoadingFlag();  // the player has left the join
      co_return;
    }
  }
  switch (sceneOperation) {
    case netfw::SceneOperation::Normal: {
      // Single mode replaces the loaded scenes, "CoreScene" included. The routine does not wait,
      // as no scene has to be activated afterwards.
      loadingSceneAsync = SceneManager::LoadSceneAsync(newSceneName, engine::LoadSceneMode::Single);
      if (!loadingSceneAsync) ClearClientLoadingFlag();
      break;
    }
    case netfw::SceneOperation::LoadAdditive: {
      if (FindScene(newSceneName).IsValid()) {
        ClearClientLoadingFlag();  // already there: nothing to wait for
        co_return;
      }
      object::Ref<engine::AsyncOperation> op = SceneManager::LoadSceneAsync(path, engine::LoadSceneMode::Additive);
      // Published before the wait. On success nothing in this routine clears the loading flag;
      // only the early exits do.
      loadingSceneAsync = op;
      if (!op) {
        ClearClientLoadingFlag();
        co_return;
      }
      co_await op;
      if (const Scene scene = SceneManager::GetSceneByName(newSceneName); scene.IsValid())
        SceneManager::SetActiveScene(scene);
      break;
    }
    case netfw::SceneOperation::UnloadAdditive: {
      if (!FindScene(newSceneName).IsValid()) {
        Debug::LogWarning("Cannot unload " + newSceneName + " with UnloadAdditive operation");
        ClearClientLoadingFlag();
        co_return;
      }
      const bool wasActive = SceneManager::GetActiveScene().name() == newSceneName;
      Scene replacement;
      if (wasActive) {
        for (int i = 0; i < SceneManager::sceneCount(); ++i) {
          const Scene scene = SceneManager::GetSceneAt(i);
          // Takes the first fit in the scene manager's order. With CoreScene, Arena and Lobby
          // loaded and Arena leaving, the first is protected, the second is the one leaving, and
          // Lobby is chosen.
          if (bridge::LuauProtection::IsProtectedScene(scene) || scene.name() == newSceneName) continue;
          replacement = scene;
          break;
        }
        if (!replacement.IsValid()) {
          ClearClientLoadingFlag();  // else the client would hold every later message
          throw std::runtime_error(kNoReplacementError);
        }
        // Activated before the unload, so the scene being removed is no longer the active one. It
        // is set again after the wait in case the active scene changed meanwhile.
        SceneManager::SetActiveScene(replacement);
      }
      object::Ref<engine::AsyncOperation> op = SceneManager::UnloadSceneAsync(path);
      loadingSceneAsync = op;
      if (!op) {
        ClearClientLoadingFlag();
        co_return;
      }
      co_await op;
      if (wasActive && replacement.IsValid()) SceneManager::SetActiveScene(replacement);
      break;
    }
  }
}

// --- scene paths ---

std::string CorvendNetworkManager::GetAssetBundleScenePathFromName(const std::string& sceneName) {
  // "Arena" becomes "arena.scene". A name that already ends in the extension gets it twice, finds
  // no match and comes back unchanged.
  const std::string suffix = core::ToLowerAscii(sceneName) + std::string(engine::kSceneExtension);
  for (const object::Ref<engine::AssetBundle>& bundle : engine::AssetBundle::GetAllLoadedAssetBundles()) {
    for (const std::string& path : bundle->GetAllScenePaths()) {
      const std::string lower = core::ToLowerAscii(path);
      // The size test comes first because the subtraction is unsigned and would wrap for a path
      // shorter than the suffix.
      if (lower.size() < suffix.size() || lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      // The whole name: "Arena" is not "BigArena".
      const std::size_t start = lower.size() - suffix.size();
      // For "arena.scene" (11 characters), "assets/game/scenes/bigarena.scene" (33) gives start 22
      // with "g" before it and is passed over; "assets/game/scenes/arena.scene" (30) gives 19 with
      // "/" before it and is returned in its stored letter case.
      if (start == 0 || lower[start - 1] == '/') return path;
    }
  }
  return sceneName;
}

}  // namespace corvend::net
