/*
 * Fetches asset bundles and, on request or on a server, code archives for a set of packages, one
 * call at a time. DownloadBundles queues a ticket and starts Run, which waits for its turn, lists
 * the files without a success marker, may ask for sizes first, then sends the requests together
 * and waits for them. Marker files on disk record what is done and let a later call skip it. The
 * progress routines share isDownloading and two maps keyed by list position. However Run ends,
 * Turn leaves the queue and reports the result.
 */
#include "content/bundle_downloader.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "content/web_request_proxy_helper.h"
#include "core/run_core.h"
#include "platform/engine/debug.h"
#include "platform/engine/screen/screen.h"
#include "platform/object/registration.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using engine::WebRequest;
using engine::WebRequestAsyncOperation;

long long Ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

void WriteFile(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes, so a full disk shows up in the stream state tested next. The error from
  // create_directories is not looked at, because a folder that could not be made makes the open
  // fail and ends in the same throw.
  out.close();
  if (!out) throw std::runtime_error("Cannot write '" + path.string() + "'");
}

// The code markers of a package folder other than `keep` (all of them when empty).
void RemoveCodeMarkers(const fs::path& folder, const fs::path& keep) {
  std::error_code ec;
  // An unreadable or missing folder sets ec and ends the loop at once. Paths are compared as
  // written, so keep must be built from the same folder spelling as passed here; an empty keep
  // matches no entry.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!CorvendPackage::IsCodeMarkerName(it->path().filename().string()) || it->path() == keep) continue;
    std::error_code rm;
    fs::remove(it->path(), rm);
  }
}

const CorvendPackage* FindPackage(const std::vector<CorvendPackage>& packages, const std::string& id) {
  for (const CorvendPackage& p : packages)
    if (p.id == id) return &p;
  return nullptr;
}

// One file of the download list with its package and cache path.
struct ListedFile {
  RemoteBundleFile file;
  const CorvendPackage* package;
  fs::path cachePath;
};

// One code-archive request with its package.
struct CodeRequest {
  const CorvendPackage* package;
  std::string url;
  object::Ref<WebRequest> request;
  object::Ref<WebRequestAsyncOperation> operation;
};

}  // namespace

std::string RedactUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t authorityStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t cut = url.find_first_of("?#", authorityStart);
  std::string_view kept = url.substr(0, cut);
  std::string out;
  if (scheme != std::string_view::npos) {
    const size_t authorityEnd = std::min(kept.find('/', authorityStart), kept.size());
    const std::string_view authority = kept.substr(authorityStart, authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');
    out = std::string(kept.substr(0, authorityStart));
    out += at == std::string_view::npos ? authority : authority.substr(at + 1);
    out += kept.substr(authorityEnd);
  } else {
    out = std::string(kept);
  }
  return out;
}

// --- small parts ---

bool BundleDownloader::AllRequestsDone(const std::vector<object::Ref<WebRequestAsyncOperation>>& requests) {
  return std::all_of(requests.begin(), requests.end(), [](const auto& op) { return !op || op->isDone(); });
}

// Scales what has arrived by the fraction done: 10 MB at 0.25 gives 4 times 10, or 40 MB, unless
// the minimum is higher. At a fraction of 0 there is nothing to divide by, so the minimum stands
// in.
float BundleDownloader::EstimateTotalMegabytes(uint64_t received, float fraction) {
  if (fraction <= 0.0f) return kMinimumEstimateMegabytes;
  return std::max(kMinimumEstimateMegabytes, (1.0f / fraction) * static_cast<float>(received) / kBytesPerMegabyte);
}

// Files without an entry yet count as 0 received and the minimum estimate in total, so the total
// can shift as real figures come in.
std::string BundleDownloader::CurrentProgressText() const {
  float received = 0.0f, total = 0.0f;
  for (int32_t i = 0; i < bundleDownloadCount; ++i) {
    const auto r = downloadProgress.find(i);
    received += r == downloadProgress.end() ? 0.0f : r->second;
    const auto t = totalDownload.find(i);
    total += t == totalDownload.end() ? kMinimumEstimateMegabytes : t->second;
  }
  return fmt::format("Downloading Content ({:.2f}/{:.2f} MB)", received, total);
}

std::string BundleDownloader::MegabytesForLog(uint64_t bytes) {
  // Rounds down to one decimal: 2.57 MB becomes 25.7, then 25, and prints as 2.5.
  const double tenths = std::floor(static_cast<double>(bytes) / kBytesPerMegabyte * 10.0);
  return fmt::format("{}", tenths / 10.0);
}

std::string BundleDownloader::GetBundleVersionCacheFilePath(std::string_view bundleId) {
  PackageIds::ValidateFileName("bundle id", bundleId);
  return (fs::path(engine::Application::persistentDataPath()) / CorvendPackage::kGamesFolder /
          (std::string(bundleId) + "_bundle_version"))
      .string();
}

// Samples once a frame until the request is done; the figures then stay at the last sample, as
// nothing is written after the loop. The counted reference keeps the request alive meanwhile.
engine::Routine BundleDownloader::WatchDownloadStatus(object::Ref<WebRequest> request, int32_t bundleIndex) {
  while (request && !request->isDone()) {
    const uint64_t received = request->downloadedBytes();
    downloadProgress[bundleIndex] = static_cast<float>(received) / kBytesPerMegabyte;
    totalDownload[bundleIndex] = EstimateTotalMegabytes(received, request->downloadProgress());
    co_await engine::NextFrame{};
  }
}

// Runs only while isDownloading is true, so Run must set the flag before starting this and clear
// it to end it. A screen destroyed meanwhile is skipped, not an error.
engine::Routine BundleDownloader::UpdateDownloadProgressBar(object::Ref<BundleLoadingScreen> loadingScreen) {
  while (isDownloading) {
    if (ScreenAlive(loadingScreen)) loadingScreen->SetProgress(CurrentProgressText(), 0.0f);
    co_await engine::NextFrame{};
  }
}

bool BundleDownloader::ScreenAlive(const object::Ref<BundleLoadingScreen>& screen) const {
  return screen && engine::EngineObject::IsAlive(screen.get());
}

object::Ref<WebRequest> BundleDownloader::NewRequest(const std::string& url, const char* method,
                                                     const std::string& filePath) const {
  auto request = object::MakeRef<WebRequest>(url, method);
  request->connectTimeout = connectTimeoutSeconds;
  request->stallTimeout = stallTimeoutSeconds;
  if (!filePath.empty()) request->SetDownloadHandler(object::MakeRef<engine::DownloadHandlerFile>(filePath).get());
  WebRequestProxyHelper::ApplyProxySettings(request.get());
  return request;
}

// --- the call ---

object::Ref<BundleDownload> BundleDownloader::DownloadBundles(
    std::string cdnUrl, std::vector<CorvendPackage> packages, std::optional<std::vector<RemoteBundleFile>> privateRemoteFiles,
    BundleLoadingScreen* loadingScreen, std::optional<std::string> gameCodeZipUrl, bool downloadCodeZipOnClient,
    CompleteCallback onComplete) {
  Call call{std::move(cdnUrl),
            std::move(packages),
            privateRemoteFiles ? std::move(*privateRemoteFiles) : std::vector<RemoteBundleFile>{},
            object::Ref<BundleLoadingScreen>(loadingScreen),
            std::move(gameCodeZipUrl),
            downloadCodeZipOnClient,
            std::move(onComplete)};
  auto operation = object::MakeRef<BundleDownload>();
  const uint64_t ticket = nextTicket_++;
  // The ticket joins the queue before the routine starts, because Run looks for it at the front.
  queue_.push_back(ticket);
  StartRoutine(Run(std::move(call), operation, ticket));
  return operation;
}

engine::Routine BundleDownloader::Run(Call call, object::Ref<BundleDownload> operation, uint64_t ticket) {
  // Ends the call once, whichever way: leaves the queue, completes the operation and
  // tells the caller (also when the routine is stopped).
  struct Turn {
    object::Ref<BundleDownloader> self;
    object::Ref<BundleDownload> operation;
    CompleteCallback onComplete;
    uint64_t ticket;
    bool ended = false;
    void End(bool result) {
      if (ended) return;
      ended = true;
      auto& q = self->queue_;
      // Removed by value, not popped, because a call stopped while still waiting is not at the
      // front. This comes before the callback, so a download started from there does not queue
      // behind this one.
      q.erase(std::remove(q.begin(), q.end(), ticket), q.end());
      self->isDownloading = false;
      operation->result_ = result;
      operation->Complete();
      if (onComplete) {
        // End also runs from the destructor, where an escaping exception would end the process.
        try {
          onComplete(result);
        } catch (const std::exception& e) {
          engine::Debug::LogError(std::string("Bundle download callback failed: ") + e.what());
        }
      }
    }
    ~Turn() { End(false); }
  } turn{object::Ref<BundleDownloader>(this), operation, std::move(call.onComplete), ticket};

  // With no other call ahead, this one goes on without waiting. Turn is already built, so a call
  // stopped here still leaves the queue and reports false.
  if (queue_.empty() || queue_.front() != ticket)
    co_await engine::WaitUntil([this, ticket] { return !queue_.empty() && queue_.front() == ticket; });

  const auto& packages = call.packages;
  const object::Ref<BundleLoadingScreen>& screen = call.loadingScreen;
  try {
    // 1-3: the candidates whose marker is missing.
    const auto totalStarted = Clock::now();
    const CorvendPlatform platform = CorvendPlatformUtil::GetLocalPlatform();
    std::vector<RemoteBundleFile> candidates;
    for (const CorvendPackage& p : packages) {
      std::vector<RemoteBundleFile> files = p.GetPublicRemoteBundleFiles(call.cdnUrl, platform);
      candidates.insert(candidates.end(), files.begin(), files.end());
    }
    // Private files come last. The order matters from here on: the position in list is also the
    // key of the progress maps and the index into requests.
    candidates.insert(candidates.end(), call.privateRemoteFiles.begin(), call.privateRemoteFiles.end());
    std::vector<ListedFile> list;
    for (const RemoteBundleFile& file : candidates) {
      const CorvendPackage* package = FindPackage(packages, file.BundleId());
      if (!package) throw std::runtime_error("No package \"" + file.BundleId() + "\" for bundle file " + file.fileName());
      const fs::path path = package->GetBundleFilePath(platform, file.fileName());
      std::error_code ec;
      // The marker, not the bundle file, tells whether a download finished, so a partly written
      // file is fetched again. An error in the check also reads as missing.
      if (!fs::exists(CorvendPackage::GetSuccessMarkerPath(path), ec)) list.push_back({file, package, path});
    }
    const bool fetchCode = call.downloadCodeZipOnClient || core::RunCore::IsServer();
    // Every code path and the game's archive address are checked before any request: bad
    // input must fail the call with nothing fetched or written.
    if (fetchCode)
      for (const CorvendPackage& p : packages) {
        p.Validate(true);
        if (p.packageType != CorvendPackageType::Package && (!call.gameCodeZipUrl || call.gameCodeZipUrl->empty()))
          throw std::runtime_error(kMissingGameCodeUrl);
      }

    // 4-5: the size check on handhelds.
    const auto downloadStarted = Clock::now();
    // Sizes are asked for only where the user can answer: off the desktop, on a live screen with a
    // continue button, and with something to fetch. Otherwise the downloads start straight away.
    if (engine::Screen::deviceForm() != engine::DeviceForm::Desktop && ScreenAlive(screen) &&
        screen->showContinueButton && !list.empty()) {
      std::vector<object::Ref<WebRequest>> heads;
      std::vector<object::Ref<WebRequestAsyncOperation>> headOps;
      heads.reserve(10);
      headOps.reserve(10);
      for (const ListedFile& f : list) {
        engine::Debug::Log("Downloading bundle file: " + RedactUrl(f.file.Url()));
        heads.push_back(NewRequest(f.file.Url(), WebRequest::kHead, ""));
        headOps.push_back(heads.back()->SendWebRequest());
      }
      co_await engine::WaitUntil([&headOps] { return AllRequestsDone(headOps); });
      int64_t total = 0;
      for (const auto& head : heads) {
        if (head->result() != WebRequest::Result::Success) continue;
        const std::string text = head->GetResponseHeader("content-length");
        int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole header must be a number: for "12x" from_chars stops at the x, so the end check
        // refuses it.
        if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
          engine::Debug::LogError("Failed to parse content-length header: \"" + text + "\" is not an integer");
          continue;
        }
        total += value;
      }
      if (ScreenAlive(screen)) screen->SetTotalDownloadSize(total);
      co_await engine::WaitUntil([this] { return downloadAccepted; });
    }

    // 6-7: the bundle downloads.
    downloadProgress.clear();
    totalDownload.clear();
    std::vector<object::Ref<WebRequest>> requests;
    std::vector<object::Ref<WebRequestAsyncOperation>> operations;
    requests.reserve(10);
    operations.reserve(10);
    isDownloading = true;
    // Stays 0 until the bundle requests are sent, so CurrentProgressText sums nothing before then.
    bundleDownloadCount = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      object::Ref<WebRequest> request = NewRequest(list[i].file.Url(), WebRequest::kGet, list[i].cachePath.string());
      if (ScreenAlive(screen)) {
        StartRoutine(WatchDownloadStatus(request, static_cast<int32_t>(i)));
        if (i == 0) StartRoutine(UpdateDownloadProgressBar(screen));
      }
      operations.push_back(request->SendWebRequest());
      requests.push_back(std::move(request));
    }
    bundleDownloadCount = static_cast<int32_t>(list.size());

    // 8: the code archives.
    std::vector<CodeRequest> codeRequests;
    if (fetchCode) {
      for (const CorvendPackage& p : packages) {
        std::string url;
        if (p.packageType == CorvendPackageType::Package) {
          url = p.GetCodeArchiveUrl(call.cdnUrl);
        } else {
          if (!call.gameCodeZipUrl || call.gameCodeZipUrl->empty()) throw std::runtime_error(kMissingGameCodeUrl);
          url = *call.gameCodeZipUrl;
        }
        std::error_code ec;
        if (fs::exists(p.GetCodeMarkerPath(), ec)) continue;
        CodeRequest code{&p, url, NewRequest(url, WebRequest::kGet, p.GetCodeArchivePath().string()), {}};
        code.operation = code.request->SendWebRequest();
        // Code operations join the same wait, but their requests are kept apart, so that
        // requests[i] still belongs to list[i].
        operations.push_back(code.operation);
        codeRequests.push_back(std::move(code));
      }
    }

    // 9: wait for everything.
    co_await engine::WaitUntil([&operations] { return AllRequestsDone(operations); });
    // Cleared before the text below is set, as this ends the progress routine, which would
    // otherwise write over it on the next frame.
    isDownloading = false;
    engine::Debug::Log(fmt::format("Finished downloading bundle content in {} ms.", Ms(downloadStarted)));
    if (ScreenAlive(screen)) screen->SetProgress("Loading Asset Bundles...", 50.0f);

    // 10: bundle results, in list order.
    for (size_t i = 0; i < list.size(); ++i) {
      const ListedFile& f = list[i];
      const WebRequest& r = *requests[i];
      const engine::DownloadHandler* writer = r.downloadHandler();
      const fs::path marker = CorvendPackage::GetSuccessMarkerPath(f.cachePath);
      if (r.result() == WebRequest::Result::Success) {
        engine::Debug::Log("Downloaded bundle file " + f.file.BundleId() + "/" + f.file.fileName() + " (" +
                           MegabytesForLog(r.downloadedBytes()) + " MB)");
        // Written file by file, so when a later file fails the call, the next call fetches only
        // those still unmarked.
        WriteFile(marker, "");
      } else if (writer && !writer->error().empty()) {
        // Checked before the status code: a failure to write locally fails the call even if the
        // server answered 404.
        engine::Debug::LogError("File download handler failed on bundle file " + f.file.fileName() +
                                ". Error: " + writer->error());
        turn.End(false);
        co_return;
      } else if (r.responseCode() == 404) {
        // The paths are versioned: a file the server does not have counts as done.
        std::error_code ec;
        // Whatever was saved under the cache path is not the bundle, so it goes before the marker
        // is written for that path.
        fs::remove(f.cachePath, ec);
        engine::Debug::LogWarning("Bundle file " + f.file.BundleId() + "/" + f.file.fileName() +
                                  " is not on the content server (404); marked as done");
        WriteFile(marker, "");
      } else {
        engine::Debug::LogError(fmt::format("Failed to download bundle file. Url={} StatusCode={}",
                                            RedactUrl(f.file.Url()), static_cast<int64_t>(r.responseCode())));
        engine::Debug::LogError(r.error());
        turn.End(false);
        co_return;
      }
    }

    // 11: code-archive results.
    const auto codeStarted = Clock::now();
    for (const CodeRequest& code : codeRequests) {
      const CorvendPackage& p = *code.package;
      const fs::path folder = p.GetPersistentDataDirectory();
      const fs::path marker = p.GetCodeMarkerPath();
      if (code.request->result() == WebRequest::Result::Success) {
        // Only the version just fetched vouches for code.zip.
        RemoveCodeMarkers(folder, marker);
        WriteFile(marker, CorvendPackage::kCodeMarkerText);
        continue;
      }
      engine::Debug::LogError("Failed to download code.zip. StatusCode=" + std::to_string(code.request->responseCode()) +
                              " Error=" + code.request->error() + " Url=" + RedactUrl(code.url) +
                              " Package=" + p.id);
      std::error_code ec;
      fs::remove(p.GetCodeArchivePath(), ec);
      // With an empty keep all code markers go, so a later call that wants code fetches the
      // archive again.
      RemoveCodeMarkers(folder, {});
      if (ScreenAlive(screen)) screen->SetError(kMainMenuScriptsError);
      // A server ends the call here with false; a client shows the error, goes on and can still
      // end with true.
      if (core::RunCore::IsServer()) {
        turn.End(false);
        co_return;
      }
    }

    // 12: older versions (clients).
    if (core::RunCore::IsClient()) {
      const auto cleanStarted = Clock::now();
      for (const CorvendPackage& p : packages) {
        for (const fs::path& older : p.GetOlderDataDirectories(platform)) {
          std::error_code ec;
          fs::remove_all(older, ec);  // a link inside is removed, never followed
          if (ec) engine::Debug::LogError("Failed to delete " + older.string() + ": " + ec.message());
        }
      }
      engine::Debug::Log("Deleted old package versions in " + std::to_string(Ms(cleanStarted)) + " ms.");
    }
    if (!codeRequests.empty()) engine::Debug::Log(fmt::format("Unzipped code.zip in {} ms.", Ms(codeStarted)));
    engine::Debug::Log(fmt::format("Completed bundle downloader step in {} ms.", Ms(totalStarted)));
    turn.End(true);
    co_return;
  } catch (const std::exception& e) {
    // Catches what is thrown above, such as for a bundle file whose package is not in the list, so
    // the caller gets false and not an exception.
    engine::Debug::LogError(std::string("Failed to download bundles: ") + e.what());
  }
  isDownloading = false;
  turn.End(false);
}

void BundleDownloader::Register() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& module = object::DefineModule("Corvend.Content");
    object::Register<BundleLoadingScreen>(module, "Corvend", "BundleLoadingScreen").Base<engine::Behaviour>();
    object::Register<BundleDownloader>(module, "Corvend", "BundleDownloader").Base<engine::Behaviour>().Constructor<>();
  });
}

}  // namespace corvend::content
