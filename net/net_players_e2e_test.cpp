// The player list end to end: a server and client processes of the test peer on loopback
// (real plugin, ENet, the program's player list and records), a Game and a Protected
// script in each. Clients name their user on the command line; the server stores it as
// the login will.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/testing/peer_process.h"

namespace {

namespace fs = std::filesystem;
using corvend::net::testing::Peer;
using corvend::net::testing::Replace;
using corvend::net::testing::WaitFor;

const char* kHelpers = R"(
local CTX = "$CTX"
local list = PlayerManagerBridge.Instance
local function blob(s) return BinaryBlob:FromBuffer(buffer.fromstring(s)) end
local function text(b) if b == nil then return "nil" end return buffer.tostring(BinaryBlob:ToBuffer(b)) end
local function events(side)
  list.OnPlayerAdded:Connect(function(p) print(`{CTX} {side} added {p.username}`) end)
  list.playerChanged:Connect(function(p, entered) print(`{CTX} {side} changed {p.username} {entered}`) end)
  list.playerRemoved:Connect(function(p) print(`{CTX} {side} removed {p.username}`) end)
end
local function roster()
  task.spawn(function()
    local last = ""
    while true do
      local parts = {}
      for _, p in list:GetPlayers() do
        table.insert(parts, `{p.username}/{p.userId}/{p.connectionId}/{p.orgRoleName}`)
      end
      table.sort(parts)
      local s = table.concat(parts, ",")
      if s ~= last then
        print(`{CTX} roster {#parts} {s}`)
        last = s
      end
      task.wait(0.05)
    end
  end)
end
)";

const char* kServerGame = R"(
events("server")
-- Every join sets the shared blob to a value of the same size as the last.
local shared = SceneObject:Find("SharedBlob"):GetComponentIfExists("SyncedBlob")
shared:SetBlob(blob("v0"))
local joins = 0
list.playerChanged:Connect(function(p, entered)
  if entered then
    joins += 1
    shared:SetBlob(blob("v" .. joins))
  end
end)
print(CTX .. " server ready")
)";

const char* kServerProtected = R"(
events("server")
list.OnPlayerAdded:Connect(function(p)
  -- The record starts a frame or more later: not in the list yet.
  print(`{CTX} server lookup at once {list:GetPlayerInfoByConnectionId(p.connectionId) == nil}`)
  task.spawn(function()
    local info = list:GetPlayerInfoFromConnectionIdAsync(p.connectionId)
    print(`{CTX} server async {p.connectionId} {if info then info.username else "nil"}`)
  end)
  if p.username == "ann" then
    task.spawn(function()
      task.wait()
      list:AddBotPlayer("botty", "uid-bot", "")
    end)
  end
end)
task.spawn(function()
  local info = list:GetPlayerInfoFromConnectionIdAsync(777)
  print(`{CTX} server async 777 {info == nil}`)
end)
print(CTX .. " server ready")
)";

const char* kClientGame = R"(
events("client")
roster()
task.spawn(function()
  local obj = SceneObject:Find("SharedBlob")
  while obj == nil do
    task.wait(0.05)
    obj = SceneObject:Find("SharedBlob")
  end
  local shared = obj:GetComponentIfExists("SyncedBlob")
  shared.OnChanged:Connect(function(old, new) print(`{CTX} synced {text(old)} -> {text(new)}`) end)
  print(`{CTX} watching {text(shared.blob)}`)
end)
)";

const char* kClientProtected = R"(
events("client")
roster()
task.spawn(function()
  while not list.localPlayerReady do task.wait(0.05) end
  print(`{CTX} local {list.localPlayer.username}`)
end)
task.spawn(function()
  -- Nobody has this id: the answer comes once this client is disconnected.
  local info = list:GetPlayerInfoFromConnectionIdAsync(424242)
  print(`{CTX} client async 424242 {if info then info.username else "nil"}`)
end)
)";

class NetPlayersEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvend_net_players_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    const std::pair<const char*, const char*> scripts[] = {{"server_Game", kServerGame},
                                                           {"server_Protected", kServerProtected},
                                                           {"client_Game", kClientGame},
                                                           {"client_Protected", kClientProtected}};
    for (const auto& [name, body] : scripts) {
      const std::string ctx = std::string(name).find("Game") != std::string::npos ? "Game" : "Protected";
      std::ofstream(dir_ / (std::string(name) + ".luau")) << Replace(std::string(kHelpers) + body, "$CTX", ctx);
    }
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / (name + ".luau")).string(); }
  std::vector<std::string> Client(const std::string& port, const std::string& user) const {
    return {"--client", port, "--user", user, "--game", Path("client_Game"), "--protected", Path("client_Protected")};
  }
  // The last line holding `needle`, or "".
  static std::string Last(const Peer& p, const std::string& needle) {
    for (auto it = p.lines().rbegin(); it != p.lines().rend(); ++it)
      if (it->find(needle) != std::string::npos) return *it;
    return "";
  }
  // Where a line first appears, or -1.
  static int At(const Peer& p, const std::string& needle) {
    for (size_t i = 0; i < p.lines().size(); ++i)
      if (p.lines()[i].find(needle) != std::string::npos) return static_cast<int>(i);
    return -1;
  }

  fs::path dir_;
};

TEST_F(NetPlayersEndToEnd, JoinsLeavesLateJoinersKilledClientsAndTheSharedBlob) {
  Peer server({"--server", "--dead-peer-ms", "3000", "--game", Path("server_Game"), "--protected",
               Path("server_Protected")});
  std::string port;
  ASSERT_TRUE(WaitFor({&server}, [&] {
    const std::string l = server.Find("PEER listening ");
    port = l.empty() ? "" : l.substr(l.rfind(' ') + 1);
    return !port.empty() && server.Count("server ready") == 2;
  })) << server.Text();

  std::vector<std::string> annArgs = Client(port, "ann");
  annArgs.insert(annArgs.end(), {"--role", "Owner"});
  Peer a(annArgs);
  // Ann and the bot her join brings, and Ann's view of the shared blob.
  ASSERT_TRUE(WaitFor({&server, &a}, [&] {
    return server.Count("Game server changed botty true") == 1 && a.Count("Game roster 2 ") >= 1 &&
           a.Count("Game watching") == 1 && a.Count("Protected local ann") == 1;
  })) << "server:\n" << server.Text() << "A:\n" << a.Text();

  Peer b(Client(port, "bob"));
  ASSERT_TRUE(WaitFor({&server, &a, &b}, [&] {
    return server.Count("Game server changed bob true") == 1 && a.Count("Game roster 3 ") >= 1 &&
           b.Count("Game roster 3 ") >= 1 && a.Count("Game synced v2 -> v3") == 1;
  })) << "server:\n" << server.Text() << "A:\n" << a.Text() << "B:\n" << b.Text();

  // A connection that closes before it is ready ends its join routine: no player.
  std::vector<std::string> noraArgs = Client(port, "nora");
  noraArgs.push_back("--no-ready");
  {
    Peer n(noraArgs);
    ASSERT_TRUE(WaitFor({&server, &n}, [&] { return server.Count("PEER joined") == 3; })) << server.Text();
    n.Stop();
    ASSERT_TRUE(WaitFor({&server}, [&] {
      return server.Count("closed before it was authenticated and ready; no player spawned") == 1;
    })) << server.Text();
  }

  // A late joiner sees every record's full state.
  Peer c(Client(port, "cy"));
  ASSERT_TRUE(WaitFor({&server, &a, &c}, [&] {
    const std::string l = c.Find("Game roster 4 ");
    return !l.empty() && l.find("ann/uid-ann/1048576/Owner") != std::string::npos &&
           l.find("bob/uid-bob/1048577/,") != std::string::npos && l.find("botty/uid-bot/1/") != std::string::npos &&
           l.find("cy/uid-cy/1048579/") != std::string::npos && c.Count("Protected local cy") == 1;
  })) << "server:\n" << server.Text() << "C:\n" << c.Text();

  // Bob's process dies: the server's transport notices, and everyone sees him leave.
  b.Kill();
  ASSERT_TRUE(WaitFor({&server, &a, &c}, [&] {
    return server.Count("Game server changed bob false") == 1 && server.Count("Protected server changed bob false") == 1 &&
           a.Count("Game client changed bob false") == 1 && c.Count("Protected client changed bob false") == 1 &&
           Last(a, "Game roster ").starts_with("Game roster 3 ") &&
           Last(a, "Game roster ").find("bob") == std::string::npos;
  })) << "server:\n" << server.Text() << "A:\n" << a.Text() << "C:\n" << c.Text();

  // Once the server is gone, a client's wait for a record nobody has ends with nil.
  server.Stop();
  ASSERT_TRUE(WaitFor({&a, &c}, [&] {
    return a.Count("Protected client async 424242 nil") == 1 && c.Count("Protected client async 424242 nil") == 1;
  })) << "A:\n" << a.Text() << "C:\n" << c.Text();
  a.Stop();
  c.Stop();
  const std::string trace = "server:\n" + server.Text() + "A:\n" + a.Text() + "C:\n" + c.Text();
  SCOPED_TRACE(trace);

  for (const std::string ctx : {"Game", "Protected"}) {
    // The server raises each join once: added, then changed with true.
    for (const std::string name : {"ann", "bob", "botty", "cy"}) {
      EXPECT_EQ(server.Count(ctx + " server added " + name), 1) << name;
      EXPECT_EQ(server.Count(ctx + " server changed " + name + " true"), 1) << name;
      EXPECT_LT(At(server, ctx + " server added " + name), At(server, ctx + " server changed " + name + " true"));
    }
    EXPECT_EQ(server.Count(ctx + " server added nora"), 0);
    // A leave everywhere: removed, then changed with false, once.
    for (const Peer* p : {&server, &a, &c}) {
      const std::string side = p == &server ? " server " : " client ";
      EXPECT_EQ(p->Count(ctx + side + "removed bob"), 1);
      EXPECT_EQ(p->Count(ctx + side + "changed bob false"), 1);
      EXPECT_LT(At(*p, ctx + side + "removed bob"), At(*p, ctx + side + "changed bob false"));
    }
    // Clients raise no join events.
    for (const Peer* p : {&a, &c}) {
      EXPECT_EQ(p->Count(ctx + " client added"), 0);
      for (const std::string& l : p->lines())
        EXPECT_FALSE(l.find(ctx + " client changed") != std::string::npos && l.ends_with(" true")) << l;
    }
  }
  // Right after the join event the record is not in the list; the asynchronous lookup
  // finds it once it starts, and answers nil at once for an id nobody holds.
  EXPECT_EQ(server.Count("Protected server lookup at once true"), 4);
  EXPECT_EQ(server.Count("Protected server async 1048576 ann"), 1);
  EXPECT_EQ(server.Count("Protected server async 1048577 bob"), 1);
  EXPECT_EQ(server.Count("Protected server async 1 botty"), 1);
  EXPECT_EQ(server.Count("Protected server async 777 true"), 1);
  // The server's own lines for the joins and the killed client.
  EXPECT_EQ(server.Count("ann joined the server. orgRole: Owner"), 1);
  EXPECT_EQ(server.Count("bob disconnected."), 1);
  EXPECT_EQ(server.Count("Cleaning up bob's connection."), 1);
  EXPECT_EQ(server.Count("Missing UserData"), 0);
  // The shared blob: same-size changes reached the clients as changes.
  EXPECT_EQ(a.Count("Game synced v2 -> v3"), 1);
}

}  // namespace
