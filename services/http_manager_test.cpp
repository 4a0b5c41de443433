// The HTTP verbs and the token-carrying calls against a recording HTTP peer on loopback.
#include "services/http_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/run_core.h"
#include "platform/engine/detail/engine_test_support.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"
#include "services/service_clients.h"
#include "services/testing/test_certificates.h"

namespace corvend::services {
namespace {

struct Seen {
  std::string method, path, query, body;
  httplib::Headers headers;
  std::string target;  // as sent, before the peer decodes it
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string("<none>") : it->second;
  }
};

// One peer serves the whole suite from its own thread, so the server, port and record are static.
// The mutex guards `seen`, which the handler fills while the test thread reads it.
class HttpTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() {
    server = new httplib::Server();
    auto handler = [](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        Seen s{req.method, req.path, {}, req.body, req.headers, req.target};
        // Rebuilt from the parameters the peer has already decoded; `target` keeps the raw form
        // for tests that care about the encoding.
        for (const auto& [k, v] : req.params) s.query += (s.query.empty() ? "" : "&") + k + "=" + v;
        seen.push_back(std::move(s));
      }
      if (req.path.starts_with("/status/")) {
        // "/status/" is 8 characters long, so "/status/404" leaves "404", which serves as both the
        // status and the end of the body text.
        res.status = std::stoi(req.path.substr(8));
        res.set_content("body-" + req.path.substr(8), "text/plain");
      } else if (req.path == "/content/hop") {  // to the same peer under another host name
        res.set_redirect("http://localhost:" + std::to_string(port) + "/landed");
      } else if (req.path == "/big") {
        // Four times the 1024-byte limit that SetUp configures.
        res.set_content(std::string(4096, 'x'), "text/plain");
      } else {
        res.set_header("X-Reply", "yes");
        res.set_content("ok", "text/plain");
      }
    };
    const char* any = R"(/.*)";
    server->Get(any, handler);
    server->Post(any, handler);
    server->Put(any, handler);
    server->Patch(any, handler);
    server->Delete(any, handler);
    // Binding comes before the thread starts, so the port is known to Url() and to the redirect.
    // The wait below keeps the first test from calling a peer that does not listen yet.
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void TearDownTestSuite() {
    // stop() makes listen_after_bind return, without which join would wait forever; the server may
    // be deleted once its thread is gone.
    server->stop();
    thread.join();
    delete server;
  }
  void SetUp() override {
    EngineTest::SetUp();
    {
      std::lock_guard lock(mutex);
      seen.clear();
    }
    // analyticsService is left unset on purpose: the service client test expects a call that needs
    // it to fail and name it.
    PlatformSettings s;
    s.contentService = Url("/content");
    s.gameCoordinator = Url("/game-coordinator");
    s.maxBodyBytes = 1024;
    SetSettingsForTesting(s);
    // The token and gate state of InternalHttpManager outlive a test, so a token left by an
    // earlier one would open the gate for calls that are meant to wait.
    InternalHttpManager::ResetForTesting();
    HttpManager::SetLoggingEnabled(false);
    core::RunCore::SetInternal(false);
  }
  // Puts the process-wide settings, token state, logging and internal flag back, so that later
  // suites in the same binary do not inherit them.
  void TearDown() override {
    SetSettingsForTesting(PlatformSettings());
    InternalHttpManager::ResetForTesting();
    HttpManager::SetLoggingEnabled(false);
    core::RunCore::SetInternal(false);
    EngineTest::TearDown();
  }
  static std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // Calls move forward when the engine's clock steps, while the peer answers in real time. Each
  // round therefore does both: a frame for the polling and a short sleep for the network.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) {
      clock.StepFrame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Gives up after 1000 frames, at least two seconds of sleep, so a stuck call fails the test
  // instead of hanging it. The response is returned by value because the call is often a
  // temporary. `call` must not be null.
  HttpResponse Finish(const Ref<HttpCall>& call) {
    for (int i = 0; i < 1000 && !call->isDone(); ++i) Frames(1);
    EXPECT_TRUE(call->isDone());
    return call->response();
  }
  // Returns a copy taken under the lock, so a test can inspect it while the peer's thread goes on
  // recording.
  static std::vector<Seen> Received() {
    std::lock_guard lock(mutex);
    return seen;
  }

  static inline httplib::Server* server = nullptr;
  static inline std::thread thread;
  static inline int port = 0;
  static inline std::mutex mutex;
  static inline std::vector<Seen> seen;
};

// The 304 rows show the difference between the verbs: GET takes any answer below 400 as success,
// the others need 200 to 299. Both keep the status.
TEST_F(HttpTest, EachVerbKeepsItsSuccessRule) {
  struct Case {
    const char* method;
    const char* path;
    bool success;
    int status;
    const char* text;  // data on success, error otherwise
  } cases[] = {
      {"GET", "/status/404", false, 404, "body-404"},  {"POST", "/status/404", false, 404, "body-404"},
      {"GET", "/status/304", true, 304, ""},           {"POST", "/status/304", false, 304, ""},
      {"GET", "/status/204", true, 204, ""},           {"PATCH", "/status/500", false, 500, "body-500"},
      {"DELETE", "/status/202", true, 202, "body-202"}, {"PUT", "/ok", true, 200, "ok"},
  };
  for (const Case& c : cases) {
    HttpRequestData request;
    request.method = c.method;
    request.url = Url(c.path);
    const HttpResponse r = Finish(HttpManager::Send(request));
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(r.success, c.success);
    EXPECT_EQ(r.statusCode, c.status);
    // Headers are expected on failures too, because in every row the peer has answered.
    ASSERT_TRUE(r.headers.has_value());
    if (c.success) {
      ASSERT_TRUE(r.data.has_value());
      // 204 and 304 answers carry no body, so the text column is not compared for them, here or in
      // the failure branch.
      if (c.status != 304 && c.status != 204) {
        EXPECT_EQ(*r.data, c.text);
      }
      EXPECT_FALSE(r.error.has_value());
    } else {
      ASSERT_TRUE(r.error.has_value());
      if (c.status != 304) {
        EXPECT_EQ(*r.error, c.text);
      }
      EXPECT_FALSE(r.data.has_value());
    }
  }
  const HttpResponse ok = Finish(HttpManager::GetAsync(Url("/ok")));
  EXPECT_EQ(ok.GetHeader("X-Reply"), "yes");
  // A missing name throws instead of giving an empty string, which could be a real header value.
  EXPECT_THROW(ok.GetHeader("X-Missing"), std::out_of_range);
}

TEST_F(HttpTest, TransportFailuresHaveNoStatusAndLogWithoutTheQuery) {
  HttpManager::SetLoggingEnabled(true);
  // The test counts on nothing listening on loopback port 1, so the connection fails without any
  // peer to answer.
  const std::string dead = "http://127.0.0.1:1/upload?signature=s3cret";
  const HttpResponse get = Finish(HttpManager::GetAsync(dead));
  EXPECT_FALSE(get.success);
  EXPECT_EQ(get.statusCode, 0);
  EXPECT_TRUE(get.error.has_value());
  // Logging is on, so an empty log here comes from the GET branch of Poll, which has no log call,
  // and not from the switch.
  EXPECT_TRUE(logged.empty()) << "GET never logs";
  const HttpResponse post = Finish(HttpManager::PostAsync(dead, "{}"));
  EXPECT_FALSE(post.success);
  EXPECT_EQ(post.statusCode, 0);
  EXPECT_FALSE(post.headers.has_value());
  EXPECT_TRUE(post.error.has_value() && !post.error->empty());
  // The POST does log, with the URL cut at "?" by LogSafeUrl; the loop below makes sure the
  // query's value is in no line at all.
  ASSERT_TRUE(Logged(engine::LogType::Error, "http://127.0.0.1:1/upload"));
  for (const auto& line : logged) EXPECT_EQ(line.second.find("s3cret"), std::string::npos) << line.second;
}

TEST_F(HttpTest, EmptyBodiesGoAsJsonWithoutABodyAndAGivenTypeWins) {
  // DELETE is left out because it gets no default content type.
  for (const char* method : {"POST", "PUT", "PATCH"}) {
    HttpRequestData request;
    request.method = method;
    request.url = Url("/echo");
    request.hasBody = true;
    EXPECT_TRUE(Finish(HttpManager::Send(request)).success) << method;
  }
  // The trailing "," in the header string adds no item. The body "a=b" is sent as it is, though it
  // looks like a header item.
  Finish(HttpManager::PostAsync(Url("/typed"), "a=b", "Content-Type=application/x-www-form-urlencoded,X-One=1,"));
  const auto got = Received();
  // Each call is finished before the next one is sent, so the record is in call order: three empty
  // bodies, then the typed one.
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].Header("Content-Type"), "application/json") << got[i].method;
    EXPECT_TRUE(got[i].body.empty()) << got[i].method;
  }
  EXPECT_EQ(got[3].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got[3].Header("X-One"), "1");
  EXPECT_EQ(got[3].body, "a=b");
}

TEST_F(HttpTest, BadHeaderStringsFailTheCallAndSendNothing) {
  // "X-A=1,x-a=2" is a repeat because case is ignored, and the reserved x-vornproxy-host is
  // refused in lower case as well.
  for (const char* headers : {"X-A=1\r\nX-Evil: 1", "Host=evil", "X-A=1,x-a=2", "bad name=1", "x-vornproxy-host=a"}) {
    const HttpResponse r = Finish(HttpManager::GetAsync(Url("/ok"), headers));
    EXPECT_FALSE(r.success) << headers;
    EXPECT_EQ(r.statusCode, 0);
    EXPECT_TRUE(r.error.has_value());
  }
  // Start parses the header string before it creates a WebRequest, so a refusal leaves no trace at
  // the peer.
  EXPECT_TRUE(Received().empty());
}

// The two directions fail at different points. The 4096-byte answer is requested and then rejected
// by the download limit; the 2000-byte upload is over 1024 in Start and goes nowhere, hence one
// recorded request.
TEST_F(HttpTest, BodiesPastTheLimitFail) {
  const HttpResponse big = Finish(HttpManager::GetAsync(Url("/big")));
  EXPECT_FALSE(big.success);
  EXPECT_NE(big.error->find("limit"), std::string::npos);
  const HttpResponse upload = Finish(HttpManager::PostAsync(Url("/up"), std::string(2000, 'y')));
  EXPECT_FALSE(upload.success);
  EXPECT_NE(upload.error->find("limit"), std::string::npos);
  EXPECT_EQ(Received().size(), 1u) << "the oversized upload is never sent";
}

// A plain TEST, as matching a URL against a list needs neither peer nor settings. A base must
// match in scheme, host and port, and its path must end where a segment ends: "/content/images/1"
// fits "/content", "/contentx" does not. Host case and a written-out default port make no
// difference.
TEST(ServiceUrlTest, TheBearerGoesOnlyToServiceUrlsAtABoundary) {
  const std::vector<std::string> bases = {"https://api.example/content", "https://api.example/game-coordinator",
                                          "http://127.0.0.1:8080/deployment", "http://api.example/analytics"};
  struct Case {
    const char* url;
    bool bearer;
  } cases[] = {
      {"https://api.example/content", true},
      {"https://api.example/content/images/1", true},
      {"https://api.example/content?x=1", true},
      {"https://API.example/content/x", true},
      {"https://api.example:443/content/x", true},
      {"https://api.example/contentx", false},
      {"https://api.example/contents/1", false},
      {"https://api.example.evil.test/content", false},
      {"https://evil.test/https://api.example/content", false},
      {"https://api.example@evil.test/content", false},
      {"http://api.example/content", false},           // plain http to a remote host
      {"https://api.example:8443/content", false},     // another port
      {"http://127.0.0.1:8080/deployment/x", true},    // loopback over http
      {"http://127.0.0.1:8081/deployment/x", false},
      {"http://api.example/analytics/x", false},       // a base over http is never trusted
      {"https://api.example/", false},
      {"not a url", false},
  };
  // Streams the URL, since the rows have no names and the expected value alone would not tell
  // which one failed.
  for (const Case& c : cases) EXPECT_EQ(InternalHttpManager::MatchesServiceUrl(c.url, bases), c.bearer) << c.url;
}

TEST_F(HttpTest, GatedCallsWaitForTheTokenAndCarryTheOneSetWhenTheyStart) {
  // Two of the three items are malformed and dropped, "broken" for its missing "=" and X-Two for
  // its second one. Neither stops the call from going out later.
  auto early = InternalHttpManager::GetAsyncWithHeaders(Url("/content/a"), "X-Item=1,broken,X-Two=2=2");
  auto outside = InternalHttpManager::PostAsync(Url("/elsewhere"), "{}");
  auto put = InternalHttpManager::PutAsync(Url("/content/p"), "{}");  // ungated: at once
  Finish(put);
  // The PUT has already completed, so these extra frames give the two gated calls ample chance to
  // go out by mistake.
  Frames(20);
  EXPECT_FALSE(early->isDone());
  EXPECT_FALSE(outside->isDone());
  auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/content/p");
  EXPECT_TRUE(got[0].Header("Authorization").starts_with("Bearer")) << "an empty token still goes as Bearer";
  // Checks that nothing but the letters of "Bearer" and spaces follows, so it passes whether or
  // not the trailing space survives the trip.
  EXPECT_EQ(got[0].Header("Authorization").find_first_not_of("Bearer "), std::string::npos);

  InternalHttpManager::SetAuthToken("tok,en=1");  // "," and "=" survive: the bearer is not in the string
  EXPECT_TRUE(Finish(early).success);
  EXPECT_TRUE(Finish(outside).success);
  // No token is set between the gated calls and this one, so it has to carry the same token as
  // they did.
  auto between = InternalHttpManager::GetAsync(Url("/game-coordinator/users"));
  Finish(between);
  InternalHttpManager::SetAuthToken("second");
  Finish(InternalHttpManager::DeleteAsync(Url("/content/d")));
  got = Received();
  // Five in all: the PUT, the two gated calls, the users lookup and the DELETE.
  ASSERT_EQ(got.size(), 5u);
  // Looked up by path because the two gated calls are released together and may reach the peer in
  // either order.
  std::map<std::string, Seen> byPath;
  for (const Seen& s : got) byPath[s.path] = s;
  EXPECT_EQ(byPath["/content/a"].Header("Authorization"), "Bearer tok,en=1");
  EXPECT_EQ(byPath["/content/a"].Header("X-Item"), "1");
  EXPECT_EQ(byPath["/content/a"].Header("X-Two"), "<none>");
  // This call waited at the gate like the others, yet its URL is under no configured service, so
  // it goes without the token.
  EXPECT_EQ(byPath["/elsewhere"].Header("Authorization"), "<none>");
  EXPECT_EQ(byPath["/game-coordinator/users"].Header("Authorization"), "Bearer tok,en=1");
  EXPECT_EQ(byPath["/content/d"].Header("Authorization"), "Bearer second");
  // Run while SetInternal is still false; the same header must show up once it is true, below.
  for (const Seen& s : got) EXPECT_EQ(s.Header("x-corvend-ignore-rate-limit"), "<none>");

  core::RunCore::SetInternal(true);
  Finish(InternalHttpManager::GetAsync(Url("/elsewhere2")));
  EXPECT_EQ(Received().back().Header("x-corvend-ignore-rate-limit"), "true");
  for (const auto& line : logged) EXPECT_EQ(line.second.find("second"), std::string::npos);
}

TEST_F(HttpTest, AServerSendsItsOwnTokenAndNoBearerWithoutOne) {
  core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
  std::string token = "server-jwt";
  // Captured by reference, so clearing `token` later changes what the next call gets. The hook has
  // to be unset before `token` goes out of scope.
  InternalHttpManager::serverToken = [&token] { return token; };
  InternalHttpManager::SetAuthToken("a client's token");  // not the server's to send
  Finish(InternalHttpManager::GetAsync(Url("/content/allocated")));
  token.clear();  // a local game's server: no allocation, no token
  Finish(InternalHttpManager::GetAsync(Url("/content/local")));
  // With the hook gone the client's token is still set, so the third request proves that a server
  // does not fall back to it.
  InternalHttpManager::serverToken = nullptr;
  Finish(InternalHttpManager::GetAsync(Url("/content/bare")));
  // The role is restored ahead of the assertions because a failing ASSERT leaves the test at once
  // and would pass the server role on to later tests.
  core::RunCore::SetProcessRole(core::RunCore::Role::Client);
  const auto got = Received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer server-jwt");
  EXPECT_EQ(got[1].Header("Authorization"), "<none>");
  EXPECT_EQ(got[2].Header("Authorization"), "<none>");
}

TEST_F(HttpTest, ACallerCannotReplaceTheBearerAndARedirectElsewhereDropsIt) {
  InternalHttpManager::SetAuthToken("secret-token");
  // Start finds Authorization among the parsed headers while a bearer is set, and refuses the call
  // instead of choosing one of the two.
  const HttpResponse forged = Finish(InternalHttpManager::GetAsyncWithHeaders(Url("/content/x"), "Authorization=Bearer mine"));
  EXPECT_FALSE(forged.success);
  EXPECT_TRUE(Received().empty());

  const HttpResponse hop = Finish(InternalHttpManager::GetAsync(Url("/content/hop")));
  EXPECT_TRUE(hop.success);
  const auto got = Received();
  // One call makes two requests: the service URL with the token, then /landed at localhost, where
  // the redirect leads.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(got[1].path, "/landed");
  EXPECT_EQ(got[1].Header("Authorization"), "<none>") << "the token must not follow a redirect to another host";
}

TEST_F(HttpTest, ImageUploadsSendOnlyImagesWithTheirTypeByExtension) {
  // The process id in the name keeps test runs in parallel from sharing or deleting each other's
  // files.
  const auto dir = std::filesystem::temp_directory_path() / ("corvend_upload_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Opened in binary mode below so the line-break bytes reach the disk unchanged, and the body
  // comparison can be exact.
  const std::string png("\x89PNG\r\n\x1A\npixels", 14), jpeg("\xFF\xD8\xFF\xE0rest", 8);
  std::ofstream(dir / "a.png", std::ios::binary) << png;
  std::ofstream(dir / "b.JPG", std::ios::binary) << jpeg;
  std::ofstream(dir / "c.jpg", std::ios::binary) << jpeg;
  std::ofstream(dir / "account.json") << R"({"refreshToken":"keep-me"})";
  // Has an image's extension but leads to the JSON file, so a check of the name alone would let it
  // through.
  std::filesystem::create_symlink(dir / "account.json", dir / "link.png");

  EXPECT_TRUE(Finish(InternalHttpManager::PutImageAsync(Url("/content/img"), (dir / "a.png").string())).success);
  EXPECT_TRUE(Finish(InternalHttpManager::PutImageAsync(Url("/content/img"), (dir / "b.JPG").string())).success);
  EXPECT_TRUE(Finish(InternalHttpManager::PutImageAsync(Url("/content/img"), (dir / "c.jpg").string())).success);
  // A refused file gives null rather than a failed call, so these results are compared directly;
  // Finish would dereference them.
  EXPECT_EQ(InternalHttpManager::PutImageAsync(Url("/content/img"), (dir / "account.json").string()), nullptr);
  EXPECT_EQ(InternalHttpManager::PutImageAsync(Url("/content/img"), (dir / "link.png").string()), nullptr);
  EXPECT_EQ(InternalHttpManager::PutImageAsync(Url("/content/img"), (dir / "none.png").string()), nullptr);
  EXPECT_EQ(InternalHttpManager::PutImageAsync(Url("/content/img"), dir.string()), nullptr);
  EXPECT_TRUE(Logged(engine::LogType::Error, "Image Upload unable to find file"));
  // The peer does answer 403 here. Status 0 is what Poll leaves when error statuses are not taken
  // as replies.
  const HttpResponse refused = Finish(InternalHttpManager::PutImageAsync(Url("/status/403"), (dir / "a.png").string()));
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.statusCode, 0) << "an image upload's error status is a failed request";

  const auto got = Received();
  // Three accepted images and the 403 upload; the four refused paths sent nothing.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Header("Content-Type"), "image/png");
  EXPECT_EQ(got[0].body, png);
  // Either form is accepted: the header may be sent empty or left out.
  EXPECT_TRUE(got[1].Header("Content-Type") == "" || got[1].Header("Content-Type") == "<none>")
      << "no image type for an upper-case extension: " << got[1].Header("Content-Type");
  EXPECT_EQ(got[2].Header("Content-Type"), "image/jpeg");
  for (const Seen& s : got) EXPECT_EQ(s.body.find("keep-me"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST_F(HttpTest, ServiceClientsSendRecordsAndEncodedNamesOrNameTheMissingSetting) {
  // Fails for want of the analytics URL before anything is sent, which the count of two requests
  // further down confirms.
  const HttpResponse unset = Finish(AnalyticsServiceClient::SendClientAnalytics({}));
  EXPECT_FALSE(unset.success);
  EXPECT_NE(unset.error->find("analyticsService"), std::string::npos);
  // Starts from a copy of the current settings so the content and coordinator URLs stay in place
  // for the later calls.
  PlatformSettings s = *CurrentSettings();
  s.analyticsService = Url("/analytics");
  SetSettingsForTesting(s);
  // Opens the gate; without a token the calls below would wait until Finish gives up.
  InternalHttpManager::SetAuthToken("t");
  Finish(AnalyticsServiceClient::SendClientAnalytics({}));
  // Left unencoded, the "&" would end the value at "a b" and make c=d a second parameter.
  Finish(UsersServiceBackend::GetUserByUsername("a b&c=d"));
  const auto got = Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/analytics/ingest/client");
  EXPECT_EQ(got[0].body, R"({"gameId":"","gameVersionId":"","serverId":"","playerVersionId":"","activePackages":[],"errors":[]})");
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer t");
  EXPECT_EQ(got[1].path, "/game-coordinator/users/user");
  EXPECT_EQ(got[1].query, "username=a b&c=d") << "one query value, decoded by the peer";
  EXPECT_EQ(got[1].Header("Authorization"), "Bearer t");
  // The é is two bytes in UTF-8, C3 and A9, and each is encoded by itself.
  EXPECT_EQ(PercentEncode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");

  GearCreateRequest gear;
  gear.name = "Hat";
  Finish(CorvendInventoryServiceBackend::CreateGearItem("org/1", gear));
  Finish(CorvendInventoryServiceBackend::GetEquippedOutfitByUserId("u 1"));
  // A fresh copy of the whole record: entries 0 and 1 are the analytics and users calls, so the
  // inventory calls are 2 and 3.
  const auto inventory = Received();
  ASSERT_EQ(inventory.size(), 4u);
  EXPECT_EQ(inventory[2].method, "POST");
  // Compares the raw target, as the decoded path would read org/1 and could not show that the
  // slash was escaped.
  EXPECT_EQ(inventory[2].target, "/content/gear/resource-id/org%2F1") << "the id stays one path segment";
  EXPECT_EQ(inventory[2].body, WriteRecord(gear));
  EXPECT_EQ(inventory[2].Header("Authorization"), "Bearer t");
  EXPECT_TRUE(Logged(engine::LogType::Log, "Sending Post request: " + Url("/content/gear/resource-id/org%2F1") +
                                                " blob: " + WriteRecord(gear)));
  EXPECT_EQ(inventory[3].method, "GET");
  EXPECT_EQ(inventory[3].target, "/content/outfits/uid/u%201/equipped");
  EXPECT_EQ(inventory[3].Header("Authorization"), "Bearer t");
}

// HTTPS to a peer whose certificate a CA of the fixture's signed: trusted, the call goes
// out with its bearer; under another CA (or the system's store) the handshake fails and
// the peer sees nothing, so the token never leaves.
class HttpsTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() {
    // Leaving early keeps `server` null, which SetUp reads as the signal to skip, so a machine
    // without the tool does not fail the suite.
    if (!testing::HaveOpensslTool()) return;
    folder = (std::filesystem::temp_directory_path() / ("corvend-https-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);
    std::string error;
    if (!testing::MakeTestCertificates(folder, error)) return;
    server = new httplib::SSLServer((folder + "/server.crt").c_str(), (folder + "/server.key").c_str());
    server->Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      seen.push_back({req.method, req.path, {}, req.body, req.headers, req.target});
      res.set_content("secure", "text/plain");
    });
    port = server->bind_to_any_port("127.0.0.1");
    thread = std::thread([] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  static void TearDownTestSuite() {
    // Setup may have stopped before there was a server or a thread to join.
    if (server != nullptr) {
      server->stop();
      thread.join();
      delete server;
      server = nullptr;
    }
    // With an error code remove_all reports a failed clean-up there instead of throwing out of the
    // teardown.
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }
  void SetUp() override {
    // The skip returns before EngineTest::SetUp has run. GoogleTest still calls TearDown after it,
    // so TearDown makes the same check and does not undo a setup that never happened.
    if (server == nullptr) GTEST_SKIP() << "no openssl tool to make the fixture's certificates";
    EngineTest::SetUp();
    PlatformSettings s;
    s.contentService = "https://localhost:" + std::to_string(port) + "/content";
    SetSettingsForTesting(s);
    InternalHttpManager::ResetForTesting();
    InternalHttpManager::SetAuthToken("tls-token");
  }
  void TearDown() override {
    if (server == nullptr) return;
    // The trusted CA is set for all WebRequests in the process, so it is put back before other
    // suites run.
    engine::WebRequest::SetTrustedCaFile({});
    SetSettingsForTesting(PlatformSettings());
    InternalHttpManager::ResetForTesting();
    EngineTest::TearDown();
  }
  // Allows 3000 frames, three times as many as HttpTest, before the call counts as stuck.
  HttpResponse Get() {
    Ref<HttpCall> call = InternalHttpManager::GetAsync(CurrentSettings()->contentService + "/x");
    for (int i = 0; i < 3000 && !call->isDone(); ++i) {
      clock.StepFrame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(call->isDone());
    return call->response();
  }
  // The record is not cleared between tests here; a second test in this fixture would also see the
  // requests of the first.
  static std::vector<Seen> Received() {
    std::lock_guard lock(mutex);
    return seen;
  }

  static inline std::string folder;
  static inline httplib::SSLServer* server = nullptr;
  static inline std::thread thread;
  static inline int port = 0;
  static inline std::mutex mutex;
  static inline std::vector<Seen> seen;
};

TEST_F(HttpsTest, OnlyTheTrustedCaLetsTheTokenOut) {
  // The refused cases run ahead of the good one, because the record must still be empty after each
  // of them.
  for (const std::string& ca : {folder + "/other-ca.crt", std::string()}) {
    SCOPED_TRACE(ca.empty() ? "the system's store" : ca);
    engine::WebRequest::SetTrustedCaFile(ca);
    const HttpResponse refused = Get();
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.statusCode, 0);
    // The word "certificate" shows that the call failed on the peer's identity; a refused
    // connection would also give status 0.
    EXPECT_NE(refused.error.value_or("").find("certificate"), std::string::npos) << refused.error.value_or("");
    EXPECT_TRUE(Received().empty());
  }
  // Same peer, URL and token as before; the CA file is the one thing changed, so it alone accounts
  // for the success.
  engine::WebRequest::SetTrustedCaFile(folder + "/ca.crt");
  const HttpResponse ok = Get();
  EXPECT_TRUE(ok.success) << ok.error.value_or("");
  EXPECT_EQ(ok.data.value_or(""), "secure");
  const auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer tls-token");
}

}  // namespace
}  // namespace corvend::services
