// A game server or a player for the script delivery tests over ENet, each its own process:
// the program's network manager with ClientBundleLoader on both sides, the package
// loader's tables and the persistent data folder (the script cache) of the process.
//
//   corvend_bundle_test_peer --server [--scene NAME] [--tamper] [--ready-after-ms MS]
//                            [--seconds S]
//   corvend_bundle_test_peer --client PORT --data DIR [--no-cache] [--bare] [--seconds S]
//
// The server's game has three bundles of scripts (GameScripts() below: "@Vorn/Core" and
// "Game", a client script joining "Game"'s shared list, and a server script that never
// travels); --tamper flips a byte of the second bundle after the hash is made; with
// --ready-after-ms it becomes ready that long after its first connection. It prints
// "PEER listening PORT", "PEER hash HASH", "PEER ready" and "PEER left ID".
//
// The player prints "PEER connected", "PEER init HASH", "PEER script PACKAGE PATH SIZE
// FLAG" for each script filed, then "PEER finished N" (N scripts), "PEER kicked TEXT",
// "PEER join failed TEXT" (then it leaves), "PEER scene NAME" (a scene message from the server) and
// "PEER disconnected" (the server dropped it). With --bare it is a bare framework client that greets, asks for
// the scripts and prints "PEER chunk first=0|1 final=0|1 hash=HASH" per chunk.
//
// Both run in real time until SIGTERM or for S seconds (default 60).

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "content/asset_bridge_injector.h"
#include "content/luau_scripts_dto.h"
#include "content/server_bootstrap.h"
#include "content/startup/client_bundle_loader.h"
#include "content/system_root.h"
#include "core/corvend_script.h"
#include "core/run_core.h"
#include "net/network_codecs.h"
#include "net/network_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace corvend::content {
namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

struct Options {
  bool server = false;
  std::uint16_t port = 0;
  std::string scene = "Arena";
  bool tamper = false;
  double readyAfterMs = 0;
  std::string data;
  bool noCache = false;
  bool bare = false;
  double seconds = 60;
};

bool ParsePort(std::string_view s, std::uint16_t& out) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v == 0 || v > 65535) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

bool Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--server") {
      o.server = true;
    } else if (a == "--client" && hasValue) {
      if (!ParsePort(argv[++i], o.port)) return false;
    } else if (a == "--scene" && hasValue) {
      o.scene = argv[++i];
    } else if (a == "--tamper") {
      o.tamper = true;
    } else if (a == "--ready-after-ms" && hasValue) {
      o.readyAfterMs = std::stod(argv[++i]);
    } else if (a == "--data" && hasValue) {
      o.data = argv[++i];
    } else if (a == "--no-cache") {
      o.noCache = true;
    } else if (a == "--bare") {
      o.bare = true;
    } else if (a == "--seconds" && hasValue) {
      o.seconds = std::stod(argv[++i]);
    } else {
      return false;
    }
  }
  return o.server || (o.port != 0 && !o.data.empty());
}

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

void AddScript(InsertionOrderedMap<ScriptTable>& table, const std::string& key, const std::string& path,
               std::vector<uint8_t> bytes, bool component) {
  auto script = object::MakeRef<core::CorvendScript>();
  script->m_path = path;
  script->m_bytes = std::move(bytes);
  script->m_compiled = true;
  script->corvendBehaviour = component;
  table[key][path] = script;
}

// Three bundles: 50,000 bytes close one.
void GameScripts(SystemRoot& root) {
  AddScript(root.luauFiles, "@Vorn/Core", "assets/core/a.lua", Pattern(50000, 1), false);
  AddScript(root.luauFiles, "Game", "assets/game/b.lua", Pattern(50000, 2), true);
  AddScript(root.clientLuauFiles, "Game", "assets/game/c.lua", Pattern(300, 3), false);
  AddScript(root.serverLuauFiles, "Game", "assets/game/server.lua", Pattern(40, 4), false);
}

class PeerManager final : public net::CorvendNetworkManager {
  CORVEND_OBJECT(PeerManager)

 public:
  void OnServerConnect(netfw::NetworkConnectionToClient& c) override {
    CorvendNetworkManager::OnServerConnect(c);
    if (!firstConnection) firstConnection = engine::Time::realtimeSinceStartupAsDouble();
  }
  void OnServerDisconnect(netfw::NetworkConnectionToClient& c) override {
    CorvendNetworkManager::OnServerDisconnect(c);
    Print("PEER left " + std::to_string(c.connectionId()));
  }
  void OnStartClient() override {
    CorvendNetworkManager::OnStartClient();
    client()->RegisterHandler<net::KickMessage>(
        [](netfw::NetworkConnectionToServer&, const net::KickMessage& m) {
          Print("PEER kicked " + m.reason.value_or(""));
        },
        false);
  }
  void OnClientConnect() override {
    CorvendNetworkManager::OnClientConnect();
    Print("PEER connected");
  }
  void OnClientDisconnect() override {
    CorvendNetworkManager::OnClientDisconnect();
    Print("PEER disconnected");
  }
  void OnClientChangeScene(const std::string& name, netfw::SceneOperation operation, bool customHandling) override {
    Print("PEER scene " + name);
    CorvendNetworkManager::OnClientChangeScene(name, operation, customHandling);
  }
  double firstConnection = 0;
};

void RegisterProgram() {
  AssetBridgeInjector::Register();
  net::NetworkCodecs::InitReadWriters();
  LuauScriptsDtoSerializer::Register();
  RegisterClientBundleLoader();
  engine::SceneManager::RegisterBuiltInScene(net::CorvendNetworkManager::kCoreSceneName);
}

// A bare client: greets, asks for the scripts and prints the chunks it gets.
int RunBare(const Options& o, std::vector<engine::PlayerLoopHookId>& hooks) {
  auto bare = object::MakeRef<netfw::NetworkClient>(netfw::NetworkSettings{},
                                                   netfw::MakeEnetClientTransport(netfw::TransportSettings{}));
  bare->RegisterHandler<net::LuauBytesMessage>(
      [](netfw::NetworkConnectionToServer&, const net::LuauBytesMessage& m) {
        Print(std::string("PEER chunk first=") + (m.first ? "1" : "0") + " final=" + (m.final ? "1" : "0") +
              " hash=" + m.hash.value_or(""));
      },
      false);
  bare->RegisterHandler<net::InitializeGameMessage>(
      [bare = bare.get()](netfw::NetworkConnectionToServer&, const net::InitializeGameMessage& m) {
        Print("PEER init " + m.scriptsHash.value_or(""));
        bare->Send(net::RequestScriptsMessage{});
      },
      false);
  bare->Connect("kcp://127.0.0.1:" + std::to_string(o.port));
  bool greeted = false;
  hooks.push_back(engine::PlayerLoop::AddHook(engine::PlayerLoopPhase::FrameBegin, 1, "bundle test peer: bare",
                                              [&, bare = bare.get()] {
                                                if (!greeted && bare->isConnected()) {
                                                  greeted = true;
                                                  Print("PEER connected");
                                                  bare->Send(net::GreetingMessage{});
                                                }
                                              }));
  engine::RealTimeRunner().Run();
  bare->Disconnect();
  return 0;
}

int Run(const Options& o) {
  core::RunCore::SetProcessRole(o.server ? core::RunCore::Role::DedicatedServer : core::RunCore::Role::Client);
  RegisterProgram();
  engine::Application::SetBatchMode(true);
  engine::Engine::Initialize();
  engine::Debug::SetSink([](engine::LogType type, const std::string& text) {
    std::FILE* out = type == engine::LogType::Log ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  });
  if (!o.data.empty()) engine::Application::SetPersistentDataPath(o.data);
  engine::SceneManager::LoadScene(net::CorvendNetworkManager::kCoreSceneName);
  SystemRoot* root = SystemRoot::Instance();
  if (root == nullptr) {
    std::fprintf(stderr, "bundle test peer: no package loader\n");
    return 1;
  }
  root->codeZipCacheEnabled = !o.noCache;
  engine::Application::SetTargetFrameRate(60);

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  const double deadline = engine::Time::realtimeSinceStartupAsDouble() + o.seconds;
  std::vector<engine::PlayerLoopHookId> hooks;
  hooks.push_back(
      engine::PlayerLoop::AddHook(engine::PlayerLoopPhase::FrameBegin, 0, "bundle test peer: stop", [deadline] {
        if (g_stop || engine::Time::realtimeSinceStartupAsDouble() > deadline) engine::Application::Quit(0);
      }));
  int code = 0;
  if (o.bare) {
    code = RunBare(o, hooks);
  } else {
    object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("Bootstrap");
    ServerBootstrap* bootstrap = holder->AddComponent<ServerBootstrap>();
    ClientBundleLoader* loader = holder->AddComponent<ClientBundleLoader>();
    loader->serverBootstrap = bootstrap;
    auto manager = object::MakeRef<PeerManager>();
    manager->clientBundleLoader = loader;
    if (o.server) {
      bootstrap->startupConfig.StartingSceneName = o.scene;
      GameScripts(*root);
      loader->GenerateScriptsDto();
      if (o.tamper && loader->scriptsDtos.size() > 1) {
        LuauScriptsDto bad = *loader->scriptsDtos[1];
        bad.files[0].second[0].bytes[7] ^= 0x40;
        loader->scriptsDtos[1] = std::make_shared<const LuauScriptsDto>(std::move(bad));
      }
      Print("PEER hash " + loader->scriptsHash);
      manager->port = 0;
      manager->settings.transport.bindAddress = "127.0.0.1";
      if (!manager->StartServer()) return 1;
      Print("PEER listening " + std::to_string(manager->server()->port()));
      bootstrap->isServerReady = o.readyAfterMs <= 0;
      if (bootstrap->isServerReady) Print("PEER ready");
      hooks.push_back(engine::PlayerLoop::AddHook(
          engine::PlayerLoopPhase::FrameBegin, 1, "bundle test peer: ready", [&, bootstrap, m = manager.get()] {
            if (bootstrap->isServerReady || m->firstConnection == 0) return;
            if (engine::Time::realtimeSinceStartupAsDouble() - m->firstConnection < o.readyAfterMs / 1000) return;
            bootstrap->isServerReady = true;
            Print("PEER ready");
          }));
    } else {
      loader->onJoinFailed = [m = manager.get()](const std::string& reason) {
        Print("PEER join failed " + reason);
        m->StopClient();
      };
      hooks.push_back(engine::PlayerLoop::AddHook(
          engine::PlayerLoopPhase::FrameBegin, 1, "bundle test peer: report",
          [printedInit = false, printedFinished = false, loader, root]() mutable {
            if (!printedInit && loader->initMessage) {
              printedInit = true;
              Print("PEER init " + loader->scriptsHash);
            }
            if (printedFinished || !loader->isFinishedPreparing()) return;
            printedFinished = true;
            // The scripts first: a test that has seen "finished" then has every script line.
            size_t n = 0;
            for (const auto& [key, table] : root->luauFiles)
              for (const auto& [path, script] : table) {
                ++n;
                Print("PEER script " + key + " " + path + " " + std::to_string(script->m_bytes.size()) + " " +
                      (script->corvendBehaviour ? "1" : "0"));
              }
            Print("PEER finished " + std::to_string(n));
          }));
      manager->StartClient("kcp://127.0.0.1:" + std::to_string(o.port));
    }
    engine::RealTimeRunner().Run();
    manager->StopHost();
    manager.reset();
    holder.reset();
  }
  for (engine::PlayerLoopHookId h : hooks) engine::PlayerLoop::RemoveHook(h);
  engine::Engine::Shutdown();
  engine::Debug::SetSink(nullptr);
  return code;
}

}  // namespace
}  // namespace corvend::content

int main(int argc, char** argv) {
  corvend::content::Options options;
  if (!corvend::content::Parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: corvend_bundle_test_peer --server [--scene NAME] [--tamper] [--ready-after-ms MS] "
                 "[--seconds S]\n"
                 "       corvend_bundle_test_peer --client PORT --data DIR [--no-cache] [--bare] [--seconds S]\n");
    return 2;
  }
  return corvend::content::Run(options);
}
