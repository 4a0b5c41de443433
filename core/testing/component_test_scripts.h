/*
 * An in-memory asset bridge that serves script objects to code under test. Add stores a script
 * under a normalised key, and the lookups search that map with the path exactly as given.
 * LoadAssetInternal tries the optional build info first and then the scripts, while the other load
 * methods answer null and the listings stay empty.
 */
#pragma once

// Test support: compiled scripts answered by their lower-case ".lua" path, as the code
// archive answers script components.

#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/corvend_build_info.h"
#include "core/corvend_script.h"
#include "core/i_asset_bridge.h"
#include "core/luau_compiler.h"

namespace corvend::core::testing {

class ComponentScripts final : public IAssetBridge {
 public:
  // A script asset for the path (".ts" or ".lua"); with source, compiled at run time.
  CorvendScript* Add(const std::string& path, const std::string& source = {}) {
    auto script = object::MakeRef<CorvendScript>();
    script->m_path = path;
    if (source.empty()) {
      // Without source the script is only marked as compiled, with placeholder bytes; pass source
      // when its contents matter.
      script->m_compiled = true;
      script->m_bytes = {1, 2, 3};
    } else {
      LuauCompiler::RuntimeCompile(path, source, *script, false);
    }
    script->SetName(path);
    std::string key = path;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Runs after lowering, so "Game/Door.TS" is stored as "game/door.lua".
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".ts") == 0) key.replace(key.size() - 3, 3, ".lua");
    // Adding a path that gives the same key replaces the earlier script in the map.
    scripts_[key] = script;
    return script.get();
  }

  // The build info answered at its bundle path (none by default).
  void SetBuildInfo(object::Ref<CorvendBuildInfo> info) { buildInfo_ = std::move(info); }

  engine::AssetBundle* GetAssetBundle(std::string_view) override { throw std::out_of_range("no bundles"); }
  object::Ref<object::Object> LoadAsset(std::string_view) override { return nullptr; }
  object::Ref<object::Object> LoadAssetIfExists(std::string_view) override { return nullptr; }
  object::Ref<object::Object> LoadAssetIfExistsInternal(std::string_view, const object::Type&) override {
    return nullptr;
  }
  bool IsLoaded() override { return true; }
  object::Ref<object::Object> LoadAssetInternal(std::string_view path, const object::Type&, bool) override {
    if (buildInfo_ && path == CorvendBuildInfo::BundlePath) return buildInfo_;
    return object::Ref<object::Object>(GetBinaryFileFromLuaPath(path));
  }
  std::vector<std::string> GetAllBundlePaths() override { return {}; }
  std::vector<std::string> GetAllGameRootPaths() override { return {}; }
  std::vector<std::string> GetAllAssets() override { return {}; }
  CorvendScript* GetBinaryFileFromLuaPath(std::string_view path) override {
    // No lowering happens here, so a path with capitals or a ".ts" ending finds nothing.
    const auto it = scripts_.find(std::string(path));
    return it == scripts_.end() ? nullptr : it->second.get();
  }

 private:
  std::map<std::string, object::Ref<CorvendScript>> scripts_;
  object::Ref<CorvendBuildInfo> buildInfo_;
};

}  // namespace corvend::core::testing
