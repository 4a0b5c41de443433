/*
 * Finds scripts and assets by path while the game runs. The public loads go through
 * LoadAnyOrSprite to LoadAssetInternal, which brings the path to one lower-case form, then looks
 * in the script tables for .lua files or in the shared resources bundle of the game or of the
 * package named in the path. The loader object is looked up again on each call, and without it
 * loads return null. GetAssetBundle differs in that it throws when nothing is found.
 */
#include "content/asset_bridge.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "content/system_root.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "core/run_core.h"
#include "core/string_util.h"
#include "platform/engine/media/texture2d.h"

namespace corvend::content {
namespace {

// The loader when it exists; never creates one.
SystemRoot* ExistingSystemRoot() {
  return engine::EngineObject::FindFirstObjectByType<SystemRoot>(engine::FindObjectsInactive::Include);
}

// An asset of the wrong type comes back as null, the same as a missing one, so callers need only
// one check.
object::Ref<object::Object> IfOfType(object::Ref<object::Object> asset, const object::Type& type) {
  if (!asset) return nullptr;
  return type.IsAssignableFrom(asset->GetType()) ? asset : nullptr;
}

std::vector<std::string> Subfolders(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {  // throws when missing
    if (entry.is_directory()) out.push_back(entry.path().generic_string());
  }
  // Directory iteration has no set order, so sorting keeps the result the same between runs and
  // machines.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

AssetBridge& AssetBridge::Instance() {
  static AssetBridge bridge;
  return bridge;
}

// Throws for an absent loader as well as for an unknown name. The pointer belongs to the loader's
// entry, so it must not be freed or kept past an unload.
engine::AssetBundle* AssetBridge::GetAssetBundle(std::string_view name) {
  SystemRoot* root = ExistingSystemRoot();
  const LoadedAssetBundle* loaded = root ? root->loadedAssetBundles.Find(name) : nullptr;
  if (loaded == nullptr) throw std::out_of_range("no loaded asset bundle " + std::string(name));
  return loaded->assetBundle.get();
}

object::Ref<object::Object> AssetBridge::LoadAsset(std::string_view path) {
  return LoadAnyOrSprite(path, true);
}

object::Ref<object::Object> AssetBridge::LoadAssetIfExists(std::string_view path) {
  return LoadAnyOrSprite(path, false);
}

// The suffix is tested before the path is lower-cased, so its case matters. It is cut off because
// it only selects the type and is not part of the asset's name.
object::Ref<object::Object> AssetBridge::LoadAnyOrSprite(std::string_view path, bool printErrorOnFail) {
  if (path.ends_with(kSpriteSuffix)) {
    return LoadAssetInternal(path.substr(0, path.size() - kSpriteSuffix.size()), object::TypeOf<engine::Sprite>(),
                             printErrorOnFail);
  }
  return LoadAssetInternal(path, object::TypeOf<object::Object>(), printErrorOnFail);
}

object::Ref<object::Object> AssetBridge::LoadAssetIfExistsInternal(std::string_view path,
                                                                   const object::Type& type) {
  return LoadAssetInternal(path, type, false);
}

bool AssetBridge::IsLoaded() { return SystemRoot::Instance() != nullptr; }

// Tries the server table, then the shared one, then a local compile, and the first package holding
// the path wins. The path is looked up as given; LoadAssetInternal passes it in lower case with a
// leading "assets/".
core::CorvendScript* AssetBridge::GetBinaryFileFromLuaPath(std::string_view luaPath) {
  SystemRoot* root = ExistingSystemRoot();
  if (root == nullptr) return nullptr;
  // Server-only scripts run on a server in place of their shared namesakes (a client's
  // received client-only scripts already replace theirs in the shared table).
  if (core::RunCore::IsServer()) {
    for (const auto& [package, scripts] : root->serverLuauFiles) {
      if (const auto* found = scripts.Find(luaPath)) return found->get();
    }
  }
  for (const auto& [package, scripts] : root->luauFiles) {
    if (const auto* found = scripts.Find(luaPath)) return found->get();
  }
  return root->CompileLocalScript(luaPath);
}

// For example "@Org/Kit/Shared/A.prefab" becomes "corvendpackages/@org/kit/shared/a.prefab", its
// package id is "@org/kit", and the bundle is asked for the same path with "assets/" in front.
object::Ref<object::Object> AssetBridge::LoadAssetInternal(std::string_view rawPath,
                                                           const object::Type& type,
                                                           bool printErrorOnFail) {
  std::string path = core::ToLowerAscii(rawPath);
  if (path == "shared/include/runtimelib.lua") path = "shared/resources/include/runtimelib.lua";
  // Stripped before the test for "@", so "assets/@org/kit/x" and "@org/kit/x" end up as the same
  // package path.
  if (path.starts_with("assets/")) path.erase(0, 7);
  if (path.starts_with("@")) path = "corvendpackages/" + path;

  std::string packageId;
  const bool packagePath = path.starts_with("corvendpackages/@");
  if (packagePath) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
      const size_t slash = path.find('/', start);
      parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // A package path needs the prefix, the scope and the name: "corvendpackages/@org" splits into
    // two parts and is refused, as parts[2] would not exist.
    if (parts.size() < 3) {
      if (printErrorOnFail) engine::Debug::LogError("Failed to load invalid asset path: \"" + path + "\"");
      return nullptr;
    }
    packageId = parts[1] + "/" + parts[2];
  }

  SystemRoot* root = ExistingSystemRoot();
  // Outside play mode the bundles are not consulted, and the load ends in the general failure at
  // the bottom.
  if (root != nullptr && engine::Application::isPlaying()) {
    const std::string assetPath = path.starts_with("assets/") ? path : "assets/" + path;
    if (path.ends_with(".lua")) {
      if (core::CorvendScript* script = GetBinaryFileFromLuaPath(assetPath)) {
        return IfOfType(object::Ref<object::Object>(script), type);
      }
      engine::Debug::LogError("Unable to find luau file: " + assetPath);
      return nullptr;
    }
    for (const auto& [key, loaded] : root->loadedAssetBundles) {
      if (!loaded.assetBundle || core::ToLowerAscii(loaded.assetBundleFile) != SystemRoot::kSharedResourcesBundle) continue;
      // The game's bundle takes only paths without a package, and any other bundle only those with
      // its own id. The id is lower-cased because packageId was cut from a lower-cased path.
      const bool matches = loaded.packageType == CorvendPackageType::Game
                               ? !packagePath
                               : packagePath && core::ToLowerAscii(loaded.bundleId) == packageId;
      if (!matches) continue;
      if (loaded.assetBundle->Contains(assetPath)) {
        return IfOfType(loaded.assetBundle->LoadAsset(assetPath, type), type);
      }
      if (printErrorOnFail) {
        engine::Debug::LogError("Asset file not found: " + path + " (Attempted to load it from " +
                                loaded.bundleId + "/" + loaded.assetBundleFile +
                                "). Make sure to include a file extension (for example: .prefab)");
      }
      // The first matching bundle settles the search. Returning here also keeps the general error
      // below from being logged on top of the specific one.
      return nullptr;
    }
  }
  if (printErrorOnFail) {
    engine::Debug::LogError("Failed to load asset at path \"" + path + "\". Are you sure it exists?");
  }
  return nullptr;
}

// Goes through each top folder in sorted order and lists the folders under its CorvendPackages.
// The paths are relative to the working directory.
std::vector<std::string> AssetBridge::GetAllBundlePaths() {
  std::vector<std::string> out;
  for (const std::string& top : Subfolders("Assets")) {
    for (std::string& package : Subfolders(std::filesystem::path(top) / "CorvendPackages")) {
      out.push_back(std::move(package));
    }
  }
  return out;
}

std::vector<std::string> AssetBridge::GetAllGameRootPaths() { return Subfolders("Assets"); }

std::vector<std::string> AssetBridge::GetAllAssets() {
  std::vector<std::string> out;
  SystemRoot* root = ExistingSystemRoot();
  if (root == nullptr) return out;
  // Lists names from every loaded bundle, not just the shared resources ones that
  // LoadAssetInternal searches.
  for (const auto& [key, loaded] : root->loadedAssetBundles) {
    if (!loaded.assetBundle) continue;
    for (std::string& name : loaded.assetBundle->GetAllAssetNames()) out.push_back(std::move(name));
  }
  return out;
}

GameConfig* AssetBridge::LoadGameConfigAtRuntime() {
  // The reference can outlast the engine object it points to, so a config that has been destroyed
  // is loaded again. A failed load stores null, which makes the next call try once more.
  if (gameConfig && engine::EngineObject::IsAlive(gameConfig.get())) return gameConfig.get();
  gameConfig = Instance().LoadAssetInternal<GameConfig>(kGameConfigPath, false);
  return gameConfig.get();
}

}  // namespace corvend::content
