// A server profile end to end: `corvend server` runs a local game and `corvend client`
// joins it (the development login makes the player an owner of the game's organisation).
// The client's console line `profile server 1` starts the server's capture; the server
// uploads it through a signed URL of the content service (a stand-in in this process),
// tells the player, and the player's client looks up the download link with its own token.
#include <httplib.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/testing/peer_process.h"
#include "platform/engine/extras/profiler_capture.h"
#include "standins/standins.h"
#include "tests/game_package_fixture.h"

namespace corvend::e2e {
namespace {

using net::testing::PeerProcess;

constexpr const char* kPlayerToken = "player-token-7";
constexpr const char* kDownload = "https://dl.example/profiles/art-1.raw";

// The content service's artifact calls: a signed URL on this same stand-in, the upload,
// and the artifact's download link.
class ArtifactStore final : public standins::StandIn {
 public:
  ~ArtifactStore() override { Stop(); }

 private:
  void Install(httplib::Server& server) override {
    server.set_payload_max_length(std::size_t{16} << 20);
    server.Post("/artifacts/signed-url", Recorded([this](const httplib::Request&, httplib::Response& res) {
                  res.set_content(nlohmann::json{{"id", "art-1"}, {"url", url() + "/upload/art-1"}}.dump(),
                                  "application/json");
                }));
    server.Put("/upload/art-1", Recorded([](const httplib::Request&, httplib::Response& res) {
                 res.set_content("stored", "text/plain");
               }));
    server.Get("/artifacts/artifact-id/art-1", Recorded([](const httplib::Request&, httplib::Response& res) {
                 res.set_content(nlohmann::json{{"url", kDownload}}.dump(), "application/json");
               }));
  }
};

constexpr const char* kScene = R"({"format": "corvend-scene", "version": 1, "name": "Prof", "objects": []})";
constexpr const char* kBuildInfo = R"({"behaviours": {}, "extends": {}})";

class ProfileEndToEnd : public GamePackage {
 protected:
  void SetUp() override {
    GamePackage::SetUp();
    ASSERT_TRUE(store.Start());
  }
  std::vector<std::string> Env() const {
    return {CORVEND_CHILD_LSAN,
            "AGONES_SDK_HTTP_PORT",
            "CORVEND_ID_TOKEN",
            "CORVEND_DEV_LOGIN=1",
            "CORVEND_CONTENT_SERVICE=" + store.url(),
            "XDG_DATA_HOME=" + (dir_ / "xdg-data").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "xdg-config").string(),
            "CORVEND_PLATFORM_CONFIG=" + (dir_ / "none.json").string()};
  }
  ArtifactStore store;
};

TEST_F(ProfileEndToEnd, AJoinedOwnersServerProfileIsCapturedUploadedAndItsLinkReachesThePlayer) {
#ifdef NDEBUG
  GTEST_SKIP() << "the client joins with the development login, which release builds leave out";
#endif
  const fs::path package =
      MakePackage("prof", {{"prof.scene", kScene}, {"Corvend.asbuildinfo", kBuildInfo}},
                  {{"Corvend.asbuildinfo", kBuildInfo}});
  // The client's own data folder holds the bundles (a local server's clients download nothing).
  fs::create_directories(dir_ / "client" / "Games");
  fs::copy(package, dir_ / "client" / "Games" / "prof_v1", fs::copy_options::recursive);

  PeerProcess server(CORVEND_EXE, {"server", "--port", "0", "--game", package.string(), "--scene", "Prof"}, Env(),
                     /*withStderr=*/true);
  ASSERT_TRUE(net::testing::WaitFor({&server}, [&] {
    return server.Count("server: ready on port ") == 1 || server.Count("server: failed") > 0 || server.exitCode();
  })) << server.Text();
  ASSERT_EQ(server.Count("server: ready on port "), 1) << server.Text();
  const std::string ready = server.Find("server: ready on port ");
  const std::string port = ready.substr(ready.rfind(' ') + 1);

  std::vector<std::string> clientEnv = Env();
  clientEnv.push_back(std::string("CORVEND_ID_TOKEN=") + kPlayerToken);
  PeerProcess client(CORVEND_EXE,
                     {"client", "localhost:" + port, "--data", (dir_ / "client").string(), "--frames", "100000",
                      "--console", "profile server 1"},
                     clientEnv, /*withStderr=*/true);
  ASSERT_TRUE(net::testing::WaitFor({&server, &client}, [&] {
    return client.Count(std::string("<a href=\"") + kDownload + "\">") == 1 || client.exitCode().has_value();
  })) << client.Text() << server.Text();

  EXPECT_EQ(client.Count("Starting a server profile, view server console to monitor progress."), 1) << client.Text();
  EXPECT_EQ(client.Count("Profile uploaded:"), 1) << client.Text();
  EXPECT_EQ(server.Count("Starting profiler for 1 seconds. Callstacks = False"), 1) << server.Text();
  EXPECT_EQ(server.Count("Profiling completed. Retrieving upload URL..."), 1) << server.Text();
  EXPECT_EQ(server.Count("Profile uploaded."), 1) << server.Text();

  // The server asked for the URL (without a bearer: a local game has no token) and put the
  // capture it wrote, byte for byte; the player's lookup carried the player's token.
  const auto asked = store.RequestsTo("/artifacts/signed-url");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Header("authorization"), "");
  const nlohmann::json body = nlohmann::json::parse(asked[0].body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << asked[0].body;
  EXPECT_EQ(body.value("type", ""), "MICRO_PROFILE");
  const std::string name = body.value("name", "");
  EXPECT_TRUE(name.starts_with("Server-Profile-") && name.ends_with(".raw")) << name;

  std::vector<fs::path> captures;
  for (const auto& e : fs::directory_iterator(dir_ / "ClientProfiles")) captures.push_back(e.path());
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].filename().string(), name);
  const std::string bytes = Slurp(captures[0]);
  EXPECT_EQ(body.value("contentLength", -1), static_cast<long>(bytes.size()));
  const auto put = store.RequestsTo("/upload/art-1");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].method, "PUT");
  EXPECT_TRUE(put[0].body == bytes) << put[0].body.size() << " bytes put, " << bytes.size() << " captured";
  const engine::ProfilerCapture capture =
      engine::ProfilerCapture::Parse(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  EXPECT_FALSE(capture.frames.empty());

  const auto lookup = store.RequestsTo("/artifacts/artifact-id/");
  ASSERT_EQ(lookup.size(), 1u);
  EXPECT_EQ(lookup[0].Header("authorization"), std::string("Bearer ") + kPlayerToken);
}

}  // namespace
}  // namespace corvend::e2e
