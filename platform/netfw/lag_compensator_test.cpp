/*
 * Records a target moving along x, then fires rays at chosen past times and checks which ones hit.
 * The fixture calls Record and RaycastCheckAt with explicit times, so no result depends on the
 * network clock. The cases cover trimming and interpolation, the viewer's time offset, and the
 * pose's rotation and scale.
 */
#include "platform/netfw/lag_compensator.h"

#include <gtest/gtest.h>

#include "platform/engine/engine.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/netfw/network.h"

namespace corvend::netfw {
namespace {

// Sends nothing; it exists so that a round trip and a buffer time can be set on a connection.
struct Viewer final : NetworkConnection {
  Viewer() : NetworkConnection(kFirstConnectionId, "viewer") {}
  bool SendRaw(std::span<const std::uint8_t>, Channel, std::uint16_t) override { return false; }
  void Disconnect() override {}
};

class LagCompensatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::Engine::Initialize();
    obj = engine::SceneObject::Create("Target");
    lag = obj->AddComponent<LagCompensator>();
    // Moving along x at 10 units/s for 1.5 s, sampled every 50 ms.
    for (int i = 0; i <= 30; ++i) {
      double t = i * 0.05;
      obj->transform()->SetPosition({static_cast<float>(10 * t), 0, 0});
      lag->Record(t);
    }
  }
  // Starts at y 10, so the top of a unit box centred on y 0 is 9.5 away.
  static engine::Ray Down(float x, float z = 0) { return engine::Ray({x, 10, z}, {0, -1, 0}); }

  object::Ref<engine::SceneObject> obj;
  LagCompensator* lag = nullptr;
};

TEST_F(LagCompensatorTest, KeepsOneSecondAndTestsThePoseOfTheGivenTime) {
  // One 0.05 step of slack, because rounding may put a record on either side of the cut at 0.5.
  EXPECT_GE(lag->history().front().time, 0.5 - 0.05 - 1e-9);
  EXPECT_NEAR(lag->history().back().time, 1.5, 1e-9);
  engine::Vector3 hit;
  // At 1.0 the box is centred on x 10 and its top is at y 0.5; by 1.4 it spans 13.5..14.5 and the
  // same ray misses.
  EXPECT_TRUE(lag->RaycastCheckAt(1.0, Down(10), 100, &hit));
  EXPECT_NEAR(hit.y, 0.5f, 1e-4);
  EXPECT_FALSE(lag->RaycastCheckAt(1.4, Down(10), 100));
  EXPECT_FALSE(lag->RaycastCheckAt(1.0, Down(10), 5));  // beyond maxDistance
  // Between records the pose is interpolated: at 1.025 the box spans 9.75..10.75.
  EXPECT_TRUE(lag->RaycastCheckAt(1.025, Down(10.6f), 100));
  EXPECT_FALSE(lag->RaycastCheckAt(1.0, Down(10.6f), 100));
  // Older than the history: the oldest pose.
  LagCompensator::Pose oldest;
  ASSERT_TRUE(lag->Sample(-3, oldest));
  EXPECT_EQ(oldest.position, lag->history().front().position);
}

TEST_F(LagCompensatorTest, TheViewerSawHalfItsRoundTripAndItsBufferTimeAgo) {
  Viewer viewer;
  viewer.AddRttSample(0.1);
  viewer.SetBufferTime(0.1);
  double seen = LagCompensator::ViewTime(viewer, 1.5);
  EXPECT_NEAR(seen, 1.35, 1e-9);
  // At 1.35 the box is centred on x 13.5; by 1.5 it spans 14.5..15.5.
  EXPECT_TRUE(lag->RaycastCheckAt(seen, Down(13.5f), 100));
  EXPECT_FALSE(lag->RaycastCheckAt(1.5, Down(13.5f), 100));
}

TEST_F(LagCompensatorTest, RotationAndScaleOfThePoseApply) {
  lag->size = {4, 1, 1};
  obj->transform()->SetPosition({0, 0, 0});
  lag->Record(2.0);
  // The box is 4 long in x but reaches only 0.5 in z, so z 1.5 misses until the quarter turn lays
  // the long side along z.
  EXPECT_FALSE(lag->RaycastCheckAt(2.0, Down(0, 1.5f), 100));
  obj->transform()->SetRotation(engine::Quaternion::Euler({0, 90, 0}));
  lag->Record(2.1);
  EXPECT_TRUE(lag->RaycastCheckAt(2.1, Down(0, 1.5f), 100));
  obj->transform()->SetLocalScale({1, 1, 0.5f});
  obj->transform()->SetRotation(engine::Quaternion::identity);
  lag->Record(2.2);
  engine::Vector3 hit;
  ASSERT_TRUE(lag->RaycastCheckAt(2.2, Down(1.5f), 100, &hit));
  EXPECT_NEAR(hit.y, 0.5f, 1e-4);
  // The scaled face at z 0.25 is 9.75 from the origin, beyond 9.6; unscaled it would be 9.5 away
  // and hit.
  EXPECT_FALSE(lag->RaycastCheckAt(2.2, engine::Ray({0, 0, 10}, {0, 0, -1}), 9.6f));  // z extent now 0.25
}

}  // namespace
}  // namespace corvend::netfw
