// Profile uploads, error analytics and the log upload through the program's own wiring,
// against a loopback HTTP peer playing the content and analytics services. The network
// side of the profile flow is a recording stand-in for the four messages.
#include "content/startup/diagnostics_wiring.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>
#include <unzip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "content/corvend_package.h"
#include "core/run_core.h"
#include "devconsole/analytics_forwarder.h"
#include "devconsole/analytics_recorder.h"
#include "devconsole/client_folder_uploader.h"
#include "devconsole/dev_console.h"
#include "devconsole/devconsole_registration.h"
#include "devconsole/diagnostics_hooks.h"
#include "devconsole/profile_exporter.h"
#include "platform/engine/application.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/extras/diagnostics.h"
#include "platform/engine/extras/profiler_capture.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/ui/ui_registration.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;
using devconsole::ClientFolderUploader;
using devconsole::CorvendProfileExporter;
using engine::LogType;

// One request as the loopback server received it. Both path and target are kept because the path
// is decoded, while the target is the raw request line with its escapes and query, which the
// encoding checks need.
struct Seen {
  std::string method, path, target, body, authorization, contentType;
};

// What the stand-in network was asked to send.
struct RecordingNetwork final : devconsole::IProfileNetwork {
  // The exporter registers its callbacks here, one set per side. Tests call them directly to play
  // an incoming message, so no connection is needed.
  Handlers server, client;
  std::map<int, std::optional<bool>> players;  // connection -> in the organisation (none: no record)
  // Each outgoing message becomes one line of text in order of sending, so a test can compare the
  // whole traffic, including that nothing more was sent.
  std::vector<std::string> sent;
  std::string requestedPath;
  void RegisterHandlers(bool isServer, Handlers h) override { (isServer ? server : client) = std::move(h); }
  // Ignored, so the stored callbacks remain after an exporter is gone. Tests must call them only
  // while their exporter lives.
  void UnregisterHandlers(bool) override {}
  bool SendStartServerProfile(std::int32_t d, bool c) override {
    sent.push_back("start " + std::to_string(d) + (c ? " deep" : ""));
    return true;
  }
  bool SendUploadRequest(const std::string& location, const std::string& name, std::int64_t size) override {
    // The path is also kept by itself, because a test needs it unchanged to answer the request.
    requestedPath = location;
    sent.push_back("request " + location + " " + name + " " + std::to_string(size));
    return true;
  }
  bool SendUploadResponse(int c, const std::string& location, const std::string& id, const std::string& url) override {
    sent.push_back("response " + std::to_string(c) + " " + location + " " + id + " " + url);
    return true;
  }
  bool SendProfileComplete(int c, const std::string& game, const std::string& artifact) override {
    sent.push_back("complete " + std::to_string(c) + " " + game + " " + artifact);
    return true;
  }
  // Has three outcomes: true for a member, false for an outsider, and no value for a connection
  // without a record. The exporter has to treat the last one as a refusal.
  std::optional<bool> IsInGameOrg(int c) override {
    const auto it = players.find(c);
    return it == players.end() ? std::nullopt : it->second;
  }
  std::string GameId() override { return "game-1"; }
};

// Shares one HTTP server among all tests of the suite and gives each test its own folder, settings
// and recording network. Requests are handled on server threads, so the list of requests and the
// table of replies are used under the mutex.
class DiagnosticsTest : public engine::testing::EngineTest {
 protected:
  // The server starts once for the suite, so its port stays the same for every test. Answers are
  // looked up at request time, which lets a test change them while the server runs.
  static void SetUpTestSuite() {
    server = new httplib::Server();
    // Allows bodies up to 64 shifted left by 20, or 67108864 bytes, so that captures and archives
    // are not turned away by the server for their size.
    server->set_payload_max_length(std::size_t{64} << 20);
    // Takes the lock for itself and frees it on return. The reply handler locks only after calling
    // it, because std::mutex cannot be locked twice by the same thread.
    auto record = [](const httplib::Request& req) {
      std::lock_guard lock(mutex);
      seen.push_back({req.method, req.path, req.target, req.body, req.get_header_value("Authorization"),
                      req.get_header_value("Content-Type")});
    };
    auto reply = [record](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::lock_guard lock(mutex);
      // The raw target is tried before the decoded path, so a route written with escapes matches
      // only a request that really sent them. Without an entry the answer is an empty JSON object
      // with the default success status.
      auto it = replies.find(req.method + " " + req.target);
      if (it == replies.end()) it = replies.find(req.method + " " + req.path);
      if (it == replies.end()) {
        res.set_content("{}", "application/json");
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    };
    server->Post(R"(/.*)", reply);
    server->Put(R"(/.*)", reply);
    server->Get(R"(/.*)", reply);
    // The port must be known before the listening thread starts, because the addresses given to
    // the services are built from it.
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void TearDownTestSuite() {
    // Stop, join, delete, in this order: the listening thread uses the server until its blocking
    // call returns.
    server->stop();
    thread.join();
    delete server;
  }
  static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  void SetUp() override {
    EngineTest::SetUp();
    engine::RegisterUITypes();
    devconsole::RegisterDevConsole();
    {
      std::lock_guard lock(mutex);
      seen.clear();
      replies.clear();
    }
    // The process id in the name keeps parallel runs apart. Leftovers of an earlier process with
    // the same id are deleted before the folders are made.
    folder = fs::temp_directory_path() / ("corvend-diag-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "data");
    fs::create_directories(folder / "cache");
    engine::Application::SetPersistentDataPath((folder / "data").string());
    engine::Application::SetTemporaryCachePath((folder / "cache").string());
    // Both services point at the loopback server under different prefixes, so the path of a
    // request tells which service it was meant for. The dashboard address is only turned into
    // text, never requested.
    services::PlatformSettings s;
    s.contentService = Url("/content");
    s.analyticsService = Url("/analytics");
    s.dashboardArtifacts = "https://dash.example/artifacts";
    services::SetSettingsForTesting(s);
    services::InternalHttpManager::ResetForTesting();
    InstallDiagnostics();
    // The hooks of the test are set after the program's own wiring, so these are the ones in
    // force. They point into the fixture, and TearDown has to clear them before it is destroyed.
    devconsole::DiagnosticsHooks::profileNetwork = &network;
    devconsole::DiagnosticsHooks::isDevelopmentBuild = [this] { return development; };
    CorvendProfileExporter::setScriptProfilerEnabled = [this](bool on) { scriptProfiler.push_back(on); };
    devconsole::AnalyticsRecorder::Reset();
  }
  // Hooks that refer to the fixture are cleared and the settings and role go back to their
  // defaults while the engine is still up. The folder is removed last, after the engine that may
  // write into it has shut down.
  void TearDown() override {
    engine::Profiler::Reset();
    devconsole::DevConsole::Reset();
    devconsole::AnalyticsRecorder::Reset();
    devconsole::DiagnosticsHooks::Reset();
    CorvendProfileExporter::setScriptProfilerEnabled = nullptr;
    services::InternalHttpManager::ResetForTesting();
    services::InternalHttpManager::serverToken = nullptr;
    services::SetSettingsForTesting(services::PlatformSettings());
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    EngineTest::TearDown();
    fs::remove_all(folder);
  }

  CorvendProfileExporter* MakeExporter() {
    // The frame after creation is needed: the callbacks in the recording network are empty until
    // the component's start has run.
    auto* e = engine::SceneObject::Create("CorvendProfileExporter")->AddComponent<CorvendProfileExporter>();
    Frames(1);  // Start: handlers and commands
    return e;
  }
  void Frames(int n, double dt = 0.01) {
    for (int i = 0; i < n; ++i) {
      // Each step also sleeps a real millisecond, because HTTP answers come from other threads and
      // would not arrive if only simulated time moved.
      clock.StepFrame(dt);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Frames until `done` holds (a few seconds at most).
  bool Until(const std::function<bool()>& done) {
    // At most 3000 steps of 0.01 seconds, so up to 30 simulated seconds and at least 3 real ones.
    // The condition is asked once more at the end, so the result describes the state after the
    // last frame.
    for (int i = 0; i < 3000 && !done(); ++i) Frames(1);
    return done();
  }
  // Returns a copy made under the lock, so the caller can look through it while the server goes on
  // recording.
  static std::vector<Seen> Received() {
    std::lock_guard lock(mutex);
    return seen;
  }
  // Filters by the decoded path, so a query string or escapes in the request do not prevent a
  // match.
  static std::vector<Seen> Received(const std::string& method, const std::string& path) {
    std::vector<Seen> out;
    for (const Seen& s : Received())
      if (s.method == method && s.path == path) out.push_back(s);
    return out;
  }
  // Replaces an earlier answer for the same route, which is how a test turns a working service
  // into a failing one halfway through.
  static void Reply(const std::string& route, int status, std::string body) {
    std::lock_guard lock(mutex);
    replies[route] = {status, std::move(body)};
  }
  // Collects the lines of any log type that contain the text. Tests check the number of hits to
  // make sure that a message came exactly once.
  std::vector<std::string> Lines(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& [type, line] : logged)
      if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
  }
  // The id contains a slash and a space on purpose of the checks: it has to travel through the
  // messages unchanged.
  std::string SignedReply(const std::string& path) const {
    return nlohmann::json{{"id", "art/1 x"}, {"url", Url(path)}}.dump();
  }

  // Shared by the suite and touched by server threads, hence static. The exceptions are the
  // members from the folder on, which belong to a single test.
  static inline httplib::Server* server = nullptr;
  static inline std::thread thread;
  static inline int port = 0;
  static inline std::mutex mutex;
  static inline std::vector<Seen> seen;
  static inline std::map<std::string, std::pair<int, std::string>> replies;
  fs::path folder;
  RecordingNetwork network;
  bool development = true;
  // Records each switch of the script profiler in order, so a missing switch-off would show as
  // well as a doubled one.
  std::vector<bool> scriptProfiler;
};

// --- profiles ---

TEST_F(DiagnosticsTest, ServerCaptureOfAnOrganisationMemberIsUploadedAndAnnounced) {
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  services::InternalHttpManager::serverToken = [] { return std::string("server-token"); };
  services::InternalHttpManager::SetAuthToken("server-token");
  Reply("POST /content/artifacts/signed-url", 200, SignedReply("/upload/profile"));
  Reply("PUT /upload/profile", 200, "stored");
  // Connection 7 may profile and 8 may not, while 9, used below, has no record at all.
  network.players = {{7, true}, {8, false}};
  CorvendProfileExporter* exporter = MakeExporter();
  ASSERT_TRUE(network.server.onStartServerProfile);

  // Outside the organisation, without a record, or for too long: nothing starts.
  network.server.onStartServerProfile(8, 1, false);
  network.server.onStartServerProfile(9, 1, false);
  EXPECT_FALSE(exporter->capturing());
  // All three come from the permitted connection, so only the duration can be the reason for the
  // refusal. Each leaves its own log line, which gives the count of 3.
  for (const int refused : {6, -1, 3600}) network.server.onStartServerProfile(7, refused, true);
  EXPECT_FALSE(exporter->capturing());
  EXPECT_EQ(Lines(CorvendProfileExporter::kRefusedDuration).size(), 3u);

  // A duration of 0 is accepted, the lower end of the range, and keeps the test short. The flag
  // asks for call stacks, which is checked later in the file's header flags.
  network.server.onStartServerProfile(7, 0, true);
  ASSERT_TRUE(exporter->capturing());
  EXPECT_EQ(Lines("Starting profiler for 0 seconds. Callstacks = True").size(), 1u);
  network.server.onStartServerProfile(7, 1, false);  // one capture at a time
  EXPECT_EQ(Lines(CorvendProfileExporter::kAlreadyRunning).size(), 1u);
  ASSERT_TRUE(Until([&] { return !Lines("Profile uploaded.").empty(); }));
  EXPECT_FALSE(exporter->capturing());
  EXPECT_FALSE(engine::Profiler::enabled());
  // On at the start and off at the end, once each: neither the refused requests nor the second one
  // during the capture touched the switch.
  EXPECT_EQ(scriptProfiler, (std::vector<bool>{true, false}));  // the plugin followed

  const auto signedUrl = Received("POST", "/content/artifacts/signed-url");
  ASSERT_EQ(signedUrl.size(), 1u);
  EXPECT_EQ(signedUrl[0].authorization, "Bearer server-token");
  // Parsed as an ordered object because the order of the keys is part of the check; the plain JSON
  // type would sort them by name.
  const auto body = nlohmann::ordered_json::parse(signedUrl[0].body);
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "name", "note", "contentType", "contentLength"}));
  EXPECT_EQ(body["type"], "MICRO_PROFILE");
  EXPECT_EQ(body["contentType"], "application/octet-stream");
  const std::string name = body["name"];
  EXPECT_TRUE(name.rfind("Server-Profile-", 0) == 0 && name.ends_with(".raw")) << name;

  const fs::path file = fs::path(CorvendProfileExporter::ProfilesFolder()) / name;
  // Reads the file from disk as raw bytes, to compare it with both the announced length and the
  // uploaded body. All three have to describe the same finished capture.
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body["contentLength"], bytes.size());
  EXPECT_EQ(engine::ProfilerCapture::Parse({bytes.begin(), bytes.end()}).flags,
            engine::ProfilerCapture::kFlagAllocationCallstacks);
  const auto put = Received("PUT", "/upload/profile");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_TRUE(put[0].body == bytes);
  EXPECT_EQ(put[0].authorization, "");  // the signed URL carries its own rights
  EXPECT_EQ(Lines("Upload response: stored").size(), 1u);
  // The only message goes to connection 7, with the game and the id from the signed-URL answer. It
  // is sent after the upload, as the failing case in the next test shows by its absence.
  EXPECT_EQ(network.sent, (std::vector<std::string>{"complete 7 game-1 art/1 x"}));
}

TEST_F(DiagnosticsTest, AFailedPutLogsItsBodyAndAnErrorAndAnnouncesNothing) {
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  services::InternalHttpManager::serverToken = [] { return std::string("server-token"); };
  services::InternalHttpManager::SetAuthToken("server-token");
  // Getting the address works here and only the upload itself is refused, so the failure is placed
  // in the second step.
  Reply("POST /content/artifacts/signed-url", 200, SignedReply("/upload/refused"));
  Reply("PUT /upload/refused", 500, "disk full");
  network.players = {{7, true}};
  MakeExporter();
  network.server.onStartServerProfile(7, 0, false);
  ASSERT_TRUE(Until([&] { return !Lines("Profile upload failed").empty(); }));
  // A few frames more, so that a completion message sent late would still be caught by the checks
  // below.
  Frames(5);
  EXPECT_EQ(Lines("Upload response: disk full").size(), 1u);
  EXPECT_TRUE(Lines("Profile uploaded.").empty());
  EXPECT_TRUE(network.sent.empty());

  // A refused signed URL: the failure reaches the log, and no upload starts.
  Reply("POST /content/artifacts/signed-url", 500, "no");
  network.server.onStartServerProfile(7, 0, false);
  ASSERT_TRUE(Until([&] { return !Lines("Unable to get upload URL for profile.").empty(); }));
  // The count is still the one upload from the first part. Without an address the second capture
  // has nowhere to go.
  EXPECT_EQ(Received("PUT", "/upload/refused").size(), 1u);
}

TEST_F(DiagnosticsTest, ServerAsksAnUploadUrlOnlyForMembers) {
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  services::InternalHttpManager::serverToken = [] { return std::string("server-token"); };
  services::InternalHttpManager::SetAuthToken("server-token");
  Reply("POST /content/artifacts/signed-url", 200, SignedReply("/upload/client"));
  network.players = {{7, true}, {8, false}};
  MakeExporter();
  // The outsider asks first. If its request were let through, its answer would be among the
  // messages and a second request for an address would be on record.
  network.server.onUploadRequest(8, "/p/x.raw", "x.raw", 10);
  network.server.onUploadRequest(7, "/p/y.raw", "y.raw", 12);
  ASSERT_TRUE(Until([&] { return !network.sent.empty(); }));
  // The answer repeats the path the client named, because the client uses it to find out which of
  // its captures the address belongs to.
  EXPECT_EQ(network.sent, (std::vector<std::string>{"response 7 /p/y.raw art/1 x " + Url("/upload/client")}));
  const auto asked = Received("POST", "/content/artifacts/signed-url");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(asked[0].body)["name"], "y.raw");
}

TEST_F(DiagnosticsTest, ClientCommandsCaptureLocallyAndUploadOnlyWhatTheyAnnounced) {
  services::InternalHttpManager::SetAuthToken("user-token");
  Reply("PUT /upload/mine", 200, "ok");
  CorvendProfileExporter* exporter = MakeExporter();
  // Refused durations, an unknown context, and a non-development build.
  for (const char* line : {"profile client 6", "profile client -1", "deepprofile foo 3"})
    devconsole::DevConsole::RunCommand(line);
  // Only 6 and -1 count as refused durations. The unknown context is turned down in another way
  // and leaves no such line.
  EXPECT_EQ(Lines(CorvendProfileExporter::kRefusedDuration).size(), 2u);
  // The same command that is valid otherwise is refused while the build does not count as a
  // development one. The hook reads this member at each call, so changing it takes effect at once.
  development = false;
  devconsole::DevConsole::RunCommand("profile Client 3");
  EXPECT_EQ(Lines("debug mode is not enabled").size(), 1u);
  EXPECT_FALSE(exporter->capturing());
  development = true;

  // A leftover file of the same name is emptied first: the capture holds only records.
  devconsole::DevConsole::RunCommand("profile CLIENT 0");
  // The capital letters show that the context is compared without regard to case. On a client the
  // capture is local, and the first message goes out when the file is there.
  ASSERT_TRUE(exporter->capturing());
  ASSERT_TRUE(Until([&] { return !network.sent.empty(); }));
  // rfind with position 0 only looks at the very start of the string, which makes it a prefix
  // test.
  ASSERT_EQ(network.sent[0].rfind("request ", 0), 0u) << network.sent[0];
  const std::string path = network.requestedPath;
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(CorvendProfileExporter::ProfilesFolder()));
  EXPECT_TRUE(fs::path(path).filename().string().rfind("Client-Profile-", 0) == 0);
  EXPECT_NO_THROW(engine::ProfilerCapture::ReadFile(path));

  // A path it never announced, or a second answer for the same path, uploads nothing.
  network.client.onUploadResponse("/etc/passwd", "id", Url("/upload/mine"));
  // This is the one answer that may upload. It uses up the announced path, so the identical call
  // after it finds nothing pending.
  network.client.onUploadResponse(path, "id-1", Url("/upload/mine"));
  network.client.onUploadResponse(path, "id-1", Url("/upload/mine"));
  ASSERT_TRUE(Until([&] { return !Lines("Profile uploaded.").empty(); }));
  Frames(5);
  // Exactly one upload for three answers. The frames before it leave time for a wrongly started
  // second one to arrive.
  ASSERT_EQ(Received("PUT", "/upload/mine").size(), 1u);
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(Received("PUT", "/upload/mine")[0].body ==
              std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  EXPECT_EQ(network.sent.size(), 1u);  // a client announces nothing
}

TEST_F(DiagnosticsTest, CompletionLinksAreLookedUpOnlyForThisClientsPendingProfile) {
  services::InternalHttpManager::SetAuthToken("user-token");
  // The artifact id is a/../b?x, and each slash and the question mark has to be escaped. Sent as
  // it is, the dots would change the path and everything after the question mark would become a
  // query.
  Reply("GET /content/artifacts/artifact-id/a%2F..%2Fb%3Fx", 200, R"({"url":"https://dl.example/p.raw"})");
  MakeExporter();
  network.client.onProfileComplete("game-1", "a/../b?x");  // nothing was asked
  // Twenty frames without a single request show that an unasked completion message is ignored and
  // not merely slow.
  Frames(20);
  EXPECT_TRUE(Received().empty());

  devconsole::DevConsole::RunCommand("deepprofile server 2");
  EXPECT_EQ(network.sent, (std::vector<std::string>{"start 2 deep"}));
  EXPECT_EQ(Lines("Starting a server profile, view server console to monitor progress.").size(), 1u);
  // The same message as before now leads to a lookup, since the command above marked a profile as
  // pending.
  network.client.onProfileComplete("game-1", "a/../b?x");
  ASSERT_TRUE(Until([&] { return engine::Clipboard::text() == "https://dl.example/p.raw"; }));
  const auto get = Received();
  // The unasked message at the start left nothing behind, so this lookup is the only request of
  // the test so far.
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(get[0].target, "/content/artifacts/artifact-id/a%2F..%2Fb%3Fx");
  EXPECT_EQ(get[0].authorization, "Bearer user-token");
  EXPECT_EQ(Lines("Profile uploaded:\n<a href=\"https://dl.example/p.raw\">https://dl.example/p.raw</a>\n"
                  "(copied to your clipboard)")
                .size(),
            1u);

  // A failed lookup gives the dashboard's page, the game id a query value.
  Reply("GET /content/artifacts/artifact-id/missing", 404, "no such artifact");
  devconsole::DevConsole::RunCommand("profile server 1");
  network.client.onProfileComplete("g&1 x", "missing");
  // In the query value the ampersand becomes %26 and the space %20, so g&1 x arrives as one value.
  // An unescaped ampersand would start a second parameter.
  const std::string dashboard = "https://dash.example/artifacts?activeGame=g%261%20x";
  // The clipboard still holds the address from the first half, so waiting for the new text shows
  // that the fallback replaced it.
  ASSERT_TRUE(Until([&] { return engine::Clipboard::text() == dashboard; }));
  EXPECT_EQ(Lines("Profile Uploaded:\n<a href=\"" + dashboard + "\">" + dashboard + "</a>").size(), 1u);
}

TEST_F(DiagnosticsTest, ProfileFileNamesAndProgressFigures) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 124 and 4 stand for May 2024, which the
  // names show as 05 and 2024.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 1;
  t.tm_min = 4;
  t.tm_sec = 5;
  struct Case {
    int hour;
    const char* name;
  } cases[] = {{0, "Client-Profile-05-01-2024 12.04.05.raw"},
               {9, "Client-Profile-05-01-2024 9.04.05.raw"},
               {13, "Client-Profile-05-01-2024 1.04.05.raw"}};
  // The hour is on a twelve-hour clock without a leading zero: 0 becomes 12, 9 stays 9 and 13
  // becomes 1. Minutes and seconds are padded, so 4 and 5 read 04.05.
  for (const Case& c : cases) {
    t.tm_hour = c.hour;
    EXPECT_EQ(CorvendProfileExporter::FileName(false, t), c.name);
  }
  EXPECT_EQ(CorvendProfileExporter::FileName(true, t).rfind("Server-Profile-", 0), 0u);
  // Percentages always show two decimals and keep the zero before the point.
  EXPECT_EQ(CorvendProfileExporter::FormatPercent(5.5), "5.50");
  EXPECT_EQ(CorvendProfileExporter::FormatPercent(0), "0.00");
  // Seconds drop the zero before the point, unlike the percentages, so 0.5 reads .50. The third
  // decimal is rounded into the second: 12.345 gives 12.35.
  EXPECT_EQ(CorvendProfileExporter::FormatSeconds(0.5), ".50");
  EXPECT_EQ(CorvendProfileExporter::FormatSeconds(12.345), "12.35");
}

// --- error analytics ---

StartupConfig Game() {
  // A game with different asset and publish versions, so a test can tell which of them was sent.
  // The first package is the game itself and the other two are its dependencies.
  StartupConfig c;
  c.GameBundleId = "game-1";
  c.GameAssetVersion = "asset-7";
  c.GamePublishVersion = "pub-3";
  c.packages = {{"game-1", "a", "c", "pub-3", true}, {"@Vorn/Core", "a", "c", "41"}, {"@Vorn/Extra", "a", "c", "2"}};
  return c;
}

TEST_F(DiagnosticsTest, RecorderKeepsTheLast100ErrorsOfAStoredGameOnly) {
  using devconsole::AnalyticsRecorder;
  // No game is stored yet, so this error must be dropped and must not turn up in the batch later.
  AnalyticsRecorder::RecordLogMessageToAnalytics("before", "", LogType::Error);
  EXPECT_FALSE(AnalyticsRecorder::GetAndClearErrors().has_value());
  AnalyticsRecorder::InitGame(Game());
  // 150 errors go into a buffer of 100, so the first 50 fall out and e50 is the oldest one left.
  for (int i = 0; i < 150; ++i) AnalyticsRecorder::RecordLogMessageToAnalytics("e" + std::to_string(i), "s", LogType::Error);
  // This is the newest message, yet the batch ends with e149: a message of the exception type is
  // not recorded by this call.
  AnalyticsRecorder::RecordLogMessageToAnalytics("thrown", "", LogType::Exception);
  auto batch = AnalyticsRecorder::GetAndClearErrors();
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->size(), 100u);
  EXPECT_EQ(batch->front().message, "e50");
  EXPECT_EQ(batch->back().message, "e149");
  // Taking the batch empties the buffer, and an empty buffer gives no value at all instead of an
  // empty list.
  EXPECT_FALSE(AnalyticsRecorder::GetAndClearErrors().has_value());  // taken
}

TEST_F(DiagnosticsTest, ForwarderSendsClientAndServerBatchesOnItsSchedule) {
  // One row per role. A null player version stands for the build's hash, which is known only at
  // run time and is fetched in the loop.
  struct Case {
    core::RunCore::Role role;
    const char* path;
    std::vector<std::string> keys;
    const char* gameVersion;
    const char* playerVersion;
  } cases[] = {
      {core::RunCore::Role::Client, "/analytics/ingest/client",
       {"gameId", "gameVersionId", "serverId", "playerVersionId", "activePackages", "errors"}, "pub-3", "16"},
      {core::RunCore::Role::DedicatedServer, "/analytics/ingest/gameserver",
       {"gameVersionId", "playerVersionId", "activePackages", "errors"}, "asset-7",
       nullptr /* the build hash */},
  };
  // The two roles differ in address, in fields and in the version they report: the client sends
  // the publish version pub-3 and includes game and server ids, the server sends the asset version
  // asset-7 without them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    core::RunCore::SetProcessRole(c.role);
    services::InternalHttpManager::SetAuthToken("token");
    devconsole::AnalyticsRecorder::InitGame(Game());
    auto* forwarder = engine::SceneObject::Create("AnalyticsForwarder")->AddComponent<devconsole::AnalyticsForwarder>();
    Frames(1);
    // The delay is drawn anew for each round, so the test reads the one actually chosen and only
    // checks its limits of 10 and 15 seconds.
    const float wait = forwarder->lastWait();
    EXPECT_GE(wait, 10.0f);
    EXPECT_LE(wait, 15.0f);
    devconsole::AnalyticsRecorder::RecordLogMessageToAnalytics("broke", "at f", LogType::Error);
    // Recorded like the error before it but with a lower severity, so it must be missing from the
    // batch, which holds one entry.
    devconsole::AnalyticsRecorder::RecordLogMessageToAnalytics("just a warning", "", LogType::Warning);
    // Steps of 0.1 seconds up to about half a second before the send is due. For a wait of 12.3
    // seconds that is 123 - 5 = 118 steps, or 11.8 seconds.
    Frames(static_cast<int>(wait * 10) - 5, 0.1);  // not yet
    EXPECT_TRUE(Received("POST", c.path).empty());
    ASSERT_TRUE(Until([&] { return !Received("POST", c.path).empty(); }));
    const auto body = nlohmann::ordered_json::parse(Received("POST", c.path)[0].body);
    std::vector<std::string> keys;
    for (const auto& [k, v] : body.items()) keys.push_back(k);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(body["gameVersionId"], c.gameVersion);
    if (c.playerVersion != nullptr) {
      EXPECT_EQ(body["playerVersionId"], c.playerVersion);
      EXPECT_EQ(body["gameId"], "game-1");
    } else {
      EXPECT_EQ(body["playerVersionId"], CorvendVersion::GetVersionHash());
    }
    // The game's own package is left out of the list; only the two dependencies are reported, in
    // their stored order.
    EXPECT_EQ(body["activePackages"],
              nlohmann::json::parse(R"([{"name":"@Vorn/Core","version":"41"},{"name":"@Vorn/Extra","version":"2"}])"));
    ASSERT_EQ(body["errors"].size(), 1u);
    EXPECT_EQ(body["errors"][0]["message"], "broke");
    EXPECT_EQ(body["errors"][0]["stackTrace"], "at f");
    EXPECT_TRUE(forwarder->isScheduled);  // the next call is on its way
    // Nothing buffered: the next round sends nothing.
    Frames(160, 0.1);
    // 160 steps of 0.1 seconds are 16 seconds, more than the longest possible wait, so another
    // round has certainly come due. It found an empty buffer and made no request.
    EXPECT_EQ(Received("POST", c.path).size(), 1u);
    // The forwarder of this role goes before the next row, otherwise it would keep sending on its
    // own schedule beside the new one. The recorder is emptied for the same reason.
    engine::EngineObject::DestroyImmediate(forwarder->sceneObject());
    devconsole::AnalyticsRecorder::Reset();
  }
}

TEST_F(DiagnosticsTest, AFailedAnalyticsPostIsAWarningAndTheScheduleGoesOn) {
  Reply("POST /analytics/ingest/client", 503, "busy");
  services::InternalHttpManager::SetAuthToken("token");
  devconsole::AnalyticsRecorder::InitGame(Game());
  auto* forwarder = engine::SceneObject::Create("AnalyticsForwarder")->AddComponent<devconsole::AnalyticsForwarder>();
  devconsole::AnalyticsRecorder::RecordLogMessageToAnalytics("one", "", LogType::Error);
  // Called directly instead of waiting for the schedule. The flag is set by the time the call
  // returns, although the request runs in the background.
  forwarder->SendMessages();
  EXPECT_TRUE(forwarder->isAlreadySending->load());
  devconsole::AnalyticsRecorder::RecordLogMessageToAnalytics("two", "", LogType::Error);
  forwarder->SendMessages();  // in flight: the buffer is left alone
  ASSERT_TRUE(Until([&] { return !forwarder->isAlreadySending->load(); }));
  EXPECT_EQ(Lines(std::string(devconsole::AnalyticsForwarder::kFailedToSend) + "busy").size(), 1u);
  // The one error left is the second. The failed batch is not put back into the buffer, and the
  // call made during the request did not take anything out of it.
  EXPECT_EQ(devconsole::AnalyticsRecorder::errors().size(), 1u);
  EXPECT_TRUE(forwarder->isScheduled);
}

// --- the log upload ---

class LogUploadTest : public DiagnosticsTest {
 protected:
  // The base comes first because it creates the data folder in which the log file is opened. The
  // default answer for the signed address leads to a working upload, and tests that need a failure
  // replace it.
  void SetUp() override {
    DiagnosticsTest::SetUp();
    logs = folder / "data";
    ASSERT_TRUE(engine::Debug::StartLogFile((logs / "Player.log").string()));
    uploader = engine::SceneObject::Create("ClientFolderUploader")->AddComponent<ClientFolderUploader>();
    Reply("POST /content/artifacts/platform/signed-url", 200, SignedReply("/upload/logs"));
  }
  void TearDown() override {
    // The log file is closed before the base deletes the folder it lies in.
    engine::Debug::StopLogFile();
    DiagnosticsTest::TearDown();
  }
  // True for either outcome, so a wait also ends when an upload fails and the test can report
  // which it was. It looks at all lines captured so far, so a second upload needs the capture
  // cleared or a count of its own.
  bool Finished() const {
    return !Lines("[ClientFolderUploader] Upload completed successfully").empty() ||
           !Lines("[ClientFolderUploader] Upload failed").empty();
  }
  // Unpacks an uploaded archive into a map from entry name to content. The unzip library opens
  // files by name, so the bytes take a detour through a temporary file.
  static std::map<std::string, std::string> Entries(const std::string& zip) {
    fs::path file = fs::temp_directory_path() / ("corvend-diag-zip-" + std::to_string(getpid()) + ".zip");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is opened again for reading.
    std::ofstream(file, std::ios::binary) << zip;
    std::map<std::string, std::string> out;
    unzFile z = unzOpen64(file.string().c_str());
    // An archive that cannot be opened gives a null handle. The loop is then never entered and the
    // map stays empty, so the caller's check of the number of entries fails cleanly.
    for (int r = z != nullptr ? unzGoToFirstFile(z) : UNZ_END_OF_LIST_OF_FILE; r == UNZ_OK; r = unzGoToNextFile(z)) {
      char name[256];
      unz_file_info64 info{};
      unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0);
      // The buffer gets the uncompressed size from the entry's header, so a single read can take
      // the whole content.
      std::string data(info.uncompressed_size, '\0');
      unzOpenCurrentFile(z);
      unzReadCurrentFile(z, data.data(), static_cast<unsigned>(data.size()));
      unzCloseCurrentFile(z);
      out[name] = data;
    }
    if (z != nullptr) unzClose(z);
    fs::remove(file);
    return out;
  }
  fs::path logs;
  ClientFolderUploader* uploader = nullptr;
};

TEST_F(LogUploadTest, ArchivesTheLogFilesThatExist) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> entries;  // in the archive, in order of the lines
  } cases[] = {
      {{"Player.log", "Player-prev.log", "Editor.log", "Editor-prev.log"},
       {"Player.log", "Player-prev.log", "Editor.log", "Editor-prev.log"}},
      {{"Player-prev.log"}, {"Player-prev.log"}},
      {{}, {}},
  };
  // The fixture keeps Player.log open, and that would make the file exist in every row.
  engine::Debug::StopLogFile();  // the table decides which files exist
  int uploads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.size());
    for (const char* f : {"Player.log", "Player-prev.log", "Editor.log", "Editor-prev.log", "Player-cur.log"})
      fs::remove(logs / f);
    // Each file names itself in its content, so an archive that mixed up two files would be
    // noticed.
    for (const std::string& f : c.files) std::ofstream(logs / f) << "lines of " << f << "\n";
    logged.clear();
    // Moves the last upload far into the past, so the ten-second gate does not hold back the next
    // row.
    uploader->timeOfLastUpload = -100;
    uploader->ButtonClick();
    ASSERT_TRUE(Until([&] { return Finished(); }));
    std::vector<std::string> adding;
    // Adding and its space are 7 characters, so the cut leaves the bare file name and the list can
    // be compared in order.
    for (const std::string& line : Lines("[ClientFolderUploader] Adding ")) adding.push_back(line.substr(line.find("Adding ") + 7));
    EXPECT_EQ(adding, c.entries);
    EXPECT_EQ(Lines("Upload completed successfully").size(), 1u);
    if (c.entries.empty()) {
      // With no log file at all the upload still reports success, but asks for no address. The
      // request count therefore stays at that of the earlier rows.
      EXPECT_EQ(Received("POST", "/content/artifacts/platform/signed-url").size(), static_cast<std::size_t>(uploads));
      continue;
    }
    ++uploads;
    const auto put = Received("PUT", "/upload/logs");
    // Requests of earlier rows are not cleared, so the total has to match the running count and
    // the newest one is the last.
    ASSERT_EQ(put.size(), static_cast<std::size_t>(uploads));
    EXPECT_EQ(put.back().contentType, "application/zip");
    const auto entries = Entries(put.back().body);
    ASSERT_EQ(entries.size(), c.entries.size());
    for (const std::string& e : c.entries) EXPECT_EQ(entries.at(e), "lines of " + e + "\n");
    const auto asked = Received("POST", "/content/artifacts/platform/signed-url").back();
    // Compares the whole text, which fixes the order of the keys too. The announced length must
    // equal the size of the archive that was then uploaded.
    EXPECT_EQ(asked.body, nlohmann::ordered_json({{"type", "CLIENT_DEBUG_ARCHIVE"},
                                                  {"name", "PlayerLogs.zip"},
                                                  {"contentType", "application/zip"},
                                                  {"contentLength", put.back().body.size()}})
                              .dump());
    EXPECT_EQ(asked.authorization, "");  // nobody is signed in
    // Only "Player.log" and "Editor.log" get a copy; every temporary file is gone.
    EXPECT_FALSE(fs::exists(logs / "Player-cur.log"));
    EXPECT_FALSE(fs::exists(logs / "Editor-cur.log"));
    EXPECT_FALSE(fs::exists(folder / "cache" / "logs.zip"));
  }
}

TEST_F(LogUploadTest, TheTenSecondGateCountsFromTheLastStart) {
  services::InternalHttpManager::SetAuthToken("user-token");
  engine::Debug::Log("something to upload");
  uploader->ButtonClick();  // at start-up: -10 is 10 s ago
  ASSERT_TRUE(Until([&] { return Finished(); }));
  EXPECT_EQ(Received("POST", "/content/artifacts/platform/signed-url")[0].authorization, "Bearer user-token");
  // A second press right after the first upload has finished is still refused, which shows that
  // the gate depends on time and not just on an upload being under way.
  uploader->ButtonClick();
  EXPECT_EQ(Lines("Upload already in progress or too soon after last upload").size(), 1u);
  // 1001 steps of 0.01 seconds make 10.01 seconds, just past the gate.
  Frames(1001, 0.01);  // ten seconds of unscaled time later
  uploader->ButtonClick();
  // The capture is not cleared between the uploads, so the first success is still in it and the
  // second one brings the count to 2.
  ASSERT_TRUE(Until([&] { return Lines("Upload completed successfully").size() == 2; }));
  EXPECT_EQ(Received("PUT", "/upload/logs").size(), 2u);
}

TEST_F(LogUploadTest, RefusedSignedUrlAndRefusedPutFailTheUpload) {
  engine::Debug::Log("a line");
  Reply("POST /content/artifacts/platform/signed-url", 403, "forbidden");
  uploader->ButtonClick();
  ASSERT_TRUE(Until([&] { return Finished(); }));
  // One refusal gives three lines: the status with the body, the result of the upload, and the
  // error that ended the process. Each has to appear once.
  EXPECT_EQ(Lines("[ClientFolderUploader] Error response from server: 403 - forbidden").size(), 1u);
  EXPECT_EQ(Lines("[ClientFolderUploader] Upload failed: Failed to get signed URL: forbidden").size(), 1u);
  EXPECT_EQ(Lines("[ClientFolderUploader] Error during upload process: Failed to get signed URL: forbidden").size(), 1u);
  EXPECT_TRUE(fs::exists(logs / "Player-cur.log"));  // kept until the next upload
  EXPECT_TRUE(fs::exists(folder / "cache" / "logs.zip"));

  // Without this the failure lines of the first part would make Finished true at once, before the
  // second upload had run.
  logged.clear();
  Reply("POST /content/artifacts/platform/signed-url", 200, SignedReply("/upload/refused"));
  Reply("PUT /upload/refused", 500, "full");
  uploader->timeOfLastUpload = -100;
  uploader->ButtonClick();
  ASSERT_TRUE(Until([&] { return Finished(); }));
  // Now the address is granted and the upload itself is refused. The failure message is the bare
  // body, without the signed-URL prefix of the first part.
  EXPECT_EQ(Lines("[ClientFolderUploader] Error response from server: 500 - full").size(), 1u);
  EXPECT_EQ(Lines("[ClientFolderUploader] Upload failed: full").size(), 1u);
  EXPECT_FALSE(fs::exists(logs / "Player-cur.log"));  // deleted before the failure
  // The temporary files are gone here, unlike after the refused address: by the time the upload is
  // answered they are no longer needed.
  EXPECT_FALSE(fs::exists(folder / "cache" / "logs.zip"));
}

}  // namespace
}  // namespace corvend::content
