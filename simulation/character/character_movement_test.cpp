// The movement tick on a level built in code: each test ticks the character and steps
// its world after each tick, as the simulation manager does.

#include "simulation/character/character_movement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/gizmos.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/physics/physic_material.h"
#include "platform/physics/physics_scene.h"

namespace corvend::simulation {
namespace {

using engine::Quaternion;
using engine::Ref;
using engine::SceneObject;
using engine::Vector3;
using engine::testing::ExpectNear;

constexpr float kDt = 0.02f;
constexpr float kSpeed = 4.666667f;

// Lanes along +x, 10 m apart in z; the plane's top is y = 0.
constexpr float kLaneStep = 0, kLaneStep06 = 10, kLaneWall = 20, kLaneRamp = 30, kLaneSteep = 40,
                kLaneCeiling = 50, kLaneLowRoof = 60, kLaneLedge = 80, kLaneDynamic = 90, kLaneKinematic = 100,
                kLaneCorner = 110;

struct World {
  engine::Scene scene;
  physics::PhysicsScene physics;
  Ref<SceneObject> character;
  CharacterMovement* movement = nullptr;
  CharacterMovementSettings* settings = nullptr;
  physics::Rigidbody* body = nullptr;
  std::int32_t tick = 0;
  Vector3 written{0, 0, 0};  // the velocity the last tick wrote, before the step
  std::shared_ptr<CharacterSnapshotData> captured;  // the state after the last step

  // One tick with the command, the physics step, then the state captured as the manager
  // records it (the air target reads the captured velocity).
  void Step(const CharacterInputData* command, bool replay = false) {
    ++tick;
    movement->Tick(command, tick, 0, replay);
    written = body->velocity();
    physics.Simulate(kDt);
    captured = movement->GetCurrentState(command ? command->commandNumber : 0, tick, 0);
  }
  void Step(const CharacterInputData& command, bool replay = false) { Step(&command, replay); }
  CharacterSnapshotData& state() { return movement->currentMoveSnapshot; }
  Vector3 position() const { return body->position(); }
};

CharacterInputData Move(Vector3 dir, bool jump = false, bool crouch = false, bool sprint = false) {
  CharacterInputData c;
  c.moveDir = dir;
  c.jump = jump;
  c.crouch = crouch;
  c.sprint = sprint;
  c.lookVector = Vector3(0, 0, 1);
  return c;
}

float Flat(const Vector3& v) { return std::sqrt(v.x * v.x + v.z * v.z); }

class CharacterMovementTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Time::SetFixedDeltaTime(kDt);
  }

  static Ref<SceneObject> Box(engine::Scene scene, const std::string& name, Vector3 at, Vector3 size,
                              float rollDegrees = 0) {
    Ref<SceneObject> o = SceneObject::Create(name);
    engine::Scene::MoveSceneObjectToScene(o.get(), scene);
    o->transform()->SetPosition(at);
    // Rolled about z: the top faces climb toward +x.
    if (rollDegrees != 0) o->transform()->SetRotation(Quaternion::Euler(0, 0, rollDegrees));
    o->AddComponent<physics::BoxCollider>()->SetSize(size);
    return o;
  }

  // The level, and a character standing at `at`.
  World MakeWorld(Vector3 at, const std::function<void(CharacterMovementSettings&)>& tune = {}) {
    World w;
    w.scene = engine::SceneManager::CreateScene("level" + std::to_string(worlds_++), engine::LocalPhysicsMode::Physics3D);
    w.physics = physics::PhysicsScene::Of(w.scene);
    engine::Scene s = w.scene;
    Box(s, "plane", {0, -0.5f, 0}, {300, 1, 300});
    Box(s, "step03", {3, 0.15f, kLaneStep}, {2, 0.3f, 4});  // face x = 2
    Box(s, "step06", {3, 0.3f, kLaneStep06}, {2, 0.6f, 4});
    Box(s, "wall", {3, 2, kLaneWall}, {2, 4, 4});            // face x = 2
    Box(s, "ramp", {3, 0, kLaneRamp}, {4, 0.5f, 4}, 30);     // walkable
    Box(s, "steep", {3, 0, kLaneSteep}, {4, 0.5f, 4}, 60);   // too steep
    Box(s, "ceilingStep", {3, 0.15f, kLaneCeiling}, {2, 0.3f, 4});
    Box(s, "ceiling", {3.5f, 1.8f, kLaneCeiling}, {3, 1, 6});  // 1.0 m over the step
    Box(s, "lowRoof", {0, 1.7f, kLaneLowRoof}, {2, 1, 2});     // 1.2 m over the plane
    Box(s, "ledge", {-3, 0.5f, kLaneLedge}, {10, 1, 8});       // top y = 1, edge x = 2
    Ref<SceneObject> dynamic = Box(s, "dynamic", {2.5f, 0.5f, kLaneDynamic}, {1, 1, 1});
    dynamic->AddComponent<physics::Rigidbody>();
    Ref<SceneObject> kinematic = Box(s, "kinematic", {2.5f, 1, kLaneKinematic}, {1, 2, 1});
    kinematic->AddComponent<physics::Rigidbody>()->SetIsKinematic(true);
    Box(s, "cornerX", {3, 1.5f, kLaneCorner - 2}, {2, 3, 4});  // face x = 2, up to z = 110
    Box(s, "cornerZ", {0, 1.5f, kLaneCorner + 1}, {8, 3, 2});  // face z = 110

    // The character template.
    w.character = SceneObject::Create("character");
    SceneObject* c = w.character.get();
    engine::Scene::MoveSceneObjectToScene(c, s);
    c->SetLayer(3);
    c->transform()->SetPosition(at);
    w.body = c->AddComponent<physics::Rigidbody>();
    w.body->SetUseGravity(false);
    w.body->SetConstraints(physics::RigidbodyConstraints::FreezeRotation);
    Ref<SceneObject> collider = SceneObject::Create("collider");
    collider->SetLayer(3);
    collider->transform()->SetParent(c->transform(), false);
    auto* box = collider->AddComponent<physics::BoxCollider>();
    material_ = Ref<physics::PhysicMaterial>(new physics::PhysicMaterial("frictionless"));
    material_->SetDynamicFriction(0);
    material_->SetStaticFriction(0);
    material_->SetFrictionCombine(physics::PhysicMaterialCombine::Minimum);
    box->SetSharedMaterial(material_.get());
    Ref<SceneObject> visual = SceneObject::Create("visual");
    visual->transform()->SetParent(c->transform(), false);
    Ref<SceneObject> graphic = SceneObject::Create("graphic");
    graphic->transform()->SetParent(visual->transform(), false);
    w.settings = c->AddComponent<CharacterMovementSettings>();
    if (tune) tune(*w.settings);
    w.movement = c->AddComponent<CharacterMovement>();
    w.movement->mainCollider = Ref<physics::BoxCollider>(box);
    w.movement->corvendTransform = Ref<engine::Transform>(visual->transform());
    w.movement->graphicTransform = Ref<engine::Transform>(graphic->transform());
    w.body->SetPosition(at);
    return w;
  }

  Ref<physics::PhysicMaterial> material_;
  int worlds_ = 0;
};

// ---- the tick's own rules

struct Counters {
  int stateChanged = 0, jumped = 0, impacts = 0, moveDirChanged = 0, announced = 0;
};

void Count(World& w, Counters& n) {
  w.movement->stateChanged += [&n](CharacterState) { ++n.stateChanged; };
  w.movement->OnJumped += [&n](Vector3) { ++n.jumped; };
  w.movement->OnImpactWithGround += [&n](Vector3, const physics::RaycastHit&) { ++n.impacts; };
  w.movement->OnMoveDirectionChanged += [&n](Vector3) { ++n.moveDirChanged; };
  w.movement->announce = [&n](const CharacterAnnouncement&) { ++n.announced; };
}

TEST_F(CharacterMovementTest, Scenarios) {
  struct Scenario {
    const char* name;
    Vector3 at;
    std::function<void(CharacterMovementSettings&)> tune;
    std::function<void(World&)> start;
    std::function<void(World&)> run;  // the ticks
    std::function<void(World&, const Counters&)> check;
  };
  const CharacterInputData idle = Move({0, 0, 0});
  const Scenario scenarios[] = {
      {"idle: one landing, one animation change over five ticks", {0, 0, 0}, {}, {},
       [&](World& w) {
         for (int i = 0; i < 5; ++i) w.Step(idle);
       },
       [](World& w, const Counters& n) {
         EXPECT_EQ(n.stateChanged, 1);
         EXPECT_EQ(n.impacts, 1);
         EXPECT_EQ(w.state().state, CharacterState::Idle);
         EXPECT_TRUE(w.state().isGrounded);
         EXPECT_EQ(w.state().canJump, 255);
         ExpectNear(w.written, {0, 0, 0});
         ExpectNear(w.position(), {0, 0, 0});
       }},
      {"input disabled: falls and lands, the horizontal speed goes at once on the ground", {0, 2, 0}, {},
       [](World& w) {
         w.state().inputDisabled = true;
         w.body->SetVelocity({3, 0, 0});
       },
       [&](World& w) {
         const CharacterInputData push = Move({1, 0, 0}, true, false, true);
         for (int i = 0; i < 60; ++i) w.Step(push);
         EXPECT_EQ(push.moveDir, Vector3(1, 0, 0));  // the caller's record is left alone
         EXPECT_TRUE(push.jump);
       },
       [](World& w, const Counters& n) {
         EXPECT_EQ(n.jumped, 0);
         EXPECT_EQ(n.impacts, 1);
         EXPECT_TRUE(w.state().isGrounded);
         EXPECT_NEAR(w.position().y, 0, 1e-3);
         EXPECT_NEAR(Flat(w.written), 0, 1e-6);
       }},
      {"a held jump jumps again only at landings", {0, 0, 0}, {}, {},
       [&](World& w) {
         const CharacterInputData held = Move({0, 0, 0}, true);
         for (int i = 0; i < 170; ++i) w.Step(held);
       },
       [](World&, const Counters& n) {
         EXPECT_EQ(n.jumped, 3);  // at the first tick and at two landings
         EXPECT_EQ(n.impacts, 3);
       }},
      {"an upward impulse on the ground marks the character airborne from it", {0, 0, 0}, {},
       [&](World& w) { w.Step(idle); },
       [&](World& w) {
         w.movement->pendingImpulse = {0, 5, 0};
         w.Step(idle);
         EXPECT_TRUE(w.state().airborneFromImpulse);
         EXPECT_EQ(w.movement->pendingImpulse, Vector3(0, 0, 0));
         EXPECT_NEAR(w.written.y, 5, 1e-4);
         for (int i = 0; i < 80; ++i) w.Step(idle);  // up, down and landed
       },
       [](World& w, const Counters&) {
         EXPECT_FALSE(w.state().airborneFromImpulse);
         EXPECT_TRUE(w.state().isGrounded);
       }},
      {"a replayed tick leaves a pending impulse to the live one", {0, 0, 0}, {},
       [&](World& w) { w.Step(idle); },
       [&](World& w) {
         w.movement->pendingImpulse = {0, 5, 0};
         w.Step(&idle, true);
         EXPECT_EQ(w.movement->pendingImpulse, Vector3(0, 5, 0));
         EXPECT_NEAR(w.written.y, 0, 1e-4);
         EXPECT_FALSE(w.state().airborneFromImpulse);
       },
       [](World&, const Counters&) {}},
      {"standing: the walking speed at once", {0, 0, 0}, {}, {}, [&](World& w) { w.Step(Move({1, 0, 0})); },
       [](World& w, const Counters&) {
         ExpectNear(w.written, {kSpeed, 0, 0});
         EXPECT_EQ(w.state().state, CharacterState::Idle);  // moving is judged on the start velocity
       }},
      {"thrown faster than the sprint speed + 1: only accelerated", {0, 0, 0}, {},
       [&](World& w) {
         w.Step(idle);
         w.body->SetVelocity({10, 0, 0});
       },
       [&](World& w) { w.Step(Move({1, 0, 0})); },
       [](World& w, const Counters&) { EXPECT_NEAR(w.written.x, 10 - 0.1f * (1 + 10.0f / 50), 1e-4); }},
      {"between the speed and the sprint speed + 1: left to drag", {0, 0, 0}, {},
       [&](World& w) {
         w.Step(idle);
         w.body->SetVelocity({5.5f, 0, 0});
       },
       [&](World& w) { w.Step(Move({1, 0, 0})); },
       [](World& w, const Counters&) { EXPECT_NEAR(w.written.x, 5.5f - 0.1f * (1 + 5.5f / 50), 1e-4); }},
      {"crouching: the collider shrinks", {0, 0, 0}, {}, {}, [&](World& w) { w.Step(Move({0, 0, 0}, false, true)); },
       [](World& w, const Counters&) {
         engine::Transform* c = w.movement->mainCollider->transform();
         EXPECT_NEAR(c->localScale().y, 1.335f, 1e-5);
         EXPECT_NEAR(c->localPosition().y, 0.6825f, 1e-5);
         EXPECT_NEAR(c->localScale().x, 0.4f, 1e-6);
         EXPECT_FLOAT_EQ(w.movement->currentCharacterHeight(), 1.35f);
         // The world's box: from the ground offset to the crouched height above the feet.
         const engine::Bounds b = w.movement->mainCollider->bounds();
         EXPECT_NEAR(b.min().y - w.position().y, 0.015f, 1e-3);
         EXPECT_NEAR(b.max().y - w.position().y, 1.35f, 1e-3);
         EXPECT_EQ(w.state().state, CharacterState::Crouching);
       }},
      {"flying with a direction of length 1000 moves at the flying speed", {0, 3, 0}, {},
       [](World& w) { w.state().isFlying = true; }, [&](World& w) { w.Step(Move({1000, 0, 0})); },
       [](World& w, const Counters&) { EXPECT_NEAR(w.written.x, kSpeed * 3, 1e-4); }},
      {"under a low roof the character crouches by itself", {0, 0, kLaneLowRoof}, {}, {},
       [&](World& w) { w.Step(Move({0, 0, 0}, false, false, true)); },
       [](World& w, const Counters&) {
         EXPECT_EQ(w.state().state, CharacterState::Crouching);
         EXPECT_FALSE(w.state().isSprinting);
       }},
      {"sprinting from a run", {0, 0, 0}, {}, [&](World& w) { w.Step(Move({1, 0, 0})); },
       [&](World& w) { w.Step(Move({1, 0, 0}, false, false, true)); },
       [](World& w, const Counters&) {
         EXPECT_EQ(w.state().state, CharacterState::Sprinting);
         EXPECT_TRUE(w.state().isSprinting);
         EXPECT_NEAR(w.written.x, 6.666667f, 1e-4);
       }},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    World w = MakeWorld(s.at, s.tune);
    Counters n;
    if (s.start) s.start(w);
    Count(w, n);
    s.run(w);
    s.check(w, n);
  }
}

TEST_F(CharacterMovementTest, MinimumVelocity) {
  // The acceleration model without drag leaves a slow drift to the minimum-velocity stop.
  for (auto [speed, after] : {std::pair{0.5f, 0.0f}, std::pair{0.005f, 0.005f}, std::pair{1.5f, 1.5f}}) {
    SCOPED_TRACE(speed);
    World w = MakeWorld({0, 0, 0}, [](CharacterMovementSettings& s) {
      s.useAccelerationMovement = true;
      s.drag = 0;
    });
    w.Step(Move({0, 0, 0}));
    w.body->SetVelocity({speed, 0, 0});
    w.Step(Move({0, 0, 0}));
    EXPECT_NEAR(w.written.x, after, 1e-6);
  }
}

TEST_F(CharacterMovementTest, NullCommandTakesItsFlagsFromTheState) {
  World w = MakeWorld({0, 0, 0});
  w.Step(Move({0, 0, 0}));
  CharacterSnapshotData& st = w.state();
  st.alreadyJumped = true;
  st.isCrouching = true;
  st.isSprinting = true;
  st.lookVector = {0.6f, 0, 0.8f};
  st.lastProcessedCommand = 41;
  w.movement->moveDirInput = {1, 0, 0};
  CharacterInputData seen;
  w.movement->OnProcessCommand += [&seen](const CharacterInputData& c, const CharacterSnapshotData&, bool) {
    seen = c;
  };
  int moveDirChanged = 0;
  w.movement->OnMoveDirectionChanged += [&](Vector3 d) {
    ++moveDirChanged;
    EXPECT_EQ(d, Vector3(0, 0, 0));
  };
  w.movement->Tick(nullptr, 7, 0, false);
  EXPECT_EQ(seen.commandNumber, 41);
  EXPECT_EQ(seen.tick, 7);
  EXPECT_TRUE(seen.jump);
  EXPECT_TRUE(seen.crouch);
  EXPECT_TRUE(seen.sprint);
  EXPECT_EQ(seen.lookVector, Vector3(0.6f, 0, 0.8f));
  EXPECT_EQ(seen.moveDir, Vector3(0, 0, 0));
  EXPECT_EQ(moveDirChanged, 1);
  EXPECT_EQ(w.movement->moveDirInput, Vector3(0, 0, 0));
}

TEST_F(CharacterMovementTest, CoyoteTimeAndAirJumps) {
  // Ticks of 0.02 s: leaving the ground leaves floor(0.14 / 0.02) = 7 ticks of ground jump,
  // counted from the tick that leaves it.
  struct Case {
    int numberOfJumps;
    int pressAt;  // airborne tick of the press (1 = the tick that leaves the ground)
    bool jumps;
    int jumpCount;
  };
  const Case cases[] = {
      {1, 1, true, 1}, {1, 7, true, 1}, {1, 8, false, 1}, {2, 8, true, 2}, {0, 2, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.numberOfJumps << " jumps, pressed at " << c.pressAt);
    World w = MakeWorld({0, 5, 0}, [&](CharacterMovementSettings& s) { s.numberOfJumps = c.numberOfJumps; });
    w.state().isGrounded = true;  // it stood on ground a tick ago
    w.state().canJump = 255;
    w.body->SetVelocity({0, -0.1f, 0});
    int jumped = 0;
    w.movement->OnJumped += [&](Vector3) { ++jumped; };
    for (int i = 1; i < c.pressAt; ++i) {
      w.Step(Move({0, 0, 0}));
      if (i == 1) {
        EXPECT_EQ(w.state().canJump, 7);
      }
    }
    w.Step(Move({0, 0, 0}, true));
    EXPECT_EQ(jumped, c.jumps ? 1 : 0);
    EXPECT_EQ(w.state().jumpCount, c.jumpCount);
    if (c.jumps) {
      EXPECT_NEAR(w.written.y, 14, 1e-4);
    }
    // Released and pressed again: no further jump in the air with the jumps used up.
    w.Step(Move({0, 0, 0}));
    w.Step(Move({0, 0, 0}, true));
    EXPECT_EQ(jumped, c.jumps ? 1 : 0);
  }
  // Two jumps from the ground: one in the air is left.
  World w = MakeWorld({0, 0, 0}, [](CharacterMovementSettings& s) { s.numberOfJumps = 2; });
  int jumped = 0;
  w.movement->OnJumped += [&](Vector3) { ++jumped; };
  w.Step(Move({0, 0, 0}, true));
  for (int i = 0; i < 10; ++i) w.Step(Move({0, 0, 0}));
  w.Step(Move({0, 0, 0}, true));
  w.Step(Move({0, 0, 0}));
  w.Step(Move({0, 0, 0}, true));
  EXPECT_EQ(jumped, 2);
  EXPECT_EQ(w.state().jumpCount, 2);
}

TEST_F(CharacterMovementTest, AnnouncementsOnLiveTicksOnly) {
  World w = MakeWorld({0, 0, 0});
  w.movement->mode = NetworkedStateSystemMode::Authority;
  std::vector<CharacterAnnouncement::Kind> kinds;
  w.movement->announce = [&](const CharacterAnnouncement& a) { kinds.push_back(a.kind); };
  w.Step(Move({0, 0, 0}, true));  // lands (the first grounded tick) and jumps
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], CharacterAnnouncement::Kind::ClientImpact);
  EXPECT_EQ(kinds[1], CharacterAnnouncement::Kind::ClientJumped);
  // The same tick replayed from its start state: events again, announcements not.
  World r = MakeWorld({0, 0, 0});
  r.movement->mode = NetworkedStateSystemMode::Authority;
  int announced = 0, jumped = 0;
  r.movement->announce = [&](const CharacterAnnouncement&) { ++announced; };
  r.movement->OnJumped += [&](Vector3) { ++jumped; };
  const CharacterInputData jump = Move({0, 0, 0}, true);
  r.Step(&jump, true);
  EXPECT_EQ(announced, 0);
  EXPECT_EQ(jumped, 1);
  // Observers announce nothing.
  World o = MakeWorld({0, 0, 0});
  o.movement->mode = NetworkedStateSystemMode::Input;
  o.movement->announce = [&](const CharacterAnnouncement&) { ++announced; };
  o.Step(jump);
  EXPECT_EQ(announced, 0);
}


struct AnimationDouble final : CharacterAnimationTarget {
  std::vector<CharacterAnimationSyncData> states;
  int velocities = 0;
  void SetState(const CharacterAnimationSyncData& d) override { states.push_back(d); }
  void SetVelocity(const Vector3&) override { ++velocities; }
};

TEST_F(CharacterMovementTest, AnimationRecordOnChangesOfLiveTicks) {
  World w = MakeWorld({0, 0, 0});
  AnimationDouble anim;
  w.movement->animationHelper = &anim;
  std::vector<CharacterState> changed;
  w.movement->stateChanged += [&](CharacterState s) { changed.push_back(s); };
  for (int i = 0; i < 4; ++i) w.Step(Move({0, 0, 0}));
  ASSERT_EQ(anim.states.size(), 1u);
  EXPECT_EQ(anim.velocities, 4);
  EXPECT_TRUE(anim.states[0].grounded);
  EXPECT_FALSE(anim.states[0].jumping);
  // A new look vector alone is a change.
  w.movement->lookVector = {0, 0, 1};
  w.Step(Move({0, 0, 0}));
  EXPECT_EQ(anim.states.size(), 2u);
  // Replayed ticks leave the animation alone.
  w.Step(Move({0, 0, 1}), true);
  w.Step(Move({0, 0, 0}, false, true), true);
  EXPECT_EQ(anim.states.size(), 2u);
  EXPECT_EQ(anim.velocities, 5);
  // A live jump: the record says so, in the graphic's frame.
  w.movement->graphicTransform->SetRotation(Quaternion::Euler(0, 90, 0));
  w.Step(Move({0, 0, 0}));
  w.Step(Move({1, 0, 0}, true));
  ASSERT_GE(anim.states.size(), 3u);
  const CharacterAnimationSyncData& jump = anim.states.back();
  EXPECT_TRUE(jump.jumping);
  EXPECT_EQ(jump.state, CharacterState::Airborne);
  EXPECT_FALSE(jump.grounded);  // off the ground, and no coyote ticks counted yet (255)
  EXPECT_NEAR(jump.localVelocity.y, 14, 1e-3);
  // World +x is the turned graphic's +z.
  EXPECT_NEAR(jump.localVelocity.x, 0, 1e-3);
  EXPECT_GT(jump.localVelocity.z, 1);
  EXPECT_EQ(changed.size(), anim.states.size());
  EXPECT_EQ(changed.back(), CharacterState::Airborne);
}

TEST(CharacterAnimationSyncData, EqualityAndHash) {
  CharacterAnimationSyncData a, b;
  EXPECT_TRUE(a.Equals(b));
  EXPECT_EQ(a.GetHashCode(), b.GetHashCode());
  b.localVelocity = {0, 0, 5e-6f};  // within 1e-5
  EXPECT_TRUE(a.Equals(b));
  b.localVelocity = {0, 0, 2e-5f};
  EXPECT_FALSE(a.Equals(b));
  for (auto change : std::vector<std::function<void(CharacterAnimationSyncData&)>>{
           [](auto& d) { d.state = CharacterState::Running; }, [](auto& d) { d.grounded = false; },
           [](auto& d) { d.sprinting = true; }, [](auto& d) { d.crouching = true; },
           [](auto& d) { d.jumping = true; }, [](auto& d) { d.lookVector = {1, 0, 0}; }}) {
    CharacterAnimationSyncData c;
    change(c);
    EXPECT_FALSE(a.Equals(c));
    EXPECT_NE(a.GetHashCode(), c.GetHashCode());
  }
  // A new record: state 0, then grounded 1 and zeros folded in: ((0*397^1)*397...)
  std::int32_t h = 0;
  for (std::int32_t f : {1, 0, 0, 0, 0, 0}) h = static_cast<std::int32_t>(static_cast<std::uint32_t>(h) * 397u) ^ f;
  EXPECT_EQ(a.GetHashCode(), h);
}


// ---- slopes, step-up and crouch edge protection

float RampTop(float x, float degrees, float y0) {
  // The rolled boxes' tops: through the centre's top point, climbing toward +x.
  const float a = degrees * 0.017453292f;
  return y0 + 0.25f * std::cos(a) + (x - (3 - 0.25f * std::sin(a))) * std::tan(a);
}

TEST_F(CharacterMovementTest, Slopes) {
  struct Case {
    const char* name;
    Vector3 at;
    Vector3 dir;
    bool detectSlopes;
    float flatSpeed;   // of the written velocity
    float along;       // its z part (NaN: not checked)
  };
  const float nan = std::nanf("");
  const Case cases[] = {
      {"flat ground: unchanged", {0, 0, 0}, {1, 0, 0}, true, kSpeed, nan},
      {"30 degrees uphill: 0.75 of the speed", {3, RampTop(3, 30, 0), kLaneRamp}, {1, 0, 0}, true, 0.75f * kSpeed, nan},
      {"30 degrees downhill: the whole speed", {3, RampTop(3, 30, 0), kLaneRamp}, {-1, 0, 0}, true, kSpeed, nan},
      {"uphill without slope handling", {3, RampTop(3, 30, 0), kLaneRamp}, {1, 0, 0}, false, kSpeed, nan},
      {"into a too-steep slope: nothing uphill", {3, RampTop(3, 60, 0), kLaneSteep}, {1, 0, 0}, true, 0, nan},
      {"along a too-steep slope: the sideways part stays", {3, RampTop(3, 60, 0), kLaneSteep},
       Vector3(1, 0, 1).normalized(), true, kSpeed / std::sqrt(2.0f), kSpeed / std::sqrt(2.0f)},
      {"into a too-steep slope without slope handling", {3, RampTop(3, 60, 0), kLaneSteep}, {1, 0, 0}, false, kSpeed,
       nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w = MakeWorld(c.at + Vector3(0, 0.001f, 0), [&](CharacterMovementSettings& s) {
      s.detectSlopes = c.detectSlopes;
      s.detectStepUps = false;
    });
    w.state().isGrounded = true;
    w.state().velocity = Vector3(0, 0, 0);
    w.Step(Move(c.dir));
    EXPECT_NEAR(Flat(w.written), c.flatSpeed, 2e-3f);
    if (!std::isnan(c.along)) {
      EXPECT_NEAR(w.written.z, c.along, 2e-3f);
    }
  }
  // A walkable slope's climb: the velocity follows the ground upward.
  World w = MakeWorld({3, RampTop(3, 30, 0) + 0.001f, kLaneRamp}, [](CharacterMovementSettings& s) {
    s.detectSlopes = true;
  });
  w.Step(Move({1, 0, 0}));
  EXPECT_NEAR(w.written.y / w.written.x, std::tan(30 * 0.017453292f), 1e-3);
}

TEST_F(CharacterMovementTest, StepUps) {
  struct Case {
    const char* name;
    float lane;
    bool crouch;
    std::function<void(CharacterMovementSettings&)> tune;
    bool climbs;
  };
  const Case cases[] = {
      {"a 0.3 m step", kLaneStep, false, {}, true},
      // The top probe starts r over the step height: 0.55 m cannot see a 0.6 m top.
      {"a 0.6 m step with a step height of 0.35", kLaneStep06, false,
       [](CharacterMovementSettings& s) { s.maxStepUpHeight = 0.35f; }, false},
      {"a wall", kLaneWall, false, {}, false},
      {"crouching does not step up", kLaneStep, true, {}, false},
      {"crouching may when allowed", kLaneStep, true,
       [](CharacterMovementSettings& s) { s.preventStepUpWhileCrouching = false; }, true},
      {"without step-ups", kLaneStep, false, [](CharacterMovementSettings& s) { s.detectStepUps = false; }, false},
      {"under a low ceiling", kLaneCeiling, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w = MakeWorld({0.5f, 0, c.lane}, c.tune);
    bool stepped = false;
    const int ticks = c.crouch ? 60 : 30;  // onto the step's middle at either speed
    for (int i = 0; i < ticks; ++i) {
      w.Step(Move({1, 0, 0}, false, c.crouch));
      stepped = stepped || w.state().prevStepUp;
    }
    EXPECT_EQ(stepped, c.climbs);
    if (c.climbs) {
      EXPECT_GT(w.position().x, 2.5f);
      EXPECT_NEAR(w.position().y, 0.3f, 0.05f);
      EXPECT_TRUE(w.state().isGrounded);
    } else {
      EXPECT_LT(w.position().x, 2.0f);
      EXPECT_LT(w.position().y, 0.05f);
    }
  }
  // Standing at the face: no step-up is tried.
  World w = MakeWorld({1.75f, 0, kLaneStep});
  for (int i = 0; i < 3; ++i) w.Step(Move({0, 0, 0}));
  EXPECT_FALSE(w.state().prevStepUp);
  EXPECT_LT(w.position().y, 0.01f);
}

TEST_F(CharacterMovementTest, CrouchEdgeProtection) {
  struct Case {
    const char* name;
    CrouchEdgeDetection mode;
    Vector3 dir;
    bool jump;
    bool staysOn;
  };
  const Case cases[] = {
      {"straight at the ledge", CrouchEdgeDetection::UseAxisAlignedNormals, {1, 0, 0}, false, true},
      {"diagonally: slides along it", CrouchEdgeDetection::UseAxisAlignedNormals, Vector3(1, 0, 1).normalized(),
       false, true},
      {"mesh normals, straight", CrouchEdgeDetection::UseMeshNormals, {1, 0, 0}, false, true},
      {"a jump leaves", CrouchEdgeDetection::UseAxisAlignedNormals, {1, 0, 0}, true, false},
      {"unprotected", CrouchEdgeDetection::None, {1, 0, 0}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w = MakeWorld({1.2f, 1, kLaneLedge}, [&](CharacterMovementSettings& s) {
      s.preventFallingWhileCrouching = c.mode;
    });
    for (int i = 0; i < 80; ++i) w.Step(Move(c.dir, c.jump && i == 20, true));
    if (c.staysOn) {
      EXPECT_NEAR(w.written.x, 0, 1e-4);  // stopped at the edge (or pushed back onto it)
      EXPECT_LT(w.position().x, 2.1f);
      EXPECT_NEAR(w.position().y, 1, 0.01f);
      EXPECT_TRUE(w.state().isGrounded);
    } else {
      EXPECT_GT(w.position().x, 2.2f);
    }
    if (c.dir.z > 0 && c.staysOn) {
      EXPECT_GT(w.position().z, kLaneLedge + 1);  // moved along the edge
    }
  }
}


// ---- wall-clipping prevention

TEST_F(CharacterMovementTest, WallClipping) {
  // Walking from rest the first pass's forward vector is 0.35 long (r + 0.15), so a wall
  // keeps 1 - a of the target move along it, a = 0.35 x cos 45 for a diagonal approach;
  // the second pass keeps 0.9 of that.
  const float diagonal = kSpeed / std::sqrt(2.0f);
  const float keep = 1 - 0.35f / std::sqrt(2.0f);
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    Vector3 at;
    Vector3 dir;
    bool on;
    Vector3 v;      // written
    float pushedX;  // the transform's x after the push-out (NaN: none expected)
  };
  const Case cases[] = {
      {"off: straight into a wall", {1.7f, 0, kLaneWall}, {1, 0, 0}, false, {kSpeed, 0, 0}, nan},
      {"straight into a wall", {1.7f, 0, kLaneWall}, {1, 0, 0}, true, {0, 0, 0}, nan},
      {"diagonally into a wall: slides along it", {1.7f, 0, kLaneWall}, Vector3(1, 0, 1).normalized(), true,
       {0, 0, diagonal * keep}, nan},
      {"too close to a wall: pushed out", {1.85f, 0, kLaneWall}, Vector3(1, 0, 1).normalized(), true,
       {0, 0, diagonal * keep * 0.9f}, 2 - 0.4f},
      {"a kinematic body is a wall", {1.7f, 0, kLaneKinematic}, {1, 0, 0}, true, {0, 0, 0}, nan},
      {"a dynamic body is not", {1.7f, 0, kLaneDynamic}, {1, 0, 0}, true, {kSpeed, 0, 0}, nan},
      {"a ramp is not", {0.9f, 0, kLaneRamp}, {1, 0, 0}, true, {kSpeed, 0, 0}, nan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w = MakeWorld(c.at, [&](CharacterMovementSettings& s) {
      s.preventWallClipping = c.on;
      s.detectStepUps = false;
    });
    w.state().isGrounded = true;
    w.Step(Move(c.dir));
    ExpectNear(w.written, c.v, 2e-3f);
    if (!std::isnan(c.pushedX)) {
      EXPECT_NEAR(w.position().x, c.pushedX, 1e-3f);
    } else {
      EXPECT_NEAR(w.position().x, c.at.x + c.v.x * kDt, 1e-3f);
    }
  }
  // In a corner: out of the wall ahead in z (hit point (1.95, 110)) to z = 110 - 0.4,
  // then only half-way toward the target off the other wall (hit point (2, 109.65)).
  World w = MakeWorld({1.85f, 0, kLaneCorner - 0.1f}, [](CharacterMovementSettings& s) {
    s.preventWallClipping = true;
    s.detectStepUps = false;
  });
  w.state().isGrounded = true;
  w.Step(Move(Vector3(1, 0, 1).normalized()));
  ExpectNear(w.written, {0, 0, diagonal * keep * 0.9f}, 2e-3f);  // the last wall decides
  ExpectNear(w.position(), {(1.6f + 1.95f) / 2, 0, (109.65f + 109.6f) / 2 + w.written.z * kDt}, 2e-3f);
}

std::vector<CharacterInputData> Wander(int n) {
  std::vector<CharacterInputData> commands;
  for (int i = 0; i < n; ++i) {
    const float turn = i * 0.03f;
    CharacterInputData c = Move({std::cos(turn), 0, std::sin(turn)}, i % 50 == 10, i > 150 && i < 180, i % 70 > 40);
    c.commandNumber = i + 1;
    commands.push_back(c);
  }
  return commands;
}

void ExpectSameBits(const CharacterSnapshotData& a, const CharacterSnapshotData& b, int tick) {
  EXPECT_EQ(std::memcmp(&a.position, &b.position, sizeof a.position), 0) << "tick " << tick;
  EXPECT_EQ(std::memcmp(&a.velocity, &b.velocity, sizeof a.velocity), 0) << "tick " << tick;
  EXPECT_EQ(a.ComputeCrc32(), b.ComputeCrc32()) << "tick " << tick;
}

// One command sequence from one state in two worlds, the second drawing every debug
// shape: the same bits every tick.
TEST_F(CharacterMovementTest, Deterministic) {
  auto tune = [](CharacterMovementSettings& s) {
    s.detectSlopes = true;
    s.preventWallClipping = true;
  };
  World a = MakeWorld({-1, 0, kLaneStep}, tune);
  World b = MakeWorld({-1, 0, kLaneStep}, tune);
  CharacterMovement& d = *b.movement;
  d.drawDebugGizmos_GROUND = d.drawDebugGizmos_WALLCLIPPING = d.drawDebugGizmos_CROUCH = d.drawDebugGizmos_STEPUP =
      true;
  d.slopeVisualizer = Ref<engine::Transform>(d.corvendTransform.get());
  const std::vector<CharacterInputData> commands = Wander(240);
  for (const CharacterInputData& c : commands) {
    a.Step(c);
    b.Step(c);
    ExpectSameBits(*a.captured, *b.captured, c.commandNumber);
  }
  // It went somewhere: up the step and about.
  EXPECT_GT((a.position() - Vector3(-1, 0, kLaneStep)).magnitude(), 2);
  EXPECT_FALSE(engine::DebugLines::Current().empty());
}

// A replay from a recorded state with the recorded commands gives the recorded states:
// the tick keeps nothing of its own between ticks.
TEST_F(CharacterMovementTest, ReplayFromARecordedStateRepeatsIt) {
  World w = MakeWorld({-1, 0, kLaneStep}, [](CharacterMovementSettings& s) { s.detectSlopes = true; });
  const std::vector<CharacterInputData> commands = Wander(120);
  std::vector<std::shared_ptr<CharacterSnapshotData>> recorded;
  for (const CharacterInputData& c : commands) {
    w.Step(c);
    recorded.push_back(w.captured);
  }
  for (std::size_t from : {std::size_t{5}, std::size_t{60}}) {
    SCOPED_TRACE(from);
    w.movement->SetCurrentState(*recorded[from]);
    w.tick = recorded[from]->tick;
    for (std::size_t i = from + 1; i < commands.size(); ++i) {
      w.Step(&commands[i], true);
      ExpectSameBits(*w.captured, *recorded[i], static_cast<int>(i));
    }
  }
}


TEST_F(CharacterMovementTest, ComparisonAsksTheScripts) {
  World w = MakeWorld({0, 0, 0});
  w.Step(Move({1, 0, 0}));
  const auto a = w.movement->GetCurrentState(3, 1, 0);
  const auto b = a->CloneState();
  EXPECT_TRUE(a->Compare(w.movement, *b));
  int asked = 0;
  w.movement->OnCompareSnapshots += [&](const CharacterSnapshotData&, const CharacterSnapshotData&) {
    ++asked;
    w.movement->SetComparisonResult(false);
  };
  EXPECT_FALSE(a->Compare(w.movement, *b));
  EXPECT_EQ(asked, 1);
  b->jumpCount = 1;  // the fields differ: the scripts are not asked
  EXPECT_FALSE(a->Compare(w.movement, *b));
  EXPECT_EQ(asked, 1);
}

// The hooks around the tick as the manager uses them.
TEST_F(CharacterMovementTest, StateAndCommandHooks) {
  World w = MakeWorld({0, 0, 0});
  CharacterMovement& m = *w.movement;
  // Commands carry the latest inputs; script bytes go with one command only.
  m.moveDirInput = {0, 0, 1};
  m.jumpInput = true;
  m.lookVector = {1, 0, 0};
  // Script bytes are set from OnCreateCommand, while the command is built.
  const auto bytesToken = m.OnCreateCommand += [&m](std::int32_t n) {
    if (n == 4) m.SetCustomInputData(core::BinaryBlob({1, 2, 3}));
  };
  m.customInputData = core::BinaryBlob({9});  // left over from before: not sent
  const auto first = m.GetCommand(4, 9);
  const auto second = m.GetCommand(5, 10);
  m.OnCreateCommand -= bytesToken;
  EXPECT_EQ(first->commandNumber, 4);
  EXPECT_EQ(first->tick, 9);
  EXPECT_EQ(first->moveDir, Vector3(0, 0, 1));
  EXPECT_TRUE(first->jump);
  EXPECT_EQ(first->lookVector, Vector3(1, 0, 0));
  ASSERT_TRUE(first->customData.has_value());
  EXPECT_EQ(first->customData->dataSize(), 3);
  EXPECT_FALSE(second->customData.has_value());
  EXPECT_TRUE(second->jump);  // no new input: the last one again
  // A captured state: the body's, the script bytes of that capture only, and a copy.
  w.body->SetVelocity({1, 0, 0});
  const auto captureToken = m.OnCaptureSnapshot += [&m](std::int32_t n, std::int32_t) {
    if (n == 12) m.SetCustomSnapshotData(core::BinaryBlob({7}));
  };
  const auto a = m.GetCurrentState(12, 30, 0.6);
  EXPECT_EQ(a->lastProcessedCommand, 12);
  EXPECT_EQ(a->tick, 30);
  EXPECT_EQ(a->velocity, Vector3(1, 0, 0));
  ASSERT_TRUE(a->customData.has_value());
  EXPECT_FALSE(m.GetCurrentState(13, 31, 0.62)->customData.has_value());
  m.OnCaptureSnapshot -= captureToken;
  EXPECT_NE(a.get(), &m.currentMoveSnapshot);
  // Restoring puts the body where the state was.
  CharacterSnapshotData at = *a;
  at.position = {5, 0, 5};
  at.velocity = {0, 0, 2};
  m.SetCurrentState(at);
  EXPECT_EQ(w.body->position(), Vector3(5, 0, 5));
  EXPECT_EQ(w.body->velocity(), Vector3(0, 0, 2));
  EXPECT_EQ(m.currentMoveSnapshot.position, Vector3(5, 0, 5));
  // Observers: kinematic, blended, and one state change for two equal reached states.
  m.SetMode(NetworkedStateSystemMode::Observer);
  EXPECT_TRUE(w.body->isKinematic());
  CharacterSnapshotData from = at, to = at;
  to.position = {7, 0, 5};
  to.lookVector = {0, 0, 1};
  m.Interpolate(0.25, from, to);
  ExpectNear(w.body->position(), {5.5f, 0, 5});
  ExpectNear(m.lookVector, {0, 0, 0.25f});
  int changed = 0;
  m.stateChanged += [&](CharacterState) { ++changed; };
  to.state = CharacterState::Running;
  m.InterpolateReachedState(to);
  m.InterpolateReachedState(to);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(m.currentMoveSnapshot.position, Vector3(7, 0, 5));
  m.SetMode(NetworkedStateSystemMode::Input);
  EXPECT_FALSE(w.body->isKinematic());
}

}  // namespace
}  // namespace corvend::simulation
