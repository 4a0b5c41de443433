#pragma once

// The process-wide owner of what content packages loaded: the loaded bundles and the
// compiled-script tables (package key -> script path -> script) that the asset lookup
// reads. Downloads and the full package loader build on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "content/corvend_package.h"
#include "core/corvend_script.h"
#include "core/singleton.h"
#include "content/network_template_loader.h"
#include "platform/engine/routine.h"
#include "platform/engine/scene/asset_bundle.h"

namespace corvend::content {

// One loaded bundle of a package.
class LoadedAssetBundle {
 public:
  LoadedAssetBundle() = default;
  // Lower-cases the package id and the file name.
  LoadedAssetBundle(std::string_view packageId, CorvendPackageType packageType,
                    std::string_view assetBundleFile, object::Ref<engine::AssetBundle> bundle,
                    uint16_t netCollectionId);
  LoadedAssetBundle(const CorvendPackage& package, std::string_view assetBundleFile,
                    object::Ref<engine::AssetBundle> bundle, uint16_t netCollectionId);

  object::Ref<engine::AssetBundle> assetBundle;
  CorvendPackage corvendPackage;
  CorvendPackageType packageType = CorvendPackageType::Game;
  std::string bundleId;
  uint16_t netCollectionId = 0;
  std::string assetBundleFile;
};

// A map that enumerates in insertion order, as the loader's tables do.
template <class V>
class InsertionOrderedMap {
 public:
  V& operator[](const std::string& key) {
    auto it = index_.find(key);
    if (it != index_.end()) return entries_[it->second].second;
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, V{});
    return entries_.back().second;
  }
  const V* Find(std::string_view key) const {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  V* FindMutable(std::string_view key) {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool Erase(std::string_view key) {
    auto it = index_.find(std::string(key));
    if (it == index_.end()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(it->second));
    index_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
    return true;
  }
  void Clear() {
    entries_.clear();
    index_.clear();
  }
  size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<std::string, V>> entries_;
  std::unordered_map<std::string, size_t> index_;
};

using ScriptTable = InsertionOrderedMap<object::Ref<core::CorvendScript>>;

// What a package load ended with; its callers treat a failed load as such.
struct PackageLoadResult {
  bool finished = false;
  bool succeeded = false;
  std::string error;  // why it failed
};

class SystemRoot final : public core::Singleton<SystemRoot> {
  CORVEND_OBJECT(SystemRoot)

 public:
  static constexpr const char* kSharedResourcesBundle = "shared/resources";

  static constexpr const char* kServerResourcesBundle = "server/resources";
  static constexpr const char* kSharedScenesBundle = "shared/scenes";
  static constexpr const char* kExtraBundlesFolder = "ExtraBundles";
  static constexpr const char* kCoreMaterialsFolder = "ShippedBundles";
  // Under the streaming-assets folder; {0} is the platform's name (Linux is served Windows').
  static constexpr const char* kCoreMaterialsBundle = "CoreMaterials_{0}/@vorn/corematerials_shared/resources";
  static constexpr const char* kCorePackageId = "@vorn/core";
  static constexpr const char* kCoreMaterialsPackageId = "@vorn/corematerials";

  SystemRoot() = default;

  InsertionOrderedMap<LoadedAssetBundle> loadedAssetBundles;
  InsertionOrderedMap<ScriptTable> luauFiles;
  InsertionOrderedMap<ScriptTable> clientLuauFiles;
  InsertionOrderedMap<ScriptTable> serverLuauFiles;
  NetworkTemplateLoader networkTemplateLoader;
  uint16_t networkCollectionIdCounter = 1;
  // A client's script cache is checked against the server's hash, so it is on by default.
  bool codeZipCacheEnabled = true;
  std::string currentCoreVersion;
  std::string currentCoreMaterialsVersion;
  std::vector<object::Ref<engine::AssetBundleCreateRequest>> extraBundleLoadRequests;
  static inline bool startedLoadingExtraBundle = false;
  object::Ref<engine::AssetBundle> coreMaterialsAssetBundle;
  bool loadInProgress = false;

  // Unloads the bundles no longer wanted, compiles the code archives (when asked or on a
  // game server), loads each package's bundles from the cache (libraries, then the game)
  // and registers their templates. `result` (may be null) is filled when it ends: false
  // when a code archive did not open (that package's code markers are then removed, so
  // the next download fetches it again). A second load waits for a running one.
  engine::Routine LoadPackages(std::vector<CorvendPackage> packages, bool useEngineAssetBundles, bool forceUnloadAll,
                               bool compileLuaOnClient, std::function<void(const std::string&)> onLoadingScreenStep,
                               std::shared_ptr<PackageLoadResult> result = nullptr);
  // Unloads one bundle with every object loaded from it; without keepCodeZip the
  // package's compiled scripts go too (all three tables).
  engine::Routine UnloadBundleAsync(LoadedAssetBundle loadedBundle, bool keepCodeZip);
  // One bundle of a package from its cache folder (nothing when the file or its marker is
  // missing); an already loaded one only has its templates registered again.
  engine::Routine LoadSingleAssetBundleFromCorvendPackage(CorvendPackage package, std::string assetBundleFile,
                                                          uint16_t netCollectionId);
  // The extra bundles of the persistent data folder and the shipped core materials; once
  // per process.
  void LoadExtraBundle();
  // Whether the manager runs LoadExtraBundle when it starts: a player process sets it at
  // start-up; tools (`corvend run`) and test hosts load no shipped bundles.
  static inline bool loadExtraBundleOnStart = false;
  // Start-up hook: the extra bundles load again in a reloaded process.
  static void OnReload() { startedLoadingExtraBundle = false; }
  // The console commands of the loader (once per process).
  static void RegisterCommands();

  // Files a compiled script under its m_path, replacing an earlier one.
  void AddLuauFile(const std::string& packageKey, object::Ref<core::CorvendScript> script);
  void AddClientLuauFile(const std::string& packageKey, object::Ref<core::CorvendScript> script);
  void AddServerLuauFile(const std::string& packageKey, object::Ref<core::CorvendScript> script);
  // Swaps in a package's three tables whole (an empty one removes the package's entry).
  void ReplaceLuauFiles(const std::string& packageKey, ScriptTable shared, ScriptTable client, ScriptTable server);
  // Removes the package from all three tables, destroying its scripts; their number.
  size_t RemoveLuauFiles(const std::string& packageKey);
  void AddLoadedAssetBundle(const std::string& key, LoadedAssetBundle bundle);
  static std::string GetLoadedAssetBundleKey(std::string_view packageId, std::string_view assetBundleFile);
  static bool IsUsingBundles() { return true; }

  // Compiles every ".lua" and ".luau" file under `folder` and files it in `packageKey`
  // under "assets/" + its lower-cased relative path ending in ".lua". Returns the scripts
  // that failed to compile (each failure is logged by the compiler); throws
  // std::runtime_error when the folder cannot be read.
  std::vector<object::Ref<core::CorvendScript>> CompileLocalPackage(const std::string& packageKey,
                                                                    const std::string& folder);
  // The table key of a package-relative source path ("Sub/Mod.luau" -> "assets/sub/mod.lua").
  static std::string LuauFileKey(std::string_view relativePath);

  // Serves scripts of `folder` into `packageKey` compiled on first lookup (CompileLocalScript)
  // rather than all at once, so a folder full of unrelated files costs nothing and their
  // errors are reported only to a script that needs them. Throws std::runtime_error when
  // the folder cannot be read.
  void AddLocalSourceFolder(const std::string& packageKey, const std::string& folder);
  // The script filed under `key` ("assets/sub/mod.lua") from a local source folder,
  // compiled now when it was not yet (a failure is logged by the compiler and kept, so it is
  // reported once); nullptr when no local folder holds it. Only the folders along the key's
  // path are listed, each once.
  core::CorvendScript* CompileLocalScript(std::string_view key);

 protected:
  void Awake() override;
  void Start() override;

 private:
  struct LocalSourceFolder {
    std::string packageKey;
    std::string root;
  };
  // A folder's entries by lower-cased name (script files by their key's last part): the
  // path of each file, and of each subfolder, several when names differ only in case.
  struct FolderListing {
    std::unordered_map<std::string, std::string> files;
    std::unordered_map<std::string, std::vector<std::string>> folders;
  };
  const FolderListing& ListFolder(const std::string& folder);

  engine::Routine LoadExtraBundleRoutine();
  engine::Routine RunLoadPackages(std::vector<CorvendPackage> packages, bool useEngineAssetBundles,
                                  bool forceUnloadAll, bool compileLuaOnClient,
                                  std::shared_ptr<PackageLoadResult> result);

  std::vector<LocalSourceFolder> localSourceFolders_;
  std::unordered_map<std::string, FolderListing> folderListings_;
};

}  // namespace corvend::content
