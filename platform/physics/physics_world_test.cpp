/*
 * Checks the world's queries, stepping, events and rollback against distances and velocities
 * worked out by hand from simple shapes. The static scene in FixtureWorld serves the query tests,
 * which look colliders up by name, while DynamicScene gives the stepping tests a ground plane and
 * a maker of boxes. Each test builds its own world, so no state passes between tests. Collider ids
 * are expected to rise with creation order, so the order in which a scene is built is part of what
 * the event and overlap tests expect. Describe turns events into readable names, and Recorded with
 * RunSteps captures poses for bitwise comparison of replays.
 */
#include "platform/physics/physics_world.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace corvend::physics {
namespace {

Vector3 V(float x, float y, float z) { return Vector3{x, y, z}; }

// Builds the quaternion from half the angle: degrees times pi over 360 is half the angle in
// radians. Dividing by the axis length lets callers pass an unnormalised axis, but a zero axis
// divides by zero. For 30 degrees about x the result is about (0.2588, 0, 0, 0.9659).
Quaternion AxisAngle(Vector3 axis, float degrees) {
  const float half = degrees * 3.14159265f / 360.0f;
  const float len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  const float s = std::sin(half) / len;
  return Quaternion{axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

// The bounds are inclusive, so a tolerance of 0 demands equal components and is used for values
// that must come back unchanged. A NaN component fails the match, because every comparison with
// NaN is false.
MATCHER_P2(NearVec, expected, tol, "") {
  return std::fabs(arg.x - expected.x) <= tol && std::fabs(arg.y - expected.y) <= tol &&
         std::fabs(arg.z - expected.z) <= tol;
}

// Plane, boxes on three layers, a ramp, a wall, a sphere and a trigger volume.
class FixtureWorld : public ::testing::Test {
 protected:
  // Box shapes take full sizes here, unlike the half extents of the box queries. The ground is 1
  // thick and centred at -0.5, so its top is y = 0; the box at z = 5 has its near face at 4.5, and
  // the wall's near face is at 9.75. The overlap tests list results by id, so reordering these
  // calls changes what they expect.
  void SetUp() override {
    Add("ground", ColliderShape::Box(V(40, 1, 40)), V(0, -0.5f, 0));
    Add("box", ColliderShape::Box(V(1, 1, 1)), V(0, 0.5f, 5));
    Add("wall", ColliderShape::Box(V(10, 4, 0.5f)), V(0, 2, 10));
    Add("hidden", ColliderShape::Box(V(1, 1, 1)), V(5, 0.5f, 0), 8);
    Add("noray", ColliderShape::Box(V(1, 1, 1)), V(-5, 0.5f, 0), kIgnoreRaycastLayer);
    // Turned 30 degrees about x, so that hits, normals and bounds cannot be right by ignoring the
    // rotation.
    Add("ramp", ColliderShape::Box(V(4, 0.2f, 6)), V(10, 1, 0), 0, false, AxisAngle(V(1, 0, 0), 30));
    Add("ball", ColliderShape::Sphere(0.5f), V(-10, 0.5f, 0));
    Add("trigger", ColliderShape::Box(V(2, 2, 2)), V(0, 1, -5), 0, true);
  }

  // Records the collider under both its id and its name. Names must be unique within a scene: a
  // second collider with the same name would take over the entry in ids, and lookups by name would
  // miss the first.
  ColliderId Add(const std::string& name, ColliderShape shape, Vector3 at, int layer = 0, bool trigger = false,
                 Quaternion rotation = {0, 0, 0, 1}) {
    ColliderDesc d;
    d.shape = shape;
    d.pose.position = at;
    d.pose.rotation = rotation;
    d.layer = layer;
    d.isTrigger = trigger;
    const ColliderId id = world.CreateCollider(d);
    names[id] = name;
    ids[name] = id;
    return id;
  }

  // Answers "none" for an id that Add did not register, the same word the ray table uses for a
  // miss.
  std::string Name(ColliderId id) const {
    auto it = names.find(id);
    return it == names.end() ? "none" : it->second;
  }

  PhysicsWorld world;
  std::map<ColliderId, std::string> names;
  std::map<std::string, ColliderId> ids;
};

// The distance is in world units whatever the length of the direction, and it is compared only
// when something was hit, so the rows expecting "none" carry 0.
struct RayCase {
  const char* what;
  Vector3 origin;
  Vector3 direction;
  float maxDistance;
  std::int32_t mask;
  QueryTriggerInteraction triggers;
  const char* expected;  // collider name or "none"
  float distance;
};

TEST_F(FixtureWorld, RaycastTable) {
  // A vertical ray crosses the tilted slab's half thickness of 0.1 at an angle, which makes it 0.1
  // / cos 30 = 0.1155 tall. The top at the ramp's centre is therefore at 1.1155, and a ray from y
  // = 5 travels 3.8845.
  const float rampTop = 1 + 0.1f / std::cos(30 * 3.14159265f / 180);
  const auto G = QueryTriggerInteraction::UseGlobal;
  // Expected distances follow from the faces in SetUp. From inside the box at z = 5 the next face
  // is the wall's at 9.75, giving 4.75; the trigger's near face is at z = -4, so a ray from z = -1
  // travels 3; the ball's surface is at z = -0.5, 2.5 from a start at z = -3.
  const RayCase cases[] = {
      {"straight down onto the plane", V(0, 5, 0), V(0, -1, 0), kInfinity, kDefaultRaycastLayers, G, "ground", 5},
      {"unnormalised direction", V(0, 5, 0), V(0, -7, 0), kInfinity, kDefaultRaycastLayers, G, "ground", 5},
      {"box face ahead", V(0, 0.5f, 0), V(0, 0, 1), kInfinity, kDefaultRaycastLayers, G, "box", 4.5f},
      {"starting inside the box skips it", V(0, 0.5f, 5), V(0, 0, 1), kInfinity, kDefaultRaycastLayers, G, "wall",
       4.75f},
      {"too short to reach", V(0, 5, 0), V(0, -1, 0), 4.9f, kDefaultRaycastLayers, G, "none", 0},
      {"zero direction", V(0, 5, 0), V(0, 0, 0), kInfinity, kDefaultRaycastLayers, G, "none", 0},
      {"default mask skips Ignore Raycast", V(-5, 3, 0), V(0, -1, 0), kInfinity, kDefaultRaycastLayers, G, "ground",
       3},
      {"all layers see Ignore Raycast", V(-5, 3, 0), V(0, -1, 0), kInfinity, kAllLayers, G, "noray", 2},
      {"mask without layer 8", V(5, 3, 0), V(0, -1, 0), kInfinity, 1 << 0, G, "ground", 3},
      {"mask of layer 8 only", V(5, 3, 0), V(0, -1, 0), kInfinity, 1 << 8, G, "hidden", 2},
      {"empty mask", V(0, 5, 0), V(0, -1, 0), kInfinity, 0, G, "none", 0},
      {"trigger hit by the global setting", V(0, 1, -1), V(0, 0, -1), kInfinity, kDefaultRaycastLayers, G, "trigger",
       3},
      {"trigger ignored", V(0, 1, -1), V(0, 0, -1), kInfinity, kDefaultRaycastLayers,
       QueryTriggerInteraction::Ignore, "none", 0},
      {"starting inside a trigger", V(0, 1, -5), V(0, 0, -1), kInfinity, kDefaultRaycastLayers,
       QueryTriggerInteraction::Collide, "none", 0},
      {"sphere", V(-10, 0.5f, -3), V(0, 0, 1), kInfinity, kDefaultRaycastLayers, G, "ball", 2.5f},
      {"starting inside the sphere", V(-10, 0.5f, 0), V(0, 0, 1), 20, kDefaultRaycastLayers, G, "none", 0},
      {"tilted ramp", V(10, 5, 0), V(0, -1, 0), kInfinity, kDefaultRaycastLayers, G, "ramp", 5 - rampTop},
  };
  for (const RayCase& c : cases) {
    SCOPED_TRACE(c.what);
    HitInfo hit;
    // The filter's ignoreBody and ignoreCollider keep their defaults, so the mask and the trigger
    // setting alone decide what is skipped.
    const bool found = world.Raycast(c.origin, c.direction, &hit, c.maxDistance, QueryFilter{c.mask, c.triggers});
    EXPECT_EQ(found ? Name(hit.collider) : "none", c.expected);
    if (found) {
      EXPECT_NEAR(hit.distance, c.distance, 1e-3f);
      // The expected point is the origin plus the unit direction times the distance. The division
      // by the length is not reached for the zero direction, since that row must miss.
      const Vector3 n = c.direction;
      const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      EXPECT_THAT(hit.point, NearVec(V(c.origin.x + n.x / len * c.distance, c.origin.y + n.y / len * c.distance,
                                       c.origin.z + n.z / len * c.distance),
                                     1e-3f));
    }
  }
}

TEST_F(FixtureWorld, HitNormalsFaceTheRay) {
  HitInfo hit;
  ASSERT_TRUE(world.Raycast(V(0, 0.5f, 0), V(0, 0, 1), &hit));
  EXPECT_THAT(hit.normal, NearVec(V(0, 0, -1), 1e-5f));
  ASSERT_TRUE(world.Raycast(V(-10, 0.5f, -3), V(0, 0, 1), &hit));
  EXPECT_THAT(hit.normal, NearVec(V(0, 0, -1), 1e-4f));
  ASSERT_TRUE(world.Raycast(V(10, 5, 0), V(0, -1, 0), &hit));
  const float a = 30 * 3.14159265f / 180;
  // Turning the up vector by 30 degrees about x gives (0, cos 30, sin 30), about (0, 0.866, 0.5).
  // A wrong sign of rotation would show up in z.
  EXPECT_THAT(hit.normal, NearVec(V(0, std::cos(a), std::sin(a)), 1e-4f));
}

TEST_F(FixtureWorld, GlobalTriggerSettingDecidesUseGlobal) {
  // SetSettings replaces the whole set, so the current settings are copied first and one field is
  // changed.
  PhysicsSettings s = world.settings();
  s.queriesHitTriggers = false;
  world.SetSettings(s);
  // The default filter says UseGlobal, so the changed setting turns the trigger off for this ray.
  // Nothing stands behind the trigger, which makes the result a plain miss.
  EXPECT_FALSE(world.Raycast(V(0, 1, -1), V(0, 0, -1)));
  HitInfo hit;
  // An explicit Collide in the filter outranks the global setting that was just switched off.
  EXPECT_TRUE(world.Raycast(V(0, 1, -1), V(0, 0, -1), &hit, kInfinity,
                            QueryFilter{kDefaultRaycastLayers, QueryTriggerInteraction::Collide}));
  EXPECT_EQ(Name(hit.collider), "trigger");
}

TEST_F(FixtureWorld, RaycastAllIsSortedAndNonAllocTakesTheClosest) {
  // At y = 0.5 the ray runs above the ground and meets the trigger at distance 4, the box at 14.5
  // and the wall at 19.75. That differs from creation order, where the trigger comes last, so the
  // sort by distance is really exercised.
  const auto hits = world.RaycastAll(V(0, 0.5f, -10), V(0, 0, 1));
  std::vector<std::string> seen;
  for (const HitInfo& h : hits) seen.push_back(Name(h.collider));
  EXPECT_EQ(seen, (std::vector<std::string>{"trigger", "box", "wall"}));
  HitInfo two[2];
  // Three colliders lie on the ray but the span has room for two. The return value is the number
  // written, and the two nearest must be the ones kept.
  EXPECT_EQ(world.RaycastNonAlloc(V(0, 0.5f, -10), V(0, 0, 1), two), 2);
  EXPECT_EQ(Name(two[1].collider), "box");
  // Starting inside the box: the All form does not report it either.
  const auto inside = world.RaycastAll(V(0, 0.5f, 5), V(0, 0, 1));
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(Name(inside[0].collider), "wall");
}

TEST_F(FixtureWorld, VolumeCasts) {
  HitInfo hit;
  ASSERT_TRUE(world.SphereCast(V(0, 0.5f, 0), 0.4f, V(0, 0, 1), &hit));
  EXPECT_EQ(Name(hit.collider), "box");
  // The sphere stops when its surface meets the face: 4.5 - 0.4 = 4.1. Its lowest point is at y =
  // 0.1, so the ground does not interfere.
  EXPECT_NEAR(hit.distance, 4.1f, 1e-4f);
  EXPECT_THAT(hit.normal, NearVec(V(0, 0, -1), 1e-4f));
  EXPECT_THAT(hit.point, NearVec(V(0, 0.5f, 4.5f), 1e-3f));

  // The second argument holds half extents, so this box is 0.5 wide and travels 4.5 - 0.25 = 4.25.
  ASSERT_TRUE(world.BoxCast(V(0, 0.5f, 0), V(0.25f, 0.25f, 0.25f), V(0, 0, 1), &hit));
  EXPECT_EQ(Name(hit.collider), "box");
  EXPECT_NEAR(hit.distance, 4.25f, 1e-4f);
  // Turned 45 degrees, a corner leads.
  ASSERT_TRUE(world.BoxCast(V(0, 0.5f, 0), V(0.25f, 0.25f, 0.25f), V(0, 0, 1), &hit, AxisAngle(V(0, 1, 0), 45)));
  // The leading edge sits half a diagonal ahead of the centre, 0.25 times the square root of 2 or
  // about 0.354, so the distance drops to about 4.146.
  EXPECT_NEAR(hit.distance, 4.5f - 0.25f * std::sqrt(2.0f), 1e-4f);

  // The two points are the centres of the end caps, so the capsule reaches down to 0.6 - 0.3 = 0.3
  // and clears the ground.
  ASSERT_TRUE(world.CapsuleCast(V(0, 0.6f, 0), V(0, 1.4f, 0), 0.3f, V(0, 0, 1), &hit));
  EXPECT_EQ(Name(hit.collider), "box");
  EXPECT_NEAR(hit.distance, 4.2f, 1e-4f);

  // The hit found above lies at 4.1, just beyond this limit of 4.0.
  EXPECT_FALSE(world.SphereCast(V(0, 0.5f, 0), 0.4f, V(0, 0, 1), &hit, 4.0f));
}

TEST_F(FixtureWorld, CastsStartingInsideSkipButAllFormsReportAtZero) {
  HitInfo hit;
  // The sphere's centre lies on the box's top face, within its z range of 4.5 to 5.5, so it
  // overlaps from the start. The single cast must pass over the box and go on to the wall, 9.75 -
  // 4.8 - 0.4 = 4.55 away.
  ASSERT_TRUE(world.SphereCast(V(0, 1, 4.8f), 0.4f, V(0, 0, 1), &hit));
  EXPECT_EQ(Name(hit.collider), "wall");
  EXPECT_NEAR(hit.distance, 9.75f - 4.8f - 0.4f, 2e-3f);

  // The same cast in its All form lists the box first at distance 0. With no surface crossed there
  // is no real contact point, so the zero tolerances below check the fixed point and the negated
  // direction exactly.
  const auto all = world.SphereCastAll(V(0, 1, 4.8f), 0.4f, V(0, 0, 1));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(Name(all[0].collider), "box");
  EXPECT_EQ(all[0].distance, 0.0f);
  EXPECT_THAT(all[0].point, NearVec(V(0, 0, 0), 0));
  EXPECT_THAT(all[0].normal, NearVec(V(0, 0, -1), 0));
  EXPECT_EQ(Name(all[1].collider), "wall");

  const auto boxes = world.BoxCastAll(V(0, 1, 4.8f), V(0.2f, 0.2f, 0.2f), V(0, 0, 1));
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(Name(boxes[0].collider), "box");
  EXPECT_EQ(boxes[0].distance, 0.0f);
  const auto capsules = world.CapsuleCastAll(V(0, 0.6f, 4.8f), V(0, 1.2f, 4.8f), 0.2f, V(0, 0, 1));
  ASSERT_FALSE(capsules.empty());
  EXPECT_EQ(Name(capsules[0].collider), "box");
}

TEST_F(FixtureWorld, OverlapsAndChecks) {
  // The small sphere is wholly inside the box and touches none of its faces, so this shows that
  // shapes count as solid.
  EXPECT_TRUE(world.CheckSphere(V(0, 0.5f, 5), 0.1f));
  EXPECT_FALSE(world.CheckSphere(V(0, 3, 5), 0.1f));
  EXPECT_TRUE(world.CheckBox(V(0, 1.2f, 5), V(0.3f, 0.3f, 0.3f)));
  // The capsule lies along z and its cap reaches 4.8 + 0.2 = 5.0, past the box's face at 4.5. The
  // next one ends at 4.2 + 0.2 = 4.4, just short of it.
  EXPECT_TRUE(world.CheckCapsule(V(0, 0.8f, 3), V(0, 0.8f, 4.8f), 0.2f));
  EXPECT_FALSE(world.CheckCapsule(V(0, 0.8f, 3), V(0, 0.8f, 4.2f), 0.2f));

  // Keeps the order of the ids, so the comparisons below check the ordering as well as the
  // members.
  auto named = [&](const std::vector<ColliderId>& v) {
    std::vector<std::string> out;
    for (ColliderId id : v) out.push_back(Name(id));
    return out;
  };
  // Touches the plane and the box; the trigger only when asked for.
  EXPECT_EQ(named(world.OverlapSphere(V(0, 0.2f, 4.4f), 0.3f)), (std::vector<std::string>{"ground", "box"}));
  // The query box lies entirely within the trigger and spans y from 0.5 to 1.5, clear of the
  // ground, so ignoring triggers leaves nothing.
  EXPECT_EQ(named(world.OverlapBox(V(0, 1, -5), V(0.5f, 0.5f, 0.5f), {0, 0, 0, 1},
                                   QueryFilter{kAllLayers, QueryTriggerInteraction::Ignore})),
            std::vector<std::string>{});
  EXPECT_EQ(named(world.OverlapBox(V(0, 1, -5), V(0.5f, 0.5f, 0.5f))), std::vector<std::string>{"trigger"});
  // The capsule starts at "noray" and ends at "hidden", yet "hidden" comes first because results
  // go by id and not by position. All layers are needed to see "noray".
  EXPECT_EQ(named(world.OverlapCapsule(V(-5, 0.5f, 0), V(5, 0.5f, 0), 0.1f, QueryFilter{kAllLayers})),
            (std::vector<std::string>{"hidden", "noray"}));
  // The cap holds.
  ColliderId one[1];
  // Two colliders touch this sphere but one slot is given, so the lowest id is the one that is
  // kept.
  EXPECT_EQ(world.OverlapSphereNonAlloc(V(0, 0.2f, 4.4f), 0.3f, one), 1);
  EXPECT_EQ(Name(one[0]), "ground");
}

TEST_F(FixtureWorld, ColliderRaycastAndClosestPoint) {
  const ColliderId box = ids["box"];
  HitInfo hit;
  // Layers and triggers do not apply to a collider's own test; other colliders do not block.
  EXPECT_TRUE(world.ColliderRaycast(box, V(0, 0.5f, 20), V(0, 0, -1), &hit, 100));
  // The ray comes from behind the wall and meets the box's far face at z = 5.5, so 20 - 5.5 =
  // 14.5.
  EXPECT_NEAR(hit.distance, 14.5f, 1e-4f);
  EXPECT_FALSE(world.ColliderRaycast(box, V(0, 0.5f, 20), V(0, 0, -1), &hit, 10));
  EXPECT_TRUE(world.ColliderRaycast(ids["noray"], V(-5, 3, 0), V(0, -1, 0), &hit, 10));
  world.SetColliderEnabled(box, false);
  EXPECT_FALSE(world.ColliderRaycast(box, V(0, 0.5f, 20), V(0, 0, -1), &hit, 100));
  // The closest-point checks below use the same box, so it is switched on again first.
  world.SetColliderEnabled(box, true);

  EXPECT_THAT(world.ClosestPoint(box, V(0, 0.5f, 0)), NearVec(V(0, 0.5f, 4.5f), 1e-5f));
  // A point inside must come back exactly as given, hence the zero tolerance.
  EXPECT_THAT(world.ClosestPoint(box, V(0.1f, 0.5f, 5)), NearVec(V(0.1f, 0.5f, 5), 0));
  EXPECT_THAT(world.ClosestPoint(ids["ball"], V(-10, 3, 0)), NearVec(V(-10, 1, 0), 1e-5f));

  const Bounds ramp = world.GetColliderBounds(ids["ramp"]);
  const float a = 30 * 3.14159265f / 180;
  EXPECT_THAT(ramp.center, NearVec(V(10, 1, 0), 1e-5f));
  // Each world half extent sums the rotated half sizes 2, 0.1 and 3. In y that is 3 sin 30 + 0.1
  // cos 30 = 1.587 and in z it is 3 cos 30 + 0.1 sin 30 = 2.648, while x is unchanged by a turn
  // about x.
  EXPECT_THAT(ramp.extents, NearVec(V(2, 3 * std::sin(a) + 0.1f * std::cos(a), 3 * std::cos(a) + 0.1f * std::sin(a)), 1e-4f));
}

TEST_F(FixtureWorld, PoseWritesAreVisibleToTheNextQuery) {
  // No step is taken anywhere in this test, so each write has to reach the next query by itself.
  // At z = 2 the near face is at 1.5.
  world.SetColliderPose(ids["box"], Pose{V(0, 0.5f, 2), {0, 0, 0, 1}, V(1, 1, 1)});
  HitInfo hit;
  ASSERT_TRUE(world.Raycast(V(0, 0.5f, 0), V(0, 0, 1), &hit));
  EXPECT_NEAR(hit.distance, 1.5f, 1e-4f);
  // Scale comes from the transform.
  world.SetColliderPose(ids["box"], Pose{V(0, 0.5f, 2), {0, 0, 0, 1}, V(1, 1, 3)});
  ASSERT_TRUE(world.Raycast(V(0, 0.5f, 0), V(0, 0, 1), &hit));
  EXPECT_NEAR(hit.distance, 0.5f, 1e-4f);

  BodyDesc bd;
  bd.position = V(3, 5, 3);
  bd.useGravity = false;
  const BodyId body = world.CreateBody(bd);
  ColliderDesc cd;
  cd.shape = ColliderShape::Sphere(0.5f);
  // Collider poses are given in world space even with a body attached, so this matches the body's
  // position to put the ball at its origin.
  cd.pose.position = V(3, 5, 3);
  cd.body = body;
  const ColliderId ball = world.CreateCollider(cd);
  world.SetBodyPosition(body, V(3, 2, 3));
  ASSERT_TRUE(world.Raycast(V(3, 10, 3), V(0, -1, 0), &hit));
  EXPECT_EQ(hit.collider, ball);
  EXPECT_EQ(hit.rigidbody, body);
  // Moving the body carried the ball with it: its top is now at 2.5, and 10 - 2.5 = 7.5.
  EXPECT_NEAR(hit.distance, 7.5f, 1e-4f);
  // A child moved and scaled in one write keeps both.
  world.SetColliderPose(ball, Pose{V(3, 3, 3), {0, 0, 0, 1}, V(2, 2, 2)});
  ASSERT_TRUE(world.Raycast(V(3, 10, 3), V(0, -1, 0), &hit));
  // The scale of 2 makes the radius 1 and the new centre is y = 3, so the top is at 4 and the ray
  // travels 6.
  EXPECT_NEAR(hit.distance, 6.0f, 1e-4f);
  EXPECT_THAT(world.GetColliderPose(ball).position, NearVec(V(3, 3, 3), 1e-5f));
}

TEST(PhysicsMesh, TriangleMeshBackfacesAndConvexHull) {
  PhysicsWorld world;
  auto quad = std::make_shared<MeshData>();
  quad->vertices = {V(-1, 0, -1), V(1, 0, -1), V(1, 0, 1), V(-1, 0, 1)};
  // Both good faces are wound so that the cross product of their first and second edges points up,
  // which makes the upper side the front. Reversing the index order would swap the results of the
  // two rays below.
  quad->indices = {0, 2, 1, 0, 3, 2, 0, 99, 1};  // the last face is malformed and skipped
  ColliderDesc d;
  d.shape = ColliderShape::Mesh(quad, false);
  const ColliderId mesh = world.CreateCollider(d);
  HitInfo hit;
  // The ray is kept off the line x = z, where the two triangles share an edge, so it lands inside
  // one face.
  ASSERT_TRUE(world.Raycast(V(0.2f, 3, 0.3f), V(0, -1, 0), &hit));
  EXPECT_EQ(hit.collider, mesh);
  EXPECT_NEAR(hit.distance, 3, 1e-3f);
  EXPECT_GE(hit.triangleIndex, 0);
  // From below the faces point away: backfaces are off by default.
  EXPECT_FALSE(world.Raycast(V(0.2f, -3, 0.3f), V(0, 1, 0), &hit));
  PhysicsSettings s = world.settings();
  s.queriesHitBackfaces = true;
  world.SetSettings(s);
  EXPECT_TRUE(world.Raycast(V(0.2f, -3, 0.3f), V(0, 1, 0), &hit));

  auto cube = std::make_shared<MeshData>();
  // The three low bits of i choose the signs of x, y and z, which gives all eight corners of a
  // cube of side 2; i = 5 is (1, -1, 1). No indices are filled in, since a convex hull needs just
  // the points.
  for (int i = 0; i < 8; ++i) cube->vertices.push_back(V(i & 1 ? 1 : -1, i & 2 ? 1 : -1, i & 4 ? 1 : -1));
  ColliderDesc c;
  c.shape = ColliderShape::Mesh(cube, true);
  c.pose.position = V(10, 0, 0);
  const ColliderId hull = world.CreateCollider(c);
  ASSERT_TRUE(world.Raycast(V(10, 0, -5), V(0, 0, 1), &hit));
  EXPECT_EQ(hit.collider, hull);
  EXPECT_NEAR(hit.distance, 4, 0.02f);  // the hull's margin is the contact offset
  EXPECT_FALSE(world.Raycast(V(10, 0, 0), V(0, 0, 1), &hit));  // starts inside
  EXPECT_THAT(world.ClosestPoint(hull, V(10, 5, 0)), NearVec(V(10, 1, 0), 0.02f));
}

// ---- bodies, stepping and events

struct DynamicScene {
  PhysicsWorld world;
  ColliderId ground = kNoCollider;

  // The ground is made before anything else and so has the lowest id in the scene. The event tests
  // rely on that when they expect it as side a of a pair. Its top is at y = 0.
  DynamicScene() {
    ColliderDesc g;
    g.shape = ColliderShape::Box(V(100, 1, 100));
    g.pose.position = V(0, -0.5f, 0);
    ground = world.CreateCollider(g);
  }

  // Body and collider get the same position, which centres the box on the body's origin. The
  // returned pair holds the body first and its collider second.
  std::pair<BodyId, ColliderId> Box(Vector3 at, float size = 1, int layer = 0, bool kinematic = false) {
    BodyDesc b;
    b.position = at;
    b.isKinematic = kinematic;
    const BodyId body = world.CreateBody(b);
    ColliderDesc c;
    c.shape = ColliderShape::Box(V(size, size, size));
    c.pose.position = at;
    c.layer = layer;
    c.body = body;
    return {body, world.CreateCollider(c)};
  }
};

TEST(PhysicsBodies, BoxFallsAndRestsOnThePlane) {
  DynamicScene s;
  auto [body, col] = s.Box(V(0, 3, 0));
  // Four simulated seconds, against about 0.7 for the fall of 2.5, leave ample time to settle with
  // the centre half a box above the plane.
  for (int i = 0; i < 200; ++i) s.world.Step(0.02f);
  EXPECT_NEAR(s.world.GetBodyPosition(body).y, 0.5f, 0.02f);
  EXPECT_NEAR(s.world.GetVelocity(body).y, 0, 0.05f);
}

TEST(PhysicsBodies, AWrittenRotationReadsBackAsWrittenUntilTheNextStep) {
  DynamicScene s;
  s.world.SetCanonicalSteps(true);
  auto [body, col] = s.Box(V(0, 3, 0));
  // Ten rotations whose basis does not give back the quaternion's last bits.
  for (int i = 1; i <= 10; ++i) {
    const Quaternion q = AxisAngle(V(0.3f * i, 1, -0.7f), 17.0f * i);
    s.world.SetBodyRotation(body, q);
    const Quaternion back = s.world.GetBodyRotation(body);
    // Compares raw bytes, so even a difference in the last bit fails. A rotation rebuilt from a
    // matrix would usually lose such bits.
    EXPECT_EQ(std::memcmp(&back, &q, sizeof q), 0) << i;
  }
  // A step turns it: from then on the body's own rotation is read.
  const Quaternion q = AxisAngle(V(1, 2, 3), 40);
  s.world.SetBodyRotation(body, q);
  s.world.SetAngularVelocity(body, V(0, 3, 0));
  s.world.Step(0.02f);
  const Quaternion after = s.world.GetBodyRotation(body);
  // At 3 radians per second a step of 0.02 turns the body by 0.06 radians, far more than this
  // margin. The written value must therefore no longer be the one returned.
  EXPECT_GT(std::fabs(after.y - q.y), 1e-3f);
}

TEST(PhysicsBodies, MaxDepenetrationVelocityCapsThePushOut) {
  for (const float cap : {10.0f, 1.0f}) {
    SCOPED_TRACE(cap);
    DynamicScene s;
    PhysicsSettings settings = s.world.settings();
    settings.defaultMaxDepenetrationVelocity = cap;
    s.world.SetSettings(settings);
    auto [body, col] = s.Box(V(0, 0.3f, 0));  // 0.2 into the plane
    s.world.Step(0.02f);
    const float up = s.world.GetVelocity(body).y;
    // The cap holds for both settings, with a small allowance. The branch below then tells the two
    // ways of resolving the same overlap apart.
    EXPECT_LE(up, cap + 0.01f);
    if (cap > 5) {
      EXPECT_GT(up, 1.5f);  // pushed out through the velocity
    } else {
      EXPECT_LT(up, 0.1f);  // pushed out without it
    }
  }
}

TEST(PhysicsBodies, LayerMatrixLetsABodyFallThrough) {
  DynamicScene s;
  s.world.IgnoreLayerCollision(8, 0);
  EXPECT_TRUE(s.world.GetIgnoreLayerCollision(0, 8));
  auto [body, col] = s.Box(V(0, 1, 0), 1, 8);
  // One second of free fall takes the box about 4.9 down, well past the ground whose top is at 0.
  // The layers are read back in reverse order above because the setting is symmetric.
  for (int i = 0; i < 50; ++i) s.world.Step(0.02f);
  EXPECT_LT(s.world.GetBodyPosition(body).y, -1.0f);
  bool any = false;
  // ContactEvents covers the last step alone, so this looks at the end of the fall. Trigger events
  // would not count.
  for (const ContactEvent& e : s.world.ContactEvents()) any |= !e.IsTrigger();
  EXPECT_FALSE(any);
}

// A ball without gravity or drag: only what is applied moves it.
BodyId FreeBall(PhysicsWorld& world, float mass) {
  BodyDesc d;
  d.mass = mass;
  d.useGravity = false;
  // Without angular drag, the spin given by a torque is not damped before it is read.
  d.angularDrag = 0;
  const BodyId body = world.CreateBody(d);
  ColliderDesc cd;
  cd.shape = ColliderShape::Sphere(0.5f);
  cd.body = body;
  world.CreateCollider(cd);
  return body;
}

TEST(PhysicsBodies, BouncinessAndTheBounceThreshold) {
  struct Case {
    const char* what;
    float bounciness;
    PhysicMaterialCombine combine;
    float threshold;
    bool bounces;
  };
  // The ball falls 2.5 and lands at about 7 units per second, above the threshold of 2 and below
  // that of 20. Averaging bounciness 1 with the plane's 0 gives 0.5, which returns a quarter of
  // the height: 0.5 + 0.625 is about 1.1.
  const Case cases[] = {
      {"bouncy ball on a dead plane, averaged", 1, PhysicMaterialCombine::Average, 2, true},
      {"the same with the minimum taken", 1, PhysicMaterialCombine::Minimum, 2, false},
      {"impact slower than the threshold", 1, PhysicMaterialCombine::Maximum, 20, false},
      {"no bounciness", 0, PhysicMaterialCombine::Maximum, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DynamicScene s;
    PhysicsSettings settings = s.world.settings();
    settings.bounceThreshold = c.threshold;
    s.world.SetSettings(settings);
    BodyDesc b;
    b.position = V(0, 3, 0);
    const BodyId ball = s.world.CreateBody(b);
    ColliderDesc d;
    d.shape = ColliderShape::Sphere(0.5f);
    d.pose.position = b.position;
    d.body = ball;
    d.material.bounciness = c.bounciness;
    d.material.bounceCombine = c.combine;
    s.world.CreateCollider(d);
    float lowest = 10, highestAfter = 0;
    for (int i = 0; i < 150; ++i) {
      s.world.Step(0.01f);
      const float y = s.world.GetBodyPosition(ball).y;
      if (y < lowest) lowest = y;
      // Heights count only once the ball has been near the plane, otherwise the starting height of
      // 3 would pass for a bounce.
      if (lowest < 0.6f) highestAfter = std::max(highestAfter, y);
    }
    EXPECT_LT(lowest, 0.6f);  // it did land
    EXPECT_EQ(highestAfter > 0.9f, c.bounces) << "rose to " << highestAfter;  // e = 0.5: about 1.1
  }
}

// Force and Acceleration are held until the step and act over its duration, while Impulse and
// VelocityChange alter the velocity at once. Mass matters for Force and Impulse: 10 / 2 * 0.02 =
// 0.1 for the first and 10 / 2 = 5 for the second.
TEST(PhysicsBodies, ForceModes) {
  struct Case {
    ForceMode mode;
    float before;  // velocity right after the call
    float after;   // after one step
  };
  // Mass 2, input 10 along x, step 0.02 s.
  const Case cases[] = {
      {ForceMode::Force, 0, 10.0f / 2 * 0.02f},
      {ForceMode::Acceleration, 0, 10.0f * 0.02f},
      {ForceMode::Impulse, 10.0f / 2, 10.0f / 2},
      {ForceMode::VelocityChange, 10.0f, 10.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    PhysicsWorld world;
    const BodyId body = FreeBall(world, 2);
    world.AddForce(body, V(10, 0, 0), c.mode);
    EXPECT_NEAR(world.GetVelocity(body).x, c.before, 1e-5f);
    world.Step(0.02f);
    EXPECT_NEAR(world.GetVelocity(body).x, c.after, 1e-5f);
    // A frozen axis takes nothing.
    world.SetConstraints(body, FreezePositionX);
    // Clears the speed left from the first half, so that anything seen after the step would come
    // from the new push.
    world.SetVelocity(body, V(0, 0, 0));
    world.AddForce(body, V(10, 0, 0), c.mode);
    world.Step(0.02f);
    EXPECT_EQ(world.GetVelocity(body).x, 0.0f);
  }
}

TEST(PhysicsBodies, TorqueModesAndForceAtPosition) {
  PhysicsWorld world;
  const BodyId body = FreeBall(world, 1);
  world.AddTorque(body, V(0, 3, 0), ForceMode::VelocityChange);
  EXPECT_NEAR(world.GetAngularVelocity(body).y, 3, 1e-4f);
  // Removes the spin from the torque, so the next reading comes from the off-centre push alone.
  world.SetAngularVelocity(body, V(0, 0, 0));
  // An off-centre push both moves and spins.
  world.AddForceAtPosition(body, V(0, 0, 1), V(1, 0, 0), ForceMode::Impulse);
  EXPECT_NEAR(world.GetVelocity(body).z, 1, 1e-5f);
  // The torque is the offset crossed with the impulse: (1, 0, 0) x (0, 0, 1) = (0, -1, 0), so the
  // spin must be negative about y.
  EXPECT_LT(world.GetAngularVelocity(body).y, -0.1f);
}

TEST(PhysicsBodies, KinematicMovesAtTheStepAndTeleportsAtOnce) {
  DynamicScene s;
  auto [mover, col] = s.Box(V(0, 0.5f, 0), 1, 0, true);
  // The move is stored as a target for the next step. Until then both the position getter and the
  // ray below must find the body at its old place.
  s.world.MovePosition(mover, V(1, 0.5f, 0));
  EXPECT_EQ(s.world.GetBodyPosition(mover).x, 0.0f);
  HitInfo hit;
  EXPECT_TRUE(s.world.Raycast(V(0, 5, 0), V(0, -1, 0), &hit));
  EXPECT_EQ(hit.collider, col);
  s.world.Step(0.02f);
  EXPECT_NEAR(s.world.GetBodyPosition(mover).x, 1.0f, 1e-6f);
  s.world.SetBodyPosition(mover, V(5, 0.5f, 0));
  EXPECT_TRUE(s.world.Raycast(V(5, 5, 0), V(0, -1, 0), &hit));
  EXPECT_EQ(hit.collider, col);
  // Kinematic bodies take no forces or gravity.
  s.world.AddForce(mover, V(100, 0, 0), ForceMode::VelocityChange);
  s.world.Step(0.02f);
  // The body also has to stay where the teleport put it, so the earlier target of x = 1 must not
  // be applied again by this step.
  EXPECT_NEAR(s.world.GetBodyPosition(mover).x, 5.0f, 1e-6f);
  EXPECT_NEAR(s.world.GetBodyPosition(mover).y, 0.5f, 1e-6f);
}

TEST(PhysicsBodies, KinematicSweepPushesADynamicBody) {
  DynamicScene s;
  // Without gravity the pushed box floats clear of the ground, and its motion along x comes from
  // the pusher alone.
  s.world.SetGravity(V(0, 0, 0));
  auto [pusher, pc] = s.Box(V(0, 1, 0), 1, 0, true);
  auto [pushed, dc] = s.Box(V(1.2f, 1, 0));
  for (int i = 1; i <= 10; ++i) {
    // The gap between the faces is 0.2, and 0.1 per step of 0.02 is a speed of 5, so contact comes
    // after about two steps. The remaining moves then drive the other box ahead.
    s.world.MovePosition(pusher, V(0.1f * i, 1, 0));
    s.world.Step(0.02f);
  }
  EXPECT_GT(s.world.GetVelocity(pushed).x, 0.5f);
}

TEST(PhysicsBodies, TogglingKinematicKeepsLayerFilters) {
  DynamicScene s;
  s.world.IgnoreLayerCollision(8, 0);
  auto [body, col] = s.Box(V(0, 1, 0), 1, 8);
  // Switching to kinematic and back must keep the collider's layer and its filtering. If either
  // were lost, the box would land on the ground instead of falling through.
  s.world.SetKinematic(body, true);
  s.world.SetKinematic(body, false);
  EXPECT_EQ(s.world.GetColliderLayer(col), 8);
  for (int i = 0; i < 50; ++i) s.world.Step(0.02f);
  EXPECT_LT(s.world.GetBodyPosition(body).y, -1.0f);
}

TEST(PhysicsBodies, SleepingBodyTakesAVelocityWrite) {
  DynamicScene s;
  auto [body, col] = s.Box(V(0, 0.5f, 0));
  // Allows up to eight simulated seconds and stops as soon as the body sleeps. The assertion after
  // it keeps the wake-up check from passing on a body that was awake all along.
  for (int i = 0; i < 400 && !s.world.IsSleeping(body); ++i) s.world.Step(0.02f);
  ASSERT_TRUE(s.world.IsSleeping(body));
  s.world.SetVelocity(body, V(0, 5, 0));
  EXPECT_FALSE(s.world.IsSleeping(body));
  s.world.Step(0.02f);
  // One step at 5 units per second lifts the box by nearly 0.1. A body still treated as asleep
  // would stay at 0.5.
  EXPECT_GT(s.world.GetBodyPosition(body).y, 0.55f);
}

TEST(PhysicsBodies, FixedJointHoldsTheOffset) {
  PhysicsWorld world;
  BodyDesc a;
  a.position = V(0, 5, 0);
  const BodyId top = world.CreateBody(a);
  a.position = V(0, 4, 0);
  const BodyId bottom = world.CreateBody(a);
  // The top body is fixed to the world and the bottom one to the top, so the second joint depends
  // on the first holding. Loose bodies would fall about 4.9 during the second that follows.
  world.CreateFixedJoint(top, kNoBody);
  world.CreateFixedJoint(bottom, top);
  for (int i = 0; i < 50; ++i) world.Step(0.02f);
  EXPECT_THAT(world.GetBodyPosition(top), NearVec(V(0, 5, 0), 0.01f));
  EXPECT_THAT(world.GetBodyPosition(bottom), NearVec(V(0, 4, 0), 0.02f));
}

TEST(PhysicsBodies, CharacterJointKeepsItsAnchorAndLimitsTheSwing) {
  PhysicsWorld world;
  BodyDesc d;
  d.position = V(0, 5, 0);
  const BodyId bob = world.CreateBody(d);
  ColliderDesc cd;
  cd.shape = ColliderShape::Sphere(0.2f);
  cd.pose.position = d.position;
  cd.body = bob;
  world.CreateCollider(cd);
  // Hung from a point 1 m above its centre; swinging out of the vertical is limited to 30 degrees.
  ASSERT_NE(world.CreateCharacterJoint(bob, kNoBody, V(0, 1, 0), V(0, 1, 0), V(1, 0, 0), 30, 10), 0u);
  world.SetVelocity(bob, V(3, 0, 0));  // free, it would swing out to 57 degrees
  float maxAngle = 0;
  for (int i = 0; i < 100; ++i) {
    world.Step(0.01f);
    const Vector3 p = world.GetBodyPosition(bob);
    // The anchor is local (0, 1, 0) on a body at y = 5, which is (0, 6, 0) in the world. The arm
    // runs from there to the body, and its length shows whether the anchor holds.
    const Vector3 arm = p - V(0, 6, 0);
    EXPECT_NEAR(arm.magnitude(), 1.0f, 0.05f);
    // The angle is measured from straight down. Rounding can push the ratio slightly outside -1 to
    // 1, where acos gives NaN, so it is clamped first.
    maxAngle = std::max(maxAngle, std::acos(std::clamp(-arm.y / arm.magnitude(), -1.0f, 1.0f)) * 57.29578f);
  }
  // The lower bound shows that the body really swung, and the upper one leaves a few degrees of
  // overshoot beyond the limit of 30.
  EXPECT_GT(maxAngle, 20.0f);
  EXPECT_LT(maxAngle, 36.0f);
  // With no body on either side there is nothing to join, and the returned id must not name a
  // joint.
  EXPECT_FALSE(world.JointExists(world.CreateCharacterJoint(kNoBody, kNoBody, V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), 1, 1)));
}

std::vector<std::string> Describe(const std::vector<ContactEvent>& events) {
  // Indexed by the numeric value of the event type, so the order here must match the order of
  // ContactEventType.
  static const char* kNames[] = {"CollisionEnter", "CollisionStay", "CollisionExit",
                                 "TriggerEnter",   "TriggerStay",   "TriggerExit"};
  std::vector<std::string> out;
  for (const ContactEvent& e : events) out.push_back(kNames[static_cast<int>(e.type)]);
  return out;
}

TEST(PhysicsEvents, CollisionEnterOnceStayThenExitOnce) {
  DynamicScene s;
  // Starts 0.1 above the ground so that there is a real impact. The fall gives about 1.4 units per
  // second at contact, which is what the relative velocity check below looks for.
  auto [body, col] = s.Box(V(0, 0.6f, 0));
  std::vector<std::string> kinds;
  int enters = 0, stays = 0;
  for (int i = 0; i < 30; ++i) {
    s.world.Step(0.02f);
    for (const ContactEvent& e : s.world.ContactEvents()) {
      ASSERT_EQ(e.a, s.ground);  // told from the lower id's side
      ASSERT_EQ(e.b, col);
      ASSERT_EQ(e.bodyB, body);
      if (e.type == ContactEventType::CollisionEnter) {
        ++enters;
        ASSERT_FALSE(e.contacts.empty());
        EXPECT_THAT(e.contacts[0].normal, NearVec(V(0, -1, 0), 1e-3f));  // toward the ground
        EXPECT_THAT(e.Flipped().contacts[0].normal, NearVec(V(0, 1, 0), 1e-3f));
        // The ground relative to the box as they met: the box's fall, not its rest.
        EXPECT_GT(e.relativeVelocity.y, 1.0f);
      }
      if (e.type == ContactEventType::CollisionStay) ++stays;
      ASSERT_NE(e.type, ContactEventType::CollisionExit);
    }
  }
  EXPECT_EQ(enters, 1);
  EXPECT_GT(stays, 20);
  s.world.SetUseGravity(body, false);
  // The teleport itself reports nothing. The next step finds the pair gone and gives one exit, and
  // the step after that has an empty list.
  s.world.SetBodyPosition(body, V(0, 5, 0));
  s.world.Step(0.02f);
  EXPECT_EQ(Describe(s.world.ContactEvents()), std::vector<std::string>{"CollisionExit"});
  s.world.Step(0.02f);
  EXPECT_TRUE(s.world.ContactEvents().empty());
}

TEST(PhysicsEvents, TriggerPairsEnterStayExitInOrder) {
  DynamicScene s;
  ColliderDesc t;
  t.shape = ColliderShape::Box(V(2, 2, 2));
  t.pose.position = V(0, 1, 0);
  t.isTrigger = true;
  const ColliderId trigger = s.world.CreateCollider(t);
  auto [mover, col] = s.Box(V(-3, 1, 0), 1, 0, true);
  std::vector<std::string> seen;
  for (int i = 1; i <= 30; ++i) {
    // The two half widths add up to 1.5, so the mover touches the trigger while its x lies between
    // -1.5 and 1.5. The path from -3 to 3 begins and ends outside.
    s.world.MovePosition(mover, V(-3 + 0.2f * i, 1, 0));
    s.world.Step(0.02f);
    for (const ContactEvent& e : s.world.ContactEvents()) {
      EXPECT_EQ(e.a, trigger);
      EXPECT_EQ(e.b, col);
      // Repeats of the same kind are folded together, so the list shows each change of state once,
      // however many steps the stay lasts.
      if (seen.empty() || seen.back() != Describe({e})[0]) seen.push_back(Describe({e})[0]);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"TriggerEnter", "TriggerStay", "TriggerExit"}));

  // A static collider in a static trigger reports nothing; a disabled trigger leaves silently.
  ColliderDesc inside;
  inside.shape = ColliderShape::Sphere(0.2f);
  inside.pose.position = V(0, 1, 0);
  s.world.CreateCollider(inside);
  // The mover now overlaps both the trigger and the static sphere inside it. One event is
  // expected, because neither the sphere in the trigger nor the kinematic mover against the static
  // sphere makes a pair.
  s.world.SetBodyPosition(mover, V(0, 1, 0));
  s.world.Step(0.02f);
  EXPECT_EQ(Describe(s.world.ContactEvents()), std::vector<std::string>{"TriggerEnter"});
  s.world.SetColliderEnabled(trigger, false);
  s.world.Step(0.02f);
  EXPECT_TRUE(s.world.ContactEvents().empty());
}

TEST(PhysicsEvents, LayersActPerColliderOfOneBody) {
  DynamicScene s;
  s.world.IgnoreLayerCollision(8, 0);
  BodyDesc b;
  b.position = V(0, 1, 0);
  // The supporting collider is off to one side of the body's origin, so without frozen rotation
  // the body would tip over and the resting height would mean nothing.
  b.constraints = FreezeRotation;
  const BodyId body = s.world.CreateBody(b);
  ColliderDesc c;
  c.shape = ColliderShape::Box(V(1, 1, 1));
  c.body = body;
  c.pose.position = V(-1, 1, 0);
  const ColliderId solid = s.world.CreateCollider(c);
  c.pose.position = V(1, 0.5f, 0);  // hangs lower, but its layer ignores the ground's
  c.layer = 8;
  const ColliderId ghost = s.world.CreateCollider(c);
  for (int i = 0; i < 60; ++i) {
    s.world.Step(0.02f);
    for (const ContactEvent& e : s.world.ContactEvents()) {
      EXPECT_EQ(e.b, solid);
      EXPECT_NE(e.b, ghost);
    }
  }
  // Resting on the solid child: the body sits 0.5 above the plane, the ghost half sunk.
  EXPECT_NEAR(s.world.GetBodyPosition(body).y, 0.5f, 0.02f);
  EXPECT_EQ(s.world.GetBodyColliders(body), (std::vector<ColliderId>{solid, ghost}));
}

TEST(PhysicsEvents, EveryTouchingColliderOfOneBodyReports) {
  DynamicScene s;
  BodyDesc b;
  b.position = V(0, 0.55f, 0);
  const BodyId body = s.world.CreateBody(b);
  std::vector<ColliderId> feet;
  // Six boxes of width 1 stand 1.5 apart, so none touch each other. A Bullet contact manifold
  // keeps at most four points, so a single one could not hold a point for each of the six.
  for (float x : {-3.75f, -2.25f, -0.75f, 0.75f, 2.25f, 3.75f}) {
    ColliderDesc c;
    c.shape = ColliderShape::Box(V(1, 1, 1));
    c.body = body;
    c.pose.position = V(x, 0.55f, 0);
    feet.push_back(s.world.CreateCollider(c));
  }
  for (int i = 0; i < 20; ++i) s.world.Step(0.02f);
  std::vector<ColliderId> touching;
  for (const ContactEvent& e : s.world.ContactEvents()) touching.push_back(e.b);
  // Every pair has the ground as its lower id, so the order by ids reduces to the order in which
  // the feet were created.
  EXPECT_EQ(touching, feet);
}

TEST(PhysicsEvents, OrderIsByColliderIds) {
  DynamicScene s;
  auto [b1, c1] = s.Box(V(-2, 0.55f, 0));
  auto [b2, c2] = s.Box(V(2, 0.55f, 0));
  auto [b3, c3] = s.Box(V(2, 1.6f, 0));  // rests on box 2
  for (int i = 0; i < 10; ++i) s.world.Step(0.02f);
  std::vector<std::pair<ColliderId, ColliderId>> pairs;
  for (const ContactEvent& e : s.world.ContactEvents()) pairs.emplace_back(e.a, e.b);
  // Pairs are compared by their lower id first and then by the higher one, which puts both ground
  // contacts ahead of the contact between the stacked boxes.
  const std::vector<std::pair<ColliderId, ColliderId>> expected = {{s.ground, c1}, {s.ground, c2}, {c2, c3}};
  EXPECT_EQ(pairs, expected);
}

// ---- rollback

struct Recorded {
  std::vector<float> values;
  // Compares bits and not values, so 0 and -0 differ. The sizes are checked first, which keeps
  // memcmp from reading past the shorter vector.
  bool operator==(const Recorded& o) const {
    return values.size() == o.values.size() &&
           std::memcmp(values.data(), o.values.data(), values.size() * sizeof(float)) == 0;
  }
};

// Appends seven floats per body after each step, in the order of the given bodies. With 12 bodies
// and 100 steps that makes 8400 values, and the last step begins at 8400 - 84 = 8316.
Recorded RunSteps(PhysicsWorld& world, const std::vector<BodyId>& bodies, int steps) {
  Recorded r;
  for (int i = 0; i < steps; ++i) {
    world.Step(0.02f);
    for (BodyId b : bodies) {
      const Vector3 p = world.GetBodyPosition(b);
      const Quaternion q = world.GetBodyRotation(b);
      r.values.insert(r.values.end(), {p.x, p.y, p.z, q.x, q.y, q.z, q.w});
    }
  }
  return r;
}

TEST(PhysicsRollback, RestoreAndReplayIsBitExactOver100Steps) {
  DynamicScene s;
  std::vector<BodyId> bodies;
  for (int i = 0; i < 12; ++i) {
    // The offsets make an uneven stack, so the boxes collide and topple in ways that would magnify
    // a small difference between two runs.
    auto [b, c] = s.Box(V(0.3f * (i % 3), 0.6f + 1.1f * i, 0.2f * (i % 2)), 1);
    s.world.SetAngularVelocity(b, V(0.1f * i, 0.2f, 0));
    bodies.push_back(b);
  }
  for (int i = 0; i < 15; ++i) s.world.Step(0.02f);  // mid-fall, contacts alive
  const PhysicsSnapshot snap = s.world.Snapshot();

  // The first run needs a restore too. Going straight on would keep the contact caches and
  // warm-start values that the second run, coming from a restore, does not have.
  s.world.Restore(snap);
  const Recorded first = RunSteps(s.world, bodies, 100);

  // Disturb everything the snapshot does not hold, then replay.
  s.world.SetBodyPosition(bodies[0], V(20, 5, 20));
  s.world.AddForce(bodies[3], V(0, 500, 0), ForceMode::Impulse);
  for (int i = 0; i < 37; ++i) s.world.Step(0.02f);
  s.world.Restore(snap);
  const Recorded second = RunSteps(s.world, bodies, 100);
  EXPECT_TRUE(first == second);

  // The replayed run did move: this is not a frozen world.
  EXPECT_NE(first.values.front(), first.values[first.values.size() - 7 * bodies.size()]);
}

TEST(PhysicsRollback, RestorePutsBackPosesVelocitiesAndContactState) {
  DynamicScene s;
  auto [body, col] = s.Box(V(0, 0.5f, 0));
  for (int i = 0; i < 5; ++i) s.world.Step(0.02f);
  s.world.SetVelocity(body, V(1, 0, 0));
  const PhysicsSnapshot snap = s.world.Snapshot();
  // Lifting the box and stepping ends its contact with the plane, so the stay expected at the end
  // can come only from the restored pair state.
  s.world.SetBodyPosition(body, V(0, 10, 0));
  s.world.Step(0.02f);
  s.world.Restore(snap);
  EXPECT_THAT(s.world.GetVelocity(body), NearVec(V(1, 0, 0), 0));
  EXPECT_THAT(s.world.GetBodyPosition(body), NearVec(snap.bodies[0].position, 0));
  s.world.Step(0.02f);
  // The box was touching the plane at the snapshot: the pair continues, no second enter.
  EXPECT_EQ(Describe(s.world.ContactEvents()), std::vector<std::string>{"CollisionStay"});
}

TEST(PhysicsStepping, ScriptModeOnlyStepsOnSimulate) {
  DynamicScene s;
  auto [body, col] = s.Box(V(0, 5, 0));
  // The world does not start in Script mode, so Simulate must refuse and leave the step count
  // alone.
  EXPECT_FALSE(s.world.Simulate(0.02f));
  EXPECT_EQ(s.world.stepCount(), 0u);
  s.world.SetSimulationMode(SimulationMode::Script);
  EXPECT_TRUE(s.world.Simulate(0.02f));
  EXPECT_EQ(s.world.stepCount(), 1u);
  // One step of dt, no sub-steps: v = g dt, y = y0 + g dt^2 (semi-implicit Euler).
  EXPECT_NEAR(s.world.GetVelocity(body).y, -9.81f * 0.02f, 1e-5f);
  // The position uses the velocity already updated in this step, so the first step drops the box
  // by 9.81 * 0.02 * 0.02 = 0.0039. Using the old velocity would leave it at 5.
  EXPECT_NEAR(s.world.GetBodyPosition(body).y, 5 - 9.81f * 0.02f * 0.02f, 1e-5f);
  // A zero or negative duration takes no step, as the unchanged count shows.
  s.world.Step(0.0f);
  s.world.Step(-1.0f);
  EXPECT_EQ(s.world.stepCount(), 1u);
}

TEST_F(FixtureWorld, NonFiniteInputIsIgnored) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Vector3 bad(nan, 0, 0);
  HitInfo hit;
  EXPECT_FALSE(world.Raycast(bad, V(0, -1, 0), &hit));
  EXPECT_FALSE(world.Raycast(V(0, 5, 0), bad, &hit));
  // A NaN size or radius counts as none: the cast is as thin as a ray along that axis.
  ASSERT_TRUE(world.SphereCast(V(0, 5, 0), nan, V(0, -1, 0), &hit));
  EXPECT_NEAR(hit.distance, 5, 1e-3f);
  ASSERT_TRUE(world.BoxCast(V(0, 5, 0), V(nan, 1, 1), V(0, -1, 0), &hit));
  // Only the NaN component is treated as none. The half height of 1 still counts, so the box stops
  // at 5 - 1 = 4.
  EXPECT_NEAR(hit.distance, 4, 1e-3f);
  EXPECT_FALSE(world.CheckSphere(bad, 1));
  EXPECT_TRUE(world.OverlapCapsule(bad, V(0, 0, 0), 1).empty());
  // The bad point comes back as it is. NaN equals nothing, itself included, so a predicate is used
  // in place of NearVec.
  EXPECT_THAT(world.ClosestPoint(ids["box"], bad), ::testing::Truly([](Vector3 p) { return std::isnan(p.x); }));

  // Poses, velocities and forces that are not finite leave things as they were.
  world.SetColliderPose(ids["box"], Pose{bad, {0, 0, 0, 1}, V(1, 1, 1)});
  ASSERT_TRUE(world.Raycast(V(0, 0.5f, 0), V(0, 0, 1), &hit));
  EXPECT_NEAR(hit.distance, 4.5f, 1e-4f);
  BodyDesc bd;
  bd.position = V(0, 3, 0);
  const BodyId body = world.CreateBody(bd);
  world.SetBodyPosition(body, bad);
  world.SetVelocity(body, bad);
  world.AddForce(body, bad, ForceMode::Impulse);
  world.SetGravity(bad);
  world.Step(0.02f);
  EXPECT_TRUE(std::isfinite(world.GetBodyPosition(body).y));
  // The exact drop of one step shows more than a finite result would: position, velocity and
  // gravity all kept their earlier values.
  EXPECT_NEAR(world.GetBodyPosition(body).y, 3 - 9.81f * 0.02f * 0.02f, 1e-5f);
  // A shape with a NaN size still exists, as a sliver.
  ColliderDesc d;
  d.shape = ColliderShape::Box(V(nan, 1, 1));
  d.pose.position = V(30, 0, 0);
  EXPECT_TRUE(world.ColliderExists(world.CreateCollider(d)));
}

TEST(PhysicsLayers, MatrixIsSymmetricAndBoundsChecked) {
  LayerCollisionMatrix m;
  EXPECT_FALSE(m.GetIgnoreLayerCollision(3, 17));
  m.IgnoreLayerCollision(17, 3);
  EXPECT_TRUE(m.GetIgnoreLayerCollision(3, 17));
  // A set bit in the mask means that the layers collide, so ignoring the pair must clear bit 17
  // for layer 3 and bit 3 for layer 17.
  EXPECT_EQ(m.CollisionMask(3) & (1u << 17), 0u);
  EXPECT_EQ(m.CollisionMask(17) & (1u << 3), 0u);
  // Covers the highest layer paired with itself, where the row and the bit are both the last ones.
  m.IgnoreLayerCollision(31, 31);
  EXPECT_TRUE(m.GetIgnoreLayerCollision(31, 31));
  m.IgnoreLayerCollision(-1, 40);  // ignored, no write past the table
  EXPECT_FALSE(m.GetIgnoreLayerCollision(-1, 40));
  m.IgnoreLayerCollision(17, 3, false);
  EXPECT_FALSE(m.GetIgnoreLayerCollision(3, 17));
}

}  // namespace
}  // namespace corvend::physics
