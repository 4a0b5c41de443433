// The login handshake end to end: a server and a client process of the test peer on
// loopback, each with the program's authenticator, and a game coordinator stand-in in
// this process that checks the server's bearer token and the validation body.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "net/testing/peer_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: sanitized processes start the plugin on a shared machine.
constexpr auto kDeadline = std::chrono::seconds(120);
// Handed to each peer as its --seconds value, as text because it goes on a command line. It is
// twice the 120 s that a single WaitFor may take.
constexpr const char* kPeerSeconds = "240";
constexpr const char* kJwt = "jwt.server-secret-7f3a";

// A test peer process whose stdout and stderr are read line by line, with extra environment.
class Peer : public corvend::net::testing::PeerProcess {
 public:
  Peer(std::vector<std::string> args, const std::vector<std::string>& env)
      : PeerProcess(CORVEND_NET_TEST_PEER, WithSeconds(std::move(args)), env, true) {
    stopGrace = std::chrono::seconds(20);
  }

 private:
  // Static because it runs while the base class is still being constructed, before there is a Peer
  // to call it on.
  static std::vector<std::string> WithSeconds(std::vector<std::string> args) {
    args.push_back("--seconds");
    args.push_back(kPeerSeconds);
    return args;
  }
};

// Pumps the peers in turn until the condition holds, and returns false once 120 s have passed. The
// condition is tested first, so one that already holds returns true without pumping. Conditions
// mostly look at text the peers have printed, so every peer a condition reads belongs in the list.
bool WaitFor(std::vector<Peer*> peers, const std::function<bool()>& done) {
  const auto until = Clock::now() + kDeadline;
  while (!done()) {
    if (Clock::now() > until) return false;
    for (Peer* p : peers) p->Pump(std::chrono::milliseconds(10));
  }
  return true;
}

// Pumps for a while (for things that must not happen).
void Settle(std::vector<Peer*> peers, std::chrono::milliseconds total) {
  const auto until = Clock::now() + total;
  while (Clock::now() < until)
    for (Peer* p : peers) p->Pump(std::chrono::milliseconds(10));
}

// The first test expects this text verbatim in the server's user line, so a change of spacing or
// key order here changes that expectation too. The fields u-1, Ada, img-7 and Member are also
// expected one by one, as "u-1|Ada|img-7|Member|".
const char* kReply = R"({"user":{"uid":"u-1","username":"Ada","usernameLower":"ada",)"
                     R"("lastUsernameChangeTime":0,"profileImageId":"img-7"},"orgRoleName":"Member"})";

// The game coordinator's validation call: checks the bearer and the body's shape and
// answers as the test asks. Records every request.
class CoordinatorStandIn {
 public:
  // Hang holds the call until Release and then answers as Accept. A reply that is merely slow is
  // Accept with a delay.
  enum class Mode { Accept, Status500, BadReply, Hang };
  struct Seen {
    std::string authorization, body;
  };

  CoordinatorStandIn() {
    // Runs on the HTTP server's threads, not on the test's. The bearer is checked first (401),
    // then the body's shape (400), then the token's type (401), and only then does the mode count,
    // so even a test that asks for a failure needs a well-formed request to get it.
    server_.Post("/transfers/transfer/validate", [this](const httplib::Request& req, httplib::Response& res) {
      Mode mode;
      {
        std::lock_guard lock(mutex_);
        // Recorded before any check, so refused calls count as well: the NullToken case gets a 401
        // and still expects one call.
        seen_.push_back({req.get_header_value("Authorization"), req.body});
        // Copied under the lock, so one request keeps the mode it arrived under even if the test
        // calls SetMode meanwhile.
        mode = mode_;
        cv_.notify_all();
      }
      if (req.get_header_value("Authorization") != std::string("Bearer ") + kJwt) {
        res.status = 401;
        return;
      }
      // With exceptions switched off, malformed JSON gives a discarded value, for which
      // is_object() is false. It therefore ends in the 400 below instead of throwing on a server
      // thread.
      nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
      // The size check makes an extra field an error: a body with userIdToken and one more key has
      // size 2 and gets 400.
      if (!body.is_object() || body.size() != 1 || !body.contains("userIdToken")) {
        res.status = 400;
        return;
      }
      // A null token passes the shape check, since the key is present, and is refused here. The
      // NullToken case looks for this reply text in the server's log.
      if (!body["userIdToken"].is_string()) {
        res.set_content("no identity token", "text/plain");
        res.status = 401;
        return;
      }
      if (mode == Mode::Hang) {
        std::unique_lock lock(mutex_);
        // The wait gives up the mutex, so seen(), SetMode() and Release() still work while a call
        // hangs. Because released_ is tested as a condition, a Release that comes before the call
        // is not lost.
        cv_.wait(lock, [this] { return released_; });
        // The destructor sets both flags, so a call woken by it leaves here without a body. One
        // woken by Release goes on and is accepted.
        if (stopping_) return;
        mode = Mode::Accept;
      }
      if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
      switch (mode) {
        case Mode::Accept: res.set_content(kReply, "application/json"); break;
        case Mode::Status500: res.status = 500; res.set_content("coordinator fell over", "text/plain"); break;
        case Mode::BadReply: res.set_content(R"({"user":"Ada"})", "application/json"); break;
        case Mode::Hang: break;
      }
    });
    // The port is bound before the thread starts, so Url() is right once the constructor ends, and
    // test runs side by side do not compete for a fixed port.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Gives the listening thread up to 5 s to come up, so that a test does not send to the server,
    // or tear it down, before it runs.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!server_.is_running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~CoordinatorStandIn() {
    {
      // The flags are set before stop() and join(): a handler still waiting in Hang mode would
      // otherwise keep the listening thread from ending, and the join would block. The
      // HangingCoordinator case never calls Release and depends on this.
      std::lock_guard lock(mutex_);
      stopping_ = released_ = true;
      cv_.notify_all();
    }
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Both values are replaced together, so a call without a delay also resets an earlier one to
  // zero.
  void SetMode(Mode m, std::chrono::milliseconds delay = {}) {
    std::lock_guard lock(mutex_);
    mode_ = m;
    delay_ = delay;
  }
  // A hanging call answers (as accepted) once released.
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  // Returns a copy, so a test can go through the requests while handlers add new ones.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  Mode mode_ = Mode::Accept;
  std::chrono::milliseconds delay_{0};
  bool released_ = false, stopping_ = false;
  std::vector<Seen> seen_;
};

// Gives each test its own folder and its own coordinator. The peers are locals of the test body,
// so they are gone before TearDown removes the folder, and the coordinator, a member of the
// fixture, outlives them.
class LoginEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterised test's name holds a slash, as in
    // "VerdictReachesTheClientBeforeTheDrop/WrongPasskey", which would otherwise turn into a
    // nested folder.
    for (char& c : name)
      if (c == '/') c = '_';
    // The process id keeps simultaneous runs of this binary apart, and the test name keeps the
    // tests within one run apart.
    dir_ = fs::temp_directory_path() / ("corvend_login_" + std::to_string(getpid()) + "_" + name);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "game.luau") << "print('game script up')\n";
    std::ofstream(dir_ / "protected.luau") << "print('protected script up')\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> Scripts() const {
    return {"--game", (dir_ / "game.luau").string(), "--protected", (dir_ / "protected.luau").string()};
  }
  std::vector<std::string> ServerEnv(std::vector<std::string> extra = {}) const {
    // Goes in front so that a case's own settings follow it. The PlainHttpCoordinatorGetsNoBearer
    // case names a second coordinator address and relies on the later entry taking effect.
    extra.insert(extra.begin(), "CORVEND_GAME_COORDINATOR=" + coordinator_.Url());
    return extra;
  }
  // Starts a server and returns once it has printed its port, or after the deadline with port left
  // empty. An ASSERT cannot be used in a function that returns a value, so each caller checks the
  // port itself before starting a client.
  std::unique_ptr<Peer> StartServer(std::vector<std::string> args, std::vector<std::string> env, std::string& port) {
    std::vector<std::string> all{"--server", "--vorn-auth"};
    all.insert(all.end(), args.begin(), args.end());
    for (const std::string& s : Scripts()) all.push_back(s);
    auto server = std::make_unique<Peer>(all, env);
    EXPECT_TRUE(WaitFor({server.get()}, [&] {
      // The port is whatever follows the line's last space: "PEER listening 40123" gives "40123".
      // An empty line means nothing has been printed yet, and the wait goes on.
      const std::string l = server->Find("PEER listening ");
      port = l.empty() ? "" : l.substr(l.rfind(' ') + 1);
      return !port.empty();
    })) << server->Text();
    return server;
  }
  // Returns without waiting for a connection, because the tests differ in what they wait for:
  // acceptance, a verdict or a request at the coordinator.
  std::unique_ptr<Peer> StartClient(const std::string& port, std::vector<std::string> args,
                                    std::vector<std::string> env = {}) {
    std::vector<std::string> all{"--client", port, "--vorn-auth"};
    all.insert(all.end(), args.begin(), args.end());
    for (const std::string& s : Scripts()) all.push_back(s);
    // Its own data and config folders: never the user's saved session.
    env.insert(env.begin(), {"XDG_DATA_HOME=" + (dir_ / "data").string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string()});
    return std::make_unique<Peer>(all, env);
  }

  fs::path dir_;
  CoordinatorStandIn coordinator_;
};

TEST_F(LoginEndToEnd, AcceptedWithTheReplysUserDataAndAnEscapedToken) {
  const std::string token = R"(tok"with\slash)";
  std::string port;
  auto server = StartServer({"--jwt", kJwt}, ServerEnv(), port);
  ASSERT_FALSE(port.empty());
  auto client = StartClient(port, {"--token", token});
  // The two lines come from separate processes and may appear in either order, so the wait needs
  // both.
  ASSERT_TRUE(WaitFor({server.get(), client.get()},
                      [&] { return server->Count("PEER user ") == 1 && client->Count("PEER connected") == 1; }))
      << server->Text() << client->Text();
  // After the four fields the line must carry the coordinator's reply unchanged, not a version
  // written out again from parsed values.
  EXPECT_NE(server->Find("PEER user ").find(std::string(" u-1|Ada|img-7|Member|") + kReply), std::string::npos)
      << server->Text();

  const auto seen = coordinator_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, std::string("Bearer ") + kJwt);
  // Pins the exact bytes: the quote and the backslash in the token each gain one backslash. The
  // next check parses the body and must get the original token back.
  EXPECT_EQ(seen[0].body, R"({"userIdToken":"tok\"with\\slash"})");
  EXPECT_EQ(nlohmann::json::parse(seen[0].body)["userIdToken"], token);

  // Neither the server's bearer nor the player's token reaches a log.
  Settle({server.get(), client.get()}, std::chrono::milliseconds(300));
  EXPECT_EQ(server->Text().find(kJwt), std::string::npos);
  EXPECT_EQ(server->Text().find("tok\"with"), std::string::npos);
  EXPECT_EQ(client->Text().find("tok\"with"), std::string::npos);
  EXPECT_EQ(client->Count("PEER verdict"), 0);
}

// One refusal: what the server and the client run with, and what they must show.
struct Refusal {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  std::vector<std::string> serverArgs, serverEnv, clientArgs, clientEnv;
  CoordinatorStandIn::Mode mode = CoordinatorStandIn::Mode::Accept;
  const char* verdict;
  const char* serverLog;  // a line the server logs, or ""
  int coordinatorCalls;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class LoginRefusals : public LoginEndToEnd, public ::testing::WithParamInterface<Refusal> {};

TEST_P(LoginRefusals, VerdictReachesTheClientBeforeTheDrop) {
  const Refusal& r = GetParam();
  coordinator_.SetMode(r.mode);
  std::vector<std::string> serverEnv = ServerEnv(r.serverEnv);
  std::string port;
  auto server = StartServer(r.serverArgs, serverEnv, port);
  ASSERT_FALSE(port.empty());
  auto client = StartClient(port, r.clientArgs, r.clientEnv);
  // Waits for the end of the whole sequence on both sides, not just for the verdict. The checks
  // below compare line order and expect exact counts, which would mean little while the connection
  // is still closing.
  ASSERT_TRUE(WaitFor({server.get(), client.get()}, [&] {
    return client->Count("PEER scene Disconnected") == 1 && client->Count("PEER disconnected") == 1 &&
           server->Count("PEER left ") == 1;
  })) << server->Text() << client->Text();

  EXPECT_EQ(client->Find("PEER verdict "), std::string("PEER verdict ") + r.verdict) << client->Text();
  // The verdict came in before the link went, and the client will not redial.
  EXPECT_LT(client->IndexOf("PEER verdict "), client->IndexOf("PEER disconnected"));
  EXPECT_EQ(client->Count("PEER disconnected expecting=1"), 1) << client->Text();
  EXPECT_EQ(client->Count("PEER connected"), 0);
  EXPECT_EQ(server->Count("PEER joined "), 0);
  // An empty text skips the check; otherwise the line must appear exactly once.
  if (*r.serverLog) {
    EXPECT_EQ(server->Count(r.serverLog), 1) << server->Text();
  }
  EXPECT_EQ(static_cast<int>(coordinator_.seen().size()), r.coordinatorCalls);
  EXPECT_EQ(server->Text().find(kJwt), std::string::npos) << server->Text();
}

using Mode = CoordinatorStandIn::Mode;
// Shared by all rows except LoginBeforeAllocation, whose server starts with --unallocated and
// without a bearer.
const std::vector<std::string> kJwtArgs{"--jwt", kJwt};
const std::vector<std::string> kToken{"--token", "tok-1"};

// The call counts also pin the order of the server's checks. A wrong passkey makes no call, so it
// is checked before the token; an old version and a missing reservation each make one, so they are
// checked after it. Version 14 is one below the accepted minimum of 15.
INSTANTIATE_TEST_SUITE_P(
    Table, LoginRefusals,
    ::testing::Values(
        Refusal{"WrongPasskey", kJwtArgs, {}, kToken, {"CORVEND_CONNECT_PASSKEY=not-the-key"}, Mode::Accept,
                "Invalid passkey.", "", 0},
        Refusal{"Version14", kJwtArgs, {}, {"--token", "tok-1", "--player-version", "14"}, {}, Mode::Accept,
                "Please update your Corvend App. Your version is outdated.", "", 1},
        Refusal{"Coordinator500", kJwtArgs, {}, kToken, {}, Mode::Status500, "An error occured while authenticating.",
                "Failed transfer validation: HTTP/1.1 500 Internal Server Error coordinator fell over", 1},
        Refusal{"BadReply", kJwtArgs, {}, kToken, {}, Mode::BadReply, "An error occured while authenticating.",
                "Failed transfer validation: unreadable reply: the reply has no 'user' object", 1},
        Refusal{"HangingCoordinator", kJwtArgs, {"CORVEND_COORDINATOR_TIMEOUT=1"}, kToken, {}, Mode::Hang,
                "An error occured while authenticating.", "Failed transfer validation:", 1},
        Refusal{"NullToken", kJwtArgs, {}, {}, {}, Mode::Accept, "An error occured while authenticating.",
                "no identity token", 1},
        Refusal{"NoReservation", kJwtArgs, {"AGONES_SDK_HTTP_PORT=9358"}, kToken, {}, Mode::Accept,
                "Failed to authenticate. No reservation.", "No reserved agones slot for player Ada", 1},
        Refusal{"LoginBeforeAllocation", {"--unallocated"}, {}, kToken, {}, Mode::Accept,
                "An error occured while authenticating.",
                "Tried to authenticate before server was allocated. Checking allocation now...", 0},
        Refusal{"PlainHttpCoordinatorGetsNoBearer", kJwtArgs, {"CORVEND_GAME_COORDINATOR=http://192.0.2.1:9"}, kToken,
                {}, Mode::Accept, "An error occured while authenticating.", "is neither https nor loopback", 0}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The lower edge of the accepted range: 15 equals kMinimumPlayerVersion and passes although the
// build itself is at 16, while the Version14 row above shows the next lower value refused.
TEST_F(LoginEndToEnd, VersionFifteenPasses) {
  std::string port;
  auto server = StartServer({"--jwt", kJwt}, ServerEnv(), port);
  ASSERT_FALSE(port.empty());
  auto client = StartClient(port, {"--token", "tok-1", "--player-version", "15"});
  ASSERT_TRUE(WaitFor({server.get(), client.get()},
                      [&] { return client->Count("PEER connected") == 1 && server->Count("PEER joined ") == 1; }))
      << server->Text() << client->Text();
  EXPECT_EQ(client->Count("PEER verdict"), 0);
}

TEST_F(LoginEndToEnd, NullTokenIsSentAsJsonNull) {
  std::string port;
  auto server = StartServer({"--jwt", kJwt}, ServerEnv(), port);
  ASSERT_FALSE(port.empty());
  // With no --token and an empty data folder of its own, the client has neither a token nor a
  // saved session. It still sends its login, and the coordinator's 401 turns into the verdict
  // awaited here.
  auto client = StartClient(port, {});
  ASSERT_TRUE(WaitFor({server.get(), client.get()}, [&] { return client->Count("PEER verdict ") == 1; }))
      << server->Text() << client->Text();
  EXPECT_EQ(client->Count("[Authenticator] StateManager is missing firebase_idToken. Refreshing..."), 1);
  const auto seen = coordinator_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"userIdToken":null})");
}

TEST_F(LoginEndToEnd, RepeatedLoginsAreIgnored) {
  // The coordinator takes its time, so the second login arrives while the first is
  // checked; the third comes after acceptance.
  coordinator_.SetMode(Mode::Accept, std::chrono::milliseconds(1500));
  std::string port;
  auto server = StartServer({"--jwt", kJwt}, ServerEnv(), port);
  ASSERT_FALSE(port.empty());
  auto client = StartClient(port, {"--token", "tok-1", "--login-twice"});
  ASSERT_TRUE(WaitFor({server.get(), client.get()}, [&] {
    return server->Count("already accepted; ignored") == 1 && client->Count("PEER connected") == 1;
  })) << server->Text() << client->Text();
  Settle({server.get(), client.get()}, std::chrono::milliseconds(500));
  EXPECT_EQ(server->Count("its login is being checked; ignored"), 1) << server->Text();
  EXPECT_EQ(server->Count("PEER joined "), 1);
  // A single request shows that neither repeat started a check of its own: not the one during the
  // first check, nor the one after acceptance.
  EXPECT_EQ(coordinator_.seen().size(), 1u);
  EXPECT_EQ(client->Count("PEER verdict"), 0);
}

TEST_F(LoginEndToEnd, AClientLeavingMidCheckLeavesNothing) {
  coordinator_.SetMode(Mode::Hang);
  std::string port;
  // The call outlasts the client's exit, however slow that is.
  auto server = StartServer({"--jwt", kJwt}, ServerEnv({"CORVEND_COORDINATOR_TIMEOUT=200"}), port);
  ASSERT_FALSE(port.empty());
  auto client = StartClient(port, {"--token", "tok-1"});
  ASSERT_TRUE(WaitFor({server.get(), client.get()}, [&] { return coordinator_.seen().size() == 1; }))
      << server->Text() << client->Text();
  client->Stop();
  // The server must have noticed the departure before the call is released. Otherwise the reply
  // could arrive while the connection is still open and be accepted.
  ASSERT_TRUE(WaitFor({server.get()}, [&] { return server->Count("PEER left ") == 1; })) << server->Text();
  coordinator_.Release();
  // This line proves that the answer came in and was dropped. Without waiting for it, the zero
  // counts below could pass simply because the reply had not arrived yet.
  ASSERT_TRUE(WaitFor({server.get()}, [&] { return server->Count("closed while its login was checked") == 1; }))
      << server->Text();
  Settle({server.get()}, std::chrono::milliseconds(300));
  EXPECT_EQ(server->Count("PEER joined "), 0);
  EXPECT_EQ(server->Count("PEER user "), 0);
}

// The identity service's token endpoint: exchanges one refresh token, sent in the form body.
class IdentityStandIn {
 public:
  explicit IdentityStandIn(std::string refreshToken) : refresh_(std::move(refreshToken)) {
    server_.Post("/v1/token", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        // The target includes the query string, where the test expects the API key; the refresh
        // token is expected in the body.
        targets_.push_back(req.target);
        bodies_.push_back(req.body);
      }
      // The parameters are compared after form decoding, so "saved-refresh%2F9%2Bz" in the body
      // matches "saved-refresh/9+z".
      if (req.get_param_value("grant_type") != "refresh_token" || req.get_param_value("refresh_token") != refresh_) {
        res.status = 400;
        res.set_content(R"({"error":{"message":"INVALID_REFRESH_TOKEN"}})", "application/json");
        return;
      }
      res.set_content(R"({"id_token":"id-from-refresh","user_id":"u-1"})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!server_.is_running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // No handler here ever waits on the test, so stopping and joining is enough and no release flag
  // is needed.
  ~IdentityStandIn() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  std::string refresh_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> targets_, bodies_;
};

TEST_F(LoginEndToEnd, ASavedSessionIsExchangedForTheLoginToken) {
  // An installation from before sealing: a plain saved session, no key yet.
  const std::string refresh = "saved-refresh/9+z";
  IdentityStandIn identity(refresh);
  // This is the folder StartClient passes as XDG_DATA_HOME, so the file has to be in place before
  // the client starts.
  fs::create_directories(dir_ / "data" / "corvend");
  std::ofstream(dir_ / "data" / "corvend" / "account.json")
      << R"({"refreshToken":"saved-refresh/9+z","time":1766860000})";
  std::string port;
  auto server = StartServer({"--jwt", kJwt}, ServerEnv(), port);
  ASSERT_FALSE(port.empty());
  // The bus address names a socket that does not exist, so the client cannot reach the session bus
  // of the machine running the test, and the result does not depend on what that bus offers.
  auto client = StartClient(port, {},
                            {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string(),
                             "CORVEND_IDENTITY_TOKEN_SERVICE=" + identity.Url(),
                             "CORVEND_FIREBASE_API_KEY=AIzaE2eKey_0123456789abcdefghijklmno"});
  ASSERT_TRUE(WaitFor({server.get(), client.get()},
                      [&] { return server->Count("PEER user ") == 1 && client->Count("PEER connected") == 1; }))
      << server->Text() << client->Text();
  const auto seen = coordinator_.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The login must carry the token obtained by the exchange, not the saved refresh token.
  EXPECT_EQ(seen[0].body, R"({"userIdToken":"id-from-refresh"})");
  ASSERT_EQ(identity.targets().size(), 1u);
  EXPECT_EQ(identity.targets()[0], "/v1/token?key=AIzaE2eKey_0123456789abcdefghijklmno");
  // The token contains a slash and a plus on purpose. Unescaped in a form body, the plus would be
  // read back as a space and the exchange would fail.
  EXPECT_EQ(identity.bodies()[0], "grant_type=refresh_token&refresh_token=saved-refresh%2F9%2Bz");
  // The plain file was sealed on the way; no log line holds either token.
  std::ifstream in(dir_ / "data" / "corvend" / "account.json", std::ios::binary);
  const std::string sealed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(sealed.starts_with(std::string("CVSS\x01", 5)));
  EXPECT_EQ(sealed.find("saved-refresh"), std::string::npos);
  // The key is expected under the config folder, while the sealed file stays in the data folder.
  EXPECT_TRUE(fs::exists(dir_ / "config" / "corvend" / "account.key"));
  Settle({server.get(), client.get()}, std::chrono::milliseconds(300));
  EXPECT_EQ(client->Text().find("saved-refresh"), std::string::npos) << client->Text();
  EXPECT_EQ(client->Text().find("id-from-refresh"), std::string::npos) << client->Text();
}

#ifndef NDEBUG
TEST_F(LoginEndToEnd, DevelopmentLoginNamesPlayersByCountUnchecked) {
  std::string port;
  auto server = StartServer({}, ServerEnv({"CORVEND_DEV_LOGIN=1"}), port);
  ASSERT_FALSE(port.empty());
  // Each client goes out of scope before the next one starts, yet the second is expected as
  // Player2: the number counts logins, not players present. The empty field is the profile image,
  // and {} stands where the coordinator's reply would be.
  for (const char* expected : {"|Player1||Owner|{}", "|Player2||Owner|{}"}) {
    auto client = StartClient(port, {}, {"CORVEND_DEV_LOGIN=1"});
    ASSERT_TRUE(WaitFor({server.get(), client.get()}, [&] { return server->Count(expected) == 1; }))
        << server->Text() << client->Text();
  }
  EXPECT_TRUE(coordinator_.seen().empty());
}

TEST_F(LoginEndToEnd, DevelopmentLoginStaysOffWithoutItsSetting) {
  std::string port;
  auto server = StartServer({}, ServerEnv(), port);
  ASSERT_FALSE(port.empty());
  // Only the client has the setting here. The server has to refuse it, so a client cannot switch
  // the development login on by itself.
  auto client = StartClient(port, {}, {"CORVEND_DEV_LOGIN=1"});
  ASSERT_TRUE(WaitFor({server.get(), client.get()}, [&] { return client->Count("PEER verdict ") == 1; }))
      << server->Text() << client->Text();
  EXPECT_EQ(server->Count("|Owner|"), 0);
}
#endif

}  // namespace
