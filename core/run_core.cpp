/*
 * Derives the server and client flags from the stored role_, so repeating OnLoad gives the same
 * result.
 */
#include "core/run_core.h"

namespace corvend::core {

void RunCore::SetProcessRole(Role role) {
  role_ = role;
  OnLoad();
}

RunCore::Role RunCore::ProcessRole() { return role_; }

void RunCore::OnLoad() {
  isServer = role_ == Role::DedicatedServer;
  isClient = role_ == Role::Client;
  isClone = false;
}

}  // namespace corvend::core
