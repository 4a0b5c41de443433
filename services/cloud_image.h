#pragma once
// A UI image that shows a picture downloaded from a URL, and the process-wide cache all of
// them share: one download per URL at a time, every image asking for it meanwhile waits
// for that download, and one sprite per URL shared by every image showing it.
//
// Downloads belong to the cache, not to the image that started them, so disabling or
// destroying that image never strands the others waiting on the same URL. Past
// kMaxCachedItems URLs, the least recently used entries that no live image shows are
// evicted (their sprites destroyed). A download reaches only public addresses on a game
// server, and on a client when a Game script chose the URL (the player's own network is
// out of a creator's reach). Main thread only.

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/media/texture2d.h"
#include "platform/engine/scene/polled_operation.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/web/web_request.h"
#include "platform/object/event.h"
#include "platform/object/value.h"

namespace corvend::services {

using engine::Ref;

class CloudImage final : public engine::Behaviour {
  CORVEND_OBJECT(CloudImage)

 public:
  std::string url;
  Ref<engine::Image> image;
  bool downloadOnStart = true;
  bool releaseImageOnDisable = false;
  bool hideErrors = false;
  // Raised with a bool (true: the image shows its URL).
  object::Event<object::Value> OnFinishedLoading;

  const std::string& loadedUrl() const { return loadedUrl_; }
  const std::string& downloadingUrl() const { return downloadingUrl_; }
  std::string loadedUrlForScripts() const { return loadedUrl_; }
  // The script face of `url`: a Game script's address reaches only public hosts.
  std::string urlForScripts() const { return url; }
  void SetUrlForScripts(std::string value);
  bool urlChosenByGame() const { return urlChosenByGame_; }

  void StartDownload();
  void ReleaseImage(bool notifyCache = true);

  static void CleanseCache();
  static void ClearCache();
  static void PrintCache();

 protected:
  void Awake() override;
  void Start() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend class CloudImageCache;
  void Download(const std::string& u);
  void OnComplete(bool successful, const std::string& u, const Ref<engine::Sprite>& sprite);
  std::string loadedUrl_;
  std::string downloadingUrl_;
  bool urlChosenByGame_ = false;
};

class CloudImageCache {
 public:
  using Completion = std::function<void(bool successful, const std::string& url, const Ref<engine::Sprite>& sprite)>;
  static constexpr std::size_t kMaxCachedItems = 100;
  static constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;

  struct CachedItem {
    Ref<engine::Sprite> sprite;
    std::vector<Ref<CloudImage>> images;
  };
  struct PendingDownload {
    Ref<CloudImage> image;
    Completion onComplete;
  };

  // Shows the cached sprite at once, joins a download in flight, or starts one.
  static void QueueDownload(CloudImage* image, Completion onComplete, bool hideErrors);
  static bool RemoveCachedItem(CloudImage* image, const std::string& url);
  static void CleanseCache();
  static void ClearCache();
  static void PrintCache();

  // When set, an entry whose last image leaves it is removed (its sprite stays alive).
  static inline bool AutoClearEmptyCaches = false;

  // Read-only views for diagnostics and tests.
  static const std::map<std::string, CachedItem>& cachedImages() { return cached_; }
  static std::size_t PendingCount(const std::string& url);
  static bool IsDownloading(const std::string& url) { return downloads_.count(url) > 0; }

  // Reset hook: forgets everything (in-flight downloads are aborted, nothing is called).
  static void Reset();

 private:
  class Download;
  static void Complete(const engine::PolledOperation* download, const std::string& url, bool successful,
                       const Ref<engine::Sprite>& sprite);
  static void Touch(const std::string& url);
  static void Evict();
  static bool HasLiveImage(const std::string& url, const CachedItem& item);

  static inline std::map<std::string, CachedItem> cached_;
  static inline std::map<std::string, std::vector<PendingDownload>> pending_;
  static inline std::map<std::string, Ref<engine::PolledOperation>> downloads_;
  // Least recently used first.
  static inline std::list<std::string> orderedUrls_;
};

void RegisterCloudImage();

}  // namespace corvend::services
