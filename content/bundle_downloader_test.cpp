// The bundle downloader against a real HTTP content server on 127.0.0.1, with real files.

#include "content/bundle_downloader.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "content/asset_bridge_injector.h"
#include "core/run_core.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/object/registration.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;

// What the server answers for one path.
struct Answer {
  // Body and Status are complete replies. Short and Stall both announce 100 bytes more than they
  // send: Short then breaks the connection off, while Stall keeps it open and silent.
  enum Kind { Body, Status, Short, Stall } kind = Body;
  std::string body;
  // Read only for Kind Status; the Body path leaves the response's own status alone.
  int status = 200;
};

// Answers requests on its own threads while the test thread calls Set, Hits and TotalGets, so both
// maps are touched only under mutex_. A path without an Answer gives a 404 and is still counted,
// which lets a test tell "asked and refused" from "not asked".
class ContentServer {
 public:
  ContentServer() {
    // httplib sends HEAD requests through the Get handlers too, so size queries reach Serve and
    // are counted under "HEAD " plus the path.
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
    server_.Options(R"(/(.*))", [](const httplib::Request&, httplib::Response&) {});
    // Binding before the thread starts makes the port known by the time Base() is called; the
    // system picks a free one, so test processes do not collide.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ContentServer() {
    // Has to come before stop() and join(): a handler inside the Stall loop looks only at this
    // flag and its own 300 s deadline, and the join would wait for it.
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Set(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }
  // The path is matched without its query string, as req.path leaves it out. Asking about a path
  // that was not requested adds a zero entry, which does not change TotalGets.
  int Hits(const std::string& path, const std::string& method = "GET") {
    std::lock_guard lock(mutex_);
    return hits_[method + " " + path];
  }
  int TotalGets() {
    std::lock_guard lock(mutex_);
    int n = 0;
    // Keys are "<METHOD> <path>", so the prefix test leaves out the HEAD requests that ask for
    // sizes.
    for (const auto& [k, v] : hits_)
      if (k.starts_with("GET ")) n += v;
    return n;
  }

 private:
  void Serve(const httplib::Request& req, httplib::Response& res) {
    Answer a;
    {
      // The lock covers only the count and the copy of the answer. Sending happens outside it, so
      // a stalled reply cannot block Set or Hits on the test thread.
      std::lock_guard lock(mutex_);
      ++hits_[req.method + " " + req.path];
      auto it = answers_.find(req.path);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      a = it->second;
    }
    switch (a.kind) {
      case Answer::Body:
        res.set_content(a.body, "application/octet-stream");
        return;
      case Answer::Status:
        res.status = a.status;
        res.set_content("error", "text/plain");
        return;
      case Answer::Short:
        // With the body "half" the header announces 104 bytes and 4 arrive; returning false ends
        // the transfer there, so the client sees a body shorter than its content length.
        res.set_content_provider(a.body.size() + 100, "application/octet-stream",
                                 [body = a.body](size_t, size_t, httplib::DataSink& sink) {
                                   sink.write(body.data(), body.size());
                                   return false;
                                 });
        return;
      case Answer::Stall:
        res.set_content_provider(a.body.size() + 100, "application/octet-stream",
                                 [this, body = a.body](size_t offset, size_t, httplib::DataSink& sink) {
                                   // The first call sends the body and returns true, so httplib
                                   // calls again with the offset moved on (4 for "slow"), and that
                                   // second call is the one that hangs. It needs a body that is
                                   // not empty, or the offset would stay 0.
                                   if (offset == 0) return sink.write(body.data(), body.size());
                                   // Until the test ends: only the client's stall limit can end the call.
                                   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
                                   while (!stopping_ && std::chrono::steady_clock::now() < deadline)
                                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                   return false;
                                 });
        return;
    }
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
  // Atomic because the handler threads read it without taking mutex_.
  std::atomic<bool> stopping_{false};
};

// Records what the downloader tells it and does nothing else. In particular it leaves
// downloadAccepted alone, so a test that needs consent has to set the flag itself.
class TestLoadingScreen final : public BundleLoadingScreen {
  CORVEND_OBJECT(TestLoadingScreen)

 public:
  void SetProgress(const std::string& text, float percent) override { progress.emplace_back(text, percent); }
  void SetTotalDownloadSize(int64_t bytes) override { totalSize = bytes; }
  void SetError(const std::string& message) override { errors.push_back(message); }
  std::vector<std::pair<std::string, float>> progress;
  // -1 means no size was reported yet, which keeps it apart from a reported total of 0.
  int64_t totalSize = -1;
  std::vector<std::string> errors;
};

// The URL has the package id in lower case and a Windows folder, while the cache keeps the id's
// case and uses a Linux folder (see CoreFolder and the paths the tests check).
const std::string kCorePath = "/package/@vorn/core/assets/12/Windows/";
const std::string kCoreCode = "/package/@vorn/core/code/40/code.zip";

// Gives each test a fresh server, an empty cache folder and a new downloader, so hit counts start
// at zero and markers left by one test cannot satisfy another.
class BundleDownloaderTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    AssetBridgeInjector::Register();
    // SetUp runs for every test but the type may be registered just once per process, hence the
    // static initialised by a lambda.
    static const bool registered = [] {
      object::Module& m = object::DefineModule("Corvend.Content.Tests");
      object::Register<TestLoadingScreen>(m, "Corvend", "TestLoadingScreen").Base<BundleLoadingScreen>().Constructor<>();
      return true;
    }();
    (void)registered;
    // The process id keeps test binaries that run side by side out of each other's cache;
    // remove_all clears what an aborted run with the same id left behind.
    root = fs::temp_directory_path() / ("corvend-dl-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    engine::Application::SetPersistentDataPath(root.string());
    holder = engine::SceneObject::Create("Downloads");
    downloader = holder->AddComponent<BundleDownloader>();
  }
  void TearDown() override {
    holder = nullptr;
    // The role and the screen state outlive the fixture, so they are put back here for the tests
    // that changed them.
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    engine::ResetScreenState();
    fs::remove_all(root);
    EngineTest::TearDown();
  }

  // Runs frames until the call has ended. The deadline only stops a hung call: a loaded
  // machine can take seconds over a loopback download.
  bool Wait(const object::Ref<BundleDownload>& d) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!d->isDone() && std::chrono::steady_clock::now() < deadline) {
      // The engine clock moves 16 ms per frame, but the requests run in real time; the short sleep
      // gives the server and network threads a chance to work between polls.
      clock.StepFrame(0.016);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Not fatal: after a timeout the test goes on with result(), which is still false for a call
    // that has not ended.
    EXPECT_TRUE(d->isDone());
    return d->result();
  }
  // Runs a fixed number of frames whatever the call does, for checking that something does not
  // happen.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      clock.StepFrame(0.016);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // The asset version 12 picks the cache folder Core_v12 and the assets/12 URL. The code version
  // picks code/40/code.zip and the marker code_version_40.txt, so changing it alone leaves the
  // bundle files valid.
  static CorvendPackage Core(std::string code = "40") {
    return CorvendPackage("@Vorn/Core", "12", std::move(code), "1", CorvendPackageType::Package);
  }
  fs::path CoreFolder() const { return root / "Packages" / "@Vorn" / "Core_v12"; }
  // A missing file reads as an empty string, so comparing with text that is not empty also proves
  // that the file exists.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Leaves server/resources out: a test running as a game server sets it itself or relies on the
  // 404.
  void ServeCore(const std::string& resources = "RES") {
    server.Set(kCorePath + "shared/resources", {Answer::Body, resources});
    server.Set(kCorePath + "shared/scenes", {Answer::Body, "SCN"});
    server.Set(kCoreCode, {Answer::Body, "ZIP40"});
  }

  ContentServer server;
  fs::path root;
  object::Ref<engine::SceneObject> holder;
  BundleDownloader* downloader = nullptr;
};

TEST_F(BundleDownloaderTest, FetchesMissingFilesWritesMarkersAndCleansOlderVersions) {
  // 1,234,567 bytes are 12.34 tenths of a megabyte, floored to 12, which gives the "1.2 MB" in the
  // log line checked below.
  const std::string big(1234567, 'b');
  ServeCore(big);
  // Stands for an older cached version; the call for version 12 on a client has to remove the
  // whole Core_v9 folder.
  fs::create_directories(root / "Packages" / "@Vorn" / "Core_v9" / "Linux");
  // A list rather than a flag, so a callback that ran twice would show up as two entries.
  std::vector<bool> completed;
  auto d = downloader->DownloadBundles(server.Base(), {Core()}, std::nullopt, nullptr, std::nullopt, true,
                                       [&](bool ok) { completed.push_back(ok); });
  ASSERT_TRUE(Wait(d));
  EXPECT_EQ(completed, std::vector<bool>{true});
  const fs::path linux = CoreFolder() / "Linux" / "shared";
  EXPECT_EQ(Read(linux / "resources"), big);
  EXPECT_EQ(Read(linux / "scenes"), "SCN");
  EXPECT_TRUE(fs::exists(linux / "resources_downloadSuccess.txt"));
  EXPECT_TRUE(fs::exists(linux / "scenes_downloadSuccess.txt"));
  EXPECT_EQ(Read(CoreFolder() / "code.zip"), "ZIP40");
  EXPECT_EQ(Read(CoreFolder() / "code_version_40.txt"), "success");
  EXPECT_FALSE(fs::exists(root / "Packages" / "@Vorn" / "Core_v9"));
  EXPECT_TRUE(Logged(engine::LogType::Log, "Downloaded bundle file @Vorn/Core/shared/resources (1.2 MB)"));
  EXPECT_FALSE(downloader->IsDownloading());

  // Everything cached: nothing is fetched again. A new code version with the same asset
  // version fetches only the archive and leaves one marker, its own.
  const int gets = server.TotalGets();
  ASSERT_TRUE(Wait(downloader->DownloadBundles(server.Base(), {Core()}, std::nullopt, nullptr, std::nullopt, true)));
  EXPECT_EQ(server.TotalGets(), gets);
  server.Set("/package/@vorn/core/code/41/code.zip", {Answer::Body, "ZIP41"});
  ASSERT_TRUE(Wait(downloader->DownloadBundles(server.Base(), {Core("41")}, std::nullopt, nullptr, std::nullopt, true)));
  EXPECT_EQ(server.TotalGets(), gets + 1);
  EXPECT_EQ(Read(CoreFolder() / "code.zip"), "ZIP41");
  EXPECT_TRUE(fs::exists(CoreFolder() / "code_version_41.txt"));
  EXPECT_FALSE(fs::exists(CoreFolder() / "code_version_40.txt"));
}

TEST_F(BundleDownloaderTest, FailedBundlesEndTheCallAndKeepEarlierMarkers) {
  struct Case {
    const char* name;
    Answer scenes;  // the second of three files
    const char* log;
  };
  const Case cases[] = {
      {"500", {Answer::Status, "", 500}, "Failed to download bundle file. Url=" },
      {"short body", {Answer::Short, "half"}, "Failed to download bundle file."},
      {"stall", {Answer::Stall, "slow"}, "No data received for 1 s"},
  };
  // As a game server the downloader also wants server/resources. That puts a third file after the
  // failing one, and its absent marker shows that nothing later was completed.
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  // Only here: a real-time stall limit of 1 s elsewhere fails sound downloads whose
  // server thread is starved for a second on a loaded machine.
  downloader->stallTimeoutSeconds = 1;
  for (const Case& c : cases) {
    // Markers from the case before would make the first file count as cached, and old log lines
    // could satisfy the check on c.log.
    fs::remove_all(root / "Packages");
    logged.clear();
    ServeCore();
    // Must follow ServeCore, which sets shared/scenes back to a good answer.
    server.Set(kCorePath + "shared/scenes", c.scenes);
    server.Set(kCorePath + "server/resources", {Answer::Body, "SRV"});
    // Stays empty if the callback never runs, which a plain false could not show.
    std::optional<bool> told;
    auto d = downloader->DownloadBundles(server.Base(), {Core()}, std::nullopt, nullptr, std::nullopt, false,
                                         [&](bool ok) { told = ok; });
    EXPECT_FALSE(Wait(d)) << c.name;
    EXPECT_EQ(told, std::optional<bool>(false)) << c.name;
    const fs::path shared = CoreFolder() / "Linux";
    EXPECT_TRUE(fs::exists(shared / "shared" / "resources_downloadSuccess.txt")) << c.name;
    EXPECT_FALSE(fs::exists(shared / "shared" / "scenes_downloadSuccess.txt")) << c.name;
    EXPECT_FALSE(fs::exists(shared / "shared" / "scenes")) << c.name;  // no partial file
    EXPECT_FALSE(fs::exists(shared / "server" / "resources_downloadSuccess.txt")) << c.name;
    EXPECT_TRUE(Logged(engine::LogType::Error, c.log)) << c.name;
    EXPECT_FALSE(downloader->IsDownloading());
  }
}

TEST_F(BundleDownloaderTest, A404IsDoneAndCodeArchiveFailuresDependOnTheRole) {
  // On a game server a library's "server/resources" is fetched; the server has none.
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  const CorvendPackage lib("@Vorn/Lib", "2", "7", "1", CorvendPackageType::Package);
  ServeCore();
  // Only the shared files of the library are served, so its server/resources is a 404 just like
  // the one of Core.
  server.Set("/package/@vorn/lib/assets/2/Windows/shared/resources", {Answer::Body, "L"});
  server.Set("/package/@vorn/lib/assets/2/Windows/shared/scenes", {Answer::Body, "L"});
  server.Set("/package/@vorn/lib/code/7/code.zip", {Answer::Status, "", 500});
  // The first archive is cached already.
  fs::create_directories(CoreFolder());
  // A cached archive counts only together with the marker of the wanted code version. Both are
  // here for version 40, so kCoreCode gets no request.
  std::ofstream(CoreFolder() / "code.zip") << "CACHED";
  std::ofstream(CoreFolder() / "code_version_40.txt") << "success";
  const fs::path libFolder = root / "Packages" / "@Vorn" / "Lib_v2";
  fs::create_directories(libFolder);
  // The marker says version 6 while the package wants 7, so this archive is out of date and has to
  // be fetched.
  std::ofstream(libFolder / "code.zip") << "OLD";
  std::ofstream(libFolder / "code_version_6.txt") << "success";

  auto d = downloader->DownloadBundles(server.Base(), {Core(), lib}, std::nullopt, nullptr, std::nullopt, false);
  // The bundle files all count as done, the 404s included; the failed library archive alone makes
  // the result false on a game server.
  EXPECT_FALSE(Wait(d));
  const fs::path serverRes = CoreFolder() / "Linux" / "server" / "resources";
  EXPECT_FALSE(fs::exists(serverRes));
  // A marker without a file records that the server has none, so the next call does not ask again.
  EXPECT_TRUE(fs::exists(serverRes.string() + "_downloadSuccess.txt"));
  EXPECT_TRUE(Logged(engine::LogType::Warning, "@Vorn/Core/server/resources"));
  EXPECT_EQ(server.Hits(kCoreCode), 0);
  EXPECT_TRUE(Logged(engine::LogType::Error, "Failed to download code.zip. StatusCode=500"));
  EXPECT_TRUE(Logged(engine::LogType::Error, "Package=@Vorn/Lib"));
  EXPECT_FALSE(Logged(engine::LogType::Error, "Package=@Vorn/Core"));
  EXPECT_EQ(Read(CoreFolder() / "code.zip"), "CACHED");
  EXPECT_FALSE(fs::exists(libFolder / "code.zip"));  // removed with its markers
  EXPECT_FALSE(fs::exists(libFolder / "code_version_6.txt"));

  // The same failure on a client: the screen shows it, the call still succeeds.
  core::RunCore::SetProcessRole(core::RunCore::Role::Client);
  auto* screen = holder->AddComponent<TestLoadingScreen>();
  const CorvendPackage game("g1", "3", "5", "1", CorvendPackageType::Game);
  // The server has no answer for this path, so the game's archive fails with a 404. The query
  // string is there to check that it stays out of the log.
  const std::string signedUrl = server.Base() + "/private/code.zip?sig=SECRET";
  // Nothing is served for g1, so its bundle files are 404s and count as done. The archives of Lib
  // and g1 both fail, which gives the two screen errors expected below, yet a client call still
  // returns true.
  auto c = downloader->DownloadBundles(server.Base(), {Core(), lib, game}, std::nullopt, screen, signedUrl, true);
  EXPECT_TRUE(Wait(c));
  EXPECT_TRUE(Logged(engine::LogType::Error, "Url=" + server.Base() + "/private/code.zip Package=g1"));
  for (const auto& line : logged) EXPECT_EQ(line.second.find("SECRET"), std::string::npos) << line.second;
  EXPECT_EQ(screen->errors, std::vector<std::string>(2, BundleDownloader::kMainMenuScriptsError));
  EXPECT_FALSE(fs::exists(libFolder / "code_version_7.txt"));
  ASSERT_FALSE(screen->progress.empty());
  EXPECT_EQ(screen->progress.back().first, "Loading Asset Bundles...");
}

TEST_F(BundleDownloaderTest, BadInputFailsTheCallAndTouchesNothing) {
  struct Case {
    CorvendPackage package;
    std::optional<std::string> gameCode;
    const char* error;
  };
  // In turn: an id that climbs out of its folder, an asset version that is not a plain number, and
  // a valid game whose code archive is wanted (the true below) without a URL for it.
  const Case cases[] = {
      {CorvendPackage("@a/../b", "1", "1", "", CorvendPackageType::Package), std::nullopt,
       "Failed to download bundles: Invalid package id \"@a/../b\""},
      {CorvendPackage("g1", "1x", "1", "", CorvendPackageType::Game), std::nullopt,
       "Failed to download bundles: Invalid asset version of g1 \"1x\""},
      {CorvendPackage("g1", "1", "1", "", CorvendPackageType::Game), std::nullopt,
       "Failed to download bundles: Expected gameCodeZipUrl to exist but was null."},
  };
  server.Set("/game/g1/assets/1/Windows/shared/resources", {Answer::Body, "G"});
  server.Set("/game/g1/assets/1/Windows/shared/scenes", {Answer::Body, "G"});
  for (const Case& c : cases) {
    std::optional<bool> told;
    auto d = downloader->DownloadBundles(server.Base(), {c.package}, std::nullopt, nullptr, c.gameCode, true,
                                         [&](bool ok) { told = ok; });
    EXPECT_FALSE(Wait(d)) << c.error;
    EXPECT_EQ(told, std::optional<bool>(false));
    EXPECT_TRUE(Logged(engine::LogType::Error, c.error)) << c.error;
  }
  // Even the third case, whose bundle files are on offer, sends no GET: the input is checked
  // before any download starts.
  EXPECT_EQ(server.TotalGets(), 0);
  EXPECT_TRUE(fs::is_empty(root));
  // A private file name that climbs out of the cache is refused the same way.
  const CorvendPackage game("g1", "1", "1", "", CorvendPackageType::Game);
  // The code archive is not wanted here, so the absent game code URL is no error and the file name
  // is what fails the call.
  auto d = downloader->DownloadBundles(server.Base(), {game},
                                       std::vector<RemoteBundleFile>{{"../../x", server.Base() + "/x", "g1", "1"}},
                                       nullptr, std::nullopt, false);
  EXPECT_FALSE(Wait(d));
  EXPECT_TRUE(Logged(engine::LogType::Error, "Invalid bundle file name \"../../x\""));
  EXPECT_EQ(server.TotalGets(), 0);
}

TEST_F(BundleDownloaderTest, APhoneAsksBeforeDownloadingAndShowsProgress) {
  engine::Screen::SetHandheld(true);
  // 2400 by 1080 pixels at 400 dpi is 6.0 by 2.7 inches, a diagonal of about 6.6, which the assert
  // below confirms is taken as a phone.
  engine::Screen::SetResolution(2400, 1080, true);
  engine::Screen::SetDpi(400.0f);
  ASSERT_EQ(engine::Screen::deviceForm(), engine::DeviceForm::Phone);
  ServeCore(std::string(5000, 'r'));
  auto* screen = holder->AddComponent<TestLoadingScreen>();
  screen->showContinueButton = true;
  downloader->downloadAccepted = false;
  auto d = downloader->DownloadBundles(server.Base(), {Core()}, std::nullopt, screen, std::nullopt, false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (screen->totalSize < 0 && std::chrono::steady_clock::now() < deadline) Frames(1);
  // 5000 bytes of resources plus the 3 of "SCN", learnt from HEAD requests before any body is
  // fetched.
  EXPECT_EQ(screen->totalSize, 5003);  // the two files' content-length
  Frames(20);
  EXPECT_FALSE(d->isDone());
  EXPECT_EQ(server.TotalGets(), 0);  // waits for consent
  EXPECT_EQ(server.Hits(kCorePath + "shared/resources", "HEAD"), 1);
  downloader->downloadAccepted = true;
  EXPECT_TRUE(Wait(d));
  // Two bundle files and no archive, because downloadCodeZipOnClient is false.
  EXPECT_EQ(server.TotalGets(), 2);

  // A desktop with the same screen downloads at once.
  engine::ResetScreenState();
  fs::remove_all(root / "Packages");
  // Cleared again so that the desktop call cannot pass on the earlier consent; if it did wait for
  // one, Wait would run into its deadline.
  downloader->downloadAccepted = false;
  EXPECT_TRUE(Wait(downloader->DownloadBundles(server.Base(), {Core()}, std::nullopt, screen, std::nullopt, false)));
  EXPECT_EQ(server.TotalGets(), 4);

  // Two downloads, the first halfway through 6,000,000 bytes, the second not reporting.
  downloader->bundleDownloadCount = 2;
  downloader->downloadProgress = {{0, 3.0f}};
  // 3,000,000 bytes at half way estimate 6.0 MB. The second download has no map entry and adds 0
  // received and 0.1 total, hence 3.00/6.10.
  downloader->totalDownload = {{0, BundleDownloader::EstimateTotalMegabytes(3000000, 0.5f)}};
  EXPECT_EQ(downloader->CurrentProgressText(), "Downloading Content (3.00/6.10 MB)");
  EXPECT_FLOAT_EQ(BundleDownloader::EstimateTotalMegabytes(0, 0.0f), 0.1f);
  // 10 bytes would be 0.00001 MB, so the estimate is raised to the minimum; the line above shows
  // the same for a fraction of zero.
  EXPECT_FLOAT_EQ(BundleDownloader::EstimateTotalMegabytes(10, 1.0f), 0.1f);
  EXPECT_EQ(BundleDownloader::MegabytesForLog(1234567), "1.2");
  // Floored, not rounded: 9.99999 tenths become 9, so the log does not say 1.0 before the full
  // megabyte.
  EXPECT_EQ(BundleDownloader::MegabytesForLog(999999), "0.9");
}

TEST_F(BundleDownloaderTest, ASecondCallWaitsForTheFirst) {
  ServeCore();
  std::vector<int> order;
  auto first = downloader->DownloadBundles(server.Base(), {Core()}, std::nullopt, nullptr, std::nullopt, true,
                                           [&](bool) { order.push_back(1); });
  auto second = downloader->DownloadBundles(server.Base(), {Core()}, std::nullopt, nullptr, std::nullopt, true,
                                            [&](bool) { order.push_back(2); });
  // Waiting on the second call alone is enough, as it cannot start before the first has ended.
  EXPECT_TRUE(Wait(second));
  EXPECT_TRUE(first->isDone() && first->result());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // The second found the first one's files and fetched nothing.
  EXPECT_EQ(server.Hits(kCorePath + "shared/resources"), 1);
  EXPECT_EQ(server.Hits(kCoreCode), 1);
}

TEST(RedactUrl, DropsUserInfoQueryAndFragment) {
  // The user info is cut only from the part before the first slash of the path, and the query is
  // dropped even from text that has no scheme.
  const std::pair<const char*, const char*> cases[] = {
      {"https://cdn.example.com/a/b?sig=SECRET&x=1", "https://cdn.example.com/a/b"},
      {"https://user:pw@cdn.example.com/a#frag", "https://cdn.example.com/a"},
      {"http://u@h:8080?q=1", "http://h:8080"},
      {"https://h/p@x/y?z", "https://h/p@x/y"},  // an at sign in the path stays
      {"not a url?secret", "not a url"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RedactUrl(in), out) << in;
}

}  // namespace
}  // namespace corvend::content
