// The coordinator socket against a real Node socket.io 4 server on the loopback.
#include "services/socket_manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "bridge/bridge_hooks.h"
#include "core/cross_scene_state.h"
#include "core/luau_core.h"
#include "core/main_thread_dispatcher.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/web/web_request.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"
#include "services/services_registration.h"
#include "services/socketio_client.h"
#include "services/testing/socketio_peer.h"
#include "services/testing/test_certificates.h"

namespace corvend::services {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::SocketIoPeer;

// Each test drives the real SocketManager against a live peer while stepping frames by hand, since
// the socket's events reach the manager through the main thread. The handlers fill received and
// disconnects there, so only the log lines, which another thread may write, need a lock.
class SocketManagerTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    // Read before the macro, which may leave SetUp early; gtest still calls TearDown after a skip,
    // and this is what tells it so.
    missing = SocketIoPeer::Missing();  // TearDown undoes nothing of a skipped test
    CORVEND_NEED_SOCKETIO_PEER();
    EngineTest::SetUp();
    // The sink may be called from a thread other than the test's, so it takes the same lock as the
    // helpers that read the lines.
    engine::Debug::SetSink([this](engine::LogType type, const std::string& line) {
      std::lock_guard lock(logMutex);
      lines.push_back({type, line});
    });
    RegisterServices();
    SocketManager::Reset();
    core::MainThreadDispatcher::Clear();
    core::CrossSceneState::Reset();
    InternalHttpManager::ResetForTesting();
    InternalHttpManager::SetAuthToken("good-token");
    // A fatal failure in SetUp keeps gtest from running the test body, so no test starts without a
    // peer.
    ASSERT_TRUE(StartPeer({}));
    SocketManager* m = SocketManager::Instance();
    ASSERT_NE(m, nullptr);
    m->OnEvent.Add([this](std::string name, std::string data) { received.push_back({name, data}); });
    m->OnDisconnected.Add([this](std::string reason) { disconnects.push_back(reason); });
  }
  void TearDown() override {
    if (!missing.empty()) return;
    // The client drops its socket before the peer stops, so the peer's end does not come back as
    // one more disconnect.
    SocketManager::Reset();
    // Tests install hooks that capture their own locals by reference. Those locals are gone once
    // the body returns, so neither hook may outlive the test.
    SocketManager::transferDisconnect = nullptr;
    SocketManager::udpPing = nullptr;
    peer.Stop();
    // Drops work still posted to the main thread, so that it cannot run in the next test.
    core::MainThreadDispatcher::Clear();
    InternalHttpManager::ResetForTesting();
    engine::WebRequest::SetTrustedCaFile({});
    SetSettingsForTesting(PlatformSettings());
    EngineTest::TearDown();
  }

  // Starts the peer and publishes its address as the coordinator's. SetUp calls it with default
  // options; a test needing other limits or certificates calls it again before connecting. An
  // empty origin means the peer's own.
  bool StartPeer(const SocketIoPeer::Options& options, const std::string& origin = {}) {
    if (!peer.Start(options)) {
      ADD_FAILURE() << peer.error();
      return false;
    }
    settings.gameCoordinatorSocket = origin.empty() ? peer.origin() : origin;
    SetSettingsForTesting(settings);
    return true;
  }

  // Steps frames until the condition holds or the real-time limit passes. Socket results need both
  // halves: frames run what was posted to the main thread, and the short sleep gives the I/O
  // thread and the peer time to work. A condition that already holds steps no frame.
  bool FramesUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) {
      clock.StepFrame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Asked once more, so a condition met by the very last frame still counts although the limit
    // has passed.
    return done();
  }
  // A task that never finishes fails the test here, but a refused connection merely returns false,
  // so callers can expect either outcome. The result is read only after completion.
  bool Connect() {
    Ref<object::TaskOf<bool>> t = SocketManager::ConnectAsyncInternal();
    EXPECT_TRUE(FramesUntil([&] { return t->IsCompleted(); }));
    return t->IsCompleted() && t->Result();
  }
  // The peer's list is cumulative across reconnections, so tests ask for growing totals and index
  // the newest entries.
  json PeerEvents() { return peer.Command({{"cmd", "events"}})["events"]; }
  // The names of the events the peer received, and the first argument of each.
  std::vector<std::pair<std::string, json>> PeerEventsUntil(std::size_t count) {
    // Running out of time is not reported here: the caller gets whatever arrived, possibly fewer
    // or more than count, and has to check the size before indexing.
    json events;
    FramesUntil([&] {
      events = PeerEvents();
      return events.size() >= count;
    });
    std::vector<std::pair<std::string, json>> out;
    // An event sent without an argument becomes a JSON null, which is why the tests compare such
    // entries with nullptr.
    for (const json& e : events) out.push_back({e["name"], e["args"].empty() ? json() : e["args"][0]});
    return out;
  }
  std::string Logged(engine::LogType type) {
    std::lock_guard lock(logMutex);
    std::string all;
    for (const auto& [t, line] : lines)
      if (t == type) all += line + "\n";
    return all;
  }
  // Counts lines, not occurrences, so a test can require exactly one warning for a whole run of
  // dropped packets.
  std::size_t CountLogged(engine::LogType type, const std::string& part) {
    std::lock_guard lock(logMutex);
    std::size_t n = 0;
    for (const auto& [t, line] : lines)
      if (t == type && line.find(part) != std::string::npos) ++n;
    return n;
  }

  // Empty when the peer can run; otherwise the fixture was never set up and TearDown must leave it
  // alone.
  std::string missing;
  SocketIoPeer peer;
  // Kept between calls: a test changes one field and publishes the whole again, so the socket
  // address and the HTTP address do not overwrite each other.
  PlatformSettings settings;
  std::vector<std::pair<std::string, std::string>> received;
  std::vector<std::string> disconnects;
  std::mutex logMutex;
  std::vector<std::pair<engine::LogType, std::string>> lines;
};

// Follows sessions over three connections. The peer's total grows from 3 events to 4 with "third",
// 5 with "while-away" after the drop, and 6 when Disconnect has made a new "start-session"
// necessary.
TEST_F(SocketManagerTest, StartSessionOnceThenQueuedEventsInOrder) {
  // Checked without stepping a frame: while disconnected, queuing is all the task waits for. The
  // empty text below stands for a null argument and is valid.
  ASSERT_TRUE(SocketManager::EmitAsync("first", R"({"i":1})")->IsCompleted());
  ASSERT_TRUE(SocketManager::EmitAsync("second", "")->IsCompleted());
  // Not an object: refused at once while disconnected too, and never queued.
  for (const char* bad : {"[1,2]", "\"text\"", "7", "{broken"}) {
    Ref<object::Task> t = SocketManager::EmitAsync("bad", bad);
    EXPECT_TRUE(t->IsFaulted()) << bad;
  }
  EXPECT_EQ(SocketManager::QueuedOutgoingCount(), 2u);

  ASSERT_TRUE(Connect()) << Logged(engine::LogType::Error) << peer.Log();
  EXPECT_TRUE(SocketManager::IsConnected());
  using Events = std::vector<std::pair<std::string, json>>;
  // "start-session" comes first although both other events were emitted before the connection
  // existed.
  EXPECT_EQ(PeerEventsUntil(3), (Events{{"start-session", nullptr}, {"first", {{"i", 1}}}, {"second", nullptr}}));
  // The token travels in the CONNECT packet only.
  const json hs = peer.Command({{"cmd", "handshakes"}})["handshakes"];
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0]["auth"], (json{{"token", "good-token"}}));
  EXPECT_EQ(hs[0]["url"].get<std::string>().find("good-token"), std::string::npos);
  // EIO=4 names the Engine.IO protocol revision, and the transport shows that the client opens a
  // WebSocket directly, without HTTP long-polling first.
  EXPECT_NE(hs[0]["url"].get<std::string>().find("EIO=4&transport=websocket"), std::string::npos);

  // Connected: at once, nothing sent again.
  EXPECT_TRUE(SocketManager::ConnectAsyncInternal()->IsCompleted());
  // Once connected, the task completes only after the write, so frames have to pass before it can
  // be checked.
  Ref<object::Task> sent = SocketManager::EmitAsync("third", R"({"n":3})");
  EXPECT_TRUE(FramesUntil([&] { return sent->IsCompleted(); }));
  EXPECT_FALSE(sent->IsFaulted());
  EXPECT_TRUE(SocketManager::EmitAsync("bad", "[1]")->IsFaulted());
  EXPECT_EQ(PeerEventsUntil(4).back().first, "third");

  // The server drops us: the reason reaches scripts; a reconnection starts no new session.
  peer.Command({{"cmd", "drop"}});
  ASSERT_TRUE(FramesUntil([&] { return !disconnects.empty(); }));
  // This is socket.io's standard reason for a disconnect that the server asked for.
  EXPECT_EQ(disconnects, std::vector<std::string>{"io server disconnect"});
  EXPECT_FALSE(SocketManager::IsConnected());
  SocketManager::EmitAsync("while-away", R"({"q":1})");
  ASSERT_TRUE(Connect());
  Events events = PeerEventsUntil(5);
  ASSERT_EQ(events.size(), 5u);
  // A new session would have put "start-session" at index 4, ahead of the queue; finding the
  // queued event there proves that the session went on.
  EXPECT_EQ(events[4].first, "while-away");

  // Disconnect ends the session: the next connection starts a new one.
  Ref<object::Task> closed = SocketManager::Disconnect();
  ASSERT_TRUE(FramesUntil([&] { return closed->IsCompleted(); }));
  EXPECT_FALSE(SocketManager::IsConnected());
  ASSERT_TRUE(Connect());
  events = PeerEventsUntil(6);
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[5].first, "start-session");
}

// Nobody listens at first, so arrivals wait in the queue; listening empties it, and a context
// reset sends later arrivals back to waiting.
TEST_F(SocketManagerTest, IncomingEventsWaitForListeningAndQueueAgainAfterAReset) {
  ASSERT_TRUE(Connect()) << Logged(engine::LogType::Error);
  // Four shapes of first argument: an object, an array, a plain string and none at all.
  for (const json& args : {json::array({{{"a", 1}}}), json::array({json::array({1, "b"})}), json::array({"plain"}),
                           json::array()})
    peer.Command({{"cmd", "emit"}, {"name", "news"}, {"args", args}});
  ASSERT_TRUE(FramesUntil([] { return SocketManager::QueuedIncomingCount() == 4; }));
  EXPECT_TRUE(received.empty());

  SocketManager::SetScriptListening(true);
  using Received = std::vector<std::pair<std::string, std::string>>;
  // No frame runs between switching on and this check, so the queue is delivered inside the call.
  // Objects and arrays arrive as JSON indented by two spaces, a string arrives without quotes, and
  // a missing argument becomes "{}".
  EXPECT_EQ(received, (Received{{"news", "{\n  \"a\": 1\n}"},
                                {"news", "[\n  1,\n  \"b\"\n]"},
                                {"news", "plain"},
                                {"news", "{}"}}));
  EXPECT_EQ(SocketManager::QueuedIncomingCount(), 0u);
  SocketManager::SetScriptListening(true);  // nothing is delivered twice
  EXPECT_EQ(received.size(), 4u);

  peer.Command({{"cmd", "emit"}, {"name", "live"}, {"args", json::array({"now"})}});
  ASSERT_TRUE(FramesUntil([&] { return received.size() == 5; }));
  EXPECT_EQ(received.back(), (std::pair<std::string, std::string>{"live", "now"}));

  // Either context's reset stops delivery until a script listens again.
  core::LuauCore::onResetInstance.Raise(core::LuauContext::Game);
  EXPECT_FALSE(SocketManager::IsScriptListening());
  peer.Command({{"cmd", "emit"}, {"name", "later"}, {"args", json::array({"x"})}});
  ASSERT_TRUE(FramesUntil([] { return SocketManager::QueuedIncomingCount() == 1; }));
  // Still five: the event was counted in the queue and did not reach the handler.
  EXPECT_EQ(received.size(), 5u);
  SocketManager::SetScriptListening(true);
  ASSERT_EQ(received.size(), 6u);
  EXPECT_EQ(received.back().first, "later");
}

// Tells two refusals apart: an invalid token is just a failed connection, while the access refusal
// also sets the cross-scene flag and leaves through the hook.
TEST_F(SocketManagerTest, TheCoordinatorsAccessRefusalIsAForcedLogout) {
  std::vector<std::pair<bool, std::string>> leaves;
  SocketManager::transferDisconnect = [&](bool kicked, std::string message) { leaves.push_back({kicked, message}); };

  InternalHttpManager::SetAuthToken("not-a-user");
  EXPECT_FALSE(Connect());
  EXPECT_NE(Logged(engine::LogType::Error).find("invalid token"), std::string::npos);
  EXPECT_FALSE(core::CrossSceneState::kickForceLogout);
  EXPECT_TRUE(leaves.empty());

  // The next attempt carries the token of the moment.
  InternalHttpManager::SetAuthToken("no-gc-edge");
  EXPECT_FALSE(Connect());
  EXPECT_TRUE(core::CrossSceneState::kickForceLogout);
  // The player gets the client's own message, with kicked true; the coordinator's wording goes to
  // the error log, checked below.
  EXPECT_EQ(leaves, (std::vector<std::pair<bool, std::string>>{{true, SocketManager::kNoAccessMessage}}));
  EXPECT_NE(Logged(engine::LogType::Error).find("User does not have \"GC Edge\" access"), std::string::npos);
}

TEST_F(SocketManagerTest, BothQueuesKeepTheNewestWithinTheirBounds) {
  // Outgoing, by count: the oldest five go, with one warning.
  for (int i = 0; i < 1005; ++i) SocketManager::EmitAsync("tick", json{{"n", i}}.dump());
  EXPECT_EQ(SocketManager::QueuedOutgoingCount(), SocketManager::kMaxQueuedPackets);
  EXPECT_EQ(CountLogged(engine::LogType::Warning, "outgoing queue is full"), 1u);
  ASSERT_TRUE(Connect());
  // The 1000 surviving packets plus "start-session", which does not take a place in the queue.
  auto events = PeerEventsUntil(1001);
  ASSERT_EQ(events.size(), 1001u);
  EXPECT_EQ(events[0].first, "start-session");
  // Index 0 is "start-session" and the oldest survivor is n = 5, so index 1 holds 5 and index 1000
  // holds 1004.
  for (std::size_t i = 1; i < events.size(); ++i) ASSERT_EQ(events[i].second["n"], i + 4) << i;

  // Incoming, by count. The server's drop comes after the burst on the same socket, so
  // once it is seen every event has been delivered or queued.
  peer.Command({{"cmd", "burst"}, {"name", "tock"}, {"count", 1005}});
  peer.Command({{"cmd", "drop"}});
  ASSERT_TRUE(FramesUntil([&] { return !disconnects.empty(); }));
  EXPECT_EQ(SocketManager::QueuedIncomingCount(), SocketManager::kMaxQueuedPackets);
  EXPECT_EQ(CountLogged(engine::LogType::Warning, "incoming queue is full"), 1u);
  SocketManager::SetScriptListening(true);
  ASSERT_EQ(received.size(), SocketManager::kMaxQueuedPackets);
  // No session event precedes these, so the offset is the full five: index 0 holds n = 5 and index
  // 999 holds 1004.
  for (std::size_t i = 0; i < received.size(); ++i) ASSERT_EQ(json::parse(received[i].second)["n"], i + 5) << i;

  // Outgoing, by bytes: three 400 KB events do not fit in 1 MB.
  Ref<object::Task> closed = SocketManager::Disconnect();
  // The emits below must find no connection, or they would be written instead of queued.
  ASSERT_TRUE(FramesUntil([&] { return closed->IsCompleted(); }));
  const std::string big = json{{"blob", std::string(400 * 1024, 'x')}}.dump();
  for (int i = 0; i < 3; ++i) SocketManager::EmitAsync("big", big);
  // Three blobs are 1,228,800 bytes against a limit of 1,048,576; without the oldest, 819,200
  // remain and fit.
  EXPECT_EQ(SocketManager::QueuedOutgoingCount(), 2u);
}

TEST_F(SocketManagerTest, PingsAreAnsweredAndAMissingPingIsADisconnect) {
  SocketIoPeer::Options o;
  // Short times keep the test quick: silence beyond roughly 300 ms ends the connection.
  o.pingIntervalMs = 150;
  o.pingTimeoutMs = 150;
  ASSERT_TRUE(StartPeer(o));
  ASSERT_TRUE(Connect());
  // Well past interval + time-out: only answered pings keep the server from dropping us.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  // Used as a plain timer here: frames keep running for 1500 ms, five times the interval and
  // time-out together.
  FramesUntil([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_TRUE(SocketManager::IsConnected());
  EXPECT_TRUE(disconnects.empty());
  // The server's loop stands still: no ping comes, and the client gives up.
  peer.Command({{"cmd", "stall"}, {"ms", 2500}});
  ASSERT_TRUE(FramesUntil([&] { return !disconnects.empty(); }));
  EXPECT_EQ(disconnects.front(), "ping timeout");
}

// The server announces its payload limit when the connection opens, and the client applies it to
// what it receives: 1000 characters pass under 2000 bytes, 5000 do not.
TEST_F(SocketManagerTest, FramesOverTheServersMaxPayloadEndTheConnection) {
  SocketIoPeer::Options o;
  o.maxPayload = 2000;
  ASSERT_TRUE(StartPeer(o));
  ASSERT_TRUE(Connect());
  SocketManager::SetScriptListening(true);
  peer.Command({{"cmd", "emit"}, {"name", "small"}, {"args", json::array({std::string(1000, 's')})}});
  ASSERT_TRUE(FramesUntil([&] { return received.size() == 1; }));
  peer.Command({{"cmd", "emit"}, {"name", "large"}, {"args", json::array({std::string(5000, 'l')})}});
  ASSERT_TRUE(FramesUntil([&] { return !disconnects.empty(); }));
  EXPECT_NE(disconnects.front().find("over the size limit"), std::string::npos) << disconnects.front();
  // The oversized event is not delivered, not even in part; it shows only as the disconnect
  // reason.
  EXPECT_EQ(received.size(), 1u);
}

// One server and port serve all cases, so only the trusted authority, the host name or the scheme
// decides whether a connection succeeds.
TEST_F(SocketManagerTest, TlsChecksTheCertificateAndTheHostName) {
  if (!testing::HaveOpensslTool()) GTEST_SKIP() << "no openssl tool";
  // The process id keeps test processes running side by side out of each other's directory.
  const fs::path certs = fs::temp_directory_path() / ("corvend-socket-certs-" + std::to_string(::getpid()));
  fs::remove_all(certs);
  fs::create_directories(certs);
  std::string error;
  ASSERT_TRUE(testing::MakeTestCertificates(certs.string(), error)) << error;
  SocketIoPeer::Options o;
  o.certFile = (certs / "server.crt").string();
  o.keyFile = (certs / "server.key").string();
  ASSERT_TRUE(StartPeer(o));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(peer.origin().rfind("https://localhost:", 0), 0u);

  struct Case {
    const char* ca;
    std::string origin;
    bool connects;
    const char* why;
  };
  const std::string port = std::to_string(peer.port());
  const Case cases[] = {
      {"ca.crt", "wss://localhost:" + port, true, ""},
      {"other-ca.crt", "wss://localhost:" + port, false, "TLS handshake"},
      {"ca.crt", "wss://127.0.0.1:" + port, false, "TLS handshake"},  // the certificate names localhost only
      {"ca.crt", "https://localhost:" + port, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ca + std::string(" ") + c.origin);
    engine::WebRequest::SetTrustedCaFile((certs / c.ca).string());
    settings.gameCoordinatorSocket = c.origin;
    SetSettingsForTesting(settings);
    {
      std::lock_guard lock(logMutex);
      // Cleared for each case, so an earlier handshake error cannot satisfy a later search.
      lines.clear();
    }
    EXPECT_EQ(Connect(), c.connects) << Logged(engine::LogType::Error);
    if (!c.connects) {
      EXPECT_NE(Logged(engine::LogType::Error).find(c.why), std::string::npos);
    }
    if (c.connects) {
      SocketManager::SetScriptListening(true);
      SocketManager::EmitAsync("echo", R"({"over":"tls"})");
      ASSERT_TRUE(FramesUntil([&] { return !received.empty() && received.back().first == "echo"; }));
      EXPECT_EQ(received.back().second, "{\n  \"over\": \"tls\"\n}");
    }
    // Done after failures too: a connection left open would make the next case's Connect succeed
    // at once without trying its own settings.
    Ref<object::Task> closed = SocketManager::Disconnect();
    ASSERT_TRUE(FramesUntil([&] { return closed->IsCompleted(); }));
  }
  fs::remove_all(certs);
}

TEST_F(SocketManagerTest, JoinAndPingCommands) {
  const auto find = [](const std::string& name) -> const bridge::ConsoleCommand* {
    for (const bridge::ConsoleCommand& c : bridge::BridgeHooks::ConsoleCommands())
      if (c.name == name) return &c;
    return nullptr;
  };
  const bridge::ConsoleCommand* join = find("join");
  const bridge::ConsoleCommand* ping = find("ping");
  ASSERT_TRUE(join && ping);
  ASSERT_TRUE(join->parameter && ping->parameter);
  EXPECT_EQ(join->parameter->name, "gameId");
  EXPECT_EQ(ping->parameter->name, "Ping Server IP");

  // "join" posts the id to the coordinator with the bearer.
  httplib::Server coordinator;
  // The coordinator's handler runs on the server's threads, so the lock guards the captured
  // request as well as the status that the test changes between joins.
  std::mutex m;
  std::string body, bearer;
  int status = 200;
  coordinator.Post("/transfers/transfer/self", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    body = req.body;
    bearer = req.get_header_value("Authorization");
    res.status = status;
  });
  // Binding to a free port before the thread starts makes the number known in time for the
  // settings.
  const int port = coordinator.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { coordinator.listen_after_bind(); });
  settings.gameCoordinator = "http://127.0.0.1:" + std::to_string(port);
  SetSettingsForTesting(settings);
  // The quotes in the id show that the body is built with JSON escaping: it must parse back to the
  // same text.
  join->runWith("game-\"7\"");
  ASSERT_TRUE(FramesUntil([&] { return CountLogged(engine::LogType::Log, "Joining...") == 1; }));
  EXPECT_EQ(CountLogged(engine::LogType::Log, "Requesting transfer to game game-\"7\" ..."), 1u);
  {
    std::lock_guard lock(m);
    EXPECT_EQ(json::parse(body), (json{{"gameId", "game-\"7\""}}));
    EXPECT_EQ(bearer, "Bearer good-token");
    // The next join is answered with 409, which has to end in an error line rather than a second
    // "Joining...".
    status = 409;
  }
  join->runWith("g2");
  ASSERT_TRUE(FramesUntil([&] { return CountLogged(engine::LogType::Error, "Failed to join game: ") == 1; }));
  coordinator.stop();
  // Stopping makes the listen call return. The thread has to be joined before it goes out of
  // scope, because destroying a joinable std::thread terminates the program.
  serving.join();

  // "ping" logs the tool's answer for the trimmed address, and nothing when it fails.
  std::vector<std::pair<std::string, int>> asked;
  SocketManager::udpPing = [&](const std::string& address, std::int32_t timeout) {
    asked.push_back({address, timeout});
    auto t = engine::MakeRef<object::TaskOf<std::int64_t>>();
    if (address == "10.0.0.1:7777")
      t->SetResult(12);
    else
      t->SetFaulted("Ping request timed out.");
    return t;
  };
  ping->runWith("  10.0.0.1:7777 ");
  ping->runWith("10.0.0.2:7777");
  ASSERT_TRUE(FramesUntil([&] { return CountLogged(engine::LogType::Log, "Latency to 10.0.0.1:7777 is 12ms") == 1; }));
  // A few more frames give the failed ping a chance to log, so the count of one below means
  // something.
  for (int i = 0; i < 5; ++i) clock.StepFrame(0.01);
  EXPECT_EQ(CountLogged(engine::LogType::Log, "Latency to"), 1u);
  // Both addresses were asked, the first without its spaces, each with kPingTimeoutMilliseconds as
  // the limit.
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{{"10.0.0.1:7777", 1000}, {"10.0.0.2:7777", 1000}}));
}

// The client on its own: an origin that accepts and never answers times out.
TEST(SocketIoClientTest, ASilentServerTimesOutAndBadOriginsAreRefused) {
  // Nothing calls accept: the kernel completes the TCP connection from the listen backlog, so the
  // client connects and then waits for a reply that never comes. The port is left at zero, so the
  // system picks one.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string origin = "ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

  std::mutex m;
  std::vector<std::string> failures;
  SocketIoClient::Handlers h;
  // Called from the client's own thread, hence the lock around the list.
  h.connectFailed = [&](std::string error, bool) {
    std::lock_guard lock(m);
    failures.push_back(error);
  };
  // Declared after the mutex and the list, so it is destroyed before them and its handler cannot
  // touch dead objects.
  SocketIoClient client(h);
  client.Connect(origin, json::object(), std::chrono::milliseconds(300));
  // In order: a wrong scheme, no host, port 0, a port above 65535, a path, user information and no
  // scheme. Each has to report exactly one failure.
  for (const char* bad : {"ftp://x", "wss://", "wss://h:0", "wss://h:99999", "wss://h/path", "wss://u@h", "nohost"})
    client.Connect(bad, json::object());
  // One deadline covers both waiting loops below.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(m);
      // The lock ends with this block, before the sleep, so the handler can get in between checks.
      if (failures.size() >= 7) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lock(m);
    EXPECT_EQ(failures.size(), 7u);  // the silent attempt was dropped by the next Connect
  }
  // The same silent origin again, this time with no later Connect to replace it, so its 300 ms run
  // out and it becomes failure number eight.
  client.Connect(origin, json::object(), std::chrono::milliseconds(300));
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard lock(m);
      if (failures.size() >= 8) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(m);
  ASSERT_EQ(failures.size(), 8u);
  EXPECT_EQ(failures.back(), "timed out after 300 ms");
  ::close(fd);
}

}  // namespace
}  // namespace corvend::services
