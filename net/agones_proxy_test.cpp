/*
 * Drives the proxy, the shutdown bridge and the player list's interface against a fake agent, then
 * checks both what the caller sees and what the agent received. The fixture starts the agent and
 * publishes its port before a test body makes the SDK client, and drops that client afterwards.
 * Calls are started without blocking, so the tests run engine frames until the answers have come
 * in. The role, the scene's proxy and the SDK client are process-wide, which is why the teardown
 * resets them.
 */
#include "net/agones_proxy.h"
#include "net/orchestrator_sdk_lists.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "content/server_bootstrap.h"
#include "core/run_core.h"
#include "standins/orchestrator_agent.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"

namespace corvend::net {
namespace {

using namespace std::chrono_literals;
using standins::OrchestratorAgent;

class AgonesProxyTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RegisterAgonesTypes();
    agones::SdkClient::ResetShutdownMark();
    // The agent must be running before its port text is read for the environment variable below.
    sidecar.Start();
    ::setenv(agones::SdkOptions::kPortVariable, sidecar.portText().c_str(), 1);
  }
  void TearDown() override {
    // The next test's first use then makes a new client, after that test's own agent has published
    // its port.
    agones::SdkClient::ResetProcess();
    agones::SdkClient::ResetShutdownMark();
    ::unsetenv(agones::SdkOptions::kPortVariable);
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    AgonesCore::SetAgones(nullptr);
    EngineTest::TearDown();
  }
  // A scene object with the SDK component and the proxy, as the bootstrap's object holds them.
  AgonesProxy* MakeProxy(core::RunCore::Role role) {
    // The role comes before the components, because the proxy decides by it whether to keep the
    // SDK component and register itself.
    core::RunCore::SetProcessRole(role);
    object_ = engine::SceneObject::Create("Bootstrap");
    object_->AddComponent<AgonesSdk>();
    AgonesProxy* proxy = object_->AddComponent<AgonesProxy>();
    // The condition holds at once, so exactly one frame runs, which gives the new components their
    // first turn.
    Frames([] { return true; });
    return proxy;
  }
  // Runs frames (real time for the agent's answers) until `done` holds.
  template <class F>
  bool Frames(F done, std::chrono::milliseconds limit = 30s) {
    // The condition is tested after a frame, so at least one frame runs even with a limit of zero.
    // Game time moves 0.016 s a frame while the loop sleeps about 2 ms of real time, so the limit
    // counts real time, not game time.
    auto end = std::chrono::steady_clock::now() + limit;
    do {
      engine::PlayerLoop::RunFrame(0.016);
      if (done()) return true;
      std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  // A missing array and an empty one both come back as an empty vector, so this cannot tell them
  // apart.
  static std::vector<std::string> Strings(const object::Task& task) {
    object::Ref<object::Array> array = task.ResultValue().GetRef<object::Array>();
    return array ? array->ToVector<std::string>() : std::vector<std::string>{};
  }
  template <class T>
  bool Finish(const object::Ref<T>& task) {
    // A faulted task counts as completed too, so callers check the status or the result
    // themselves.
    return Frames([&] { return task->IsCompleted(); });
  }

  OrchestratorAgent sidecar;
  object::Ref<engine::SceneObject> object_;
};

TEST_F(AgonesProxyTest, OnAServerTheProxyRegistersAndReachesTheAgent) {
  AgonesProxy* proxy = MakeProxy(core::RunCore::Role::DedicatedServer);
  EXPECT_EQ(AgonesCore::GetAgones(), proxy);
  EXPECT_EQ(proxy->sdk, object_->GetComponent<AgonesSdk>());
  int connected = 0, ready = 0;
  proxy->connected.Add([&] { ++connected; });
  proxy->ready.Add([&] { ++ready; });
  proxy->Connect();
  proxy->Ready();
  ASSERT_TRUE(Frames([&] { return connected == 1 && ready == 1; }));
  EXPECT_EQ(sidecar.record()["status"]["state"], "Ready");

  // The values start out of alphabetical order, so the later comparison with b, a, c shows that
  // stored order is kept and an appended value goes last.
  sidecar.SetList("players", 5, {"b", "a"});
  auto label = proxy->SetLabel("mode", "pvp");
  auto add = proxy->AppendListValue("players", "c");
  auto again = proxy->AppendListValue("players", "c");
  auto values = proxy->GetListValues("players");
  auto contains = proxy->ListContains("players", "a");
  auto removed = proxy->DeleteListValue("players", "zz");
  // The six calls were started without waiting in between. Waiting for the last one is enough only
  // if they finish in the order they were issued, and the status check below holds them to that.
  ASSERT_TRUE(Finish(removed));
  // A refusal is an answer, not a fault: the second append and the removal of a value that is not
  // there complete normally with false.
  for (auto* t : {&label, &add, &again, &contains, &removed}) ASSERT_EQ((*t)->Status(), object::TaskStatus::Completed);
  EXPECT_TRUE(label->Result());
  EXPECT_TRUE(add->Result());
  EXPECT_FALSE(again->Result());  // the agent answered 409
  EXPECT_EQ(Strings(*values), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(contains->Result());
  EXPECT_FALSE(removed->Result());
  // The key "mode" is stored on the agent's record under the prefix "agones.dev/sdk-".
  EXPECT_EQ(sidecar.record()["object_meta"]["labels"]["agones.dev/sdk-mode"], "pvp");

  // Destroying the proxy asks the orchestrator to shut down, once.
  engine::EngineObject::DestroyImmediate(proxy);
  EXPECT_EQ(AgonesCore::GetAgones(), nullptr);
  ASSERT_TRUE(sidecar.WaitForRequests("/shutdown", 1));
  // The condition never holds, so frames run for the full 200 ms and a second shutdown request
  // would have time to show up.
  Frames([] { return false; }, 200ms);
  EXPECT_EQ(sidecar.RequestsTo("/shutdown").size(), 1u);
}

TEST_F(AgonesProxyTest, FailuresAreLoggedAndRaiseNothing) {
  AgonesProxy* proxy = MakeProxy(core::RunCore::Role::DedicatedServer);
  int ready = 0;
  proxy->ready.Add([&] { ++ready; });
  // The agent still answers here, but with an error status; the second half of the test covers an
  // agent that does not answer.
  sidecar.FailWith(500);
  proxy->Ready();
  proxy->Shutdown();
  EXPECT_TRUE(Frames([&] {
    return Logged(engine::LogType::Error, AgonesProxy::kShutdownFailed) &&
           Logged(engine::LogType::Error, AgonesProxy::kReadyFailed);
  }));
  EXPECT_EQ(ready, 0);

  sidecar.FailWith(0);
  sidecar.Stop();
  auto label = proxy->SetLabel("k", "v");
  ASSERT_TRUE(Finish(label));
  // With no agent to refuse the call, the task faults and its message names the operation, instead
  // of completing with false.
  EXPECT_TRUE(label->IsFaulted());
  EXPECT_NE(label->ErrorMessage().find("SetLabel"), std::string::npos);
  proxy->Ready();
  // The first half already logged kReadyFailed, so waiting for that line would prove nothing; this
  // waits for a different text.
  EXPECT_TRUE(Frames([&] { return Logged(engine::LogType::Error, "Agones Ready failed"); }));
  EXPECT_EQ(ready, 0);
}

TEST_F(AgonesProxyTest, OnAClientNothingReachesTheAgent) {
  AgonesProxy* earlier = nullptr;
  {
    core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
    object::Ref<engine::SceneObject> other = engine::SceneObject::Create("Other");
    earlier = other->AddComponent<AgonesProxy>();
    // Registered by hand, so there is a known proxy that the client's proxy must leave in place.
    AgonesCore::SetAgones(earlier);
  }
  AgonesProxy* proxy = MakeProxy(core::RunCore::Role::Client);
  EXPECT_EQ(object_->GetComponent<AgonesSdk>(), nullptr);  // removed
  EXPECT_EQ(AgonesCore::GetAgones(), earlier);              // left as it was
  auto values = proxy->GetListValues("players");
  auto contains = proxy->ListContains("players", "a");
  auto label = proxy->SetLabel("k", "v");
  auto annotation = proxy->SetAnnotation("k", "v");
  auto add = proxy->AppendListValue("players", "a");
  auto remove = proxy->DeleteListValue("players", "a");
  // No frame has run since the calls, so the neutral answers must be complete on return.
  EXPECT_TRUE(values->IsCompleted());
  EXPECT_TRUE(Strings(*values).empty());
  for (auto* t : {&contains, &label, &annotation, &add, &remove}) {
    ASSERT_TRUE((*t)->IsCompleted());
    EXPECT_FALSE((*t)->Result());
  }
  int connected = 0;
  proxy->connected.Add([&] { ++connected; });
  proxy->Connect();
  proxy->Ready();
  // On a server this would send a shutdown request; here the agent's request list must stay empty.
  engine::EngineObject::DestroyImmediate(proxy);
  Frames([] { return false; }, 300ms);
  EXPECT_EQ(connected, 0);
  EXPECT_TRUE(sidecar.requests().empty());
}

TEST_F(AgonesProxyTest, TheBridgeShutsDownThroughTheProxyWhenAsked) {
  AgonesProxy* proxy = MakeProxy(core::RunCore::Role::DedicatedServer);
  AutoShutdownBridge* bridge = object_->AddComponent<AutoShutdownBridge>();
  Frames([] { return true; });
  EXPECT_EQ(bridge->shutdownDelaySeconds, 120);
  EXPECT_TRUE(sidecar.requests().empty());  // its delayed check is not started
  bridge->shutdownBridgeNextFrame = true;
  ASSERT_TRUE(Frames([&] { return Logged(engine::LogType::Log, AutoShutdownBridge::kShutdownLine); }));
  // The bridge clears the flag itself, so one request leads to one shutdown.
  EXPECT_FALSE(bridge->shutdownBridgeNextFrame);
  EXPECT_TRUE(sidecar.WaitForRequests("/shutdown", 1));
  (void)proxy;
}

TEST_F(AgonesProxyTest, TheBridgeFollowsTheBootstrapOnAServerOnly) {
  content::RegisterServerBootstrap();
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("Bootstrap");
  // The bootstrap exists before either bridge and outlives both, so its handler count shows what
  // each bridge adds and removes.
  content::ServerBootstrap* bootstrap = holder->AddComponent<content::ServerBootstrap>();
  for (auto role : {core::RunCore::Role::Client, core::RunCore::Role::DedicatedServer}) {
    core::RunCore::SetProcessRole(role);
    object::Ref<engine::SceneObject> o = engine::SceneObject::Create("Bridge");
    AutoShutdownBridge* bridge = o->AddComponent<AutoShutdownBridge>();
    bool server = role == core::RunCore::Role::DedicatedServer;
    EXPECT_EQ(bootstrap->OnStartLoadingGame.HandlerCount(), server ? 1u : 0u);
    bootstrap->OnStartLoadingGame.Raise();  // the handler does nothing
    // Disabling must take the handler off again.
    bridge->SetEnabled(false);
    EXPECT_EQ(bootstrap->OnStartLoadingGame.HandlerCount(), 0u);
  }
}

}  // namespace
}  // namespace corvend::net

namespace corvend::net {
namespace {

// The player list's interface over the SDK client, against the fake agent: lists reach it
// from the watch, a refused or failed call answers false, values come back in order.
TEST_F(AgonesProxyTest, ThePlayerListsInterfaceAnswersFromTheAgent) {
  sidecar.SetList("players", 10, {"a"});
  SdkOrchestratorLists lists(agones::SdkClient::Process());
  std::vector<OrchestratorRecord> records;
  lists.WatchGameServer([&](const OrchestratorRecord& r) { records.push_back(r); });
  // The push waits for the watch to be connected, so that the record has a receiver.
  ASSERT_TRUE(Frames([&] { return sidecar.watchConnections() > 0; }));
  sidecar.PushRecord();
  ASSERT_TRUE(Frames([&] { return !records.empty(); }));
  EXPECT_EQ(records.back().lists.at("players"), (std::vector<std::string>{"a"}));

  std::vector<std::pair<std::string, bool>> answers;
  // The label is captured by value because the callback runs in a later frame, when the argument
  // is gone; the answers vector outlives the waits and is captured by reference.
  auto note = [&](std::string what) { return [&answers, what](bool ok) { answers.emplace_back(what, ok); }; };
  lists.AppendListValue("players", "b", note("append b"));
  lists.AppendListValue("players", "b", note("append b again"));  // 409
  lists.ListContains("players", "b", note("contains b"));
  lists.DeleteListValue("players", "zz", note("delete zz"));  // 404
  std::optional<IOrchestratorLists::Values> values;
  lists.GetListValues("players", [&](IOrchestratorLists::Values v) { values = std::move(v); });
  ASSERT_TRUE(Frames([&] { return answers.size() == 4 && values.has_value(); }));
  // Comparing the whole vector checks the order of the answers as well as their values.
  EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{
                         {"append b", true}, {"append b again", false}, {"contains b", true}, {"delete zz", false}}));
  ASSERT_TRUE(values->values.has_value()) << values->error;
  EXPECT_EQ(*values->values, (std::vector<std::string>{"a", "b"}));

  sidecar.FailWith(500);
  std::optional<IOrchestratorLists::Values> failed;
  lists.GetListValues("players", [&](IOrchestratorLists::Values v) { failed = std::move(v); });
  // Starts as true, so the false expected below can only come from the callback.
  bool contains = true;
  bool containsAnswered = false;
  lists.ListContains("players", "a", [&](bool ok) { contains = ok, containsAnswered = true; });
  ASSERT_TRUE(Frames([&] { return failed.has_value() && containsAnswered; }));
  // A failed read reports an error text and no values, while the failed membership query has just
  // a bool and answers false.
  EXPECT_FALSE(failed->values.has_value());
  EXPECT_FALSE(failed->error.empty());
  EXPECT_FALSE(contains);
}

}  // namespace
}  // namespace corvend::net
