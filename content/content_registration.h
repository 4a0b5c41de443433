#pragma once

namespace corvend::content {

// The content subsystem of a process: its types (the injector, the package manager, the
// game configuration) and the services the script API reaches (scene loads from bundles,
// the game configuration, the web proxy). Safe to call again.
void RegisterContent();

}  // namespace corvend::content
