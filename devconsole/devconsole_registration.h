#pragma once

namespace corvend::devconsole {

// Puts the developer console into the bridge's slot, so the script host's helper turns it
// on with the subsystems' commands and scripts can open it, and the analytics recorder
// into its slot. Safe to call again.
void RegisterDevConsole();

}  // namespace corvend::devconsole
