#pragma once

namespace corvend::avatar {

// Registers the presentation components scripts and the script API reach (destroy
// watcher, canvas distance culling) in the module "Corvend.Avatar"; runs once.
void RegisterAvatarTypes();

// The avatar subsystem of a process: its types, and the services the script API reaches
// (destroy watching for UI events, angle clamping). Safe to call again.
void RegisterAvatar();

}  // namespace corvend::avatar
