#pragma once
// Versioned asset-bundle downloads with a disk cache. A bundle is addressed by its URL and
// a 128-bit version; a version already cached is opened from disk without a request. The
// cache file is named from a hash of URL and version (never from the URL's text), under
// the temporary cache folder. A download is written under a temporary name and renamed
// into place only once it is complete and opens as a bundle, so a cut-off or corrupt body
// is never served from the cache. Main thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/engine/scene/asset_bundle.h"
#include "platform/engine/scene/polled_operation.h"
#include "platform/engine/web/web_request.h"

namespace corvend::engine {

struct Hash128 {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const Hash128&) const = default;
  bool isValid() const;          // not all zero
  std::string ToString() const;  // 32 lower-case hex digits
  // The version of an ETag: MD5 of its text without a leading "W/" and its quotes.
  static Hash128 FromETag(std::string_view etag);
};

class BundleDownload final : public PolledOperation {
 public:
  // Bodies beyond this many bytes stop the download with an error.
  static inline std::size_t maxBundleBytes = std::size_t{512} << 20;
  static constexpr const char* kCacheFolder = "bundles";

  static Ref<BundleDownload> Start(const std::string& url, const Hash128& version);
  static std::filesystem::path CachePath(const std::string& url, const Hash128& version);

  ~BundleDownload() override;

  // Results, once done: the loaded bundle (null on failure, with the reason in error()).
  Ref<AssetBundle> assetBundle() const { return bundle_; }
  const std::string& error() const { return error_; }
  bool fromCache() const { return fromCache_; }

 protected:
  void Poll() override;

 private:
  enum class Stage { OpenCached, Downloading, OpenDownloaded };
  BundleDownload() = default;
  void BeginDownload();
  void Fail(std::string reason);

  std::string url_;
  std::filesystem::path path_, temporary_;
  Stage stage_ = Stage::OpenCached;
  Ref<AssetBundleCreateRequest> open_;
  Ref<WebRequest> request_;
  Ref<AssetBundle> bundle_;
  std::string error_;
  bool fromCache_ = false;
};

}  // namespace corvend::engine
