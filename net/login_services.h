#pragma once
// What the login handshake takes from parts of the process that other subsystems build:
// the saved account and the game coordinator's address (accounts), the game server's
// allocation (start-up) and the egress proxy. The process fills it once, where it chooses
// its subsystems (the accounts part from the saved session and the platform settings:
// cli::InstallAccountLogin); a member left empty means that part is absent: no saved account, no
// coordinator URL, no allocation, no proxy.

#include <functional>
#include <optional>
#include <string>

#include "platform/engine/routine.h"
#include "platform/object/task.h"

namespace corvend::engine {
class WebRequest;
}

namespace corvend::net {

// The game server's start-up state as the login needs it.
struct ServerAllocation {
  bool found = false;      // the start-up component exists
  bool allocated = false;  // it has taken the orchestrator's allocation
  std::string corvendJWT;  // the server's bearer token for the coordinator
};

struct LoginServices {
  // Accounts: the saved account's refresh token (nullopt: no saved account); its
  // exchange for a new identity token (the task's result; any other outcome is none).
  std::function<std::optional<std::string>()> savedRefreshToken;
  std::function<object::Ref<object::TaskOf<std::string>>(const std::string& refreshToken)> exchangeRefreshToken;
  // The game coordinator's base URL.
  std::function<std::string()> gameCoordinatorUrl;

  // Game-server start-up: its allocation, and asking the orchestrator for the current
  // record and handing it to the start-up (the operation completes when that is done).
  std::function<ServerAllocation()> serverAllocation;
  std::function<object::Ref<engine::AsyncOperation>()> checkAllocationNow;
  // Rewrites an outgoing request to the egress proxy.
  std::function<void(engine::WebRequest&)> applyProxySettings;

  // The coordinator URL: the member above; "" when it is unset.
  std::string CoordinatorUrl() const;
};

// The process's one set.
LoginServices& GetLoginServices();

}  // namespace corvend::net
