#pragma once
// The platform's deployment settings: service base URLs, the identity service's origins
// and key, the broker's port and the HTTP body limit. Nothing is built in: they come from
// a JSON file (CORVEND_PLATFORM_CONFIG, else $XDG_CONFIG_HOME/corvend/platform.json, else
// ~/.config/corvend/platform.json), each overridable by its own environment variable. A
// field left unset makes the calls that need it fail with a clear response.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvend::services {

struct PlatformSettings {
  // Base URLs (no trailing "/").
  std::string messaging;        // bare broker host name
  std::string certificatePath;  // the broker's CA, relative to the certificates folder
  std::string gameCoordinatorSocket, gameCoordinator, contentService, dataStoreService, deploymentService,
      analyticsService, moderationService, cdn, gameCdn, mainWeb;
  // The creator dashboard's artifacts page (the profile link's fallback; the game id goes
  // in its query key "activeGame"). Not a service: it never receives the bearer token.
  std::string dashboardArtifacts;
  // The identity service: its token and account origins and the web API key.
  std::string identityTokenService, identityAccountService;
  std::string firebaseApiKey;
  // Google sign-in through the system browser: the OAuth client, its endpoints and the
  // loopback port registered for its redirect (0: any free port, for a provider that
  // takes any loopback port, as RFC 8252 asks). Never logged.
  std::string googleClientId, googleClientSecret, googleAuthEndpoint, googleTokenEndpoint;
  static constexpr int kDefaultGoogleRedirectPort = 8080;
  int googleRedirectPort = kDefaultGoogleRedirectPort;
  int messagingPort = 1883;
  std::size_t maxBodyBytes = std::size_t{32} << 20;

  // The file's path by the rule above; empty when no folder can be named.
  static std::string ConfigPath();
  // Reads the file (a missing file is no error) and the environment. A malformed file,
  // an unknown type or a value of the wrong form is named in `errors` and left unset.
  static PlatformSettings Load(std::vector<std::string>* errors = nullptr);
  static PlatformSettings Parse(std::string_view json, std::vector<std::string>* errors = nullptr);
  // Environment overrides onto `s`.
  static void ApplyEnvironment(PlatformSettings& s, std::vector<std::string>* errors = nullptr);

  // The six API base URLs that receive the bearer token.
  std::vector<std::string> ServiceBaseUrls() const;
  // The environment variable of a field ("gameCoordinator" -> CORVEND_GAME_COORDINATOR).
  static std::string EnvironmentName(std::string_view field);
  // The message of a call that needs `field` while it is unset.
  static std::string UnsetMessage(std::string_view field);
};

// The settings the process runs with (loaded once, on first use or by Reload).
std::shared_ptr<const PlatformSettings> CurrentSettings();
void ReloadSettings();
void SetSettingsForTesting(const PlatformSettings& s);

}  // namespace corvend::services
