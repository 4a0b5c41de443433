/*
 * Connects the content subsystem to the script API. RegisterContent registers the content types
 * and loader commands first and publishes the service object last, so code that finds
 * ApiHooks::content set can count on those registrations having run. The service keeps no state:
 * each call is passed on to the scene root, the asset bridge or the proxy helper.
 */
#include "content/content_registration.h"

#include "api/api_hooks.h"
#include "content/asset_bridge.h"
#include "content/asset_bridge_injector.h"
#include "content/loader_commands.h"
#include "content/luau_scripts_dto.h"
#include "content/netfw_template_registry.h"
#include "content/system_root.h"
#include "content/web_request_proxy_helper.h"

namespace corvend::content {

namespace {

class ContentService final : public api::IContentServices {
 public:
  engine::Behaviour* RoutineHost() override { return SystemRoot::Instance(); }
  std::vector<std::string> LoadedScenePaths() override {
    std::vector<std::string> paths;
    SystemRoot* root = SystemRoot::Instance();
    if (root == nullptr) return paths;
    for (const auto& [key, loaded] : root->loadedAssetBundles) {
      // An entry can be listed without a bundle; it has no scene paths to give and would be a null
      // dereference below.
      if (!loaded.assetBundle) continue;
      for (const std::string& path : loaded.assetBundle->GetAllScenePaths()) paths.push_back(path);
    }
    return paths;
  }
  const api::IGameConfig* GameConfig() override { return AssetBridge::LoadGameConfigAtRuntime(); }
  bool IsWebProxyActive() override { return WebRequestProxyHelper::IsProxyActive(); }
  void ApplyWebProxy(engine::WebRequest* request) override { WebRequestProxyHelper::ApplyProxySettings(request); }
};

}  // namespace

void RegisterContent() {
  AssetBridgeInjector::Register();
  LoaderCommands::Register();
  LuauScriptsDtoSerializer::Register();
  NetfwTemplateRegistry::Install();
  // A function-local static is built on the first call and lives until the process ends, so the
  // raw pointer stored below stays valid and a repeated call stores the same address.
  static ContentService service;
  api::ApiHooks::content = &service;
}

}  // namespace corvend::content
