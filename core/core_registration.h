#pragma once

namespace corvend::core {

// Registers the script-visible types of the script host's foundations with the object
// layer (module "Corvend.Core"): RunCore's flags, BinaryBlob and LuauBuffer. Runs once
// per process; later calls do nothing.
void RegisterCoreTypes();

}  // namespace corvend::core
