/*
 * Drives the pooling through its script-facing calls and checks the pool's counts, the copies
 * alive in the scenes and the logged messages. The fixture makes one template; a test pre-loads or
 * spawns from it, lets frames pass so the warm-up can go on, then releases, destroys or unloads
 * and looks again. Which copy a spawn returns depends on where the pool's last scan stopped, so
 * the order of calls in a test matters. The last test runs the bare pool on integers, without the
 * manager.
 */
#include "api/pool_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/testing/ui_api_test_support.h"
#include "core/call_context.h"

namespace corvend::api {
namespace {

using engine::EngineObject;
using engine::Quaternion;
using engine::Scene;
using engine::SceneObject;
using engine::Vector3;

class PoolManagerTest : public testing::UIApiTest {
 protected:
  void SetUp() override {
    UIApiTest::SetUp();
    bullet = SceneObject::Create("Bullet");
    // A pose away from the origin tells a copy that took the template's pose from one left at
    // zero.
    bullet->transform()->SetPosition({1, 2, 3});
  }
  PoolManager* manager() { return PoolManager::Instance(); }
  // Looked up afresh on each call, since an unload drops the pool and a later spawn makes another.
  // Null while the bullet has no pool, so pre-load or spawn before using the result.
  PoolManager::Pool* pool() { return manager()->PoolOf(bullet.get()); }
  // Copies of the bullet alive in the scenes, pooled or not.
  static int LiveCopies() {
    int n = 0;
    // Inactive objects are included because free copies wait deactivated. The exact name leaves
    // out the template, which is plain "Bullet".
    for (SceneObject* o : EngineObject::FindObjectsByType<SceneObject>(engine::FindObjectsInactive::Include))
      n += o->name() == "Bullet(Clone)";
    return n;
  }

  object::Ref<SceneObject> bullet;
};

TEST_F(PoolManagerTest, PreLoadMakesOneCopyAtOnceThenFivePerFrame) {
  PoolManager::PreLoadPool(bullet.get(), 12);
  // The warm-up pauses after indexes 0, 5 and 10, when 1, 6 and 11 copies exist. The next frame
  // adds index 11, and the fifth entry shows that it stops at 12.
  const std::vector<int> expected{1, 6, 11, 12, 12};
  for (size_t frame = 0; frame < expected.size(); ++frame) {
    EXPECT_EQ(pool()->Count(), expected[frame]) << "after " << frame << " frames";
    Frame();
  }
  EXPECT_EQ(LiveCopies(), 12);
  EXPECT_EQ(pool()->CountUsedItems(), 0);
  for (const auto& c : pool()->Containers()) EXPECT_FALSE(c->Item()->activeSelf()) << "copies wait inactive";

  PoolManager::PreLoadPool(bullet.get(), 3);
  EXPECT_EQ(CountLogged(engine::LogType::Error, "Pool for template Bullet has already been created"), 1u);
  Frame();
  EXPECT_EQ(pool()->Count(), 12) << "the first pool stays";
}

TEST_F(PoolManagerTest, SpawnsRotateThroughFreeCopiesAndReleaseReturnsThem) {
  // No pool yet: one is made with a single copy, which the spawn takes.
  SceneObject* first = PoolManager::SpawnObject(bullet.get());
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->activeSelf());
  EXPECT_EQ(first->transform()->position(), Vector3(1, 2, 3)) << "the template's own pose";
  SceneObject* second = PoolManager::SpawnObject(bullet.get());
  EXPECT_NE(second, first) << "the first is still in use";
  EXPECT_EQ(pool()->Count(), 2);
  EXPECT_EQ(pool()->CountUsedItems(), 2);

  PoolManager::ReleaseObject(first);
  EXPECT_FALSE(first->activeSelf());
  EXPECT_EQ(pool()->CountUsedItems(), 1);
  PoolManager::ReleaseObject(first);  // no longer handed out: only deactivated again
  EXPECT_EQ(pool()->CountUsedItems(), 1);
  EXPECT_FALSE(Logged(engine::LogType::Warning, "does not contain")) << "the manager's lookup answered first";

  object::Ref<SceneObject> stray = SceneObject::Create("Stray");
  PoolManager::ReleaseObject(stray.get());
  EXPECT_FALSE(stray->activeSelf()) << "any object is deactivated";

  object::Ref<SceneObject> parent = SceneObject::Create("Parent");
  parent->transform()->SetPosition({10, 0, 0});
  // The scan last stopped at position 0, so it tries position 1, still in use, then wraps to 0,
  // the released copy. Were the pose taken as local, the parent's offset would put the copy at
  // (15, 5, 5).
  SceneObject* placed = PoolManager::SpawnObject(bullet.get(), {5, 5, 5}, Quaternion::identity, parent->transform());
  EXPECT_EQ(placed, first) << "the released copy is reused";
  EXPECT_EQ(placed->transform()->parent(), parent->transform());
  EXPECT_EQ(placed->transform()->position(), Vector3(5, 5, 5)) << "a world pose";
}

TEST_F(PoolManagerTest, FreshPoolHandsOutPositionsOneTwoZeroThenANewCopy) {
  PoolManager::PreLoadPool(bullet.get(), 3);
  Frame();
  ASSERT_EQ(pool()->Count(), 3);
  std::vector<SceneObject*> made;
  for (const auto& c : pool()->Containers()) made.push_back(c->Item().get());
  // The scan steps before it looks: from the starting index 0 it tries 1 first and reaches 0 last.
  // The fourth spawn finds all three in use and appends at position 3.
  EXPECT_EQ(PoolManager::SpawnObject(bullet.get()), made[1]);
  EXPECT_EQ(PoolManager::SpawnObject(bullet.get()), made[2]);
  EXPECT_EQ(PoolManager::SpawnObject(bullet.get()), made[0]);
  SceneObject* fourth = PoolManager::SpawnObject(bullet.get());
  EXPECT_EQ(pool()->Count(), 4);
  EXPECT_EQ(fourth, pool()->Containers()[3]->Item().get());
}

TEST_F(PoolManagerTest, AnySceneUnloadDropsEveryPoolAndStopsItsWarmUp) {
  PoolManager::PreLoadPool(bullet.get(), 12);
  SceneObject* out = PoolManager::SpawnObject(bullet.get());
  // No frame has passed, so the spawn took the single copy made at once and eleven are still to
  // come.
  ASSERT_EQ(LiveCopies(), 1);
  Scene level = LoadScene("Level");
  Scene::Unload(level);
  EXPECT_EQ(manager()->PoolCount(), 0u);
  EXPECT_EQ(manager()->SpawnedCount(), 0u);
  // A warm-up still running would need only three of these frames to reach 12 copies.
  Frames(4);
  EXPECT_EQ(LiveCopies(), 1) << "the dropped pool's warm-up makes no more copies";
  EXPECT_TRUE(out->activeSelf()) << "copies stay as they are";

  SceneObject* again = PoolManager::SpawnObject(bullet.get());
  EXPECT_NE(again, out) << "a new pool";
  EXPECT_EQ(pool()->Count(), 1);
  PoolManager::ReleaseObject(out);  // no longer managed: only deactivated
  EXPECT_FALSE(out->activeSelf());
  EXPECT_EQ(pool()->CountUsedItems(), 1);
}

TEST_F(PoolManagerTest, DestroyedCopiesLeaveTheLookupsAndAreNotHandedOutAgain) {
  SceneObject* a = PoolManager::SpawnObject(bullet.get());
  SceneObject* b = PoolManager::SpawnObject(bullet.get());
  EngineObject::DestroyImmediate(a);
  // Counting prunes first: the destroyed copy is still in the lookup, so its container is marked
  // and its entry dropped, which leaves b.
  EXPECT_EQ(pool()->CountUsedItems(), 1);
  EXPECT_EQ(manager()->SpawnedCount(), 1u);
  PoolManager::ReleaseObject(b);
  // A free copy is not in the pool's lookup, so pruning cannot notice its loss; the next spawn's
  // scan does. It marks position 1, skips position 0, already marked, and makes a third container.
  EngineObject::DestroyImmediate(b);  // destroyed while free
  SceneObject* c = PoolManager::SpawnObject(bullet.get());
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(EngineObject::IsAlive(c));
  EXPECT_EQ(pool()->Count(), 3) << "destroyed containers stay listed";
  EXPECT_EQ(pool()->CountUsedItems(), 1);
  int destroyed = 0;
  for (const auto& container : pool()->Containers()) destroyed += container->Destroyed();
  EXPECT_EQ(destroyed, 2);
}

TEST_F(PoolManagerTest, GameIsKeptOutOfProtectedScenes) {
  Scene menu = LoadScene("MainMenu");
  SceneObject* menuTemplate = MakeIn(menu, "MenuRow");
  SceneObject* menuParent = MakeIn(menu, "MenuList");
  SceneObject* menuObject = MakeIn(menu, "MenuItem");

  struct Case {
    const char* what;
    std::function<bool()> refused;  // true when nothing happened
    const char* error;
  };
  const std::vector<Case> cases{
      {"spawn a protected template",
       [&] { return PoolManager::SpawnObject(menuTemplate) == nullptr; }, PoolManager::kProtectedTemplateError.data()},
      {"pre-load a protected template",
       [&] {
         PoolManager::PreLoadPool(menuTemplate, 2);
         return manager()->PoolOf(menuTemplate) == nullptr;
       },
       PoolManager::kProtectedTemplateError.data()},
      {"spawn under a protected parent",
       [&] { return PoolManager::SpawnObject(bullet.get(), menuParent->transform()) == nullptr; },
       PoolManager::kProtectedParentError.data()},
      {"pre-load under a protected parent",
       [&] {
         // The null check after this also needs the refused spawn in the case before to have left
         // no bullet pool behind.
         PoolManager::PreLoadPool(bullet.get(), 2, menuParent->transform());
         return manager()->PoolOf(bullet.get()) == nullptr;
       },
       PoolManager::kProtectedParentError.data()},
      {"release a protected object",
       [&] {
         PoolManager::ReleaseObject(menuObject);
         return menuObject->activeSelf();
       },
       PoolManager::kProtectedReleaseError.data()},
  };
  for (const Case& c : cases) {
    // Two of the errors are each expected by two cases, so without clearing, an earlier case's
    // message could satisfy a later one.
    logged.clear();
    EXPECT_TRUE(c.refused()) << c.what;
    EXPECT_TRUE(Logged(engine::LogType::Error, c.error)) << c.what;
  }
  EXPECT_EQ(menuParent->transform()->childCount(), 0);
  EXPECT_EQ(LiveCopies(), 0);

  // The platform's own scripts may.
  core::ScopedContext platform(core::LuauContext::Protected);
  // The parent and template refused above are accepted now: the calling context decides, not the
  // scene alone.
  EXPECT_NE(PoolManager::SpawnObject(bullet.get(), menuParent->transform()), nullptr);
  EXPECT_NE(PoolManager::SpawnObject(menuTemplate), nullptr);
  PoolManager::ReleaseObject(menuObject);
  EXPECT_FALSE(menuObject->activeSelf());
}

TEST_F(PoolManagerTest, StatusIsLoggedOnceAfterEachChange) {
  manager()->logStatus = true;
  PoolManager::SpawnObject(bullet.get());
  Frame();
  EXPECT_EQ(CountLogged(engine::LogType::Log, "Object Pool for Template: Bullet In Use: 1 Total 1"), 1u);
  Frames(2);
  EXPECT_EQ(CountLogged(engine::LogType::Log, "Object Pool for Template:"), 1u) << "nothing changed";
}

TEST(ObjectPool, ServesAnyItemTypeAndWarnsOnForeignItems) {
  std::vector<std::string> warnings;
  engine::Debug::SetSink([&](engine::LogType t, const std::string& s) {
    if (t == engine::LogType::Warning) warnings.push_back(s);
  });
  int next = 0;
  // The 4 only reserves room. The factory runs when no free item is found, so the values 0 and 1
  // show the order of making.
  ObjectPool<int> pool([&] { return next++; }, 4);
  EXPECT_EQ(pool.Count(), 0) << "no item is made up front";
  EXPECT_EQ(pool.GetItem(), 0);
  EXPECT_EQ(pool.GetItem(), 1);
  pool.ReleaseItem(0);
  EXPECT_EQ(pool.CountUsedItems(), 1);
  // The factory never made a 7, so the lookup misses: one warning, and the counts stay as they
  // were.
  pool.ReleaseItem(7);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "This object pool does not contain the item provided: 7");
  // The scan tries position 1, in use, then wraps to 0 and takes it; the factory does not run, so
  // the total stays 2.
  EXPECT_EQ(pool.GetItem(), 0) << "the free item is reused";
  pool.ReleaseAll();
  EXPECT_EQ(pool.CountUsedItems(), 0);
  EXPECT_EQ(pool.Count(), 2);
  engine::Debug::SetSink(nullptr);
}

}  // namespace
}  // namespace corvend::api
