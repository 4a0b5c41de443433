/*
 * Holds the process's one set of login hooks and answers safely for an unset coordinator.
 */
#include "net/login_services.h"

namespace corvend::net {

LoginServices& GetLoginServices() {
  static LoginServices services;
  return services;
}

std::string LoginServices::CoordinatorUrl() const {
  return gameCoordinatorUrl ? gameCoordinatorUrl() : std::string();
}

}  // namespace corvend::net
