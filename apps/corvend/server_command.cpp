// `corvend server`: the dedicated game server. Its "CoreScene" holds the script host and
// the entry point of the core's scripts, the networking parts (Net, the player list, the script-delivery component) and the scene
// object of the server's start-up: ServerBootstrap with the orchestrator's SDK component
// and the start-up procedure, which opens the network manager's listener, spawns the
// networked ServerContext (the ids clients read) and takes it from there.

#include "apps/corvend/server_command.h"

#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "api/api_registration.h"
#include "apps/corvend/account_login.h"
#include "apps/corvend/commands.h"
#include "apps/corvend/program_registration.h"
#include "avatar/avatar_registration.h"
#include "bridge/luau_helper.h"
#include "content/asset_bridge_injector.h"
#include "content/content_registration.h"
#include "content/package_loader.h"
#include "content/server_bootstrap.h"
#include "content/server_context.h"
#include "content/startup/client_bundle_loader.h"
#include "content/startup/server_startup.h"
#include "content/system_root.h"
#include "core/core_registration.h"
#include "core/core_startup.h"
#include "core/corvend_component.h"
#include "core/luau_core.h"
#include "core/run_core.h"
#include "core/scripting_entry_point.h"
#include "devconsole/dev_console.h"
#include "devconsole/devconsole_registration.h"
#include "net/agones_proxy.h"
#include "net/login_services.h"
#include "net/corvend_kestra_network.h"
#include "net/luau_debugger.h"
#include "net/server_console.h"
#include "net/net.h"
#include "net/net_registration.h"
#include "net/network_manager.h"
#include "net/orchestrator_sdk_lists.h"
#include "net/player_info.h"
#include "net/vorn_authenticator.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/extras/extras.h"
#include "platform/engine/media/audio_source.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/ui/ui_registration.h"
#include "platform/netfw/network_identity.h"
#include "platform/netfw/network_objects.h"
#include "platform/physics/physics.h"
#include "platform/physics/terrain/terrain.h"
#include "services/messaging_manager.h"
#include "services/platform_settings.h"
#include "services/services_registration.h"
#include "simulation/simulation_registration.h"
#include "voxel/voxel_registration.h"

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;

// RegisterProgram registers the scene under this name and ServerMain loads it by the same name.
constexpr const char* kCoreSceneName = "CoreScene";
// Also the starting value of the exit code in ServerMain, so a start that never reaches the run
// loop returns it.
constexpr int kExitStartFailed = 1;

// The command's own URL settings, and the platform settings they stand for.
struct UrlSetting {
  const char* flag;
  // Consulted only when the flag was not given.
  const char* variable;
  // The variable ApplyUrlSettings overwrites with the chosen value.
  const char* platformVariable;
};
// Options::urls is indexed in step with this table, so a new row is parsed and applied without
// further code; only the usage text has to be extended by hand.
constexpr UrlSetting kUrlSettings[] = {
    {"--game-cdn", "CORVEND_GAME_CDN_URL", "CORVEND_GAME_CDN"},
    {"--deployment", "CORVEND_DEPLOYMENT_URL", "CORVEND_DEPLOYMENT_SERVICE"},
    {"--coordinator", "CORVEND_COORDINATOR_URL", "CORVEND_GAME_COORDINATOR"},
};
// The broker has no variables of the command's own: --broker writes straight to these two, and
// without it they keep what the environment holds.
constexpr const char* kBrokerHostVariable = "CORVEND_MESSAGING";
constexpr const char* kBrokerPortVariable = "CORVEND_MESSAGING_PORT";

// Written by the signal handler and polled once a frame by the hook in ServerMain. The handler
// does nothing but this store, because very little else is permitted inside a signal handler.
std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

// The stream is a parameter because --help prints to stdout, while a usage error prints to stderr
// after its message.
void PrintServerUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: corvend server [--port N] [--data DIR] [--game DIR --scene NAME]\n"
               "                      [--game-cdn URL] [--deployment URL] [--coordinator URL]\n"
               "                      [--broker HOST[:PORT]]\n"
               "\n"
               "Runs a dedicated game server. Under the orchestrator (AGONES_SDK_HTTP_PORT set to\n"
               "its agent's port) it reports ready, waits for an allocation, then downloads,\n"
               "compiles and loads the allocated game and its packages and runs its starting\n"
               "scene. Without it, --game DIR --scene NAME runs the game of a package cache\n"
               "folder as it is, without the core package (see `corvend run --package`).\n"
               "\n"
               "  --port N           the port players connect to (default 7654; 0 picks a free one)\n"
               "  --data DIR         the data folder (bundle cache and downloads)\n"
               "  --game DIR         a game's cache folder, without the orchestrator (needs --scene)\n"
               "  --scene NAME       the scene of that game to run\n"
               "  --game-cdn URL     the content server (else CORVEND_GAME_CDN_URL, else the\n"
               "                     platform setting gameCdn)\n"
               "  --deployment URL   the deployment service (else CORVEND_DEPLOYMENT_URL, else\n"
               "                     deploymentService)\n"
               "  --coordinator URL  the game coordinator (else CORVEND_COORDINATOR_URL, else\n"
               "                     gameCoordinator)\n"
               "  --broker HOST[:PORT]\n"
               "                     the message broker the platform's scripts may connect to\n"
               "                     (else the platform settings messaging and messagingPort,\n"
               "                     1883 by default; its CA is StreamingAssets/Certs/ plus the\n"
               "                     setting certificatePath)\n"
               "\n"
               "Prints \"server: listening on port N\", then \"server: ready on port N\" once the\n"
               "game's scene runs, or \"server: failed to start: REASON\". Exits 0 after the\n"
               "game's scripts call Shutdown (or on SIGINT/SIGTERM), 1 when the start failed,\n"
               "2 for a usage error.\n");
}

// An empty string means "not given". The URLs are optionals instead, so a flag with an empty value
// still differs from an absent one: it keeps the command's own variable from being read, and the
// platform variable is left as it was.
struct Options {
  int port = content::ServerStartup::kServerPort;
  std::string data;
  std::string game;
  std::string scene;
  std::optional<std::string> urls[std::size(kUrlSettings)];
  std::string brokerHost;
  std::string brokerPort;
};

// Reads the arguments as pairs of option and value, then checks that the combination fits the
// environment. On false, error is filled and o may be partly filled, so the caller must not use
// it.
bool Parse(std::span<const std::string_view> args, Options& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // Every option takes a value, so a last word without a partner fails before its name is looked
    // up. That is why the message covers both causes: a trailing --port and a trailing unknown
    // option end here alike.
    if (i + 1 >= args.size()) {
      error = a.starts_with("-") ? std::string(a) + " needs a value or is unknown" : "unexpected '" + std::string(a) + "'";
      return false;
    }
    const std::string_view v = args[++i];
    if (a == "--port") {
      int n = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      // Comparing end with the end of the text rejects trailing characters: "80x" parses as 80 but
      // stops one character early. An empty value fails through ec. Zero is accepted here because
      // it asks for a free port.
      if (ec != std::errc() || end != v.data() + v.size() || n < 0 || n > 65535) {
        error = "--port needs a port number from 0 to 65535, not '" + std::string(v) + "'";
        return false;
      }
      o.port = n;
    } else if (a == "--data") {
      o.data = std::string(v);
    } else if (a == "--game") {
      o.game = std::string(v);
    } else if (a == "--scene") {
      o.scene = std::string(v);
    } else if (a == "--broker") {
      // Without a colon rfind returns npos, and substr(0, npos) takes the whole value as the host.
      // "broker:1884" splits into "broker" and "1884".
      const std::size_t colon = v.rfind(':');
      o.brokerHost = std::string(v.substr(0, colon));
      if (colon != std::string_view::npos) {
        const std::string_view p = v.substr(colon + 1);
        int n = 0;
        const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
        // Unlike --port, zero is refused, since this is a port to connect to.
        if (ec != std::errc() || end != p.data() + p.size() || n < 1 || n > 65535) {
          error = "--broker needs HOST or HOST:PORT with a port from 1 to 65535, not '" + std::string(v) + "'";
          return false;
        }
        // Kept as text because it is only handed on as an environment variable.
        o.brokerPort = std::string(p);
      }
      // A value with a scheme in front and a port at the end keeps its slashes in the host part
      // and is refused here. With a scheme but no port, the text after the last colon has already
      // failed the port check.
      if (o.brokerHost.empty() || o.brokerHost.find_first_of("/ ") != std::string::npos) {
        error = "--broker needs a bare host name, not '" + std::string(v) + "'";
        return false;
      }
    } else {
      bool known = false;
      for (size_t k = 0; k < std::size(kUrlSettings); ++k)
        if (a == kUrlSettings[k].flag) {
          o.urls[k] = std::string(v);
          known = true;
        }
      if (!known) {
        error = "unknown option '" + std::string(a) + "'";
        return false;
      }
    }
  }
  // True when exactly one of the two is empty. An empty value given on the command line counts as
  // missing.
  if (o.game.empty() != o.scene.empty()) {
    error = "--game and --scene go together";
    return false;
  }
  // The environment picks the mode, not a flag. The checks below leave two valid cases:
  // orchestrated without --game, or not orchestrated with it, so later code can tell them apart by
  // the local game folder alone.
  const bool orchestrated = content::ServerBootstrap::IsAgonesEnvironment();
  if (orchestrated && !o.game.empty()) {
    error = "--game runs a game without the orchestrator, but AGONES_SDK_HTTP_PORT is set";
    return false;
  }
  if (!orchestrated && o.game.empty()) {
    error = "not under the orchestrator (AGONES_SDK_HTTP_PORT is unset): give --game DIR --scene NAME";
    return false;
  }
  // With --game, ServerMain derives the data folder from the game's place in its cache, which
  // leaves nothing for --data to set.
  if (!o.game.empty() && !o.data.empty()) {
    error = "--game reads its cache folder where it lies; --data goes with the orchestrator only";
    return false;
  }
  return true;
}

// The command's URL settings become the platform settings' own, read when first used.
void ApplyUrlSettings(const Options& o) {
  for (size_t k = 0; k < std::size(kUrlSettings); ++k) {
    // The flag wins over the command's own variable. When neither has a value, nothing is written
    // and an existing platform variable stays in force.
    const char* value = o.urls[k] ? o.urls[k]->c_str() : std::getenv(kUrlSettings[k].variable);
    if (value != nullptr && *value != '\0') ::setenv(kUrlSettings[k].platformVariable, value, 1);
  }
  if (!o.brokerHost.empty()) ::setenv(kBrokerHostVariable, o.brokerHost.c_str(), 1);
  if (!o.brokerPort.empty()) ::setenv(kBrokerPortVariable, o.brokerPort.c_str(), 1);
}

// The cache root (the persistent data folder) a package's cache folder lies in.
fs::path CacheRootOf(const fs::path& folder, const content::CorvendPackage& package) {
  std::error_code ec;
  // Makes the path absolute and resolves links first, because the steps below count parent
  // folders: a relative "game" has no parent to walk to.
  const fs::path clean = fs::weakly_canonical(folder, ec);
  // A Package lies one level deeper than the other types. For root/a/b/c it takes two steps up to
  // root/a, otherwise root/a/b takes one step to root/a; the return then goes up once more, to
  // root in both cases.
  const fs::path typeFolder = package.packageType == content::CorvendPackageType::Package
                                  ? clean.parent_path().parent_path()
                                  : clean.parent_path();
  return typeFolder.parent_path();
}

// Flushed at once, because stdout is fully buffered when it goes to a pipe or a file, and a
// program waiting for the status lines would otherwise see them late.
void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// What the scene's build needs from the command.
struct SceneParts {
  net::CorvendNetworkManager* manager = nullptr;
  const Options* options = nullptr;
  // Empty under the orchestrator; a path here makes the scene run that folder.
  fs::path localGame;
};
// The scene builder is registered as a plain function that receives only the scene, so its inputs
// travel through this global. ServerMain fills it before loading the scene and clears it before
// the objects it points to go away.
SceneParts g_parts;

// Builds the scene when ServerMain loads it, and needs g_parts filled by then. The second half
// connects the bootstrap, the bundle loader, the network manager and the start-up procedure, so
// each of them has its references before the first frame runs.
void BuildCoreScene(engine::Scene) {
  engine::SceneObject::Create("AssetBridgeInjector")->AddComponent<content::AssetBridgeInjector>();
  // Before the host: it registers the script-visible types when the host sets up.
  engine::SceneObject::Create("LuauHelper")->AddComponent<bridge::LuauHelper>();
  engine::SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
  // The server's script diagnostics, placed in the scene on both sides.
  net::CorvendLuauDebugger::CreateInScene();
  // Starts the core's two scripts (its in-game menu holds the game's exit handler). A local
  // game folder runs as it is, without the core package.
  if (g_parts.localGame.empty())
    engine::SceneObject::Create("ScriptingEntryPoint")->AddComponent<core::ScriptingEntryPoint>();
  net::Net* net = net::Net::CreateUnderGameReadAccess();
  // The platform scripts' broker link (they connect it; nothing here does).
  engine::SceneObject::Create("MessagingManager")->AddComponent<services::MessagingManager>();
  net::CorvendKestraNetwork::CreateSceneObject(false);
  devconsole::CreateDiagnosticsInScene(/*client=*/false);

  object::Ref<engine::SceneObject> server = engine::SceneObject::Create("ServerBootstrap");
  net::AgonesSdk* sdk = content::ServerBootstrap::IsAgonesEnvironment() ? server->AddComponent<net::AgonesSdk>() : nullptr;
  content::ServerBootstrap* bootstrap = server->AddComponent<content::ServerBootstrap>();
  // Borrowed from the component on the same scene object. Null without the orchestrator.
  bootstrap->agones = sdk != nullptr ? &sdk->client() : nullptr;
  content::ClientBundleLoader* loader = server->AddComponent<content::ClientBundleLoader>();
  loader->serverBootstrap = bootstrap;
  content::ServerStartup* startup = server->AddComponent<content::ServerStartup>();

  // The manager is made and owned by ServerMain, not by the scene; here it only gets its links to
  // the scene's objects.
  net::CorvendNetworkManager* manager = g_parts.manager;
  manager->net = net;
  manager->clientBundleLoader = loader;
  // The server's own log lines for the organisation's players.
  manager->serverConsole = net::ServerConsole::CreateSceneObject();
  startup->networkManager = manager;
  // The server's ids reach clients on a networked object of their own.
  startup->serverContextTemplate = content::ServerStartup::RegisterServerContextTemplate();
  // The cast loses nothing, since Parse admits only 0 to 65535.
  startup->port = static_cast<std::uint16_t>(g_parts.options->port);
  if (!g_parts.localGame.empty()) {
    startup->localGameFolder = g_parts.localGame.string();
    startup->localSceneName = g_parts.options->scene;
  }
  // The callbacks print the port they are handed, not the option: with --port 0 the option would
  // read 0 instead of the port that was picked.
  startup->onListening = [](std::uint16_t port) { Print("server: listening on port " + std::to_string(port)); };
  startup->onReady = [](std::uint16_t port) { Print("server: ready on port " + std::to_string(port)); };
  startup->onFailed = [](const std::string& reason) { Print("server: failed to start: " + reason); };
}

// Has to run after the process role is set and before the engine is initialised. Registering the
// scene builds nothing yet; that happens when ServerMain loads it.
void RegisterProgram() {
  RegisterEngineAndSubsystems();
  content::RegisterServerStartup();
  content::ServerStartup::Install();
  InstallServerViews();
  simulation::RegisterSimulation();
  services::RegisterServices();
  InstallAccountLogin();
  devconsole::RegisterDevConsole();
  voxel::RegisterVoxel();
  // Asks for the role at each call instead of storing it at registration.
  devconsole::DevConsole::IsClientProcess = [] { return core::RunCore::IsClient(); };
  bridge::InstallBridge();
  engine::SceneManager::RegisterBuiltInScene(kCoreSceneName, {}, &BuildCoreScene);
}

}  // namespace

// Settles the paths and environment first, then registers, starts the engine, loads the scene and
// runs the loop until something asks to quit. Whether or not the loop was reached, the teardown at
// the end runs once the engine is up.
int ServerMain(std::span<const std::string_view> args) {
  // Looked for only in first place, since the words after it are read as pairs.
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    PrintServerUsage(stdout);
    return 0;
  }
  Options options;
  std::string error;
  if (!Parse(args, options, error)) {
    std::fprintf(stderr, "corvend server: %s\n\n", error.c_str());
    PrintServerUsage(stderr);
    return kExitUsage;
  }
  fs::path localGame;
  if (!options.game.empty()) {
    std::optional<content::CorvendPackage> package = content::PackageLoader::PackageFromFolder(options.game, error);
    if (!package) {
      std::fprintf(stderr, "corvend server: %s\n", error.c_str());
      // The command line was well formed, so an unusable folder counts as a failed start and
      // prints no usage text.
      return kExitStartFailed;
    }
    std::error_code ec;
    localGame = fs::weakly_canonical(options.game, ec);
    // The data folder becomes the cache the game lies in, so the game folder is found below it.
    engine::Application::SetPersistentDataPath(CacheRootOf(options.game, *package).string());
  } else if (!options.data.empty()) {
    std::error_code ec;
    fs::create_directories(options.data, ec);
    // Stored as an absolute path so that it does not depend on the working directory later.
    engine::Application::SetPersistentDataPath(fs::absolute(options.data, ec).string());
  }
  // Has to come before the first read of the platform settings, which happens below at the latest.
  ApplyUrlSettings(options);

  // Set before registration, so code that asks for the role while registering or building the
  // scene already gets the server's.
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  engine::Application::SetPlatform(engine::RuntimePlatform::LinuxServer);
  RegisterProgram();
  engine::Application::SetBatchMode(true);
  engine::Engine::Initialize();
  engine::Debug::SetSink([](engine::LogType type, const std::string& text) {
    // Plain log lines go to stdout; warnings, errors and the rest go to stderr.
    std::FILE* out = type == engine::LogType::Log ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  });
  const std::string coordinator = services::CurrentSettings()->gameCoordinator;
  net::LoginServices& login = net::GetLoginServices();
  // A provider that is already installed is kept. The lambda owns a copy of the URL, since it may
  // be called after this function's locals are gone.
  if (!login.gameCoordinatorUrl && !coordinator.empty()) login.gameCoordinatorUrl = [coordinator] { return coordinator; };

  auto manager = object::MakeRef<net::CorvendNetworkManager>();
  // The IPv4 wildcard address, so the server is not tied to one network interface.
  manager->networkAddress = "0.0.0.0";
  auto authenticator = object::MakeRef<net::VornAuthenticator>();
  manager->SetAuthenticator(authenticator.get());
  g_parts = {manager.get(), &options, localGame};

  // Only a finished run of the loop replaces this value.
  int code = kExitStartFailed;
  {
    engine::SceneManager::LoadScene(kCoreSceneName);
    if (!core::LuauCore::IsReady()) {
      Print("server: failed to start: the script host did not start (see the error above)");
    } else if (content::SystemRoot::Instance() == nullptr) {
      Print("server: failed to start: the package loader could not be created");
    } else {
      net::PlayerManagerBridge* players = net::PlayerManagerBridge::Instance();
      if (players != nullptr) players->playerPrefab = object::Ref<engine::SceneObject>(content::ServerStartup::RegisterPlayerTemplate());
      // Cleared before the handlers go in, so a signal arriving from then on is not wiped out.
      g_stop = false;
      auto previousInt = std::signal(SIGINT, OnSignal);
      auto previousTerm = std::signal(SIGTERM, OnSignal);
      const engine::PlayerLoopHookId hook = engine::PlayerLoop::AddHook(
          engine::PlayerLoopPhase::FrameBegin, 0, "corvend server: stop", [] {
            // Moves the stop from the signal handler to the main loop. The flag stays set, so the
            // check for a pending quit keeps later frames from quitting again, and keeps a code
            // passed by an earlier Quit from being replaced with 0.
            if (g_stop && !engine::Application::isQuitRequested()) engine::Application::Quit(0);
          });
      code = engine::RealTimeRunner().Run();
      engine::PlayerLoop::RemoveHook(hook);
      std::signal(SIGINT, previousInt);
      std::signal(SIGTERM, previousTerm);
    }
  }
  // Networking stops while the scene's objects still exist; only then does the engine shut down.
  manager->StopHost();
  g_parts = {};
  engine::Engine::Shutdown();
  // The manager goes before the authenticator, which it was given as a raw pointer.
  manager.reset();
  authenticator.reset();
  // Removed last, so messages logged during the teardown are still printed.
  engine::Debug::SetSink(nullptr);
  return code;
}

}  // namespace corvend::cli
