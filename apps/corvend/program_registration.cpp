/*
 * Joins subsystems that do not link each other by filling their static hooks with small adapters
 * and lambdas. One entry point registers the engine types and subsystems and then installs the
 * hooks; the other gives the player list its view of the server. Most hooks look their target up
 * when called, so they can be installed before any scene object exists, and they answer null or do
 * nothing while it is absent. The adapters handed out as raw pointers are function-local statics,
 * which keeps those pointers valid after the installing call returns.
 */
#include "apps/corvend/program_registration.h"

#include "api/api_registration.h"
#include "avatar/avatar_registration.h"
#include "avatar/gear_bundle.h"
#include "content/content_registration.h"
#include "content/corvend_package.h"
#include "content/loader_commands.h"
#include "content/server_bootstrap.h"
#include "content/startup/client_bundle_loader.h"
#include "content/startup/diagnostics_wiring.h"
#include "core/core_registration.h"
#include "core/core_startup.h"
#include "core/corvend_component.h"
#include "devconsole/dev_console.h"
#include "devconsole/dev_console_component.h"
#include "devconsole/memory_dev_console.h"
#include "net/luau_debugger.h"
#include "net/net_registration.h"
#include "net/orchestrator_sdk_lists.h"
#include "net/player_info.h"
#include "net/server_console.h"
#include "net/transfer_manager.h"
#include "net/udp_ping_tool.h"
#include "platform/agones/sdk_client.h"
#include "platform/engine/extras/extras.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/ui/ui_registration.h"
#include "platform/physics/physics.h"
#include "platform/physics/terrain/terrain.h"
#include "services/platform_settings.h"
#include "services/socket_manager.h"

namespace corvend::cli {

namespace {

class ServerStartupView final : public net::IServerStartup {
 public:
  bool Present() override { return content::ServerBootstrap::Find() != nullptr; }
  // False both when there is no bootstrap and when it is not ready yet; Present tells the two
  // apart.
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
  // Set by the find hook before the view is handed out. The methods below dereference it
  // unchecked, so the view must be obtained through find, which returns null when there is no
  // debugger.
  net::CorvendLuauDebugger* debugger = nullptr;
  std::string luauPluginVersion() override { return debugger->luauPluginVersion(); }
  LuauBytecodeVersion bytecodeVersion() override { return debugger->bytecodeVersion(); }
  std::string serverPlayerVersion() override { return debugger->serverPlayerVersion(); }
  void FetchServerLuauInstanceIds(core::LuauContext context) override {
    debugger->FetchServerLuauInstanceIds(context);
  }
};

// The console's Memory tab reads the server's breakdowns from the scene's diagnostics
// (devconsole/ and net/ do not link each other).
class ServerMemoryDumpsView final : public devconsole::IServerMemoryDumps {
 public:
  explicit ServerMemoryDumpsView(net::CorvendLuauDebugger* d) : debugger_(d) {}
  bool Alive() override { return debugger() != nullptr; }
  void FetchServerMemoryDump(core::LuauContext context) override {
    if (net::CorvendLuauDebugger* d = debugger()) d->FetchServerMemoryDump(context);
  }
  // Appends to out without clearing it. The entries point at the records held by the debugger's
  // list rather than at copies, so use them before that list changes. A context with no entry, or
  // with a null list, adds nothing.
  void ServerMemDump(core::LuauContext context, std::vector<const Item*>& out) override {
    net::CorvendLuauDebugger* d = debugger();
    if (d == nullptr) return;
    auto it = d->ServerMemDump.items().find(context);
    if (it == d->ServerMemDump.items().end() || !it->second) return;
    for (const net::MemoryDumpItemRecord& item : *it->second)
      if (item) out.push_back(&*item);
  }
  uint64_t ServerEngineObjects() override {
    net::CorvendLuauDebugger* d = debugger();
    return d != nullptr ? d->ServerEngineObjects() : 0;
  }
  // Listeners are told only which context changed and read the new list through ServerMemDump. The
  // token is 0 when the debugger is gone and nothing was subscribed.
  engine::EventToken SubscribeServerMemDump(std::function<void(core::LuauContext)> changed) override {
    net::CorvendLuauDebugger* d = debugger();
    if (d == nullptr) return 0;
    return d->ServerMemDump.onChange.Add(
        [changed = std::move(changed)](netfw::SyncDictionaryOp, const core::LuauContext& context,
                                       const net::MemoryDumpItemList&) { changed(context); });
  }
  void UnsubscribeServerMemDump(engine::EventToken token) override {
    if (net::CorvendLuauDebugger* d = debugger()) d->ServerMemDump.onChange.Remove(token);
  }

 private:
  net::CorvendLuauDebugger* debugger() const { return debugger_.Get(); }
  engine::WeakRef<net::CorvendLuauDebugger> debugger_;
};

void InstallServerDiagnostics() {
  devconsole::IServerMemoryDumps::find = []() -> std::shared_ptr<devconsole::IServerMemoryDumps> {
    // Looked up on each call, so a view is bound to the debugger that exists at that moment. After
    // a scene change, Alive turns false on the old view and a new find is needed.
    net::CorvendLuauDebugger* d = net::CorvendLuauDebugger::Instance();
    return d != nullptr ? std::make_shared<ServerMemoryDumpsView>(d) : nullptr;
  };
  net::ServerConsole::onLineReceived = [](const net::ServerConsoleBroadcast& line) {
    // Uses a console only if one already exists, so a server line arriving earlier is dropped here
    // rather than creating one.
    if (devconsole::DevConsoleComponent* console = devconsole::DevConsole::ExistingConsole())
      console->OnLogMessageReceived(line.message.value_or(""), line.stackTrace.value_or(""), line.logType,
                                    devconsole::LogContext::Server, line.time.value_or(""));
  };
  net::CorvendLuauDebugger::versionHash = &content::CorvendVersion::GetVersionHash;
  content::IServerDiagnostics::find = []() -> content::IServerDiagnostics* {
    // One view is shared by all callers and pointed at the current debugger on each find. Call
    // find for each use instead of keeping the pointer, since only find refreshes it or reports
    // that the debugger is gone.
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
  // The coordinator socket's forced logout and its "ping" command (services/ does not
  // link net/).
  services::SocketManager::transferDisconnect = [](bool kicked, std::string message) {
    if (net::TransferManager* tm = net::TransferManager::Instance()) tm->Disconnect(kicked, std::move(message));
  };
  // The same function the ping command calls, so both paths share one implementation.
  services::SocketManager::udpPing = &net::UdpPingTool::GetPing;
  content::InstallDiagnostics();
}

// The bridge stores plain pointers, hence the statics. The orchestrator's lists, and the SDK
// client they take, are created only in an Agones environment and only on the first such call;
// elsewhere the orchestrator pointer is left untouched.
void InstallServerViews() {
  static ServerStartupView serverStartup;
  net::PlayerManagerBridge::serverStartup = &serverStartup;
  if (content::ServerBootstrap::IsAgonesEnvironment()) {
    static net::SdkOrchestratorLists orchestratorLists(agones::SdkClient::Process());
    net::PlayerManagerBridge::orchestrator = &orchestratorLists;
  }
}

}  // namespace corvend::cli
