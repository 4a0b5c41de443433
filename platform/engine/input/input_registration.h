#pragma once
// Registers the input types with the object layer under the engine's names, installs the
// input update in the player loop and the input reset as a start-up hook. Safe to call
// more than once.

namespace corvend::engine {
void RegisterInputTypes();
}  // namespace corvend::engine
