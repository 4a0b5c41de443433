/*
 * Parses the fetch arguments into an Options value, starts the engine in batch mode and steps its
 * frames by hand until one downloader component reports that its download is done. Parsing comes
 * before any engine call, so bad usage exits with nothing started. The process role, data path and
 * component registration are set before Engine::Initialize. The holder object, the download and
 * the clock live in an inner block that closes before Engine::Shutdown. A successful run ends with
 * a report read back from the cache on disk.
 */
#include "apps/corvend/fetch_command.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "apps/corvend/commands.h"
#include "content/bundle_downloader.h"
#include "core/run_core.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kExitFailed = 1;
constexpr double kFrameDelta = 1.0 / 60.0;

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: corvend fetch --cdn URL [--data DIR] [--server] [--game-code URL] ID:ASSET:CODE...\n"
               "\n"
               "Downloads content packages into the bundle cache under DIR (default: the persistent\n"
               "data folder), as a client does, or as a game server does with --server. ID is a\n"
               "library \"@scope/name\" or, without \"@\", the game; ASSET and CODE are its versions.\n"
               "The game's code archive comes from --game-code URL. `corvend run --package` then\n"
               "loads a fetched package folder.\n"
               "\n"
               "Exits 0, 1 when a download failed, 2 for bad usage.\n");
}

// gameCode stays unset unless its option was given, so an absent URL can be told from an empty one
// when it is passed on to the downloader.
struct Options {
  std::string cdn, data;
  std::optional<std::string> gameCode;
  bool server = false;
  std::vector<content::CorvendPackage> packages;
};

// Reads left to right: a repeated option overwrites its earlier value, while packages accumulate
// in order. The caller must pass an empty error, since the final result is error.empty().
bool Parse(std::span<const std::string_view> args, Options& o, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--cdn" || a == "--data" || a == "--game-code") {
      if (i + 1 >= args.size()) {
        error = std::string(a) + " needs a value";
        return false;
      }
      // Advancing i here consumes the value, so it is not examined as an argument of its own even
      // when it starts with a dash.
      const std::string v(args[++i]);
      if (a == "--cdn") o.cdn = v;
      else if (a == "--data") o.data = v;
      else o.gameCode = v;
    } else if (a == "--server") {
      o.server = true;
    } else if (a.starts_with("-")) {
      error = "unknown option '" + std::string(a) + "'";
      return false;
    } else {
      // Exactly two colons are accepted. In "@a/b:12:40" first is 4 and second is 7, which gives
      // "@a/b", "12" and "40". With no colon, second becomes npos as well, so one test covers both
      // shortages.
      const size_t first = a.find(':'), second = first == std::string_view::npos ? first : a.find(':', first + 1);
      if (second == std::string_view::npos || a.find(':', second + 1) != std::string_view::npos) {
        error = "a package is ID:ASSET:CODE, not '" + std::string(a) + "'";
        return false;
      }
      const std::string id(a.substr(0, first));
      content::CorvendPackage p(id, std::string(a.substr(first + 1, second - first - 1)),
                                std::string(a.substr(second + 1)), "",
                                id.starts_with("@") ? content::CorvendPackageType::Package
                                                    : content::CorvendPackageType::Game);
      try {
        // A bad package is reported by an exception; catching it here makes it a usage error with
        // its own message instead of ending the process.
        p.Validate(true);
      } catch (const std::invalid_argument& e) {
        error = e.what();
        return false;
      }
      o.packages.push_back(std::move(p));
    }
  }
  // When both are missing, the message is about the CDN. The loop below then drops every trailing
  // slash, so "host//" becomes "host".
  if (o.cdn.empty()) error = "--cdn is required";
  else if (o.packages.empty()) error = "name at least one package";
  while (o.cdn.ends_with("/")) o.cdn.pop_back();
  return error.empty();
}

void PrintFetched(const content::CorvendPackage& p) {
  const content::CorvendPlatform platform = content::CorvendPlatformUtil::GetLocalPlatform();
  std::printf("%s %s code %s: %s\n", p.id.c_str(), p.assetVersion.c_str(), p.codeVersion.c_str(),
              p.GetPersistentDataDirectory().string().c_str());
  std::vector<std::string> names;
  for (const auto& f : p.GetPublicRemoteBundleFiles("", platform)) names.push_back(f.fileName());
  // Passing an error code keeps fs::exists from throwing; a path that cannot be examined counts as
  // absent.
  std::error_code ec;
  for (const std::string& name : names) {
    const fs::path file = p.GetBundleFilePath(platform, name);
    // The marker is looked at before the file: no marker means missing, marker and file mean ok,
    // and a marker without its file means the server had no such bundle.
    const bool marked = fs::exists(content::CorvendPackage::GetSuccessMarkerPath(file), ec);
    const char* state = !marked ? "missing" : fs::exists(file, ec) ? "ok" : "not on the server";
    std::printf("  %-18s %s\n", name.c_str(), state);
  }
  std::printf("  %-18s %s\n", "code.zip", fs::exists(p.GetCodeMarkerPath(), ec) ? "ok" : "missing");
}

}  // namespace

int FetchMain(std::span<const std::string_view> args) {
  // Help is looked for in all arguments first, so it wins over errors that Parse would report.
  for (const std::string_view a : args) {
    if (a == "--help" || a == "-h") {
      PrintUsage(stdout);
      return 0;
    }
  }
  Options o;
  if (std::string error; !Parse(args, o, error)) {
    std::fprintf(stderr, "corvend fetch: %s\n\n", error.c_str());
    PrintUsage(stderr);
    return kExitUsage;
  }
  // Set for the client too, so a role left by an earlier call in the same process does not carry
  // over.
  core::RunCore::SetProcessRole(o.server ? core::RunCore::Role::DedicatedServer : core::RunCore::Role::Client);
  if (!o.data.empty()) engine::Application::SetPersistentDataPath(fs::absolute(o.data).string());
  content::BundleDownloader::Register();
  engine::Application::SetBatchMode(true);
  engine::Engine::Initialize();
  // Engine messages go to stderr, which leaves stdout to the report.
  engine::Debug::SetSink([](engine::LogType, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
  });
  bool ok = false;
  {
    object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("BundleDownloader");
    content::BundleDownloader* downloader = holder->AddComponent<content::BundleDownloader>();
    // Code archives too, so that `corvend run --package` can load the result.
    const bool codeOnClient = true;
    object::Ref<content::BundleDownload> download =
        downloader->DownloadBundles(o.cdn, o.packages, std::nullopt, nullptr, o.gameCode, codeOnClient);
    // The downloads' connect and stall timeouts end every request.
    engine::ManualClock clock;
    // Each pass advances engine time by 1/60 s but sleeps for 2 ms, so 60 passes make one engine
    // second in as little as about 120 ms of real time.
    while (!download->isDone()) {
      clock.StepFrame(kFrameDelta);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ok = download->result();
    if (ok)
      for (const content::CorvendPackage& p : o.packages) PrintFetched(p);
  }
  engine::Engine::Shutdown();
  // Removed after Shutdown, so messages logged while the engine closes still reach stderr.
  engine::Debug::SetSink(nullptr);
  return ok ? 0 : kExitFailed;
}

}  // namespace corvend::cli
