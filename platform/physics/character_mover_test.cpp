/*
 * Runs CharacterMover against small worlds made of boxes. The fixture lays a floor, creates the
 * capsule's collider and lets the mover drop until it stands; each test then adds obstacles,
 * moves, and checks position and flags. The center sits 1 above pos and the capsule is 2 high, so
 * pos is its lowest point. A test that sets pos by hand also calls SyncCollider, which keeps the
 * collider in the same place.
 */
#include "platform/physics/character_mover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace corvend::physics {
namespace {

constexpr float kDt = 0.02f;

class MoverWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    Box(Vector3(0, -0.5f, 0), Vector3(60, 1, 60));  // ground, top at y = 0
    ColliderDesc c;
    c.shape = ColliderShape::Capsule(0.5f, 2.0f, CapsuleDirection::Y, Vector3(0, 1, 0));
    c.pose.position = pos;
    c.layer = 3;  // Character
    self = world.CreateCollider(c);
    mover.emplace(world, self);
    // Has to match the center in the collider's shape, or casts and collider would describe
    // different capsules; radius and height already agree through the defaults.
    mover->settings().center = Vector3(0, 1, 0);
    Settle();
  }

  ColliderId Box(Vector3 at, Vector3 size, Quaternion rotation = Quaternion::identity) {
    ColliderDesc d;
    d.shape = ColliderShape::Box(size);
    d.pose.position = at;
    d.pose.rotation = rotation;
    return world.CreateCollider(d);
  }

  // The drop from y = 0.5 to the skin gap at 0.08 has to fit in these 20 frames, which make 0.4
  // seconds.
  void Settle() {
    for (int i = 0; i < 20; ++i) mover->SimpleMove(pos, Vector3(0, 0, 0), kDt);
  }

  void Walk(Vector3 speed, int frames) {
    for (int i = 0; i < frames; ++i) mover->SimpleMove(pos, speed, kDt);
  }

  // Declared before mover, which holds a reference to it, so the world is destroyed after the
  // mover.
  PhysicsWorld world;
  ColliderId self = kNoCollider;
  std::optional<CharacterMover> mover;
  Vector3 pos{0, 0.5f, 0};
};

TEST_F(MoverWorld, StandsOnTheGroundAtSkinWidth) {
  EXPECT_TRUE(mover->isGrounded());
  EXPECT_NEAR(pos.y, mover->settings().skinWidth, 0.01f);
  EXPECT_EQ(mover->collisionFlags() & CollisionBelow, CollisionBelow);
}

TEST_F(MoverWorld, WallStopsAndDiagonalMotionSlides) {
  Box(Vector3(0, 1, 3), Vector3(10, 2, 0.4f));  // face at z = 2.8
  // Asks for 4.8 units, well past the wall; the capsule should stop at 2.8 - 0.5 - 0.08 = 2.22.
  Walk(Vector3(0, 0, 4), 60);
  EXPECT_NEAR(pos.z, 2.8f - 0.5f - mover->settings().skinWidth, 0.02f);
  EXPECT_TRUE(mover->collisionFlags() & CollisionSides);
  const float x0 = pos.x;
  // Unhindered, x would grow by 3 * 20 * 0.02 = 1.2, so the bound of 1.0 below leaves little room
  // for loss along the wall.
  Walk(Vector3(3, 0, 3), 20);
  EXPECT_GT(pos.x - x0, 1.0f);  // slid along the wall
  EXPECT_LT(pos.z, 2.8f - 0.5f);
  EXPECT_TRUE(mover->isGrounded());
}

TEST_F(MoverWorld, StepsUpLowLedgesOnly) {
  Box(Vector3(0, 0.1f, 3), Vector3(4, 0.2f, 2));   // 0.2 high: under the step offset
  Box(Vector3(6, 0.3f, 3), Vector3(4, 0.6f, 2));   // 0.6 high: a wall
  // Three units of walking end over the middle of the ledge, which spans z from 2 to 4.
  Walk(Vector3(0, 0, 3), 50);
  EXPECT_GT(pos.z, 2.5f);
  EXPECT_NEAR(pos.y, 0.2f + mover->settings().skinWidth, 0.03f);
  pos = Vector3(6, 0.08f, 0);
  mover->SyncCollider(pos);
  Settle();
  Walk(Vector3(0, 0, 3), 50);
  // The near face is at z = 2, so the capsule's center has to stay a radius short of it.
  EXPECT_LT(pos.z, 2.0f - 0.5f);
  EXPECT_LT(pos.y, 0.2f);
}

TEST_F(MoverWorld, SlopeLimitDecidesClimbing) {
  // Walkable 20-degree ramp ahead in +z, a 70-degree one in -z.
  Box(Vector3(0, 0, 4), Vector3(4, 0.2f, 8), Quaternion::Euler(-20, 0, 0));
  // The face of this ramp has a normal with y about 0.34, below the 0.71 of the default 45 degree
  // limit; the 20 degree ramp has about 0.94.
  Box(Vector3(0, 0, -4), Vector3(4, 0.2f, 8), Quaternion::Euler(70, 0, 0));
  const Vector3 start = pos;
  Walk(Vector3(0, 0, 3), 100);
  EXPECT_GT(pos.y, start.y + 0.5f);
  EXPECT_TRUE(mover->isGrounded());
  pos = start;
  mover->SyncCollider(pos);
  Settle();
  Walk(Vector3(0, 0, -3), 60);
  EXPECT_LT(pos.y, start.y + 0.35f);  // no higher than a step
  EXPECT_TRUE(mover->collisionFlags() & CollisionSides);
}

TEST_F(MoverWorld, CeilingSetsAboveAndStopsTheRise) {
  Box(Vector3(0, 3, 0), Vector3(4, 0.2f, 4));  // underside at 2.9
  // Asks for 2 units, but the head starts near 2.08 and has to stop at 2.82, a skin width under
  // the ceiling.
  const std::int32_t flags = mover->Move(pos, Vector3(0, 2, 0), kDt);
  EXPECT_TRUE(flags & CollisionAbove);
  EXPECT_NEAR(pos.y + 2.0f, 2.9f - mover->settings().skinWidth, 0.02f);
}

TEST_F(MoverWorld, OwnCapsuleIsSkippedByItsCastsAndSeenByOthers) {
  Walk(Vector3(2, 0, 0), 25);
  HitInfo hit;
  // The ray meets the top of the capsule at the new place only if the walk also moved the
  // collider.
  ASSERT_TRUE(world.Raycast(Vector3(pos.x, 10, pos.z), Vector3(0, -1, 0), &hit, kInfinity, QueryFilter{kAllLayers}));
  EXPECT_EQ(hit.collider, self);
  EXPECT_NEAR(hit.point.y, pos.y + 2.0f, 0.01f);
  EXPECT_NEAR(mover->velocity().x, 2.0f, 0.05f);
  // Falling off an edge clears the grounded state.
  pos = Vector3(100, 5, 0);
  mover->SyncCollider(pos);
  mover->SimpleMove(pos, Vector3(0, 0, 0), kDt);
  EXPECT_FALSE(mover->isGrounded());
}

TEST_F(MoverWorld, TinyMotionIsNotApplied) {
  const Vector3 before = pos;
  // The motion is a tenth of the default minMoveDistance, so the position must stay exactly equal,
  // not just near.
  mover->Move(pos, Vector3(0.0001f, 0, 0), kDt);
  EXPECT_EQ(pos.x, before.x);
  EXPECT_EQ(mover->velocity().x, 0.0f);
}

}  // namespace
}  // namespace corvend::physics
