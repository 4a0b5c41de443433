// A game server or a client for the networking tests: the script host with the real
// plugin, the networking framework on ENet, the program's Net and player list, with one
// Game and one Protected script. The server accepts every connection and stores the user
// data the client names on its command line, as the login will; it spawns a networked
// object "SharedBlob" (a SyncedBlob) before anyone joins.
//
//   corvend_net_test_peer --server [--port N] --game FILE --protected FILE [--seconds S]
//                         [--dead-peer-ms MS]
//   corvend_net_test_peer --client PORT [--no-ready] [--user NAME] [--role ROLE]
//                         --game FILE --protected FILE [--seconds S]
//
// The peer prints "PEER listening PORT" (server), "PEER connected" (client) and
// "PEER joined ID" / "PEER left ID" (server); the scripts print what they see, and so
// does the engine's log. It runs in real time until SIGTERM or for S seconds (default
// 60), a deadline for a test that stops reading.
//
// With --vorn-auth both roles use the program's login handshake instead, with the
// process's login services filled from the content subsystem as the program fills them:
//   server: [--jwt TOKEN | --unallocated]  the start-up component's allocation token, or
//           none taken yet
//   client: [--token TOKEN] [--player-version N] [--login-twice]  the identity token in
//           the state store; the version the login claims; a second login right after
//           the first, and a third once accepted
// and the peer also prints "PEER user ID uid|username|profileImageId|orgRoleName|packet"
// (server, on join), "PEER verdict TEXT", "PEER disconnected expecting=0|1" and
// "PEER scene Disconnected" (client).
//
// With --diag both roles place the script diagnostics in "CoreScene" and have the
// developer console with the loader's commands:
//   server: [--version-hash TEXT]  the build hash it publishes
//   client: [--diag-ask]  once the diagnostics are spawned it prints
//           "PEER diag state ..." (the synchronised values) and runs "version" and
//           "luau"; with --diag-ask it then runs "luauobjects protected_server", asks
//           for breakdowns of Game, Game again and Protected, 1.5 s later runs
//           "luauobjects protected_server" and "luauobjects game_server" and prints
//           "PEER diag asked"; every dictionary change it receives prints
//           "PEER diag dump OP CONTEXT ITEMS".
//
// With --console both roles carry the server log relay in "CoreScene" (with --diag for
// the console): the server logs "relay line 1".."relay line N" right after it starts
// listening with --console-lines N, and "relay live K" once a second with --console-live;
// the client prints "PEER console S|L TEXT" for each start-up (S) or live (L) line it
// receives and "PEER servertab TEXT" for the line the console's Server tab queued for it.
// With --memory-server the client opens the console's Memory tab on the server's Game
// breakdown and prints, whenever its rows change, "PEER memory rows R1|R2|..." and
// "PEER memory dump NAME=BYTES,..." (the synchronised breakdown it shows).
//
// With --voice both roles carry the voice transport in "CoreScene"; --mic FILE.wav feeds
// the capture device from the file and --voice-out DIR writes what each voice output
// played at exit ("PEER wrote FILE"). The peer prints "PEER capture MS" when capture
// starts, "PEER output ID MS" when a voice output appears (MS: milliseconds since
// 1970 UTC) and "PEER voice left ID" for each peer leaving the chatroom.

#include <atomic>
#include <charconv>
#include <chrono>
#include <set>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_registration.h"
#include "bridge/bridge_hooks.h"
#include "bridge/luau_helper.h"
#include "content/asset_bridge_injector.h"
#include "content/content_registration.h"
#include "content/corvend_package.h"
#include "content/loader_commands.h"
#include "content/server_bootstrap.h"
#include "content/web_request_proxy_helper.h"
#include "content/system_root.h"
#include "core/core_registration.h"
#include "core/cross_scene_state.h"
#include "core/core_startup.h"
#include "core/corvend_component.h"
#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "core/luau_script.h"
#include "core/run_core.h"
#include "devconsole/dev_console.h"
#include "devconsole/dev_console_component.h"
#include "devconsole/devconsole_registration.h"
#include "devconsole/memory_dev_console.h"
#include "net/luau_debugger.h"
#include "net/corvend_kestra_network.h"
#include "net/kestra_audio_source_output.h"
#include "net/mic.h"
#include "net/net.h"
#include "net/net_registration.h"
#include "net/login_services.h"
#include "services/auth_manager.h"
#include "services/platform_settings.h"
#include "net/network_interfaces.h"
#include "net/player_info.h"
#include "net/server_console.h"
#include "net/state_manager.h"
#include "net/synced_blob.h"
#include "net/vorn_authenticator.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/media/audio_source.h"
#include "platform/engine/media/microphone.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/engine/ui/canvas.h"
#include "platform/netfw/network_manager.h"

namespace corvend::net {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

struct Options {
  bool server = false;
  std::uint16_t port = 0;
  bool noReady = false;
  std::string game, protectedScript;
  double seconds = 60;
  std::string user = "anon", role;
  std::uint32_t deadPeerMs = 0;
  bool vornAuth = false;
  std::optional<std::string> jwt, token;
  bool unallocated = false;
  std::optional<int> playerVersion;
  bool loginTwice = false;
  bool diag = false, diagAsk = false;
  std::optional<std::string> versionHash;
  bool voice = false;
  std::string mic, voiceOut;
  bool console = false, consoleLive = false, memoryServer = false;
  int consoleLines = 0;
};
bool g_voice = false;

bool ParsePort(std::string_view s, std::uint16_t& out) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > 65535) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--server") {
      o.server = true;
    } else if (a == "--no-ready") {
      o.noReady = true;
    } else if ((a == "--client" || a == "--port") && hasValue) {
      if (!ParsePort(argv[++i], o.port)) return false;
    } else if (a == "--game" && hasValue) {
      o.game = argv[++i];
    } else if (a == "--protected" && hasValue) {
      o.protectedScript = argv[++i];
    } else if (a == "--seconds" && hasValue) {
      o.seconds = std::stod(argv[++i]);
    } else if (a == "--user" && hasValue) {
      o.user = argv[++i];
    } else if (a == "--role" && hasValue) {
      o.role = argv[++i];
    } else if (a == "--dead-peer-ms" && hasValue) {
      o.deadPeerMs = static_cast<std::uint32_t>(std::stoul(argv[++i]));
    } else if (a == "--vorn-auth") {
      o.vornAuth = true;
    } else if (a == "--jwt" && hasValue) {
      o.jwt = argv[++i];
    } else if (a == "--unallocated") {
      o.unallocated = true;
    } else if (a == "--token" && hasValue) {
      o.token = argv[++i];
    } else if (a == "--player-version" && hasValue) {
      o.playerVersion = std::stoi(argv[++i]);
    } else if (a == "--voice") {
      o.voice = true;
    } else if (a == "--mic" && hasValue) {
      o.mic = argv[++i];
    } else if (a == "--voice-out" && hasValue) {
      o.voiceOut = argv[++i];
    } else if (a == "--login-twice") {
      o.loginTwice = true;
    } else if (a == "--diag") {
      o.diag = true;
    } else if (a == "--diag-ask") {
      o.diagAsk = true;
    } else if (a == "--console") {
      o.console = true;
    } else if (a == "--console-live") {
      o.consoleLive = true;
    } else if (a == "--console-lines" && hasValue) {
      o.consoleLines = std::stoi(argv[++i]);
    } else if (a == "--memory-server") {
      o.memoryServer = true;
    } else if (a == "--version-hash" && hasValue) {
      o.versionHash = argv[++i];
    } else {
      return false;
    }
  }
  return !o.game.empty() && !o.protectedScript.empty() && (o.server || o.port != 0);
}

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The program's manager in miniature: it hands its server and client to Net, and a
// client started with --no-ready stays connected without reporting ready.
// A dialler that only records whether it was told not to redial.
class PeerConnector final : public engine::Behaviour, public IClientNetworkConnector {
  CORVEND_OBJECT(PeerConnector)

 public:
  void NetworkClient_OnConnected() override {}
  void NetworkClient_OnDisconnected() override {}
};

class PeerNetworkManager final : public netfw::NetworkManager {
 public:
  bool noReady = false;
  IServerConsole* serverConsole = nullptr;
  void OnStartServer() override {
    if (Net* net = NetworkCore::GetNet()) net->OnStartServer();
    if (serverConsole) serverConsole->OnStartServer();
  }
  void OnStartClient() override {
    if (Net* net = NetworkCore::GetNet()) net->OnStartClient();
  }
  void OnStopClient() override {
    if (serverConsole) serverConsole->OnStopClient();
  }
  void OnClientConnect() override {
    Print("PEER connected");
    if (onAccepted) onAccepted();
    if (!noReady) NetworkManager::OnClientConnect();
    if (serverConsole) serverConsole->OnClientConnectedToServer();
  }
  void OnServerConnect(netfw::NetworkConnectionToClient& c) override {
    Print("PEER joined " + std::to_string(c.connectionId()));
    PlayerManagerBridge* players = PlayerManagerBridge::Instance();
    if (UserData* u = players ? players->GetUserDataFromClientId(c.connectionId()) : nullptr)
      Print("PEER user " + std::to_string(c.connectionId()) + " " + u->uid + "|" + u->username + "|" +
            u->profileImageId + "|" + u->orgRoleName + "|" + u->fullTransferPacket);
  }
  void OnServerDisconnect(netfw::NetworkConnectionToClient& c) override {
    Print("PEER left " + std::to_string(c.connectionId()));
  }
  void OnClientDisconnect() override {
    if (connector) {
      if (!core::CrossSceneState::kickMessage.empty()) Print("PEER verdict " + core::CrossSceneState::kickMessage);
      Print(connector->expectingDisconnect ? "PEER disconnected expecting=1" : "PEER disconnected expecting=0");
    } else {
      Print("PEER disconnected");
    }
  }
  // A client that is not expecting its disconnect would redial.
  IClientNetworkConnector* connector = nullptr;
  std::function<void()> onAccepted;
};

// The login in miniature: the client names its user, the server stores the user data
// under the connection and accepts it.
struct PeerLogin {
  static constexpr std::string_view kTypeName = "Tests.Net.PeerLogin";
  std::string username, role;
};
struct PeerLoginAccepted {
  static constexpr std::string_view kTypeName = "Tests.Net.PeerLoginAccepted";
};

void RegisterPeerMessages() {
  netfw::RegisterMessage<PeerLogin>(
      [](netfw::NetworkWriter& w, const PeerLogin& m) {
        w.WriteString(m.username);
        w.WriteString(m.role);
      },
      [](netfw::NetworkReader& r) {
        PeerLogin m;
        m.username = r.ReadString();
        m.role = r.ReadString();
        return m;
      });
  netfw::RegisterMessage<PeerLoginAccepted>([](netfw::NetworkWriter&, const PeerLoginAccepted&) {},
                                            [](netfw::NetworkReader&) { return PeerLoginAccepted{}; });
}

class PeerAuthenticator final : public netfw::NetworkAuthenticator {
 public:
  PeerLogin login;
  void OnStartServer() override {
    server->RegisterHandler<PeerLogin>(
        [this](netfw::NetworkConnectionToClient& conn, const PeerLogin& m) {
          auto data = object::MakeRef<UserData>();
          data->uid = "uid-" + m.username;
          data->username = m.username;
          data->orgRoleName = m.role;
          data->fullTransferPacket = "{}";
          if (PlayerManagerBridge* list = PlayerManagerBridge::Instance())
            list->AddUserData(conn.connectionId(), data.get());
          ServerAccept(conn);
          conn.Send(PeerLoginAccepted{});
        },
        false);
  }
  void OnServerAuthenticate(netfw::NetworkConnectionToClient&) override {}  // waits for PeerLogin
  void OnStartClient() override {
    client->RegisterHandler<PeerLoginAccepted>(
        [this](netfw::NetworkConnectionToServer&, const PeerLoginAccepted&) { ClientAccept(); }, false);
  }
  void OnClientAuthenticate() override { client->Send(login); }
};

// The program's authenticator, with the client's login bent for a test: another player
// version, or a second login right after the first.
class PeerVornAuthenticator final : public VornAuthenticator {
 public:
  std::optional<int> playerVersion;
  bool loginTwice = false;
  void OnClientAuthenticate() override {
    if (!playerVersion) {
      VornAuthenticator::OnClientAuthenticate();
    } else {
      LoginMessage m = MakeLoginMessage(StateManager::GetString(StateManager::kIdTokenKey));
      m.playerVersion = *playerVersion;
      client->Send(m);
    }
    if (loginTwice) client->Send(MakeLoginMessage(StateManager::GetString(StateManager::kIdTokenKey)));
  }
};

// The login services as the program fills them from the accounts and content subsystems.
void FillLoginServices() {
  LoginServices& s = GetLoginServices();
  s.savedRefreshToken = &services::AuthManager::SavedRefreshToken;
  s.exchangeRefreshToken = &services::AuthManager::ExchangeForIdentityToken;
  s.gameCoordinatorUrl = [] { return services::CurrentSettings()->gameCoordinator; };
  s.serverAllocation = [] {
    ServerAllocation a;
    if (content::ServerBootstrap* b = content::ServerBootstrap::Find()) {
      a.found = true;
      a.allocated = b->allocatedByAgones;
      a.corvendJWT = b->corvendJWT;
    }
    return a;
  };
  s.applyProxySettings = [](engine::WebRequest& r) { content::WebRequestProxyHelper::ApplyProxySettings(&r); };
}

// The start-up component as the program shows it to the player list.
class PeerServerStartup final : public IServerStartup {
 public:
  bool Present() override { return content::ServerBootstrap::Find() != nullptr; }
  bool IsServerReady() override {
    content::ServerBootstrap* b = content::ServerBootstrap::Find();
    return b != nullptr && b->isServerReady;
  }
  bool IsAgonesEnvironment() override { return content::ServerBootstrap::IsAgonesEnvironment(); }
};

constexpr std::string_view kPlayerTemplatePath = "assets/tests/player.prefab";
constexpr std::string_view kSharedBlobTemplatePath = "assets/tests/sharedblob.prefab";

// A networked template, held inactive in the templates scene, registered by its path.
engine::SceneObject* MakeTemplate(const std::string& name, std::string_view path, bool player) {
  object::Ref<engine::SceneObject> t = engine::SceneObject::Create(name);
  t->SetActive(false);
  engine::Scene::MoveSceneObjectToScene(t.get(), engine::Templates::TemplateScene());
  t->AddComponent<netfw::NetworkIdentity>();
  if (player) t->AddComponent<PlayerInfo>();
  else t->AddComponent<SyncedBlob>();
  netfw::NetworkTemplates::Register(t.get(), path);
  return t.get();
}

bool g_diag = false;
bool g_console = false;
ServerConsole* g_serverConsole = nullptr;

void BuildCoreScene(engine::Scene) {
  engine::SceneObject::Create("AssetBridgeInjector")->AddComponent<content::AssetBridgeInjector>();
  engine::SceneObject::Create("LuauHelper")->AddComponent<bridge::LuauHelper>();
  engine::SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
  if (g_diag) CorvendLuauDebugger::CreateInScene();
  if (g_console) g_serverConsole = ServerConsole::CreateSceneObject();
  Net::CreateUnderGameReadAccess();
  if (g_voice) CorvendKestraNetwork::CreateSceneObject(!core::RunCore::IsServer());
  if (core::RunCore::IsServer())
    engine::SceneObject::Create("ServerBootstrap")->AddComponent<content::ServerBootstrap>();
}

// The loader's commands reach the diagnostics as the program's own view does.
class PeerDiagnosticsView final : public content::IServerDiagnostics {
 public:
  CorvendLuauDebugger* debugger = nullptr;
  std::string luauPluginVersion() override { return debugger->luauPluginVersion(); }
  LuauBytecodeVersion bytecodeVersion() override { return debugger->bytecodeVersion(); }
  std::string serverPlayerVersion() override { return debugger->serverPlayerVersion(); }
  void FetchServerLuauInstanceIds(core::LuauContext context) override {
    debugger->FetchServerLuauInstanceIds(context);
  }
};

// The Memory tab's view of the diagnostics, as the program's own.
class PeerServerMemoryDumps final : public devconsole::IServerMemoryDumps {
 public:
  explicit PeerServerMemoryDumps(CorvendLuauDebugger* d) : debugger_(d) {}
  bool Alive() override { return debugger_.Get() != nullptr; }
  void FetchServerMemoryDump(core::LuauContext c) override {
    if (CorvendLuauDebugger* d = debugger_.Get()) d->FetchServerMemoryDump(c);
  }
  void ServerMemDump(core::LuauContext c, std::vector<const Item*>& out) override {
    CorvendLuauDebugger* d = debugger_.Get();
    if (d == nullptr) return;
    auto it = d->ServerMemDump.items().find(c);
    if (it == d->ServerMemDump.items().end() || !it->second) return;
    for (const MemoryDumpItemRecord& item : *it->second)
      if (item) out.push_back(&*item);
  }
  uint64_t ServerEngineObjects() override {
    CorvendLuauDebugger* d = debugger_.Get();
    return d ? d->ServerEngineObjects() : 0;
  }
  engine::EventToken SubscribeServerMemDump(std::function<void(core::LuauContext)> f) override {
    CorvendLuauDebugger* d = debugger_.Get();
    if (d == nullptr) return 0;
    return d->ServerMemDump.onChange.Add(
        [f = std::move(f)](netfw::SyncDictionaryOp, const core::LuauContext& c, const MemoryDumpItemList&) { f(c); });
  }
  void UnsubscribeServerMemDump(engine::EventToken t) override {
    if (CorvendLuauDebugger* d = debugger_.Get()) d->ServerMemDump.onChange.Remove(t);
  }

 private:
  engine::WeakRef<CorvendLuauDebugger> debugger_;
};

std::string DumpText(const MemoryDumpItemList& list) {
  std::string text;
  if (list)
    for (const MemoryDumpItemRecord& item : *list)
      text += (text.empty() ? "" : ",") + (item ? item->Name + "=" + std::to_string(item->Bytes) : "null");
  return text;
}

void PrintDiagState(const CorvendLuauDebugger& d) {
  std::string dump;
  for (const auto& [context, list] : d.ServerMemDump.items())
    dump += std::string(dump.empty() ? "" : ";") + core::ContextName(context) + ":" + DumpText(list);
  const LuauBytecodeVersion& v = d.bytecodeVersion();
  Print("PEER diag state plugin=" + d.luauPluginVersion() + " bytecode=" + std::to_string(v.Min) + "," +
        std::to_string(v.Max) + "," + std::to_string(v.Target) + " hash=" + d.serverPlayerVersion() +
        " objects=" + std::to_string(d.ServerEngineObjects()) + " dump=" + dump);
}

// The client's diagnostics steps, one check a frame once the component is spawned.
class DiagClient {
 public:
  explicit DiagClient(bool ask) : ask_(ask) {}
  void Frame() {
    CorvendLuauDebugger* d = CorvendLuauDebugger::Instance();
    if (d == nullptr || !d->isClient() || d->netId() == 0) return;
    const double now = engine::Time::realtimeSinceStartupAsDouble();
    if (step_ == 0) {
      d->ServerMemDump.onChange += [](netfw::SyncDictionaryOp op, const core::LuauContext& context,
                                      const MemoryDumpItemList& list) {
        Print("PEER diag dump " + std::to_string(static_cast<int>(op)) + " " + core::ContextName(context) + " " +
              DumpText(list));
      };
      PrintDiagState(*d);
      devconsole::DevConsole::RunCommand("version");
      devconsole::DevConsole::RunCommand("luau");
      step_ = ask_ ? 1 : 3;
    } else if (step_ == 1) {
      devconsole::DevConsole::RunCommand("luauobjects protected_server");
      d->FetchServerMemoryDump(core::LuauContext::Game);
      d->FetchServerMemoryDump(core::LuauContext::Game);
      d->FetchServerMemoryDump(core::LuauContext::Protected);
      askedAt_ = now;
      step_ = 2;
    } else if (step_ == 2 && now - askedAt_ > 1.5) {
      devconsole::DevConsole::RunCommand("luauobjects protected_server");
      devconsole::DevConsole::RunCommand("luauobjects game_server");
      Print("PEER diag asked");
      step_ = 3;
    }
  }

 private:
  bool ask_;
  int step_ = 0;
  double askedAt_ = 0;
};

// The client's Memory tab on the server's Game breakdown, printed when its rows change.
class MemoryWatch {
 public:
  void Frame() {
    devconsole::DevConsoleComponent* console = devconsole::DevConsole::ExistingConsole();
    if (console == nullptr) return;
    if (!opened_) {
      devconsole::DevConsole::EnableConsole();
      devconsole::DevConsole::OpenConsole();
      console->OnMemoryTabClick();
      console->memoryConsole->OnEnvironmentDropdownSelected(1);
      opened_ = true;
    }
    std::string rows;
    for (engine::Text* t : console->memoryConsole->Rows()) rows += (rows.empty() ? "" : "|") + t->text;
    if (rows == last_) return;
    last_ = rows;
    Print("PEER memory rows " + rows);
    CorvendLuauDebugger* d = CorvendLuauDebugger::Instance();
    auto it = d ? d->ServerMemDump.items().find(core::LuauContext::Game) : decltype(d->ServerMemDump.items().end()){};
    Print("PEER memory dump " + (d && it != d->ServerMemDump.items().end() ? DumpText(it->second) : std::string()));
  }

 private:
  bool opened_ = false;
  std::string last_;
};

void RegisterProgram() {
  core::RegisterCoreStartupHooks();
  engine::RegisterSceneTypes();
  core::RegisterCoreTypes();
  core::RegisterComponentTypes();
  api::RegisterApiTypes();
  content::RegisterContent();
  RegisterNet();
  if (g_diag || g_console) devconsole::RegisterDevConsole();
  bridge::InstallBridge();
  engine::SceneManager::RegisterBuiltInScene("CoreScene", {}, &BuildCoreScene);
  engine::SceneManager::RegisterBuiltInScene("Disconnected", {}, [](engine::Scene) { Print("PEER scene Disconnected"); });
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Prints the voice events the end-to-end test times.
void WatchVoice() {
  static bool captured = false;
  static std::set<int> outputs;
  static engine::EventToken leftToken = 0;
  if (Mic* mic = Mic::GetInstanceWithoutCreate(); mic && mic->IsRecording() && !captured) {
    captured = true;
    Print("PEER capture " + std::to_string(NowMs()));
  }
  for (KestraAudioSourceOutput* o : engine::EngineObject::FindObjectsByType<KestraAudioSourceOutput>())
    if (outputs.insert(o->GetInstanceID()).second) Print("PEER output " + o->ID() + " " + std::to_string(NowMs()));
  if (leftToken == 0)
    if (auto* voice = engine::EngineObject::FindFirstObjectByType<CorvendKestraNetwork>(engine::FindObjectsInactive::Include))
      leftToken = voice->OnPeerLeftChatroom.Add([](std::int16_t id) { Print("PEER voice left " + std::to_string(id)); });
}

int Run(const Options& o) {
  core::RunCore::SetProcessRole(o.server ? core::RunCore::Role::DedicatedServer : core::RunCore::Role::Client);
  g_diag = o.diag;
  if (o.diag) {
    const std::string hash = o.versionHash.value_or(content::CorvendVersion::GetVersionHash());
    CorvendLuauDebugger::versionHash = [hash] { return hash; };
    content::IServerDiagnostics::find = []() -> content::IServerDiagnostics* {
      static PeerDiagnosticsView view;
      view.debugger = CorvendLuauDebugger::Instance();
      return view.debugger != nullptr ? &view : nullptr;
    };
  }
  g_voice = o.voice;
  g_console = o.console;
  if (o.console) {
    ServerConsole::onLineReceived = [](const ServerConsoleBroadcast& line) {
      Print(std::string("PEER console ") + (line.startup ? "S " : "L ") + line.message.value_or(""));
      devconsole::DevConsoleComponent* console = devconsole::DevConsole::console();
      console->OnLogMessageReceived(line.message.value_or(""), line.stackTrace.value_or(""), line.logType,
                                    devconsole::LogContext::Server, line.time.value_or(""));
      const std::vector<std::string> queued = console->QueuedLines(devconsole::LogContext::Server);
      if (!queued.empty()) Print("PEER servertab " + queued.back().substr(queued.back().find_first_not_of('\n')));
    };
    devconsole::IServerMemoryDumps::find = []() -> std::shared_ptr<devconsole::IServerMemoryDumps> {
      CorvendLuauDebugger* d = CorvendLuauDebugger::Instance();
      return d ? std::make_shared<PeerServerMemoryDumps>(d) : nullptr;
    };
  }
  RegisterProgram();
  engine::Application::SetBatchMode(true);
  engine::Engine::Initialize();
  engine::Debug::SetSink([](engine::LogType type, const std::string& text) {
    std::FILE* out = type == engine::LogType::Log ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  });
  if (!o.mic.empty()) {
    std::string why;
    if (!engine::Microphone::AddVirtualDeviceFromWav("peer mic", o.mic, &why)) {
      std::fprintf(stderr, "net test peer: --mic %s: %s\n", o.mic.c_str(), why.c_str());
      return 1;
    }
  }
  KestraAudioSourceOutput::tapOutputs = !o.voiceOut.empty();
  engine::SceneManager::LoadScene("CoreScene");
  content::SystemRoot* root = content::SystemRoot::Instance();
  if (!core::LuauCore::IsReady() || root == nullptr) {
    std::fprintf(stderr, "net test peer: the script host did not start\n");
    return 1;
  }
  engine::Application::SetTargetFrameRate(60);
  RegisterPeerMessages();
  engine::SceneObject* playerTemplate = MakeTemplate("Player", kPlayerTemplatePath, true);
  engine::SceneObject* blobTemplate = MakeTemplate("SharedBlob", kSharedBlobTemplatePath, false);

  // Both scripts in a game scene beside the core scene.
  engine::SceneManager::SetActiveScene(engine::SceneManager::CreateScene("Entry"));
  // The player list, made as every process makes it: beside Net, under "GameReadAccess".
  static PeerServerStartup startup;
  PlayerManagerBridge::serverStartup = &startup;
  PlayerManagerBridge* list = PlayerManagerBridge::Instance();
  if (list == nullptr) {
    std::fprintf(stderr, "net test peer: no player list\n");
    return 1;
  }
  list->playerPrefab = object::Ref<engine::SceneObject>(playerTemplate);

  auto authenticator = object::MakeRef<PeerAuthenticator>();
  authenticator->login = {o.user, o.role};
  object::Ref<PeerVornAuthenticator> vorn;  // outlives the manager that uses it
  auto manager = object::MakeRef<PeerNetworkManager>();
  manager->noReady = o.noReady;
  manager->serverConsole = g_serverConsole;
  manager->networkAddress = "127.0.0.1";
  manager->port = o.port;
  manager->authenticator = authenticator.get();
  if (o.vornAuth) {
    FillLoginServices();
    if (!o.server) {
      // The dialler the login tells not to redial; it outlives the scene the refusal loads.
      object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("PeerConnector");
      engine::EngineObject::DontDestroyOnLoad(holder.get());
      manager->connector = holder->AddComponent<PeerConnector>();
    }
    vorn = object::MakeRef<PeerVornAuthenticator>();
    vorn->playerVersion = o.playerVersion;
    vorn->loginTwice = o.loginTwice;
    if (o.loginTwice)
      manager->onAccepted = [a = vorn.get()] {
        a->client->Send(a->MakeLoginMessage(StateManager::GetString(StateManager::kIdTokenKey)));
      };
    manager->authenticator = vorn.get();
    if (o.token) StateManager::SetString(StateManager::kIdTokenKey, *o.token);
    if (content::ServerBootstrap* bootstrap = content::ServerBootstrap::Find(); bootstrap && o.jwt) {
      bootstrap->allocatedByAgones = true;
      bootstrap->corvendJWT = *o.jwt;
    }
  }
  if (o.deadPeerMs != 0) manager->settings.transport.deadPeerTimeoutMs = o.deadPeerMs;
  if (o.server) {
    if (!manager->StartServer()) return 1;
    Print("PEER listening " + std::to_string(manager->server()->port()));
    object::Ref<engine::SceneObject> shared(engine::detail::CopyTreeAsleep(blobTemplate));
    if (!manager->serverObjects()->Spawn(shared.get())) return 1;
    if (content::ServerBootstrap* bootstrap = content::ServerBootstrap::Find()) bootstrap->isServerReady = true;
    for (int i = 1; i <= o.consoleLines; ++i) engine::Debug::Log("relay line " + std::to_string(i));
  } else {
    manager->StartClient();
  }
  const fs::path game = fs::absolute(o.game), prot = fs::absolute(o.protectedScript);
  root->AddLocalSourceFolder("local", game.parent_path().string());
  std::vector<object::Ref<engine::SceneObject>> holders;
  for (const auto& [file, context] : {std::pair{game, core::LuauContext::Game},
                                      std::pair{prot, core::LuauContext::Protected}}) {
    const std::string key = content::SystemRoot::LuauFileKey(file.filename().string());
    const core::CorvendScript* script = root->CompileLocalScript(key);
    if (script == nullptr || !script->m_compiled) {
      std::fprintf(stderr, "net test peer: cannot compile %s\n", file.c_str());
      return 1;
    }
    holders.push_back(engine::SceneObject::Create(file.stem().string()));
    core::LuauScript::Create(holders.back().get(), key, context, true);
  }

  if (o.diag) {
    content::LoaderCommands::Register();
    for (const bridge::ConsoleCommand& c : bridge::BridgeHooks::ConsoleCommands())
      if (bridge::BridgeHooks::console) bridge::BridgeHooks::console->AddCommand(c);
  }
  DiagClient diagClient(o.diagAsk);
  MemoryWatch memoryWatch;
  const engine::PlayerLoopHookId memoryHook =
      o.memoryServer ? engine::PlayerLoop::AddHook(engine::PlayerLoopPhase::FrameBegin, 0, "net test peer: memory",
                                                   [&memoryWatch] { memoryWatch.Frame(); })
                     : engine::PlayerLoopHookId{};
  double nextLive = engine::Time::realtimeSinceStartupAsDouble() + 1;
  int liveCount = 0;
  const engine::PlayerLoopHookId diagHook =
      o.diag && !o.server ? engine::PlayerLoop::AddHook(engine::PlayerLoopPhase::FrameBegin, 0, "net test peer: diag",
                                                         [&diagClient] { diagClient.Frame(); })
                          : engine::PlayerLoopHookId{};

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  const double deadline = engine::Time::realtimeSinceStartupAsDouble() + o.seconds;
  const engine::PlayerLoopHookId hook =
      engine::PlayerLoop::AddHook(engine::PlayerLoopPhase::FrameBegin, 0, "net test peer: stop", [deadline, &o, &nextLive, &liveCount] {
        if (o.voice) WatchVoice();
        if (o.consoleLive && engine::Time::realtimeSinceStartupAsDouble() >= nextLive) {
          nextLive += 1;
          engine::Debug::Log("relay live " + std::to_string(++liveCount));
        }
        if (g_stop || engine::Time::realtimeSinceStartupAsDouble() > deadline) engine::Application::Quit(0);
      });
  engine::RealTimeRunner().Run();
  engine::PlayerLoop::RemoveHook(hook);
  if (diagHook != engine::PlayerLoopHookId{}) engine::PlayerLoop::RemoveHook(diagHook);
  if (memoryHook != engine::PlayerLoopHookId{}) engine::PlayerLoop::RemoveHook(memoryHook);
  if (!o.voiceOut.empty())
    for (const std::string& file : WriteVoiceOutputs(o.voiceOut)) Print("PEER wrote " + file);
  manager->StopHost();
  manager.reset();
  vorn.reset();
  holders.clear();
  engine::Engine::Shutdown();
  engine::Debug::SetSink(nullptr);
  return 0;
}

}  // namespace
}  // namespace corvend::net

int main(int argc, char** argv) {
  corvend::net::Options options;
  if (!corvend::net::Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: corvend_net_test_peer --server [--port N] | --client PORT [--no-ready]\n"
                 "       --game FILE --protected FILE [--seconds S] [--vorn-auth [--jwt TOKEN | --unallocated]\n"
                 "       [--token TOKEN] [--player-version N] [--login-twice]]\n"
                 "       [--diag [--version-hash TEXT] [--diag-ask]]\n"
                 "       [--console [--console-lines N] [--console-live] [--memory-server]]\n");
    return 2;
  }
  corvend::core::LuauPluginNative::SetLibraryPath(CORVEND_TEST_PLUGIN_PATH);
  return corvend::net::Run(options);
}
