/*
 * Brings a game server up, from opening its port to a loaded starting scene. The hooks that
 * Install sets on ServerBootstrap lead to Begin, which listens, spawns the server context and runs
 * Setup. Setup loads a local game at once, or, under the orchestrator, reports Ready and leaves it
 * to the load hook to start LoadRemoteGame. Both ways fill the bootstrap's startupConfig and meet
 * in LoadWithStartupConfig, which downloads and loads the packages and changes the scene. A fatal
 * error on the way goes to FailStart, whose failing_ flag lets just the first one through and
 * stops the retry loops.
 */
#include "content/startup/server_startup.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "content/bundle_downloader.h"
#include "content/game_config.h"
#include "content/package_loader.h"
#include "content/server_context.h"
#include "content/startup/client_bundle_loader.h"
#include "content/system_root.h"
#include "content/vorn_file_service.h"
#include "content/web_request_proxy_helper.h"
#include "core/run_core.h"
#include "devconsole/analytics_recorder.h"
#include "net/login_services.h"
#include "net/network_codecs.h"
#include "net/network_manager.h"
#include "net/player_info.h"
#include "platform/engine/media/audio_source.h"
#include "platform/agones/sdk_client.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/web/web_request.h"
#include "platform/netfw/network_identity.h"
#include "platform/netfw/network_manager.h"
#include "platform/netfw/network_objects.h"
#include "platform/object/registration.h"
#include "services/internal_http_manager.h"
#include "services/messaging_manager.h"
#include "services/platform_settings.h"

namespace corvend::content {

namespace {

namespace fs = std::filesystem;
using engine::Debug;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// signed char gives for bytes above 127. Package ids are compared through this, so "@Vorn/Core"
// and "@vorn/core" count as the same package.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// An SDK answer, shared with its callback: the routine that waits may end first.
template <class T>
struct Pending {
  bool done = false;
  agones::Result<T> result;
};

// Starts one SDK call, given as a member pointer, and returns the state that its callback fills.
// The callback owns a share of that state, so an answer that comes after the waiting routine has
// ended still writes to live memory. Callers poll `done` with WaitUntil.
template <class T>
std::shared_ptr<Pending<T>> Call(void (agones::SdkClient::*op)(agones::Done<T>), agones::SdkClient& sdk) {
  auto p = std::make_shared<Pending<T>>();
  (sdk.*op)([p](const agones::Result<T>& r) {
    // The result is stored before the flag, since the waiting routine reads it as soon as `done`
    // is true.
    p->result = r;
    p->done = true;
  });
  return p;
}

// A call can fail in two ways: faulted, with an error text, or answered with false. Both count as
// failure here.
bool Succeeded(const Pending<bool>& p) { return !p.result.faulted() && p.result.value; }

// Callers ask after Succeeded said no, so a result that is not faulted can only be a false answer.
std::string Describe(const agones::Result<bool>& r) { return r.faulted() ? r.error : "the agent answered false"; }

}  // namespace

// --- package list ---

std::vector<std::size_t> ServerStartup::CompletePackageList(StartupConfig& config, const GameConfigDto& gameConfig) {
  // Positions in config.packages rather than pointers, because the push_backs below can move the
  // elements. Example: the allocation lists A and B, gameConfig.json lists B and C, both with
  // forceLatestVersion. B is skipped and keeps its allocated versions, C lands at index 2, the
  // game at index 3, and the result is {2}.
  std::vector<std::size_t> latest;
  for (CorvendPackageDocument document : gameConfig.packages) {
    const std::string id = Lower(document.id);
    const bool listed = std::any_of(config.packages.begin(), config.packages.end(),
                                    [&](const CorvendPackageDocument& d) { return Lower(d.id) == id; });
    if (listed) continue;  // the allocation's versions win
    // An entry of gameConfig.json never counts as the game; the game's own entry is appended after
    // the loop.
    document.game = false;
    // The size before the push is the index the document is about to get.
    if (document.forceLatestVersion) latest.push_back(config.packages.size());
    config.packages.push_back(std::move(document));
  }
  // Built from the ids and versions the config already holds, not from gameConfig.json. Its index
  // is never put in `latest`, so these versions are the ones that load.
  CorvendPackageDocument game;
  game.id = config.GameBundleId;
  game.assetVersion = config.GameAssetVersion;
  game.codeVersion = config.GameCodeVersion;
  game.publishVersionNumber = config.GamePublishVersion;
  game.game = true;
  config.packages.push_back(std::move(game));
  return latest;
}

// Keeps the order of config.packages. LoadWithStartupConfig uses the one list for both the
// download and the load, so a package left out here is neither fetched nor loaded.
std::vector<CorvendPackage> ServerStartup::PackagesToLoad(const StartupConfig& config) {
  std::vector<CorvendPackage> packages;
  for (const CorvendPackageDocument& d : config.packages) {
    // Only the config's id is lowered, so kCoreMaterialsPackageId itself has to be lower case for
    // the match to work.
    if (Lower(d.id) == SystemRoot::kCoreMaterialsPackageId) continue;  // shipped with the program
    packages.emplace_back(d.id, d.assetVersion, d.codeVersion, d.publishVersionNumber,
                          d.game ? CorvendPackageType::Game : CorvendPackageType::Package);
  }
  return packages;
}

// --- start ---

void ServerStartup::Install() {
  // The hooks are static and serve the whole process, so they are set once however often Install
  // runs. Those that need a component or the bootstrap look it up when called instead of capturing
  // it, so they hold no pointer to an object of a scene that is gone.
  static std::once_flag once;
  std::call_once(once, [] {
    ServerBootstrap::hooks.start = [](ServerBootstrap& b) {
      if (ServerStartup* s = b.sceneObject()->GetComponent<ServerStartup>()) s->Begin(b);
    };
    ServerBootstrap::hooks.tokenSet = [](const std::string& token) {
      services::InternalHttpManager::SetAuthToken(token);  // releases the calls waiting for it
    };
    ServerBootstrap::hooks.load = [](ServerBootstrap& b, const std::vector<RemoteBundleFile>& files,
                                     const std::string& codeArchiveUrl) {
      if (ServerStartup* s = b.sceneObject()->GetComponent<ServerStartup>()) {
        // LoadRemoteGame dereferences bootstrap_ from its first line, so it is set before the
        // routine starts.
        s->bootstrap_ = object::Ref<ServerBootstrap>(&b);
        s->StartRoutine(s->LoadRemoteGame(files, codeArchiveUrl));
      }
    };
    ServerBootstrap::hooks.startFailed = [](ServerBootstrap& b, const std::string& reason) {
      if (ServerStartup* s = b.sceneObject()->GetComponent<ServerStartup>()) s->FailStart(reason, kStartFailureReason);
    };
    // The server's own calls to the platform carry its token.
    services::InternalHttpManager::serverToken = [] {
      // Read anew at each call, so a token that arrives later is picked up. Without a bootstrap
      // the token is empty.
      const ServerBootstrap* b = ServerBootstrap::Find();
      return b != nullptr ? b->corvendJWT : std::string();
    };
    // The broker link signs in as this server, with its ids and token.
    services::MessagingManager::serverBootstrap = []() -> std::optional<services::ServerIdentity> {
      const ServerBootstrap* b = ServerBootstrap::Find();
      if (b == nullptr) return std::nullopt;
      return services::ServerIdentity{b->organizationId, b->gameId, b->serverId, b->corvendJWT};
    };
    net::LoginServices& login = net::GetLoginServices();
    login.serverAllocation = [] {
      net::ServerAllocation a;
      if (const ServerBootstrap* b = ServerBootstrap::Find()) {
        a.found = true;
        a.allocated = b->allocatedByAgones;
        a.corvendJWT = b->corvendJWT;
      }
      return a;
    };
    // Asks for the game-server record now instead of waiting for the watch set up in Setup. A null
    // return means there is nothing to ask: no bootstrap, or one without the SDK component.
    // Otherwise the operation completes once the answer has been handed over.
    login.checkAllocationNow = []() -> object::Ref<engine::AsyncOperation> {
      ServerBootstrap* b = ServerBootstrap::Find();
      if (b == nullptr || b->agones == nullptr) return nullptr;
      auto op = object::MakeRef<engine::AsyncOperation>();
      object::Ref<ServerBootstrap> keep(b);
      b->agones->GetGameServer([op, keep](const agones::Result<agones::GameServer>& r) {
        // The bootstrap can be destroyed between question and answer, hence the check before it is
        // used. A faulted answer is passed on as null. The operation completes in all these cases,
        // so its waiter is not left hanging.
        if (engine::EngineObject::IsAlive(keep.get())) keep->OnGameServerChange(r.faulted() ? nullptr : &r.value);
        op->Complete();
      });
      return op;
    };
    login.applyProxySettings = [](engine::WebRequest& r) { WebRequestProxyHelper::ApplyProxySettings(&r); };
  });
}

// Builds the template in code, inactive and in the template scene, and registers it under its path
// for network spawning. The returned pointer owns nothing: the local reference ends with this
// function, so the object lives on through the scene or the registry.
engine::SceneObject* ServerStartup::RegisterServerContextTemplate() {
  object::Ref<engine::SceneObject> t = engine::SceneObject::Create("ServerContext");
  t->SetActive(false);
  engine::Scene::MoveSceneObjectToScene(t.get(), engine::Templates::TemplateScene());
  t->AddComponent<netfw::NetworkIdentity>();
  t->AddComponent<ServerContext>();
  netfw::NetworkTemplates::Register(t.get(), kServerContextTemplatePath);
  return t.get();
}

// Built in the same steps as the server context's template, and the returned pointer is likewise
// not an owning one.
engine::SceneObject* ServerStartup::RegisterPlayerTemplate() {
  object::Ref<engine::SceneObject> t = engine::SceneObject::Create("Player");
  t->SetActive(false);
  engine::Scene::MoveSceneObjectToScene(t.get(), engine::Templates::TemplateScene());
  t->AddComponent<netfw::NetworkIdentity>();
  t->AddComponent<net::PlayerInfo>();
  netfw::NetworkTemplates::Register(t.get(), kPlayerTemplatePath);
  return t.get();
}

// Runs once, and only on a server; further calls return at began_. The port is opened before Setup
// starts, so Ready cannot be reported by a server that does not listen yet. A missing manager or a
// port that cannot be opened ends the start here.
void ServerStartup::Begin(ServerBootstrap& bootstrap) {
  if (began_ || !core::RunCore::IsServer()) return;
  began_ = true;
  bootstrap_ = object::Ref<ServerBootstrap>(&bootstrap);
  // A process that is client and server at once keeps the frame rate it has.
  if (!core::RunCore::IsClient()) engine::Application::SetTargetFrameRate(kServerFrameRate);
  Debug::Log(kStartingLine);
  VornFileService::ClearCache();
  if (networkManager == nullptr) {
    FailStart("the scene has no network manager", kStartFailureReason);
    return;
  }
  networkManager->port = port;
  if (!networkManager->StartServer()) {
    FailStart(fmt::format("cannot listen on port {} (see the error above)", port), kStartFailureReason);
    return;
  }
  // A missing template or a refused spawn does not end the start; bootstrap.serverContext is then
  // simply not set here.
  if (serverContextTemplate != nullptr) {
    serverContextObject_ = object::Ref<engine::SceneObject>(engine::detail::CopyTreeAsleep(serverContextTemplate));
    if (networkManager->serverObjects() != nullptr && networkManager->serverObjects()->Spawn(serverContextObject_.get()))
      bootstrap.serverContext = serverContextObject_->GetComponent<ServerContext>();
  }
  // Error lines go to analytics once the game is known.
  analyticsToken_ = engine::Application::logMessageReceived().Add(
      [](const std::string& message, const std::string& stack, engine::LogType type) {
        devconsole::AnalyticsRecorder::RecordLogMessageToAnalytics(message, stack, type);
      });
  if (onListening) onListening(networkManager->server()->port());
  StartRoutine(Setup());
}

void ServerStartup::OnDestroy() {
  // The log event belongs to the application and outlives this component, so the handler has to be
  // taken off. Zero means that none was added.
  if (analyticsToken_ != 0) engine::Application::logMessageReceived().Remove(analyticsToken_);
  analyticsToken_ = 0;
}

// A routine, because the SDK answers later. Under the orchestrator the order is connect, read the
// record once, watch it for changes, then Ready. No game is loaded on that path here, since it is
// the allocation that names one.
engine::Routine ServerStartup::Setup() {
  ServerBootstrap& b = *bootstrap_;
  const bool orchestrated = ServerBootstrap::IsAgonesEnvironment();
  if (orchestrated) {
    if (b.agones == nullptr) {
      FailStart("the process runs under the orchestrator but the scene has no SDK component", kStartFailureReason);
      co_return;
    }
    auto connected = Call<bool>(&agones::SdkClient::Connect, *b.agones);
    // The lambda may refer to the local across the wait, because locals of a routine live in its
    // frame until it ends.
    co_await engine::WaitUntil([&connected] { return connected->done; });
    if (!Succeeded(*connected)) {
      Debug::LogError(kConnectFailed);
      FailStart(std::string(kConnectFailed) + " (" + Describe(connected->result) + ")", kStartFailureReason);
      co_return;
    }
  }

  // The whole startupConfig is replaced here, so this must come before LoadLocalGame and the first
  // OnGameServerChange; whatever they had written to it would be lost.
  StartupConfig config;
  config.GameBundleId = b.overrideGameBundleId;
  config.GameAssetVersion = b.overrideGameBundleVersion;
  config.CdnUrl = services::CurrentSettings()->gameCdn;
  b.startupConfig = std::move(config);

  if (!orchestrated) {
    // No allocation brings a token here: the server's platform calls go out without one
    // instead of waiting for it for ever.
    services::InternalHttpManager::SetAuthToken({});
    if (!LoadLocalGame()) co_return;
    devconsole::AnalyticsRecorder::InitGame(b.startupConfig);
    // The empty optionals say that no file list and no code archive came with an allocation. A
    // local folder is loaded as it lies, so the download is on only for the override bundle.
    StartRoutine(LoadWithStartupConfig(std::nullopt, std::nullopt, /*download=*/localGameFolder.empty()));
    co_return;
  }

  auto record = Call<agones::GameServer>(&agones::SdkClient::GetGameServer, *b.agones);
  co_await engine::WaitUntil([&record] { return record->done; });
  if (record->result.faulted()) Debug::LogError("[Agones]: reading the game-server record failed: " + record->result.error);
  // A record that could not be read is not fatal: the bootstrap gets null, the watch below can
  // still deliver one, and the start goes on to Ready.
  b.OnGameServerChange(record->result.faulted() ? nullptr : &record->result.value);
  object::Ref<ServerBootstrap> keep = bootstrap_;
  b.agones->WatchGameServer([keep](const agones::GameServer& gs) {
    if (engine::EngineObject::IsAlive(keep.get())) keep->OnGameServerChange(&gs);
  });
  StartRoutine(MarkReady());
}

// A refused Ready leaves a server the orchestrator never allocates: ask again each second,
// and give up as a failed start.
engine::Routine ServerStartup::MarkReady() {
  // The limit is checked after the call, so kReadyRetries counts the repeats, not the calls. If it
  // were 5, six calls would be made, logged as attempt 1 of 6 to 6 of 6, and the sixth refusal
  // would end the start without another pause.
  for (int attempt = 0;; ++attempt) {
    // Checked on each round, as something else may have failed during the pause, and a server on
    // its way out should not offer itself again.
    if (failing_) co_return;
    auto ready = Call<bool>(&agones::SdkClient::Ready, *bootstrap_->agones);
    co_await engine::WaitUntil([&ready] { return ready->done; });
    if (Succeeded(*ready)) co_return;
    Debug::LogError(fmt::format("[Agones]: Ready was not accepted ({}); attempt {} of {}.", Describe(ready->result),
                                attempt + 1, kReadyRetries + 1));
    if (attempt == kReadyRetries) {
      FailStart("the orchestrator did not accept Ready", kStartFailureReason);
      co_return;
    }
    co_await engine::WaitForSecondsRealtime(kReadyRetrySeconds);
  }
}

// The local path: the cache folder as it is, and the scene named with it.
bool ServerStartup::LoadLocalGame() {
  // Returns false only after FailStart has been called, so the caller just has to stop. Without a
  // folder the game is the bootstrap's override bundle, of which the id and the asset version are
  // known. With a folder, the id and all versions come from the package found there, and the scene
  // from localSceneName.
  ServerBootstrap& b = *bootstrap_;
  StartupConfig& c = b.startupConfig;
  if (localGameFolder.empty()) {
    if (c.GameBundleId.empty()) {
      FailStart("no game to run: not under the orchestrator and no local game folder", kStartFailureReason);
      return false;
    }
    CorvendPackageDocument d;
    d.id = c.GameBundleId;
    d.assetVersion = c.GameAssetVersion;
    d.game = true;
    c.packages.push_back(std::move(d));
    return true;
  }
  std::string error;
  const std::optional<CorvendPackage> package = PackageLoader::PackageFromFolder(localGameFolder, error);
  if (!package) {
    FailStart(error, kStartFailureReason);
    return false;
  }
  if (localSceneName.empty()) {
    FailStart("no scene named for the local game", kStartFailureReason);
    return false;
  }
  c.GameBundleId = package->id;
  c.GameAssetVersion = package->assetVersion;
  c.GameCodeVersion = package->codeVersion;
  c.GamePublishVersion = package->publishVersionNumber;
  c.StartingSceneName = localSceneName;
  CorvendPackageDocument d;
  d.id = package->id;
  d.assetVersion = package->assetVersion;
  d.codeVersion = package->codeVersion;
  d.publishVersionNumber = package->publishVersionNumber;
  d.game = package->packageType == CorvendPackageType::Game;
  c.packages.push_back(std::move(d));
  // The broker identity set up in Install reads gameId; for a local game the package id serves as
  // that.
  b.gameId = package->id;
  return true;
}

// --- the allocated game ---

engine::Routine ServerStartup::LoadRemoteGame(std::vector<RemoteBundleFile> files, std::string codeArchiveUrl) {
  // The arguments are taken by value, because the routine outlives the hook that passed them. A
  // request that fails is repeated without a limit until it succeeds or failing_ is set, while a
  // file that arrives but cannot be parsed ends the start at once.
  ServerBootstrap& b = *bootstrap_;
  GameConfigDto gameConfig;
  for (;;) {
    if (failing_) co_return;
    // Raised on each round, so listeners hear it again after a failed download.
    b.OnStartLoadingGame.Raise();
    const StartupConfig& c = b.startupConfig;
    // Game "abc" with code version "7" gives CdnUrl + "/game/abc/code/7/gameConfig.json", saved as
    // Games/abc/gameConfig.json. The local path has no version in it, so all versions of a game
    // share that one file.
    const std::string url = c.CdnUrl + "/game/" + c.GameBundleId + "/code/" + c.GameCodeVersion + "/gameConfig.json";
    const fs::path folder = fs::path(engine::Application::persistentDataPath()) / "Games" / c.GameBundleId;
    const fs::path file = folder / "gameConfig.json";
    std::error_code ec;
    // The overload with an error code keeps a folder that cannot be made from throwing out of the
    // routine.
    fs::create_directories(folder, ec);
    auto request = object::MakeRef<engine::WebRequest>(url, engine::WebRequest::kGet);
    request->SetDownloadHandler(object::MakeRef<engine::DownloadHandlerFile>(file.string()).get());
    WebRequestProxyHelper::ApplyProxySettings(request.get());
    object::Ref<engine::WebRequestAsyncOperation> sending = request->SendWebRequest();
    co_await sending.get();
    if (request->result() == engine::WebRequest::Result::Success) {
      std::ifstream in(file, std::ios::binary);  // closed on every way out of this scope
      std::stringstream text;
      text << in.rdbuf();
      try {
        gameConfig = PackageRecords::ParseGameConfigDto(text.str());
        // Ends the retry loop, not just the try block; it is the only way to the code below the
        // loop.
        break;
      } catch (const std::exception& e) {
        // The content server answered, with something that is not the game's package list.
        FailStart(std::string("gameConfig.json from ") + RedactUrl(url) + " cannot be read: " + e.what(),
                  kAssetFailureReason);
        co_return;
      }
    }
    Debug::LogError("Failed to download gameConfig.json. url=" + RedactUrl(url) + ", message=" + request->error());
    Debug::Log(kRetryingLine);
    co_await engine::WaitForSecondsRealtime(kConfigRetrySeconds);
  }

  StartupConfig& c = b.startupConfig;
  // Stands after the loop because CompletePackageList appends: run on each try, it would add the
  // game's entry again.
  const std::vector<std::size_t> latest = CompletePackageList(c, gameConfig);
  const std::string deployment = services::CurrentSettings()->deploymentService;
  // The packages are asked for one after another, and a failure is not fatal: a failed call or an
  // unreadable reply leaves that package with the versions from gameConfig.json, and the loop goes
  // on.
  for (const std::size_t index : latest) {
    const std::string id = c.packages[index].id;
    object::Ref<services::HttpCall> call =
        services::InternalHttpManager::GetAsync(deployment + "/package-versions/packageSlug/" + id);
    co_await engine::WaitUntil([&call] { return call->isDone(); });
    const services::HttpResponse& r = call->response();
    if (!r.success) continue;  // the versions of gameConfig.json stay
    try {
      const std::string body = r.data.value_or("");
      // With exceptions turned off, bad JSON gives a discarded value, which is not an object. The
      // check below thus catches it together with a reply that has no version.
      const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
      if (!reply.is_object() || !reply.contains("version") || reply["version"].is_null())
        throw std::invalid_argument("the reply has no version record");
      const PackageLatestVersionResponse v = PackageRecords::ParsePackageLatestVersionResponse(body);
      // The document is touched only after the whole reply has been parsed, so a bad reply cannot
      // leave a mix of old and new versions. The numbers become text, 12 turning into "12", as the
      // config keeps versions as strings.
      CorvendPackageDocument& d = c.packages[index];
      d.codeVersion = std::to_string(v.version.package.codeVersionNumber);
      d.assetVersion = std::to_string(v.version.package.assetVersionNumber);
      d.publishVersionNumber = std::to_string(v.version.package.publishNumber);
    } catch (const std::exception& e) {
      Debug::LogError("Failed to fetch latest version of " + id + ": " + e.what());
    }
  }

  Debug::Log("Startup packages:");
  for (const CorvendPackageDocument& d : c.packages)
    Debug::Log(fmt::format("\t - id={0}, version={1}, code-version={2}, publish={3}, game={4},", d.id, d.assetVersion,
                           d.codeVersion, d.publishVersionNumber, d.game ? "True" : "False"));
  devconsole::AnalyticsRecorder::InitGame(c);
  co_await LoadWithStartupConfig(std::move(files), std::move(codeArchiveUrl), /*download=*/true);
}

// The shared last stretch of the local and the allocated start. The startup config is announced
// once the packages are loaded and before the scene changes; the server is announced as ready
// after the scene has loaded. Each flag is set before its event is raised, so a listener that
// reads it sees true. A failure ends the routine, and the later events are not raised.
engine::Routine ServerStartup::LoadWithStartupConfig(std::optional<std::vector<RemoteBundleFile>> files,
                                                     std::optional<std::string> codeArchiveUrl, bool download) {
  ServerBootstrap& b = *bootstrap_;
  std::vector<CorvendPackage> packages = PackagesToLoad(b.startupConfig);
  if (download) {
    object::Ref<BundleDownload> downloading = BundleDownloader::Instance()->DownloadBundles(
        b.startupConfig.CdnUrl, packages, std::move(files), nullptr, std::move(codeArchiveUrl),
        /*downloadCodeZipOnClient=*/false);
    co_await downloading.get();
    if (!downloading->result()) {
      Debug::LogWarning(kDownloadFailedLine);
      FailStart("the game's files did not download", kAssetFailureReason);
      co_return;
    }
  }
  SystemRoot* root = SystemRoot::Instance();
  auto loaded = std::make_shared<PackageLoadResult>();
  // The load runs as a routine of SystemRoot, not of this component, so its outcome comes back
  // through the shared `loaded`. `succeeded` and `error` are read only after `finished` is true.
  root->StartRoutine(root->LoadPackages(packages, SystemRoot::IsUsingBundles(), /*forceUnloadAll=*/true,
                                        /*compileLuaOnClient=*/false, nullptr, loaded));
  co_await engine::WaitUntil([&loaded] { return loaded->finished; });
  if (!loaded->succeeded) {
    FailStart("the game's packages did not load: " + loaded->error, kAssetFailureReason);
    co_return;
  }
  PhysicsSetup::SetupFromGameConfig();
  b.isStartupConfigReady = true;
  b.OnStartupConfigReady.Raise();

  // Inactive objects are searched too; a scene without a loader skips this step.
  if (auto* loader = engine::EngineObject::FindFirstObjectByType<ClientBundleLoader>(engine::FindObjectsInactive::Include))
    loader->GenerateScriptsDto();

  // Begin checks this as well, but the load hook can start LoadRemoteGame without passing through
  // Begin's checks.
  if (networkManager == nullptr) {
    FailStart("the scene has no network manager", kStartFailureReason);
    co_return;
  }
  const auto started = std::chrono::steady_clock::now();
  const std::string path = net::CorvendNetworkManager::GetAssetBundleScenePathFromName(b.startupConfig.StartingSceneName);
  networkManager->ServerChangeScene(path);
  // The outcome of the scene change is read from the manager's fields. The local reference keeps
  // the operation alive during the wait, even if the manager lets go of its own.
  object::Ref<engine::AsyncOperation> loading = networkManager->loadingSceneAsync;
  if (!networkManager->serverLoadingScene || !loading) {
    // Its bundle did not arrive (the content server counts a missing file as done).
    FailStart("the starting scene \"" + b.startupConfig.StartingSceneName + "\" did not load (see the error above)",
              kAssetFailureReason);
    co_return;
  }
  co_await loading.get();
  // The server counts as ready one frame after the load has completed, and the time measured below
  // includes that frame.
  co_await engine::NextFrame{};
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (ms > kSlowSceneLoadMs)
    Debug::Log("[Corvend]: Finished loading server scene in " + std::to_string(static_cast<long long>(ms)) + "ms.");
  b.isServerReady = true;
  b.OnServerReady.Raise();
  if (onReady) onReady(networkManager->server() ? networkManager->server()->port() : port);
}

// --- failure ---

void ServerStartup::FailStart(const std::string& reason, const std::string& clientText, int exitCode) {
  // The first failure wins: later ones return without a log line or callback, so clients get one
  // verdict and the process one exit code. `reason` goes to the log and onFailed, `clientText` to
  // the clients. The call returns before the process quits, so callers must stop by themselves.
  if (failing_) return;
  // Set before onFailed runs, so a FailStart from inside that callback returns at once.
  failing_ = true;
  Debug::LogError("[Corvend]: the server did not start: " + reason);
  if (onFailed) onFailed(reason);
  StartRoutine(FailRoutine(clientText, exitCode));
}

// The verdict must reach the clients before the process goes: the links close gracefully
// (queued messages first), and the quit waits for them to go, for a short while.
engine::Routine ServerStartup::FailRoutine(std::string clientText, int exitCode) {
  // Without an active server or any connection there is nobody to tell, and the process quits
  // straight away.
  netfw::NetworkServer* server = networkManager != nullptr ? networkManager->server() : nullptr;
  if (server != nullptr && server->active() && !server->connections().empty()) {
    server->SendToAll(net::ServerStartupFailureMessage{net::NullableString(clientText)});
    server->DisconnectAll();
    // The seconds become whole milliseconds, 1.5 giving 1500. The steady clock keeps a change of
    // the system time from stretching or cutting the wait.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<int>(kFailureDeliverySeconds * 1000));
    // Holds the server during the wait, since the lambda goes on asking it for its connections.
    // The wait ends when the last one is gone or the deadline passes, whichever comes first.
    object::Ref<netfw::NetworkServer> keep(server);
    co_await engine::WaitUntil(
        [&keep, &until] { return keep->connections().empty() || std::chrono::steady_clock::now() >= until; });
  }
  engine::Application::Quit(exitCode);
}

// Safe to call repeatedly, as the module is defined just once. It registers the server context
// too, so one call covers both.
void RegisterServerStartup() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Content.ServerStartup");
    object::Register<ServerStartup>(module, "Code.Bootstrap", "ServerStartup").Base<engine::Behaviour>().Constructor<>();
    RegisterServerContext();
  });
}

}  // namespace corvend::content
