// The package loader and the asset lookup:
// - LoadPackages of an unchanged 10-package list (everything already loaded; goal: at most
//   1 ms, frames included);
// - the compile step on a 5 MB code.zip against CompileLocalPackage on the same sources as
//   files (goal: at least 0.9 of its throughput);
// - a LoadAssetInternal hit with 20 bundles loaded (goal: at most 2 µs), and GetFilesInPath
//   over 5,000 script keys (goal: at most 2 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content/asset_bridge.h"
#include "content/package_loader.h"
#include "content/system_root.h"
#include "content/vorn_file_service.h"
#include "core/luau_plugin.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene/bundle_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace corvend;

// 5 x 1,048,576 = 5,242,880 bytes of source text before compression. Both compile benchmarks
// report their throughput from this figure.
constexpr size_t kCodeBytes = 5u << 20;
constexpr size_t kModuleBytes = 10'000;

// The process id keeps runs going on at the same time out of each other's files.
fs::path Scratch() {
  static const fs::path dir = fs::temp_directory_path() / ("corvend-bench-packages-" + std::to_string(::getpid()));
  return dir;
}

// One engine for the whole run, its log silent.
content::SystemRoot* Root() {
  static content::SystemRoot* root = [] {
    core::LuauPluginNative::SetLibraryPath(LUAU_PLUGIN_PATH);
    engine::Engine::Initialize();
    engine::Debug::SetSink([](engine::LogType, const std::string&) {});
    fs::create_directories(Scratch());
    engine::Application::SetPersistentDataPath(Scratch().string());
    return content::SystemRoot::Instance();
  }();
  return root;
}

// Drives the player loop by hand, since the routine advances with its frames. There is no time
// limit: the caller must have started something that sets finished. Yielding between frames gives
// background threads a chance to run.
void RunUntilFinished(const std::shared_ptr<content::PackageLoadResult>& result) {
  while (!result->finished) {
    engine::PlayerLoop::RunFrame(1.0 / 60);
    if (!result->finished) std::this_thread::yield();
  }
}

// StartRoutine does not wait for the load to end, so the shared result is the link between the
// routine and the loop that waits for it.
void Load(const std::vector<content::CorvendPackage>& packages) {
  auto result = std::make_shared<content::PackageLoadResult>();
  content::SystemRoot* root = Root();
  root->StartRoutine(root->LoadPackages(packages, true, false, false, nullptr, result));
  RunUntilFinished(result);
}

// Describes nine packages and, at index 9, one game. Bundle files are written when they do not
// exist yet, so later calls just rebuild the list.
std::vector<content::CorvendPackage> TenPackages() {
  std::vector<content::CorvendPackage> packages;
  for (int i = 0; i < 10; ++i) {
    content::CorvendPackage p{"@bench/p" + std::to_string(i), "1", "1", "1", content::CorvendPackageType::Package};
    if (i == 9) p = {"benchgame", "1", "1", "1", content::CorvendPackageType::Game};
    const fs::path path = p.GetBundleFilePath(content::CorvendPlatform::Linux, "shared/resources");
    if (!fs::exists(path)) {
      fs::create_directories(path.parent_path());
      engine::BundleWriter writer("bench_" + std::to_string(i));
      writer.AddAsset("assets/b" + std::to_string(i) + "/x.txt", "TextAsset", std::string_view("x"));
      writer.WriteFile(path);
      // Creates an empty marker file, after the bundle has been written, so the marker does not
      // stand beside a bundle still in progress.
      std::ofstream(content::CorvendPackage::GetSuccessMarkerPath(path)) << "";
    }
    packages.push_back(p);
  }
  return packages;
}

void BM_LoadPackagesUnchanged(benchmark::State& state) {
  const auto packages = TenPackages();
  // The first load does the real work untimed; the loop then repeats it with the identical list.
  Load(packages);
  for (auto _ : state) Load(packages);
}
BENCHMARK(BM_LoadPackagesUnchanged)->Unit(benchmark::kMicrosecond);

// 5 MB of modules, as files and as a code archive.
const fs::path& CodeSources() {
  // Writes every module twice, as a loose file and as an archive entry, so both compile benchmarks
  // work on identical text. The static makes this happen once per process.
  static const fs::path folder = [] {
    const fs::path dir = Scratch() / "sources";
    fs::create_directories(dir);
    // The folder has to agree with the id and version of the package in BM_CompileCodeArchive,
    // which finds the archive through its own data directory.
    const fs::path zipPath = Scratch() / "Games/codegame_v1/code.zip";
    fs::create_directories(zipPath.parent_path());
    zipFile zip = zipOpen64(zipPath.string().c_str(), APPEND_STATUS_CREATE);
    // total counts uncompressed text. A module ends with the first function that takes it to
    // 10,000 bytes, so each runs slightly over and about 520 of them reach the 5 MB.
    for (size_t i = 0, total = 0; total < kCodeBytes; ++i) {
      std::string text = "local M = {}\n";
      for (int f = 0; text.size() < kModuleBytes; ++f) {
        text += "function M.f" + std::to_string(f) + "(a, b)\n  local t = {a, b, " + std::to_string(f) +
                "}\n  for i = 1, #t do a = a + t[i] * 2 end\n  return a, \"s" + std::to_string(f) + "\"\nend\n";
      }
      text += "return M\n";
      const std::string name = "m" + std::to_string(i) + ".lua";
      std::ofstream(dir / name) << text;
      const std::string entry = "assets/" + name;
      zip_fileinfo info{};
      // Entries are deflated, so the archive benchmark also pays for unpacking, while the other
      // one pays for opening many files.
      zipOpenNewFileInZip64(zip, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION, 0);
      zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size()));
      zipCloseFileInZip(zip);
      total += text.size();
    }
    // Closing writes the zip's central directory, without which the entries could not be found.
    zipClose(zip, nullptr);
    return dir;
  }();
  return folder;
}

void BM_CompileCodeArchive(benchmark::State& state) {
  content::SystemRoot* root = Root();
  // Called for its effect of creating the archive; the returned source folder is not needed here.
  CodeSources();
  const content::CorvendPackage package{"codegame", "1", "1", "1", content::CorvendPackageType::Game};
  for (auto _ : state) {
    int count = 0;
    content::PackageLoader::CompileCodeArchive(*root, package, package.GetPersistentDataDirectory(), count);
  }
  // Uses the nominal size, as the other benchmark does, so the small overshoot of the real text
  // does not affect their ratio.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCodeBytes));
}
BENCHMARK(BM_CompileCodeArchive)->Unit(benchmark::kMillisecond);

void BM_CompileLocalPackage(benchmark::State& state) {
  content::SystemRoot* root = Root();
  const fs::path& folder = CodeSources();
  for (auto _ : state) root->CompileLocalPackage("local", folder.string());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCodeBytes));
}
BENCHMARK(BM_CompileLocalPackage)->Unit(benchmark::kMillisecond);

void BM_LoadAssetInternalHit(benchmark::State& state) {
  content::SystemRoot* root = Root();
  // Bundles 0 to 18 are packages with one asset each; number 19 is the game and holds the icon
  // that is looked up. Its key is added last, after 19 others that do not contain it.
  for (int i = 0; i < 20; ++i) {
    engine::BundleWriter writer("lookup_" + std::to_string(i));
    const bool game = i == 19;
    const std::string id = game ? "lookupgame" : "@lookup/p" + std::to_string(i);
    writer.AddAsset(game ? "assets/ui/icon.txt" : "assets/corvendpackages/" + id + "/x.txt", "TextAsset",
                    std::string_view("x"));
    root->AddLoadedAssetBundle(
        content::SystemRoot::GetLoadedAssetBundleKey(id, "shared/resources"),
        content::LoadedAssetBundle(id, game ? content::CorvendPackageType::Game : content::CorvendPackageType::Package,
                                   "shared/resources", engine::AssetBundle::LoadFromMemory(writer.WriteMemory()), 1));
  }
  content::AssetBridge& bridge = content::AssetBridge::Instance();
  const object::Type& type = object::TypeOf<object::Object>();
  // The request is in mixed case while the bundle stores "assets/ui/icon.txt", so the hit includes
  // the cost of matching the two forms.
  for (auto _ : state) benchmark::DoNotOptimize(bridge.LoadAssetInternal("Assets/UI/Icon.txt", type, false));
}
BENCHMARK(BM_LoadAssetInternalHit);

void BM_GetFilesInPath(benchmark::State& state) {
  content::SystemRoot* root = Root();
  // Odd numbers go under scripts/ and even ones under ui/, as in assets/scripts/module1.lua and
  // assets/ui/module2.lua. Half of the 5000 keys, 2500, thus lie outside the requested folder and
  // have to be passed over.
  for (int i = 0; i < 5000; ++i) {
    auto script = object::MakeRef<core::CorvendScript>();
    script->m_path = "assets/" + std::string(i % 2 ? "scripts/" : "ui/") + "module" + std::to_string(i) + ".lua";
    root->AddLuauFile("files", script);
  }
  for (auto _ : state) benchmark::DoNotOptimize(content::VornFileService::GetFilesInPath("scripts/", ".*\\.ts"));
}
BENCHMARK(BM_GetFilesInPath)->Unit(benchmark::kMicrosecond);

}  // namespace
