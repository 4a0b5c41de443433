// Versioned bundle downloads against a real HTTP server on 127.0.0.1.

#include "platform/engine/web/bundle_download.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene/bundle_writer.h"

namespace corvend::engine {
namespace {

namespace fs = std::filesystem;

// Builds a real bundle with one text asset in memory, so the tests need no files prepared
// beforehand.
std::string BundleBytes(const std::string& name, const std::string& text) {
  BundleWriter w(name);
  w.AddAsset("assets/note.txt", "TextAsset", std::string_view(text));
  const auto bytes = w.WriteMemory();
  return std::string(bytes.begin(), bytes.end());
}

// One server is shared by the whole suite, while each test gets an empty cache folder and a fresh
// request count. The members used by the server's handlers are static because those lambdas
// capture nothing.
class BundleDownloadTest : public testing::EngineTest {
 protected:
  static void SetUpTestSuite() {
    server = new httplib::Server();
    bundle = BundleBytes("cached", std::string(4000, 'x'));
    server->Get("/b", [](const httplib::Request&, httplib::Response& res) {
      // Counts requests that reach the server, which is how the tests tell a cache hit from a
      // download.
      ++gets;
      res.set_content(bundle, "application/octet-stream");
    });
    server->Get("/notbundle", [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
    server->Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // Promises the whole bundle, sends half of it and closes.
    server->Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(bundle.size(), "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write(bundle.data(), bundle.size() / 2);
        return false;
      });
    });
    // The system picks a free port, so runs in parallel do not collide. Binding happens before the
    // thread starts, which makes the port known to Url at once.
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void TearDownTestSuite() {
    // The order matters: stop ends the listening loop, join waits for the thread to leave it, and
    // only then may the server be deleted.
    server->stop();
    thread.join();
    delete server;
  }
  void SetUp() override {
    EngineTest::SetUp();
    // The process id keeps test processes running at the same time out of each other's cache.
    cache = fs::temp_directory_path() / ("corvend-bundle-download-" + std::to_string(::getpid()));
    fs::remove_all(cache);
    Application::SetTemporaryCachePath(cache.string());
    gets = 0;
  }
  void TearDown() override {
    // Bundles stay loaded across tests unless released here, and Start refuses a version that is
    // still loaded.
    AssetBundle::UnloadAllAssetBundles(true);
    BundleDownload::maxBundleBytes = std::size_t{512} << 20;
    EngineTest::TearDown();
    fs::remove_all(cache);
  }
  static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  void Finish(const Ref<BundleDownload>& op) {
    // Steps the engine clock by hand and sleeps so that the server and transfer threads can work.
    // After 1000 rounds, at least two seconds, it gives up and the assertion below fails.
    for (int i = 0; i < 1000 && !op->isDone(); ++i) {
      clock.StepFrame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A fatal assertion returns only from this helper, so the calling test continues and checks
    // the bundle itself.
    ASSERT_TRUE(op->isDone());
  }
  // Every file under the cache folder.
  std::vector<fs::path> CacheFiles() const {
    std::vector<fs::path> files;
    std::error_code ec;
    if (fs::exists(cache, ec))
      for (const auto& e : fs::recursive_directory_iterator(cache))
        if (e.is_regular_file()) files.push_back(e.path());
    return files;
  }

  static inline httplib::Server* server = nullptr;
  static inline std::thread thread;
  static inline int port = 0;
  static inline std::string bundle;
  // Atomic because the server's threads increment it while the test thread reads and resets it.
  static inline std::atomic<int> gets{0};
  fs::path cache;
};

TEST(BundleVersionTest, ETagsMapToTheMd5OfTheirBareText) {
  const std::string md5abc = "900150983cd24fb0d6963f7d28e17f72";
  // The bare, quoted and weak forms must all give the same version, or a server changing its
  // notation would cause needless downloads.
  for (const char* etag : {"abc", "\"abc\"", "W/\"abc\""}) EXPECT_EQ(Hash128::FromETag(etag).ToString(), md5abc) << etag;
  EXPECT_NE(Hash128::FromETag("\"abd\""), Hash128::FromETag("\"abc\""));
  EXPECT_FALSE(Hash128{}.isValid());
  EXPECT_TRUE(Hash128::FromETag("").isValid());  // MD5 of "" is not zero
}

TEST_F(BundleDownloadTest, DownloadsOnceThenOpensTheCachedVersion) {
  const Hash128 v1 = Hash128::FromETag("\"one\"");
  auto op = BundleDownload::Start(Url("/b"), v1);
  Finish(op);
  ASSERT_TRUE(op->assetBundle()) << op->error();
  EXPECT_FALSE(op->fromCache());
  EXPECT_EQ(gets, 1);
  const fs::path path = BundleDownload::CachePath(Url("/b"), v1);
  // Comparing the full list proves two things: the bundle is at its expected path, and the
  // temporary file was renamed, not copied.
  EXPECT_EQ(CacheFiles(), std::vector<fs::path>{path});  // no temporary left beside it
  // The name is built from a digest, so the host must not show up in it.
  EXPECT_EQ(path.filename().string().find("127.0.0.1"), std::string::npos);

  // Loaded once only: a second open of the same version while loaded is refused.
  auto twice = BundleDownload::Start(Url("/b"), v1);
  Finish(twice);
  EXPECT_FALSE(twice->assetBundle());
  // The count is unchanged because the refusal comes before either the cache or the network is
  // tried.
  EXPECT_EQ(gets, 1);

  // Releases the bundle so that the next Start passes the check for loaded archives and reaches
  // the cached file.
  op->assetBundle()->Unload(false);
  auto again = BundleDownload::Start(Url("/b"), v1);
  Finish(again);
  ASSERT_TRUE(again->assetBundle()) << again->error();
  EXPECT_TRUE(again->fromCache());
  EXPECT_EQ(gets, 1);
  EXPECT_EQ(again->assetBundle()->GetAllAssetNames(), std::vector<std::string>{"assets/note.txt"});
  again->assetBundle()->Unload(false);

  // Another version of the same address is another file, fetched anew.
  const Hash128 v2 = Hash128::FromETag("\"two\"");
  // The version is part of the hashed key, so the same URL leads to a different path.
  EXPECT_NE(BundleDownload::CachePath(Url("/b"), v2), path);
  auto other = BundleDownload::Start(Url("/b"), v2);
  Finish(other);
  ASSERT_TRUE(other->assetBundle()) << other->error();
  EXPECT_EQ(gets, 2);
}

TEST_F(BundleDownloadTest, FailedBodiesLeaveNothingInTheCache) {
  // Each row names a server route, a size limit and a text the error must contain. A limit of 0
  // keeps the default.
  struct Case {
    const char* path;
    std::size_t cap;
    const char* error;
  } cases[] = {{"/cut", 0, ""},
               {"/notbundle", 0, "not a bundle"},
               {"/missing", 0, "404"},
               {"/b", 100, "larger than 100 bytes"}};
  for (const Case& c : cases) {
    if (c.cap) BundleDownload::maxBundleBytes = c.cap;
    // All rows share one version, but their URLs differ, so each has its own cache path.
    auto op = BundleDownload::Start(Url(c.path), Hash128::FromETag("x"));
    Finish(op);
    EXPECT_FALSE(op->assetBundle()) << c.path;
    EXPECT_FALSE(op->error().empty()) << c.path;
    EXPECT_NE(op->error().find(c.error), std::string::npos) << c.path << ": " << op->error();
    // Checked inside the loop, so a leftover file is blamed on the row that produced it.
    EXPECT_TRUE(CacheFiles().empty()) << c.path;
    // Restored at once, as the limit is static and would otherwise apply to later rows.
    BundleDownload::maxBundleBytes = std::size_t{512} << 20;
  }
}

TEST_F(BundleDownloadTest, ACorruptCacheFileIsFetchedAgain) {
  const Hash128 v = Hash128::FromETag("\"c\"");
  const fs::path path = BundleDownload::CachePath(Url("/b"), v);
  // The file is planted before any download has run, so its folder has to be created by hand.
  fs::create_directories(path.parent_path());
  { std::ofstream(path) << "garbage"; }
  auto op = BundleDownload::Start(Url("/b"), v);
  Finish(op);
  ASSERT_TRUE(op->assetBundle()) << op->error();
  // Only a cached file that really opens sets this flag, so it stays false although a file was
  // found at the path.
  EXPECT_FALSE(op->fromCache());
  // Exactly one request shows that the bad file was replaced by a download and that the fetch was
  // not repeated.
  EXPECT_EQ(gets, 1);
}

}  // namespace
}  // namespace corvend::engine
