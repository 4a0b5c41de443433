// The stand-ins answered over real sockets on 127.0.0.1, through the engine's web requests
// (libcurl) and, for the proxy, the egress rewrite an allocated game server applies.
#include "standins/standins.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "content/web_request_proxy_helper.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/web/web_request.h"

namespace corvend::standins {
namespace {

namespace fs = std::filesystem;
using engine::WebRequest;
using json = nlohmann::json;
template <typename T>
using Ref = object::Ref<T>;

class StandIns : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The process id keeps test processes running at the same time out of each other's folders.
    // The removal that follows clears anything an earlier process with the same id left behind.
    dir = fs::temp_directory_path() / ("corvend-standins-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The proxy settings are static, so without this they would outlive the test that set them and
    // reach the next one.
    content::WebRequestProxyHelper::Reset();
    fs::remove_all(dir);
    EngineTest::TearDown();
  }

  static void Write(const fs::path& path, const std::string& text) {
    // An ofstream does not create folders. The temporary stream below closes at the end of its
    // statement, so the file is complete before a server reads it.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // Sends the request and runs frames until it is done.
  Ref<WebRequest> Send(Ref<WebRequest> request) {
    auto op = request->SendWebRequest();
    // The limit is real time, apart from the test clock that StepFrame advances, so a request that
    // hangs fails the check below instead of blocking the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!op->isDone() && std::chrono::steady_clock::now() < deadline) {
      clock.StepFrame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void.
    EXPECT_TRUE(op->isDone()) << request->url();
    return request;
  }
  Ref<WebRequest> Get(const std::string& url) { return Send(WebRequest::Get(url)); }
  Ref<WebRequest> Post(const std::string& url, const std::string& body, const std::string& bearer = {}) {
    Ref<WebRequest> r = WebRequest::Post(url, body, "application/json");
    // An empty bearer sends no Authorization header at all, which differs from sending "Bearer "
    // with nothing after it.
    if (!bearer.empty()) r->SetRequestHeader("Authorization", "Bearer " + bearer);
    return Send(r);
  }

  fs::path dir;
};

// Checks the served files, the refusals and the record together, by sending a table of requests
// and comparing the record with it row by row.
TEST_F(StandIns, ContentServerServesTheFolderAndNothingOutsideIt) {
  const fs::path root = dir / "cdn";
  Write(root / "package/@vorn/core/assets/3/Windows/shared/resources", "BUNDLE");
  Write(root / "game/demo/code/2/gameConfig.json", R"({"gameId":"demo","packages":[]})");
  // The secret really exists next to the root, so the rows reaching for it through ".." or the
  // link get their 404 from the containment checks and not from a missing file.
  Write(dir / "secret.txt", "SECRET");
  fs::create_symlink(dir / "secret.txt", root / "package/link");
  ContentServer cdn(root);
  ASSERT_TRUE(cdn.Start());
  EXPECT_TRUE(cdn.Start());  // already running
  // No file is written at this path, so the 500 in the table also shows that a set failure is
  // looked up before the disk.
  cdn.FailPath("/game/demo/assets/1/Windows/shared/resources", 500);

  struct Case {
    const char* method;
    const char* path;
    long status;
    const char* body;
  };
  // The order of the rows matters, because row i is compared with recorded request i further down.
  // The PUT row matches no content route and ends at the catch-all.
  const Case cases[] = {
      {"GET", "/package/@vorn/core/assets/3/Windows/shared/resources", 200, "BUNDLE"},
      {"HEAD", "/package/@vorn/core/assets/3/Windows/shared/resources", 200, ""},
      {"GET", "/game/demo/code/2/gameConfig.json", 200, R"({"gameId":"demo","packages":[]})"},
      {"GET", "/package/@vorn/core/assets/3/Windows/server/resources", 404, ""},
      {"HEAD", "/missing", 404, ""},
      {"GET", "/package/@vorn/core", 404, ""},    // a folder
      {"GET", "/package/link", 404, ""},          // a link out of the folder
      {"GET", "/%2e%2e/secret.txt", 404, ""},     // decoded by the server, still refused
      {"GET", "/package/%2e%2e/%2e%2e/secret.txt", 404, ""},
      {"GET", "/game/demo/assets/1/Windows/shared/resources", 500, ""},
      {"PUT", "/package/@vorn/core/assets/3/Windows/shared/resources", 404, ""},
  };
  for (const Case& c : cases) {
    Ref<WebRequest> request = object::MakeRef<WebRequest>(cdn.url() + c.path, c.method);
    request->SetDownloadHandler(object::MakeRef<engine::DownloadHandlerBuffer>().get());
    Ref<WebRequest> r = Send(request);
    EXPECT_EQ(r->responseCode(), c.status) << c.method << " " << c.path;
    // Bodies are compared for successful answers only; in the other rows the body column is not
    // checked.
    if (c.status == 200) {
      EXPECT_EQ(r->downloadHandler()->text(), c.body) << c.path;
      if (std::string(c.method) == "HEAD") {
        // "BUNDLE" has six bytes. HEAD must report that length although its own body is empty.
        EXPECT_EQ(r->GetResponseHeader("content-length"), "6");
      }
    }
  }
  const std::vector<RecordedRequest> got = cdn.requests();
  // One entry per row, refused ones included. Send waits for each request before the next begins,
  // so the order is fixed.
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].method, cases[i].method);
    EXPECT_EQ(got[i].status, cases[i].status) << cases[i].path;
  }
  // Only the first path is compared, as the rows with %2e are recorded in decoded form.
  EXPECT_EQ(got[0].path, cases[0].path);
  // Two rows start with "/game/": the config file and the failing bundle.
  EXPECT_EQ(cdn.RequestsTo("/game/").size(), 2u);
  cdn.ClearRequests();
  EXPECT_TRUE(cdn.requests().empty());

  // The address is copied first because url() is empty once the server has stopped.
  const std::string url = cdn.url();
  cdn.Stop();
  // The second call finds no server and returns at once.
  cdn.Stop();
  EXPECT_FALSE(cdn.running());
  EXPECT_EQ(Get(url + "/missing")->result(), WebRequest::Result::ConnectionError);
}

// Goes through the coordinator's answers by changing its state while it serves, so the setters are
// exercised against a running server.
TEST_F(StandIns, CoordinatorAnswersVersionsAndChecksBothTokens) {
  GameCoordinator coordinator;
  ASSERT_TRUE(coordinator.Start());
  coordinator.SetServerToken("server-jwt");
  // The members are uid, username, profile image and role, in that order.
  coordinator.AddUser("id-token-1", {"uid1", "Ada", "img1", "Owner"});

  Ref<WebRequest> versions = Get(coordinator.url() + "/versions/platform");
  EXPECT_EQ(versions->responseCode(), 200);
  // 16 comes from the coordinator's constructor, since nothing has been set yet.
  EXPECT_EQ(json::parse(versions->downloadHandler()->text())["platformVersion"]["MinPlayerVersion"], 16);
  coordinator.SetPlatformVersion(2, "2.0.0", 17);
  // Both sides are parsed so that member order does not matter; nlohmann writes object keys
  // sorted, unlike the text here.
  EXPECT_EQ(json::parse(Get(coordinator.url() + "/versions/platform")->downloadHandler()->text()),
            json::parse(R"({"platformVersion":{"Core":2,"Player":"2.0.0","MinPlayerVersion":17}})"));
  coordinator.ClearPlatformVersion();
  EXPECT_EQ(Get(coordinator.url() + "/versions/platform")->downloadHandler()->text(), "{}");
  // The version is still cleared at this point, so without the status the answer would be 200 with
  // "{}".
  coordinator.SetVersionsStatus(503);
  EXPECT_EQ(Get(coordinator.url() + "/versions/platform")->responseCode(), 503);

  const std::string validate = coordinator.url() + "/transfers/transfer/validate";
  Ref<WebRequest> ok = Post(validate, R"({"userIdToken":"id-token-1"})", "server-jwt");
  ASSERT_EQ(ok->responseCode(), 200);
  const json user = json::parse(ok->downloadHandler()->text());
  EXPECT_EQ(user["user"]["uid"], "uid1");
  EXPECT_EQ(user["user"]["username"], "Ada");
  EXPECT_EQ(user["user"]["usernameLower"], "ada");
  EXPECT_EQ(user["user"]["profileImageId"], "img1");
  EXPECT_EQ(user["orgRoleName"], "Owner");

  struct Case {
    const char* body;
    const char* bearer;
    long status;
  };
  // The first two rows carry a valid body, so the token alone decides. The third has the right
  // token but an unknown user, and the last three have bodies that give no string "userIdToken".
  const Case refused[] = {
      {R"({"userIdToken":"id-token-1"})", "", 401},
      {R"({"userIdToken":"id-token-1"})", "other-jwt", 401},
      {R"({"userIdToken":"id-token-2"})", "server-jwt", 403},
      {R"({"userIdToken":17})", "server-jwt", 400},
      {"not json", "server-jwt", 400},
      {"", "server-jwt", 400},
  };
  for (const Case& c : refused)
    EXPECT_EQ(Post(validate, c.body, c.bearer)->responseCode(), c.status) << c.body << " / " << c.bearer;
  coordinator.RemoveUser("id-token-1");
  // The same request was answered with 200 above, so the removal alone makes the difference.
  EXPECT_EQ(Post(validate, R"({"userIdToken":"id-token-1"})", "server-jwt")->responseCode(), 403);

  const std::vector<RecordedRequest> got = coordinator.RequestsTo("/transfers/");
  // Eight in all: the accepted request, the six refused ones and the one after the removal. The
  // version requests do not match the prefix.
  ASSERT_EQ(got.size(), 2 + std::size(refused));
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].body, R"({"userIdToken":"id-token-1"})");
  EXPECT_EQ(got[0].Header("authorization"), "<redacted>");  // the record never holds the server's token
}

TEST_F(StandIns, DeploymentServiceAnswersLatestVersions) {
  DeploymentService deployment;
  ASSERT_TRUE(deployment.Start());
  // The values are asset, code and publish, in that order. The id is stored in mixed case and
  // first asked for in lower case, so the lookup must ignore case.
  deployment.SetLatest("@Vorn/Core", {4, 9, 2});
  Ref<WebRequest> r = Get(deployment.url() + "/package-versions/packageSlug/@vorn/core");
  ASSERT_EQ(r->responseCode(), 200);
  EXPECT_EQ(json::parse(r->downloadHandler()->text()),
            json::parse(R"({"version":{"package":{"assetVersionNumber":4,"codeVersionNumber":9,"publishNumber":2}}})"));
  EXPECT_EQ(Get(deployment.url() + "/package-versions/packageSlug/@vorn/other")->responseCode(), 404);
  // From here on the same package needs the header: without it the answer is 401, with it 200.
  deployment.SetToken("t");
  EXPECT_EQ(Get(deployment.url() + "/package-versions/packageSlug/@Vorn/Core")->responseCode(), 401);
  Ref<WebRequest> withToken = WebRequest::Get(deployment.url() + "/package-versions/packageSlug/@Vorn/Core");
  withToken->SetRequestHeader("Authorization", "Bearer t");
  EXPECT_EQ(Send(withToken)->responseCode(), 200);
  // The 200, the 404, the 401 and the final 200; refused requests are recorded too.
  EXPECT_EQ(deployment.requests().size(), 4u);
}

// Sends requests through the proxy to a real coordinator, then tries each kind of refusal and
// checks that none of them reached it.
TEST_F(StandIns, EgressProxyForwardsToLoopbackOnlyWithTheCredentials) {
  GameCoordinator coordinator;
  ASSERT_TRUE(coordinator.Start());
  coordinator.SetServerToken("server-jwt");
  coordinator.AddUser("id", {"u", "Bo", "", "Member"});
  // The proxy's credentials have the same text as the coordinator's server token, but travel in a
  // different header and are checked separately.
  EgressProxy proxy("server-jwt");
  ASSERT_TRUE(proxy.Start());
  content::WebRequestProxyHelper::SetProxyAddress("127.0.0.1", proxy.port());
  content::WebRequestProxyHelper::ProxyAuthCredentials = "server-jwt";
  // The settings are applied to each request just before it is sent, so a later change to the
  // credentials affects the requests that follow.
  const auto viaProxy = [&](Ref<WebRequest> r) {
    content::WebRequestProxyHelper::ApplyProxySettings(r.get());
    return Send(r);
  };

  // The escaped space checks that the query survives being parsed and rebuilt on its way through
  // the proxy.
  Ref<WebRequest> versions = viaProxy(WebRequest::Get(coordinator.url() + "/versions/platform?a=1&b=x%20y"));
  EXPECT_EQ(versions->responseCode(), 200);
  EXPECT_NE(versions->downloadHandler()->text().find("MinPlayerVersion"), std::string::npos);
  EXPECT_EQ(versions->GetResponseHeader("content-type"), "application/json");
  Ref<WebRequest> post = WebRequest::Post(coordinator.url() + "/transfers/transfer/validate", R"({"userIdToken":"id"})",
                                          "application/json");
  // This header is meant for the coordinator. The 200 below shows that the proxy passed it on
  // unchanged.
  post->SetRequestHeader("Authorization", "Bearer server-jwt");
  Ref<WebRequest> validated = viaProxy(post);
  EXPECT_EQ(validated->responseCode(), 200);
  EXPECT_NE(validated->downloadHandler()->text().find("\"Bo\""), std::string::npos);
  const std::vector<RecordedRequest> upstream = coordinator.requests();
  ASSERT_EQ(upstream.size(), 2u);
  EXPECT_EQ(upstream[0].path, "/versions/platform");
  EXPECT_EQ(upstream[0].query, "a=1&b=x%20y");
  EXPECT_EQ(upstream[0].Header("x-vornproxy-authorization"), "");  // the proxy's own headers stay behind
  EXPECT_EQ(upstream[1].body, R"({"userIdToken":"id"})");
  EXPECT_EQ(upstream[1].Header("content-type"), "application/json");

  // A closed port on loopback, found by starting and stopping a stand-in.
  DeploymentService closed;
  ASSERT_TRUE(closed.Start());
  // The address has to be read before Stop, which resets the port.
  const std::string closedUrl = closed.url();
  closed.Stop();
  struct Case {
    std::string url;
    std::string credentials;
    long status;
  };
  const Case refused[] = {
      {coordinator.url() + "/versions/platform", "wrong", 407},
      {"http://example.com/versions/platform", "server-jwt", 403},
      {"http://10.0.0.1:" + std::to_string(coordinator.port()) + "/x", "server-jwt", 403},
      {"https://127.0.0.1:" + std::to_string(coordinator.port()) + "/versions/platform", "server-jwt", 403},
      {proxy.url() + "/proxy/versions/platform", "server-jwt", 403},  // itself
      {closedUrl + "/versions/platform", "server-jwt", 502},
  };
  for (const Case& c : refused) {
    // Set before viaProxy runs, because that is where the settings are applied to the request.
    content::WebRequestProxyHelper::ProxyAuthCredentials = c.credentials;
    EXPECT_EQ(viaProxy(WebRequest::Get(c.url))->responseCode(), c.status) << c.url;
  }
  EXPECT_EQ(coordinator.requests().size(), 2u);  // nothing refused reached it
  // Without the header at all.
  EXPECT_EQ(Get(proxy.url() + "/proxy/versions/platform")->responseCode(), 407);

  const std::vector<RecordedRequest> got = proxy.requests();
  // Nine in all: two forwarded, six refused and one sent without the credentials header.
  ASSERT_EQ(got.size(), 3 + std::size(refused));
  // The proxy records the path with its "/proxy" prefix, while the coordinator saw the same
  // request without it.
  EXPECT_EQ(got[0].path, "/proxy/versions/platform");
  EXPECT_EQ(got[0].Header("x-vornproxy-authorization"), "<redacted>");
  EXPECT_EQ(got[0].Header("x-vornproxy-host"), "127.0.0.1");

  for (const char* host : {"127.0.0.1", "127.5.0.9", "localhost", "LocalHost", "::1"}) EXPECT_TRUE(EgressProxy::IsLoopback(host)) << host;
  for (const char* host : {"128.0.0.1", "10.0.0.1", "example.com", "127.0.0.1.example.com", "", "0.0.0.0", "::"})
    EXPECT_FALSE(EgressProxy::IsLoopback(host)) << host;
}

}  // namespace
}  // namespace corvend::standins
