#include "core/core_startup.h"

#include "core/main_thread_dispatcher.h"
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
  StartupHooks::Register(StartupPhase::SubsystemRegistration, "MainThreadDispatcher.Reset",
                         &MainThreadDispatcher::Clear);
}

}  // namespace corvend::core
