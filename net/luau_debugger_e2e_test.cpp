// The script diagnostics end to end: a server and two client processes of the test peer
// on loopback (real plugin, ENet, the diagnostics placed in "CoreScene" on each side,
// the developer console with the loader's commands). The server's Game script makes a
// crate every frame (its memory and its listing keep changing); its Protected script
// holds two fixed objects.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/testing/peer_process.h"

namespace {

namespace fs = std::filesystem;
using corvend::net::testing::Peer;
using corvend::net::testing::PeerProcess;
using corvend::net::testing::WaitFor;

const char* kServerGame = R"(
local keep = {}
task.spawn(function()
  while true do
    table.insert(keep, SceneObject:Create("Crate"))
    task.wait()
  end
end)
print("Game server ready")
)";
const char* kServerProtected = R"(
local keep = {SceneObject:Create("Lamp"), SceneObject:Create("Lamp")}
print("Protected server ready")
)";
const char* kClientScript = "print('client script')\n";

class LuauDebuggerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvend-diag-e2e-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "server_game.luau") << kServerGame;
    std::ofstream(dir_ / "server_protected.luau") << kServerProtected;
    std::ofstream(dir_ / "client_game.luau") << kClientScript;
    std::ofstream(dir_ / "client_protected.luau") << kClientScript;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> Client(const std::string& port, bool ask) const {
    std::vector<std::string> args{"--client", port, "--diag", "--game", Path("client_game.luau"), "--protected",
                                  Path("client_protected.luau")};
    if (ask) args.push_back("--diag-ask");
    return args;
  }

  fs::path dir_;
};

// The value of `key=` in a "PEER diag state" line.
std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "<none>";
  const size_t start = at + key.size() + 2;
  return line.substr(start, line.find(' ', start) - start);
}

TEST_F(LuauDebuggerEndToEnd, ClientsSeeTheServersValuesAndALateJoinerGetsTheStoredBreakdown) {
  Peer server({"--server", "--diag", "--version-hash", "server-build-7", "--game", Path("server_game.luau"),
               "--protected", Path("server_protected.luau")});
  std::string port;
  ASSERT_TRUE(WaitFor({&server}, [&] {
    const std::string l = server.Find("PEER listening ");
    port = l.empty() ? "" : l.substr(l.rfind(' ') + 1);
    return !port.empty() && server.Count("server ready") == 2;
  })) << server.Text();

  Peer a(Client(port, true));
  ASSERT_TRUE(WaitFor({&server, &a}, [&] { return a.Count("PEER diag asked") == 1; }))
      << "server:\n" << server.Text() << "A:\n" << a.Text();
  Peer b(Client(port, false));
  ASSERT_TRUE(WaitFor({&server, &a, &b}, [&] { return b.Count("Server: #") == 1; }))
      << "server:\n" << server.Text() << "A:\n" << a.Text() << "B:\n" << b.Text();
  std::vector<PeerProcess*> all{&server, &a, &b};
  for (PeerProcess* p : all) p->Stop();
  SCOPED_TRACE("server:\n" + server.Text() + "A:\n" + a.Text() + "B:\n" + b.Text());

  // The loader's commands show the server's values beside the client's own.
  for (PeerProcess* client : {&a, &b}) {
    EXPECT_EQ(client->Count("Server: #server-build-7"), 1);
    const std::string clientLine = client->Find("CLIENT: ");
    const std::string serverLine = client->Find("SERVER: ");
    ASSERT_FALSE(serverLine.empty());
    EXPECT_EQ(serverLine.substr(serverLine.find(' ')), clientLine.substr(clientLine.find(' ')));  // one build
    EXPECT_EQ(client->Count("Luau plugin version mismatch"), 0);
  }
  // A's two quick breakdowns of Game made one; the Protected one between was served.
  EXPECT_EQ(a.Count("PEER diag dump 0 Game lua/game/heap="), 1);
  EXPECT_EQ(a.Count("PEER diag dump 1 Game"), 0);
  EXPECT_EQ(a.Count("PEER diag dump 0 Protected lua/protected/heap="), 1);
  // Protected's listing asked twice was the same and logged once; Game's after it once.
  EXPECT_EQ(a.Count("SERVER OBJECTS:"), 2);
  EXPECT_EQ(a.Count("[SceneObject] Lamp: 2"), 1);
  EXPECT_EQ(a.Count("[SceneObject] Crate: "), 1);

  // The late joiner got the stored breakdowns and the versions with the initial state,
  // and no change events for them.
  const std::string state = b.Find("PEER diag state ");
  EXPECT_EQ(Field(state, "hash"), "server-build-7");
  const std::string dump = Field(state, "dump");
  EXPECT_NE(dump.find("Game:lua/game/heap="), std::string::npos) << dump;
  EXPECT_NE(dump.find("Protected:lua/protected/heap="), std::string::npos) << dump;
  EXPECT_EQ(b.Count("PEER diag dump"), 0);
  EXPECT_NE(Field(state, "objects"), "0");
  EXPECT_EQ(b.Count("SERVER OBJECTS:"), 1);  // the last listing, once, from the initial state
}

}  // namespace
