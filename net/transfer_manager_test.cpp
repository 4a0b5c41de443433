#include "net/transfer_manager.h"

#include <gtest/gtest.h>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"

namespace corvend::net {
namespace {

class TransferManagerTest : public engine::testing::EngineTest {
 protected:
  void TearDown() override {
    engine::SceneManager::Reset();
    EngineTest::TearDown();
  }
};

TEST_F(TransferManagerTest, DisconnectReturnsAtOnceThenLoadsTheMainMenu) {
  engine::SceneManager::RegisterBuiltInScene("MainMenu", {}, [](engine::Scene) {
    engine::SceneObject::Create("MenuRoot");
  });
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create("transfer");
  TransferManager* tm = holder->AddComponent<TransferManager>();
  engine::EngineObject::DontDestroyOnLoad(holder.get());
  tm->Disconnect();
  EXPECT_TRUE(tm->disconnecting());
  tm->Disconnect();  // a second request while one runs changes nothing
  EXPECT_NE(engine::SceneManager::GetActiveScene().name(), "MainMenu");
  clock.Step(2, 1.0 / 60.0);
  EXPECT_FALSE(tm->disconnecting());
  EXPECT_EQ(engine::SceneManager::GetActiveScene().name(), "MainMenu");
}

}  // namespace
}  // namespace corvend::net
