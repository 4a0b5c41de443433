#pragma once

// Test support: what a test process that runs scripts through the whole API registers
// before its engine starts, in the program's order (see RegisterProgram in apps/corvend).

#include <functional>

#include "api/api_registration.h"
#include "avatar/avatar_registration.h"
#include "bridge/luau_helper.h"
#include "content/content_registration.h"
#include "core/core_registration.h"
#include "core/core_startup.h"
#include "core/corvend_component.h"
#include "core/luau_plugin.h"
#include "devconsole/devconsole_registration.h"
#include "net/net_registration.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/ui/ui_registration.h"
#include "platform/physics/physics.h"
#include "simulation/simulation_registration.h"
#include "services/services_registration.h"
#include "voxel/voxel_registration.h"

namespace corvend::api::testing {

// The program's subsystems: each registers its types and fills the hooks of the layers
// below it.
inline void RegisterSubsystems() {
  content::RegisterContent();
  avatar::RegisterAvatar();
  net::RegisterNet();
  simulation::RegisterSimulation();
  services::RegisterServices();
  devconsole::RegisterDevConsole();
  voxel::RegisterVoxel();
}

// The plugin at `pluginPath`, the core start-up hooks, every script-visible type of the
// engine, core and the API, then `beforeBridge` (a test's own types, its subsystems),
// then the bridge, which reads the allow-list the types built.
inline void RegisterScriptHost(const char* pluginPath, const std::function<void()>& beforeBridge = {}) {
  core::LuauPluginNative::SetLibraryPath(pluginPath);
  core::RegisterCoreStartupHooks();
  engine::RegisterSceneTypes();
  engine::RegisterUITypes();
  physics::RegisterPhysicsTypes();
  core::RegisterCoreTypes();
  core::RegisterComponentTypes();
  RegisterApiTypes();
  if (beforeBridge) beforeBridge();
  bridge::InstallBridge();
}

}  // namespace corvend::api::testing
