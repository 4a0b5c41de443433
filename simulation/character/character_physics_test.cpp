// The character's physics queries on a small level: a plane, a 30-degree ramp, a slope
// too steep to walk, steps of 0.3 and 0.6 m, a wall and a low ceiling.

#include "simulation/character/character_physics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"

namespace corvend::simulation {
namespace {

using engine::Quaternion;
using engine::Ref;
using engine::SceneObject;
using engine::Vector2;
using engine::Vector3;

class CharacterPhysicsTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The plane's top is y = 0; the features lie in their own lanes along +x.
    plane = Box("plane", {0, -0.5f, 0}, {200, 1, 200});
    step03 = Box("step03", {3, 0.15f, 0}, {2, 0.3f, 4});          // lane z = 0, face x = 2
    step06 = Box("step06", {3, 0.3f, 10}, {2, 0.6f, 4});          // lane z = 10
    wall = Box("wall", {3, 2, 20}, {2, 4, 4});                    // lane z = 20
    ramp = Box("ramp", {3, 0, 30}, {4, 0.5f, 4}, 30);             // lane z = 30, walkable
    steep = Box("steep", {3, 0, 40}, {4, 0.5f, 4}, 60);           // lane z = 40, a wall
    step03b = Box("step03b", {3, 0.15f, 50}, {2, 0.3f, 4});       // lane z = 50, ceiling above
    ceiling = Box("ceiling", {3.5f, 1.3f + 0.5f, 50}, {3, 1, 6});  // 1.0 m over the step
    step05 = Box("step05", {3, 0.25f, 70}, {2, 0.5f, 4});         // lane z = 70: exactly the step height
    lowRoof = Box("lowRoof", {0, 1.2f + 0.5f, 60}, {2, 1, 2});     // 1.2 m over the plane
    character = SceneObject::Create("character");
    character->SetLayer(3);
    owner.transform = character->transform();
    owner.rootTransform = character->transform();
  }
  Ref<SceneObject> Box(const std::string& name, Vector3 at, Vector3 size, float rollDegrees = 0) {
    Ref<SceneObject> o = SceneObject::Create(name);
    o->transform()->SetPosition(at);
    // Rolled about z: the top faces climb toward +x.
    if (rollDegrees != 0) o->transform()->SetRotation(Quaternion::Euler(0, 0, rollDegrees));
    o->AddComponent<physics::BoxCollider>()->SetSize(size);
    return o;
  }
  void Place(Vector3 at) { character->transform()->SetPosition(at); }

  Ref<SceneObject> plane, step05, step03, step06, wall, ramp, steep, step03b, ceiling, lowRoof, character;
  CharacterPhysicsOwner owner;
};

TEST_F(CharacterPhysicsTest, SmallOperations) {
  CharacterPhysics p(owner);
  EXPECT_EQ(p.uniformHalfExtents, Vector3(0.2f, 0.2f, 0.2f));
  EXPECT_EQ(p.uniformFullExtents, Vector3(0.4f, 0.4f, 0.4f));
  const float c30 = std::cos(30 * 0.017453292f), c50 = std::cos(50 * 0.017453292f);
  EXPECT_TRUE(p.IsWalkableSurface({0, 1, 0}));
  EXPECT_TRUE(p.IsWalkableSurface({std::sqrt(1 - c30 * c30), c30, 0}));
  EXPECT_FALSE(p.IsWalkableSurface({std::sqrt(1 - c50 * c50), c50, 0}));
  EXPECT_FALSE(p.IsWalkableSurface({1, 0, 0}));
  EXPECT_FLOAT_EQ(CharacterPhysics::GetFlatDistance({0, 5, 0}, {3, -2, 4}), 5);
  // Drag: against the motion, scaled up by speed over terminal velocity.
  engine::testing::ExpectNear(p.CalculateDrag({0, 0, 10}, 2), {0, 0, -2 * (1 + 10.0f / 50)});
  EXPECT_EQ(p.CalculateDrag({0, 0, 1e-6f}, 2), Vector3(0, 0, 0));
  engine::testing::ExpectNear(CharacterPhysics::CalculateFriction({3, -7, 4}, 9.81f, 2, 0.5f),
                              Vector3(-0.6f, 0, -0.8f) * (9.81f * 2 * 0.5f));
  EXPECT_EQ(CharacterPhysics::CalculateFriction({0, -7, 0}, 9.81f, 2, 0.5f), Vector3(0, 0, 0));
  const Vector2 r = CharacterPhysics::RotateV2({1, 0}, 90);
  EXPECT_NEAR(r.x, 0, 1e-6);
  EXPECT_NEAR(r.y, 1, 1e-6);
  Place({0, 1, 0});
  EXPECT_TRUE(p.IsPointVerticallyInCharacter({5, 1.2f, 5}, false));
  EXPECT_FALSE(p.IsPointVerticallyInCharacter({0, 1.2f, 0}, true));  // within the step height
  EXPECT_TRUE(p.IsPointVerticallyInCharacter({0, 1.6f, 0}, true));
  EXPECT_FALSE(p.IsPointVerticallyInCharacter({0, 2.8f, 0}, false));  // at the head: outside
  EXPECT_TRUE(p.IsPointInCharacterRadius({0.1f, 9, 0.1f}));
  EXPECT_FALSE(p.IsPointInCharacterRadius({0.2f, 1, 0}));
}

TEST_F(CharacterPhysicsTest, Ground) {
  CharacterPhysics p(owner);
  struct Case {
    const char* name;
    Vector3 at;
    Vector3 displacement;
    bool walkable, found;
  };
  const Case cases[] = {
      {"on the plane", {0, 0, 0}, {0, 0, 0}, true, true},
      {"just above the plane", {0, 0.01f, 0}, {0, 0, 0}, true, true},
      {"2 m up: beyond the 1.22 m reach", {0, 2, 0}, {0, 0, 0}, false, false},
      {"2 m up falling 2 m this tick", {0, 2, 0}, {0, -2, 0}, true, true},
      {"on the ramp", {3, 0.5f / std::cos(30 * 0.017453292f) * 0.5f + 0.0f, 30}, {0, 0, 0}, true, true},
      {"on the steep slope", {3, 0.6f, 40}, {0, 0, 0}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CharacterPhysics::GroundResult g = p.CheckIfGrounded(c.at, c.displacement);
    EXPECT_EQ(g.walkable, c.walkable);
    EXPECT_EQ(g.found, c.found);
    if (c.found) {
      EXPECT_NE(g.hit.collider(), nullptr);
    }
  }
  // An ignored ground: the ray skips it, the box cast falls back and skips it too.
  physics::Collider* ground = plane->GetComponent<physics::BoxCollider>();
  p.ignoredColliders[ground->GetInstanceID()] = Ref<physics::Collider>(ground);
  const CharacterPhysics::GroundResult g = p.CheckIfGrounded({0, 0, 0}, {0, 0, 0});
  EXPECT_FALSE(g.found);
  EXPECT_FALSE(g.walkable);
  EXPECT_EQ(g.hit.collider(), nullptr);
  // Ignored in the ray's place only: the box finds the step beside the ray.
  const CharacterPhysics::GroundResult edge = p.CheckIfGrounded({1.9f, 0.3f, 0}, {0, 0, 0});
  EXPECT_TRUE(edge.found);
  EXPECT_EQ(edge.hit.collider(), step03->GetComponent<physics::BoxCollider>());
}

TEST_F(CharacterPhysicsTest, Forward) {
  CharacterPhysics p(owner);
  Place({0.5f, 0, 20});
  // Shorter than the square root of 0.1 finds nothing, whatever lies ahead.
  EXPECT_FALSE(p.CheckForwardHit({1.7f, 0, 20}, {0.31f, 0, 0}, false).found);
  EXPECT_TRUE(p.CheckAllForwardHits({1.7f, 0, 20}, {0.31f, 0, 0}, false).empty());
  const CharacterPhysics::ForwardResult hit = p.CheckForwardHit({1.5f, 0, 20}, {1, 0, 0}, false);
  ASSERT_TRUE(hit.found);
  EXPECT_EQ(hit.hit.collider(), wall->GetComponent<physics::BoxCollider>());
  engine::testing::ExpectNear(hit.hit.normal, {-1, 0, 0});
  EXPECT_FALSE(p.CheckForwardHit({0, 0, 20}, {1, 0, 0}, false).found);  // out of reach
  EXPECT_EQ(p.CheckAllForwardHits({1.5f, 0, 20}, {1, 0, 0}, false).size(), 1u);
  // The step allowance lifts the box over a 0.3 m step.
  EXPECT_TRUE(p.CheckForwardHit({1.5f, 0, 0}, {1, 0, 0}, false).found);
  EXPECT_FALSE(p.CheckForwardHit({1.5f, 0, 0}, {1, 0, 0}, true).found);
  // An ignored wall is absent for the check but listed by the sweep of every hit.
  physics::Collider* w = wall->GetComponent<physics::BoxCollider>();
  p.ignoredColliders[w->GetInstanceID()] = Ref<physics::Collider>(w);
  EXPECT_FALSE(p.CheckForwardHit({1.5f, 0, 20}, {1, 0, 0}, false).found);
  EXPECT_EQ(p.CheckAllForwardHits({1.5f, 0, 20}, {1, 0, 0}, false).size(), 1u);
}

TEST_F(CharacterPhysicsTest, CanStand) {
  CharacterPhysics p(owner);
  Place({0, 0, 0});
  EXPECT_TRUE(p.CanStand());
  Place({0, 0, 60});  // under a 1.2 m roof
  EXPECT_FALSE(p.CanStand());
  physics::Collider* roof = lowRoof->GetComponent<physics::BoxCollider>();
  p.ignoredColliders[roof->GetInstanceID()] = Ref<physics::Collider>(roof);
  EXPECT_TRUE(p.CanStand());
}

TEST_F(CharacterPhysicsTest, StepUp) {
  const float dt = 0.025f;
  struct Case {
    const char* name;
    Vector3 at;
    Vector3 vel;
    bool grounded, always;
    bool stepped;
    float minY;  // the new position's height at least (when stepped)
  };
  const Case cases[] = {
      {"0.3 m step ahead", {1.6f, 0, 0}, {4, 0, 0}, true, false, true, 0.0f},
      {"standing still", {1.6f, 0, 0}, {0, 0, 0}, true, false, false, 0},
      {"into a wall", {1.6f, 0, 20}, {4, 0, 0}, true, false, false, 0},
      {"a walkable ramp is no step", {0.2f, 0, 30}, {4, 0, 0}, true, false, false, 0},
      {"a step under a low ceiling", {1.6f, 0, 50}, {4, 0, 0}, true, false, false, 0},
      // The drop probe ends at the feet: a centimetre sunk into the plane finds it.
      {"always, nothing ahead", {-5, -0.01f, 0}, {4, 0, 0}, true, true, true, 0.04f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    owner.movementSettings.alwaysStepUp = c.always;
    owner.isGrounded = c.grounded;
    Place(c.at);
    CharacterPhysics p(owner);
    const CharacterPhysics::StepUpResult s = p.StepUp(c.at, c.vel, dt, Vector3::up);
    EXPECT_EQ(s.stepped, c.stepped);
    if (!c.stepped) {
      EXPECT_EQ(s.position, c.vel);  // no step hands the velocity back twice
      EXPECT_EQ(s.velocity, c.vel);
    } else {
      EXPECT_GE(s.position.y, c.minY);
      // A step-up never adds speed.
      EXPECT_LE(s.velocity.magnitude(), c.vel.magnitude() + 1e-4f);
    }
  }
  // Stage 1 onto a 0.3 m step and onto one exactly the step height: the new position is on
  // the ramp from the ground below the start (R0, 0.75 m before R1) to 0.06 m over the top
  // (R1, r + 0.02 before the face), at the flat distance the tick would move.
  owner.movementSettings.alwaysStepUp = false;
  for (auto [z, top] : {std::pair{0.0f, 0.3f}, std::pair{70.0f, 0.5f}}) {
    SCOPED_TRACE(z);
    Place({1.6f, 0, z});
    CharacterPhysics q(owner);
    const CharacterPhysics::StepUpResult r = q.StepUp({1.6f, 0, z}, {4, 0, 0}, dt, Vector3::up);
    ASSERT_TRUE(r.stepped);
    EXPECT_TRUE(r.withinRamp);
    const float r0x = 2 - 0.22f - 0.75f, t = (1.7f - r0x) / 0.75f;
    engine::testing::ExpectNear(r.position, {1.7f, (top + 0.06f) * t, z}, 1e-3f);
    // The velocity runs along the ramp: up, and no faster.
    EXPECT_GT(r.velocity.y, 0);
    EXPECT_LT(r.velocity.magnitude(), 4);
  }
  // With nothing ahead the drop probe lands at the character's own place, moved by
  // vel x 0.02, lifted 0.04.
  owner.movementSettings.alwaysStepUp = true;
  Place({-5, -0.01f, 0});
  CharacterPhysics p(owner);
  const CharacterPhysics::StepUpResult s = p.StepUp({-5, -0.01f, 0}, {4, 0, 0}, dt, Vector3::up);
  ASSERT_TRUE(s.stepped);
  EXPECT_FALSE(s.withinRamp);
  engine::testing::ExpectNear(s.position, {-5 + 4 * 0.02f, 0.04f, 0});
}

}  // namespace
}  // namespace corvend::simulation
