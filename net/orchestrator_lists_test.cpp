/*
 * Tests reservation ageing on its own, then the player list's two orchestrator loops against a
 * fake that answers inside the call. Two time sources drive the second test: the fixture's number
 * sets reservation ages, while the engine clock wakes the loops. Records are pushed by hand
 * through the stored watcher. What the loops did is read back from the fake's lists and from the
 * log.
 */
#include "net/orchestrator_lists.h"

#include <gtest/gtest.h>

#include "core/run_core.h"
#include "net/player_info.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/audio_source.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network_manager.h"

namespace corvend::net {
namespace {

using Ids = std::vector<std::string>;

TEST(ReservationMapTest, ReservationsAgeFromTheirFirstSightingAndFillersNeverCount) {
  double now = 0;
  ReservationMap map([&] { return now; });
  map.Record({"a", "::fill", "b"});
  now = 100;
  map.Record({"a", "c"});  // a keeps its first sighting
  EXPECT_FALSE(map.Contains("::fill"));
  now = 299;
  // At 299 the oldest ids, a and b, are one second short of the limit.
  EXPECT_EQ(map.Withdrawable(300, {}), Ids{});
  now = 300;
  // Recording a again at 100 did not restart its age, or it would be 200 here and missing from the
  // result.
  EXPECT_EQ(map.Withdrawable(300, {}), (Ids{"a", "b"}));
  EXPECT_EQ(map.Withdrawable(300, {"a"}), Ids{"b"});  // a present user keeps it
  now = 400;
  // c was first seen at 100, so it reaches 300 seconds just now.
  EXPECT_EQ(map.Withdrawable(300, {"a"}), (Ids{"b", "c"}));
}

// An orchestrator that answers at once and records what it was asked.
class FakeOrchestrator final : public IOrchestratorLists {
 public:
  std::vector<std::string> calls;
  std::map<std::string, Ids> lists;
  // Makes reads deliver no values and an error text; appends and deletes still succeed.
  bool failReads = false;
  std::function<void(const OrchestratorRecord&)> watcher;

  // The callback is kept so that a test decides when a record arrives and what it holds.
  void WatchGameServer(std::function<void(const OrchestratorRecord&)> onRecord) override {
    watcher = std::move(onRecord);
  }
  void GetListValues(const std::string& list, std::function<void(Values)> done) override {
    calls.push_back("get " + list);
    if (failReads) done({std::nullopt, "sidecar down"});
    else done({lists[list], ""});
  }
  void AppendListValue(const std::string& list, const std::string& value, std::function<void(bool)> done) override {
    calls.push_back("append " + list + " " + value);
    lists[list].push_back(value);
    done(true);
  }
  void DeleteListValue(const std::string& list, const std::string& value, std::function<void(bool)> done) override {
    calls.push_back("delete " + list + " " + value);
    std::erase(lists[list], value);
    done(true);
  }
  void ListContains(const std::string& list, const std::string& value, std::function<void(bool)> done) override {
    const Ids& l = lists[list];
    done(std::find(l.begin(), l.end(), value) != l.end());
  }
};

class ReadyOrchestratedServer final : public IServerStartup {
 public:
  bool Present() override { return true; }
  bool IsServerReady() override { return true; }
  bool IsAgonesEnvironment() override { return true; }
};

class OrchestratorLoopsTest : public engine::testing::EngineTest {
 protected:
  // The role and the running network server come first because the list looks for both when it
  // starts. The three hooks must be set before the test first asks for the list, which copies the
  // orchestrator and the clock in Awake.
  void SetUp() override {
    EngineTest::SetUp();
    RegisterPlayerTypes();
    core::RunCore::SetProcessRole(core::RunCore::Role::DedicatedServer);
    manager = object::MakeRef<netfw::NetworkManager>();
    manager->makeServerTransport = &netfw::MakeMemoryServerTransport;
    manager->port = 0;
    ASSERT_TRUE(manager->StartServer());
    PlayerManagerBridge::serverStartup = &startup;
    PlayerManagerBridge::orchestrator = &sdk;
    PlayerManagerBridge::reservationClock = [this] { return now; };
  }
  // The hooks are static and point into this fixture, so they are cleared before it dies;
  // otherwise the next test's list would read freed memory.
  void TearDown() override {
    PlayerManagerBridge::serverStartup = nullptr;
    PlayerManagerBridge::orchestrator = nullptr;
    PlayerManagerBridge::reservationClock = nullptr;
    manager->StopHost();
    manager = nullptr;
    core::RunCore::SetProcessRole(core::RunCore::Role::Client);
    EngineTest::TearDown();
    netfw::ResetMemoryTransports();
  }
  // One loop pass later.
  void NextPass() {
    // The loops sleep on real time, so that moves first; the single frame after it resumes them.
    clock.AdvanceRealtime(PlayerManagerBridge::kOrchestratorLoopSeconds);
    clock.Step(1, 1.0 / 60);
  }
  PlayerInfo* Player(const std::string& userId) {
    object::Ref<engine::SceneObject> o = engine::SceneObject::Create(userId);
    auto* p = o->AddComponent<PlayerInfo>();
    p->Init(7, userId, userId, "", "", "");
    return p;
  }

  ReadyOrchestratedServer startup;
  FakeOrchestrator sdk;
  double now = 0;
  object::Ref<netfw::NetworkManager> manager;
};

// Follows several passes in order; each step builds on the lists and sightings left by the one
// before.
TEST_F(OrchestratorLoopsTest, ReservationsNobodyTookUpGoAndPlayersWhoLeftLeaveTheList) {
  sdk.lists["players"] = {"u1", "gone"};
  PlayerManagerBridge* list = PlayerManagerBridge::Instance();
  ASSERT_NE(list, nullptr);
  list->AddPlayer(Player("u1"));
  clock.Step(2, 1.0 / 60);  // the list starts: watch, both loops' first passes
  ASSERT_TRUE(sdk.watcher);
  EXPECT_EQ(sdk.lists["players"], Ids{"u1"});  // "gone" left

  // u1 and u2 are first seen at 0. The second record, at 100, adds u3 and leaves the two older
  // ages alone.
  sdk.watcher({{{"reservations", {"u1", "::filler", "u2"}}}});
  now = 100;
  sdk.watcher({{{"reservations", {"u1", "u2", "u3"}}}});
  sdk.lists["reservations"] = {"u1", "::filler", "u2", "u3"};
  now = 299;
  NextPass();
  EXPECT_EQ(sdk.lists["reservations"].size(), 4u);
  now = 300;
  NextPass();
  // u2 is 300 s old and absent; u1 is present; u3 is 200 s old; the filler never counts.
  EXPECT_EQ(sdk.lists["reservations"], (Ids{"u1", "::filler", "u3"}));
  EXPECT_FALSE(list->reservations().Contains("u2"));
  EXPECT_TRUE(list->reservations().Contains("u1"));

  // The login's question goes to the list itself.
  auto yes = list->ValidateAgonesReservation("u3");
  // u2 was deleted from the list by the pass at 300, so the answer is no.
  auto no = list->ValidateAgonesReservation("u2");
  ASSERT_TRUE(yes->IsCompleted() && no->IsCompleted());
  EXPECT_TRUE(yes->Result());
  EXPECT_FALSE(no->Result());

  // A failed pass is logged and the loop goes on.
  sdk.failReads = true;
  NextPass();
  EXPECT_TRUE(Logged(engine::LogType::Warning, "Error when updating active player list:\nsidecar down"));
  sdk.failReads = false;
  sdk.lists["players"].push_back("late");
  // "late" belongs to no player; its removal shows that the loop survived the failed read.
  NextPass();
  EXPECT_EQ(sdk.lists["players"], Ids{"u1"});
}

}  // namespace
}  // namespace corvend::net
