#pragma once

// The whole script host as `corvend run` starts it (types, API, bridge, engine), with the
// engine's log silenced so that benchmarks measure the work and not the messages.

#include "api/api_registration.h"
#include "bridge/luau_helper.h"
#include "core/core_registration.h"
#include "core/core_startup.h"
#include "core/corvend_component.h"
#include "core/luau_plugin.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine.h"
#include "platform/engine/scene/scene_registration.h"

namespace corvend::bench {

inline void StartScriptHost() {
  core::LuauPluginNative::SetLibraryPath(LUAU_PLUGIN_PATH);
  core::RegisterCoreStartupHooks();
  engine::RegisterSceneTypes();
  core::RegisterCoreTypes();
  core::RegisterComponentTypes();
  api::RegisterApiTypes();
  bridge::InstallBridge();
  engine::Engine::Initialize();
  engine::Debug::SetSink([](engine::LogType, const std::string&) {});
}

}  // namespace corvend::bench
