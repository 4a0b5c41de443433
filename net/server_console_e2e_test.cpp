// The server log relay end to end: a game server and two players as test peer processes
// on loopback, logging in through the program's handshake against a game coordinator
// stand-in that puts one of them in the game's organisation. The member's console also
// shows the server's memory breakdown in its Memory tab.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/luau_plugin.h"
#include "devconsole/memory_dev_console.h"
#include "net/testing/peer_process.h"

namespace {

namespace fs = std::filesystem;
using corvend::net::testing::PeerProcess;
using corvend::net::testing::WaitFor;
using Clock = std::chrono::steady_clock;

constexpr const char* kJwt = "jwt.relay-server-5c1e";

class Peer : public PeerProcess {
 public:
  Peer(std::vector<std::string> args, const std::vector<std::string>& env)
      : PeerProcess(CORVEND_NET_TEST_PEER, WithSeconds(std::move(args)), env, true) {
    stopGrace = std::chrono::seconds(20);
  }
  // The lines after "PEER console S " / "PEER console L ".
  std::vector<std::string> Relayed(char kind) const {
    const std::string head = std::string("PEER console ") + kind + " ";
    std::vector<std::string> out;
    for (const std::string& l : lines())
      if (l.starts_with(head)) out.push_back(l.substr(head.size()));
    return out;
  }

 private:
  static std::vector<std::string> WithSeconds(std::vector<std::string> args) {
    args.push_back("--seconds");
    args.push_back(corvend::net::testing::kPeerSeconds);
    return args;
  }
};

// The coordinator's validation: the identity token names the user; "tok-member" holds a
// role in the game's organisation.
class CoordinatorStandIn {
 public:
  CoordinatorStandIn() {
    server_.Post("/transfers/transfer/validate", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != std::string("Bearer ") + kJwt) {
        res.status = 401;
        return;
      }
      nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
      if (!body.is_object() || !body["userIdToken"].is_string()) {
        res.status = 400;
        return;
      }
      const std::string token = body["userIdToken"];
      const std::string name = token.substr(token.find('-') + 1);
      nlohmann::json reply = {{"user",
                               {{"uid", "u-" + name},
                                {"username", name},
                                {"usernameLower", name},
                                {"lastUsernameChangeTime", 0},
                                {"profileImageId", ""}}},
                              {"orgRoleName", token == "tok-member" ? "Admin" : ""}};
      res.set_content(reply.dump(), "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!server_.is_running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~CoordinatorStandIn() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

class RelayEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvend_relay_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // The server's Game state holds a table the breakdown shows.
    std::ofstream(dir_ / "game.luau") << "local t = {} for i = 1, 5000 do t[i] = tostring(i) end _G.keep = t\n";
    std::ofstream(dir_ / "protected.luau") << "print('protected script up')\n";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> Scripts() const {
    return {"--game", (dir_ / "game.luau").string(), "--protected", (dir_ / "protected.luau").string()};
  }
  std::unique_ptr<Peer> Client(const std::string& port, const std::string& token, std::vector<std::string> extra) {
    std::vector<std::string> args{"--client", port, "--vorn-auth", "--token", token, "--diag", "--console"};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& s : Scripts()) args.push_back(s);
    const fs::path home = dir_ / token;
    return std::make_unique<Peer>(
        args, std::vector<std::string>{"XDG_DATA_HOME=" + (home / "data").string(),
                                       "XDG_CONFIG_HOME=" + (home / "config").string()});
  }

  fs::path dir_;
  CoordinatorStandIn coordinator_;
};

TEST_F(RelayEndToEnd, MembersGetTheFirstHundredLinesThenLiveLinesAndSeeTheServersMemory) {
  std::vector<std::string> serverArgs{"--server", "--vorn-auth", "--jwt", kJwt, "--diag", "--console",
                                      "--console-lines", "101", "--console-live"};
  for (const std::string& s : Scripts()) serverArgs.push_back(s);
  Peer server(serverArgs, {"CORVEND_GAME_COORDINATOR=" + coordinator_.Url()});
  std::string port;
  ASSERT_TRUE(WaitFor({&server}, [&] {
    const std::string l = server.Find("PEER listening ");
    port = l.empty() ? "" : l.substr(l.rfind(' ') + 1);
    return !port.empty();
  })) << server.Text();

  auto member = Client(port, "tok-member", {"--memory-server"});
  auto guest = Client(port, "tok-guest", {});
  std::vector<PeerProcess*> all{&server, member.get(), guest.get()};
  ASSERT_TRUE(WaitFor(all, [&] {
    return server.Count("PEER user ") == 2 && member->Relayed('S').size() >= 100 && guest->Count("PEER connected") == 1;
  })) << server.Text() << member->Text() << guest->Text();
  // Live lines logged once both are in: the member gets three more, the guest none.
  const size_t liveBefore = member->Relayed('L').size();
  ASSERT_TRUE(WaitFor(all, [&] { return member->Relayed('L').size() >= liveBefore + 3; })) << member->Text();

  // The first 100 lines the server logged once it listened, in order, as start-up lines:
  // the relay lines lead (nothing else logs in that burst), the 101st is not kept.
  const std::vector<std::string> startup = member->Relayed('S');
  ASSERT_EQ(startup.size(), 100u) << member->Text();
  size_t first = 0;
  while (first < startup.size() && startup[first] != "relay line 1") ++first;
  ASSERT_LT(first, startup.size()) << member->Text();
  for (size_t i = first; i < startup.size(); ++i) EXPECT_EQ(startup[i], "relay line " + std::to_string(i - first + 1));
  for (const std::string& l : startup) EXPECT_NE(l, "relay line 101");
  // Start-up lines before any live one; live lines in the order logged.
  const std::vector<std::string>& lines = member->lines();
  int lastStartup = -1, firstLive = -1;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].starts_with("PEER console S ")) lastStartup = i;
    if (lines[i].starts_with("PEER console L ") && firstLive < 0) firstLive = i;
  }
  EXPECT_LT(lastStartup, firstLive);
  int previous = 0;
  for (const std::string& l : member->Relayed('L'))
    if (l.starts_with("relay live ")) {
      const int n = std::stoi(l.substr(11));
      EXPECT_GT(n, previous);
      previous = n;
    }
  EXPECT_GT(previous, 0);
  // The Server tab shows each line with the server's time and the level's prefix.
  const std::string tab = member->Find("PEER servertab ");
  EXPECT_TRUE(std::regex_search(tab, std::regex(R"(PEER servertab \(\d\d:\d\d:\d\d\) <b>Log:</b> )"))) << tab;
  int shown = 0;
  for (const std::string& l : member->lines()) shown += l.starts_with("PEER servertab ") && l.ends_with("<b>Log:</b> relay line 1");
  EXPECT_EQ(shown, 1) << member->Text();

  // The guest, outside the organisation, got nothing at all.
  EXPECT_EQ(guest->Count("PEER console "), 0) << guest->Text();

  // The member's Memory tab shows the server's synchronised Game breakdown, row by row.
  // The last rows shown with something in them, and the breakdown they were shown from.
  const auto lastMemory = [&](std::string& rows, std::string& dump) {
    const std::vector<std::string>& ls = member->lines();
    for (size_t i = 0; i + 1 < ls.size(); ++i)
      if (ls[i].size() > 17 && ls[i].starts_with("PEER memory rows ") && ls[i + 1].starts_with("PEER memory dump ")) {
        rows = ls[i].substr(17);
        dump = ls[i + 1].substr(17);
      }
    return !rows.empty();
  };
  std::string rows, dump;
  ASSERT_TRUE(WaitFor(all, [&] { return lastMemory(rows, dump); })) << member->Text();
  ASSERT_FALSE(dump.empty()) << member->Text();
  std::string expected;
  std::stringstream items(dump);
  for (std::string item; std::getline(items, item, ',');) {
    const size_t eq = item.rfind('=');
    corvend::core::LuauMemoryCategoryDumpItem parsed(item.substr(0, eq), std::stoull(item.substr(eq + 1)));
    expected += (expected.empty() ? "" : "|") + parsed.ShortName() + ": <b><color=\"green\">" +
                corvend::devconsole::MemoryDevConsole::FormatBytes(parsed.Bytes) + "</color></b>";
  }
  EXPECT_EQ(rows, expected);
}

}  // namespace
