/*
 * Runs a server and a client transport in one process and checks what each side reports through
 * its event handlers: delivery, order, size limits, timeouts, kicks and failed dials. Pair owns
 * both ends and records their events; Open must come first, as it starts the server and waits
 * until both sides report the connection. From then on a test moves traffic with Pump, mostly
 * through Until, which pumps until a condition holds or time runs out. The conditioner tests at
 * the end need no link and look at computed schedules alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/netfw/transport.h"

namespace corvend::netfw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Both ends of one link, with what each side saw.
struct Pair {
  std::unique_ptr<ServerTransport> server;
  std::unique_ptr<ClientTransport> client;
  std::vector<std::pair<int, Bytes>> serverGot;
  std::vector<Bytes> clientGot;
  // Errors are kept as "Kind: text" so that tests can match the kind as a prefix. clientLog puts
  // data and disconnects in one list, which keeps their relative order.
  std::vector<std::string> serverErrors, clientErrors, clientLog;
  std::vector<int> serverConnected, serverDisconnected;
  bool clientConnected = false, clientDisconnected = false;
  std::unique_ptr<ConditionedUdpRelay> relay;
  // Set to false to play a hung client: Pump then neither polls nor flushes it, while the server
  // runs on.
  bool pollClient = true;

  // The handlers capture this, so a Pair must stay at the address it was built at. Enet and Memory
  // return it as a temporary that is built directly in the caller's variable, with no move in
  // between.
  Pair(std::unique_ptr<ServerTransport> s, std::unique_ptr<ClientTransport> c) : server(std::move(s)), client(std::move(c)) {
    server->events.connected = [this](int id) { serverConnected.push_back(id); };
    server->events.data = [this](int id, Channel, std::span<const std::uint8_t> b) { serverGot.push_back({id, Bytes(b.begin(), b.end())}); };
    server->events.disconnected = [this](int id) { serverDisconnected.push_back(id); };
    server->events.error = [this](int, TransportError k, const std::string& t) { serverErrors.push_back(std::string(TransportErrorName(k)) + ": " + t); };
    client->events.connected = [this] { clientConnected = true; };
    client->events.data = [this](Channel, std::span<const std::uint8_t> b) {
      clientGot.emplace_back(b.begin(), b.end());
      clientLog.push_back("data");
    };
    client->events.disconnected = [this] { clientDisconnected = true; clientLog.push_back("disconnected"); };
    client->events.error = [this](TransportError k, const std::string& t) { clientErrors.push_back(std::string(TransportErrorName(k)) + ": " + t); };
  }
  // The relay is pumped on both sides of the step: first to hand over waiting datagrams before the
  // ends poll, then to take up what they have just flushed.
  void Pump() {
    if (relay) relay->Pump();
    server->Poll();
    if (pollClient) client->Poll();
    server->Flush();
    if (pollClient) client->Flush();
    if (relay) relay->Pump();
  }
  // The condition is tested before the clock, so one that already holds succeeds without a pump. A
  // timeout returns false and leaves the failure to the caller's ASSERT.
  bool Until(const std::function<bool()>& done, double seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
  }
  void Open(std::optional<LinkConditionerSettings> link = {}) {
    std::string error;
    ASSERT_TRUE(server->Start(0, &error)) << error;
    std::uint16_t port = server->port();
    if (link) {
      relay = std::make_unique<ConditionedUdpRelay>(port, *link);
      port = relay->port();
    }
    client->Connect("kcp://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(Until([&] { return clientConnected && !serverConnected.empty(); })) << "no connection";
  }
};

TransportSettings Quick() {
  TransportSettings s;
  s.connectTimeoutMs = 2000;
  s.deadPeerTimeoutMs = 1000;
  return s;
}

Pair Enet(TransportSettings s = Quick()) { return Pair(MakeEnetServerTransport(s), MakeEnetClientTransport(s)); }
// The in-memory client takes the link settings itself, where the ENet pair gets them through the
// relay that Open creates.
Pair Memory(TransportSettings s = Quick(), std::optional<LinkConditionerSettings> link = {}) {
  return Pair(MakeMemoryServerTransport(s), MakeMemoryClientTransport(s, link));
}

// Byte i is the low byte of (i * 131) ^ (i >> 8): 131 for i = 1, 6 for i = 2. At i = 256 the
// product's low byte is 0 again but the shift gives 1, so neighbouring blocks of 256 bytes differ
// and a swapped piece shows.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 8));
  return b;
}

TEST(TransportTest, ThreeMegabyteReliableMessageArrivesIntact) {
  for (bool enet : {true, false}) {
    Pair p = enet ? Enet() : Memory();
    p.Open();
    Bytes big = Pattern(3 * 1024 * 1024);
    ASSERT_TRUE(p.client->Send(Channel::Reliable, big));
    ASSERT_TRUE(p.Until([&] { return !p.serverGot.empty(); }, 20)) << (enet ? "enet" : "memory");
    EXPECT_TRUE(p.serverGot[0].second == big);
  }
}

TEST(TransportTest, ReliableOrderHoldsUnderTwentyPercentLoss) {
  LinkConditionerSettings lossy;
  lossy.loss = 0.2;
  lossy.jitterMs = 5;
  lossy.seed = 7;
  TransportSettings s = Quick();
  s.deadPeerTimeoutMs = 20000;  // retransmissions back off; only order is under test
  Pair p = Enet(s);
  p.Open(lossy);
  constexpr int kCount = 200;
  for (int i = 0; i < kCount; ++i) {
    // The number travels low byte first: 199 is sent as 199, 0.
    Bytes b{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
    ASSERT_TRUE(p.client->Send(Channel::Reliable, b));
    if (i % 20 == 0) p.Pump();
  }
  ASSERT_TRUE(p.Until([&] { return p.serverGot.size() >= kCount; }, 30)) << p.serverGot.size();
  // Message i has to sit at place i, so a lost, repeated or swapped one shows as a wrong number.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(p.serverGot[i].second[0] | (p.serverGot[i].second[1] << 8), i);
}

TEST(TransportTest, OversizedSendsAreRefusedNamingBothSizes) {
  for (bool enet : {true, false}) {
    Pair p = enet ? Enet() : Memory();
    p.Open();
    EXPECT_FALSE(p.client->Send(Channel::Unreliable, Pattern(1201)));
    ASSERT_EQ(p.clientErrors.size(), 1u);
    EXPECT_NE(p.clientErrors[0].find("1201"), std::string::npos) << p.clientErrors[0];
    EXPECT_NE(p.clientErrors[0].find("1200"), std::string::npos) << p.clientErrors[0];
    EXPECT_FALSE(p.server->Send(p.serverConnected[0], Channel::Unreliable, Pattern(5000)));
    ASSERT_EQ(p.serverErrors.size(), 1u);
    EXPECT_NE(p.serverErrors[0].find("5000"), std::string::npos);
    // Exactly the limit still goes through, where 1201 bytes were refused above.
    EXPECT_TRUE(p.client->Send(Channel::Unreliable, Pattern(1200)));
    ASSERT_TRUE(p.Until([&] { return !p.serverGot.empty(); }));
    EXPECT_EQ(p.serverGot[0].second.size(), 1200u);  // the refused one was not sent at all
  }
}

TEST(TransportTest, ReliableLimitIsASetting) {
  TransportSettings s = Quick();
  s.maxReliableSize = 1000;
  Pair p = Enet(s);
  p.Open();
  EXPECT_FALSE(p.client->Send(Channel::Reliable, Pattern(1001)));
  ASSERT_EQ(p.clientErrors.size(), 1u);
  EXPECT_NE(p.clientErrors[0].find("1001 bytes exceeds the reliable channel's limit of 1000"), std::string::npos);
}

TEST(TransportTest, DeadPeerTimesOut) {
  for (bool enet : {true, false}) {
    Pair p = enet ? Enet() : Memory();
    p.Open();
    p.pollClient = false;  // the client process hangs
    ASSERT_TRUE(p.Until([&] { return !p.serverDisconnected.empty(); }, 15)) << (enet ? "enet" : "memory");
    ASSERT_FALSE(p.serverErrors.empty());
    // rfind with position 0 can match just at the start, so this asks for the Timeout kind as the
    // prefix.
    EXPECT_EQ(p.serverErrors[0].rfind("Timeout", 0), 0u) << p.serverErrors[0];
  }
}

TEST(TransportTest, KickTextArrivesBeforeTheDrop) {
  for (bool enet : {true, false}) {
    Pair p = enet ? Enet() : Memory();
    p.Open();
    Bytes kick{'b', 'y', 'e'};
    // No pump runs between these two calls, so Disconnect has to let a message that was just sent
    // go out first.
    p.server->Send(p.serverConnected[0], Channel::Reliable, kick);
    p.server->Disconnect(p.serverConnected[0]);
    ASSERT_TRUE(p.Until([&] { return p.clientDisconnected; })) << (enet ? "enet" : "memory");
    ASSERT_EQ(p.clientLog, (std::vector<std::string>{"data", "disconnected"}));
    EXPECT_EQ(p.clientGot[0], kick);
    EXPECT_TRUE(p.clientErrors.empty());
    ASSERT_TRUE(p.Until([&] { return !p.serverDisconnected.empty(); }));
  }
}

// A send into an ENet link that is closing (here the client's own drop, under way; or the
// server's, received but not yet polled) is refused without an error: it is no fault of
// the send, and an error would join the reason the connection ended with. (The in-memory
// link ends at once, so a send after it is one to no link.)
TEST(TransportTest, SendsIntoAClosingLinkAreRefusedWithoutAnError) {
  Pair p = Enet();
  p.Open();
  p.client->Disconnect();
  EXPECT_FALSE(p.client->Send(Channel::Reliable, Bytes{'l', 'a', 't', 'e'}));
  // front() is evaluated when the check fails, and then the list has an entry.
  EXPECT_TRUE(p.clientErrors.empty()) << p.clientErrors.front();
  ASSERT_TRUE(p.Until([&] { return !p.serverDisconnected.empty(); }));
}

TEST(TransportTest, DialFailuresNameTheInput) {
  // Each input is paired with a piece of text its error must contain, so that a user can tell
  // which part was wrong.
  struct Case {
    const char* uri;
    const char* expected;
  } cases[] = {
      {"udp://127.0.0.1:7777", "udp://127.0.0.1:7777"},
      {"kcp://127.0.0.1", "no port"},
      {"kcp://127.0.0.1:0", "port"},
      {"kcp://127.0.0.1:70000", "port"},
      {"kcp://:7777", "no host"},
      {"kcp://[::1]:7777", "IPv4"},
      {"kcp://no-such-host.invalid:7777", "no-such-host.invalid"},
  };
  for (auto& c : cases) {
    auto client = MakeEnetClientTransport(Quick());
    std::vector<std::string> errors;
    bool down = false;
    client->events.error = [&](TransportError, const std::string& t) { errors.push_back(t); };
    client->events.disconnected = [&] { down = true; };
    client->Connect(c.uri);
    client->Poll();
    ASSERT_EQ(errors.size(), 1u) << c.uri;
    EXPECT_NE(errors[0].find(c.expected), std::string::npos) << errors[0];
    EXPECT_TRUE(down);
  }
  std::string error;
  auto ok = ParseKcpUri("kcp://localhost:7770", &error);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->host, "localhost");
  EXPECT_EQ(ok->port, 7770);
}

TEST(TransportTest, ConnectToNobodyTimesOutWithinItsBound) {
  // A port with nothing behind it: a relay socket we never pump stays silent.
  ConditionedUdpRelay silent(1, {});
  TransportSettings s = Quick();
  s.connectTimeoutMs = 500;
  auto client = MakeEnetClientTransport(s);
  std::vector<std::string> errors;
  client->events.error = [&](TransportError k, const std::string& t) { errors.push_back(std::string(TransportErrorName(k)) + " " + t); };
  client->Connect("kcp://127.0.0.1:" + std::to_string(silent.port()));
  // The bound is ten times the connect timeout, so a client that does not give up fails the size
  // check instead of hanging the test.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (errors.empty() && std::chrono::steady_clock::now() < end) {
    client->Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Timeout", 0), 0u) << errors[0];
}

TEST(LinkConditionerTest, SameSeedSameSchedule) {
  LinkConditionerSettings s;
  s.loss = 0.3;
  s.duplicate = 0.2;
  s.reorder = 0.1;
  s.jitterMs = 10;
  s.latencyMs = 50;
  s.seed = 42;
  LinkConditioner a(s), b(s);
  int lost = 0, dup = 0;
  for (int i = 0; i < 2000; ++i) {
    // Schedule returns one delay in seconds per copy delivered: none for a lost packet, two for a
    // duplicated one. Both conditioners must agree at each step.
    auto x = a.Schedule(), y = b.Schedule();
    ASSERT_EQ(x, y);
    lost += x.empty();
    dup += x.size() == 2;
    for (double d : x) EXPECT_GE(d, 0.05);
  }
  EXPECT_NEAR(lost / 2000.0, 0.3, 0.05);
  // A lost packet has no copy to double, so the duplicate rate applies to the 70 percent that
  // remain: 0.14, or about 280 of 2000.
  EXPECT_NEAR(dup / 2000.0, 0.7 * 0.2, 0.05);
}

TEST(LinkConditionerTest, BurstsOutagesAndCalm) {
  LinkConditionerSettings s;
  s.loss = 0.2;
  s.burstLength = 10;
  s.latencyMs = 40;
  s.jitterMs = 20;
  s.seed = 3;
  s.outages = {{5.0, 6.0}};
  s.calmFrom = 10.0;
  LinkConditioner c(s);
  // Before the outage: a fifth lost, in runs that are whole bursts of 10.
  int lost = 0, run = 0, shortRuns = 0;
  constexpr int kSends = 40000;
  for (int i = 0; i < kSends; ++i) {
    const bool gone = c.Schedule(1.0).empty();
    lost += gone;
    if (gone) {
      ++run;
    } else {
      // Checked when a run ends. Bursts can follow each other directly, so 20 losses in a row are
      // fine and 13 are not; a run of 0 adds nothing.
      shortRuns += run % 10 != 0;
      run = 0;
    }
  }
  EXPECT_NEAR(lost / static_cast<double>(kSends), 0.2, 0.02);
  EXPECT_EQ(shortRuns, 0);
  // In the outage nothing gets through and reliable data waits for its end.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(c.Schedule(5.5).empty());
  // Sent at 5.5, inside the outage from 5 to 6, the data waits until 6.0 and then takes the
  // latency of 0.04. Sent at 7.0 it takes just the latency.
  EXPECT_DOUBLE_EQ(c.ReliableDue(5.5), 6.0 + 0.04);
  EXPECT_DOUBLE_EQ(c.ReliableDue(7.0), 7.0 + 0.04);
  // Once calm only the delay is left.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(c.Schedule(10.0), std::vector<double>{0.04});
}

}  // namespace
}  // namespace corvend::netfw
