#pragma once
// Start-up hooks: functions that reset or prepare process-wide state, run by the engine
// at fixed points of start-up, so a fresh process and a reload (Engine::Initialize again)
// start from the same state.
//
// Order: SubsystemRegistration (earliest, before anything of a scene exists), then
// AfterAssembliesLoaded, then BeforeSceneLoad, then, once the first scene is loaded,
// AfterSceneLoad. Within a phase hooks run in registration order. A hook that throws
// is logged and the others still run.

#include <functional>
#include <string>
#include <vector>

namespace corvend::engine {

enum class StartupPhase { SubsystemRegistration = 0, AfterAssembliesLoaded = 1, BeforeSceneLoad = 2, AfterSceneLoad = 3 };

class StartupHooks {
 public:
  // False (and nothing registered) when a hook of that name is already registered.
  static bool Register(StartupPhase phase, std::string name, std::function<void()> hook);
  static bool Unregister(const std::string& name);
  static void Run(StartupPhase phase);
  static std::vector<std::string> Names(StartupPhase phase);
};

// Registers a hook from a static initialiser:
//   static const StartupHook kReset{StartupPhase::SubsystemRegistration, "MyThing.Reset", &MyThing::Reset};
// A static library drops translation units nothing refers to, so a library whose hook
// must run registers it from code that is referenced (or from an init function).
struct StartupHook {
  StartupHook(StartupPhase phase, const char* name, void (*hook)()) { StartupHooks::Register(phase, name, hook); }
};

}  // namespace corvend::engine
