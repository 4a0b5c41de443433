// The shared image cache against a loopback HTTP peer serving PNGs (and holding answers
// back on request).
#include "services/cloud_image.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/call_context.h"
#include "core/run_core.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/image_codec.h"
#include "platform/engine/scene_object.h"
#include "services/services_registration.h"

namespace corvend::services {
namespace {

// The HTTP server, its counters and the PNG are shared by the whole suite, while the cache, the
// hit counts and the hold flag start afresh for each test. Handlers run on the server's threads,
// so mutex guards hits and release.
class CloudImageTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() {
    // Eight pixels of three bytes each, for a picture 4 wide and 2 high: 24 bytes.
    const std::vector<std::uint8_t> pixels(4 * 3 * 2, 200);
    png = engine::ImageCodec::EncodePng(pixels, 4, 2, 3);
    server = new httplib::Server();
    server->Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
      {
        std::unique_lock lock(mutex);
        ++hits[req.path];
        // The hit is counted before the answer is held, so a test can see the request arrive and
        // then let it go on. Waiting gives up the mutex, so other requests and Hits still get
        // through.
        if (req.path.starts_with("/held/")) released.wait(lock, [] { return release; });
      }
      if (req.path.starts_with("/missing")) {
        res.status = 404;
        return;
      }
      res.set_content(std::string(png.begin(), png.end()), "image/png");
    });
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void TearDownTestSuite() {
    // Held handlers must be let go first, or the server's threads would still be waiting in them
    // when it is stopped and joined.
    Release();
    server->stop();
    thread.join();
    delete server;
  }
  void SetUp() override {
    EngineTest::SetUp();
    RegisterServices();
    // The cache's state is static and would otherwise carry over from the test before.
    CloudImageCache::Reset();
    std::lock_guard lock(mutex);
    hits.clear();
    release = false;
  }
  void TearDown() override {
    Release();
    CloudImageCache::Reset();
    // One test switches to the dedicated server role, so the role is put back here for whichever
    // test runs next.
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    EngineTest::TearDown();
  }
  static void Release() {
    {
      std::lock_guard lock(mutex);
      // Set under the mutex so that a handler cannot miss it between checking the flag and going
      // to sleep.
      release = true;
    }
    released.notify_all();
  }
  static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  static int Hits(const std::string& path) {
    std::lock_guard lock(mutex);
    return hits[path];
  }

  struct Shown {
    CloudImage* cloud = nullptr;
    engine::Image* ui = nullptr;
    std::vector<bool> results;
  };
  // An image object that does not download by itself; `results` records OnFinishedLoading.
  std::unique_ptr<Shown> MakeImage(const std::string& url, const std::string& name = "img") {
    auto shown = std::make_unique<Shown>();
    Ref<engine::SceneObject> o = engine::SceneObject::Create(name);
    shown->ui = o->AddComponent<engine::Image>();
    shown->cloud = o->AddComponent<CloudImage>();
    shown->cloud->downloadOnStart = false;
    shown->cloud->url = url;
    Shown* s = shown.get();
    // The raw pointer stays valid when the unique_ptr is moved into a vector, because the Shown
    // itself does not move.
    shown->cloud->OnFinishedLoading.Add([s](object::Value v) { s->results.push_back(v.Get<bool>()); });
    return shown;
  }
  void FramesUntil(const std::function<bool()>& done) {
    // Steps engine frames, which is where downloads are polled, and sleeps in real time so the
    // server threads can answer. It gives up after 3000 rounds, at least three seconds, and then
    // the check below fails the test.
    for (int i = 0; i < 3000 && !done(); ++i) {
      clock.StepFrame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(done());
  }

  static inline std::vector<std::uint8_t> png;
  static inline httplib::Server* server = nullptr;
  static inline std::thread thread;
  static inline int port = 0;
  static inline std::mutex mutex;
  static inline std::condition_variable released;
  static inline bool release = false;
  static inline std::map<std::string, int> hits;
};

TEST_F(CloudImageTest, ImagesOfOneUrlShareOneRequestAndOneSprite) {
  const std::string u = Url("/pic.png");
  std::vector<std::unique_ptr<Shown>> images;
  for (int i = 0; i < 3; ++i) images.push_back(MakeImage(u));
  for (auto& s : images) s->cloud->StartDownload();
  // All three wait on one list, and nothing has finished yet, since no frame has run to poll the
  // request.
  EXPECT_EQ(CloudImageCache::PendingCount(u), 3u);
  // Waiters are called in the order they asked, within one Complete, so the last result implies
  // the other two.
  FramesUntil([&] { return images[2]->results.size() == 1; });

  EXPECT_EQ(Hits("/pic.png"), 1);
  const Ref<engine::Sprite> sprite = images[0]->ui->sprite;
  ASSERT_TRUE(sprite);
  EXPECT_EQ(sprite->rect().width, 4);
  EXPECT_EQ(sprite->texture()->wrapMode(), engine::TextureWrapMode::Clamp);
  EXPECT_EQ(sprite->texture()->filterMode, engine::FilterMode::Trilinear);
  for (auto& s : images) {
    EXPECT_EQ(s->results, std::vector<bool>{true});
    EXPECT_EQ(s->ui->sprite.get(), sprite.get());
    EXPECT_EQ(s->cloud->loadedUrl(), u);
  }
  EXPECT_EQ(CloudImageCache::cachedImages().at(u).images.size(), 3u);

  // A cached URL shows at once, without a request; asking again for the shown URL succeeds.
  auto late = MakeImage(u);
  late->cloud->StartDownload();
  // No frame is stepped here: on a hit the completion runs inside StartDownload.
  EXPECT_EQ(late->results, std::vector<bool>{true});
  EXPECT_EQ(late->ui->sprite.get(), sprite.get());
  late->cloud->StartDownload();
  // The second call takes the branch for the URL already shown, which raises true again.
  EXPECT_EQ(late->results, (std::vector<bool>{true, true}));
  EXPECT_EQ(Hits("/pic.png"), 1);

  // Switching to another URL leaves the first entry with its other images and sprite.
  late->cloud->url = Url("/other.png");
  late->cloud->StartDownload();
  // The old picture goes at once, before the new one has arrived.
  EXPECT_FALSE(late->ui->sprite);
  FramesUntil([&] { return late->results.size() == 3; });
  // The late image was the fourth in this entry and has left it, hence three.
  EXPECT_EQ(CloudImageCache::cachedImages().at(u).images.size(), 3u);
  EXPECT_EQ(late->cloud->loadedUrl(), Url("/other.png"));

  // Cleansing drops nothing that is shown; clearing blanks every image.
  CloudImage::CleanseCache();
  EXPECT_EQ(CloudImageCache::cachedImages().size(), 2u);
  CloudImage::ClearCache();
  EXPECT_TRUE(CloudImageCache::cachedImages().empty());
  for (auto& s : images) {
    // ClearCache released each image itself, so both the sprite and the loaded URL are empty.
    EXPECT_FALSE(s->ui->sprite);
    EXPECT_TRUE(s->cloud->loadedUrl().empty());
  }
}

TEST_F(CloudImageTest, DisablingOrDestroyingTheStarterStrandsNoWaiter) {
  const std::string u = Url("/held/a.png");
  auto starter = MakeImage(u, "starter");
  auto destroyed = MakeImage(u, "destroyed");
  auto waiter = MakeImage(u, "waiter");
  starter->cloud->StartDownload();
  destroyed->cloud->StartDownload();
  waiter->cloud->StartDownload();
  // Waiting for the hit proves the request is in flight and held when the two images drop out.
  FramesUntil([&] { return Hits("/held/a.png") == 1; });
  starter->cloud->sceneObject()->SetActive(false);
  engine::EngineObject::DestroyImmediate(destroyed->cloud->sceneObject());
  // OnDisable has taken the image off the waiting list and emptied this field.
  EXPECT_TRUE(starter->cloud->downloadingUrl().empty());
  Release();
  FramesUntil([&] { return waiter->results.size() == 1; });

  EXPECT_EQ(waiter->results, std::vector<bool>{true});
  EXPECT_TRUE(waiter->ui->sprite);
  EXPECT_TRUE(starter->results.empty());
  EXPECT_FALSE(starter->ui->sprite);
  // Three asked, one was disabled and one destroyed, so only the waiter is listed.
  EXPECT_EQ(CloudImageCache::cachedImages().at(u).images.size(), 1u);
  EXPECT_EQ(CloudImageCache::PendingCount(u), 0u);
  EXPECT_EQ(Hits("/held/a.png"), 1);

  // Enabled again, the starter takes the cached sprite without a request.
  starter->cloud->sceneObject()->SetActive(true);
  starter->cloud->StartDownload();
  EXPECT_EQ(starter->results, std::vector<bool>{true});
  EXPECT_EQ(starter->ui->sprite.get(), waiter->ui->sprite.get());
  EXPECT_EQ(Hits("/held/a.png"), 1);
}

TEST_F(CloudImageTest, AFailedDownloadLeavesNothingAndIsTriedAgain) {
  const std::string u = Url("/missing.png");
  auto a = MakeImage(u);
  auto b = MakeImage(u);
  a->cloud->StartDownload();
  b->cloud->StartDownload();
  FramesUntil([&] { return b->results.size() == 1; });
  EXPECT_EQ(a->results, std::vector<bool>{false});
  EXPECT_EQ(b->results, std::vector<bool>{false});
  EXPECT_TRUE(CloudImageCache::cachedImages().empty());
  EXPECT_EQ(CloudImageCache::PendingCount(u), 0u);
  EXPECT_TRUE(Logged(engine::LogType::Error, "[CloudImage] Download error (" + u + ")"));

  a->cloud->hideErrors = true;
  logged.clear();
  a->cloud->StartDownload();
  FramesUntil([&] { return a->results.size() == 2; });
  // Failures are not cached, so the retry sends a second request.
  EXPECT_EQ(Hits("/missing.png"), 2);
  EXPECT_FALSE(Logged(engine::LogType::Error, "[CloudImage]"));
}

TEST_F(CloudImageTest, PastTheLimitTheLeastRecentlyUsedUnshownEntriesGo) {
  std::vector<std::unique_ptr<Shown>> images;
  // Each load is awaited before the next, so the order of use follows the index.
  const auto load = [&](int i) {
    images.push_back(MakeImage(Url("/n/" + std::to_string(i) + ".png")));
    Shown* s = images.back().get();
    s->cloud->StartDownload();
    FramesUntil([&] { return s->results.size() == 1; });
  };
  const int limit = static_cast<int>(CloudImageCache::kMaxCachedItems);
  for (int i = 0; i < limit; ++i) load(i);
  ASSERT_EQ(CloudImageCache::cachedImages().size(), CloudImageCache::kMaxCachedItems);
  // Entries 0 to 4 are older but shown; 5 and 6 are no longer shown. Entry 5 is used again
  // (a cache hit) and released, so 6 is now the least recently used unshown one.
  images[5]->cloud->ReleaseImage();
  images[6]->cloud->ReleaseImage();
  // Holding a Ref lets the test ask afterwards whether the sprite was destroyed.
  const Ref<engine::Sprite> evicted = CloudImageCache::cachedImages().at(Url("/n/6.png")).sprite;
  auto again = MakeImage(Url("/n/5.png"));
  again->cloud->StartDownload();
  again->cloud->ReleaseImage();

  // The use order is now 0 to 4, 6 to 99, 5. Loading number 100 makes 101 entries; eviction steps
  // over the shown 0 to 4, removes 6 and stops at 100, so 5 is kept.
  load(limit);
  const auto& cached = CloudImageCache::cachedImages();
  EXPECT_EQ(cached.size(), CloudImageCache::kMaxCachedItems);
  EXPECT_EQ(cached.count(Url("/n/6.png")), 0u);
  EXPECT_EQ(cached.count(Url("/n/5.png")), 1u);
  EXPECT_FALSE(engine::EngineObject::IsAlive(evicted.get()));
  for (int i : {0, 1, 2, 3, 4, 7, limit}) EXPECT_EQ(cached.count(Url("/n/" + std::to_string(i) + ".png")), 1u) << i;

  // When every entry is shown, nothing is evicted.
  for (auto& s : images) s->cloud->ReleaseImage(false);
  images.clear();
  CloudImageCache::Reset();
  for (int i = 0; i <= limit; ++i) load(i);
  // Numbers 0 to 100 make 101 entries, each with a live image, so eviction finds none to remove.
  EXPECT_EQ(CloudImageCache::cachedImages().size(), CloudImageCache::kMaxCachedItems + 1);
}

TEST_F(CloudImageTest, AGameServerReachesOnlyPublicAddresses) {
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  auto a = MakeImage(Url("/pic.png"));
  a->cloud->StartDownload();
  FramesUntil([&] { return a->results.size() == 1; });
  EXPECT_EQ(a->results, std::vector<bool>{false});
  // The peer listens on loopback, which is not a public address, so no request may arrive there.
  EXPECT_EQ(Hits("/pic.png"), 0);
  EXPECT_TRUE(Logged(engine::LogType::Error, "Access denied when trying to reach 127.0.0.1"));
}

TEST_F(CloudImageTest, AUrlAGameScriptChoseReachesOnlyPublicAddressesOnAClientToo) {
  auto chosen = MakeImage("");
  {
    core::ScopedContext game(core::LuauContext::Game);
    chosen->cloud->SetUrlForScripts(Url("/game.png"));
  }
  // The Game context has ended by now; what counts is the flag stored when the URL was set.
  chosen->cloud->StartDownload();
  FramesUntil([&] { return chosen->results.size() == 1; });
  EXPECT_EQ(chosen->results, std::vector<bool>{false});
  EXPECT_EQ(Hits("/game.png"), 0);

  // The platform's own scripts (and its code) reach the player's network as they need.
  auto platform = MakeImage("");
  {
    core::ScopedContext protectedCall(core::LuauContext::Protected);
    platform->cloud->SetUrlForScripts(Url("/platform.png"));
  }
  platform->cloud->StartDownload();
  FramesUntil([&] { return platform->results.size() == 1; });
  // The peer is the same loopback one, but a URL set under Protected leaves the flag false.
  EXPECT_EQ(platform->results, std::vector<bool>{true});
}

TEST_F(CloudImageTest, ADisabledImageRefusesToStart) {
  auto a = MakeImage(Url("/pic.png"));
  a->cloud->sceneObject()->SetActive(false);
  a->cloud->StartDownload();
  EXPECT_TRUE(
      Logged(engine::LogType::Warning, "Tried to start downloading CloudImage on gameobject that is disabled."));
  // The refusal comes before the cache is asked, so no waiter is recorded.
  EXPECT_EQ(CloudImageCache::PendingCount(Url("/pic.png")), 0u);
}

}  // namespace
}  // namespace corvend::services
