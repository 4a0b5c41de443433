#pragma once

// Asset lookup by path over what the package loader holds: ".lua" paths from the
// compiled-script tables, other paths from the "shared/resources" bundle of the game or
// of the package the path names.

#include <string>
#include <string_view>
#include <vector>

#include "content/game_config.h"
#include "core/i_asset_bridge.h"

namespace corvend::content {

class AssetBridge final : public core::IAssetBridge {
 public:
  static constexpr const char* kGameConfigPath = "Assets/GameConfig.asset";
  // A path ending in this names the whole-texture sprite of the texture before it.
  static constexpr std::string_view kSpriteSuffix = ".sprite";

  // The one bridge, made on first use.
  static AssetBridge& Instance();

  static inline bool useBundles = true;

  engine::AssetBundle* GetAssetBundle(std::string_view name) override;
  object::Ref<object::Object> LoadAsset(std::string_view path) override;
  object::Ref<object::Object> LoadAssetIfExists(std::string_view path) override;
  object::Ref<object::Object> LoadAssetIfExistsInternal(std::string_view path,
                                                        const object::Type& type) override;
  bool IsLoaded() override;
  object::Ref<object::Object> LoadAssetInternal(std::string_view path, const object::Type& type,
                                                bool printErrorOnFail) override;
  std::vector<std::string> GetAllBundlePaths() override;
  std::vector<std::string> GetAllGameRootPaths() override;
  std::vector<std::string> GetAllAssets() override;
  core::CorvendScript* GetBinaryFileFromLuaPath(std::string_view luaPath) override;
  using core::IAssetBridge::LoadAssetInternal;

  // The game's configuration, loaded again only when the kept one is gone.
  static GameConfig* LoadGameConfigAtRuntime();
  // Forgets the kept configuration (process reset).
  static void Reset() { gameConfig = nullptr; }

 private:
  AssetBridge() = default;
  object::Ref<object::Object> LoadAnyOrSprite(std::string_view path, bool printErrorOnFail);
  static inline object::Ref<GameConfig> gameConfig;
};

}  // namespace corvend::content
