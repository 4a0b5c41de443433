#pragma once
// Registers the UI types (canvas UI, event system, controls, layout, UI toolkit, tweens)
// with the object layer under the engine's names, and installs the canvas update and the
// tween runner in the player loop. Registers the input and screen types first. Safe to
// call more than once.

namespace corvend::engine {
void RegisterUITypes();
}  // namespace corvend::engine
