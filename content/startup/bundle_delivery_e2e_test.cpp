// Script delivery between a game server process and player processes over ENet on the
// loopback (content/startup/testing/bundle_test_peer.cpp): the three-bundle set, the
// cache it leaves and the rejoin it serves, a tampered chunk, a greeting before the
// server is ready, and a protected starting scene.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "content/luau_scripts_dto.h"
#include "net/testing/peer_process.h"
#include "platform/engine/application.h"

namespace corvend::content {
namespace {

namespace fs = std::filesystem;
using net::testing::PeerProcess;
using net::testing::WaitFor;

class BundleDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("corvend-delivery-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    players.clear();
    server.reset();
    engine::Application::Reset();
    fs::remove_all(dir);
  }

  static std::vector<std::string> With(std::vector<std::string> args) {
    args.push_back("--seconds");
    args.push_back(net::testing::kPeerSeconds);
    return args;
  }
  // Starts the server and reads its hash and port.
  void StartServer(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "--server");
    server = std::make_unique<PeerProcess>(CORVEND_BUNDLE_TEST_PEER, With(std::move(args)), std::vector<std::string>{}, true);
    ASSERT_TRUE(WaitFor({server.get()}, [&] { return !server->Find("PEER listening ").empty(); })) << server->Text();
    port = server->Find("PEER listening ").substr(15);
    hash = server->Find("PEER hash ").substr(10);
    ASSERT_TRUE(ScriptCacheFile::IsValidHash(hash)) << hash;
  }
  PeerProcess& StartPlayer(const std::string& data, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--client", port, "--data", (dir / data).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    players.push_back(
        std::make_unique<PeerProcess>(CORVEND_BUNDLE_TEST_PEER, With(std::move(args)), std::vector<std::string>{}, true));
    return *players.back();
  }
  // The server's script sends so far; its log line goes out before the chunks, so what a
  // player has received is already in the pipe.
  int Sent() {
    server->Pump(std::chrono::milliseconds(0));
    return server->Count("Sending 3 script dtos to ");
  }
  bool Until(PeerProcess& player, const std::function<bool()>& done) {
    return WaitFor({server.get(), &player}, done);
  }
  // The set cached in the player's data folder, if it reads back under the hash.
  std::optional<LuauScriptsDto> Cached(const std::string& data) {
    engine::Application::SetPersistentDataPath((dir / data).string());
    return ScriptCacheFile::Read(hash);
  }
  // What every finished join of the server's game holds: the client script in "Game"'s
  // shared list, the server script nowhere.
  static void ExpectGameScripts(const PeerProcess& p) {
    EXPECT_EQ(p.Count("PEER finished 3"), 1) << p.Text();
    EXPECT_EQ(p.Count("PEER script @Vorn/Core assets/core/a.lua 50000 0"), 1);
    EXPECT_EQ(p.Count("PEER script Game assets/game/b.lua 50000 1"), 1);
    EXPECT_EQ(p.Count("PEER script Game assets/game/c.lua 300 0"), 1);
    EXPECT_EQ(p.Count("server.lua"), 0);
  }

  fs::path dir;
  std::unique_ptr<PeerProcess> server;
  std::vector<std::unique_ptr<PeerProcess>> players;
  std::string port, hash;
};

// The wire: three chunks flagged (T,F) (F,F) (F,T) under the server's hash. A player files
// and caches the whole set; its rejoin is served from the cache without asking; with the
// cache switch off it asks again and the cache is still written.
TEST_F(BundleDeliveryTest, ThreeBundlesThenACachedRejoin) {
  StartServer();
  PeerProcess& bare = StartPlayer("bare", {"--bare"});
  ASSERT_TRUE(Until(bare, [&] { return bare.Count("PEER chunk ") == 3; })) << bare.Text() << server->Text();
  const std::vector<std::string> chunks = [&] {
    std::vector<std::string> v;
    for (const std::string& l : bare.lines())
      if (l.starts_with("PEER chunk ")) v.push_back(l);
    return v;
  }();
  EXPECT_EQ(chunks[0], "PEER chunk first=1 final=0 hash=" + hash);
  EXPECT_EQ(chunks[1], "PEER chunk first=0 final=0 hash=" + hash);
  EXPECT_EQ(chunks[2], "PEER chunk first=0 final=1 hash=" + hash);
  EXPECT_EQ(bare.Count("PEER init " + hash), 1);

  PeerProcess& first = StartPlayer("player");
  ASSERT_TRUE(Until(first, [&] { return first.Count("PEER finished ") == 1; })) << first.Text() << server->Text();
  ExpectGameScripts(first);
  EXPECT_EQ(first.Count("[Corvend] Requesting scripts from server..."), 1);
  ASSERT_TRUE(Until(first, [&] { return first.Count("PEER scene Arena") == 1; })) << first.Text();
  EXPECT_EQ(Sent(), 2);
  std::optional<LuauScriptsDto> cached = Cached("player");
  ASSERT_TRUE(cached);
  ASSERT_EQ(cached->files.size(), 2u);
  EXPECT_EQ(cached->files[1].second.size(), 2u);  // "Game": its shared and client script
  first.Stop();

  PeerProcess& again = StartPlayer("player");
  ASSERT_TRUE(Until(again, [&] { return again.Count("PEER finished ") == 1; })) << again.Text();
  ExpectGameScripts(again);
  EXPECT_EQ(again.Count("Found code.zip cache! Unpacking.."), 1);
  EXPECT_EQ(again.Count("Requesting scripts"), 0);
  ASSERT_TRUE(Until(again, [&] { return again.Count("PEER scene Arena") == 1; })) << again.Text();
  EXPECT_EQ(Sent(), 2);
  again.Stop();

  fs::remove_all(dir / "player-off");
  PeerProcess& off = StartPlayer("player-off", {"--no-cache"});
  ASSERT_TRUE(Until(off, [&] { return off.Count("PEER finished ") == 1; })) << off.Text();
  ExpectGameScripts(off);
  EXPECT_EQ(Sent(), 3);
  EXPECT_TRUE(Cached("player-off"));
}

// A chunk changed on the way: the set does not hash to what the server announced, the join
// ends and nothing is cached.
TEST_F(BundleDeliveryTest, ATamperedChunkEndsTheJoin) {
  StartServer({"--tamper"});
  PeerProcess& player = StartPlayer("player");
  ASSERT_TRUE(Until(player, [&] { return player.Count("PEER join failed ") == 1; })) << player.Text();
  EXPECT_EQ(player.Count("PEER join failed The game's scripts did not arrive intact."), 1);
  ASSERT_TRUE(Until(player, [&] { return server->Count("PEER left ") == 1; })) << server->Text();
  EXPECT_EQ(player.Count("PEER finished"), 0);
  EXPECT_FALSE(Cached("player"));
  EXPECT_FALSE(fs::exists(dir / "player" / "Scripts" / (hash + ".bytes")));
}

// A player greets as soon as it connects; a server that is not ready yet answers once it
// is, and the join goes on to the end.
TEST_F(BundleDeliveryTest, AGreetingBeforeReadyIsAnsweredAfter) {
  StartServer({"--ready-after-ms", "1500"});
  EXPECT_EQ(server->Count("PEER ready"), 0);
  PeerProcess& player = StartPlayer("player");
  ASSERT_TRUE(Until(player, [&] { return player.Count("PEER connected") == 1; })) << player.Text();
  ASSERT_TRUE(Until(player, [&] { return player.Count("PEER init ") == 1; })) << player.Text() << server->Text();
  server->Pump(std::chrono::milliseconds(0));
  EXPECT_EQ(server->Count("PEER ready"), 1);
  EXPECT_EQ(player.Count("PEER init " + hash), 1);
  ASSERT_TRUE(Until(player, [&] { return player.Count("PEER finished ") == 1; })) << player.Text();
  ExpectGameScripts(player);
}

// A protected starting scene: the kick with the report text, then the drop.
TEST_F(BundleDeliveryTest, AProtectedStartingSceneIsKicked) {
  StartServer({"--scene", "CoreScene"});
  PeerProcess& player = StartPlayer("player");
  ASSERT_TRUE(Until(player, [&] { return player.Count("PEER disconnected") == 1; })) << player.Text();
  EXPECT_EQ(player.Count("PEER kicked Invalid starting scene name: CoreScene. The name of this scene is not allowed. "
                         "Report this to the game developer."),
            1)
      << player.Text();
  EXPECT_LT(player.IndexOf("PEER kicked "), player.IndexOf("PEER disconnected"));
  EXPECT_EQ(player.Count("PEER init"), 0);
  server->Pump(std::chrono::milliseconds(0));
  EXPECT_EQ(server->Count("Invalid starting scene name: CoreScene. The name of this scene is not allowed."), 1);
}

}  // namespace
}  // namespace corvend::content
