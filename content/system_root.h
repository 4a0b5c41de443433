#pragma once

// The process-wide owner of what content packages loaded: the loaded bundles and the
// compiled-script tables (package key -> script path -> script) that the asset lookup
// reads. Downloads and the full package loader build on it.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "content/corvend_package.h"
#include "core/corvend_script.h"
#include "core/singleton.h"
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

  object::Ref<engine::AssetBundle> assetBundle;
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

class SystemRoot final : public core::Singleton<SystemRoot> {
  CORVEND_OBJECT(SystemRoot)

 public:
  static constexpr const char* kSharedResourcesBundle = "shared/resources";

  SystemRoot() = default;

  InsertionOrderedMap<LoadedAssetBundle> loadedAssetBundles;
  InsertionOrderedMap<ScriptTable> luauFiles;
  InsertionOrderedMap<ScriptTable> clientLuauFiles;
  InsertionOrderedMap<ScriptTable> serverLuauFiles;
  bool codeZipCacheEnabled = false;

  // Files a compiled script under its m_path, replacing an earlier one.
  void AddLuauFile(const std::string& packageKey, object::Ref<core::CorvendScript> script);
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

  std::vector<LocalSourceFolder> localSourceFolders_;
  std::unordered_map<std::string, FolderListing> folderListings_;
};

}  // namespace corvend::content
