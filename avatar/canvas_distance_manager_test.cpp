/*
 * Checks distance switching with canvases on the x axis, a tagged camera that the tests move,
 * destroy or replace, and a clock advanced by hand. Canvas() activates each object last, so
 * registration has already applied the condition when it returns. The clock moves in 0.05 s steps,
 * so a single step stays inside the tick interval and three steps cross it.
 */
#include "avatar/canvas_distance_manager.h"

#include <gtest/gtest.h>

#include "avatar/avatar_registration.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/media/media_registration.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::avatar {
namespace {

using engine::SceneObject;

class CanvasDistanceTest : public engine::testing::EngineTest {
 protected:
  static void SetUpTestSuite() {
    engine::RegisterMediaTypes();
    RegisterAvatarTypes();
  }
  void SetUp() override {
    EngineTest::SetUp();
    camera_ = SceneObject::Create("Camera");
    camera_->SetTag(engine::Camera::kMainCameraTag);
    camera_->AddComponent<engine::Camera>();
  }
  // A canvas object at (x, 0, 0) culled beyond `maxDistance`.
  CanvasDistanceCondition* Canvas(float x, float maxDistance) {
    object::Ref<SceneObject> canvas = SceneObject::Create("Canvas");
    canvas->transform()->SetPosition({x, 0, 0});
    // Inactive while the component is added, so that OnEnable does not register it with the
    // default limit of 50 before the test's own limit is set.
    canvas->SetActive(false);
    auto* c = canvas->AddComponent<CanvasDistanceCondition>();
    c->_maxDistance = maxDistance;
    c->maxDistanceSqrd = maxDistance * maxDistance;
    canvas->SetActive(true);  // enabling registers it
    return c;
  }

  object::Ref<SceneObject> camera_;
};

TEST_F(CanvasDistanceTest, ACanvasIsShownOnlyStrictlyInsideItsDistance) {
  // 10 squared is 100, which is not below 100; 9.99 squared is 99.8001, which is.
  CanvasDistanceCondition* atTheLimit = Canvas(10.0f, 10.0f);
  CanvasDistanceCondition* inside = Canvas(9.99f, 10.0f);
  // Applied at registration, before any tick.
  EXPECT_FALSE(atTheLimit->sceneObject()->activeSelf());
  EXPECT_TRUE(inside->sceneObject()->activeSelf());
}

TEST_F(CanvasDistanceTest, TicksFollowTheCameraAndDropDestroyedConditions) {
  CanvasDistanceCondition* near = Canvas(5.0f, 10.0f);
  CanvasDistanceCondition* far = Canvas(30.0f, 10.0f);
  CanvasDistanceManager* manager = CanvasDistanceManager::Instance();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(near->sceneObject()->activeSelf());
  EXPECT_FALSE(far->sceneObject()->activeSelf());

  // The near canvas is now 23 away (529 against 100) and the far one 2 away (4 against 100), so
  // both must switch.
  camera_->transform()->SetPosition({28, 0, 0});
  clock.StepFrame(0.05);
  EXPECT_TRUE(near->sceneObject()->activeSelf()) << "no tick before 0.1 s";
  for (int i = 0; i < 4; ++i) clock.StepFrame(0.05);
  EXPECT_FALSE(near->sceneObject()->activeSelf());
  EXPECT_TRUE(far->sceneObject()->activeSelf());
  // Coming back into range enabled the condition again; it is still listed once.
  EXPECT_EQ(manager->ConditionCount(), 2u);

  // The condition dies with its object, but its entry stays listed until a tick finds it dead.
  engine::EngineObject::DestroyImmediate(near->sceneObject());
  for (int i = 0; i < 3; ++i) clock.StepFrame(0.05);
  EXPECT_EQ(manager->ConditionCount(), 1u);
}

TEST_F(CanvasDistanceTest, WithoutACameraNothingIsSwitchedUntilOneComes) {
  engine::EngineObject::DestroyImmediate(camera_.get());
  // Registered with no camera, so it is listed but not tested and stays active although 30 is
  // beyond its limit.
  CanvasDistanceCondition* far = Canvas(30.0f, 10.0f);
  for (int i = 0; i < 3; ++i) clock.StepFrame(0.05);
  EXPECT_TRUE(far->sceneObject()->activeSelf());
  EXPECT_FALSE(Logged(engine::LogType::Error, CanvasDistanceManager::kTickErrorPrefix));

  object::Ref<SceneObject> camera = SceneObject::Create("Late camera");
  camera->SetTag(engine::Camera::kMainCameraTag);
  camera->AddComponent<engine::Camera>();
  // The next tick picks up the new main camera and hides the canvas, 900 being above 100.
  for (int i = 0; i < 3; ++i) clock.StepFrame(0.05);
  EXPECT_FALSE(far->sceneObject()->activeSelf());
}

}  // namespace
}  // namespace corvend::avatar
