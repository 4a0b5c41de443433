// The broker link against a real mosquitto on a loopback TLS listener (its clients kept
// by the dynamic-security plugin), and the topic grammar on its own.
#include "services/messaging_manager.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/main_thread_dispatcher.h"
#include "platform/engine/application.h"
#include "platform/engine/detail/engine_test_support.h"
#include "services/platform_settings.h"
#include "services/services_registration.h"
#include "services/testing/mosquitto_broker.h"

namespace corvend::services {
namespace {

namespace fs = std::filesystem;

// The token is also the password given to the test broker, so changing either side alone makes the
// connect fail.
const ServerIdentity kIds{"o1", "g1", "s1", "jwt.for-s1.sig"};

// Binding to port 0 lets the kernel choose a port. Closing the socket leaves nothing listening
// there, which is how a test gets a refused connection.
int FreePortForTest() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Checks both topic shapes and which error wins when several apply. Seven levels under the right
// prefix is a count error, while the same seven under org/o2 is an unknown format, because the
// prefix is looked at first.
TEST(MqttTopicsTest, ParsesOnlyThisServersTopics) {
  struct Case {
    const char* topic;
    bool valid;
    Scope scope;
    const char* ns;
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"org/o1/game/g1/chat/hello", true, Scope::Game, "chat", "hello", ""},
      {"org/o1/game/g1/server/s1/chat/hello", true, Scope::Server, "chat", "hello", ""},
      {"org/o1/game/g1/chat/", true, Scope::Game, "chat", "", ""},
      {"org/o1/game/g1/server/s2/chat/hello", false, Scope::Game, "", "",
       "Invalid topic, unknown format: org/o1/game/g1/server/s2/chat/hello"},
      {"org/o1/game/g1/other/s1/chat/hello", false, Scope::Game, "", "",
       "Invalid topic, unknown format: org/o1/game/g1/other/s1/chat/hello"},
      {"org/o1/game/g2/chat/hello", false, Scope::Game, "", "",
       "Invalid topic, unknown format: org/o1/game/g2/chat/hello"},
      {"org/o1/game/g1/a/b/c", false, Scope::Game, "", "", "Invalid topic, parts count (7): org/o1/game/g1/a/b/c"},
      {"org/o2/game/g1/a/b/c", false, Scope::Game, "", "", "Invalid topic, unknown format: org/o2/game/g1/a/b/c"},
      {"org/o1/game/g1/server/s1/a/b/c", false, Scope::Game, "", "",
       "Invalid topic, parts count (9): org/o1/game/g1/server/s1/a/b/c"},
      {"org/o1/game", false, Scope::Game, "", "", "Invalid topic, parts count (3): org/o1/game"},
      {"", false, Scope::Game, "", "", "Invalid topic, parts count (1): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.topic);
    Ref<ParseTopicResponse> r = MqttTopics::Parse(kIds, c.topic);
    EXPECT_EQ(r->isValid, c.valid);
    EXPECT_EQ(r->errorMessage, c.error);
    // Stops the test on a mismatch, since the lines below dereference the topic.
    ASSERT_EQ(r->topic != nullptr, c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(r->topic->scope, c.scope);
    EXPECT_EQ(r->topic->topicNamespace, c.ns);
    EXPECT_EQ(r->topic->topicName, c.name);
    // Building the topic again from the parsed parts must give back the same text, which keeps
    // Parse and FullTopic in step.
    EXPECT_EQ(MqttTopics::FullTopic(kIds, c.scope, c.ns, c.name), c.topic);
  }
  EXPECT_THROW(
      {
        try {
          // 7 is outside the enumeration, so the switch falls through to the throw.
          MqttTopics::FullTopic(kIds, static_cast<Scope>(7), "a", "b");
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "Unknown topic scope: 7");
          // Thrown on after its text is checked, so that EXPECT_THROW still sees it.
          throw;
        }
      },
      std::invalid_argument);
  for (const char* bad : {"a/b", "+", "#", "x#"}) EXPECT_FALSE(MqttTopics::LevelError(bad).empty()) << bad;
  // The length is given because a view made from the bare literal would end at the NUL and hold
  // just "a".
  EXPECT_FALSE(MqttTopics::LevelError(std::string_view("a\0b", 3)).empty());
  EXPECT_TRUE(MqttTopics::LevelError("chat-1.x").empty());
}

// One broker process serves the whole suite, while each test gets its own settings, identity and
// connection. Without a usable broker the tests are skipped rather than failed.
class MessagingTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() {
    missing = testing::MosquittoBroker::Missing();
    if (!missing.empty()) return;
    // One client is known to the broker: the user name Start builds from g1 and s1, the token as
    // password, and the game's topic tree.
    broker = new testing::MosquittoBroker({
        {"gameserver:g1:s1", kIds.token, "org/o1/game/g1/#"},
    });
    started = broker->Start();
    // The CA files as the program finds them: under Certs in the streaming assets.
    assets = broker->folder() + "/StreamingAssets";
    fs::create_directories(assets + "/Certs/test");
    fs::copy_file(broker->caFile(), assets + "/Certs/test/ca.crt");
    fs::copy_file(broker->otherCaFile(), assets + "/Certs/test/other-ca.crt");
  }
  static void TearDownTestSuite() {
    delete broker;
    broker = nullptr;
  }
  void SetUp() override {
    if (!missing.empty()) GTEST_SKIP() << "no broker here: " << missing;
    ASSERT_TRUE(started) << broker->error();
    // Called before each test because an earlier one may have left the broker stopped.
    ASSERT_TRUE(broker->Start()) << broker->error();
    EngineTest::SetUp();
    RegisterServices();
    // Reset joins any loop thread first; clearing the queue before that would let a thread that is
    // still ending post into it again.
    MessagingManager::Reset();
    core::MainThreadDispatcher::Clear();
    engine::Application::SetStreamingAssetsPath(assets);
    settings.messaging = "localhost";  // the certificate's name is checked
    settings.messagingPort = broker->port();
    settings.certificatePath = "test/ca.crt";
    SetSettingsForTesting(settings);
    identity = kIds;
    // Returns the fixture's member at the time of the call, so a test can change `identity` before
    // it connects. TearDown removes the function because it refers to this fixture.
    MessagingManager::serverBootstrap = [this] { return std::optional<ServerIdentity>(identity); };
    MessagingManager* m = MessagingManager::Instance();
    ASSERT_NE(m, nullptr);
    m->OnEvent.Add([this](Ref<TopicDescription> t, std::string payload) {
      received.push_back({t->scope, t->topicNamespace, t->topicName, payload});
    });
    m->OnDisconnected.Add([this](std::string reason) { disconnects.push_back(reason); });
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp as well, when the engine was not set up and there is
    // nothing to undo.
    if (!missing.empty()) return;
    // The same order as in SetUp: threads first, then the queue, so no closure from this test is
    // left for the next.
    MessagingManager::Reset();
    MessagingManager::serverBootstrap = nullptr;
    core::MainThreadDispatcher::Clear();
    SetSettingsForTesting(PlatformSettings());
    EngineTest::TearDown();
  }

  // Posted work runs as frames are stepped, so waiting without frames would never finish. The
  // short sleep gives the loop thread real time, and 60 s bounds a hang; the result is the
  // condition's last value.
  bool FramesUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      clock.StepFrame(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  template <class T>
  T Await(const Ref<object::TaskOf<T>>& task) {
    EXPECT_TRUE(FramesUntil([&] { return task->IsCompleted(); }));
    // A task that did not complete gives T{}, so a bool reads as false and the test fails instead
    // of hanging.
    return task->IsCompleted() ? task->Result() : T{};
  }
  bool Connect() { return Await(MessagingManager::ConnectAsyncInternal()); }
  // Joins the error lines logged since the last `logged.clear()`, which lets a test look for part
  // of a message.
  std::string Errors() const {
    std::string all;
    for (const auto& [type, line] : logged)
      if (type == engine::LogType::Error) all += line + "\n";
    return all;
  }

  struct Received {
    Scope scope;
    std::string ns, name, payload;
    bool operator==(const Received&) const = default;
  };

  static inline std::string missing;
  static inline testing::MosquittoBroker* broker = nullptr;
  static inline bool started = false;
  static inline std::string assets;
  PlatformSettings settings;
  ServerIdentity identity;
  std::vector<Received> received;
  std::vector<std::string> disconnects;
};

TEST_F(MessagingTest, BothScopesRoundTripAndUnsubscribingStopsDelivery) {
  // Without a connection Send returns a task that is already complete with false.
  EXPECT_FALSE(Await(MessagingManager::SubscribeAsync(Scope::Game, "chat", "all")));  // not connected yet
  ASSERT_TRUE(Connect()) << Errors() << broker->Log();
  EXPECT_TRUE(MessagingManager::IsConnected());
  EXPECT_TRUE(Await(MessagingManager::SubscribeAsync(Scope::Game, "chat", "all")));
  EXPECT_TRUE(Await(MessagingManager::SubscribeAsync(Scope::Server, "cmd", "kick")));
  // The last two bytes are a UTF-8 letter, showing that the payload passes through unchanged.
  EXPECT_TRUE(Await(MessagingManager::PublishAsync(Scope::Game, "chat", "all", "hello, servers \xc3\xa9")));
  EXPECT_TRUE(Await(MessagingManager::PublishAsync(Scope::Server, "cmd", "kick", "player-7")));
  // Delivery goes through the broker and back, so it can come after the publish tasks have
  // completed and needs its own wait.
  ASSERT_TRUE(FramesUntil([&] { return received.size() == 2; })) << Errors();
  EXPECT_EQ(received[0], (Received{Scope::Game, "chat", "all", "hello, servers \xc3\xa9"}));
  EXPECT_EQ(received[1], (Received{Scope::Server, "cmd", "kick", "player-7"}));

  // After unsubscribing, a message on that topic is not delivered, one on the other is.
  EXPECT_TRUE(Await(MessagingManager::UnsubscribeAsync(Scope::Game, "chat", "all")));
  EXPECT_TRUE(Await(MessagingManager::PublishAsync(Scope::Game, "chat", "all", "unheard")));
  // Acts as a marker. It is sent after "unheard" on the same connection, so once it arrives, an
  // earlier delivery would have been seen; a count of 3 shows there was none.
  EXPECT_TRUE(Await(MessagingManager::PublishAsync(Scope::Server, "cmd", "kick", "player-8")));
  ASSERT_TRUE(FramesUntil([&] { return received.size() >= 3; }));
  EXPECT_EQ(received.back(), (Received{Scope::Server, "cmd", "kick", "player-8"}));
  EXPECT_EQ(received.size(), 3u);

  // A normal disconnection: reported once, then every operation is false.
  auto done = MessagingManager::Disconnect();
  // Checked before any frame is stepped: the connection counts as closed from the call on.
  EXPECT_FALSE(MessagingManager::IsConnected());
  ASSERT_TRUE(FramesUntil([&] { return done->IsCompleted(); }));
  EXPECT_EQ(disconnects, std::vector<std::string>{MessagingManager::kNormalDisconnection});
  EXPECT_FALSE(Await(MessagingManager::PublishAsync(Scope::Game, "chat", "all", "x")));
}

// Tries levels that would change the shape of the topic, through each operation and through
// GetFullTopic.
TEST_F(MessagingTest, TopicLevelsCannotReachOtherTopics) {
  ASSERT_TRUE(Connect()) << Errors();
  struct Case {
    const char* ns;
    const char* name;
  };
  // Each would subscribe to, or publish on, more than the one topic named.
  for (const Case& c : {Case{"chat", "#"}, Case{"+", "all"}, Case{"server/s2/cmd", "kick"}, Case{"chat", "a/b"}}) {
    // "server/s2/cmd" with "kick" would otherwise build "org/o1/game/g1/server/s2/cmd/kick", which
    // is a topic of server s2, and "+" with "all" would match that name in every namespace.
    SCOPED_TRACE(std::string(c.ns) + " " + c.name);
    // Cleared for each case, so the message found below comes from this one.
    logged.clear();
    EXPECT_FALSE(Await(MessagingManager::SubscribeAsync(Scope::Game, c.ns, c.name)));
    EXPECT_FALSE(Await(MessagingManager::PublishAsync(Scope::Game, c.ns, c.name, "x")));
    EXPECT_FALSE(Await(MessagingManager::UnsubscribeAsync(Scope::Game, c.ns, c.name)));
    EXPECT_NE(Errors().find("Refused publishing"), std::string::npos) << Errors();
  }
  // The explicit length keeps the NUL inside the string; the literal alone would be the valid
  // namespace "a".
  EXPECT_FALSE(Await(MessagingManager::PublishAsync(Scope::Game, std::string("a\0b", 3), "n", "x")));
  auto topic = engine::MakeRef<TopicDescription>(Scope::Game, "chat", "#");
  EXPECT_THROW(MessagingManager::GetFullTopic(topic.get()), std::invalid_argument);
  topic->topicName = "all";
  EXPECT_EQ(MessagingManager::GetFullTopic(topic.get()), "org/o1/game/g1/chat/all");
  // The refusals happen before the library is called, so the connection is untouched.
  EXPECT_TRUE(MessagingManager::IsConnected());
}

// Walks through the ways a connect can fail, from the broker's refusal to missing ids, on one
// fixture. Settings are changed one at a time and put back, so each failure has a single cause.
TEST_F(MessagingTest, TheBrokerRefusesAWrongPasswordAndTheClientAWrongCa) {
  identity.token = "not-the-token";
  EXPECT_FALSE(Connect());
  // The text after the colon is the library's wording for the broker's reply code, which shows
  // that TLS succeeded and the password was what failed.
  EXPECT_NE(Errors().find("MQTT connection failed: Connection Refused: not authorised."), std::string::npos)
      << Errors();
  EXPECT_FALSE(MessagingManager::IsConnected());

  // The broker's certificate does not chain to this CA.
  identity = kIds;
  settings.certificatePath = "test/other-ca.crt";
  SetSettingsForTesting(settings);
  logged.clear();
  EXPECT_FALSE(Connect());
  EXPECT_NE(Errors().find("MQTT connection failed: "), std::string::npos);
  // The numbered lines are the errors collected by OnLog, and they carry the TLS cause that the
  // main message may lack.
  EXPECT_NE(Errors().find("MQTT inner exception 1: "), std::string::npos) << Errors();
  EXPECT_NE(Errors().find("certificate verify failed"), std::string::npos) << Errors();

  // The right CA, but the broker reached under a name its certificate does not carry.
  settings.certificatePath = "test/ca.crt";
  // The same broker at the same port, so the host name check alone can fail here.
  settings.messaging = "127.0.0.1";
  SetSettingsForTesting(settings);
  logged.clear();
  EXPECT_FALSE(Connect());
  EXPECT_NE(Errors().find("certificate verify failed"), std::string::npos) << Errors();

  // A broker that is not there fails at once, not by the time-out.
  settings.messaging = "localhost";
  settings.messagingPort = FreePortForTest();
  SetSettingsForTesting(settings);
  logged.clear();
  EXPECT_FALSE(Connect());
  EXPECT_NE(Errors().find("MQTT connection failed: "), std::string::npos) << Errors();
  // A refused socket is seen through SO_ERROR right after the poll, well before the ten-second
  // limit.
  EXPECT_EQ(Errors().find("timed out"), std::string::npos) << Errors();
  settings.messagingPort = broker->port();

  // No CA file at all, and no ids to connect with.
  settings.messaging = "localhost";
  settings.certificatePath = "test/missing.crt";
  SetSettingsForTesting(settings);
  logged.clear();
  EXPECT_FALSE(Connect());
  EXPECT_NE(Errors().find("Failed to load CA certificate from " + assets + "/Certs/test/missing.crt: "),
            std::string::npos)
      << Errors();
  // The ids are checked before the settings, so the missing certificate still configured does not
  // show up in this error.
  MessagingManager::serverBootstrap = nullptr;
  logged.clear();
  EXPECT_FALSE(Connect());
  EXPECT_NE(Errors().find("MessagingManager: ServerBootstrap not found in scene."), std::string::npos);
  // None of these attempts was accepted by the broker, so none counts as a disconnection.
  EXPECT_TRUE(disconnects.empty());
}

TEST_F(MessagingTest, ABrokerRestartIsReportedAndAScriptConnectsAgain) {
  ASSERT_TRUE(Connect()) << Errors();
  ASSERT_TRUE(Await(MessagingManager::SubscribeAsync(Scope::Game, "chat", "all")));
  // Ends the connection from the broker's side, so the loss is found by the loop thread and not
  // caused by Disconnect.
  broker->Stop();
  ASSERT_TRUE(FramesUntil([&] { return !disconnects.empty(); }));
  EXPECT_EQ(disconnects.size(), 1u);
  EXPECT_FALSE(MessagingManager::IsConnected());
  // Completes with false at once; nothing is queued for a later connection.
  EXPECT_FALSE(Await(MessagingManager::PublishAsync(Scope::Game, "chat", "all", "x")));

  // Nothing reconnects by itself; a new connect does, and the session starts clean.
  ASSERT_TRUE(broker->Start()) << broker->error();
  EXPECT_FALSE(MessagingManager::IsConnected());
  ASSERT_TRUE(Connect()) << Errors();
  // The subscription made before the restart is gone, as the new client opens a clean session
  // under another id, so it has to be made again.
  ASSERT_TRUE(Await(MessagingManager::SubscribeAsync(Scope::Game, "chat", "all")));
  EXPECT_TRUE(Await(MessagingManager::PublishAsync(Scope::Game, "chat", "all", "back")));
  ASSERT_TRUE(FramesUntil([&] { return received.size() == 1; }));
  EXPECT_EQ(received[0].payload, "back");
  // Still the one event from the restart: connecting again adds none.
  EXPECT_EQ(disconnects.size(), 1u);
}

TEST_F(MessagingTest, ANewConnectClosesThePreviousClient) {
  ASSERT_TRUE(Connect()) << Errors();
  // The first connection is still open here, so this goes through Retire and not through a
  // disconnection the script asked for.
  ASSERT_TRUE(Connect()) << Errors();
  // The broker sees the first client leave with a DISCONNECT of its own, not left open.
  EXPECT_TRUE(FramesUntil([&] { return broker->Log().find(" disconnected.") != std::string::npos; })) << broker->Log();
  ASSERT_TRUE(Await(MessagingManager::SubscribeAsync(Scope::Game, "chat", "all")));
  EXPECT_TRUE(Await(MessagingManager::PublishAsync(Scope::Game, "chat", "all", "once")));
  // The round trip shows that closing the old client did not disturb the new one.
  ASSERT_TRUE(FramesUntil([&] { return received.size() == 1; }));
  EXPECT_TRUE(disconnects.empty());  // the replaced client's end is not this connection's
}

}  // namespace
}  // namespace corvend::services
