// A game server or a client for the networking tests: the script host with the real
// plugin, the networking framework on ENet and the program's Net, with one Game and one
// Protected script. The server accepts every connection.
//
//   corvend_net_test_peer --server [--port N] --game FILE --protected FILE [--seconds S]
//   corvend_net_test_peer --client PORT [--no-ready] --game FILE --protected FILE [--seconds S]
//
// The peer prints "PEER listening PORT" (server), "PEER connected" (client) and
// "PEER joined ID" / "PEER left ID" (server); the scripts print what they see. It runs
// in real time until SIGTERM or for S seconds (default 60), a deadline for a test that
// stops reading.

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "api/api_registration.h"
#include "bridge/luau_helper.h"
#include "content/asset_bridge_injector.h"
#include "content/content_registration.h"
#include "content/system_root.h"
#include "core/core_registration.h"
#include "core/core_startup.h"
#include "core/corvend_component.h"
#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "core/luau_script.h"
#include "core/run_core.h"
#include "net/net.h"
#include "net/net_registration.h"
#include "net/player_info.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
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
};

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
class PeerNetworkManager final : public netfw::NetworkManager {
 public:
  bool noReady = false;
  void OnStartServer() override {
    if (Net* net = NetworkCore::GetNet()) net->OnStartServer();
  }
  void OnStartClient() override {
    if (Net* net = NetworkCore::GetNet()) net->OnStartClient();
  }
  void OnClientConnect() override {
    Print("PEER connected");
    if (!noReady) NetworkManager::OnClientConnect();
  }
  void OnServerConnect(netfw::NetworkConnectionToClient& c) override {
    Print("PEER joined " + std::to_string(c.connectionId()));
  }
  void OnServerDisconnect(netfw::NetworkConnectionToClient& c) override {
    Print("PEER left " + std::to_string(c.connectionId()));
  }
  void OnClientDisconnect() override { Print("PEER disconnected"); }
};

void BuildCoreScene(engine::Scene) {
  engine::SceneObject::Create("AssetBridgeInjector")->AddComponent<content::AssetBridgeInjector>();
  engine::SceneObject::Create("LuauHelper")->AddComponent<bridge::LuauHelper>();
  engine::SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
  Net::CreateUnderGameReadAccess();
}

void RegisterProgram() {
  core::RegisterCoreStartupHooks();
  engine::RegisterSceneTypes();
  core::RegisterCoreTypes();
  core::RegisterComponentTypes();
  api::RegisterApiTypes();
  content::RegisterContent();
  RegisterNet();
  bridge::InstallBridge();
  engine::SceneManager::RegisterBuiltInScene("CoreScene", {}, &BuildCoreScene);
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
  engine::SceneManager::LoadScene("CoreScene");
  content::SystemRoot* root = content::SystemRoot::Instance();
  if (!core::LuauCore::IsReady() || root == nullptr) {
    std::fprintf(stderr, "net test peer: the script host did not start\n");
    return 1;
  }
  engine::Application::SetTargetFrameRate(60);

  auto manager = object::MakeRef<PeerNetworkManager>();
  manager->noReady = o.noReady;
  manager->networkAddress = "127.0.0.1";
  manager->port = o.port;
  if (o.server) {
    if (!manager->StartServer()) return 1;
    Print("PEER listening " + std::to_string(manager->server()->port()));
  } else {
    manager->StartClient();
  }

  // Both scripts in a game scene beside the core scene.
  engine::SceneManager::SetActiveScene(engine::SceneManager::CreateScene("Entry"));
  // The player list, made as every process makes it: beside Net, under "GameReadAccess".
  if (PlayerManagerBridge::Instance() == nullptr) {
    std::fprintf(stderr, "net test peer: no player list\n");
    return 1;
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

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  const double deadline = engine::Time::realtimeSinceStartupAsDouble() + o.seconds;
  const engine::PlayerLoopHookId hook =
      engine::PlayerLoop::AddHook(engine::PlayerLoopPhase::FrameBegin, 0, "net test peer: stop", [deadline] {
        if (g_stop || engine::Time::realtimeSinceStartupAsDouble() > deadline) engine::Application::Quit(0);
      });
  engine::RealTimeRunner().Run();
  engine::PlayerLoop::RemoveHook(hook);
  manager->StopHost();
  manager.reset();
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
                 "       --game FILE --protected FILE [--seconds S]\n");
    return 2;
  }
  corvend::core::LuauPluginNative::SetLibraryPath(CORVEND_TEST_PLUGIN_PATH);
  return corvend::net::Run(options);
}
