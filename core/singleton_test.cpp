/*
 * Runs the singleton lookup, the dispatcher and WaitAll against an initialised engine, with frames
 * stepped by hand through a ManualClock. Each manager type caches its instance in a static that
 * outlives a single test, so the singleton tests destroy the objects they made. Execution order is
 * observed through vectors and counters that the actions and routines write to.
 */
#include "core/singleton.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/main_thread_dispatcher.h"
#include "core/routine_extensions.h"
#include "platform/engine/engine.h"
#include "platform/engine/player_loop.h"
#include "platform/engine/scene.h"

namespace corvend::core {
namespace {

using engine::Scene;
using engine::SceneObject;

// Does not declare kOpenToGameScripts, so Instance leaves it without a parent. It also serves as a
// plain behaviour to run routines on.
class TestManager : public Singleton<TestManager> {
 public:
  TestManager() = default;
};

class OpenManager : public Singleton<OpenManager> {
 public:
  static constexpr bool kOpenToGameScripts = true;
};

// A second open type is needed to show that two managers share one root object.
class OtherOpenManager : public Singleton<OtherOpenManager> {
 public:
  static constexpr bool kOpenToGameScripts = true;
};

class RunTimeHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Engine::Initialize();
    MainThreadDispatcher::Clear();
  }
  void TearDown() override {
    // Emptied before the shutdown, so leftover actions and routines are destroyed while the engine
    // is still up.
    MainThreadDispatcher::Clear();
    engine::Engine::Shutdown();
  }
  engine::ManualClock clock;
};

TEST_F(RunTimeHelpersTest, SingletonIsFoundOrCreatedOnceAndReplacedWhenDestroyed) {
  TestManager* first = TestManager::Instance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(TestManager::Instance(), first);
  // No "CoreScene": the manager lives in the active scene.
  EXPECT_EQ(first->sceneObject()->scene(), Scene::GetActive());

  // The cached reference now names a destroyed manager; Instance has to notice this through
  // IsAlive and build another.
  engine::EngineObject::DestroyImmediate(first->sceneObject());
  TestManager* second = TestManager::Instance();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  engine::EngineObject::DestroyImmediate(second->sceneObject());
}

TEST_F(RunTimeHelpersTest, SingletonPlacedInASceneIsFoundNotDuplicated) {
  auto placed = SceneObject::Create("placed");
  // Added directly, not through Instance, so the cache does not know it and the search by type has
  // to find it.
  TestManager* manager = placed->AddComponent<TestManager>();
  EXPECT_EQ(TestManager::Instance(), manager);
  EXPECT_EQ(engine::EngineObject::FindObjectsByType<TestManager>().size(), 1u);
  engine::EngineObject::DestroyImmediate(placed.get());
}

TEST_F(RunTimeHelpersTest, SingletonCreatedWhileCoreSceneIsLoadedMovesThere) {
  // The new scene does not become the active one, so the manager can only get there through the
  // explicit move in Instance.
  Scene core = Scene::Create("CoreScene");
  TestManager* manager = TestManager::Instance();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->sceneObject()->scene(), core);
  EXPECT_NE(Scene::GetActive(), core);
  engine::EngineObject::DestroyImmediate(manager->sceneObject());
}

TEST_F(RunTimeHelpersTest, ManagersOpenToGameScriptsShareOneGameReadAccessInCoreScene) {
  Scene core = Scene::Create("CoreScene");
  OpenManager* a = OpenManager::Instance();
  OtherOpenManager* b = OtherOpenManager::Instance();
  TestManager* closed = TestManager::Instance();
  ASSERT_TRUE(a && b && closed);
  // The first open manager creates this root; the second finds it by name among the roots of the
  // core scene.
  engine::Transform* open = a->transform()->parent();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->sceneObject()->name(), "GameReadAccess");
  EXPECT_EQ(open->parent(), nullptr);
  EXPECT_EQ(open->sceneObject()->scene(), core);
  EXPECT_EQ(b->transform()->parent(), open);
  EXPECT_EQ(closed->transform()->parent(), nullptr);
  engine::EngineObject::DestroyImmediate(open->sceneObject());
  engine::EngineObject::DestroyImmediate(closed->sceneObject());
}

// Records 2 when started and 4 after the suspension, which makes both halves visible in the order.
engine::Routine RecordAcrossAFrame(std::vector<int>& order) {
  order.push_back(2);
  co_await engine::NextFrame{};
  order.push_back(4);
}

TEST_F(RunTimeHelpersTest, DispatcherDrainsPostsAndStartsPostedRoutinesEachFrame) {
  MainThreadDispatcher* dispatcher = MainThreadDispatcher::Instance();
  ASSERT_NE(dispatcher, nullptr);
  std::vector<int> order;
  std::thread worker([&] {
    MainThreadDispatcher::Enqueue([&] { order.push_back(1); });
    // Calling the coroutine on the worker must not run its body yet: the vector is still expected
    // to be empty after the join.
    MainThreadDispatcher::Enqueue(RecordAcrossAFrame(order));
    MainThreadDispatcher::Enqueue([&] { order.push_back(3); });
  });
  worker.join();
  EXPECT_TRUE(order.empty());
  clock.StepFrame(0.016);
  // The routine suspends after recording 2, so the drain goes on to 3 and the 4 has to wait for
  // the next frame.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  clock.StepFrame(0.016);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  // It survives scene loads.
  EXPECT_EQ(dispatcher->sceneObject()->scene(), Scene::DontDestroyOnLoadScene());
}

engine::Routine WaitFrames(int frames, int& done) {
  for (int i = 0; i < frames; ++i) co_await engine::NextFrame{};
  ++done;
}

TEST_F(RunTimeHelpersTest, WaitAllStartsEveryRoutineAtOnceAndEndsWithTheLast) {
  auto holder = SceneObject::Create("holder");
  auto* behaviour = holder->AddComponent<TestManager>();
  int done = 0;
  bool allDone = false;
  std::vector<engine::Routine> routines;
  // The routines last 3 frames and 1 frame: after one step only the shorter has ended, so done is
  // 1 and the waiter is still suspended.
  routines.push_back(WaitFrames(3, done));
  routines.push_back(WaitFrames(1, done));
  // The captures live in the lambda object, not in the coroutine frame, so waiter must outlive the
  // routine it returns. The routine to wait for is a parameter, which the frame does keep.
  auto waiter = [&](engine::Routine all) -> engine::Routine {
    co_await std::move(all);
    allDone = true;
  };
  behaviour->StartRoutine(waiter(RoutineExtensions::WaitAll(behaviour, std::move(routines))));
  clock.StepFrame(0.016);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(allDone);
  // Four steps in all, enough for the three-frame routine and the waiter behind it to finish.
  clock.Step(3, 0.016);
  EXPECT_EQ(done, 2);
  EXPECT_TRUE(allDone);

  bool emptyDone = false;
  auto emptyWaiter = [&](engine::Routine all) -> engine::Routine {
    co_await std::move(all);
    emptyDone = true;
  };
  behaviour->StartRoutine(emptyWaiter(RoutineExtensions::WaitAll(behaviour, {})));
  // No frame is stepped here: waiting for an empty list has to finish within StartRoutine.
  EXPECT_TRUE(emptyDone);
  engine::EngineObject::DestroyImmediate(holder.get());
}

}  // namespace
}  // namespace corvend::core
