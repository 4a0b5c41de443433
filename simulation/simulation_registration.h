#pragma once

namespace corvend::simulation {

// The simulation subsystem of a process: the script-visible types (the simulation
// manager as the global "CorvendSimulationManager", the networked object, the offline
// rigidbody). Safe to call again.
void RegisterSimulation();

}  // namespace corvend::simulation
