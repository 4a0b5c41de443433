#pragma once
// The behaviour of the "MainMenu" scene on a client: with a saved account it asks the
// deployment service for the core package's current versions (three attempts, 0.5 s
// apart), lets the game coordinator force an app update when this build is too old,
// has the core package downloaded and loaded with its scripts compiled here, and starts
// the main-menu script in the Protected context. That script reports that it started
// (CompletedTSLoad); one that stays silent for 2 s after its start has the core's cache
// wiped and the scene reloaded, once per process; a second silent start is shown as an
// error with a retry instead, so a slow machine cannot loop.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "content/bundle_downloader.h"
#include "content/corvend_package.h"
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/routine.h"
#include "platform/engine/ui/linked.h"
#include "platform/engine/web/web_request.h"

namespace corvend::content {

// One GetLatestPackageVersion call: done once the reply is in or the request failed.
class LatestPackageVersionRequest final : public engine::AsyncOperation {
  CORVEND_OBJECT(LatestPackageVersionRequest)

 public:
  std::optional<PackageVersionResponse> version;  // the reply's "version", set on success
  std::string error;                              // why it failed
};

// The coordinator's {"platformVersion": {"Core", "Player", "MinPlayerVersion"}}, parsed;
// nullopt (with `error` set) for a body that is not such an object. `hasPlatformVersion`
// is false for an object without the member.
struct PlatformVersionsResponse {
  bool hasPlatformVersion = false;
  int32_t core = 0;
  std::string player;
  int32_t minPlayerVersion = 0;
  static std::optional<PlatformVersionsResponse> Parse(const std::string& body, std::string& error);
  std::string ToJson() const;
};

class MainMenuSceneManager final : public engine::Behaviour {
  CORVEND_OBJECT(MainMenuSceneManager)

 public:
  // This build's player version; a platform minimum above it forces an app update.
  static constexpr int32_t kPlayerVersion = 16;
  static constexpr const char* kCorePackageId = "@Vorn/Core";
  static constexpr const char* kMainMenuScript = "CorvendPackages/@Vorn/Core/Shared/MainMenu.ts";
  static constexpr const char* kScriptObjectName = "CoreLuauBinding";
  static constexpr const char* kLocalBuildVersion = "LocalBuild";
  static constexpr const char* kMainMenuScene = "MainMenu";
  static constexpr const char* kLoginScene = "Login";
  static constexpr const char* kUpdateAppScene = "CorvendUpdateApp";
  static constexpr const char* kPlatformVersionsPath = "/versions/platform";
  static constexpr int kMaxVersionRetry = 1;  // counts 0..2 are tried, then the error
  static constexpr float kVersionRetrySeconds = 0.5f;
  static constexpr float kStartupWatchdogSeconds = 2.0f;
  static constexpr int kUnfocusedFrameRate = 10;

  static constexpr const char* kRetryingText = "Failed to connect. Retrying in 0.5s..";
  static constexpr const char* kConnectError = "<b>Failed to connect.</b> Are you connected to the internet?";
  static constexpr const char* kDownloadGameContentError = "Failed to download game content. An error has occurred.";
  static constexpr const char* kDownloadContentError = "<b>Failed to download content.</b> Would you like to try again?";
  static constexpr const char* kMainMenuDidNotStartError =
      "<b>The main menu did not start.</b> Would you like to try again?";

  // Set on the scene object.
  engine::Linked<BundleLoadingScreen> loadingScreen;
  std::string cachedCoreAssetVersion;
  std::string cachedCoreCodeVersion;
  bool successfulTSLoad = false;

  // Whether a saved account exists; filled by the sign-in service. Unset: none, so the
  // menu hands over to "Login".
  static inline std::function<bool()> hasSavedAccount;
  // Whether this process has already wiped the core's cache for a silent main menu.
  static inline bool recoveredSilentStart = false;
  // Start-up hook.
  static void OnReload() { recoveredSilentStart = false; }

  // The main-menu script calls it once it has started.
  void CompletedTSLoad();
  // The loading screen's retry: wipes the core's cache and starts over.
  void Retry();
  engine::Routine CheckForFailedStartup();

  // GET deploymentService + "/package-versions/packageSlug/" + packageId (no token).
  static object::Ref<LatestPackageVersionRequest> GetLatestPackageVersion(const std::string& packageId);
  // P/Packages/@Vorn, where the core's cache lies.
  static std::string CoreCacheFolder();

  static void Register();

 protected:
  void Start() override;
  void OnDestroy() override;

 private:
  engine::Routine LoadingRoutine(int retryCount);
  // Sets updateNeeded_.
  engine::Routine AppUpdateCheck();
  engine::Routine PackageDownload(std::vector<CorvendPackage> packages);
  engine::Routine PackageLoad(std::vector<CorvendPackage> packages, bool usingBundles);
  void OnFocus(bool hasFocus);
  void ShowProgress(const std::string& text, float percent);
  void ShowError(const std::string& message);
  static void WipeCoreCache(bool logFailure);
  void StartLoading(int retryCount);

  bool updateNeeded_ = false;
  engine::EventToken focusToken_ = 0;
};

}  // namespace corvend::content
