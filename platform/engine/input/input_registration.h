#pragma once
// Registers the input types with the object layer under the engine's names, installs the
// input update in the player loop and the input reset as a start-up hook. Safe to call
// more than once.

namespace corvend::engine {
void RegisterInputTypes();
// Asked by the script-facing key queries of Input (keys, axes, any-key, typed text): true
// while key input is withheld from the script being answered, as when the platform's own
// text field has focus. Engine code reads Input directly and is never filtered.
void SetScriptKeyInputWithheld(bool (*withheld)());
}  // namespace corvend::engine
