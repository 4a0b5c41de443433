// A game server or a player for the transfer and kick tests: the script host with the
// real plugin, ENet, the program's network manager, transfer manager and Net, and a
// stand-in for the client's connector in "CoreScene" that dials the cross-scene target
// (without redialling: a loss it did not expect goes straight to the transfer manager).
// A KickMessage makes the player disconnect as kicked, as the login handshake does.
//
//   corvend_transfer_test_peer --server [--protected FILE] [--seconds S]
//   corvend_transfer_test_peer --client PORT [--protected FILE] [--seconds S]
//
// Prints "PEER listening PORT", "PEER joined ID", "PEER left ID" (server);
// "PEER connecting HOST:PORT", "PEER connected", "PEER connector lost expecting=0|1" and
// "PEER scene NAME kick=TEXT kicked=0|1 error=TEXT" for every scene loaded (player). The
// Protected script runs in a game scene beside "CoreScene" and prints what it does.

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
#include "core/cross_scene_state.h"
#include "core/luau_core.h"
#include "core/luau_plugin.h"
#include "core/luau_script.h"
#include "core/run_core.h"
#include "net/net.h"
#include "net/net_registration.h"
#include "net/network_codecs.h"
#include "net/network_interfaces.h"
#include "net/network_manager.h"
#include "net/transfer_manager.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace corvend::net {
namespace {

namespace fs = std::filesystem;

// Runs one process as a server or a player and reports what happens to it as printed lines. Parse
// fills Options, and Run sets the role, registers the types, loads "CoreScene" and drives the
// frame loop until a signal or the time limit ends it. A server is started by Run itself, while a
// player is started by TestConnector when the scene starts. The address to dial passes through
// CrossSceneState, so it must be set before "CoreScene" loads; a later load with another target
// dials that one. PeerManager and TestConnector turn connection events into lines and hand kicks
// and unexpected losses to TransferManager.
std::atomic<bool> g_stop{false};
// Does no more than store a flag, since little else is allowed in a signal handler. The frame hook
// in Run polls it, so the teardown after the loop still takes place.
void OnSignal(int) { g_stop = true; }

// Short, so that a killed server is noticed within the test's patience.
constexpr std::uint32_t kDeadPeerTimeoutMs = 3000;

// `port` is the server a player dials, and 0 means none was given. A server's own port is not an
// option: Run lets the system choose it.
struct Options {
  bool server = false;
  std::uint16_t port = 0;
  std::string protectedScript;
  double seconds = 60;
};

// Parses into a wider type so that too large a number is refused instead of wrapping: "70000"
// would become 4464 in 16 bits. The check on `end` refuses trailing text such as "80x", and `out`
// is left alone on failure.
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
    // A flag that needs a value but comes last matches no branch below, so the whole command line
    // is refused.
    const bool hasValue = i + 1 < argc;
    if (a == "--server") {
      o.server = true;
    } else if (a == "--client" && hasValue) {
      if (!ParsePort(argv[++i], o.port)) return false;
    } else if (a == "--protected" && hasValue) {
      o.protectedScript = argv[++i];
    } else if (a == "--seconds" && hasValue) {
      o.seconds = std::stod(argv[++i]);
    } else {
      return false;
    }
  }
  // ParsePort never accepts 0, so a zero port here means "--client" was not given. If both roles
  // are named, the server wins, because Run looks at `server`.
  return o.server || o.port != 0;
}

// Flushed line by line: stdout into a pipe is block-buffered, and the test would otherwise wait
// for a line still held in this process.
void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class PeerManager final : public CorvendNetworkManager {
  CORVEND_OBJECT(PeerManager)

 public:
  void OnStartClient() override {
    CorvendNetworkManager::OnStartClient();
    // Registered at each client start, so the connection made after a transfer has the handler as
    // well. A kick without a reason disconnects with an empty text.
    client()->RegisterHandler<KickMessage>([](netfw::NetworkConnectionToServer&, const KickMessage& m) {
      if (TransferManager* tm = TransferManager::Instance()) tm->Disconnect(true, m.reason.value_or(""));
    });
  }
  void OnServerConnect(netfw::NetworkConnectionToClient& c) override {
    Print("PEER joined " + std::to_string(c.connectionId()));
  }
  void OnServerDisconnect(netfw::NetworkConnectionToClient& c) override {
    Print("PEER left " + std::to_string(c.connectionId()));
  }
};

// Dials the cross-scene target when "CoreScene" starts.
class TestConnector final : public engine::Behaviour, public IClientNetworkConnector {
  CORVEND_OBJECT(TestConnector)

 public:
  void NetworkClient_OnConnected() override { Print("PEER connected"); }
  // Printed before the hand-over, so this line comes ahead of any scene line that the transfer
  // manager's reaction causes.
  void NetworkClient_OnDisconnected() override {
    Print(std::string("PEER connector lost expecting=") + (expectingDisconnect ? "1" : "0"));
    if (!expectingDisconnect)
      if (TransferManager* tm = TransferManager::Instance()) tm->NetworkClient_OnDisconnected();
  }

 protected:
  void Start() override {
    // Read when the scene starts, not when the connector is registered. That is how the same
    // connector dials the first server and, after a transfer, the second.
    const auto& target = *core::CrossSceneState::serverTransferData;
    Print("PEER connecting " + target.address + ":" + std::to_string(target.port));
    if (netfw::NetworkManager* manager = netfw::NetworkManager::singleton())
      manager->StartClient("kcp://" + target.address + ":" + std::to_string(target.port));
  }
};

// Called to fill "CoreScene" when it is loaded. The role must already be set, since it decides
// whether a connector is created; a server has nothing to dial.
void BuildCoreScene(engine::Scene) {
  engine::SceneObject::Create("AssetBridgeInjector")->AddComponent<content::AssetBridgeInjector>();
  engine::SceneObject::Create("LuauHelper")->AddComponent<bridge::LuauHelper>();
  engine::SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
  Net::CreateUnderGameReadAccess();
  if (core::RunCore::IsClient()) engine::SceneObject::Create("Connector")->AddComponent<TestConnector>();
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
  engine::SceneManager::RegisterBuiltInScene(TransferManager::kCoreScene, {}, &BuildCoreScene);
  // These two scenes have no builder. They are registered so that they can be loaded by name,
  // which is enough for the "PEER scene" line the tests wait for.
  engine::SceneManager::RegisterBuiltInScene(TransferManager::kMainMenuScene);
  engine::SceneManager::RegisterBuiltInScene(TransferManager::kDisconnectedScene);
}

// Runs the Protected script in a game scene beside "CoreScene".
bool StartScript(const std::string& file, std::vector<object::Ref<engine::SceneObject>>& holders) {
  content::SystemRoot* root = content::SystemRoot::Instance();
  const fs::path path = fs::absolute(file);
  // The script's folder becomes the source root, so the key below needs just the file name:
  // "/tmp/x/kick.luau" gives the folder "/tmp/x" and the name "kick.luau".
  root->AddLocalSourceFolder("local", path.parent_path().string());
  // Made active before the holder is created, so that the script's object lands in "Entry" and not
  // in "CoreScene".
  engine::SceneManager::SetActiveScene(engine::SceneManager::CreateScene("Entry"));
  const std::string key = content::SystemRoot::LuauFileKey(path.filename().string());
  const core::CorvendScript* script = root->CompileLocalScript(key);
  if (script == nullptr || !script->m_compiled) {
    std::fprintf(stderr, "transfer test peer: cannot compile %s\n", file.c_str());
    return false;
  }
  // The reference goes to the caller's list, which Run keeps until the loop has ended.
  holders.push_back(engine::SceneObject::Create(path.stem().string()));
  core::LuauScript::Create(holders.back().get(), key, core::LuauContext::Protected, true);
  return true;
}

int Run(const Options& o) {
  // Comes first because BuildCoreScene and the scene callback below both ask RunCore for the role.
  core::RunCore::SetProcessRole(o.server ? core::RunCore::Role::DedicatedServer : core::RunCore::Role::Client);
  RegisterProgram();
  engine::Application::SetBatchMode(true);
  engine::Engine::Initialize();
  // Ordinary log text joins the "PEER" lines on stdout, where the tests read it; other log types
  // go to stderr.
  engine::Debug::SetSink([](engine::LogType type, const std::string& text) {
    std::FILE* out = type == engine::LogType::Log ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  });
  // Has to exist before the connector's Start looks up the NetworkManager singleton, or nothing
  // would be dialled.
  auto manager = object::MakeRef<PeerManager>();
  manager->settings.transport.deadPeerTimeoutMs = kDeadPeerTimeoutMs;
  // Added before the first LoadScene, so the initial "CoreScene" is reported too. A transfer test
  // can then count two such lines: one at the start, one for the move.
  const engine::EventToken sceneToken =
      engine::SceneManager::sceneLoaded().Add([](engine::Scene scene, engine::LoadSceneMode) {
        if (!core::RunCore::IsClient()) return;
        Print("PEER scene " + scene.name() + " kick=" + core::CrossSceneState::kickMessage +
              " kicked=" + (core::CrossSceneState::disconnectKicked ? "1" : "0") +
              " error=" + CorvendNetworkManager::lastClientError.value_or(""));
      });
  if (!o.server) {
    core::CrossSceneState::serverTransferData->address = "127.0.0.1";
    core::CrossSceneState::serverTransferData->port = o.port;
  }
  engine::SceneManager::LoadScene(TransferManager::kCoreScene);
  if (!core::LuauCore::IsReady() || content::SystemRoot::Instance() == nullptr) {
    std::fprintf(stderr, "transfer test peer: the script host did not start\n");
    return 1;
  }
  engine::Application::SetTargetFrameRate(60);
  if (o.server) {
    // Port 0 asks the system for a free port, so several servers can run side by side. The real
    // number is known after StartServer and is what gets printed.
    manager->port = 0;
    manager->settings.transport.bindAddress = "127.0.0.1";
    if (!manager->StartServer()) return 1;
    Print("PEER listening " + std::to_string(manager->server()->port()));
  }
  std::vector<object::Ref<engine::SceneObject>> holders;
  // A player's script may start before its connection is up, so it has to retry its first send
  // itself.
  if (!o.protectedScript.empty() && !StartScript(o.protectedScript, holders)) return 1;

  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  // Counted from here, so start-up time does not use up `seconds`.
  const double deadline = engine::Time::realtimeSinceStartupAsDouble() + o.seconds;
  const engine::PlayerLoopHookId hook =
      engine::PlayerLoop::AddHook(engine::PlayerLoopPhase::FrameBegin, 0, "transfer test peer: stop", [deadline] {
        // Checked at the start of each frame, so a signal takes effect within about one frame.
        if (g_stop || engine::Time::realtimeSinceStartupAsDouble() > deadline) engine::Application::Quit(0);
      });
  engine::RealTimeRunner().Run();
  // The hook and the callback go before the network stops, so the shutdown prints no scene lines.
  // The manager and the holders are released while the engine is still up, and the sink goes last
  // to pass on what Shutdown logs.
  engine::PlayerLoop::RemoveHook(hook);
  engine::SceneManager::sceneLoaded().Remove(sceneToken);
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
                 "usage: corvend_transfer_test_peer --server | --client PORT [--protected FILE] [--seconds S]\n");
    // 2 marks a bad command line, apart from the 1 that Run returns when start-up fails.
    return 2;
  }
  // Set before Run, which brings up the script host that needs the plugin.
  corvend::core::LuauPluginNative::SetLibraryPath(CORVEND_TEST_PLUGIN_PATH);
  return corvend::net::Run(options);
}
