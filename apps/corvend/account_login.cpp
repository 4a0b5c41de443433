/*
 * Connects the shared login services to the saved session through three callbacks; the coordinator
 * URL is read from the current settings at each call, not stored here.
 */
#include "apps/corvend/account_login.h"

#include "net/login_services.h"
#include "services/auth_manager.h"
#include "services/platform_settings.h"

namespace corvend::cli {

void InstallAccountLogin() {
  net::LoginServices& login = net::GetLoginServices();
  login.savedRefreshToken = &services::AuthManager::SavedRefreshToken;
  login.exchangeRefreshToken = &services::AuthManager::ExchangeForIdentityToken;
  login.gameCoordinatorUrl = [] { return services::CurrentSettings()->gameCoordinator; };
}

}  // namespace corvend::cli
