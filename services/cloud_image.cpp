/*
 * Carries a UI image from a URL to a sprite. StartDownload leads to Download, which drops the old
 * picture and hands a completion to QueueDownload; there it runs at once on a cache hit, joins the
 * waiters of a running request, or starts a new polled one. When Poll sees the request finished,
 * CloudImageCache::Complete settles the shared maps first and then calls the waiters, whose
 * OnComplete sets the sprite and raises the event. The use order in orderedUrls_ decides which
 * entries Evict looks at first.
 */
#include "services/cloud_image.h"

#include <algorithm>

#include "api/api_hooks.h"
#include "core/call_context.h"
#include "core/run_core.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/startup_hooks.h"
#include "services/http_manager.h"

namespace corvend::services {

namespace {

// A Ref can outlast the engine's destruction of its object, so a non-null Ref alone does not prove
// the image is usable.
bool Alive(const Ref<CloudImage>& image) {
  return image && engine::EngineObject::IsAlive(image.get());
}

}  // namespace

// --- the image ---

void CloudImage::Awake() {
  if (!image) image = Ref<engine::Image>(GetComponent<engine::Image>());
}

void CloudImage::Start() {
  if (downloadOnStart) StartDownload();
}

void CloudImage::SetUrlForScripts(std::string value) {
  url = std::move(value);
  // Decided when the URL is set, because QueueDownload reads the flag later, perhaps under another
  // context. Any context but Protected counts as the game's choice; writing the url field directly
  // leaves the flag alone.
  urlChosenByGame_ = core::CallContext::CurrentContext != core::LuauContext::Protected;
}

void CloudImage::StartDownload() {
  if (isActiveAndEnabled() && sceneObject() != nullptr && sceneObject()->activeInHierarchy()) {
    Download(url);
  } else {
    engine::Debug::LogWarning("Tried to start downloading CloudImage on gameobject that is disabled.", sceneObject());
  }
}

void CloudImage::Download(const std::string& u) {
  if (u.empty()) return;
  if (u == loadedUrl_) {
    OnFinishedLoading.Raise(object::Value(true));
    return;
  }
  if (u == downloadingUrl_) {
    engine::Debug::LogWarning(
        "Attempting to double download an image. Are you calling Download and have it set to download on "
        "start?",
        sceneObject());
    return;
  }
  // Must be set before QueueDownload: on a cache hit the completion runs inside that call, and
  // OnComplete clears this field. Set afterwards, it would stay filled with a URL that is no
  // longer loading.
  downloadingUrl_ = u;
  ReleaseImage(true);
  Ref<CloudImage> self(this);
  CloudImageCache::QueueDownload(
      this,
      [self](bool successful, const std::string& url, const Ref<engine::Sprite>& sprite) {
        if (engine::EngineObject::IsAlive(self.get())) self->OnComplete(successful, url, sprite);
      },
      hideErrors);
}

void CloudImage::OnComplete(bool successful, const std::string& u, const Ref<engine::Sprite>& sprite) {
  if (successful) {
    loadedUrl_ = u;
    if (image && engine::EngineObject::IsAlive(image.get())) image->sprite = sprite;
  }
  // Cleared before the event is raised, so a handler that calls StartDownload again after a
  // failure is not turned away as a double download.
  downloadingUrl_.clear();
  OnFinishedLoading.Raise(object::Value(successful));
}

void CloudImage::ReleaseImage(bool notifyCache) {
  if (loadedUrl_.empty()) return;
  // loadedUrl_ is passed by reference, so it may be cleared only after this call.
  if (notifyCache) CloudImageCache::RemoveCachedItem(this, loadedUrl_);
  loadedUrl_.clear();
  if (image && engine::EngineObject::IsAlive(image.get())) image->sprite = nullptr;
}

void CloudImage::OnDisable() {
  // Without releaseImageOnDisable the image keeps its sprite and its place in the entry, which
  // shields that entry from eviction.
  if (releaseImageOnDisable) ReleaseImage(true);
  // The cache keeps the download going for the URL's other waiters; this image leaves it.
  if (!downloadingUrl_.empty()) CloudImageCache::RemoveCachedItem(this, downloadingUrl_);
  downloadingUrl_.clear();
}

void CloudImage::OnDestroy() {
  ReleaseImage(true);
}

void CloudImage::CleanseCache() {
  CloudImageCache::CleanseCache();
}
void CloudImage::ClearCache() {
  CloudImageCache::ClearCache();
}
void CloudImage::PrintCache() {
  CloudImageCache::PrintCache();
}

// --- the download, owned by the cache ---

class CloudImageCache::Download final : public engine::PolledOperation {
  CORVEND_OBJECT(Download)

 public:
  Download(std::string url, bool hideErrors, bool publicOnly)
      : url_(std::move(url)), hideErrors_(hideErrors), publicOnly_(publicOnly) {}
  ~Download() override {
    // Reset relies on this: dropping the last reference to a running download cancels its request.
    if (request_ && !request_->isDone()) request_->Abort();
  }

  void Begin() {
    try {
      request_ = engine::WebRequestTexture::GetTexture(url_);
      request_->SetDownloadHandler(engine::MakeRef<engine::DownloadHandlerTexture>(true, kMaxBodyBytes).get());
      if (publicOnly_) request_->reach = engine::WebRequest::Reach::PublicOnly;
      if (api::ApiHooks::content != nullptr) api::ApiHooks::content->ApplyWebProxy(request_.get());
      request_->SendWebRequest();
    } catch (const std::exception& e) {
      request_ = nullptr;
      // A failed start still goes on to polling: with no request, Poll takes its finishing path
      // and reports error_, so the waiters get a false result rather than none.
      error_ = e.what();
    }
    StartPolling();
  }

 protected:
  void Poll() override {
    if (request_ && !request_->isDone()) return;
    Ref<engine::Sprite> sprite;
    std::string requestError = error_, handlerError;
    if (request_) {
      const engine::DownloadHandler* handler = request_->downloadHandler();
      handlerError = handler ? handler->error() : std::string();
      requestError = request_->error();
      if (request_->result() == engine::WebRequest::Result::Success) {
        engine::Texture2D* texture = engine::DownloadHandlerTexture::GetContent(request_.get());
        if (texture == nullptr) {
          engine::Debug::LogError("Downloaded texture was null from url: " + LogSafeUrl(url_));
        } else {
          texture->SetWrapMode(engine::TextureWrapMode::Clamp);
          texture->filterMode = engine::FilterMode::Trilinear;
          // The rect spans the whole texture, with the pivot at its centre: a 4 by 2 picture gives
          // (0, 0, 4, 2).
          sprite = engine::Sprite::Create(
              Ref<engine::Texture2D>(texture),
              engine::Rect(0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height())),
              engine::Vector2(0.5f, 0.5f));
        }
      }
      request_ = nullptr;
    }
    if (!sprite && !hideErrors_)
      engine::Debug::LogError("[CloudImage] Download error (" + LogSafeUrl(url_) + "): " + requestError + " " +
                              handlerError);
    const std::string url = url_;
    // CloudImageCache::Complete erases the cache's reference to this object, so a local one keeps
    // it alive until that call returns.
    Ref<Download> self(this);
    Complete();
    CloudImageCache::Complete(self.get(), url, sprite != nullptr, sprite);
  }

 private:
  std::string url_;
  bool hideErrors_;
  bool publicOnly_;
  std::string error_;
  Ref<engine::WebRequest> request_;
};

// --- the cache ---

void CloudImageCache::QueueDownload(CloudImage* image, Completion onComplete, bool hideErrors) {
  if (image == nullptr || !engine::EngineObject::IsAlive(image)) {
    engine::Debug::LogWarning("Trying to download cloud image that doesn't exist");
    return;
  }
  const std::string u = image->url;
  if (auto it = cached_.find(u); it != cached_.end()) {
    it->second.images.push_back(Ref<CloudImage>(image));
    Touch(u);
    // Copied before the call, because the completion raises an event whose handlers may clear the
    // cache and this entry with it.
    const Ref<engine::Sprite> sprite = it->second.sprite;
    onComplete(true, u, sprite);
    return;
  }
  std::vector<PendingDownload>& waiting = pending_[u];
  waiting.push_back({Ref<CloudImage>(image), std::move(onComplete)});
  if (downloads_.count(u) > 0) return;  // the running download calls it
  // A game server's own network stays out of reach of any URL a script names, and so
  // does a player's of a URL a creator's script chose.
  const bool publicOnly = core::RunCore::IsServer() || image->urlChosenByGame();
  auto download = engine::MakeRef<Download>(u, hideErrors, publicOnly);
  downloads_[u] = download;
  download->Begin();
}

void CloudImageCache::Complete(const engine::PolledOperation* download, const std::string& url, bool successful,
                               const Ref<engine::Sprite>& sprite) {
  // A download the cache has forgotten (a reset) completes nobody.
  auto running = downloads_.find(url);
  // The pointer is compared as well as the URL: after a reset the same URL may have a new
  // download, and the old one must not finish in its place.
  if (running == downloads_.end() || running->second.get() != download) return;
  downloads_.erase(running);
  auto it = pending_.find(url);
  if (it == pending_.end()) return;
  // Taken out of pending_ before any completion runs, as a completion may queue the same URL again
  // and change the map.
  std::vector<PendingDownload> waiting = std::move(it->second);
  pending_.erase(it);
  CachedItem entry{sprite, {}};
  std::vector<Completion> calls;
  for (PendingDownload& p : waiting) {
    // Destroyed waiters are left out of both the entry and the calls: three waiters with one
    // destroyed give two images and two calls.
    if (!Alive(p.image)) continue;
    entry.images.push_back(p.image);
    calls.push_back(std::move(p.onComplete));
  }
  if (successful) {
    cached_[url] = std::move(entry);
    Touch(url);
  }
  // The completions may start other downloads or release images: the cache is settled first.
  for (Completion& c : calls) c(successful, url, sprite);
  // Comes after the completions, because they set the loadedUrl_ that HasLiveImage compares. Run
  // earlier, it would take the new entry for one that nobody shows.
  if (successful) Evict();
}

// Takes the image out of both the entry and the waiting list. The result says whether the cache
// knew the URL, even if this image was not listed under it.
bool CloudImageCache::RemoveCachedItem(CloudImage* image, const std::string& url) {
  bool found = false;
  if (auto it = cached_.find(url); it != cached_.end()) {
    found = true;
    auto& images = it->second.images;
    if (auto at =
            std::find_if(images.begin(), images.end(), [&](const Ref<CloudImage>& i) { return i.get() == image; });
        at != images.end())
      images.erase(at);
    if (AutoClearEmptyCaches && images.empty()) {
      cached_.erase(it);
      orderedUrls_.remove(url);
    }
  }
  if (auto it = pending_.find(url); it != pending_.end()) {
    auto& list = it->second;
    if (auto at =
            std::find_if(list.begin(), list.end(), [&](const PendingDownload& p) { return p.image.get() == image; });
        at != list.end())
      list.erase(at);
    // The list is kept even when it is now empty: Complete then still finds it and caches the
    // finished sprite for later requests.
    return true;
  }
  return found;
}

bool CloudImageCache::HasLiveImage(const std::string& url, const CachedItem& item) {
  // Being listed is not enough: after ReleaseImage(false) the entry still names the image, so its
  // loaded URL must match too.
  return std::any_of(item.images.begin(), item.images.end(),
                     [&](const Ref<CloudImage>& i) { return Alive(i) && i->loadedUrl() == url; });
}

void CloudImageCache::CleanseCache() {
  for (auto it = cached_.begin(); it != cached_.end();) {
    auto& images = it->second.images;
    std::erase_if(images, [&](const Ref<CloudImage>& i) { return !Alive(i) || i->loadedUrl() != it->first; });
    if (images.empty()) {
      orderedUrls_.remove(it->first);
      it = cached_.erase(it);
    } else {
      ++it;
    }
  }
}

void CloudImageCache::ClearCache() {
  std::map<std::string, CachedItem> entries = std::move(cached_);
  cached_.clear();
  for (auto& [url, item] : entries) {
    // Images let go before the sprite is destroyed, so none is left pointing at a destroyed one.
    for (const Ref<CloudImage>& i : item.images)
      if (Alive(i)) i->ReleaseImage(false);
    if (item.sprite) {
      Ref<engine::Texture2D> texture = item.sprite->texture();
      engine::EngineObject::Destroy(item.sprite.get());
      if (texture) engine::EngineObject::Destroy(texture.get());
    }
  }
  pending_.clear();
  orderedUrls_.clear();
}

// Removing first keeps each URL in the list once: touching a in the order a, b, c gives b, c, a.
void CloudImageCache::Touch(const std::string& url) {
  orderedUrls_.remove(url);
  orderedUrls_.push_back(url);
}

// Walks from the least recently used end and stops as soon as the limit holds. With 101 entries
// whose first five are shown, it steps over those and removes the sixth if no image shows it. If
// all are shown, the cache stays above the limit.
void CloudImageCache::Evict() {
  for (auto it = orderedUrls_.begin(); cached_.size() > kMaxCachedItems && it != orderedUrls_.end();) {
    auto entry = cached_.find(*it);
    if (entry == cached_.end()) {
      it = orderedUrls_.erase(it);
      continue;
    }
    if (HasLiveImage(*it, entry->second)) {
      ++it;
      continue;
    }
    // No image shows it any more: nothing else holds its sprite.
    Ref<engine::Sprite> sprite = entry->second.sprite;
    cached_.erase(entry);
    it = orderedUrls_.erase(it);
    if (sprite) {
      Ref<engine::Texture2D> texture = sprite->texture();
      engine::EngineObject::Destroy(sprite.get());
      if (texture) engine::EngineObject::Destroy(texture.get());
    }
  }
}

std::size_t CloudImageCache::PendingCount(const std::string& url) {
  auto it = pending_.find(url);
  return it == pending_.end() ? 0 : it->second.size();
}

void CloudImageCache::PrintCache() {
  std::string text = "CLOUD IMAGE CACHE --- ";
  std::size_t entries = 0, instances = 0;
  for (const auto& [url, item] : cached_) {
    if (!item.sprite) {
      engine::Debug::LogError("CORRUPTED ITEM IN CACHE: " + url);
      continue;
    }
    ++entries;
    text += "\n\nCACHED ITEM: " + url;
    for (const Ref<CloudImage>& i : item.images) {
      if (!Alive(i)) {
        engine::Debug::LogError("CORRUPTED IMAGE IN CACHE: " + url);
        continue;
      }
      ++instances;
      text += "\n-- Image Go: " + (i->sceneObject() ? i->sceneObject()->name() : std::string());
    }
  }
  // Saved is images minus sprites: three images on one URL save two. The casts are signed because
  // an entry may have no images, and 0 minus 1 would wrap around in an unsigned type.
  text += "\n\nTotal Unique Images: " + std::to_string(entries) + "\nTotal Instances: " + std::to_string(instances) +
          "\nTotal Saved: " + std::to_string(static_cast<long long>(instances) - static_cast<long long>(entries));
  engine::Debug::Log(text);

  std::string pending = "CLOUD IMAGE PENDING --- ";
  std::size_t requests = 0;
  for (const auto& [url, list] : pending_) {
    pending += "\nPENDING ITEM: " + url;
    for (const PendingDownload& p : list) {
      ++requests;
      if (!Alive(p.image)) {
        engine::Debug::LogError("Image has been destroyed but is still in pending list");
        continue;
      }
      pending += "\n-- ITEM: " + (p.image->sceneObject() ? p.image->sceneObject()->name() : std::string());
    }
  }
  pending += "\n\nTotal Pending Images: " + std::to_string(pending_.size()) +
             "\nTotal Instances: " + std::to_string(requests) + "\nTotal Saved: " +
             std::to_string(static_cast<long long>(requests) - static_cast<long long>(pending_.size()));
  engine::Debug::Log(pending);
}

void CloudImageCache::Reset() {
  // Moved to a local so that downloads_ is already empty when the Download destructors run and
  // abort their requests.
  std::map<std::string, Ref<engine::PolledOperation>> running = std::move(downloads_);
  downloads_.clear();
  running.clear();
  cached_.clear();
  pending_.clear();
  orderedUrls_.clear();
  AutoClearEmptyCaches = false;
}

void RegisterCloudImage() {
  // The initializer of a local static runs once, so repeated calls still add a single hook.
  static const bool once = [] {
    engine::StartupHooks::Register(engine::StartupPhase::SubsystemRegistration, "CloudImageCache.Reset",
                                   &CloudImageCache::Reset);
    return true;
  }();
  (void)once;
}

}  // namespace corvend::services
