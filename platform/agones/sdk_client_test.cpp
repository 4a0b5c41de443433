#include "platform/agones/sdk_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "standins/orchestrator_agent.h"
#include "platform/engine/application.h"

namespace corvend::agones {
namespace {

using namespace std::chrono_literals;
using standins::OrchestratorAgent;

// Runs the client's main-thread answers until `done` holds (real time, generous: the
// machine may be loaded).
template <class F>
bool PumpUntil(SdkClient& client, F done, std::chrono::milliseconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    client.Deliver();
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last delivery after the deadline picks up an answer that came in during the final sleep.
  client.Deliver();
  return done();
}

// Catches one answer. The callback from done() keeps this object's address, so a Wait must stay
// where it is and stay alive while its answer is still due.
template <class T>
struct Wait {
  std::optional<Result<T>> got;
  Done<T> done() {
    return [this](const Result<T>& r) { got = r; };
  }
  const Result<T>& In(SdkClient& client) {
    EXPECT_TRUE(PumpUntil(client, [&] { return got.has_value(); })) << "no answer";
    // EXPECT_TRUE does not stop the test, so after a timeout an empty Result is put in place to
    // keep the returned reference valid; the failure is already recorded.
    if (!got) got.emplace();
    return *got;
  }
};

// Short timings let timeouts, retries and redials happen within a test. The tests rely on how they
// relate: several 200ms retries fit in the 3s connect window, and a stalled call ends after 1s,
// well inside PumpUntil's 30s.
SdkOptions Fast(const OrchestratorAgent& sidecar) {
  SdkOptions o;
  o.port = sidecar.portText();
  o.connectWindow = 3s;
  o.connectRetry = 200ms;
  o.healthInterval = 200ms;
  o.callTimeout = 1s;
  o.redialDelay = 100ms;
  return o;
}

class SdkClientTest : public ::testing::Test {
 protected:
  // A mark left by an earlier test would let Shutdown answer without sending its request, and the
  // tests that count requests to /shutdown would then fail.
  void SetUp() override { SdkClient::ResetShutdownMark(); }
  void TearDown() override { SdkClient::ResetShutdownMark(); }
  OrchestratorAgent sidecar;
};

TEST_F(SdkClientTest, GoldenRequestPerOperation) {
  sidecar.Start();
  sidecar.SetList("players", 10, {"a"});
  // The space and the slash in this name must reach the agent as %20 and %2F, so that the name
  // stays one path segment.
  sidecar.SetList("a b/c", 10, {});
  SdkOptions options = Fast(sidecar);
  options.healthInterval = 1h;  // only the explicit Health call
  SdkClient client(options);
  Wait<bool> ready, health, allocate, label, annotation, add, remove, contains;
  Wait<GameServer> record;
  Wait<std::vector<std::string>> values;
  Wait<bool> connect, shutdown;
  // Connect is answered before anything else is asked, which puts its /gameserver request first in
  // the log.
  client.Connect(connect.done());
  EXPECT_TRUE(connect.In(client).value);
  // These calls are made back to back without waiting. The log is compared by position further
  // down, so the test also demands that requests go out in call order; the record has the label
  // and the list lacks "a" for the same reason.
  client.Ready(ready.done());
  client.Health(health.done());
  client.Allocate(allocate.done());
  client.SetLabel("mode", "pvp", label.done());
  client.SetAnnotation("note", "a \"quoted\" \\ value", annotation.done());
  client.GetGameServer(record.done());
  client.AppendListValue("a b/c", "v1", add.done());
  client.DeleteListValue("players", "a", remove.done());
  client.GetListValues("a b/c", values.done());
  client.ListContains("players", "a", contains.done());
  for (auto* w : {&ready, &health, &allocate, &label, &annotation, &add, &remove, &contains}) {
    const Result<bool>& r = w->In(client);
    EXPECT_FALSE(r.faulted()) << r.error;
  }
  EXPECT_TRUE(ready.got->value);
  EXPECT_TRUE(add.got->value);
  EXPECT_TRUE(remove.got->value);
  EXPECT_FALSE(contains.got->value);  // removed just before
  EXPECT_EQ(values.In(client).value, std::vector<std::string>{"v1"});
  // The request carries the bare key "mode", while the record shows it with the agones.dev/sdk-
  // prefix, so the prefix is added on the agent's side and not by the client.
  EXPECT_EQ(record.In(client).value.objectMeta.labels.at("agones.dev/sdk-mode"), "pvp");
  client.Shutdown(shutdown.done());
  EXPECT_TRUE(shutdown.In(client).value);

  struct Golden {
    const char* method;
    const char* path;
    nlohmann::json body;  // null: no body
  } golden[] = {
      {"GET", "/gameserver", nullptr},  // Connect
      {"POST", "/ready", nlohmann::json::object()},
      {"POST", "/health", nlohmann::json::object()},
      {"POST", "/allocate", nlohmann::json::object()},
      {"PUT", "/metadata/label", {{"key", "mode"}, {"value", "pvp"}}},
      {"PUT", "/metadata/annotation", {{"key", "note"}, {"value", "a \"quoted\" \\ value"}}},
      {"GET", "/gameserver", nullptr},
      {"POST", "/v1beta1/lists/a%20b%2Fc:addValue", {{"value", "v1"}}},
      {"POST", "/v1beta1/lists/players:removeValue", {{"value", "a"}}},
      {"GET", "/v1beta1/lists/a%20b%2Fc", nullptr},
      {"GET", "/v1beta1/lists/players", nullptr},
      {"POST", "/shutdown", nlohmann::json::object()},
  };
  std::vector<OrchestratorAgent::Request> seen;
  // Watch requests are left out, so the log has to match only the calls made above.
  for (const auto& r : sidecar.requests())
    if (r.path != "/watch/gameserver") seen.push_back(r);
  // Has to be an ASSERT: the loop indexes golden by the size of seen, and a surplus request would
  // read past its end.
  ASSERT_EQ(seen.size(), std::size(golden));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(golden[i].path);
    EXPECT_EQ(seen[i].method, golden[i].method);
    EXPECT_EQ(seen[i].path, golden[i].path);
    // A GET must have an empty body. Other bodies are compared as parsed JSON, so key order and
    // spacing do not matter.
    if (golden[i].body.is_null())
      EXPECT_EQ(seen[i].body, "");
    else
      EXPECT_EQ(nlohmann::json::parse(seen[i].body), golden[i].body);
  }
  EXPECT_EQ(sidecar.record()["object_meta"]["annotations"]["agones.dev/sdk-note"], "a \"quoted\" \\ value");
}

// A status code that means "no" for a list call comes back as false without a fault. The cases
// share one list of capacity 2 and depend on their order: it starts with "a", adding "b" fills it,
// so "c" is over capacity, and the last case finds the "b" added earlier.
TEST_F(SdkClientTest, ListStatusCodesAreFalseNotFaults) {
  sidecar.Start();
  sidecar.SetList("players", 2, {"a"});
  SdkClient client(Fast(sidecar));
  struct Case {
    const char* what;
    std::function<void(Done<bool>)> call;
    bool expected;
  } cases[] = {
      {"add held value (409)", [&](Done<bool> d) { client.AppendListValue("players", "a", d); }, false},
      {"add new value", [&](Done<bool> d) { client.AppendListValue("players", "b", d); }, true},
      {"add past capacity (400)", [&](Done<bool> d) { client.AppendListValue("players", "c", d); }, false},
      {"add to unknown list (404)", [&](Done<bool> d) { client.AppendListValue("nope", "a", d); }, false},
      {"remove missing value (404)", [&](Done<bool> d) { client.DeleteListValue("players", "zz", d); }, false},
      {"remove from unknown list", [&](Done<bool> d) { client.DeleteListValue("nope", "a", d); }, false},
      {"contains on unknown list", [&](Done<bool> d) { client.ListContains("nope", "a", d); }, false},
      {"contains held value", [&](Done<bool> d) { client.ListContains("players", "b", d); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh Wait; a reused one would still hold the last answer and end the pump
    // at once.
    Wait<bool> w;
    c.call(w.done());
    const Result<bool>& r = w.In(client);
    EXPECT_FALSE(r.faulted()) << r.error;
    EXPECT_EQ(r.value, c.expected);
  }
  // Reading values has no false to give back, so here an unknown list is a fault, and its text
  // names the operation.
  Wait<std::vector<std::string>> unknown;
  client.GetListValues("nope", unknown.done());
  EXPECT_NE(unknown.In(client).error.find("GetListValues"), std::string::npos);
  // The refused calls must have left the list as it was.
  EXPECT_EQ(sidecar.ListValues("players"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SdkClientTest, FailingAgentIsFalseAndADeadOrStalledOneFaultsNamingTheOperation) {
  sidecar.Start();
  SdkClient client(Fast(sidecar));
  // A 500 is still an answer, so Ready reports plain false. GetGameServer owes the caller a
  // record, so the same status becomes a fault that carries the code.
  sidecar.FailWith(500);
  Wait<bool> ready;
  client.Ready(ready.done());
  EXPECT_FALSE(ready.In(client).faulted());
  EXPECT_FALSE(ready.got->value);
  Wait<GameServer> record;
  client.GetGameServer(record.done());
  EXPECT_NE(record.In(client).error.find("500"), std::string::npos);
  sidecar.FailWith(0);

  // The agent takes the request but holds back the answer, so the call ends through its 1s
  // callTimeout.
  sidecar.Stall(true);
  Wait<bool> label;
  client.SetLabel("k", "v", label.done());
  EXPECT_NE(label.In(client).error.find("Agones SetLabel failed"), std::string::npos) << label.got->error;
  sidecar.Stall(false);

  sidecar.Stop();
  Wait<bool> annotation;
  client.SetAnnotation("k", "v", annotation.done());
  EXPECT_NE(annotation.In(client).error.find("Agones SetAnnotation failed"), std::string::npos);
}

TEST_F(SdkClientTest, ConnectWaitsForALateAgentThenKeepsItToldOfHealth) {
  // The agent comes up 800ms late, which the 3s connect window covers with retries to spare.
  sidecar.Start(800ms);
  SdkClient client(Fast(sidecar));
  Wait<bool> connect;
  client.Connect(connect.done());
  const Result<bool>& r = connect.In(client);
  EXPECT_FALSE(r.faulted()) << r.error;
  EXPECT_TRUE(r.value);
  EXPECT_TRUE(client.healthRunning());
  // Nobody calls Health here, so two such requests show the repeating sender at work. This wait
  // does not run Deliver, so health reports do not depend on the main thread pumping. The first
  // logged request being /gameserver shows that none went out before the connect attempt.
  EXPECT_TRUE(sidecar.WaitForRequests("/health", 2));
  auto requests = sidecar.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().path, "/gameserver");
}

TEST_F(SdkClientTest, ConnectGivesUpAfterItsWindow) {
  sidecar.Start();
  SdkOptions o = Fast(sidecar);
  sidecar.FailWith(503);
  // With 200ms between tries, 700ms leaves room for about four; the check below asks for just two,
  // to allow for a slow machine. Running out of time is a false answer, not a fault, and health
  // reports must not have started.
  o.connectWindow = 700ms;
  SdkClient client(o);
  Wait<bool> connect;
  client.Connect(connect.done());
  EXPECT_FALSE(connect.In(client).value);
  EXPECT_FALSE(connect.got->faulted());
  EXPECT_GE(sidecar.RequestsTo("/gameserver").size(), 2u);  // retried
  EXPECT_FALSE(client.healthRunning());
}

TEST_F(SdkClientTest, AShutdownEndsConnectRetries) {
  sidecar.Start();
  sidecar.FailWith(503);
  SdkOptions o = Fast(sidecar);
  // The window is far longer than the 30s that PumpUntil allows, so connect can answer in time
  // only if the shutdown cuts the retries short.
  o.connectWindow = 120s;
  SdkClient client(o);
  Wait<bool> connect, shutdown;
  client.Connect(connect.done());
  // Two requests prove that Connect is already retrying when the shutdown comes.
  ASSERT_TRUE(sidecar.WaitForRequests("/gameserver", 2));
  client.Shutdown(shutdown.done());
  EXPECT_FALSE(connect.In(client).value);
  EXPECT_FALSE(shutdown.In(client).value);  // the agent answered 503
  // A refused shutdown is not sent again.
  EXPECT_EQ(sidecar.RequestsTo("/shutdown").size(), 1u);
}

TEST_F(SdkClientTest, ABadPortSettingFailsConnectNamingIt) {
  // Covers text that is no number, values outside 1 to 65535, a trailing space and a sign. No
  // agent is started, so the fault must come from the setting itself, and it has to quote both the
  // variable and the bad text.
  for (const char* bad : {"abc", "0", "70000", "12 ", "-1"}) {
    SCOPED_TRACE(bad);
    SdkOptions o;
    o.port = bad;
    SdkClient client(o);
    EXPECT_EQ(client.port(), 0);
    Wait<bool> connect;
    client.Connect(connect.done());
    const std::string& error = connect.In(client).error;
    EXPECT_NE(error.find("AGONES_SDK_HTTP_PORT"), std::string::npos) << error;
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
  ::unsetenv(SdkOptions::kPortVariable);
  // With default options the port comes from the environment variable, or from kDefaultPort when
  // that is unset. The variable belongs to the whole process, so it is removed again at the end.
  EXPECT_EQ(SdkClient(SdkOptions{}).port(), SdkOptions::kDefaultPort);
  ::setenv(SdkOptions::kPortVariable, "4321", 1);
  EXPECT_EQ(SdkClient(SdkOptions{}).port(), 4321);
  ::unsetenv(SdkOptions::kPortVariable);
}

TEST_F(SdkClientTest, WatchDeliversInOrderAndRedialsAfterADrop) {
  sidecar.Start();
  SdkClient client(Fast(sidecar));
  std::vector<std::string> seen;
  std::vector<std::string> second;
  std::thread::id mainThread = std::this_thread::get_id();
  bool offThread = false;
  client.WatchGameServer([&](const GameServer& gs) {
    // Or-ing keeps the evidence: one callback on a wrong thread fails the test even if later ones
    // are right.
    offThread |= std::this_thread::get_id() != mainThread;
    seen.push_back(gs.objectMeta.annotations.count("n") ? gs.objectMeta.annotations.at("n") : "");
  });
  client.WatchGameServer([&](const GameServer& gs) { second.push_back(gs.objectMeta.name); });
  // Two watchers, one stream: both callbacks are fed from the same connection. Pushing starts only
  // once it is open.
  ASSERT_TRUE(PumpUntil(client, [&] { return sidecar.openStreams() == 1; }));
  for (int i = 0; i < 5; ++i) {
    sidecar.SetAnnotation("n", std::to_string(i));
    sidecar.PushRecord();
  }
  // A label that is a number instead of a string cannot be read as a record, and the error line
  // after it holds no record at all. Neither may reach a watcher or end the stream, so exactly six
  // records are seen, "0" to "5".
  sidecar.PushRaw(R"({"result":{"object_meta":{"labels":{"bad":1}}}})");  // skipped, stream goes on
  sidecar.PushRaw(R"({"error":{"code":14,"message":"agent trouble"}})");
  sidecar.SetAnnotation("n", "5");
  sidecar.PushRecord();
  ASSERT_TRUE(PumpUntil(client, [&] { return seen.size() == 6; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
  EXPECT_EQ(second.size(), 6u);
  EXPECT_FALSE(offThread);

  sidecar.DropStreams();
  // Both conditions are needed: right after the drop the open count alone could still describe the
  // old stream.
  ASSERT_TRUE(PumpUntil(client, [&] { return sidecar.watchConnections() >= 2 && sidecar.openStreams() == 1; }));
  sidecar.SetAnnotation("n", "after");
  sidecar.PushRecord();
  ASSERT_TRUE(PumpUntil(client, [&] { return seen.size() == 7; }));
  EXPECT_EQ(seen.back(), "after");

  // A stream that stays silent is not cut: the record after a quiet spell still arrives.
  std::this_thread::sleep_for(1500ms);
  // The pause was longer than the 1s callTimeout, so this shows that the limit for calls does not
  // apply to the stream; the connection count staying at 2 rules out a hidden redial.
  sidecar.SetAnnotation("n", "quiet");
  sidecar.PushRecord();
  ASSERT_TRUE(PumpUntil(client, [&] { return seen.size() == 8; }));
  EXPECT_EQ(sidecar.watchConnections(), 2);
  auto dials = sidecar.RequestsTo("/watch/gameserver");
  ASSERT_EQ(dials.size(), 2u);
  EXPECT_EQ(dials[0].method, "GET");
}

TEST_F(SdkClientTest, WatchRedialsUntilTheAgentAppears) {
  // For the first 600ms there is nothing to connect to, so the watch has to keep redialling, every
  // 100ms, until the agent is up.
  sidecar.Start(600ms);
  SdkClient client(Fast(sidecar));
  int records = 0;
  client.WatchGameServer([&](const GameServer&) { ++records; });
  ASSERT_TRUE(PumpUntil(client, [&] { return sidecar.openStreams() == 1; }));
  sidecar.PushRecord();
  EXPECT_TRUE(PumpUntil(client, [&] { return records == 1; }));
}

TEST_F(SdkClientTest, ShutdownGoesOutOncePerProcess) {
  sidecar.Start();
  // Declared outside the block so that these outlive the client whose callbacks point at them.
  Wait<bool> first, second, other;
  {
    SdkClient client(Fast(sidecar));
    client.Shutdown(first.done());
    client.Shutdown(second.done());
    EXPECT_TRUE(first.In(client).value);
    EXPECT_TRUE(second.In(client).value);
    // Asked after the answer is in, unlike the second call, which was made while the first could
    // still be under way. Both get the same true without a new request.
    Wait<bool> third;
    client.Shutdown(third.done());
    EXPECT_TRUE(third.In(client).value);
  }
  // A new client sends nothing either, which shows the mark is shared by the process and not kept
  // per client.
  SdkClient another(Fast(sidecar));
  another.Shutdown(other.done());
  EXPECT_TRUE(other.In(another).value);
  EXPECT_EQ(sidecar.RequestsTo("/shutdown").size(), 1u);
}

TEST_F(SdkClientTest, QuitWaitsForTheShutdownButNotForever) {
  sidecar.Start();
  SdkOptions o = Fast(sidecar);
  // The call may last far longer than shutdownWait, so it is the 500ms wait that ends first and
  // not the request.
  o.callTimeout = 20s;
  o.shutdownWait = 500ms;
  SdkClient client(o);
  sidecar.Stall(true);
  bool answered = false;
  client.Shutdown([&](const Result<bool>&) { answered = true; });
  ASSERT_TRUE(sidecar.WaitForRequests("/shutdown", 1));
  EXPECT_TRUE(client.shutdownInFlight());
  // The engine's quit notice is what waits (the program then exits).
  auto start = std::chrono::steady_clock::now();
  // RunQuitNotices does its work once until reset, so without this an earlier run in the same
  // process would make it return at once and the time check would fail.
  engine::detail::ResetApplicationState();
  engine::detail::RunQuitNotices();
  // Slightly under the 500ms setting, to leave slack for timer rounding. The wait gives up without
  // dropping the call, which is still in flight afterwards.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_TRUE(client.shutdownInFlight());
  sidecar.Stall(false);
  // With the agent answering again the flush can see the request through; the callback itself
  // still needs a Deliver, hence the pump.
  client.FlushShutdown();
  EXPECT_TRUE(PumpUntil(client, [&] { return answered; }));
  EXPECT_FALSE(client.shutdownInFlight());
}

// Encoding works byte by byte with upper-case hex, so a two-byte UTF-8 character gives two
// escapes. The percent sign is escaped too, or an encoded name could not be told from a literal
// one.
TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(PercentEncode("players"), "players");
  EXPECT_EQ(PercentEncode("a-b_c.d~e"), "a-b_c.d~e");
  EXPECT_EQ(PercentEncode("a b/c:d?%"), "a%20b%2Fc%3Ad%3F%25");
  EXPECT_EQ(PercentEncode("\xc3\xa9"), "%C3%A9");
}

}  // namespace
}  // namespace corvend::agones
