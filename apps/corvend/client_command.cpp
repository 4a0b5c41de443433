// `corvend client`: a headless player. It stores the game server as the transfer target
// and loads the client's "CoreScene" (the script host, the network manager with the
// login, the script delivery, the connector and the loading screen), then runs 60 frames
// a second. Standard output gets one short line per step ("client: ..."), and each new
// loading-screen text; the engine's log goes to standard error.

#include "apps/corvend/client_command.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "api/api_registration.h"
#include "apps/corvend/account_login.h"
#include "apps/corvend/commands.h"
#include "apps/corvend/input_script.h"
#include "apps/corvend/voice_options.h"
#include "apps/corvend/program_registration.h"
#include "apps/corvend/menu_scenes.h"
#include "avatar/avatar_registration.h"
#include "bridge/luau_helper.h"
#include "content/asset_bridge_injector.h"
#include "content/content_registration.h"
#include "content/corvend_package.h"
#include "content/server_bootstrap.h"
#include "content/startup/client_bundle_loader.h"
#include "content/startup/client_startup.h"
#include "content/startup/loading_screens.h"
#include "content/startup/main_menu_scene_manager.h"
#include "content/startup/server_startup.h"
#include "content/system_root.h"
#include "core/core_registration.h"
#include "core/core_startup.h"
#include "core/corvend_component.h"
#include "core/cross_scene_state.h"
#include "core/luau_core.h"
#include "core/run_core.h"
#include "core/string_util.h"
#include "devconsole/dev_console.h"
#include "devconsole/dev_console_data.h"
#include "devconsole/devconsole_registration.h"
#include "net/corvend_kestra_network.h"
#include "net/luau_debugger.h"
#include "net/server_console.h"
#include "net/net.h"
#include "net/net_registration.h"
#include "net/network_interfaces.h"
#include "net/network_manager.h"
#include "net/player_info.h"
#include "net/state_manager.h"
#include "net/transfer_manager.h"
#include "net/vorn_authenticator.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/extras/extras.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/ui/button.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/ui_registration.h"
#include "platform/physics/physics.h"
#include "platform/physics/terrain/terrain.h"
#include "services/auth_manager.h"
#include "services/internal_http_manager.h"
#include "services/login_app.h"
#include "services/services_registration.h"
#include "services/socket_manager.h"
#include "simulation/simulation_registration.h"
#include "voxel/voxel_registration.h"

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCoreSceneName = "CoreScene";
constexpr const char* kDisconnectedScene = "Disconnected";
constexpr const char* kMainMenuScene = "MainMenu";
constexpr const char* kLoginScene = "Login";
// The game server's listener.
constexpr std::uint16_t kDefaultPort = 7654;
constexpr int kFrameRate = 60;
constexpr int kExitFailed = 1;
constexpr const char* kTokenVariable = "CORVEND_ID_TOKEN";
// An identity token is a JWT of a few kilobytes.
constexpr std::uintmax_t kMaxTokenFileBytes = 64 * 1024;
// A prepared client whose game scene is not active by then will not get one.
constexpr std::chrono::seconds kSceneTimeout{30};
// Frames a leaving client waits at most for its goodbye to reach the server.
constexpr int kLeaveFrames = 60;
constexpr std::size_t kMaxHostLength = 253;

// Written by the signal handler and read by the frame hooks. The handler does nothing but set it,
// because little else is allowed in a signal handler; the leaving itself happens on a following
// frame.
std::atomic<bool> g_interrupted{false};
// The game content URL of this run (CORVEND_GAME_CDN_URL); empty: the platform settings'.
std::string g_contentBaseUrl;
constexpr const char* kContentUrlVariable = "CORVEND_GAME_CDN_URL";
void OnSignal(int) { g_interrupted = true; }

// The values after the text fill its placeholders in order: the port, the token variable, the
// content URL variable and the voice options' help. A placeholder added to the text needs its
// argument at the matching place in that list.
void PrintClientUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: corvend client HOST[:PORT] [--data DIR] [--frames N] [--token-file FILE]\n"
               "                      [--input FILE] [--console LINE]... [--mic FILE.wav]\n"
               "                      [--voice-out DIR]\n"
               "\n"
               "Joins the game server at HOST:PORT (port %u by default) as a player: logs in,\n"
               "downloads the game's packages into the bundle cache, takes its scripts from\n"
               "the cache or the server, loads the starting scene and plays it, 60 frames a\n"
               "second, until the server ends the game or the process is interrupted.\n"
               "\n"
               "The identity token is read from the environment variable %s or from\n"
               "--token-file, never from the command line; without either, the saved session\n"
               "(`corvend account login`) signs the player in, and with no saved session the\n"
               "sign-in page is shown instead (--frames N leaves it after N frames). Content comes from %s when it\n"
               "is set, else from the platform settings' game content URL (CORVEND_GAME_CDN).\n"
               "The host name \"localhost\" is the development target: nothing is downloaded\n"
               "(the game's bundles must be in the data folder)"
#ifndef NDEBUG
               // Release builds hold neither the development login nor its setting's name.
               " and, with CORVEND_DEV_LOGIN=1 in\n"
               "a development build, no token is needed"
#endif
               ".\n"
               "\n"
               "  --data DIR        the persistent data folder (bundle and script caches)\n"
               "  --frames N        leave after N frames of the game scene and exit 0\n"
               "  --token-file FILE read the identity token from FILE\n"
               "  --input FILE      play timed keyboard and mouse input, as `corvend run --input`\n"
               "                    (see `corvend run --help`), its frames counted from the game\n"
               "                    scene's first frame\n"
               "  --console LINE    run LINE in the developer console once the game scene is\n"
               "                    active, as if typed (repeatable); the console's own lines go\n"
               "                    to standard output\n"
               "%s"
               "\n"
               "Standard output shows each step on a line of its own (\"client: ...\") and each\n"
               "new loading-screen text; the engine's log goes to standard error.\n"
               "Exits 0 after --frames, 1 when the join was refused, kicked, lost or failed\n"
               "(the disconnected page's text is printed) or when the sign-in page was left\n"
               "without signing in, 2 on bad usage or when a signed-in player gives no HOST.\n",
               static_cast<unsigned>(kDefaultPort), kTokenVariable, kContentUrlVariable, kVoiceOptionsHelp);
}

// The parsed command line. frames stays at -1 for no limit. haveAddress lets Parse refuse a second
// HOST and lets ClientMain ask for one once it is clear that the sign-in page is not needed.
struct Options {
  std::string host;
  std::uint16_t port = kDefaultPort;
  std::string data;
  long frames = -1;
  std::string tokenFile;
  std::string input;
  std::vector<std::string> consoleLines;
  bool haveAddress = false;
  VoiceOptions voice;
};

// Accepts visible ASCII without the characters that have a meaning in a URL. Colons need no test
// here: ParseAddress has already split at the last one and refused a host that still holds
// another.
bool ValidHost(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostLength) return false;
  for (const char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '/' || c == '@' || c == '?' || c == '#' || c == '[' || c == ']') return false;
  }
  return true;
}

// The whole text must be the number, so "80x", an empty text and "+80" fail, as do 0 and 65536.
// port is written only on success, which leaves the default in place after a failure.
bool ParsePort(std::string_view text, std::uint16_t& port) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// HOST, HOST:PORT or [IPv6]:PORT.
bool ParseAddress(std::string_view a, Options& o, std::string& error) {
  // "play:9000" gives host play and port 9000; "play" alone keeps the default port. The host and
  // haveAddress are stored last, so a refused address does not count as given.
  std::string_view host = a;
  std::string_view port;
  if (a.starts_with('[')) {
    const size_t close = a.find(']');
    if (close == std::string_view::npos) {
      error = "the address '" + std::string(a) + "' has no closing ']'";
      return false;
    }
    // For "[::1]:9000", close is 4: the host is the 3 characters from index 1, "::1", and rest is
    // ":9000".
    host = a.substr(1, close - 1);
    const std::string_view rest = a.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) {
        error = "the address '" + std::string(a) + "' is not [HOST]:PORT";
        return false;
      }
      port = rest.substr(1);
    }
    const bool hexOrColon = !host.empty() && host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
    if (!hexOrColon) {
      error = "'" + std::string(host) + "' is not an IPv6 address";
      return false;
    }
  } else if (const size_t colon = a.rfind(':'); colon != std::string_view::npos) {
    host = a.substr(0, colon);
    port = a.substr(colon + 1);
    // Splitting at the last colon leaves another one in the host when a bare IPv6 address was
    // typed; its port could not be told from its last group.
    if (host.find(':') != std::string_view::npos) {
      error = "an IPv6 address goes in brackets: [" + std::string(host) + "]:PORT";
      return false;
    }
  }
  if (!a.starts_with('[') && !ValidHost(host)) {
    error = "'" + std::string(host) + "' is not a host name or address";
    return false;
  }
  // The second test catches a colon with nothing after it: "play:" has an empty port but must not
  // pass as the default. "[::1]" ends in ']' and does keep the default.
  if (!port.empty() || (a.size() > host.size() && a.back() == ':')) {
    if (!ParsePort(port, o.port)) {
      error = "the port '" + std::string(port) + "' is not a number from 1 to 65535";
      return false;
    }
  }
  o.host = std::string(host);
  o.haveAddress = true;
  return true;
}

// Reads the arguments left to right into o. A repeated --data, --token-file, --input or --frames
// overwrites the earlier value, while --console lines add up. On failure o may be partly filled,
// so the caller must not use it.
bool Parse(std::span<const std::string_view> args, Options& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (ParseVoiceOption(args, i, o.voice, error)) {
      // The voice parser returns true for an option of its own, even a bad one; a bad one is told
      // apart by the text in error. error therefore has to be empty when Parse is called.
      if (!error.empty()) return false;
    } else if (a == "--data" || a == "--frames" || a == "--token-file" || a == "--input" || a == "--console") {
      if (i + 1 >= args.size()) {
        error = std::string(a) + " needs a value";
        return false;
      }
      // The next argument is taken as the value whatever it looks like, even when it begins with a
      // dash.
      const std::string_view v = args[++i];
      if (a == "--data") {
        o.data = std::string(v);
      } else if (a == "--token-file") {
        o.tokenFile = std::string(v);
      } else if (a == "--input") {
        o.input = std::string(v);
      } else if (a == "--console") {
        o.consoleLines.emplace_back(v);
      } else {
        long n = -1;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        // Negative counts are refused because a negative frames means no limit; "10x" fails since
        // the parse stops before the end of the text.
        if (ec != std::errc() || end != v.data() + v.size() || n < 0) {
          error = "--frames needs a whole number of frames, not '" + std::string(v) + "'";
          return false;
        }
        o.frames = n;
      }
    } else if (a == "--token" || a.starts_with("--token=")) {
      // Tested before the general dash case so that the player learns where the token belongs.
      // Command-line arguments can usually be read by other users of the machine through the
      // process list.
      error = "the identity token is never an argument: set " + std::string(kTokenVariable) + " or use --token-file";
      return false;
    } else if (a.starts_with("-")) {
      error = "unknown option '" + std::string(a) + "'";
      return false;
    } else if (o.haveAddress) {
      error = "only one server address can be given";
      return false;
    } else if (!ParseAddress(a, o, error)) {
      return false;
    }
  }
  return true;
}

// A text of nothing but white space becomes empty, so a token file holding just a line break
// counts as no token.
std::string Trim(std::string s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// The token from the file or the environment; an error text when neither gives one.
std::optional<std::string> ReadToken(const Options& o, std::string& error) {
  // Three outcomes: nullopt with an error, an empty string for no token, or the token. A token
  // file wins over the environment variable, which is then not looked at.
  std::string token;
  if (!o.tokenFile.empty()) {
    std::error_code ec;
    if (!fs::is_regular_file(o.tokenFile, ec)) {
      error = "cannot read the token file '" + o.tokenFile + "'";
      return std::nullopt;
    }
    // The size is checked before reading so that a wrong path to a huge file is not pulled into
    // memory. If the size cannot be found, the run stops here as well.
    if (fs::file_size(o.tokenFile, ec) > kMaxTokenFileBytes || ec) {
      error = "the token file '" + o.tokenFile + "' is larger than an identity token can be";
      return std::nullopt;
    }
    std::ifstream in(o.tokenFile, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (!in.good() && !in.eof()) {
      error = "cannot read the token file '" + o.tokenFile + "'";
      return std::nullopt;
    }
    token = Trim(buffer.str());
  } else if (const char* v = std::getenv(kTokenVariable)) {
    token = Trim(v);
  }
  for (const char c : token) {
    // 0x21 to 0x7e is printable ASCII without the space. Trim has removed white space at both
    // ends, so a space or line break refused here sits inside the token, as in a wrapped copy.
    if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) {
      error = "the identity token holds characters a token cannot";
      return std::nullopt;
    }
  }
  // Empty: the login exchanges the saved session's refresh token, or there is none and
  // the player signs in first.
  return token;
}

void Say(const std::string& line) {
  std::string out = "client: " + line;
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  out += '\n';
  // Written in one call and flushed, so that a program reading standard output through a pipe sees
  // the step at once.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// The network parts of the client's "CoreScene": the program's manager with the login,
// owned for the life of the scene (each transfer builds them anew).
class ClientNetworkHolder final : public engine::Behaviour {
  CORVEND_OBJECT(ClientNetworkHolder)

 public:
  object::Ref<net::CorvendNetworkManager> manager;
  object::Ref<net::VornAuthenticator> authenticator;

 protected:
  void OnDestroy() override {
    // The loader and the console are components of the same scene object as this holder, so the
    // manager's links to both are cut before StopClient runs. The manager is released before the
    // authenticator, which it was given as a plain pointer.
    if (manager) {
      manager->clientBundleLoader = nullptr;  // its loader goes with the scene
      manager->serverConsole = nullptr;
      manager->StopClient();
    }
    manager.reset();
    authenticator.reset();
  }
};

void RegisterClientScene() {
  static bool done = false;
  if (done) return;
  done = true;
  object::Module& m = object::DefineModule("Corvend.Cli.Client");
  object::Register<ClientNetworkHolder>(m, "Corvend.Cli", "ClientNetworkHolder").Base<engine::Behaviour>();
}

// A labelled UI part under `parent`.
template <class T>
T* AddPart(engine::SceneObject* parent, const char* name) {
  object::Ref<engine::SceneObject> o = engine::SceneObject::Create(name);
  o->transform()->SetParent(parent->transform(), false);
  return o->AddComponent<T>();
}

// Builds the loading screen from code: the parts the screen script refers to are made as children
// of the root and assigned by hand, and the two buttons are bound to the script's click methods. A
// part added to the script has to be made and assigned here too, before the root is activated.
void BuildCoreLoadingScreen() {
  object::Ref<engine::SceneObject> root = engine::SceneObject::Create("CoreLoadingScreen");
  root->SetActive(false);  // its parts are set before it wakes
  root->AddComponent<engine::Canvas>();
  auto* screen = root->AddComponent<content::CoreLoadingScreen>();
  screen->progressText = object::Ref<engine::Text>(AddPart<engine::Text>(root.get(), "ProgressText"));
  screen->spinner = object::Ref<engine::SceneObject>(AddPart<engine::Image>(root.get(), "Spinner")->sceneObject());
  screen->gameImage = object::Ref<engine::RawImage>(AddPart<engine::RawImage>(root.get(), "GameImage"));
  screen->continueButton = object::Ref<engine::Button>(AddPart<engine::Button>(root.get(), "ContinueButton"));
  screen->disconnectButton = object::Ref<engine::Button>(AddPart<engine::Button>(root.get(), "DisconnectButton"));
  screen->continueButton->onClick->AddListener(
      engine::UIAction<>::Bind(screen, &content::CoreLoadingScreen::ClickContinueButton));
  screen->disconnectButton->onClick->AddListener(
      engine::UIAction<>::Bind(screen, &content::CoreLoadingScreen::DisconnectBtn_OnClick));
  engine::Text* error = AddPart<engine::Text>(root.get(), "ErrorWrapper");
  screen->errorWrapper = object::Ref<engine::SceneObject>(error->sceneObject());
  screen->errorText = object::Ref<engine::Text>(error);
  root->SetActive(true);
}

void BuildClientCoreScene(engine::Scene) {
  engine::SceneObject::Create("CorvendEntryPoint")->AddComponent<content::CorvendEntryPoint>();
  engine::SceneObject::Create("AssetBridgeInjector")->AddComponent<content::AssetBridgeInjector>();
  // Before the host: it registers the script-visible types when the host sets up.
  engine::SceneObject::Create("LuauHelper")->AddComponent<bridge::LuauHelper>();
  engine::SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
  // The server's script diagnostics, placed in the scene on both sides.
  net::CorvendLuauDebugger::CreateInScene();
  engine::SceneObject::Create("ClientBootstrap")->AddComponent<content::ClientBootstrap>();
  net::Net::CreateUnderGameReadAccess();
  net::CorvendKestraNetwork::CreateSceneObject(true);
  devconsole::CreateDiagnosticsInScene(/*client=*/true);

  object::Ref<engine::SceneObject> network = engine::SceneObject::Create("NetworkManager");
  // The holder keeps the manager and the authenticator alive through its Ref members. The loader
  // and the server console are components, so they go with the scene object, and the holder cuts
  // the manager's links to them when it is destroyed.
  auto* holder = network->AddComponent<ClientNetworkHolder>();
  auto* loader = network->AddComponent<content::ClientBundleLoader>();
  loader->contentBaseUrl = g_contentBaseUrl;
  holder->authenticator = object::MakeRef<net::VornAuthenticator>();
  holder->manager = object::MakeRef<net::CorvendNetworkManager>();
  holder->manager->SetAuthenticator(holder->authenticator.get());
  holder->manager->clientBundleLoader = loader;
  // The server's relayed log lines, shown in the console's Server tab.
  holder->manager->serverConsole = network->AddComponent<net::ServerConsole>();
  BuildCoreLoadingScreen();
  // The templates the server spawns the player and its ServerContext from.
  content::ServerStartup::RegisterServerContextTemplate();
  content::ServerStartup::RegisterPlayerTemplate();
  // Last: it dials when it starts, with everything above in place.
  engine::SceneObject::Create("ClientNetworkConnector")->AddComponent<content::ClientNetworkConnector>();
}

// Where no menu composition provides these scenes: the page after a kick, and an empty
// main menu (this command ends when either loads).
void BuildDisconnectedFallback(engine::Scene) {
  engine::SceneObject::Create("DisconnectedScreen")->AddComponent<content::DisconnectedScreen>();
}

// Compares without regard to ASCII case, so that a menu scene registered as "mainmenu" also keeps
// the fallback from being registered beside it.
bool BuiltInSceneRegistered(std::string_view name) {
  for (int i = 0; i < engine::SceneManager::sceneCountInBuildSettings(); ++i)
    if (core::ToLowerAscii(engine::SceneManager::GetBuiltInSceneName(i)) == core::ToLowerAscii(std::string(name)))
      return true;
  return false;
}

// Registers the types, scenes and callbacks that both RunClient and RunSignIn need; both call it
// before Engine::Initialize. The callbacks tie the service and page code to this program's string
// store, saved account and socket.
void RegisterProgram() {
  RegisterEngineAndSubsystems();
  content::RegisterClientStartup();
  content::RegisterLoadingScreens();
  RegisterMenuScenes();  // the real pages; the fallbacks below fill only what is missing
  simulation::RegisterSimulation();
  services::RegisterServices();
  InstallAccountLogin();
  // The saved session decides between the main menu and sign-in, and the logout button
  // forgets it.
  content::MainMenuSceneManager::hasSavedAccount = [] { return services::AuthManager::GetSavedAccount().has_value(); };
  // The sign-in flow's tokens go to the string store the login reads; "Login" empties it.
  services::AuthManager::storeString = [](const std::string& k, const std::string& v) { net::StateManager::SetString(k, v); };
  services::LoginApp::clearStringStore = [] { net::StateManager::Clear(); };
  services::LoginApp::ensurePackageLoader = [] { (void)content::SystemRoot::Instance(); };
  // "Login" starts a new coordinator session: the next connection sends "start-session".
  services::LoginApp::disconnectSocket = [] { (void)services::SocketManager::Disconnect(); };
  content::DisconnectedScreen::clearSavedAccount = [] {
    // The page's button must go on working when the saved account cannot be cleared, so the
    // failure is logged and goes no further.
    try {
      services::AuthManager::ClearSavedAccount();
    } catch (const std::exception& e) {
      engine::Debug::LogError(std::string("Sign-out: ") + e.what());
    }
  };
  devconsole::RegisterDevConsole();
  voxel::RegisterVoxel();
  devconsole::DevConsole::IsClientProcess = [] { return core::RunCore::IsClient(); };
  bridge::InstallBridge();
  RegisterClientScene();
  engine::SceneManager::RegisterBuiltInScene(kCoreSceneName, {}, &BuildClientCoreScene);
  // These checks have to follow RegisterMenuScenes: run earlier, they could miss a real page and
  // put the fallback where that page belongs.
  if (!BuiltInSceneRegistered(kDisconnectedScene))
    engine::SceneManager::RegisterBuiltInScene(kDisconnectedScene, {}, &BuildDisconnectedFallback);
  if (!BuiltInSceneRegistered(kMainMenuScene)) engine::SceneManager::RegisterBuiltInScene(kMainMenuScene);
}

// How many of the game's packages the download will fetch (their bundles are not all
// marked done in the cache).
int PackagesToDownload(const net::StartupConfig& config) {
  // No package list counts as nothing to fetch. The number is used just for the line OnFrame
  // prints, so entries without an id can be passed over.
  if (!config.packages) return 0;
  const content::CorvendPlatform platform = content::CorvendPlatformUtil::GetLocalPlatform();
  int missing = 0;
  for (const net::PackageDocumentRecord& doc : *config.packages) {
    if (!doc || !doc->id) continue;
    if (core::ToLowerAscii(*doc->id) == content::SystemRoot::kCoreMaterialsPackageId) continue;
    try {
      const content::CorvendPackage package(*doc->id, doc->assetVersion.value_or(""), doc->codeVersion.value_or(""),
                                            doc->publishVersionNumber.value_or(""),
                                            doc->game ? content::CorvendPackageType::Game
                                                      : content::CorvendPackageType::Package);
      // A package is counted once however many of its bundles lack a marker: with three files and
      // two markers missing, missing grows by one and the loop stops at the first. A bundle file
      // without its marker does not count as present.
      for (const content::RemoteBundleFile& file : package.GetPublicRemoteBundleFiles("", platform)) {
        std::error_code ec;
        if (!fs::exists(content::CorvendPackage::GetSuccessMarkerPath(package.GetBundleFilePath(platform, file.fileName())),
                        ec)) {
          ++missing;
          break;
        }
      }
    } catch (const std::exception&) {
      ++missing;  // the downloader refuses it and says why
    }
  }
  return missing;
}

// Follows the join frame by frame and prints its steps; ends the run.
class JoinWatch {
 public:
  // options is kept by reference, so it has to outlive the watch; RunClient's caller holds it.
  JoinWatch(const Options& o) : options_(o) {}

  bool gameActive() const { return gameActive_; }

  void OnFrame() {
    // Called at the start of each frame. The tests run in order of finality: already quitting,
    // saying goodbye, interrupted, failed, thrown out, and only then the progress of the join.
    // Each of the ending cases returns, so one reason is reported.
    if (quitting_) return;
    if (leaving_ >= 0) {
      // Until the server has the goodbye (the link closes), at most kLeaveFrames.
      netfw::NetworkManager* manager = netfw::NetworkManager::singleton();
      const bool linked = manager && manager->client() && manager->client()->active();
      // leaving_ starts at 60 and a linked client waits while it is above 0, so for 60 frames at
      // most, about a second. Once the link is down the wait ends early. The last test takes the
      // counter to -1, its idle value, so quitting_ must be set to keep later frames out of the
      // checks below.
      if (linked && leaving_-- > 0) return;
      if (manager) manager->StopClient();
      engine::Application::Quit(exitCode_);
      quitting_ = true;
      return;
    }
    if (g_interrupted) {
      // An interrupt during play is a normal way to leave and gives 0; before the game scene it
      // means the join did not finish and gives 1. A second interrupt changes nothing, since the
      // goodbye block above returns first.
      Leave(gameActive_ ? 0 : kExitFailed, "interrupted");
      return;
    }
    if (!error_.empty()) {
      Say("failed: " + error_);
      Leave(kExitFailed, "");
      return;
    }
    const std::string active = engine::SceneManager::GetActiveScene().name();
    if (active == kDisconnectedScene) {
      std::string text = core::CrossSceneState::kickMessage;
      // Joins the two sources: kick message "Full" with client error "closed" gives "Full
      // (closed)", and with no kick message just "closed". Both tests of text see it before the
      // append.
      if (const auto& e = net::CorvendNetworkManager::lastClientError; e && !e->empty())
        text += (text.empty() ? "" : " (") + *e + (text.empty() ? "" : ")");
      Say("disconnected: " + (text.empty() ? std::string("the connection ended") : text));
      engine::Application::Quit(kExitFailed);
      quitting_ = true;
      return;
    }
    if (active == kMainMenuScene) {
      Say("disconnected: back to the main menu");
      engine::Application::Quit(kExitFailed);
      quitting_ = true;
      return;
    }
    netfw::NetworkManager* manager = netfw::NetworkManager::singleton();
    // Connected once the login is through.
    const bool connected = manager && manager->client() && manager->client()->isConnected() &&
                           manager->client()->connection() && manager->client()->connection()->isAuthenticated();
    // Printed on the change from not connected to connected, so a long connection gives one line
    // and a new one after a loss gives another.
    if (connected && !connected_) Say("connected to " + options_.host + ":" + std::to_string(options_.port));
    connected_ = connected;

    auto* loader = engine::EngineObject::FindFirstObjectByType<content::ClientBundleLoader>();
    if (!loader || !loader->initMessage) return;
    const net::StartupConfig& config = loader->initMessage->startupConfig;
    const std::string scene = config.StartingSceneName.value_or("");
    if (!announcedGame_) {
      announcedGame_ = true;
      Say("game " + config.GameBundleId.value_or("?") + ", starting scene " + scene);
      const int missing = PackagesToDownload(config);
      Say(missing > 0 ? "downloading " + std::to_string(missing) + (missing == 1 ? " package" : " packages")
                      : "packages: using caches");
      // Scripts that are ready on the very frame the game is announced count as cached; if they
      // become ready on a later frame, the block below reports them as received.
      if (loader->scriptsReady) {
        Say("scripts: from cache");
        scriptsAnnounced_ = true;
      }
    }
    if (!scriptsAnnounced_ && loader->scriptsReady) {
      Say("scripts: received from the server");
      scriptsAnnounced_ = true;
    }
    if (!gameActive_ && !scene.empty() && core::ToLowerAscii(active) == core::ToLowerAscii(scene)) {
      gameActive_ = true;
      Say("game scene active: " + active);
      framesLeft_ = options_.frames;
      RunConsoleLines();
    }
    // Prepared, but the server's scene message never made a scene active (a scene its
    // bundles lack): nothing more will come.
    if (!gameActive_ && loader->isFinishedPreparing()) {
      const auto now = std::chrono::steady_clock::now();
      // Set on the first prepared frame and kept, so the 30 seconds run from then and download
      // time is not part of them.
      if (!preparedAt_) preparedAt_ = now;
      if (now - *preparedAt_ > kSceneTimeout) {
        Say("failed: the starting scene " + scene + " did not load");
        Leave(kExitFailed, "");
        return;
      }
    }
    // With --frames 2 the count goes 2, 1, 0 and the third call in the game scene leaves, after
    // two full frames; with 0 the frame that finds the scene active leaves at once. The default of
    // -1 fails the first test, so there is no limit.
    if (gameActive_ && framesLeft_ >= 0 && framesLeft_-- == 0) Leave(0, "");
  }

  void OnScreenText(const std::string& text, bool error) {
    // The download's progress text changes every frame: a line a second is enough.
    if (!error && text.starts_with(kDownloadingPrefix)) {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastProgressLine_ < kProgressLineInterval) return;
      lastProgressLine_ = now;
    }
    std::printf("%s: %s\n", error ? "error" : "loading", Flat(text).c_str());
    std::fflush(stdout);
    // Acted on by OnFrame on a following frame; a later error replaces an earlier one that has not
    // been handled.
    if (error) error_ = text;
  }

 private:
  static std::string Flat(std::string s) {
    for (char& c : s)
      if (c == '\n' || c == '\r') c = ' ';
    return s;
  }

  // The --console lines, once: the join is through, so they may reach the server.
  void RunConsoleLines() {
    if (options_.consoleLines.empty()) return;
    devconsole::DevConsoleComponent::echo = [](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    };
    for (const std::string& line : options_.consoleLines)
      if (line.find_first_not_of(" \t\r\n") != std::string::npos) devconsole::DevConsole::RunCommand(line);
  }

  void Leave(int code, const std::string& why) {
    // Marked before the disconnect, so that the connector can tell a wanted close from a lost
    // connection.
    if (net::IClientNetworkConnector* connector = net::FindClientNetworkConnector())
      connector->expectingDisconnect = true;
    // A graceful close: the transport sends its goodbye while frames go on.
    netfw::NetworkManager* manager = netfw::NetworkManager::singleton();
    // Only starts the close. OnFrame finishes it: it waits for the link to go down, stops the
    // client and quits with the code stored here.
    if (manager && manager->client()) manager->client()->Disconnect();
    Say(why.empty() ? "left" : "left (" + why + ")");
    exitCode_ = code;
    leaving_ = kLeaveFrames;
  }

  static constexpr std::string_view kDownloadingPrefix = "Downloading Content (";
  static constexpr std::chrono::seconds kProgressLineInterval{1};

  const Options& options_;
  std::chrono::steady_clock::time_point lastProgressLine_{};
  std::optional<std::chrono::steady_clock::time_point> preparedAt_;
  bool connected_ = false;
  bool announcedGame_ = false;
  bool scriptsAnnounced_ = false;
  bool gameActive_ = false;
  long framesLeft_ = -1;
  std::string error_;
  int leaving_ = -1;
  bool quitting_ = false;
  int exitCode_ = 0;
};

int RunClient(const Options& options, const std::string& token) {
  InputScript input;
  // Loaded before the engine starts, so a bad input file ends as a usage error with nothing to
  // shut down.
  if (std::string why; !options.input.empty() && !InputScript::Load(options.input, input, why)) {
    std::fprintf(stderr, "corvend client: --input %s\n", why.c_str());
    return kExitUsage;
  }
  core::RunCore::SetProcessRole(core::RunCore::Role::Client);  // the data folder is set by ClientMain
  RegisterProgram();
  engine::Application::SetBatchMode(true);
  engine::Engine::Initialize();
  engine::Debug::SetSink([](engine::LogType, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  });
  // The player's log file; the console's log-file button opens it.
  engine::Debug::StartLogFile(engine::Application::consoleLogPath());
  // Before anything makes the console: it reads its preferences when it is made.
  devconsole::DevConsoleData::Load();
  // Declared before the shutdown guard, and so destroyed after it: the echo below holds a
  // reference to watch and the guard clears it first.
  JoinWatch watch(options);
  content::LoadingScreenEcho::echo = [&watch](const std::string& text, bool error) { watch.OnScreenText(text, error); };
  // A guard object, because the early returns below must also shut the engine down. Preferences
  // are saved while the engine is still up, and the echo callbacks are cleared before it goes; the
  // log sink stays until after the shutdown to catch what that prints.
  struct Shutdown {
    ~Shutdown() {
      devconsole::DevConsole::SavePreferences();  // the application quits here
      content::LoadingScreenEcho::echo = nullptr;
      devconsole::DevConsoleComponent::echo = nullptr;
      engine::Engine::Shutdown();
      engine::Debug::SetSink(nullptr);
      engine::Debug::StopLogFile();
    }
  } shutdown;
  if (std::string why; !ApplyVoiceOptions(options.voice, why)) {
    std::fprintf(stderr, "corvend client: %s\n", why.c_str());
    return kExitUsage;
  }

  // An empty token is not stored; the login then works from the saved session or, with the
  // development login, without one.
  if (!token.empty()) {
    net::StateManager::SetString(net::StateManager::kIdTokenKey, token);
    // The identity token is also the player's bearer for the platform's services (the
    // calls made before it is set wait for it).
    services::InternalHttpManager::SetAuthToken(token);
  }
  core::CrossSceneState::serverTransferData->address = options.host;
  core::CrossSceneState::serverTransferData->port = options.port;
  Say("connecting to " + options.host + ":" + std::to_string(options.port));
  engine::SceneManager::LoadScene(kCoreSceneName);
  if (!core::LuauCore::IsReady() || content::SystemRoot::Instance() == nullptr) {
    std::fprintf(stderr, "corvend client: the script host did not start (see the error above)\n");
    return kExitFailed;
  }

  // Cleared before the handlers go in; the other way round, a signal arriving in between would be
  // wiped out.
  g_interrupted = false;
  auto previousInt = std::signal(SIGINT, OnSignal);
  auto previousTerm = std::signal(SIGTERM, OnSignal);
  const engine::PlayerLoopHookId hook = engine::PlayerLoop::AddHook(
      engine::PlayerLoopPhase::FrameBegin, 0, "corvend client: join watch", [&watch] { watch.OnFrame(); });
  engine::Application::SetTargetFrameRate(kFrameRate);
  // The join takes its own time: the input's frames start with the game scene.
  input.Install([&watch] { return watch.gameActive(); });
  const int code = engine::RealTimeRunner().Run();
  input.Uninstall();
  FinishVoiceOptions(options.voice, "client: ");
  engine::PlayerLoop::RemoveHook(hook);
  std::signal(SIGINT, previousInt);
  std::signal(SIGTERM, previousTerm);
  return code;
}

// No identity token and no saved session: the sign-in page, until someone signs in there
// (the main menu loads), --frames frames pass or the process is interrupted.
int RunSignIn(const Options& options) {
  // Unlike RunClient, this needs no server address and sets no transfer target: it shows one page
  // and ends. Signing in there gives exit code 0, after which the command has to be started again
  // with a HOST to play.
  core::RunCore::SetProcessRole(core::RunCore::Role::Client);
  RegisterProgram();
  engine::Application::SetBatchMode(true);
  engine::Engine::Initialize();
  engine::Debug::SetSink([](engine::LogType, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  });
  content::LoadingScreenEcho::echo = [](const std::string& text, bool) { Say("sign-in page: " + text); };
  struct Shutdown {
    ~Shutdown() {
      content::LoadingScreenEcho::echo = nullptr;
      engine::Engine::Shutdown();
      engine::Debug::SetSink(nullptr);
    }
  } shutdown;
  Say("not signed in: showing the sign-in page (\"" + std::string(kLoginScene) +
      "\"); sign in from a terminal with `corvend account login`");
  engine::SceneManager::LoadScene(kLoginScene);
  g_interrupted = false;
  auto previousInt = std::signal(SIGINT, OnSignal);
  auto previousTerm = std::signal(SIGTERM, OnSignal);
  long framesLeft = options.frames;
  const engine::PlayerLoopHookId hook = engine::PlayerLoop::AddHook(
      engine::PlayerLoopPhase::FrameBegin, 0, "corvend client: sign-in watch", [&framesLeft] {
        // Frames may still run after Quit; without this test the closing line could be printed
        // again.
        if (engine::Application::isQuitRequested()) return;
        // Tested before the interrupt and the frame limit, so a sign-in that completes on the last
        // allowed frame still counts.
        if (engine::SceneManager::GetActiveScene().name() == kMainMenuScene) {
          Say("signed in: the main menu loads");
          engine::Application::Quit(0);
        } else if (g_interrupted || (framesLeft >= 0 && framesLeft-- == 0)) {
          Say("left (not signed in)");
          engine::Application::Quit(kExitFailed);
        }
      });
  engine::Application::SetTargetFrameRate(kFrameRate);
  const int code = engine::RealTimeRunner().Run();
  engine::PlayerLoop::RemoveHook(hook);
  std::signal(SIGINT, previousInt);
  std::signal(SIGTERM, previousTerm);
  return code;
}

}  // namespace

int ClientMain(std::span<const std::string_view> args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    PrintClientUsage(stdout);
    return 0;
  }
  Options options;
  std::string error;
  if (!Parse(args, options, error)) {
    std::fprintf(stderr, "corvend client: %s\n\n", error.c_str());
    PrintClientUsage(stderr);
    return kExitUsage;
  }
  // Read early so that a bad token file is reported before the data folder is created or the
  // engine is started.
  const std::optional<std::string> token = ReadToken(options, error);
  if (!token) {
    std::fprintf(stderr, "corvend client: %s\n", error.c_str());
    return kExitUsage;
  }
  if (!options.data.empty()) {
    std::error_code ec;
    fs::create_directories(options.data, ec);
    if (ec || !fs::is_directory(options.data)) {
      std::fprintf(stderr, "corvend client: cannot use '%s' as the data folder\n", options.data.c_str());
      return kExitFailed;
    }
    // Set before the branch below, so the sign-in page and the game use the same folder. The path
    // is made absolute, so a later change of the working directory does not move it.
    engine::Application::SetPersistentDataPath(fs::absolute(options.data).string());
  }
  // The sign-in page is the last resort: no token, no development login and no saved session. This
  // comes before the address test, so a player who is not signed in may leave HOST out. The saved
  // session is looked up only when there is no token.
  if (token->empty() && !net::VornAuthenticator::DevLoginEnabled() && !services::AuthManager::SavedRefreshToken())
    return RunSignIn(options);
  if (!options.haveAddress) {
    std::fprintf(stderr,
                 "corvend client: without a server address the player starts at the main menu, which needs a\n"
                 "signed-in account and the core package's content; give the game server as HOST[:PORT].\n");
    return kExitUsage;
  }
  // The global outlives one call, so a value from an earlier run in the same process is dropped.
  g_contentBaseUrl.clear();
  if (const char* url = std::getenv(kContentUrlVariable); url && *url) {
    const std::string_view u(url);
    const bool web = u.starts_with("http://") || u.starts_with("https://");
    if (!web || u.find_first_of(" \t\r\n") != std::string_view::npos) {
      std::fprintf(stderr, "corvend client: %s is not an http(s) URL\n", kContentUrlVariable);
      return kExitUsage;
    }
    // One trailing slash is removed, so a value with it and one without it lead to the same base
    // URL.
    g_contentBaseUrl = std::string(u.ends_with('/') ? u.substr(0, u.size() - 1) : u);
  }
  return RunClient(options, *token);
}

}  // namespace corvend::cli
