#pragma once

namespace corvend::content {

// Fills the developer console's diagnostics hooks (profile capture and upload, error
// analytics, the log upload) with this process's HTTP clients, settings, game and
// network: the content and analytics services of the platform settings, the start-up
// configuration's packages, the player list's organisation test and the four profile
// messages on whichever server or client the network manager runs. Safe to call again.
void InstallDiagnostics();

}  // namespace corvend::content
