// Wheels on a four-wheeled body over flat ground: the suspension carries the load, the
// motor drives, the brake stops, steering turns, and a wheel in the air reports so.
#include "platform/physics/wheel_collider.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"
#include "platform/physics/rigidbody.h"

namespace corvend::physics {
namespace {

using engine::Ref;
using engine::SceneObject;

// Drives a simulated car on flat ground through the public WheelCollider calls and compares the
// outcome with simple statics or loose bounds. Each test builds the car at some height, lets
// simulated time pass with Seconds, then reads poses, speeds and ground hits. Expected numbers
// rest on the default suspension (0.3 m travel, spring 35000, rest point half-way), because
// BuildCar sets only the radius. A separate test at the end evaluates a friction curve with no
// scene at all.
constexpr float kMass = 1000.0f;
constexpr float kRadius = 0.35f;

class WheelScene : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ground = SceneObject::Create("ground");
    // The box is 1 m thick, so its top face lies at y = 0 and every height below is a height above
    // the ground.
    ground->transform()->SetPosition(Vector3(0, -0.5f, 0));
    ground->AddComponent<BoxCollider>()->SetSize(Vector3(400, 1, 400));
  }

  // A 2 x 0.5 x 4 box on four wheels, front wheels first.
  void BuildCar(Vector3 at, float mass = kMass) {
    car = SceneObject::Create("car");
    car->transform()->SetPosition(at);
    car->AddComponent<BoxCollider>()->SetSize(Vector3(2, 0.5f, 4));
    // Added before the wheels, so each wheel can find a body in its parents as soon as it is
    // attached.
    body = car->AddComponent<Rigidbody>();
    body->SetMass(mass);
    // Front left, front right, rear left, rear right: the tests use indices 0 and 1 to steer, 2
    // and 3 to drive.
    const Vector3 mounts[4] = {{-0.9f, 0, 1.5f}, {0.9f, 0, 1.5f}, {-0.9f, 0, -1.5f}, {0.9f, 0, -1.5f}};
    for (int i = 0; i < 4; ++i) {
      Ref<SceneObject> w = SceneObject::Create("wheel" + std::to_string(i));
      w->transform()->SetParent(car->transform(), false);
      w->transform()->SetLocalPosition(mounts[i]);
      wheels[i] = w->AddComponent<WheelCollider>();
      wheels[i]->SetRadius(kRadius);
    }
  }

  // Rounds to the nearest count of 0.02 s steps; a plain cast could lose a step when the float
  // division lands just below a whole number. 4 s is 200 steps.
  void Seconds(float s) { clock.Step(static_cast<int>(std::lround(s / 0.02f)), 0.02); }
  float Speed() const { return body->velocity().magnitude(); }

  Ref<SceneObject> ground;
  Ref<SceneObject> car;
  // Plain pointers to components owned by the car and its children, valid only while those objects
  // live.
  Rigidbody* body = nullptr;
  WheelCollider* wheels[4] = {};
};

TEST_F(WheelScene, SuspensionSettlesUnderTheLoad) {
  BuildCar(Vector3(0, 1, 0));
  Seconds(4);
  // Each spring carries a quarter of the weight: compressed load / spring below its rest
  // point, half-way along the travel.
  const float share = kMass * 9.81f / 4;
  // share is 2452.5 N, which compresses the spring by about 0.070 m, so the length is 0.15 - 0.070
  // = 0.080 m. The mounts sit at the body's own height, so the car rests at about 0.080 + 0.35 =
  // 0.43 m.
  const float length = 0.5f * 0.3f - share / 35000.0f;
  EXPECT_NEAR(car->transform()->position().y, length + kRadius, 0.01f);
  EXPECT_LT(Speed(), 0.01f);
  for (WheelCollider* w : wheels) {
    WheelHit hit;
    ASSERT_TRUE(w->GetGroundHit(hit));
    EXPECT_TRUE(w->isGrounded());
    EXPECT_NEAR(hit.force, share, share * 0.03f);
    EXPECT_NEAR(hit.normal.y, 1, 1e-4f);
    EXPECT_NEAR(hit.point.y, 0, 1e-3f);
    EXPECT_EQ(hit.collider(), ground->GetComponent<BoxCollider>());
    EXPECT_NEAR(w->sprungMass(), kMass / 4, kMass * 0.01f);
    Vector3 p;
    Quaternion q;
    w->GetWorldPose(p, q);
    EXPECT_NEAR(p.y, kRadius, 0.01f) << "the wheel's centre sits a radius above the ground";
  }
}

TEST_F(WheelScene, ALightBodySettlesLevelWithoutShaking) {
  // 20 kg a wheel against the default damper: an explicit damper impulse would overshoot.
  BuildCar(Vector3(0, 1, 0), 80);
  Seconds(4);
  EXPECT_LT(Speed(), 0.01f);
  EXPECT_GT(car->transform()->up().y, 0.999f);
  // Only 196.2 N a wheel, a compression of about 0.006 m, which puts the body near 0.494 m.
  EXPECT_NEAR(car->transform()->position().y, 0.15f - 80 * 9.81f / 4 / 35000 + kRadius, 0.01f);
}

TEST_F(WheelScene, MotorDrivesBrakeStopsAndSteeringTurnsRight) {
  BuildCar(Vector3(0, 0.5f, 0));
  // Lets the car drop and settle first, so the drive starts from rest on all four wheels.
  Seconds(2);
  for (int i = 2; i < 4; ++i) wheels[i]->SetMotorTorque(500);
  Seconds(3);
  const Vector3 moved = car->transform()->position();
  EXPECT_GT(moved.z, 2.0f);
  EXPECT_NEAR(moved.x, 0, 0.05f) << "straight ahead";
  EXPECT_GT(body->velocity().z, 1.0f);
  // At 1 m/s a wheel of 0.35 m radius turns at about 27 rpm, so 10 leaves a wide margin and still
  // proves that the wheel is turning.
  EXPECT_GT(wheels[0]->rpm(), 10.0f) << "an undriven wheel rolls along";

  for (WheelCollider* w : wheels) {
    w->SetMotorTorque(0);
    w->SetBrakeTorque(3000);
  }
  Seconds(3);
  EXPECT_LT(Speed(), 0.05f);
  const float stoppedAt = car->transform()->position().z;
  Seconds(1);
  // Only the body's rocking back on its springs.
  EXPECT_NEAR(car->transform()->position().z, stoppedAt, 0.03f) << "the brake holds";

  // The brakes have to be released first, or their 3000 would hold the car against the motor's
  // 500.
  for (WheelCollider* w : wheels) w->SetBrakeTorque(0);
  for (int i = 0; i < 2; ++i) wheels[i]->SetSteerAngle(25);
  for (int i = 2; i < 4; ++i) wheels[i]->SetMotorTorque(500);
  Seconds(3);
  const Vector3 heading = car->transform()->forward();
  // The car started out facing +Z, so an x of 0.2 means a heading of more than 11 degrees to the
  // right.
  EXPECT_GT(heading.x, 0.2f) << "a positive steer angle turns to the right";
  EXPECT_GT(car->transform()->position().x, 0.5f);
  Vector3 p;
  Quaternion q;
  wheels[0]->GetWorldPose(p, q);
  const Vector3 wheelForward = q * Vector3::forward;
  // The pose also contains the wheel's spin, but turning about the axle can only widen the angle
  // to the heading, never bring it below the 25 degrees of steer. The limit of 20 leaves room for
  // the body's tilt.
  EXPECT_GT(Vector3::Angle(heading, wheelForward), 20.0f) << "the pose includes the steer";
}

TEST_F(WheelScene, WheelInTheAirHasNoGroundHitAndHangsFullyExtended) {
  BuildCar(Vector3(0, 20, 0));
  // Keeps the car at y = 20, so the expected height of the wheel does not depend on how far it has
  // fallen.
  body->SetUseGravity(false);
  Seconds(0.2f);
  WheelHit hit;
  // A value no ground contact would give, so any write to hit would be noticed.
  hit.force = -1;
  EXPECT_FALSE(wheels[0]->GetGroundHit(hit));
  EXPECT_EQ(hit.force, -1) << "untouched";
  EXPECT_FALSE(wheels[0]->isGrounded());
  Vector3 p;
  Quaternion q;
  wheels[0]->GetWorldPose(p, q);
  // The mount at 20 m less the full 0.3 m of travel gives 19.7 m.
  EXPECT_NEAR(p.y, 20 - 0.3f, 1e-3f);
  EXPECT_NEAR(p.x, -0.9f, 1e-3f);

  // A wheel without a body has no suspension to run and still answers a pose.
  Ref<SceneObject> loose = SceneObject::Create("loose");
  loose->transform()->SetPosition(Vector3(3, 5, 0));
  WheelCollider* w = loose->AddComponent<WheelCollider>();
  Seconds(0.1f);
  EXPECT_FALSE(w->GetGroundHit(hit));
  EXPECT_EQ(w->attachedRigidbody(), nullptr);
  w->GetWorldPose(p, q);
  // No wheel exists in the world here, so this covers the pose worked out from the transform
  // alone: 5 - 0.3 = 4.7 m.
  EXPECT_NEAR(p.y, 5 - 0.3f, 1e-4f);
}

TEST(WheelFrictionCurveTest, RisesToTheExtremumFallsToTheAsymptoteAndScales) {
  // The curve peaks at 1.0 for slip 0.4 and levels off at 0.5 from slip 0.8, all scaled by 2. Slip
  // 0.2 is half-way up: 0.5 × 2 = 1. Slip 0.6 is half-way down: 0.75 × 2 = 1.5. The sign of the
  // slip makes no difference, as -0.4 shows.
  const WheelFrictionCurve c{0.4f, 1.0f, 0.8f, 0.5f, 2.0f};
  const struct {
    float slip, value;
  } cases[] = {{0, 0}, {0.2f, 1.0f}, {0.4f, 2.0f}, {-0.4f, 2.0f}, {0.6f, 1.5f}, {0.8f, 1.0f}, {5, 1.0f}};
  for (const auto& k : cases) EXPECT_NEAR(c.Evaluate(k.slip), k.value, 1e-5f) << k.slip;
}

}  // namespace
}  // namespace corvend::physics
