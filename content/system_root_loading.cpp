// The package loader's routines: loading a package list, unloading bundles, one bundle
// from the cache, and the extra and shipped bundles loaded at start.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "content/asset_bridge.h"
#include "content/package_loader.h"
#include "content/system_root.h"
#include "content/vorn_file_service.h"
#include "core/routine_extensions.h"
#include "core/run_core.h"
#include "core/string_util.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene/resources.h"
#include "platform/engine/startup_hooks.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Brings the loaded bundles and compiled scripts in line with a requested package list, in
// routines that yield to the frame loop while bundles load and unload. LoadPackages admits one
// load at a time through loadInProgress and hands over to RunLoadPackages, which unloads stale
// bundles, compiles code, then loads libraries ahead of the game. Its steps meet in
// loadedAssetBundles: UnloadBundleAsync takes entries out and
// LoadSingleAssetBundleFromCorvendPackage puts them in or reuses them. The bundles outside any
// package follow their own path, started by LoadExtraBundle and guarded by a static flag that the
// hook below resets.
const engine::StartupHook kReload{engine::StartupPhase::SubsystemRegistration, "SystemRoot.OnReload",
                                  &SystemRoot::OnReload};

// Uses the steady clock, so a change of the system time cannot distort a duration; fractions are
// cut off, so 1.9 ms reads as 1.
long long Milliseconds(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Compares both ids lower-cased, so "@Lib/P1" finds "@lib/p1"; the first match wins. The pointer
// leads into the given vector and holds only while that vector is unchanged. Null means the
// package is not in the list.
const CorvendPackage* FindById(const std::vector<CorvendPackage>& packages, std::string_view id) {
  const std::string lower = core::ToLowerAscii(id);
  for (const CorvendPackage& p : packages) {
    if (core::ToLowerAscii(p.id) == lower) return &p;
  }
  return nullptr;
}

// Templates are registered on a game server and on a connected client.
bool RegistersTemplates() {
  if (!core::RunCore::IsClient()) return true;
  // The registry may be null. A client without one, or one that is not connected, loads its
  // bundles but registers no templates.
  INetworkTemplateRegistry* registry = INetworkTemplateRegistry::current;
  return registry != nullptr && registry->IsClientConnected();
}

}  // namespace

engine::Routine SystemRoot::LoadPackages(std::vector<CorvendPackage> packages, bool useEngineAssetBundles,
                                         bool forceUnloadAll, bool compileLuaOnClient,
                                         std::function<void(const std::string&)> /*onLoadingScreenStep*/,
                                         std::shared_ptr<PackageLoadResult> result) {
  // A caller that passes no result gets a private one, so the rest of the load can write to it
  // without null checks.
  if (!result) result = std::make_shared<PackageLoadResult>();
  // Several callers may wait here. Each tests the flag again after every frame, and the first to
  // find it clear sets it with no suspension in between, so the others go on waiting.
  if (loadInProgress) {
    engine::Debug::LogWarning("Tried to load packages when load was already in progress. Waiting...");
    while (loadInProgress) co_await engine::NextFrame{};
  }
  loadInProgress = true;
  // Whatever ends the load (a failure, a stopped routine) clears the flag.
  struct ClearFlag {
    SystemRoot* root;
    ~ClearFlag() {
      // The routine's frame can be destroyed after the root itself, so the root is checked before
      // its flag is written.
      if (engine::EngineObject::IsAlive(root)) root->loadInProgress = false;
    }
  } clearFlag{this};
  co_await RunLoadPackages(std::move(packages), useEngineAssetBundles, forceUnloadAll, compileLuaOnClient, result);
  // Also reached when RunLoadPackages returns early, so finished says only that the load has
  // ended; succeeded and error carry the outcome.
  result->finished = true;
}

// Needs a non-null result, which LoadPackages provides. Code is compiled after the stale bundles
// are gone and before new ones load, so an archive that does not open ends the load without a new
// bundle in the table.
engine::Routine SystemRoot::RunLoadPackages(std::vector<CorvendPackage> packages, bool useEngineAssetBundles,
                                            bool forceUnloadAll, bool compileLuaOnClient,
                                            std::shared_ptr<PackageLoadResult> result) {
  engine::Debug::Log("Packages to load:");
  for (size_t i = 0; i < packages.size(); ++i) {
    engine::Debug::Log(fmt::format("  {0}. {1} (Assets v{2}) (Code v{3})", i, packages[i].id,
                                   packages[i].assetVersion, packages[i].codeVersion));
  }
  const auto started = Clock::now();

  // Gathered here and awaited after the loop: each unload erases its entry from
  // loadedAssetBundles, which must not change while the loop walks it.
  std::vector<engine::Routine> unloads;
  for (const auto& [key, loaded] : loadedAssetBundles) {
    const CorvendPackage* wanted = FindById(packages, loaded.corvendPackage.id);
    // Either version is enough: a bundle loaded with code version 1 is unloaded when version 2 is
    // requested, even if its asset version is the same.
    const bool unload = forceUnloadAll || wanted == nullptr ||
                        wanted->assetVersion != loaded.corvendPackage.assetVersion ||
                        wanted->codeVersion != loaded.corvendPackage.codeVersion;
    // The second argument keeps the compiled scripts of a package that is still in the list, also
    // under forceUnloadAll. Only a package that left the list loses them here.
    if (unload) unloads.push_back(UnloadBundleAsync(loaded, wanted != nullptr));
  }
  if (!unloads.empty()) {
    engine::Routine all = core::RoutineExtensions::WaitAll(this, std::move(unloads));
    co_await std::move(all);
  }

  const auto unusedStarted = Clock::now();
  co_await engine::Resources::UnloadUnusedAssets();
  engine::Debug::Log("Unloaded unused assets in " + std::to_string(Milliseconds(unusedStarted)) + " ms.");

  if (compileLuaOnClient || core::RunCore::IsServer()) {
    const auto compileStarted = Clock::now();
    int total = 0;
    for (const CorvendPackage& package : packages) {
      int count = 0;
      fs::path folder;
      // An id that yields no valid folder costs only that package its scripts: the error is logged
      // and the loop goes on.
      try {
        folder = package.GetPersistentDataDirectory();
      } catch (const std::invalid_argument& e) {
        engine::Debug::LogError(std::string("Cannot compile package: ") + e.what());
        continue;
      }
      // The first archive that does not open ends the whole load. With packages A, B and C and a
      // broken B, C is not compiled and the core versions below keep their earlier values.
      if (!PackageLoader::CompileCodeArchive(*this, package, folder, count, /*logSummary=*/false)) {
        result->succeeded = false;
        result->error = "the code archive of " + package.id + " did not open";
        co_return;
      }
      total += count;
    }
    engine::Debug::Log(fmt::format("Compiled {0} Luau scripts in {1} ms.", total, Milliseconds(compileStarted)));
  }

  // Ids restart at 1 for each load and follow the list order. With three packages,
  // shared/resources gets 1 to 3, server/resources 4 to 6 and shared/scenes 7 to 9.
  networkCollectionIdCounter = 1;
  std::vector<engine::Routine> lists[2];
  const auto listOf = [&](const CorvendPackage& p) -> std::vector<engine::Routine>& {
    return lists[p.packageType == CorvendPackageType::Game ? 1 : 0];
  };
  AssetBridge::useBundles = useEngineAssetBundles;
  if (useEngineAssetBundles) {
    for (const CorvendPackage& p : packages)
      listOf(p).push_back(LoadSingleAssetBundleFromCorvendPackage(p, kSharedResourcesBundle, networkCollectionIdCounter++));
    for (const CorvendPackage& p : packages) {
      // Drawn before the role check, so a client uses up the server slots too and its scene
      // bundles get the same ids as on a server with the same list.
      const uint16_t id = networkCollectionIdCounter++;
      if (core::RunCore::IsServer()) listOf(p).push_back(LoadSingleAssetBundleFromCorvendPackage(p, kServerResourcesBundle, id));
    }
    for (const CorvendPackage& p : packages)
      listOf(p).push_back(LoadSingleAssetBundleFromCorvendPackage(p, kSharedScenesBundle, networkCollectionIdCounter++));

    // Runs before this load's bundles, so it lists what earlier loads registered. The list is only
    // for the log, so an exception from it does not stop the load.
    if (INetworkTemplateRegistry* registry = INetworkTemplateRegistry::current) {
      try {
        const auto templates = registry->RegisteredTemplates();
        engine::Debug::Log(fmt::format("Listing {0} network templates:", templates.size()));
        for (size_t i = 0; i < templates.size(); ++i)
          engine::Debug::Log(fmt::format("  {0}. {1} ({2})", i + 1, templates[i].first, templates[i].second));
      } catch (const std::exception& e) {
        engine::Debug::LogError(std::string("Listing the network templates failed: ") + e.what());
      }
    } else {
      engine::Debug::Log("Listing 0 network templates:");
    }

    engine::Debug::Log("Loading packages...");
    {
      // The bundles of one list load together, but the game's list starts only when every library
      // routine has ended.
      engine::Routine all = core::RoutineExtensions::WaitAll(this, std::move(lists[0]));
      co_await std::move(all);
    }
    engine::Debug::Log("Loading game...");
    {
      engine::Routine all = core::RoutineExtensions::WaitAll(this, std::move(lists[1]));
      co_await std::move(all);
    }
    for (const object::Ref<engine::AssetBundleCreateRequest>& request : extraBundleLoadRequests) {
      if (request && !request->isDone()) {
        engine::Debug::Log("Waiting for shipped asset bundles to load...");
        co_await object::Ref<engine::AsyncOperation>(request);
      }
    }
  }

  for (const CorvendPackage& p : packages) {
    // The constants are lower-case, so the id is lowered before comparing: "@Vorn/Core" counts as
    // the core package. A list without it leaves the remembered version as it was.
    const std::string id = core::ToLowerAscii(p.id);
    if (id == kCorePackageId) currentCoreVersion = p.codeVersion;
    else if (id == kCoreMaterialsPackageId) currentCoreMaterialsVersion = p.codeVersion;
  }
  VornFileService::ClearCache();
  result->succeeded = true;
  loadInProgress = false;
  engine::Debug::Log("[Corvend]: Finished loading asset bundles in " + std::to_string(Milliseconds(started)) + " ms.");
}

// Takes the bundle by value because the table entry it came from is erased at the end, while
// packageKey still refers into this copy.
engine::Routine SystemRoot::UnloadBundleAsync(LoadedAssetBundle loadedBundle, bool keepCodeZip) {
  engine::Debug::Log("[SystemRoot]: Unloading bundle " + loadedBundle.bundleId + "/" + loadedBundle.assetBundleFile +
                     (keepCodeZip ? ". Keeping code.zip" : ""));
  // Done first, so the templates are withdrawn before the unload below destroys the objects they
  // came from.
  networkTemplateLoader.UnloadNetCollectionId(loadedBundle.netCollectionId);
  const std::string& packageKey = loadedBundle.corvendPackage.id;
  if (!keepCodeZip) {
    // A package's bundles are unloaded one by one and the first removes the scripts for all of
    // them, so this check keeps the later ones from logging a count again.
    const bool had = luauFiles.Find(packageKey) != nullptr;
    const size_t count = RemoveLuauFiles(packageKey);
    if (had) engine::Debug::Log("Unloaded " + std::to_string(count) + " script files.");
  }
  // A null or already unloaded bundle skips the wait, but its table entry is still erased.
  if (loadedBundle.assetBundle && loadedBundle.assetBundle->isLoaded()) {
    object::Ref<engine::AsyncOperation> unload = loadedBundle.assetBundle->UnloadAsync(true);
    while (!unload->isDone()) co_await engine::NextFrame{};
  }
  loadedAssetBundles.Erase(GetLoadedAssetBundleKey(packageKey, loadedBundle.assetBundleFile));
}

// Reports nothing to its caller: a bundle that does not load is logged or skipped, and the package
// load still succeeds. Whether it loaded shows in loadedAssetBundles.
engine::Routine SystemRoot::LoadSingleAssetBundleFromCorvendPackage(CorvendPackage package,
                                                                    std::string assetBundleFile,
                                                                    uint16_t netCollectionId) {
  const bool registerTemplates = RegistersTemplates();
  const std::string key = GetLoadedAssetBundleKey(package.id, assetBundleFile);
  // Bundles with other versions were unloaded earlier in RunLoadPackages, so an entry found here
  // already matches the request.
  if (LoadedAssetBundle* loaded = loadedAssetBundles.FindMutable(key)) {
    if (registerTemplates) {
      // The id depends on the place in the list: a package that moves from first to second goes
      // from 1 to 2. The entry must carry the current id, because UnloadBundleAsync withdraws
      // templates by it.
      loaded->netCollectionId = netCollectionId;
      engine::Routine registration = networkTemplateLoader.RegisterNetworkObjects(loaded->assetBundle, netCollectionId);
      co_await std::move(registration);
    }
    co_return;
  }
  fs::path path;
  try {
    path = package.GetBundleFilePath(CorvendPlatformUtil::GetLocalPlatform(), assetBundleFile);
  } catch (const std::invalid_argument& e) {
    engine::Debug::LogError(std::string("AssetBundle failed to load: ") + e.what());
    co_return;
  }
  std::error_code ec;
  // The error_code overloads turn an unreadable path into a missing one instead of throwing.
  if (!fs::is_regular_file(path, ec) || !fs::exists(CorvendPackage::GetSuccessMarkerPath(path), ec)) co_return;
  const auto started = Clock::now();
  object::Ref<engine::AssetBundleCreateRequest> request = engine::AssetBundle::LoadFromFileAsync(path.string());
  co_await object::Ref<engine::AsyncOperation>(request);
  engine::Debug::Log(fmt::format("Loaded AssetBundle {0}/{1} from file in {2}ms", package.id, assetBundleFile,
                                 Milliseconds(started)));
  object::Ref<engine::AssetBundle> bundle = request->assetBundle();
  if (!bundle) {
    // A scenes bundle that does not load is passed over without an error; a resources bundle is
    // reported.
    if (assetBundleFile.find("/scenes") != std::string::npos) co_return;
    engine::Debug::LogError("AssetBundle failed to load. name: " + package.id + "/" + assetBundleFile +
                            ", bundleFilePath: " + path.string());
    co_return;
  }
  // Filed before the registration is awaited, so the bundle can be found and unloaded even if the
  // registration ends early.
  AddLoadedAssetBundle(key, LoadedAssetBundle(package, assetBundleFile, bundle, netCollectionId));
  if (registerTemplates) {
    engine::Routine registration = networkTemplateLoader.RegisterNetworkObjects(bundle, netCollectionId);
    co_await std::move(registration);
  }
}

void SystemRoot::LoadExtraBundle() {
  if (startedLoadingExtraBundle) return;
  // Set before the routine starts, so a second call does nothing even while the first is still
  // loading.
  startedLoadingExtraBundle = true;
  StartRoutine(LoadExtraBundleRoutine());
}

engine::Routine SystemRoot::LoadExtraBundleRoutine() {
  const fs::path folder = fs::path(engine::Application::persistentDataPath()) / kExtraBundlesFolder;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
      if (!entry.path().filename().string().starts_with(".")) files.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting makes the load order the same on each run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const std::string name = file.filename().string();
      engine::Debug::Log("Loading extra asset bundle: " + name);
      const auto started = Clock::now();
      object::Ref<engine::AssetBundleCreateRequest> request = engine::AssetBundle::LoadFromFileAsync(file.string());
      extraBundleLoadRequests.push_back(request);
      co_await object::Ref<engine::AsyncOperation>(request);
      engine::Debug::Log(fmt::format("Loaded extra asset bundle {0} in {1}ms", name, Milliseconds(started)));
    }
  }

  CorvendPlatform platform = CorvendPlatformUtil::GetLocalPlatform();
  if (platform == CorvendPlatform::Linux) platform = CorvendPlatform::Windows;
  // On Linux this gives ShippedBundles/CoreMaterials_Windows/@vorn/corematerials_shared/resources
  // under the streaming-assets folder.
  const fs::path path = fs::path(engine::Application::streamingAssetsPath()) / kCoreMaterialsFolder /
                        fmt::format(kCoreMaterialsBundle, CorvendPlatformUtil::GetStringName(platform));
  engine::Debug::Log("Loading CoreMaterials (Android)... (" + path.string() + ")");
  const auto started = Clock::now();
  // A local file: read asynchronously, no web request.
  if (!fs::is_regular_file(path, ec)) {
    engine::Debug::LogError("Failed to load core materials bundle: no such file " + path.string());
    co_return;
  }
  object::Ref<engine::AssetBundleCreateRequest> request = engine::AssetBundle::LoadFromFileAsync(path.string());
  co_await object::Ref<engine::AsyncOperation>(request);
  if (!request->assetBundle()) {
    engine::Debug::LogError("Failed to load core materials bundle: " + path.string() + " is not a loadable bundle");
    co_return;
  }
  engine::Debug::Log("Getting asset bundle from request");
  coreMaterialsAssetBundle = request->assetBundle();
  engine::Debug::Log(fmt::format("Loaded CoreMaterials bundle in {0} ms.", Milliseconds(started)));
}

}  // namespace corvend::content
