#include "net/login_services.h"

#include <cstdlib>

namespace corvend::net {

LoginServices& GetLoginServices() {
  static LoginServices services;
  return services;
}

std::string LoginServices::CoordinatorUrl() const {
  if (gameCoordinatorUrl) return gameCoordinatorUrl();
  const char* env = std::getenv(kCoordinatorUrlVariable);
  return env ? env : "";
}

}  // namespace corvend::net
