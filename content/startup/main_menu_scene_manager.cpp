/*
 * Takes a player from the main-menu scene to a running main-menu script. Start sends a player
 * without a saved account to the login scene; otherwise one chain of routines asks for the newest
 * core version, checks that this build is not too old, downloads the package, loads it and creates
 * the script. Builds that do not use bundles skip straight to the load. The script must then
 * report back through CompletedTSLoad, or a watchdog wipes the core's cache and reloads the scene,
 * once. Failures end on the loading screen's error view, from which Retry starts the chain again.
 */
#include "content/startup/main_menu_scene_manager.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "content/game_config.h"
#include "content/system_root.h"
#include "core/luau_context.h"
#include "core/luau_core.h"
#include "core/luau_script.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/startup_hooks.h"
#include "platform/object/registration.h"
#include "services/platform_settings.h"

namespace corvend::content {

namespace fs = std::filesystem;
using engine::Debug;
using json = nlohmann::json;

namespace {

constexpr const char* kTag = "[MainMenu] ";

// A missing key and a value of another type both read as 0, so "7" in quotes or 7.0 gives 0 and
// not an exception.
int32_t IntMember(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  return it->get<int32_t>();
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Tells two cases apart: a body that is not a JSON object gives no value and an error, while an
// object without a usable platformVersion gives a reply with hasPlatformVersion false.
// AppUpdateCheck lets the player through in both.
std::optional<PlatformVersionsResponse> PlatformVersionsResponse::Parse(const std::string& body, std::string& error) {
  // The false turns exceptions off, so malformed text comes back as a discarded value.
  const json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    error = "the reply is not a JSON object";
    return std::nullopt;
  }
  PlatformVersionsResponse out;
  const auto it = doc.find("platformVersion");
  if (it == doc.end() || !it->is_object()) return out;
  out.hasPlatformVersion = true;
  out.core = IntMember(*it, "Core");
  if (const auto p = it->find("Player"); p != it->end() && p->is_string()) out.player = p->get<std::string>();
  out.minPlayerVersion = IntMember(*it, "MinPlayerVersion");
  return out;
}

std::string PlatformVersionsResponse::ToJson() const {
  json doc = json::object();
  if (hasPlatformVersion)
    doc["platformVersion"] = {{"Core", core}, {"Player", player}, {"MinPlayerVersion", minPlayerVersion}};
  else
    doc["platformVersion"] = nullptr;
  return doc.dump();
}

// The caller gets an operation in every case and awaits it. Success is told by version being set,
// not by an empty error.
object::Ref<LatestPackageVersionRequest> MainMenuSceneManager::GetLatestPackageVersion(const std::string& packageId) {
  auto operation = object::MakeRef<LatestPackageVersionRequest>();
  const std::string base = services::CurrentSettings()->deploymentService;
  if (base.empty()) {
    operation->error = services::PlatformSettings::UnsetMessage("deploymentService");
    // Completed before it is returned, since no request was sent that could complete it later.
    operation->Complete();
    return operation;
  }
  object::Ref<engine::WebRequest> request = engine::WebRequest::Get(base + std::string(kPackageVersionsPath) + packageId);
  object::Ref<engine::WebRequestAsyncOperation> sent = request->SendWebRequest();
  // The reply completes on the main thread; the operation keeps the request alive.
  sent->completed.Add([operation, request](engine::AsyncOperation*) {
    if (request->result() != engine::WebRequest::Result::Success) {
      operation->error = request->error();
    } else {
      const std::string body = request->downloadHandler() ? request->downloadHandler()->text() : std::string();
      // Parsing throws on a bad reply. It is caught here so that Complete below still runs;
      // otherwise the routine awaiting this operation would not resume.
      try {
        operation->version = PackageRecords::ParsePackageLatestVersionResponse(body).version;
      } catch (const std::exception& e) {
        operation->error = e.what();
      }
    }
    operation->Complete();
  });
  return operation;
}

// Retry and the watchdog delete this folder with everything in it, so nothing that must survive a
// retry belongs here.
std::string MainMenuSceneManager::CoreCacheFolder() {
  return (fs::path(engine::Application::persistentDataPath()) / CorvendPackage::kPackagesFolder / "@Vorn").string();
}

void MainMenuSceneManager::Start() {
  // A headless player has no window to size.
  if (!hasSavedAccount || !hasSavedAccount()) {
    Debug::Log(std::string(kTag) + "No saved account: loading \"" + kLoginScene + "\"");
    engine::SceneManager::LoadSceneAsync(kLoginScene);
    return;
  }
  StartLoading(0);
  focusToken_ = engine::Application::focusChanged().Add([this](bool focused) { OnFocus(focused); });
  // The event reports later changes, so the frame rate for the present focus is set by hand.
  OnFocus(engine::Application::isFocused());
}

void MainMenuSceneManager::OnDestroy() {
  // The handler holds a bare pointer to this object and must be gone before the object is.
  if (focusToken_ != 0) engine::Application::focusChanged().Remove(focusToken_);
  focusToken_ = 0;
}

void MainMenuSceneManager::OnFocus(bool hasFocus) {
  engine::Application::SetTargetFrameRate(hasFocus ? engine::Screen::refreshRate() : kUnfocusedFrameRate);
}

void MainMenuSceneManager::ShowProgress(const std::string& text, float percent) {
  if (loadingScreen) loadingScreen->SetProgress(text, percent);
}

void MainMenuSceneManager::ShowError(const std::string& message) {
  if (loadingScreen) loadingScreen->SetError(message);
}

void MainMenuSceneManager::StartLoading(int retryCount) {
  // A retry replaces the running attempt and its watchdog.
  StopAllRoutines();
  StartRoutine(LoadingRoutine(retryCount));
}

// Called by the main-menu script through the registered name. PackageLoad clears the flag before
// each load and CheckForFailedStartup reads it when its wait is over.
void MainMenuSceneManager::CompletedTSLoad() { successfulTSLoad = true; }

void MainMenuSceneManager::Retry() {
  std::error_code ec;
  // The cached core may be what failed, so it is deleted and the next attempt downloads it afresh.
  // With the error code, a folder that cannot be examined counts as absent and does not throw.
  if (fs::exists(CoreCacheFolder(), ec)) WipeCoreCache(true);
  StartLoading(0);
}

void MainMenuSceneManager::WipeCoreCache(bool logFailure) {
  std::error_code ec;
  // A folder that does not exist is not an error here: remove_all then removes nothing and leaves
  // the code clear.
  fs::remove_all(CoreCacheFolder(), ec);
  if (ec && logFailure) Debug::LogError(std::string(kTag) + "Could not delete " + CoreCacheFolder() + ": " + ec.message());
}

engine::Routine MainMenuSceneManager::LoadingRoutine(int retryCount) {
  const bool usingBundles = SystemRoot::IsUsingBundles();
  // Without bundles both versions keep this local value and no version request is made.
  std::string assetVersion = kLocalBuildVersion;
  std::string codeVersion = kLocalBuildVersion;
  if (usingBundles) {
    object::Ref<LatestPackageVersionRequest> request = GetLatestPackageVersion(kCorePackageId);
    co_await request.get();
    if (!request->version) {
      Debug::LogError(fmt::format("Failed to load core packages ({0}): ", retryCount) + request->error);
      ShowProgress(kRetryingText, 0);
      // The count is tested after the failure. With a limit of 3, attempts 0 to 4 are made, and
      // the fifth failure shows the error.
      if (retryCount > kMaxVersionRetry) {
        ShowError(kConnectError);
        co_return;
      }
      co_await engine::WaitForSecondsRealtime(kVersionRetrySeconds);
      // The next attempt is awaited inside this one. StartLoading would not do here, because it
      // stops the running routines, this one included.
      co_await LoadingRoutine(retryCount + 1);
      co_return;
    }
    const auto replied = std::chrono::steady_clock::now();
    const Package& core = request->version->package;
    Debug::Log(json{{"assetVersionNumber", core.assetVersionNumber},
                    {"codeVersionNumber", core.codeVersionNumber},
                    {"publishNumber", core.publishNumber}}.dump());
    Debug::Log("Asset Version Number: " + std::to_string(core.assetVersionNumber));
    Debug::Log("Code Version Number: " + std::to_string(core.codeVersionNumber));
    assetVersion = std::to_string(core.assetVersionNumber);
    codeVersion = std::to_string(core.codeVersionNumber);
    // The platform check is skipped while the core is the one that passed last time. A change in
    // either number is enough: with 12 and 40 cached, a reply of 12 and 41 checks again.
    if (assetVersion != cachedCoreAssetVersion || codeVersion != cachedCoreCodeVersion) {
      co_await AppUpdateCheck();
      if (updateNeeded_) {
        Debug::Log(std::string(kTag) + "This build is too old: loading \"" + kUpdateAppScene + "\"");
        engine::SceneManager::LoadSceneAsync(kUpdateAppScene);
        co_return;
      }
      // Remembered after the check has passed, so a build found too old is checked again on its
      // next try.
      cachedCoreAssetVersion = assetVersion;
      cachedCoreCodeVersion = codeVersion;
      Debug::Log(fmt::format("Checked latest corvend version in {0:.0f} ms.", MillisecondsSince(replied)));
    }
  }
  Debug::Log(std::string(kCorePackageId) + ": " + assetVersion);
  std::vector<CorvendPackage> packages{
      CorvendPackage(kCorePackageId, assetVersion, codeVersion, "", CorvendPackageType::Package)};
  if (usingBundles)
    co_await PackageDownload(std::move(packages));
  else
    co_await PackageLoad(std::move(packages), false);
}

engine::Routine MainMenuSceneManager::AppUpdateCheck() {
  // Cleared first, so each early return below lets the player in. A service that is down or
  // answers badly must not lock players out.
  updateNeeded_ = false;
  const std::string base = services::CurrentSettings()->gameCoordinator;
  if (base.empty()) {
    Debug::LogError("Failed to load platform version. Allowing through...");
    co_return;
  }
  object::Ref<engine::WebRequest> request = engine::WebRequest::Get(base + kPlatformVersionsPath);
  object::Ref<engine::WebRequestAsyncOperation> sent = request->SendWebRequest();
  co_await sent.get();
  if (request->result() != engine::WebRequest::Result::Success) {
    Debug::LogError("Failed to load platform version. Allowing through...");
    co_return;
  }
  const std::string body = request->downloadHandler() ? request->downloadHandler()->text() : std::string();
  Debug::Log("Platform version:" + body);
  std::string error;
  const std::optional<PlatformVersionsResponse> reply = PlatformVersionsResponse::Parse(body, error);
  if (reply) Debug::Log(reply->ToJson());
  if (!reply || !reply->hasPlatformVersion) {
    Debug::LogError("No platform version found. Something went wrong. Allowing through...");
    co_return;
  }
  // The minimum itself is still allowed: if this build were 5, a minimum of 5 passes and 6 leads
  // to the update scene.
  updateNeeded_ = reply->minPlayerVersion > kPlayerVersion;
}

engine::Routine MainMenuSceneManager::PackageDownload(std::vector<CorvendPackage> packages) {
  BundleDownloader* downloader = BundleDownloader::Instance();
  if (downloader == nullptr) {
    ShowError(kDownloadContentError);
    co_return;
  }
  // Must come before DownloadBundles: the loading screen sets the flag when the player continues
  // or the size needs no question, and an old acceptance would answer for this download.
  downloader->downloadAccepted = false;
  // The download outlives this routine when the scene goes: the callback holds only
  // what stays valid.
  auto callbackResult = std::make_shared<bool>(false);
  object::Ref<MainMenuSceneManager> self(this);
  object::Ref<BundleDownload> download = downloader->DownloadBundles(
      services::CurrentSettings()->gameCdn, packages, std::nullopt, loadingScreen.get(), std::nullopt,
      /*downloadCodeZipOnClient=*/true, [self, callbackResult](bool ok) {
        *callbackResult = ok;
        // The callback can run after the scene is gone, so the manager is checked before its
        // screen is used.
        if (!ok && engine::EngineObject::IsAlive(self.get())) self->ShowError(kDownloadGameContentError);
      });
  co_await download.get();
  if (!download->result()) {
    ShowError(kDownloadContentError);
    co_return;
  }
  // A false here means the callback has already shown its own error, so the routine just ends.
  if (*callbackResult) co_await PackageLoad(std::move(packages), true);
}

engine::Routine MainMenuSceneManager::PackageLoad(std::vector<CorvendPackage> packages, bool usingBundles) {
  const auto start = std::chrono::steady_clock::now();
  // Cleared before the new script exists, so a report from an earlier run cannot satisfy the
  // watchdog.
  successfulTSLoad = false;
  SystemRoot* root = SystemRoot::Instance();
  if (root == nullptr) {
    ShowError(kDownloadContentError);
    co_return;
  }
  // Shared with the load, which runs on the system root and may outlast this routine.
  auto result = std::make_shared<PackageLoadResult>();
  // On the loader, so a scene reload cannot cut a load in half.
  engine::RoutineHandle load = root->StartRoutine(root->LoadPackages(
      std::move(packages), usingBundles, /*forceUnloadAll=*/true, /*compileLuaOnClient=*/true,
      [self = object::Ref<MainMenuSceneManager>(this)](const std::string& step) {
        // Steps carry no measure of their own, so each is shown at a fixed 50 percent. The manager
        // may be gone while the load goes on, hence the check.
        if (engine::EngineObject::IsAlive(self.get())) self->ShowProgress(step, 50);
      },
      result));
  co_await load;
  if (!result->succeeded) {
    // The loader removed the broken archive's markers: a retry downloads it again.
    Debug::LogError(std::string(kTag) + "The core package did not load: " + result->error);
    ShowError(kDownloadContentError);
    co_return;
  }
  Debug::Log(fmt::format("Finished loading main menu packages in {0:.0f} ms.", MillisecondsSince(start)));
  // Done after the package has loaded and before the script is created, so the script starts with
  // the physics settings in place.
  PhysicsSetup::SetupFromGameConfig();
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create(kScriptObjectName);
  try {
    core::LuauScript::Create(holder.get(), kMainMenuScript, core::LuauContext::Protected, false);
  } catch (const std::exception& e) {
    // A missing script is a silent start: the watchdog below deals with it.
    Debug::LogError(std::string(kTag) + e.what());
  }
  // Timed from the script's start, not from the load.
  StartRoutine(CheckForFailedStartup());
}

// Runs beside the script. If the script reports in time nothing happens; otherwise its context is
// reset before either outcome, so the silent script does not carry on behind the error or the
// reloaded scene.
engine::Routine MainMenuSceneManager::CheckForFailedStartup() {
  co_await engine::WaitForSeconds(kStartupWatchdogSeconds);
  if (successfulTSLoad) co_return;
  core::LuauCore::ResetContext(core::LuauContext::Protected);
  if (recoveredSilentStart) {
    // Wiping and reloading again would loop on a machine that is merely slow.
    Debug::LogError(std::string(kTag) + "The main-menu script did not report its start again.");
    ShowError(kMainMenuDidNotStartError);
    co_return;
  }
  // Set before the scene is reloaded, so a second silent start takes the error branch above and
  // does not wipe the cache again.
  recoveredSilentStart = true;
  Debug::LogWarning(std::string(kTag) + "The main-menu script did not report its start within 2 s: "
                    "wiping the core's cache and reloading \"" + kMainMenuScene + "\".");
  // The wipe comes before the reload, because the new scene's Start begins the download chain and
  // should not find the old files.
  WipeCoreCache(true);
  engine::SceneManager::LoadSceneAsync(kMainMenuScene);
}

void MainMenuSceneManager::Register() {
  // Both the reload hook and the type are registered by the first call; later calls do nothing.
  static std::once_flag once;
  std::call_once(once, [] {
    // A reloaded process may recover a silent main menu once again.
    engine::StartupHooks::Register(engine::StartupPhase::SubsystemRegistration, "MainMenuSceneManager.OnReload",
                                   &MainMenuSceneManager::OnReload);
    object::Module& module = object::DefineModule("Corvend.Content.Startup.MainMenu");
    object::Register<MainMenuSceneManager>(module, "Code.MainMenu", "MainMenuSceneManager")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Method<&MainMenuSceneManager::CompletedTSLoad>("CompletedTSLoad")
        .Method<&MainMenuSceneManager::Retry>("Retry")
        .Field<&MainMenuSceneManager::successfulTSLoad>("successfulTSLoad")
        .Attribute(object::LuauAPIAttribute(core::ToInt(core::LuauContext::Protected)));
  });
}

}  // namespace corvend::content
