#pragma once

namespace corvend::core {

// Registers the start-up hooks of the script host's process-wide state with the engine
// (earliest phase, before the first scene): run-mode flags, object ids and thread data,
// the main-thread queue. The program calls it once before starting the engine; calling
// it again changes nothing.
void RegisterCoreStartupHooks();

}  // namespace corvend::core
