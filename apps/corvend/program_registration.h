#pragma once
// What every command that runs the engine registers before it starts, in one order: the
// engine types the scripts' allow-list names (before the bridge reads the list), then the
// subsystems, each registering its types and filling the hooks of the layers below it.

namespace corvend::cli {

// Core start-up hooks, engine, physics, core and API types, then content, avatar, net
// and the script delivery.
void RegisterEngineAndSubsystems();

// The player list's view of the server's start-up and, under the orchestrator, of the
// game-server record's lists (net/ links neither content/ nor the SDK).
void InstallServerViews();

}  // namespace corvend::cli
