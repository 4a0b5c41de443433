#include "apps/corvend/program_registration.h"

#include "api/api_registration.h"
#include "avatar/avatar_registration.h"
#include "avatar/gear_bundle.h"
#include "content/content_registration.h"
#include "content/corvend_package.h"
#include "content/loader_commands.h"
#include "content/server_bootstrap.h"
#include "content/startup/client_bundle_loader.h"
#include "core/core_registration.h"
#include "core/core_startup.h"
#include "core/corvend_component.h"
#include "net/luau_debugger.h"
#include "net/net_registration.h"
#include "net/orchestrator_sdk_lists.h"
#include "net/player_info.h"
#include "platform/agones/sdk_client.h"
#include "platform/engine/extras/extras.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/ui/ui_registration.h"
#include "platform/physics/physics.h"
#include "platform/physics/terrain/terrain.h"
#include "services/platform_settings.h"

namespace corvend::cli {

namespace {

class ServerStartupView final : public net::IServerStartup {
 public:
  bool Present() override { return content::ServerBootstrap::Find() != nullptr; }
  bool IsServerReady() override {
    const content::ServerBootstrap* b = content::ServerBootstrap::Find();
    return b != nullptr && b->isServerReady;
  }
  bool IsAgonesEnvironment() override { return content::ServerBootstrap::IsAgonesEnvironment(); }
};

// The loader's console commands reach the scene's networked script diagnostics here
// (content/ and net/ do not link each other).
class ServerDiagnosticsView final : public content::IServerDiagnostics {
 public:
  net::CorvendLuauDebugger* debugger = nullptr;
  std::string luauPluginVersion() override { return debugger->luauPluginVersion(); }
  LuauBytecodeVersion bytecodeVersion() override { return debugger->bytecodeVersion(); }
  std::string serverPlayerVersion() override { return debugger->serverPlayerVersion(); }
  void FetchServerLuauInstanceIds(core::LuauContext context) override {
    debugger->FetchServerLuauInstanceIds(context);
  }
};

void InstallServerDiagnostics() {
  net::CorvendLuauDebugger::versionHash = &content::CorvendVersion::GetVersionHash;
  content::IServerDiagnostics::find = []() -> content::IServerDiagnostics* {
    static ServerDiagnosticsView view;
    view.debugger = net::CorvendLuauDebugger::Instance();
    return view.debugger != nullptr ? &view : nullptr;
  };
}

}  // namespace

void RegisterEngineAndSubsystems() {
  core::RegisterCoreStartupHooks();
  engine::RegisterSceneTypes();
  engine::RegisterUITypes();
  engine::RegisterExtrasTypes();
  physics::RegisterPhysicsTypes();
  physics::RegisterTerrainTypes();
  core::RegisterCoreTypes();
  core::RegisterComponentTypes();
  api::RegisterApiTypes();
  content::RegisterContent();
  avatar::RegisterAvatar();
  // Gear bundles come from the game CDN of the platform settings.
  avatar::GearHooks::gameCdn = [] { return services::CurrentSettings()->gameCdn; };
  net::RegisterNet();
  content::RegisterClientBundleLoader();
  InstallServerDiagnostics();
}

void InstallServerViews() {
  static ServerStartupView serverStartup;
  net::PlayerManagerBridge::serverStartup = &serverStartup;
  if (content::ServerBootstrap::IsAgonesEnvironment()) {
    static net::SdkOrchestratorLists orchestratorLists(agones::SdkClient::Process());
    net::PlayerManagerBridge::orchestrator = &orchestratorLists;
  }
}

}  // namespace corvend::cli
