// Kicks, transfers and a lost server end to end: game servers and a player as processes of
// the transfer test peer on loopback (real plugin, ENet, the program's network and
// transfer managers), the kick and the transfer asked for by Protected scripts.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "net/testing/peer_process.h"

namespace corvend::net {
namespace {

namespace fs = std::filesystem;
using testing::PeerProcess;
using testing::WaitFor;

// Generous: sanitized processes start the plugin on a shared machine. Each peer lives
// longer than the test waits, and ends by itself after that.
constexpr auto kDeadline = std::chrono::seconds(120);
// Text, because it is passed on as the value of "--seconds".
constexpr const char* kPeerSeconds = "240";

// Reacts to the exact text "kick me", so another blob kicks nobody. The line printed after the
// kick lets the test count how often it happened.
const char* kKickOnRequest = R"(
local net = NetworkCore.Net
net.broadcastFromClientAction:Connect(function(context, clientId, b)
  if buffer.tostring(BinaryBlob:ToBuffer(b)) == "kick me" then
    TransferManager.Instance:KickClient(clientId, "Kicked by the script")
    print("SCRIPT kicked " .. clientId)
  end
end)
)";

// Sends `text` once the server takes blobs, then runs `after`.
std::string SendThen(const std::string& text, const std::string& after) {
  // Both arguments are pasted in as they are: `text` must fit inside a double-quoted Luau string,
  // and `after` must be Luau code. The send is retried every 0.05 s while it raises an error and
  // stops at the first success, so `after` runs once the blob is sent.
  return R"(
local net = NetworkCore.Net
task.spawn(function()
  local b = BinaryBlob:FromBuffer(buffer.fromstring(")" + text + R"("))
  while not pcall(function() net:BroadcastToServer(b, true) end) do task.wait(0.05) end
  )" + after + R"(
end)
)";
}

// Gives each test a script folder and ways to start peers. The peers are locals of the test body,
// so their destructors stop the processes before TearDown removes the folder.
class TransferEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("corvend_transfer_e2e_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Script(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before a peer opens it.
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  static std::unique_ptr<PeerProcess> Peer(std::vector<std::string> args) {
    args.push_back("--seconds");
    args.push_back(kPeerSeconds);
    return std::make_unique<PeerProcess>(CORVEND_TRANSFER_TEST_PEER, std::move(args));
  }
  // A server's port, once it listens.
  static std::string PortOf(PeerProcess& server) {
    // Stays empty if the wait times out, which callers check. "PEER listening 40123" gives
    // "40123", and since PeerProcess stores whole lines only, the number is never cut short.
    std::string port;
    WaitFor({&server}, [&] {
      const std::string l = server.Find("PEER listening ");
      port = l.empty() ? "" : l.substr(l.rfind(' ') + 1);
      return !port.empty();
    }, kDeadline);
    return port;
  }

  fs::path dir_;
};

TEST_F(TransferEndToEnd, AKickReachesThePlayerBeforeTheDropAndEndsOnTheDisconnectedScreen) {
  auto server = Peer({"--server", "--protected", Script("kick_server.luau", kKickOnRequest)});
  const std::string port = PortOf(*server);
  ASSERT_FALSE(port.empty()) << server->Text();
  auto player = Peer({"--client", port, "--protected",
                      Script("kick_player.luau", SendThen("kick me", "print('SCRIPT asked')"))});
  ASSERT_TRUE(WaitFor({server.get(), player.get()}, [&] {
    // Waits for both ends, as the two processes print in no fixed order.
    return player->Count("PEER scene Disconnected") == 1 && server->Count("PEER left ") == 1;
  }, kDeadline)) << player->Text() << server->Text();
  EXPECT_EQ(server->Count("SCRIPT kicked "), 1) << server->Text();
  // The script's own text shows that the KickMessage arrived before the drop; a plain loss would
  // carry the text that AKilledServerIsALostConnection expects.
  EXPECT_NE(player->Find("PEER scene Disconnected kick=Kicked by the script kicked=1"), "") << player->Text();
  // The disconnect was asked for: no redial, no lost connection.
  EXPECT_EQ(player->Count("PEER connector lost expecting=1"), 1) << player->Text();
  EXPECT_EQ(player->Count("PEER connected"), 1) << player->Text();
  EXPECT_EQ(player->Count("unexpectedly lost connection"), 0) << player->Text();
}

TEST_F(TransferEndToEnd, ATransferLeavesTheFirstServerAndJoinsTheSecond) {
  // Started first because its port is written into the player's script.
  auto second = Peer({"--server"});
  const std::string secondPort = PortOf(*second);
  ASSERT_FALSE(secondPort.empty()) << second->Text();
  auto first = Peer({"--server"});
  const std::string firstPort = PortOf(*first);
  ASSERT_FALSE(firstPort.empty()) << first->Text();
  auto player = Peer({"--client", firstPort, "--protected",
                      Script("transfer_player.luau",
                             SendThen("hello", "print('SCRIPT transferring')\n"
                                               "  TransferManager.Instance:ConnectToServer('127.0.0.1', " +
                                                   secondPort + ")"))});
  ASSERT_TRUE(WaitFor({first.get(), second.get(), player.get()}, [&] {
    // The second "PEER connected" belongs to the second server; the first came from the server
    // being left.
    return second->Count("PEER joined ") == 1 && first->Count("PEER left ") == 1 &&
           player->Count("PEER connected") == 2;
  }, kDeadline)) << player->Text() << first->Text() << second->Text();
  EXPECT_EQ(player->Count("SCRIPT transferring"), 1) << player->Text();
  // A missing "connecting" line gives -1 and fails here, since the line above has shown that the
  // script's line exists.
  EXPECT_GE(player->IndexOf("PEER connecting 127.0.0.1:" + secondPort), player->IndexOf("SCRIPT transferring"))
      << player->Text();
  EXPECT_EQ(player->Count("PEER connector lost expecting=1"), 1) << player->Text();
  EXPECT_EQ(player->Count("unexpectedly lost connection"), 0) << player->Text();
  // Both loads of "CoreScene" must have an empty kick text: a transfer is not shown to the player
  // as a kick.
  EXPECT_EQ(player->Count("PEER scene CoreScene kick= kicked=0"), 2) << player->Text();
  EXPECT_EQ(second->Count("PEER left "), 0) << second->Text();
}

TEST_F(TransferEndToEnd, AKilledServerIsALostConnection) {
  auto server = Peer({"--server"});
  const std::string port = PortOf(*server);
  ASSERT_FALSE(port.empty()) << server->Text();
  auto player = Peer({"--client", port});
  // The connection must be up before the kill, or the test would cover a failed dial instead of a
  // loss.
  ASSERT_TRUE(WaitFor({server.get(), player.get()}, [&] { return player->Count("PEER connected") == 1; }, kDeadline))
      << player->Text();
  // SIGKILL leaves the server no chance to say goodbye, so the player notices through its
  // dead-peer timeout of 3000 ms.
  server->Kill();
  ASSERT_TRUE(WaitFor({player.get()}, [&] { return player->Count("PEER scene Disconnected") == 1; }, kDeadline))
      << player->Text();
  EXPECT_EQ(player->Count("PEER connector lost expecting=0"), 1) << player->Text();
  EXPECT_EQ(player->Count("Client unexpectedly lost connection to server."), 1) << player->Text();
  // A lost connection also sets `kicked`, so the text is what tells it from a kick.
  EXPECT_NE(player->Find("PEER scene Disconnected kick=Lost connection to the server. kicked=1"), "")
      << player->Text();
}

}  // namespace
}  // namespace corvend::net
