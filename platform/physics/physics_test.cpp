// The components on the engine: transforms in, poses out, events to both objects.

#include "platform/physics/physics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/media/mesh.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/object/member.h"
#include "platform/object/type.h"
#include "platform/object/value.h"
#include "platform/physics/character_controller.h"
#include "platform/physics/collider.h"
#include "platform/physics/constant_force.h"
#include "platform/physics/joint.h"
#include "platform/physics/physics2d.h"
#include "platform/physics/rigidbody.h"

namespace corvend::physics {
namespace {

using engine::Ref;
using engine::SceneObject;

// Checks the physics components from the outside: tests build objects, advance a clock in frames
// of 0.02 s or call Simulate, then read transforms, queries and events. Recorder components append
// each event they receive to the list returned here, and the fixture empties it in SetUp, so its
// order is the order of delivery within one test. The ground made by the fixture has a Recorder
// too, so a crate's contact with it shows up from both sides.
std::vector<std::string>& Journal() {
  static std::vector<std::string> j;
  return j;
}

// Writes "<object>.<event>:<other object>" for every event it receives.
class Recorder : public engine::Behaviour, public CollisionListener {
  CORVEND_OBJECT(Recorder)

 public:
  // Kept as an address to compare with later ones; the tests don't read through it.
  Collision* lastCollision = nullptr;
  int lastContacts = 0;

  void OnCollisionEnter(Collision& c) override { Note("CollisionEnter", c); }
  void OnCollisionStay(Collision& c) override { Note("CollisionStay", c); }
  void OnCollisionExit(Collision& c) override { Note("CollisionExit", c); }
  void OnTriggerEnter(Collider& other) override { Note("TriggerEnter", other); }
  void OnTriggerStay(Collider& other) override { Note("TriggerStay", other); }
  void OnTriggerExit(Collider& other) override { Note("TriggerExit", other); }
  void OnControllerColliderHit(const ControllerColliderHit& hit) override {
    Journal().push_back(sceneObject()->name() + ".ControllerHit:" + hit.collider()->sceneObject()->name());
  }

 private:
  // The contact count is copied during the callback, because the record may be reused for a later
  // event.
  void Note(const char* what, Collision& c) {
    lastCollision = &c;
    lastContacts = c.contactCount();
    Journal().push_back(sceneObject()->name() + "." + what + ":" + c.sceneObject()->name());
  }
  void Note(const char* what, Collider& other) {
    Journal().push_back(sceneObject()->name() + "." + what + ":" + other.sceneObject()->name());
  }
};

class PhysicsScene : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Journal().clear();
    ground = SceneObject::Create("ground");
    // Puts the ground's top at y 0, the level that the resting heights in these tests are measured
    // from.
    ground->transform()->SetPosition(Vector3(0, -0.5f, 0));
    ground->AddComponent<BoxCollider>()->SetSize(Vector3(50, 1, 50));
    ground->AddComponent<Recorder>();
  }

  // A one-metre box with a body and a Recorder; lying flat on the ground it has its origin at y
  // 0.5.
  Ref<SceneObject> Crate(const std::string& name, Vector3 at) {
    Ref<SceneObject> o = SceneObject::Create(name);
    o->transform()->SetPosition(at);
    o->AddComponent<Rigidbody>();
    o->AddComponent<BoxCollider>();
    o->AddComponent<Recorder>();
    return o;
  }

  // Journal lines in first-seen order, each once.
  std::vector<std::string> Distinct() {
    std::vector<std::string> out;
    for (const std::string& l : Journal()) {
      // Stay events come again with each step of contact. Dropping repeats makes the expected
      // lists independent of how many steps a contact lasts.
      if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
    }
    return out;
  }

  // One frame amounts to one physics step here, so a body at 1 m/s moves 0.02 m per frame.
  void Frames(int n) { clock.Step(n, 0.02); }

  Ref<SceneObject> ground;
};

TEST_F(PhysicsScene, BodyFallsRestsAndWritesItsPoseBack) {
  Ref<SceneObject> crate = Crate("crate", Vector3(0, 2, 0));
  // 2 s, of which the 1.5 m fall takes about 0.55 s; the rest is settling and stay events.
  Frames(100);
  EXPECT_NEAR(crate->transform()->position().y, 0.5f, 0.02f);
  const auto lines = Distinct();
  ASSERT_GE(lines.size(), 4u);
  // Both objects hear the enter once, then stays.
  EXPECT_EQ(lines[0], "ground.CollisionEnter:crate");
  // The order is checked as well as the content: for this pair the ground is told before the
  // crate.
  EXPECT_EQ(lines[1], "crate.CollisionEnter:ground");
  EXPECT_EQ(std::count(Journal().begin(), Journal().end(), "crate.CollisionEnter:ground"), 1);
  EXPECT_EQ(std::count(Journal().begin(), Journal().end(), "ground.CollisionEnter:crate"), 1);
  EXPECT_EQ(Journal().back(), "crate.CollisionStay:ground");

  Journal().clear();
  crate->transform()->SetPosition(Vector3(0, 10, 0));  // a teleport through the transform
  // Without gravity and speed the crate hangs at y 10, so the move itself is the sole cause of the
  // exits.
  crate->GetComponent<Rigidbody>()->SetUseGravity(false);
  crate->GetComponent<Rigidbody>()->SetVelocity(Vector3(0, 0, 0));
  Frames(2);
  EXPECT_EQ(Distinct(), (std::vector<std::string>{"ground.CollisionExit:crate", "crate.CollisionExit:ground"}));
  EXPECT_NEAR(crate->transform()->position().y, 10, 1e-4f);
}

// Destroys the other object, and itself, from inside the events.
class Wrecker : public engine::Behaviour, public CollisionListener {
  CORVEND_OBJECT(Wrecker)

 public:
  void OnCollisionEnter(Collision& c) override {
    // The other object goes first, and `c` is not touched after that. Both objects still have
    // Recorders listening for the same contact, so delivery has to cope with receivers that vanish
    // midway.
    engine::EngineObject::DestroyImmediate(c.sceneObject());
    engine::EngineObject::DestroyImmediate(sceneObject());
  }
};

TEST_F(PhysicsScene, ListenersMayDestroyWhatTheEventIsAbout) {
  // The two crates start exactly touching: the top of a and the bottom of b are both at y 1.
  Ref<SceneObject> a = Crate("a", Vector3(0, 0.5f, 0));
  Ref<SceneObject> b = Crate("b", Vector3(0, 1.5f, 0));
  b->AddComponent<Wrecker>();  // b lands on a: it takes a and itself out
  Frames(5);
  EXPECT_TRUE(logged.empty());
  EXPECT_FALSE(engine::EngineObject::IsAlive(a.get()));
  EXPECT_FALSE(engine::EngineObject::IsAlive(b.get()));
  // The sphere spans y 0.6 to 1.4, where both crates were, and stays clear of the ground.
  EXPECT_FALSE(Physics::CheckSphere(Vector3(0, 1, 0), 0.4f));
  Frames(2);  // and the world goes on
}

// No frame is run in this test, so each changed answer comes from the sync that a query makes
// before it looks.
TEST_F(PhysicsScene, TransformWritesReachTheNextQuery) {
  Ref<SceneObject> wall = SceneObject::Create("wall");
  wall->AddComponent<BoxCollider>();
  wall->transform()->SetPosition(Vector3(0, 0.5f, 5));
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast(Vector3(0, 0.5f, 0), Vector3(0, 0, 1), &hit));
  EXPECT_EQ(hit.collider()->sceneObject(), wall.get());
  EXPECT_NEAR(hit.distance, 4.5f, 1e-4f);
  wall->transform()->SetPosition(Vector3(0, 0.5f, 3));
  wall->transform()->SetLocalScale(Vector3(1, 1, 2));
  ASSERT_TRUE(Physics::Raycast(Vector3(0, 0.5f, 0), Vector3(0, 0, 1), &hit));
  // The wall is now centred at z 3 and 2 deep, so its near face is at z 2. Either write alone
  // would give another distance.
  EXPECT_NEAR(hit.distance, 2.0f, 1e-4f);
  EXPECT_EQ(hit.transform(), wall->transform());

  // The object's layer is the collider's.
  wall->SetLayer(8);
  // The mask has every bit but 8, so this ray would still hit if the collider had stayed on its
  // former layer.
  EXPECT_FALSE(Physics::Raycast(Vector3(0, 0.5f, 0), Vector3(0, 0, 1), &hit, kInfinity, ~(1 << 8)));
  EXPECT_TRUE(Physics::Raycast(Vector3(0, 0.5f, 0), Vector3(0, 0, 1), &hit, kInfinity, 1 << 8));

  // Disabled, then gone.
  wall->GetComponent<BoxCollider>()->SetEnabled(false);
  EXPECT_FALSE(Physics::Raycast(Vector3(0, 0.5f, 0), Vector3(0, 0, 1), &hit, kInfinity, 1 << 8));
  wall->GetComponent<BoxCollider>()->SetEnabled(true);
  ASSERT_TRUE(Physics::Raycast(Vector3(0, 0.5f, 0), Vector3(0, 0, 1), &hit, kInfinity, 1 << 8));
  engine::EngineObject::DestroyImmediate(wall.get());
  EXPECT_FALSE(engine::EngineObject::IsAlive(hit.collider()));  // the record holds it, as missing
  EXPECT_FALSE(Physics::Raycast(Vector3(0, 0.5f, 0), Vector3(0, 0, 1), &hit, kInfinity, 1 << 8));
}

// A collider at the body's origin, then off it (by its centre, then on a child object that
// moves), then back: the body rests where its collider does each time.
TEST_F(PhysicsScene, ABodyRestsOnItsColliderWhereverTheColliderSits) {
  Ref<SceneObject> crate = Crate("crate", Vector3(0, 0.6f, 0));
  // Keeps the crate upright, so the resting height depends on the collider's offset alone and not
  // on a box that has tipped over.
  crate->GetComponent<Rigidbody>()->SetConstraints(FreezeRotation);
  auto* box = crate->GetComponent<BoxCollider>();
  Frames(40);
  EXPECT_NEAR(crate->transform()->position().y, 0.5f, 0.02f);
  box->SetCenter(Vector3(0, 1, 0));  // the box now sits a metre above the body's origin
  Frames(80);
  // The box's underside is at 1 - 0.5 = 0.5 above the origin, so the origin comes to rest at -0.5,
  // below the ground's top.
  EXPECT_NEAR(crate->transform()->position().y, -0.5f, 0.02f);
  // The body is lifted before the box is moved back. From -0.5 the recentred box would start
  // inside the ground.
  crate->GetComponent<Rigidbody>()->SetPosition(Vector3(0, 1, 0));
  box->SetCenter(Vector3(0, 0, 0));  // back at the origin
  Frames(80);
  EXPECT_NEAR(crate->transform()->position().y, 0.5f, 0.02f);

  engine::EngineObject::DestroyImmediate(box);
  Ref<SceneObject> part = SceneObject::Create("part");
  // With false the part keeps its local pose, so it sits at the crate's origin and takes the place
  // of the destroyed box.
  part->transform()->SetParent(crate->transform(), false);
  auto* child = part->AddComponent<BoxCollider>();
  Frames(40);
  EXPECT_NEAR(crate->transform()->position().y, 0.5f, 0.02f);
  part->transform()->SetLocalPosition(Vector3(0, 2, 0));
  Frames(80);
  // The child is 2 m up and its underside 1.5 above the origin, hence -1.5.
  EXPECT_NEAR(crate->transform()->position().y, -1.5f, 0.02f);
  crate->GetComponent<Rigidbody>()->SetPosition(Vector3(0, 1, 0));
  part->transform()->SetLocalPosition(Vector3(0, 0, 0));
  Frames(80);
  EXPECT_NEAR(crate->transform()->position().y, 0.5f, 0.02f);
  EXPECT_EQ(child->attachedRigidbody(), crate->GetComponent<Rigidbody>());
}

TEST_F(PhysicsScene, ChildCollidersRideTheBodyAndReportToBothObjects) {
  Ref<SceneObject> cart = SceneObject::Create("cart");
  cart->transform()->SetPosition(Vector3(0, 0.6f, 0));
  auto* rb = cart->AddComponent<Rigidbody>();
  cart->AddComponent<Recorder>();
  Ref<SceneObject> wheel = SceneObject::Create("wheel");
  wheel->transform()->SetParent(cart->transform(), false);
  wheel->transform()->SetLocalPosition(Vector3(1, 0, 0));
  auto* box = wheel->AddComponent<BoxCollider>();
  wheel->AddComponent<Recorder>();
  // The collider finds its body on the parent; the cart has no collider of its own.
  EXPECT_EQ(box->attachedRigidbody(), rb);
  // The only collider is a metre to the side of the body's origin, so the cart would tip over if
  // it could turn.
  rb->SetConstraints(FreezeRotation);
  Frames(30);
  EXPECT_NEAR(wheel->transform()->position().x, 1, 1e-3f);
  EXPECT_NEAR(wheel->transform()->position().y, 0.5f, 0.02f);
  const auto& j = Journal();
  EXPECT_NE(std::find(j.begin(), j.end(), "wheel.CollisionEnter:ground"), j.end());
  EXPECT_NE(std::find(j.begin(), j.end(), "cart.CollisionEnter:ground"), j.end());
  // The body's object is not told twice for one event.
  EXPECT_EQ(std::count(j.begin(), j.end(), "cart.CollisionEnter:ground"), 1);

  // Removing the body leaves the collider static where it is.
  engine::EngineObject::DestroyImmediate(rb);
  EXPECT_EQ(box->attachedRigidbody(), nullptr);
  RaycastHit hit;
  // No frame is run after the body's removal: the collider has to be in the world by itself at the
  // next query.
  ASSERT_TRUE(Physics::Raycast(Vector3(1, 5, 0), Vector3(0, -1, 0), &hit));
  EXPECT_EQ(hit.collider(), box);
}

TEST_F(PhysicsScene, MeshColliderTakesTheMeshTriangles) {
  Ref<engine::Mesh> quad = engine::MakeRef<engine::Mesh>("quad");
  const Vector3 vertices[] = {Vector3(-1, 0, -1), Vector3(1, 0, -1), Vector3(1, 0, 1), Vector3(-1, 0, 1)};
  // The order of the corners makes both triangles face up, towards the rays below: for the first,
  // (v2 - v0) x (v1 - v0) is (0, 4, 0).
  const int triangles[] = {0, 2, 1, 0, 3, 2};
  ASSERT_TRUE(quad->SetVertices(vertices));
  ASSERT_TRUE(quad->SetTriangles(triangles));
  Ref<SceneObject> floor = SceneObject::Create("floor");
  floor->transform()->SetPosition(Vector3(20, 2, 0));
  auto* mc = floor->AddComponent<MeshCollider>();
  RaycastHit hit;
  // The length of 5 ends the ray at y 0, right at the ground's top, and that is expected not to
  // count as a hit.
  EXPECT_FALSE(Physics::Raycast(Vector3(20, 5, 0), Vector3(0, -1, 0), &hit, 5));  // no mesh yet
  mc->SetSharedMesh(quad.get());
  ASSERT_TRUE(Physics::Raycast(Vector3(20, 5, 0), Vector3(0, -1, 0), &hit, 5));
  EXPECT_EQ(hit.collider(), mc);
  EXPECT_NEAR(hit.distance, 3, 1e-3f);
  mc->SetConvex(true);
  ASSERT_TRUE(Physics::Raycast(Vector3(20, 5, 0), Vector3(0, -1, 0), &hit, 5));
  EXPECT_NEAR(hit.distance, 3, 0.02f);
}

TEST_F(PhysicsScene, TriggerEventsReachBothObjects) {
  Ref<SceneObject> zone = SceneObject::Create("zone");
  zone->transform()->SetPosition(Vector3(0, 1, 0));
  auto* zc = zone->AddComponent<BoxCollider>();
  zc->SetIsTrigger(true);
  zc->SetSize(Vector3(2, 2, 2));
  zone->AddComponent<Recorder>();
  Ref<SceneObject> mover = Crate("mover", Vector3(-3, 1.5f, 0));
  auto* rb = mover->GetComponent<Rigidbody>();
  rb->SetIsKinematic(true);
  // The mover goes from x -2.8 to 3 in steps of 0.2. The zone reaches to 1 and the box 0.5
  // further, so they overlap while x is between -1.5 and 1.5: step 7 (-1.6) is outside, step 8
  // (-1.4) inside, step 23 (1.6) outside again.
  for (int i = 1; i <= 30; ++i) {
    // A move target for a kinematic body is carried out by the step, so each one gets a frame of
    // its own.
    rb->MovePosition(Vector3(-3 + 0.2f * i, 1.5f, 0));
    Frames(1);
  }
  EXPECT_EQ(Distinct(), (std::vector<std::string>{"zone.TriggerEnter:mover", "mover.TriggerEnter:zone",
                                                  "zone.TriggerStay:mover", "mover.TriggerStay:zone",
                                                  "zone.TriggerExit:mover", "mover.TriggerExit:zone"}));
}

TEST_F(PhysicsScene, BodyPoseWritesAreSeenAtOnceAndSurviveTheNextStep) {
  Ref<SceneObject> crate = Crate("crate", Vector3(0, 3, 0));
  auto* rb = crate->GetComponent<Rigidbody>();
  rb->SetUseGravity(false);
  rb->SetPosition(Vector3(5, 3, 0));
  // Read before any step: the setter itself has to write the transform.
  EXPECT_NEAR(crate->transform()->position().x, 5, 1e-6f);
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast(Vector3(5, 10, 0), Vector3(0, -1, 0), &hit));
  EXPECT_EQ(hit.rigidbody(), rb);
  rb->SetVelocity(Vector3(1, 0, 0));
  Frames(1);
  EXPECT_NEAR(crate->transform()->position().x, 5.02f, 1e-4f);
  // Kinematic and back keeps the object's layer rules.
  crate->SetLayer(8);
  // The ground was never given a layer and is on 0, so this pair of layers lets the crate pass
  // through it.
  Physics::IgnoreLayerCollision(8, 0);
  rb->SetIsKinematic(true);
  rb->SetIsKinematic(false);
  rb->SetUseGravity(true);
  // Starts with the underside 0.1 above the ground, so a filter lost in the kinematic round trip
  // would leave the crate resting at y 0.5.
  rb->SetPosition(Vector3(5, 0.6f, 0));
  Frames(30);
  EXPECT_LT(crate->transform()->position().y, 0.0f);  // fell through the plane
}

TEST_F(PhysicsScene, SharedMaterialEditsReachTheColliders) {
  Ref<PhysicMaterial> rubber = engine::MakeRef<PhysicMaterial>("rubber");
  Ref<SceneObject> ball = SceneObject::Create("ball");
  ball->transform()->SetPosition(Vector3(0, 3, 0));
  ball->AddComponent<Rigidbody>();
  auto* sphere = ball->AddComponent<SphereCollider>();
  // The material is assigned first and edited afterwards, so the edits can reach the sphere only
  // if it follows the shared object.
  sphere->SetSharedMaterial(rubber.get());
  rubber->SetBounciness(1);
  // Maximum keeps the ground's own bounciness from lowering the result: the larger of the two
  // values is used.
  rubber->SetBounceCombine(PhysicMaterialCombine::Maximum);
  float lowest = 10, highest = 0;
  for (int i = 0; i < 60; ++i) {
    Frames(1);
    const float y = ball->transform()->position().y;
    lowest = std::min(lowest, y);
    // Heights count only once the ball has come down to the ground; otherwise the starting height
    // of 3 would pass the check below without a bounce.
    if (lowest < 0.6f) highest = std::max(highest, y);
  }
  EXPECT_LT(lowest, 0.6f);
  EXPECT_GT(highest, 2.0f);  // nearly all the way back up
  EXPECT_EQ(Physics::world().GetColliderMaterial(sphere->id()).bounciness, 1.0f);
}

TEST_F(PhysicsScene, RestorePutsTransformsBackAndReplaysTheSame) {
  Ref<SceneObject> crate = Crate("crate", Vector3(0, 4, 0));
  Ref<SceneObject> other = Crate("other", Vector3(0.3f, 6, 0));
  Physics::SetSimulationMode(SimulationMode::Script);
  // Five steps first, so the snapshot is taken in mid-fall and its velocities matter.
  for (int i = 0; i < 5; ++i) Physics::Simulate(0.02f);
  const PhysicsSnapshot snap = Physics::Snapshot();
  const Vector3 at = crate->transform()->position();
  auto run = [&] {
    std::vector<float> ys;
    for (int i = 0; i < 100; ++i) {
      Physics::Simulate(0.02f);
      ys.push_back(crate->transform()->position().y);
      ys.push_back(other->transform()->rotation().x);
    }
    return ys;
  };
  // The first run starts from a restore as well. Both runs then begin with freshly rebuilt
  // collision state, which the exact comparison of floats relies on.
  Physics::Restore(snap);
  const std::vector<float> first = run();
  Physics::Restore(snap);
  EXPECT_TRUE(crate->transform()->position().Equals(at));  // at once, before any step
  const std::vector<float> second = run();
  EXPECT_EQ(first, second);
}

TEST_F(PhysicsScene, ScriptModeStepsOnlyOnSimulate) {
  Ref<SceneObject> crate = Crate("crate", Vector3(0, 5, 0));
  Physics::SetSimulationMode(SimulationMode::Script);
  Frames(10);
  EXPECT_EQ(crate->transform()->position().y, 5.0f);
  EXPECT_TRUE(Physics::Simulate(0.02f));
  EXPECT_LT(crate->transform()->position().y, 5.0f);
  // A step of nothing is no step: the last step's events are not told again.
  crate->transform()->SetPosition(Vector3(0, 0.5f, 0));
  ASSERT_TRUE(Physics::Simulate(0.02f));
  // The crate was put down touching the ground, so that step told its enters. The count must not
  // be zero, or the comparison below would prove nothing.
  const std::size_t told = Journal().size();
  ASSERT_GT(told, 0u);
  EXPECT_FALSE(Physics::Simulate(0.0f));
  // NaN compares false with everything, so a plain test for step <= 0 would let it through.
  EXPECT_FALSE(Physics::Simulate(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(Journal().size(), told);
  Physics::SetSimulationMode(SimulationMode::FixedUpdate);
  // In this mode the player loop owns the stepping, and an explicit call is refused with an error
  // in the log.
  EXPECT_FALSE(Physics::Simulate(0.02f));
  EXPECT_TRUE(Logged(engine::LogType::Error, "Simulate"));
}

TEST_F(PhysicsScene, ReuseCollisionCallbacksSharesTheRecord) {
  Ref<SceneObject> crate = Crate("crate", Vector3(0, 0.5f, 0));
  auto* rec = crate->GetComponent<Recorder>();
  // The crate starts at its resting height, so contact is there from the outset and the record is
  // filled.
  Frames(2);
  Collision* first = rec->lastCollision;
  ASSERT_NE(first, nullptr);
  EXPECT_GT(rec->lastContacts, 0);
  Frames(1);
  EXPECT_EQ(rec->lastCollision, first);
  Physics::SetReuseCollisionCallbacks(false);
  Frames(1);
  EXPECT_NE(rec->lastCollision, first);
}

TEST_F(PhysicsScene, ConstantForceAndForceModesOnTheComponent) {
  // Turned off so that neither crate falls or lands while its velocity is measured.
  Physics::SetGravity(Vector3(0, 0, 0));
  Ref<SceneObject> a = Crate("a", Vector3(0, 5, 0));
  auto* cf = a->AddComponent<ConstantForce>();
  cf->force = Vector3(2, 0, 0);
  // Ten frames are 0.2 s, so a force of 2 gives a speed of 0.4.
  Frames(10);  // mass 1: v = a t
  EXPECT_NEAR(a->GetComponent<Rigidbody>()->velocity().x, 2 * 0.2f, 1e-4f);
  Ref<SceneObject> b = Crate("b", Vector3(10, 5, 0));
  b->GetComponent<Rigidbody>()->SetMass(4);
  b->GetComponent<Rigidbody>()->AddForce(Vector3(0, 0, 8), ForceMode::Impulse);
  // An impulse of 8 on a mass of 4 changes the speed by 2, and the change can be read without a
  // step.
  EXPECT_NEAR(b->GetComponent<Rigidbody>()->velocity().z, 2, 1e-5f);
}

TEST_F(PhysicsScene, FixedJointToTheWorldHoldsAgainstGravity) {
  Ref<SceneObject> lamp = Crate("lamp", Vector3(0, 5, 0));
  // No other body is connected, so the joint ties the lamp to the world where it is.
  lamp->AddComponent<FixedJoint>();
  Frames(50);
  EXPECT_NEAR(lamp->transform()->position().y, 5, 0.01f);
  engine::EngineObject::DestroyImmediate(lamp->GetComponent<FixedJoint>());
  Frames(20);
  // In 0.4 s of free fall the lamp drops about 0.78 m, to roughly 4.2.
  EXPECT_LT(lamp->transform()->position().y, 4.5f);
}

TEST_F(PhysicsScene, CharacterControllerMovesTheTransformAndTellsItsHits) {
  Ref<SceneObject> wall = SceneObject::Create("wall");
  wall->transform()->SetPosition(Vector3(0, 1, 3));
  wall->AddComponent<BoxCollider>()->SetSize(Vector3(10, 2, 0.5f));
  Ref<SceneObject> hero = SceneObject::Create("hero");
  hero->transform()->SetPosition(Vector3(0, 0.1f, 0));
  auto* cc = hero->AddComponent<CharacterController>();
  cc->SetCenter(Vector3(0, 1, 0));
  hero->AddComponent<Recorder>();
  for (int i = 0; i < 80; ++i) {
    // 80 frames at 3 m/s would cover 4.8 m, well past the wall, so the final position is set by
    // the wall and not by the time.
    cc->SimpleMove(Vector3(0, 0, 3));
    Frames(1);
  }
  EXPECT_TRUE(cc->isGrounded());
  // The wall's near face is at 3 - 0.25 = 2.75; the capsule stops a radius of 0.5 and its skin
  // width before it.
  EXPECT_NEAR(hero->transform()->position().z, 2.75f - 0.5f - cc->skinWidth(), 0.02f);
  const auto& j = Journal();
  EXPECT_NE(std::find(j.begin(), j.end(), "hero.ControllerHit:wall"), j.end());
  // Others see the controller's capsule where the transform is.
  RaycastHit hit;
  ASSERT_TRUE(Physics::Raycast(hero->transform()->position() + Vector3(0, 5, 0), Vector3(0, -1, 0), &hit));
  EXPECT_EQ(hit.collider(), cc);
  RaycastHit own;
  EXPECT_TRUE(cc->Raycast(engine::Ray(Vector3(0, 1, -5), Vector3(0, 0, 1)), own, 100));
}

TEST_F(PhysicsScene, CharacterControllerEntersStaticTriggers) {
  Ref<SceneObject> zone = SceneObject::Create("zone");
  zone->transform()->SetPosition(Vector3(0, 1, 3));
  auto* trigger = zone->AddComponent<BoxCollider>();
  trigger->SetIsTrigger(true);
  trigger->SetSize(Vector3(4, 2, 1));
  zone->AddComponent<Recorder>();
  Ref<SceneObject> hero = SceneObject::Create("hero");
  hero->transform()->SetPosition(Vector3(0, 0.1f, 0));
  // Neither object gets a Rigidbody in this test: the controller alone has to form a trigger pair
  // with the static zone.
  auto* cc = hero->AddComponent<CharacterController>();
  cc->SetCenter(Vector3(0, 1, 0));
  hero->AddComponent<Recorder>();
  // 120 frames at 3 m/s make 7.2 m, enough to enter the zone at z 2.5 and leave it at 3.5.
  for (int i = 0; i < 120; ++i) {
    cc->SimpleMove(Vector3(0, 0, 3));
    Frames(1);
  }
  EXPECT_GT(hero->transform()->position().z, 5);  // walked through: triggers do not block
  // The ground under its feet is a controller hit every move; the zone is a trigger pair.
  EXPECT_EQ(Distinct(), (std::vector<std::string>{"hero.ControllerHit:ground", "zone.TriggerEnter:hero",
                                                  "hero.TriggerEnter:zone", "zone.TriggerStay:hero",
                                                  "hero.TriggerStay:zone", "zone.TriggerExit:hero",
                                                  "hero.TriggerExit:zone"}));
}

TEST_F(PhysicsScene, ResetForgetsEverything) {
  Ref<SceneObject> crate = Crate("crate", Vector3(0, 2, 0));
  // Each of these settings is moved off its default, so the checks below show that initialising
  // put it back.
  Physics::SetGravity(Vector3(0, -1, 0));
  Physics::IgnoreLayerCollision(3, 4);
  Physics2D::IgnoreLayerCollision(3, 4);
  Physics2D::settings().velocityIterations = 1;
  engine::Engine::Initialize();  // a reload
  EXPECT_EQ(Physics::gravity().y, -9.81f);
  EXPECT_FALSE(Physics::GetIgnoreLayerCollision(3, 4));
  EXPECT_FALSE(Physics2D::GetIgnoreLayerCollision(3, 4));
  EXPECT_EQ(Physics2D::settings().velocityIterations, 8);
  // The ray passes where both crate and ground were, so the objects' colliders must be gone too,
  // even though the test still holds references to them.
  EXPECT_FALSE(Physics::Raycast(Vector3(0, 5, 0), Vector3(0, -1, 0)));
}

TEST_F(PhysicsScene, TypesAndMembersAreRegisteredForScripts) {
  RegisterPhysicsTypes();
  RegisterPhysicsTypes();  // a second call is harmless
  const object::Type* rbType = object::FindType("Corvend.Engine.Rigidbody", "Corvend.Engine.Physics");
  ASSERT_NE(rbType, nullptr);
  EXPECT_TRUE(object::TypeOf<engine::Behaviour>().IsAssignableFrom(*rbType));
  Ref<SceneObject> crate = Crate("crate", Vector3(0, 3, 0));
  auto* body = crate->GetComponent<Rigidbody>();
  const object::Value target(body);
  rbType->FindProperty("mass")->SetValue(target, object::Value(4.0f));
  EXPECT_EQ(body->mass(), 4.0f);

  // A query with its hit through an out parameter, defaults filled in.
  const object::Type* physics = object::FindType("Corvend.Engine.Physics", "Corvend.Engine.Physics");
  ASSERT_NE(physics, nullptr);
  const object::Method* raycast = nullptr;
  // Raycast has several overloads under one name; the one wanted is told apart by its six
  // parameters.
  for (const object::Method* m : physics->GetMethods("Raycast")) {
    if (m->Parameters().size() == 6) raycast = m;
  }
  ASSERT_NE(raycast, nullptr);
  // Three arguments are passed for six parameters, and the call fills in the rest. The third
  // starts as an empty value and receives the hit.
  std::vector<object::Value> args = {object::Value(Vector3(0, 10, 0)), object::Value(Vector3(0, -1, 0)),
                                     object::Value()};
  const object::Value found = raycast->InvokeStatic(args);
  ASSERT_TRUE(found.Get<bool>());
  // This refers to the value inside `args`, so the vector has to outlive it.
  const RaycastHit& hit = args[2].Get<RaycastHit>();
  EXPECT_EQ(hit.collider(), crate->GetComponent<BoxCollider>());
  // The box's top is at 3 + 0.5, and 10 - 3.5 is 6.5.
  EXPECT_NEAR(hit.distance, 6.5f, 1e-4f);
  // Its record reads by reflection, collider included.
  const object::Type* hitType = object::FindType("Corvend.Engine.RaycastHit", "Corvend.Engine.Physics");
  ASSERT_NE(hitType, nullptr);
  EXPECT_EQ(hitType->FindProperty("collider")->GetValue(args[2]).AsObject(), crate->GetComponent<BoxCollider>());

  const object::Type* mode = object::FindType("Corvend.Engine.ForceMode", "Corvend.Engine.Physics");
  ASSERT_NE(mode, nullptr);
  // Looking the name up by number pins the enumerator's value, which scripts may have stored.
  EXPECT_EQ(mode->EnumName(5), "Acceleration");
}

}  // namespace
}  // namespace corvend::physics
