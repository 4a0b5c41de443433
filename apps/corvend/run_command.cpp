// `corvend run`: the script host end to end. The headless engine starts with the core
// scene (the platform's own, which holds the host and the asset-bridge injector, out of
// Game scripts' reach), the script's folder serves as a local package (each file compiled
// when first required), the script runs as a module on a scene object of a game scene
// beside it (or the package's scene is loaded beside it), and frames are driven in real
// time or, with --frames, as a fixed number of 1/60 s frames run as fast as possible.

#include "apps/corvend/run_command.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <thread>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "apps/corvend/commands.h"
#include "apps/corvend/program_registration.h"
#include "apps/corvend/voice_options.h"
#include "apps/corvend/input_script.h"
#include "api/api_registration.h"
#include "avatar/avatar_registration.h"
#include "bridge/luau_helper.h"
#include "content/asset_bridge_injector.h"
#include "content/content_registration.h"
#include "content/startup/client_bundle_loader.h"
#include "content/game_config.h"
#include "content/package_loader.h"
#include "content/server_bootstrap.h"
#include "content/system_root.h"
#include "core/core_registration.h"
#include "core/run_core.h"
#include "devconsole/dev_console.h"
#include "devconsole/dev_console_data.h"
#include "devconsole/devconsole_registration.h"
#include "net/net_registration.h"
#include "net/orchestrator_sdk_lists.h"
#include "net/player_info.h"
#include "simulation/simulation_registration.h"
#include "services/services_registration.h"
#include "voxel/voxel_registration.h"
#include "core/core_startup.h"
#include "core/corvend_component.h"
#include "core/luau_core.h"
#include "core/luau_script.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/extras/extras.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/ui/ui_registration.h"
#include "platform/physics/physics.h"
#include "platform/physics/terrain/terrain.h"

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;

// The platform's scene of the host's own objects: a reserved name, so Game scripts cannot
// reach them.
constexpr const char* kCoreSceneName = "CoreScene";
// The scene a script file runs in, made empty beside the core scene.
constexpr const char* kScriptSceneName = "Entry";
constexpr const char* kLocalPackageKey = "local";
// A headless run has no display; frames go at a display's usual rate.
constexpr int kFrameRate = 60;
constexpr double kFrameDelta = 1.0 / kFrameRate;
constexpr int kExitScriptFailed = 1;
// A package in the cache loads in well under this.
constexpr std::chrono::seconds kPackageLoadTimeout{120};

std::atomic<bool> g_interrupted{false};
// The object a script file runs on, kept for the run.
object::Ref<engine::SceneObject> holder_;

void OnSignal(int) { g_interrupted = true; }

void PrintRunUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: corvend run FILE.luau [--frames N] [--context game|protected] [--input FILE]\n"
               "                          [--console LINE]... [--mic FILE.wav] [--voice-out DIR]\n"
               "       corvend run --package DIR --scene NAME [--frames N] [--input FILE] [--console LINE]...\n"
               "\n"
               "Runs FILE as a module on the script host. The .lua and .luau files of its\n"
               "folder and its sub-folders are compiled when first required, so\n"
               "require(\"./name\") finds its siblings.\n"
               "\n"
               "With --package, DIR is a package's cache folder (<id>_v<asset version>, under\n"
               "Games/ for a game or Packages/@scope/ for a library) holding code.zip with its\n"
               "code_version_<N>.txt marker and Linux/shared/resources (a bundle made by\n"
               "`corvend bundle pack`) and optionally Linux/shared/scenes, each with its\n"
               "_downloadSuccess.txt marker. The code archive is compiled, the bundles are\n"
               "loaded and the scene NAME is loaded from them; its script components run.\n"
               "\n"
               "  --frames N     run N frames of 1/60 s as fast as possible, then exit\n"
               "                 (default: run in real time until interrupted)\n"
               "  --context C    the script context of FILE: game (default) or protected\n"
               "  --package DIR  the package folder to load (needs --scene)\n"
               "  --scene NAME   the scene of the package to run\n"
               "  --input FILE   inject keyboard and mouse input at given frames, one event\n"
               "                 a line (FRAME counts frames run from 0; '#' starts a comment):\n"
               "                   FRAME key down|up|press KEY   (\"space\", \"a\", \"left shift\")\n"
               "                   FRAME text TEXT\n"
               "                   FRAME mouse move X Y\n"
               "                   FRAME mouse down|up left|right|middle|forward|back\n"
               "                   FRAME scroll DX DY\n"
               "  --console LINE run LINE in the developer console after start-up, as if typed\n"
               "                 (repeatable); the console's own lines go to standard output\n"
               "%s"
               "\n"
               "Exits 0, or 1 when a script, the package or the scene failed.\n",
               kVoiceOptionsHelp);
}

struct Options {
  std::string file;
  std::string package;
  std::string scene;
  long frames = -1;
  std::string input;
  std::vector<std::string> consoleLines;
  core::LuauContext context = core::LuauContext::Game;
  VoiceOptions voice;
};

bool Parse(std::span<const std::string_view> args, Options& options, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (ParseVoiceOption(args, i, options.voice, error)) {
      if (!error.empty()) return false;
    } else if (a == "--frames" || a == "--context" || a == "--package" || a == "--scene" ||
        a == "--input" || a == "--console") {
      if (i + 1 >= args.size()) {
        error = std::string(a) + " needs a value";
        return false;
      }
      const std::string_view v = args[++i];
      if (a == "--frames") {
        long n = -1;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc() || end != v.data() + v.size() || n < 0) {
          error = "--frames needs a whole number of frames, not '" + std::string(v) + "'";
          return false;
        }
        options.frames = n;
      } else if (a == "--input") {
        options.input = std::string(v);
      } else if (a == "--console") {
        options.consoleLines.emplace_back(v);
      } else if (a == "--package") {
        options.package = std::string(v);
      } else if (a == "--scene") {
        options.scene = std::string(v);
      } else if (v == "game") {
        options.context = core::LuauContext::Game;
      } else if (v == "protected") {
        options.context = core::LuauContext::Protected;
      } else {
        error = "--context is game or protected, not '" + std::string(v) + "'";
        return false;
      }
    } else if (a.starts_with("-")) {
      error = "unknown option '" + std::string(a) + "'";
      return false;
    } else if (options.file.empty()) {
      options.file = std::string(a);
    } else {
      error = "only one script file can be run";
      return false;
    }
  }
  if (!options.package.empty() || !options.scene.empty()) {
    if (options.package.empty() || options.scene.empty()) {
      error = "--package and --scene go together";
      return false;
    }
    if (!options.file.empty()) {
      error = "give a script file or --package, not both";
      return false;
    }
    return true;
  }
  if (options.file.empty()) {
    error = "no script file given";
    return false;
  }
  return true;
}

// Script output goes to stdout; warnings and errors (script errors with their
// tracebacks included) to stderr.
void InstallLogSink() {
  engine::Debug::SetSink([](engine::LogType type, const std::string& text) {
    std::FILE* out = type == engine::LogType::Log ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  });
}

void BuildCoreScene(engine::Scene) {
  engine::Application::SetTargetFrameRate(kFrameRate);
  engine::SceneObject::Create("AssetBridgeInjector")->AddComponent<content::AssetBridgeInjector>();
  // Before the host: it registers the script-visible types when the host sets up.
  engine::SceneObject::Create("LuauHelper")->AddComponent<bridge::LuauHelper>();
  engine::SceneObject::Create("LuauCore")->AddComponent<core::LuauCore>();
  devconsole::CreateDiagnosticsInScene(core::RunCore::IsClient());
}

// The player list (net) reaches the game server's start-up component (content) through
// this view; neither subsystem links the other.
// Everything the host needs, registered before the engine starts.
void RegisterProgram() {
  RegisterEngineAndSubsystems();
  InstallServerViews();
  simulation::RegisterSimulation();
  services::RegisterServices();
  devconsole::RegisterDevConsole();
  voxel::RegisterVoxel();
  // The developer console is a client feature.
  devconsole::DevConsole::IsClientProcess = [] { return core::RunCore::IsClient(); };
  bridge::InstallBridge();
  engine::SceneManager::RegisterBuiltInScene(kCoreSceneName, {}, &BuildCoreScene);
}

void RunFrames(long frames) {
  if (frames >= 0) {
    engine::ManualClock clock;
    for (long i = 0; i < frames && !engine::Application::isQuitRequested(); ++i) {
      clock.StepFrame(kFrameDelta);
    }
    return;
  }
  g_interrupted = false;
  auto previousInt = std::signal(SIGINT, OnSignal);
  auto previousTerm = std::signal(SIGTERM, OnSignal);
  const engine::PlayerLoopHookId hook = engine::PlayerLoop::AddHook(
      engine::PlayerLoopPhase::FrameBegin, 0, "corvend run: interrupt", [] {
        if (g_interrupted) engine::Application::Quit(0);
      });
  engine::RealTimeRunner().Run();
  engine::PlayerLoop::RemoveHook(hook);
  std::signal(SIGINT, previousInt);
  std::signal(SIGTERM, previousTerm);
}

// Starts the engine with the core scene and runs `work` (which answers whether it
// failed), then the frames.
template <class Work>
int RunInHost(const Options& options, Work work) {
  InputScript input;
  if (std::string why; !options.input.empty() && !InputScript::Load(options.input, input, why)) {
    std::fprintf(stderr, "corvend run: --input %s\n", why.c_str());
    return kExitUsage;
  }
  RegisterProgram();
  engine::Application::SetBatchMode(true);
  engine::Engine::Initialize();
  InstallLogSink();
  // Before anything makes the console: it reads its preferences when it is made.
  devconsole::DevConsoleData::Load();

  struct Shutdown {
    ~Shutdown() {
      devconsole::DevConsole::SavePreferences();  // the application quits here
      holder_.reset();
      devconsole::DevConsoleComponent::echo = nullptr;
      engine::Engine::Shutdown();
      engine::Debug::SetSink(nullptr);
    }
  } shutdown;
  if (std::string why; !ApplyVoiceOptions(options.voice, why)) {
    std::fprintf(stderr, "corvend run: %s\n", why.c_str());
    return kExitUsage;
  }

  engine::SceneManager::LoadScene(kCoreSceneName);
  if (!core::LuauCore::IsReady()) {
    std::fprintf(stderr, "corvend run: the script host did not start (see the error above)\n");
    return kExitScriptFailed;
  }
  content::SystemRoot* root = content::SystemRoot::Instance();
  if (root == nullptr) {
    std::fprintf(stderr, "corvend run: the package loader could not be created\n");
    return kExitScriptFailed;
  }
  std::optional<bool> failed = work(*root);
  if (!failed) return kExitScriptFailed;
  if (!options.consoleLines.empty()) {
    devconsole::DevConsoleComponent::echo = [](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    };
    for (const std::string& line : options.consoleLines)
      if (line.find_first_not_of(" \t\r\n") != std::string::npos) devconsole::DevConsole::RunCommand(line);
  }
  input.Install();
  RunFrames(options.frames);
  FinishVoiceOptions(options.voice, "run: ");
  input.Uninstall();
  if (core::LuauCore::ScriptErrorCount() > 0) *failed = true;
  return *failed ? kExitScriptFailed : 0;
}

int RunScript(const Options& options) {
  std::error_code ec;
  const fs::path file = fs::absolute(options.file, ec);
  if (ec || !fs::is_regular_file(file)) {
    std::fprintf(stderr, "corvend run: cannot read '%s'\n", options.file.c_str());
    return kExitScriptFailed;
  }
  const std::string ext = file.extension().string();
  if (ext != ".luau" && ext != ".lua") {
    std::fprintf(stderr, "corvend run: '%s' is not a .luau or .lua file\n", options.file.c_str());
    return kExitUsage;
  }
  // Answers nullopt to stop at once, else whether a script failed.
  return RunInHost(options, [&](content::SystemRoot& root) -> std::optional<bool> {
    const std::string key = content::SystemRoot::LuauFileKey(file.filename().string());
    bool failed = false;
    try {
      root.AddLocalSourceFolder(kLocalPackageKey, file.parent_path().string());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "corvend run: %s\n", e.what());
      return std::nullopt;
    }
    // Only FILE now; the rest of its folder as scripts require it.
    const core::CorvendScript* main = root.CompileLocalScript(key);
    if (main == nullptr) {
      std::fprintf(stderr, "corvend run: cannot read '%s'\n", options.file.c_str());
      return std::nullopt;
    }
    if (!main->m_compiled) return std::nullopt;  // the compiler has reported why
    // The script's objects, its own first, go into a game scene, not the core scene.
    engine::SceneManager::SetActiveScene(engine::SceneManager::CreateScene(kScriptSceneName));
    holder_ = engine::SceneObject::Create(file.stem().string());
    try {
      core::LuauScript* runner = core::LuauScript::Create(holder_.get(), key, options.context, true);
      const int32_t status = runner->status.value_or(-1);
      if (status != 0 && status != 1) failed = true;
    } catch (const std::exception& e) {
      engine::Debug::LogException(e);
      return std::nullopt;
    }
    return failed;
  });
}

// The cache root (the persistent data folder) a package's cache folder lies in:
// <root>/Games/<id>_v<N> or <root>/Packages/@<scope>/<name>_v<N>.
fs::path CacheRootOf(const fs::path& folder, const content::CorvendPackage& package) {
  std::error_code ec;
  const fs::path clean = fs::weakly_canonical(folder, ec);
  const fs::path typeFolder = package.packageType == content::CorvendPackageType::Package
                                  ? clean.parent_path().parent_path()
                                  : clean.parent_path();
  return typeFolder.parent_path();
}

int RunPackage(const Options& options) {
  std::string error;
  const std::optional<content::CorvendPackage> package = content::PackageLoader::PackageFromFolder(options.package, error);
  if (!package) {
    std::fprintf(stderr, "corvend run: %s\n", error.c_str());
    return kExitScriptFailed;
  }
  if (package->codeVersion.empty()) {
    std::fprintf(stderr, "corvend run: '%s' has no code_version_<N>.txt marker holding \"success\"\n",
                 options.package.c_str());
    return kExitScriptFailed;
  }
  // The folder is read where the loader looks for it: under its cache root.
  engine::Application::SetPersistentDataPath(CacheRootOf(options.package, *package).string());
  return RunInHost(options, [&](content::SystemRoot& root) -> std::optional<bool> {
    auto result = std::make_shared<content::PackageLoadResult>();
    root.StartRoutine(root.LoadPackages({*package}, content::SystemRoot::IsUsingBundles(), /*forceUnloadAll=*/true,
                                        /*compileLuaOnClient=*/true, nullptr, result));
    const auto deadline = std::chrono::steady_clock::now() + kPackageLoadTimeout;
    while (!result->finished && std::chrono::steady_clock::now() < deadline) {
      engine::PlayerLoop::RunFrame(0.0);  // bundles load on workers; their requests are polled each frame
      if (!result->finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!result->finished || !result->succeeded) {
      std::fprintf(stderr, "corvend run: the package %s did not load (%s)\n", package->id.c_str(),
                   result->finished ? "see the error above" : "timed out");
      return std::nullopt;
    }
    content::PhysicsSetup::SetupFromGameConfig();
    // Additive, so the core scene and its host stay.
    const engine::Scene scene = engine::SceneManager::LoadScene(options.scene, engine::LoadSceneMode::Additive);
    if (!scene.IsValid()) {
      std::fprintf(stderr, "corvend run: the scene '%s' did not load (see the error above)\n", options.scene.c_str());
      return std::nullopt;
    }
    engine::SceneManager::SetActiveScene(scene);
    return !engine::SceneManager::lastLoadErrors().empty();
  });
}

}  // namespace

int RunMain(std::span<const std::string_view> args) {
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    PrintRunUsage(stdout);
    return 0;
  }
  Options options;
  std::string error;
  if (!Parse(args, options, error)) {
    std::fprintf(stderr, "corvend run: %s\n\n", error.c_str());
    PrintRunUsage(stderr);
    return kExitUsage;
  }
  return options.package.empty() ? RunScript(options) : RunPackage(options);
}

}  // namespace corvend::cli
