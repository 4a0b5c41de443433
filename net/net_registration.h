#pragma once

namespace corvend::net {

// Registers the networking subsystem's script types, puts the microphone into the script
// API's slot and the "disconnect" console command into the bridge's list. Safe to call
// again.
void RegisterNet();

}  // namespace corvend::net
