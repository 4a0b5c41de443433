/*
 * Hands the engine the functions that bring the script host's process-wide state back to its
 * starting point. The hooks are registered for the same phase, each as a name and a pointer to a
 * function that takes no arguments. New process-wide state needs its own entry here, or it would
 * carry over into the next start.
 */
#include "core/core_startup.h"

#include "core/corvend_build_info.h"
#include "core/corvend_component.h"
#include "core/editor_metadata.h"
#include "core/luau_compiler.h"
#include "core/luau_core.h"
#include "core/luau_script.h"
#include "core/luau_state.h"
#include "core/main_thread_dispatcher.h"
#include "core/scripting_entry_point.h"
#include "core/run_core.h"
#include "core/thread_data_manager.h"
#include "platform/engine/startup_hooks.h"

namespace corvend::core {

void RegisterCoreStartupHooks() {
  using engine::StartupHooks;
  using engine::StartupPhase;
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "RunCore.OnLoad", &RunCore::OnLoad);
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "ThreadDataManager.OnStartup",
                         &ThreadDataManager::OnStartup);
  // The hook is named Reset, but the function behind it is Clear.
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "MainThreadDispatcher.Reset",
                         &MainThreadDispatcher::Clear);
  // The script host's own state.
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "LuauState.OnSystemReload",
                         &LuauState::OnSystemReload);
  // Listed ahead of LuauCore.OnLoad, so the reset precedes the load in registration order.
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "LuauCore.ResetOnReload",
                         &LuauCore::ResetOnReload);
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "LuauCore.OnLoad", &LuauCore::OnLoad);
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "LuauCompiler.OnSubsystemRegistration",
                         &LuauCompiler::OnSubsystemRegistration);
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "LuauScript.OnReload",
                         &LuauScript::OnReload);
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "ScriptingEntryPoint.OnLoad",
                         &ScriptingEntryPoint::OnLoad);
  // Drops the cached build info, so the next Instance() call outside the main menu loads it again.
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "CorvendBuildInfo.ResetOnLoad",
                         &CorvendBuildInfo::ResetOnLoad);
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "CorvendEditorInfo.ResetOnLoad",
                         &CorvendEditorInfo::ResetOnLoad);
  // Adds the hooks that reset component ids and scene object ids, which live beside the classes
  // they reset.
  RegisterComponentStartupHooks();
}

}  // namespace corvend::core
