#pragma once

namespace corvend::devconsole {

// Puts the developer console into the bridge's slot, so the script host's helper turns it
// on with the subsystems' commands and scripts can open it, and the analytics recorder
// into its slot. Safe to call again.
void RegisterDevConsole();

// The profile exporter, the analytics forwarder and the log uploader as object types
// (the uploader's ButtonClick reachable by Protected scripts). RegisterDevConsole calls it.
void RegisterDiagnosticsTypes();

// Puts the diagnostics components into the scene being built ("CoreScene"): the profile
// exporter and the analytics forwarder, and on a client the log uploader.
void CreateDiagnosticsInScene(bool client);

}  // namespace corvend::devconsole
