#pragma once

// Brings a package list's bundle files and code archives into the on-disk cache before
// the loader opens them: works out the missing files from their success markers, on a
// phone or tablet with a loading screen asks the user to accept the download size first,
// downloads every missing file straight to disk, fetches the code archives that are
// needed, writes the markers, removes older cached versions (clients) and reports one
// bool. Runs on the main thread across frames; web requests are polled per frame.
//
// One call at a time: a second DownloadBundles while one runs waits for it to end.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/corvend_package.h"
#include "core/singleton.h"
#include "platform/engine/routine.h"
#include "platform/engine/web/web_request.h"

namespace corvend::content {

// What the downloader shows the user; the concrete screens come with start-up.
class BundleLoadingScreen : public engine::Behaviour {
  CORVEND_OBJECT(BundleLoadingScreen)

 public:
  // With it set, a phone or tablet asks before downloading (SetTotalDownloadSize).
  bool showContinueButton = false;
  virtual void SetProgress(const std::string& text, float percent) = 0;
  // Sets the downloader's downloadAccepted at once for small totals, otherwise after the
  // user presses continue.
  virtual void SetTotalDownloadSize(int64_t bytes) = 0;
  virtual void SetError(const std::string& message) = 0;
};

// The outcome of one DownloadBundles call: done once the call has ended.
class BundleDownload final : public engine::AsyncOperation {
  CORVEND_OBJECT(BundleDownload)

 public:
  bool result() const { return result_; }

 private:
  friend class BundleDownloader;
  bool result_ = false;
};

class BundleDownloader final : public core::Singleton<BundleDownloader> {
  CORVEND_OBJECT(BundleDownloader)

 public:
  static constexpr float kBytesPerMegabyte = 1000000.0f;
  static constexpr float kMinimumEstimateMegabytes = 0.1f;
  static constexpr const char* kMainMenuScriptsError = "Failed to download Main Menu scripts.";
  static constexpr const char* kMissingGameCodeUrl = "Expected gameCodeZipUrl to exist but was null.";

  using CompleteCallback = std::function<void(bool)>;

  // Per running bundle download (key: its index in the download list), in megabytes.
  std::map<int32_t, float> downloadProgress;
  std::map<int32_t, float> totalDownload;
  bool isDownloading = false;
  // Set by the loading screen; each caller clears it before calling DownloadBundles.
  bool downloadAccepted = false;
  int32_t bundleDownloadCount = 0;
  // Applied to every request (seconds).
  int connectTimeoutSeconds = engine::WebRequest::kDefaultConnectTimeout;
  int stallTimeoutSeconds = engine::WebRequest::kDefaultStallTimeout;

  // True when every needed bundle file is present and no game server code archive
  // failed; onComplete (when given) receives the same value on every path.
  object::Ref<BundleDownload> DownloadBundles(std::string cdnUrl, std::vector<CorvendPackage> packages,
                                              std::optional<std::vector<RemoteBundleFile>> privateRemoteFiles,
                                              BundleLoadingScreen* loadingScreen,
                                              std::optional<std::string> gameCodeZipUrl, bool downloadCodeZipOnClient,
                                              CompleteCallback onComplete = {});

  bool IsDownloading() const { return isDownloading; }
  // Keeps the two maps up to date for one download, once per frame until it is done.
  engine::Routine WatchDownloadStatus(object::Ref<engine::WebRequest> request, int32_t bundleIndex);
  // Writes the progress text once per frame while isDownloading is set.
  engine::Routine UpdateDownloadProgressBar(object::Ref<BundleLoadingScreen> loadingScreen);
  static bool AllRequestsDone(const std::vector<object::Ref<engine::WebRequestAsyncOperation>>& requests);

  // "Downloading Content (R/T MB)" over the first bundleDownloadCount downloads; a
  // missing entry counts 0 received and 0.1 total.
  std::string CurrentProgressText() const;
  // Megabytes for the log: floor(bytes / 1e6 * 10) / 10 ("1.2" for 1,234,567).
  static std::string MegabytesForLog(uint64_t bytes);
  // The total estimate for a download at `fraction` of the way with `received` bytes.
  static float EstimateTotalMegabytes(uint64_t received, float fraction);

  // P/Games/<bundleId>_bundle_version (nothing reads or writes it).
  static std::string GetBundleVersionCacheFilePath(std::string_view bundleId);

  static void Register();

 private:
  struct Call {
    std::string cdnUrl;
    std::vector<CorvendPackage> packages;
    std::vector<RemoteBundleFile> privateRemoteFiles;
    object::Ref<BundleLoadingScreen> loadingScreen;
    std::optional<std::string> gameCodeZipUrl;
    bool downloadCodeZipOnClient = false;
    CompleteCallback onComplete;
  };
  engine::Routine Run(Call call, object::Ref<BundleDownload> operation, uint64_t ticket);
  object::Ref<engine::WebRequest> NewRequest(const std::string& url, const char* method,
                                             const std::string& filePath) const;
  bool ScreenAlive(const object::Ref<BundleLoadingScreen>& screen) const;

  uint64_t nextTicket_ = 0;
  std::deque<uint64_t> queue_;  // tickets of the calls in order; the front one runs
};

// A URL fit for a log line: without its user info, query and fragment (signed and
// private URLs carry secrets there).
std::string RedactUrl(std::string_view url);

}  // namespace corvend::content
