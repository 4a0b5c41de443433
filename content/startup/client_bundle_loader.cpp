/*
 * Brings a joining player to the point where the starting scene can load, with both ends of the
 * exchange in one component. The client greets; the server answers, once it is ready, with its
 * config and the scripts' hash. The client then gets scripts from its cache or in chunks from the
 * server while a routine downloads and loads packages. When scriptsReady and packagesReady are
 * both set it reports back, and the server sends the scene. SetupServer or SetupClient must run
 * before any of this, and GenerateScriptsDto before the server hands out its hash. Client routines
 * carry a session number so that an earlier set-up cannot act on a later one.
 */
#include "content/startup/client_bundle_loader.h"
#include "content/startup/signal_handler.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "bridge/luau_protection.h"
#include "content/bundle_downloader.h"
#include "content/corvend_package.h"
#include "content/cross_scene_state.h"
#include "content/game_config.h"
#include "content/system_root.h"
#include "content/vorn_file_service.h"
#include "core/corvend_script.h"
#include "core/run_core.h"
#include "core/string_util.h"
#include "devconsole/analytics_recorder.h"
#include "devconsole/dev_console.h"
#include "net/transfer_manager.h"
#include "platform/engine/debug.h"
#include "platform/netfw/network_manager.h"
#include "platform/object/registration.h"
#include "services/platform_settings.h"

namespace corvend::content {

using engine::Debug;

namespace {

double ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The part after the last slash: "assets/game/b.lua" gives "b.lua", and a path without a slash is
// returned whole.
std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a server runs, in the wire form (every text present, the list present).
net::StartupConfig ToWire(const StartupConfig& c) {
  // Values are matched by position, so this order must follow the record's fields; note that the
  // scene name comes before the publish version. The empty vector makes the list present, which
  // the loop below relies on when it dereferences packages.
  net::StartupConfig w{c.GameBundleId,       c.GameAssetVersion, c.GameCodeVersion, c.StartingSceneName,
                       c.GamePublishVersion, c.CdnUrl,           std::vector<net::PackageDocumentRecord>()};
  for (const CorvendPackageDocument& d : c.packages)
    w.packages->push_back(net::CorvendPackageDocument{d.id, d.assetVersion, d.codeVersion, d.publishVersionNumber,
                                                      d.game, d.localSource, d.disabled, d.defaultPackage,
                                                      d.forceLatestVersion});
  return w;
}

}  // namespace

// A server set on this component wins over the network manager's. Null when there is neither, so
// callers test the result.
netfw::NetworkServer* ClientBundleLoader::Server() const {
  if (server) return server.get();
  netfw::NetworkManager* m = netfw::NetworkManager::singleton();
  return m ? m->server() : nullptr;
}

netfw::NetworkClient* ClientBundleLoader::Client() const {
  if (client) return client.get();
  netfw::NetworkManager* m = netfw::NetworkManager::singleton();
  return m ? m->client() : nullptr;
}

void ClientBundleLoader::Awake() {
  if (devconsole::DevConsole::clearConsoleOnServerConnect) devconsole::DevConsole::ClearConsole();
}

void ClientBundleLoader::OnDestroy() {
  // The handlers hold this component.
  CleanupClient();
  CleanupServer();
}

// --- server ---

void ClientBundleLoader::SetupServer() {
  netfw::NetworkServer* s = Server();
  if (!s) {
    Debug::LogError("[ClientBundleLoader] SetupServer without a server");
    return;
  }
  // The client greets before its login is through: the greeting is taken at once and
  // answered once the connection is authenticated. The other two need a login.
  s->RegisterHandler<net::GreetingMessage>(
      [this](netfw::NetworkConnectionToClient& c, const net::GreetingMessage&) { OnGreeting(c); }, false);
  s->RegisterHandler<net::RequestScriptsMessage>(
      [this](netfw::NetworkConnectionToClient& c, const net::RequestScriptsMessage&) { OnRequestScripts(c); }, true);
  // A second set-up would otherwise leave the old callback in place beside the new one. The
  // watched server is remembered because Server() may return a different one by the time the
  // callback has to be removed.
  if (watchedServer_) watchedServer_->onDisconnected.Remove(disconnectToken_);
  watchedServer_ = object::Ref<netfw::NetworkServer>(s);
  disconnectToken_ = s->onDisconnected.Add([this](netfw::NetworkConnectionToClient* c) {
    if (!c) return;
    // Both sets are keyed by connection id, so an entry must go when its connection does; a later
    // connection with the same id would be taken for a repeat.
    greeted_.erase(c->connectionId());
    scriptsSentTo_.erase(c->connectionId());
  });
  s->RegisterHandler<net::ClientFinishedPreparingMessage>(
      [this](netfw::NetworkConnectionToClient& c, const net::ClientFinishedPreparingMessage&) {
        OnClientFinishedPreparing(c);
      },
      true);
}

void ClientBundleLoader::CleanupServer() {
  try {
    if (netfw::NetworkServer* s = Server()) {
      s->UnregisterHandler<net::GreetingMessage>();
      s->UnregisterHandler<net::RequestScriptsMessage>();
      s->UnregisterHandler<net::ClientFinishedPreparingMessage>();
    }
    if (watchedServer_) watchedServer_->onDisconnected.Remove(disconnectToken_);
  } catch (const std::exception& e) {
    Debug::LogError(std::string("[ClientBundleLoader] CleanupServer: ") + e.what());
  }
  // Outside the try block, so the state is reset even when unregistering throws.
  watchedServer_.reset();
  disconnectToken_ = 0;
  greeted_.clear();
  scriptsSentTo_.clear();
}

void ClientBundleLoader::GenerateScriptsDto() {
  const auto start = std::chrono::steady_clock::now();
  scriptsDtos.clear();
  SystemRoot* root = SystemRoot::Instance();
  if (!root) {
    Debug::LogError("[ClientBundleLoader] GenerateScriptsDto without a package loader");
    return;
  }
  std::vector<LuauScriptsDto> bundles = LuauScriptsDtoSerializer::CutIntoBundles(root->luauFiles, root->clientLuauFiles);
  // Taken before the loop moves the bundles away. The client compares it with a hash of the merged
  // set, so it must not depend on where the scripts were cut.
  scriptsHash = LuauScriptsDtoSerializer::ComputeScriptsHash(bundles);
  // Shared constant objects let the sends to several players refer to one copy of the scripts.
  for (LuauScriptsDto& b : bundles) scriptsDtos.push_back(std::make_shared<const LuauScriptsDto>(std::move(b)));
  Debug::Log(fmt::format("Generated scripts dto in {0} ms. Hash: {1}", static_cast<long long>(ElapsedMs(start)),
                         scriptsHash));
}

// With nothing generated it returns one empty bundle instead of none. The send loop then still
// produces a chunk flagged both first and final, and a client that asked can finish its set.
std::vector<LuauScriptsDtoRef> ClientBundleLoader::BundlesToSend() const {
  if (!scriptsDtos.empty()) return scriptsDtos;
  return {std::make_shared<const LuauScriptsDto>()};
}

void ClientBundleLoader::OnGreeting(netfw::NetworkConnectionToClient& conn) {
  // insert reports false when the id is already there, so one connection starts at most one
  // routine.
  if (!greeted_.insert(conn.connectionId()).second) {
    Debug::LogWarning("[ClientBundleLoader] Ignored a repeated greeting from " + conn.ToString());
    return;
  }
  // The id is passed on, not the connection, because the routine may wait many frames and the
  // connection can be gone by then.
  StartRoutine(GreetingRoutine(conn.connectionId()));
}

// Looks the connection up anew each frame until it is authenticated and the server is ready, then
// sends either the game's config or a kick. It ends quietly if the connection closes first.
engine::Routine ClientBundleLoader::GreetingRoutine(int connectionId) {
  for (;;) {
    netfw::NetworkServer* s = Server();
    netfw::NetworkConnectionToClient* conn = s ? s->FindConnection(connectionId) : nullptr;
    if (!conn || !conn->isOpen()) co_return;  // gone while it waited
    if (conn->isAuthenticated() && serverBootstrap && serverBootstrap->isServerReady) break;
    co_await engine::NextFrame{};
  }
  // There is no wait between the break and this line, so the server and connection just found are
  // still there.
  netfw::NetworkConnectionToClient* conn = Server()->FindConnection(connectionId);
  const std::string scene = serverBootstrap->startupConfig.StartingSceneName;
  if (!bridge::LuauProtection::IsProtectedSceneName(scene)) {
    conn->Send(net::InitializeGameMessage{ToWire(serverBootstrap->startupConfig), scriptsHash});
    co_return;
  }
  const std::string text = "Invalid starting scene name: " + scene + ". The name of this scene is not allowed.";
  Debug::LogError(text);
  conn->Send(net::KickMessage{text + " Report this to the game developer."});
  // The pause gives the kick text time to reach the player before the drop. The connection is
  // looked up again afterwards, since it may have closed in the meantime.
  co_await engine::WaitForSecondsRealtime(kKickDisconnectDelaySeconds);
  if (netfw::NetworkServer* s = Server())
    if (netfw::NetworkConnectionToClient* c = s->FindConnection(connectionId)) c->Disconnect();
}

void ClientBundleLoader::OnRequestScripts(netfw::NetworkConnectionToClient& conn) {
  if (!conn.isAuthenticated()) return;  // the framework drops these already
  if (!serverBootstrap || !serverBootstrap->isServerReady) {
    Debug::LogWarning("[ClientBundleLoader] Ignored a script request before the server is ready from " +
                      conn.ToString());
    return;
  }
  // Comes after the ready check on purpose: an early request is refused without using up the one
  // that each connection is allowed.
  if (!scriptsSentTo_.insert(conn.connectionId()).second) {
    Debug::LogWarning("[ClientBundleLoader] Ignored a repeated script request from " + conn.ToString());
    return;
  }
  const std::vector<LuauScriptsDtoRef> bundles = BundlesToSend();
  Debug::Log(fmt::format("Sending {0} script dtos to ", bundles.size()) + conn.ToString() + " with hash " +
             scriptsHash);
  // Three bundles go out flagged first, neither, final. The client starts its set at the first
  // flag and checks the hash at the final one, so the order of sending matters.
  for (size_t i = 0; i < bundles.size(); ++i)
    conn.Send(net::LuauBytesMessage{scriptsHash, bundles[i], i == 0, i + 1 == bundles.size()});
}

// Last step of the join on the server. The scene name is tested here too, because this message is
// handled without regard to how the greeting was answered.
void ClientBundleLoader::OnClientFinishedPreparing(netfw::NetworkConnectionToClient& conn) {
  if (!conn.isAuthenticated() || !serverBootstrap) return;
  const std::string scene = serverBootstrap->startupConfig.StartingSceneName;
  if (bridge::LuauProtection::IsProtectedSceneName(scene)) {
    Debug::LogError("Invalid starting scene name: " + scene);
    conn.Disconnect();
    return;
  }
  conn.Send(netfw::SceneMessage{scene, netfw::SceneOperation::LoadAdditive, true});
}

// --- client ---

engine::RoutineHandle ClientBundleLoader::StartClientRoutine(engine::Routine routine) {
  std::erase_if(clientRoutines_, [](const engine::RoutineHandle& h) { return h.isDone(); });
  engine::RoutineHandle h = StartRoutine(std::move(routine));
  // A routine can finish within StartRoutine itself; the list keeps just those that may still need
  // stopping. Finished ones are swept out at the next start.
  if (!h.isDone()) clientRoutines_.push_back(h);
  return h;
}

void ClientBundleLoader::StopClientRoutines() {
  for (const engine::RoutineHandle& h : clientRoutines_) StopRoutine(h);
  clientRoutines_.clear();
  packageRoutine_ = {};
}

void ClientBundleLoader::SetupClient() {
  // Raised before anything else, so whatever still holds the old number no longer counts as
  // current.
  ++setupClientSessionCounter;
  StopClientRoutines();  // an earlier set-up's waits end here
  finishedPreparing = scriptsReady = packagesReady = false;
  initialized_ = requested_ = receiving_ = false;
  receivedBytes_ = 0;
  clientLuauScriptsDtos.clear();
  // The two message handlers do nothing while this is false, so it must be set before the server's
  // answer can arrive.
  clientActive_ = true;
  netfw::NetworkClient* c = Client();
  if (!c) {
    Debug::LogError("[ClientBundleLoader] SetupClient without a client");
    return;
  }
  c->RegisterHandler<net::InitializeGameMessage>(
      [this](netfw::NetworkConnectionToServer&, const net::InitializeGameMessage& m) { OnInitializeGame(m); }, false);
  c->RegisterHandler<net::LuauBytesMessage>(
      [this](netfw::NetworkConnectionToServer&, const net::LuauBytesMessage& m) { OnLuauBytes(m); }, false);
  StartClientRoutine(GreetRoutine(setupClientSessionCounter));
}

void ClientBundleLoader::CleanupClient() {
  if (netfw::NetworkClient* c = Client()) c->UnregisterHandler<net::LuauBytesMessage>();
  StopClientRoutines();
  clientActive_ = false;
  clientLuauScriptsDtos.clear();
}

engine::Routine ClientBundleLoader::GreetRoutine(int32_t session) {
  for (;;) {
    netfw::NetworkClient* c = Client();
    if (c && c->isConnected()) break;
    co_await engine::NextFrame{};
  }
  // The wait may have outlasted its set-up, so the session is checked before greeting.
  if (Current(session)) Client()->Send(net::GreetingMessage{});
}

void ClientBundleLoader::OnInitializeGame(const net::InitializeGameMessage& message) {
  if (!clientActive_) return;
  // One answer counts for each set-up. A second would start another package routine and could
  // change the hash under chunks already arriving.
  if (initialized_) {
    Debug::LogWarning("[ClientBundleLoader] Ignored a second InitializeGameMessage");
    return;
  }
  initialized_ = true;
  initMessage = message;
  scriptsHash = message.scriptsHash.value_or("");
  if (netfw::NetworkManager* m = netfw::NetworkManager::singleton())
    m->networkSceneName = message.startupConfig.StartingSceneName.value_or("");
  const int32_t session = setupClientSessionCounter;
  // Packages and scripts proceed side by side. The handle is kept so that RetryDownload can tell
  // whether this attempt has ended.
  packageRoutine_ = StartClientRoutine(PackageRoutine(session, message.startupConfig));
  ScriptLoad();
  // Checked again after the two steps above, so that no finish routine is started for a set-up
  // that has since been replaced.
  if (Current(session)) StartClientRoutine(FinishRoutine(session));
}

// Three ways to get the scripts: without bundles there is nothing to fetch and they count as ready
// at once; a cached set under the server's hash is filed directly; otherwise the server is asked.
// Just the last leaves scriptsReady false on return.
void ClientBundleLoader::ScriptLoad() {
  if (!SystemRoot::IsUsingBundles()) {
    scriptsReady = true;
    return;
  }
  SystemRoot* root = SystemRoot::Instance();
  // The hash comes from the server and names the cache file, so its form is checked before it is
  // used.
  if (root && root->codeZipCacheEnabled && ScriptCacheFile::IsValidHash(scriptsHash)) {
    const auto start = std::chrono::steady_clock::now();
    try {
      if (std::optional<LuauScriptsDto> set = ScriptCacheFile::Read(scriptsHash)) {
        Debug::Log("Found code.zip cache! Unpacking..");
        FileScripts(*set);
        scriptsReady = true;
        Debug::Log(fmt::format("Unpacked code.zip cache in {0} ms.", static_cast<long long>(ElapsedMs(start))));
        return;
      }
    } catch (const std::exception& e) {
      // A failed read is not the end of the join: control falls through to the request below, as
      // it does when the cache has no such set.
      Debug::LogError(std::string("[ClientBundleLoader] Reading the script cache failed: ") + e.what());
    }
  }
  Debug::Log("[Corvend] Requesting scripts from server...");
  // Set before sending, because OnLuauBytes drops chunks while it is false.
  requested_ = true;
  if (netfw::NetworkClient* c = Client()) c->Send(net::RequestScriptsMessage{});
}

void ClientBundleLoader::OnLuauBytes(const net::LuauBytesMessage& message) {
  // Only the chunks this set-up asked for, from its first one on, under its hash.
  if (!clientActive_ || !requested_ || scriptsReady) {
    Debug::LogWarning("[ClientBundleLoader] Dropped a script chunk that was not asked for");
    return;
  }
  if (message.hash.value_or("") != scriptsHash) {
    Debug::LogWarning("[ClientBundleLoader] Dropped a script chunk of another hash: " +
                      message.hash.value_or("").substr(0, 80));
    return;
  }
  // A first chunk always starts the set over, dropping whatever was gathered before it.
  if (message.first) {
    clientLuauScriptsDtos.clear();
    receivedBytes_ = 0;
    receiving_ = true;
  } else if (!receiving_) {
    Debug::LogWarning("[ClientBundleLoader] Dropped a script chunk before the first one");
    return;
  }
  const LuauScriptsDto empty;
  // A chunk without scripts counts as an empty one, so its flags still take effect.
  const LuauScriptsDto& chunk = message.scriptsDto ? *message.scriptsDto : empty;
  // Summed over the whole set and tested before the chunk is stored. A total exactly at the limit
  // still passes.
  receivedBytes_ += chunk.BytecodeSize();
  if (receivedBytes_ > LuauScriptsDtoSerializer::limits().maxSetBytes) {
    FailJoin("the scripts are over the size limit");
    return;
  }
  clientLuauScriptsDtos.push_back(chunk);
  if (!message.final) return;

  LuauScriptsDto merged = LuauScriptsDtoSerializer::Merge(clientLuauScriptsDtos);
  clientLuauScriptsDtos.clear();
  receiving_ = false;
  // Nothing is filed or cached before the merged set matches the announced hash, so a damaged set
  // leaves no trace in either place.
  if (LuauScriptsDtoSerializer::ComputeScriptsHash(merged) != scriptsHash) {
    FailJoin("they do not match the hash " + scriptsHash.substr(0, 80));
    return;
  }
  FileScripts(merged);
  ScriptCacheFile::Write(scriptsHash, merged);  // logs its own failure; the scripts stay in use
  // Set last, because the waiting routines go on as soon as they see it and expect the tables to
  // be filled.
  scriptsReady = true;
}

// Ends the join from the client's side. Waits are stopped and the component goes inactive before
// anyone is told, so chunks still on their way are dropped. The detail in why goes to the log; the
// player gets the fixed reason. A set onJoinFailed takes the place of the disconnect.
void ClientBundleLoader::FailJoin(const std::string& why) {
  Debug::LogError(std::string("[ClientBundleLoader] ") + kNotIntactReason + " (" + why + ")");
  StopClientRoutines();
  clientActive_ = false;
  clientLuauScriptsDtos.clear();
  if (onJoinFailed) {
    onJoinFailed(kNotIntactReason);
  } else if (net::TransferManager* t = net::TransferManager::Instance()) {
    t->Disconnect(true, kNotIntactReason);
  }
}

// Turns each file of the set into a script object and swaps in a new shared table for each
// package. It throws when there is no package loader; during a cache load ScriptLoad catches that.
void ClientBundleLoader::FileScripts(const LuauScriptsDto& set) {
  SystemRoot* root = SystemRoot::Instance();
  if (!root) throw std::runtime_error("no package loader to file the scripts in");
  for (const auto& [key, list] : set.files) {
    ScriptTable shared;
    for (const LuauFileDto& file : list) {
      auto script = object::MakeRef<core::CorvendScript>();
      script->SetName(NameOf(file.path));
      script->m_path = file.path;
      script->m_bytes = file.bytes;
      script->m_compiled = true;
      script->corvendBehaviour = file.corvendBehaviour;
      // Keyed by full path, so if a path came twice the later file would win.
      shared[file.path] = std::move(script);
    }
    // The package's other tables stay; its shared one is this set's alone.
    const ScriptTable* clientTable = root->clientLuauFiles.Find(key);
    const ScriptTable* serverTable = root->serverLuauFiles.Find(key);
    // The client and server tables are copied into the arguments before the call runs, so the
    // pointers from Find are not needed once the replacement starts. A package without such a
    // table gets an empty one.
    root->ReplaceLuauFiles(key, std::move(shared), clientTable ? *clientTable : ScriptTable(),
                           serverTable ? *serverTable : ScriptTable());
  }
}

// The config is taken by value because the routine outlives the message it came from. Each early
// return leaves packagesReady false, so the finish routine keeps waiting.
engine::Routine ClientBundleLoader::PackageRoutine(int32_t session, net::StartupConfig config) {
  if (!core::RunCore::IsClient()) co_return;
  std::vector<CorvendPackage> packages;
  if (config.packages) {
    for (const net::PackageDocumentRecord& doc : *config.packages) {
      // Records that are absent or have no id are passed over. The next line compares ids in lower
      // case, so the core materials package is left out however its id is written.
      if (!doc || !doc->id) continue;
      if (core::ToLowerAscii(*doc->id) == SystemRoot::kCoreMaterialsPackageId) continue;
      packages.emplace_back(*doc->id, doc->assetVersion.value_or(""), doc->codeVersion.value_or(""),
                            doc->publishVersionNumber.value_or(""),
                            doc->game ? CorvendPackageType::Game : CorvendPackageType::Package);
    }
  }
  object::Ref<BundleLoadingScreen> screen(engine::EngineObject::FindFirstObjectByType<BundleLoadingScreen>());
  if (!CrossSceneState::IsLocalServer() && !CrossSceneState::UseLocalBundles) {
    // Content comes from this client's own base URL: a server's could plant bundles in the
    // cache under any package id.
    std::string cdn = contentBaseUrl.empty() ? services::PlatformSettings::Load().gameCdn : contentBaseUrl;
    if (config.CdnUrl && *config.CdnUrl != cdn)
      Debug::LogWarning("[ClientBundleLoader] The server's content URL " + config.CdnUrl->substr(0, 200) +
                        " differs from this client's; using " + cdn);
    BundleDownloader* downloader = BundleDownloader::Instance();
    if (!downloader) co_return;
    downloader->downloadAccepted = false;
    object::Ref<BundleDownload> download =
        downloader->DownloadBundles(cdn, packages, std::nullopt, screen.get(), std::nullopt, false);
    if (download) co_await object::Ref<engine::AsyncOperation>(download);
    if (!download || !download->result()) {
      if (screen && Current(session)) screen->SetError(kDownloadFailed);
      co_return;  // RetryDownload starts over
    }
    // Having downloaded, it holds back until the scripts are filed, since loading the packages
    // comes next.
    co_await engine::WaitUntil([this] { return scriptsReady; });
  }
  // A process that is also the server skips LoadPackages and goes straight to the physics set-up.
  if (core::RunCore::IsServer()) {
    VornFileService::ClearCache();
    PhysicsSetup::SetupFromGameConfig();
    packagesReady = true;
    co_return;
  }
  SystemRoot* root = SystemRoot::Instance();
  if (!root) co_return;
  // Shared, because the load runs on the package loader and may go on after this routine is
  // stopped; its result must still have somewhere to go.
  auto result = std::make_shared<PackageLoadResult>();
  std::function<void(const std::string&)> onStep = [screen](const std::string& step) {
    if (screen) screen->SetProgress(step, 40);
  };
  // Run on the loader's own object: stopping this set-up must not cut a load in half.
  engine::RoutineHandle load = root->StartRoutine(
      root->LoadPackages(std::move(packages), SystemRoot::IsUsingBundles(), false, false, onStep, result));
  co_await load;
  if (!result->succeeded) {
    Debug::LogError("[ClientBundleLoader] Loading the game's packages failed: " + result->error);
    if (screen) screen->SetError(kDownloadFailed);
    co_return;
  }
  VornFileService::ClearCache();
  PhysicsSetup::SetupFromGameConfig();
  packagesReady = true;
}

void ClientBundleLoader::RetryDownload() {
  // Does nothing unless a config has arrived, the packages are still missing and the last attempt
  // has ended. This keeps a second press from running two downloads at once.
  if (!clientActive_ || !initMessage || packagesReady || !packageRoutine_.isDone()) return;
  packageRoutine_ = StartClientRoutine(PackageRoutine(setupClientSessionCounter, initMessage->startupConfig));
}

// Joins the two halves: neither scripts nor packages alone let it pass. Its message makes the
// server send the starting scene.
engine::Routine ClientBundleLoader::FinishRoutine(int32_t session) {
  co_await engine::WaitUntil([this] { return scriptsReady && packagesReady; });
  if (!Current(session)) co_return;
  finishedPreparing = true;
  if (initMessage) devconsole::AnalyticsRecorder::InitGame(initMessage->startupConfig);
  if (netfw::NetworkClient* c = Client()) c->Send(net::ClientFinishedPreparingMessage{});
}

void RegisterClientBundleLoader() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Content.Startup");
    object::Register<ClientBundleLoader>(module, "Code.Bootstrap", "ClientBundleLoader")
        .Base<engine::Behaviour>()
        .Constructor<>();
    // SignalHandler is registered here as well, in the same module, so one call covers both
    // components.
    object::Register<SignalHandler>(module, "Code.Bootstrap", "SignalHandler").Base<engine::Behaviour>().Constructor<>();
  });
}

}  // namespace corvend::content
