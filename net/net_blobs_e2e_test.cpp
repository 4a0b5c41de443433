// Script blobs end to end: one server and two client processes of the test peer on
// loopback (real plugin, ENet, the program's Net), a Game and a Protected script in each.
// Client A is ready; client B is connected but never reports ready.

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
using corvend::net::testing::Clock;
using corvend::net::testing::Peer;
using corvend::net::testing::Replace;
using corvend::net::testing::WaitFor;

const char* kHelpers = R"(
local CTX = "$CTX"
local net = NetworkCore.Net
local function blob(s) return BinaryBlob:FromBuffer(buffer.fromstring(s)) end
local function text(b) if b == nil then return "nil" end return buffer.tostring(BinaryBlob:ToBuffer(b)) end
)";

const char* kServerScript = R"(
net.broadcastFromClientAction:Connect(function(context, clientId, b)
  local t = text(b)
  print(`{CTX} server got {t} from {clientId}`)
  if t == CTX .. ":hello" then
    net:BroadcastToClient(clientId, blob(CTX .. ":direct"), true)
    net:BroadcastToClients({clientId, clientId}, blob(CTX .. ":twice"), true)
    local ok, err = pcall(function()
      net:BroadcastToClients({clientId, 424242}, blob(CTX .. ":unknown"), true)
    end)
    print(`{CTX} server unknown id: {ok} {err}`)
    net:BroadcastToAllClients(blob(CTX .. ":all"), true)
    for i = 1, 5 do net:BroadcastToAllExceptClient(-1, blob(CTX .. ":unreliable"), false) end
    net:BroadcastToAllExceptClient(clientId, blob(CTX .. ":others"), true)
    net:BroadcastToAllClients(nil, true)
    print(`{CTX} server replied to {clientId}`)
  end
end)
local list = PlayerManagerBridge.Instance
local okAdd, errAdd = pcall(function() list:AddUserData(1, nil) end)
print(`{CTX} AddUserData: {okAdd} {errAdd}`)
local okGet = pcall(function() return list:GetPlayers() end)
print(`{CTX} GetPlayers: {okGet}`)
print(CTX .. " server ready")
)";

const char* kClientScript = R"(
net.broadcastFromServerAction:Connect(function(context, b)
  print(`{CTX} client got {text(b)}`)
end)
task.spawn(function()
  while not pcall(function() net:BroadcastToServer(blob(CTX .. ":hello"), true) end) do
    task.wait(0.05)
  end
  print(CTX .. " client sent hello")
  local ok, err = pcall(function() net:BroadcastToServer(blob(string.rep("x", 1300)), false) end)
  print(`{CTX} client big unreliable: {ok} {err}`)
  net:BroadcastToServer(nil, true)
end)
)";

class NetBlobsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvend_net_blobs_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    for (const char* ctx : {"Game", "Protected"}) {
      Write(std::string("server_") + ctx + ".luau", Replace(std::string(kHelpers) + kServerScript, "$CTX", ctx));
      Write(std::string("client_") + ctx + ".luau", Replace(std::string(kHelpers) + kClientScript, "$CTX", ctx));
    }
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(NetBlobsEndToEnd, BlobsReachOnlyTheirOwnContextOnBothChannels) {
  Peer server({"--server", "--game", Path("server_Game.luau"), "--protected", Path("server_Protected.luau")});
  std::string port;
  ASSERT_TRUE(WaitFor({&server}, [&] {
    const std::string l = server.Find("PEER listening ");
    port = l.empty() ? "" : l.substr(l.rfind(' ') + 1);
    return !port.empty() && server.Count("server ready") == 2;
  })) << server.Text();

  Peer a({"--client", port, "--game", Path("client_Game.luau"), "--protected", Path("client_Protected.luau")});
  // B starts only once the server has answered A's hellos: A's ready goes before its hello
  // on the ordered channel, so A is ready before B's hello. Started together, B could win
  // the race and its round would go out while A was not yet connected or ready.
  ASSERT_TRUE(WaitFor({&server, &a}, [&] {
    return server.Count("server replied to") == 2 && a.Count("Game client got nil") == 1 &&
           a.Count("Protected client got nil") == 1;
  })) << "server:\n" << server.Text() << "A:\n" << a.Text();
  Peer b({"--client", port, "--no-ready", "--game", Path("client_Game.luau"), "--protected",
          Path("client_Protected.luau")});
  std::vector<corvend::net::testing::PeerProcess*> all{&server, &a, &b};
  ASSERT_TRUE(WaitFor(all, [&] {
    return server.Count("server replied to") == 4 && server.Count("server got nil") == 4 &&
           a.Count("Game client got nil") == 2 && a.Count("Protected client got nil") == 2 &&
           a.Count("Game client got Game:twice") == 1 && a.Count("Protected client got Protected:twice") == 1 &&
           a.Count("client big unreliable") == 2 && b.Count("client big unreliable") == 2;
  })) << "server:\n" << server.Text() << "A:\n" << a.Text() << "B:\n" << b.Text();
  // Time for anything stray to arrive.
  const auto settle = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < settle)
    for (auto* p : all) p->Pump(std::chrono::milliseconds(10));
  a.Stop();
  b.Stop();
  server.Stop();
  const std::string trace = "server:\n" + server.Text() + "A:\n" + a.Text() + "B:\n" + b.Text();
  SCOPED_TRACE(trace);

  for (const std::string ctx : {"Game", "Protected"}) {
    const std::string other = ctx == "Game" ? "Protected" : "Game";
    // Each context's server script got both clients' hellos and nothing of the other's.
    EXPECT_EQ(server.Count(ctx + " server got " + ctx + ":hello"), 2);
    EXPECT_EQ(server.Count(ctx + " server got " + other + ":"), 0);
    EXPECT_EQ(server.Count(ctx + " server got x"), 0);  // the oversized blob never left
    // An unknown id fails the whole call, naming the id.
    EXPECT_EQ(server.Count(ctx + " server unknown id: false") , 2);
    EXPECT_NE(server.Find(ctx + " server unknown id").find(
                  "Tried to send send network packet to a client that isn't connected to the server. ClientId: 424242"),
              std::string::npos);
    // Client A: one direct blob, ids 3 and 3 sent once, the all-clients blob for each of
    // the two hellos, never the unknown-id blob, the unreliable ones on loopback.
    EXPECT_EQ(a.Count(ctx + " client got " + ctx + ":direct"), 1);
    EXPECT_EQ(a.Count(ctx + " client got " + ctx + ":twice"), 1);
    EXPECT_EQ(a.Count(ctx + " client got " + ctx + ":all"), 2);
    EXPECT_EQ(a.Count(ctx + " client got " + ctx + ":others"), 1);  // B's hello, not its own
    EXPECT_EQ(a.Count(ctx + " client got " + ctx + ":unknown"), 0);
    EXPECT_GE(a.Count(ctx + " client got " + ctx + ":unreliable"), 1);
    EXPECT_EQ(a.Count(ctx + " client got " + other + ":"), 0);
    // The oversized unreliable blob fails in the script, naming the limit.
    const std::string big = a.Find(ctx + " client big unreliable");
    EXPECT_NE(big.find("false"), std::string::npos) << big;
    EXPECT_NE(big.find("1200"), std::string::npos) << big;
  }
  // The player list's writers are the platform's; its readers are open.
  EXPECT_NE(server.Find("Game AddUserData: false").find("not allowed in this context (Game)"), std::string::npos);
  EXPECT_EQ(server.Count("Protected AddUserData: true"), 1);
  EXPECT_EQ(server.Count("Game GetPlayers: true"), 1);
  EXPECT_EQ(server.Count("Protected GetPlayers: true"), 1);
  // The connection that never reported ready got nothing, and no send to it failed.
  EXPECT_EQ(b.Count("client got"), 0);
  EXPECT_EQ(server.Count("server replied to"), 4);
}

}  // namespace
