// Gear bundles against a real HTTP server on 127.0.0.1 serving ETags and bundles.

#include "avatar/gear_bundle.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "avatar/avatar_registration.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/scene/bundle_manifest.h"
#include "platform/engine/scene/bundle_writer.h"
#include "platform/engine/scene/scene_registration.h"
#include "platform/engine/scene/text_asset.h"
#include "platform/engine/web/web_request.h"

namespace corvend::avatar {
namespace {

namespace fs = std::filesystem;

// A descriptor, a note and a manifest listing the given classes (asset paths carry the
// id, so two bundles never share one).
std::string GearBundle(const std::string& id, const std::vector<std::string>& classes) {
  // The id goes into the bundle's name as well, so bundles built for two ids differ in name too.
  engine::BundleWriter w("gear-" + id);
  // The raw string stops right after the opening quote of the value, so the id is spliced in and
  // the closing quote and brace follow as an ordinary literal.
  w.AddAsset("assets/_quvassetbundle.asset", "QuvAssetBundle", std::string_view(R"({"quvId": ")" + id + "\"}"));
  w.AddAsset("assets/note.txt", "TextAsset", std::string_view("note of " + id));
  std::string list;
  for (const std::string& c : classes) {
    // The same lower-cased string is used for the asset and for the manifest's reference to it, so
    // the two match exactly. Id "hat" with class "A" gives "assets/hat/a.asset", while the classId
    // inside the asset keeps its capital.
    const std::string path = engine::ToLowerAscii("assets/" + id + "/" + c + ".asset");
    w.AddAsset(path, "PlatformGear", std::string_view(R"({"classId": ")" + c + "\"}"));
    // The separator goes in front of each entry but the first, so an empty class list gives an
    // empty JSON array and two classes give two objects with one comma between them.
    list += (list.empty() ? "" : ", ") + std::string(R"({"$asset": ")") + path + "\"}";
  }
  // Written last because the loop above has to fill the list of references first.
  w.AddAsset("assets/gear bundle manifest.asset", "PlatformGearBundleManifest",
             std::string_view(R"({"quvId": ")" + id + R"(", "gearList": [)" + list + "]}"));
  // The bundle is binary; building the string from a pair of iterators keeps zero bytes that a C
  // string would stop at.
  const auto bytes = w.WriteMemory();
  return std::string(bytes.begin(), bytes.end());
}

// One server serves the whole suite, and its handler runs on the server's threads. The served
// bundles, the request targets and the two counters are therefore touched under the mutex, while
// the test thread drives engine frames by hand through Finish and Await.
class GearBundleTest : public engine::testing::EngineTest {
 protected:
  struct Served {
    std::string etag;  // empty: no ETag header
    std::string body;
    bool cut = false;  // sends half the body and closes
  };

  static void SetUpTestSuite() {
    engine::RegisterMediaTypes();
    engine::RegisterSceneTypes();
    engine::RegisterWebTypes();
    RegisterAvatarTypes();
    server = new httplib::Server();
    // httplib also sends HEAD requests to a Get handler, so this one answers both the ETag check
    // and the download. The pattern is matched against the decoded path, which lets an id with
    // slashes in it be found in the map.
    server->Get(R"(/quvassets/(.*)/Linux)", [](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      const bool head = req.method == "HEAD";
      ++(head ? heads : gets);
      // The target is kept as it came over the wire, before decoding, because the encoding test
      // compares the escaped form.
      targets.push_back(req.target);
      auto it = served.find(req.matches[1]);
      if (it == served.end()) {
        res.status = 404;
        return;
      }
      // A copy, because the content provider below runs after the handler has returned and
      // released the lock, when a test may already have replaced the entry.
      const Served s = it->second;
      if (!s.etag.empty()) res.set_header("ETag", s.etag);
      if (!s.cut) return res.set_content(s.body, "application/octet-stream");
      // The full size is announced but half is written, and returning false makes httplib give up
      // the connection. The client sees a body shorter than its declared length.
      res.set_content_provider(s.body.size(), "application/octet-stream", [s](size_t, size_t, httplib::DataSink& sink) {
        sink.write(s.body.data(), s.body.size() / 2);
        return false;
      });
    });
    // The system picks a free port. Binding happens before the thread starts, so the port is known
    // by the time a test builds its address.
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void TearDownTestSuite() {
    // Stopping makes the listen call return, which lets the join finish; the server may be deleted
    // only after that, as its thread uses it until then.
    server->stop();
    thread.join();
    delete server;
  }
  void SetUp() override {
    EngineTest::SetUp();
    RegisterAvatar();
    QuvAssetBundle::OnReload();
    // The process id in the name keeps test processes that run side by side out of each other's
    // cache. Whatever an earlier process with the same id left behind is removed next.
    cache = fs::temp_directory_path() / ("corvend-gear-" + std::to_string(::getpid()));
    fs::remove_all(cache);
    engine::Application::SetTemporaryCachePath(cache.string());
    // The port is read when the hook is called, and the address ends in a slash.
    GearHooks::gameCdn = [] { return "http://127.0.0.1:" + std::to_string(port) + "/"; };
    // The server thread outlives the single tests, so even this reset takes the lock.
    std::lock_guard lock(mutex);
    served.clear();
    targets.clear();
    heads = gets = 0;
  }
  void TearDown() override {
    QuvAssetBundle::OnReload();
    engine::AssetBundle::UnloadAllAssetBundles(true);
    GearHooks::gameCdn = nullptr;
    EngineTest::TearDown();
    fs::remove_all(cache);
  }
  static void Serve(const std::string& id, Served s) {
    std::lock_guard lock(mutex);
    served[id] = std::move(s);
  }
  // HEAD requests come first and GET requests second: Pair(2, 1) means two ETag checks and one
  // download.
  static std::pair<int, int> Counts() {
    std::lock_guard lock(mutex);
    return {heads, gets};
  }
  // Runs frames until every task is done.
  void Finish(std::initializer_list<object::Task*> tasks) {
    // A faulted task counts as done too, so callers have to ask about faults themselves.
    auto done = [&] {
      for (object::Task* t : tasks)
        if (!t->IsCompleted()) return false;
      return true;
    };
    // At most 1000 frames, which is 10 seconds on the engine's clock. The sleep adds at least 2
    // seconds of real time, which the server thread needs to answer.
    for (int i = 0; i < 1000 && !done(); ++i) {
      clock.StepFrame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A fatal assertion leaves just this helper, and the calling test goes on; Await therefore
    // checks for completion again before it reads a result.
    ASSERT_TRUE(done());
  }
  template <class T>
  Ref<T> Await(const Ref<object::TaskOf<Ref<T>>>& task) {
    // A fault is recorded as a test failure and gives null. Tests that expect a fault call Finish
    // directly instead.
    Finish({task.get()});
    EXPECT_FALSE(task->IsFaulted()) << task->ErrorMessage();
    return task->IsCompleted() && !task->IsFaulted() ? task->Result() : nullptr;
  }
  bool CacheEmpty() const {
    std::error_code ec;
    // A cache directory that was never created counts as empty, and so does one that holds nothing
    // but directories.
    if (!fs::exists(cache, ec)) return true;
    for (const auto& e : fs::recursive_directory_iterator(cache))
      if (e.is_regular_file()) return false;
    return true;
  }

  // Static, since the suite set-up is static and the handler's lambda captures nothing.
  static inline httplib::Server* server = nullptr;
  static inline std::thread thread;
  static inline int port = 0;
  static inline std::mutex mutex;
  static inline std::map<std::string, Served> served;
  static inline std::vector<std::string> targets;
  static inline int heads = 0, gets = 0;
  fs::path cache;
};

using Pair = std::pair<int, int>;

// Both calls are made before any frame runs, so the second finds the first still under way and
// ends with the same object.
TEST_F(GearBundleTest, RequestsInOneFrameShareOneDownload) {
  Serve("hat", {"\"v1\"", GearBundle("hat", {"A"})});
  auto first = QuvAssetBundle::DownloadYielding("hat");
  auto second = QuvAssetBundle::DownloadYielding("hat");
  Finish({first.get(), second.get()});
  ASSERT_TRUE(first->Result());
  EXPECT_EQ(first->Result(), second->Result());
  EXPECT_EQ(Counts(), Pair(1, 1));
  Ref<QuvAssetBundle> d = first->Result();
  EXPECT_EQ(d->quvId, "hat");
  ASSERT_TRUE(d->assetBundle);
  const auto paths = d->GetPaths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), "assets/note.txt"), paths.end());
  // The path is asked for in mixed case although the bundle lists it in lower case.
  auto note = Await(d->LoadAsync("Assets/Note.TXT"));
  auto* text = dynamic_cast<engine::TextAsset*>(note.get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), "note of hat");

  // Loaded: answered without a request.
  EXPECT_EQ(Await(QuvAssetBundle::DownloadYielding("hat")), d);
  EXPECT_EQ(Counts(), Pair(1, 1));
}

TEST_F(GearBundleTest, WithoutAnETagNothingLoadsAndTheNextCallTriesAgain) {
  Serve("bare", {"", GearBundle("bare", {"A"})});
  EXPECT_FALSE(Await(QuvAssetBundle::DownloadYielding("bare")));
  EXPECT_TRUE(Logged(engine::LogType::Error, "Failed to get latest version hash for quvId bare"));
  EXPECT_FALSE(Await(PlatformGear::DownloadYielding("A", "bare")));
  // Each of the two calls sent its own HEAD, and neither went on to a GET.
  EXPECT_EQ(Counts(), Pair(2, 0));
  // A weak tag is enough: the third HEAD leads to the first download.
  Serve("bare", {"W/\"1\"", GearBundle("bare", {"A"})});
  EXPECT_TRUE(Await(QuvAssetBundle::DownloadYielding("bare")));
  EXPECT_EQ(Counts(), Pair(3, 1));
}

// The counts tell the story step by step: (1, 1) for the first class, the same for the second,
// then one more HEAD for the descriptor, one more for the missing class, and a HEAD with a GET
// once the ETag has changed.
TEST_F(GearBundleTest, ClassesComeFromTheLoadedManifestAndRefetchesFollowTheETag) {
  Serve("kit", {"\"v1\"", GearBundle("kit", {"A", "B"})});
  Ref<PlatformGear> a = Await(PlatformGear::DownloadYielding("A", "kit"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->classId, "A");
  EXPECT_EQ(Counts(), Pair(1, 1));

  // A second class of the loaded manifest: no request.
  Ref<PlatformGear> b = Await(PlatformGear::DownloadYielding("B", "kit"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->classId, "B");
  EXPECT_EQ(Counts(), Pair(1, 1));

  // The descriptor of the same bundle: revalidated, not downloaded or loaded twice.
  Ref<QuvAssetBundle> d = Await(QuvAssetBundle::DownloadYielding("kit"));
  ASSERT_TRUE(d);
  EXPECT_EQ(Counts(), Pair(2, 1));

  // A class the bundle lacks, ETag unchanged: none, without a download.
  EXPECT_FALSE(Await(PlatformGear::DownloadYielding("Z", "kit")));
  EXPECT_EQ(Counts(), Pair(3, 1));
  EXPECT_FALSE(Logged(engine::LogType::Error, "AssetBundle failed to load"));

  // A new version lists it: the old bundle goes, what was handed out stays.
  Ref<engine::AssetBundle> old = d->assetBundle;
  Serve("kit", {"\"v2\"", GearBundle("kit", {"A", "Z"})});
  Ref<PlatformGear> z = Await(PlatformGear::DownloadYielding("Z", "kit"));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->classId, "Z");
  EXPECT_EQ(Counts(), Pair(4, 2));
  EXPECT_FALSE(old->isLoaded());
  EXPECT_EQ(a->classId, "A");
  EXPECT_FALSE(Logged(engine::LogType::Error, "AssetBundle failed to load"));
}

// Slashes, dots and the space are all escaped, so the id can neither add path segments nor climb
// out of its own.
TEST_F(GearBundleTest, TheIdIsOneEncodedPathSegment) {
  const std::string id = "a/../b c";
  Serve(id, {"\"e\"", GearBundle("odd", {"A"})});
  EXPECT_TRUE(Await(QuvAssetBundle::DownloadYielding(id)));
  std::lock_guard lock(mutex);
  // Without this check the loop would pass on an empty list.
  ASSERT_FALSE(targets.empty());
  for (const std::string& t : targets) EXPECT_EQ(t, "/quvassets/a%2F%2E%2E%2Fb%20c/Linux");
}

TEST_F(GearBundleTest, ACutOffBodyCachesNothingAndFreesItsWaiters) {
  Serve("cut", {"\"c\"", GearBundle("cut", {"A"}), true});
  auto first = PlatformGear::DownloadYielding("A", "cut");
  auto waiting = PlatformGear::DownloadYielding("A", "cut");
  Finish({first.get(), waiting.get()});
  EXPECT_FALSE(first->Result());
  EXPECT_TRUE(Logged(engine::LogType::Error, "Failed to download clothing bundle."));
  EXPECT_TRUE(CacheEmpty());
  // The waiter went on once the first failed, and tried again itself.
  EXPECT_FALSE(waiting->Result());
  // Both calls made a HEAD and a GET of their own.
  EXPECT_EQ(Counts(), Pair(2, 2));

  // The same ETag with a whole body: the earlier failure under that tag does not stand in the way.
  Serve("cut", {"\"c\"", GearBundle("cut", {"A"})});
  EXPECT_TRUE(Await(PlatformGear::DownloadYielding("A", "cut")));
  EXPECT_FALSE(CacheEmpty());
}

TEST_F(GearBundleTest, ABundleWithoutTheDescriptorFaultsTheCaller) {
  engine::BundleWriter w("empty");
  w.AddAsset("assets/note.txt", "TextAsset", std::string_view("x"));
  const auto bytes = w.WriteMemory();
  Serve("empty", {"\"1\"", std::string(bytes.begin(), bytes.end())});
  auto task = QuvAssetBundle::DownloadYielding("empty");
  // Finish rather than Await, because the fault is the expected outcome here.
  Finish({task.get()});
  EXPECT_TRUE(task->IsFaulted());
  // The id is not left waiting: the next call runs to its own end.
  auto next = PlatformGear::DownloadYielding("A", "empty");
  Finish({next.get()});
  EXPECT_TRUE(next->IsFaulted());
}

}  // namespace
}  // namespace corvend::avatar
