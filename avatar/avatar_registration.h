#pragma once

namespace corvend::avatar {

// Registers the presentation components scripts and the script API reach (destroy
// watcher, canvas distance culling) in the module "Corvend.Avatar"; runs once.
void RegisterAvatarTypes();

}  // namespace corvend::avatar
