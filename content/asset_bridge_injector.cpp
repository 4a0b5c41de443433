/*
 * Connects the content layer to the script runtime: enabling the component points the runtime's
 * shared bridge pointer at the one AssetBridge, and Register makes the content types known to the
 * object layer.
 */
#include "content/asset_bridge_injector.h"

#include <mutex>

#include "content/asset_bridge.h"
#include "content/bundle_downloader.h"
#include "content/cross_scene_state.h"
#include "content/game_config.h"
#include "content/network_template_loader.h"
#include "content/prewarm_shader_variants.h"
#include "content/server_bootstrap.h"
#include "content/vorn_file_service.h"
#include "content/system_root.h"
#include "core/luau_script.h"
#include "platform/object/registration.h"

namespace corvend::content {

void AssetBridgeInjector::OnEnable() { core::LuauScript::AssetBridge = &AssetBridge::Instance(); }

void AssetBridgeInjector::Register() {
  GameConfig::Register();
  CrossSceneState::Register();
  NetworkTemplateCollection::Register();
  PrewarmShaderVariants::Register();
  VornFileService::Register();
  BundleDownloader::Register();
  RegisterServerBootstrap();
  // The flag guards only the two types registered below; the calls above run on each Register, so
  // each of them must bear being repeated, as BundleDownloader's does with its own flag.
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Content");
    object::Register<AssetBridgeInjector>(module, "Corvend", "AssetBridgeInjector")
        .Base<engine::Behaviour>()
        .Constructor<>();
    object::Register<SystemRoot>(module, "Corvend", "SystemRoot").Base<engine::Behaviour>().Constructor<>();
  });
}

}  // namespace corvend::content
