/*
 * Runs one sequence against a static string store inside a live engine: missing, replaced, empty,
 * removed and cleared keys. Later checks rely on values left by earlier steps, so their order
 * matters. Midway the active scene is swapped to show the values outlive it.
 */
#include "net/state_manager.h"

#include <gtest/gtest.h>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene/scene_manager.h"

namespace corvend::net {
namespace {

using StateManagerTest = engine::testing::EngineTest;

TEST_F(StateManagerTest, StoresReplacesRemovesAndSurvivesSceneLoads) {
  RegisterStateManager();
  engine::SceneManager::SetActiveScene(engine::SceneManager::CreateScene("First"));
  EXPECT_EQ(StateManager::GetString(StateManager::kIdTokenKey), std::nullopt);

  StateManager::SetString(StateManager::kIdTokenKey, "a");
  StateManager::SetString(StateManager::kIdTokenKey, "b");
  StateManager::SetString(StateManager::kRefreshTokenKey, "");
  EXPECT_EQ(StateManager::GetString(StateManager::kIdTokenKey), "b");
  EXPECT_EQ(StateManager::GetString(StateManager::kRefreshTokenKey), "");  // empty is not missing
  EXPECT_TRUE(StateManager::GetStringValue("nothing").IsNull());

  // Another scene replaces the first: the store stays.
  engine::SceneManager::SetActiveScene(engine::SceneManager::CreateScene("Second"));
  engine::SceneManager::UnloadSceneAsync("First");
  // The unload is asynchronous, so frames must run first; without the assertion below, the next
  // check could pass with First still loaded.
  for (int i = 0; i < 3; ++i) engine::PlayerLoop::RunFrame(0.02);
  ASSERT_FALSE(engine::Scene::FindByName("First").isLoaded());
  EXPECT_EQ(StateManager::GetString(StateManager::kIdTokenKey), "b");

  StateManager::RemoveString(StateManager::kIdTokenKey);
  EXPECT_EQ(StateManager::GetString(StateManager::kIdTokenKey), std::nullopt);
  // The refresh key still holds the empty string set earlier, so nullopt afterwards shows that
  // Clear worked.
  StateManager::Clear();
  EXPECT_EQ(StateManager::GetString(StateManager::kRefreshTokenKey), std::nullopt);
}

}  // namespace
}  // namespace corvend::net
