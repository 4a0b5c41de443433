// Worlds per scene, canonical steps and held contact events.

#include "platform/physics/physics_scene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"
#include "platform/physics/physics.h"
#include "platform/physics/rigidbody.h"

namespace corvend::physics {
namespace {

using engine::Ref;
using engine::SceneObject;

// Runs physics worlds through engine objects and checks that a scene's own world stands apart,
// that held events stay unheard and that a replay gives the same bits. The fixture's Box builds
// the objects, and a Listener appends what it is told to the list returned here, which SetUp
// empties before each test. The two replay tests capture body states, step on, write the states
// back through the Rigidbody setters, then step again and compare. They need script mode, set
// before the first step, so that nothing but their Simulate calls moves the world.
std::vector<std::string>& Heard() {
  static std::vector<std::string> h;
  return h;
}

// Writes down only the other object's name, not its own, so a test that needs to know who was told
// should put this on a single object.
class Listener : public engine::Behaviour, public CollisionListener {
  CORVEND_OBJECT(Listener)

 public:
  void OnCollisionEnter(Collision& c) override { Heard().push_back("Enter:" + c.sceneObject()->name()); }
  void OnCollisionExit(Collision& c) override { Heard().push_back("Exit:" + c.sceneObject()->name()); }
};

class WorldsTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The list is a function-local static and outlives the fixture, so lines from an earlier test
    // would otherwise still be in it.
    Heard().clear();
  }
  // Makes a box with the collider's default size of one metre a side, so on a floor whose top is
  // at y 0 it rests at y 0.5. Without `body` it is static.
  Ref<SceneObject> Box(const std::string& name, Vector3 at, bool body, engine::Scene scene = {}) {
    Ref<SceneObject> o = SceneObject::Create(name);
    // The move comes before the components are added, so body and collider are created on an
    // object already in the target scene. An invalid scene leaves the object where Create put it.
    if (scene.IsValid()) engine::Scene::MoveSceneObjectToScene(o.get(), scene);
    o->transform()->SetPosition(at);
    if (body) o->AddComponent<Rigidbody>();
    o->AddComponent<BoxCollider>();
    return o;
  }
};

TEST_F(WorldsTest, SceneWithLocalPhysicsHasAWorldOfItsOwn) {
  engine::Scene local = engine::SceneManager::CreateScene("Local", engine::LocalPhysicsMode::Physics3D);
  // Centre -0.5 and height 1 put the top of the floor at y 0.
  Ref<SceneObject> floor = Box("floor", Vector3(0, -0.5f, 0), false, local);
  floor->GetComponent<BoxCollider>()->SetSize(Vector3(20, 1, 20));
  Ref<SceneObject> crate = Box("crate", Vector3(0, 3, 0), true, local);
  const PhysicsScene world = PhysicsScene::Of(local);
  ASSERT_FALSE(world.isDefault());
  EXPECT_EQ(PhysicsScene::Of(crate.get()), world);
  EXPECT_TRUE(PhysicsScene::Of(engine::Scene::GetActive()).isDefault());

  // Queries answer from their own world only.
  RaycastHit hit;
  // The same ray is cast in both worlds: the default one misses although crate and floor both lie
  // under its origin.
  EXPECT_FALSE(Physics::Raycast(Vector3(0, 10, 0), Vector3(0, -1, 0), &hit));
  ASSERT_TRUE(world.Raycast(Vector3(0, 10, 0), Vector3(0, -1, 0), &hit));
  EXPECT_EQ(hit.collider()->sceneObject(), crate.get());
  // At x 0 the sweep passes through the crate and then the floor, hence two hits.
  EXPECT_EQ(world.BoxCastAll(Vector3(0, 10, 0), Vector3(0.1f, 0.1f, 0.1f), Vector3(0, -1, 0)).size(), 2u);
  // At x 5 the crate, which reaches to x 0.5, is out of the way, while the floor reaches to x 10.
  EXPECT_TRUE(world.BoxCast(Vector3(5, 10, 0), Vector3(0.1f, 0.1f, 0.1f), Vector3(0, -1, 0), &hit));
  EXPECT_EQ(hit.collider()->sceneObject(), floor.get());
  EXPECT_FALSE(world.BoxCast(Vector3(5, 10, 0), Vector3(0.1f, 0.1f, 0.1f), Vector3(0, -1, 0), &hit, Quaternion::identity,
                             kInfinity, 1 << 5));

  // The player loop steps the default world; the local one only by Simulate.
  clock.Step(10, 0.02);
  // Exact equality is intended: a single step of gravity would already have lowered the crate.
  EXPECT_EQ(crate->transform()->position().y, 3.0f);
  // 100 steps are 2 s. The fall from 3 to 0.5 takes about 0.71 s, and the remainder lets the crate
  // settle.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(world.Simulate(0.02f));
  EXPECT_NEAR(crate->transform()->position().y, 0.5f, 0.02f);

  // The world goes with its scene; its handle answers nothing afterwards.
  Rigidbody* rb = crate->GetComponent<Rigidbody>();
  ASSERT_NE(rb->physics(), nullptr);
  engine::Scene::Unload(local);
  // The handle was taken before the unload and holds just the scene's number, so it has to find
  // out for itself that the world is gone.
  EXPECT_FALSE(world.IsValid());
  EXPECT_FALSE(world.Simulate(0.02f));
  EXPECT_FALSE(world.Raycast(Vector3(0, 10, 0), Vector3(0, -1, 0), &hit));
}

TEST_F(WorldsTest, HeldEventsAreSilentAndThePairsComeBack) {
  Ref<SceneObject> floor = Box("floor", Vector3(0, -0.5f, 0), false);
  floor->GetComponent<BoxCollider>()->SetSize(Vector3(20, 1, 20));
  Ref<SceneObject> crate = Box("crate", Vector3(0, 0.6f, 0), true);
  crate->AddComponent<Listener>();
  Physics::SetSimulationMode(SimulationMode::Script);
  // A default handle means the default world, which accepts Simulate here because script mode was
  // set above.
  const PhysicsScene world;
  for (int i = 0; i < 20; ++i) world.Simulate(0.02f);
  // Twenty steps are enough to fall 0.1 m and lie still, and a lasting contact is entered once.
  ASSERT_EQ(Heard(), std::vector<std::string>{"Enter:floor"});

  // A replay lifts the crate off and puts it back: nothing heard, and the live step
  // after it sees the contact as it stood.
  world.SetContactEventsHeld(true);
  EXPECT_TRUE(world.contactEventsHeld());
  Rigidbody* rb = crate->GetComponent<Rigidbody>();
  const Vector3 at = rb->position();
  rb->SetPosition(Vector3(0, 5, 0));
  world.Simulate(0.02f);
  rb->SetPosition(at);
  // The lifted step left the crate with a downward speed of about 0.2 m/s from gravity. Clearing
  // it puts the body back at rest as well as in place.
  rb->SetVelocity(Vector3(0, 0, 0));
  world.Simulate(0.02f);
  world.SetContactEventsHeld(false);
  // The first step after the release compares with the pairs from before the hold, so the contact
  // is an old one and gives neither an exit nor a second enter.
  world.Simulate(0.02f);
  EXPECT_EQ(Heard(), std::vector<std::string>{"Enter:floor"});

  // Without the hold the same lift is heard.
  rb->SetPosition(Vector3(0, 5, 0));
  world.Simulate(0.02f);
  EXPECT_EQ(Heard().back(), "Exit:floor");
}

struct BodyState {
  Vector3 position, velocity, angularVelocity;
  Quaternion rotation;
};

// Compares bytes, not values, so there is no tolerance and 0.0 differs from -0.0. Going member by
// member keeps any padding in the struct out of the comparison.
bool SameBits(const BodyState& a, const BodyState& b) {
  return std::memcmp(&a.position, &b.position, sizeof(Vector3)) == 0 &&
         std::memcmp(&a.velocity, &b.velocity, sizeof(Vector3)) == 0 &&
         std::memcmp(&a.angularVelocity, &b.angularVelocity, sizeof(Vector3)) == 0 &&
         std::memcmp(&a.rotation, &b.rotation, sizeof(Quaternion)) == 0;
}

TEST_F(WorldsTest, CanonicalTickWrittenBackStepsToTheSameBodies) {
  Ref<SceneObject> floor = Box("floor", Vector3(0, -0.5f, 0), false);
  floor->GetComponent<BoxCollider>()->SetSize(Vector3(40, 1, 40));
  std::vector<Rigidbody*> bodies;
  // Holds a reference to each object for the length of the test, since `bodies` has only bare
  // pointers to their components.
  std::vector<Ref<SceneObject>> keep;
  // 20 boxes in two heaps (two islands): columns of four, each a little turned and off
  // centre, so that boxes lean on each other and on the floor.
  for (int i = 0; i < 20; ++i) {
    // Box 13 is in column 3 at level 1: x is 2.7 + 0.07 + 6 = 8.77 and y is 1.52. The extra 6 from
    // column 3 on is what separates the second heap.
    const int column = i / 4, level = i % 4;
    const float x = column * 0.9f + level * 0.07f + (column >= 3 ? 6.0f : 0.0f);
    Ref<SceneObject> o = Box("box" + std::to_string(i), Vector3(x, 0.5f + level * 1.02f, level * 0.05f), true);
    o->transform()->SetRotation(Quaternion::Euler(Vector3(3.0f * level, 11.0f * i, 2.0f * column)));
    bodies.push_back(o->GetComponent<Rigidbody>());
    keep.push_back(o);
  }
  Physics::SetSimulationMode(SimulationMode::Script);
  // Set before the first step, so the live tick and its replay run under the same rule.
  Physics::world().SetCanonicalSteps(true);
  auto capture = [&] {
    std::vector<BodyState> out;
    for (Rigidbody* b : bodies) out.push_back({b->position(), b->velocity(), b->angularVelocity(), b->rotation()});
    return out;
  };
  for (int i = 0; i < 25; ++i) Physics::Simulate(0.02f);
  const std::vector<BodyState> before = capture();
  // This is the tick to be reproduced: `before` is what goes into it and `live` what comes out.
  Physics::Simulate(0.02f);
  const std::vector<BodyState> live = capture();
  int moving = 0;
  for (size_t i = 0; i < bodies.size(); ++i) moving += SameBits(before[i], live[i]) ? 0 : 1;
  ASSERT_GT(moving, 10);  // the heap is still settling: the step does something
  // These ticks move the bodies and their cached contacts away from `before`, so the replay can't
  // succeed just by finding the old caches still in place.
  for (int i = 0; i < 15; ++i) Physics::Simulate(0.02f);

  // Written back as the networked objects do: position, rotation, then velocities.
  for (size_t i = 0; i < bodies.size(); ++i) {
    bodies[i]->SetPosition(before[i].position);
    bodies[i]->SetRotation(before[i].rotation);
    bodies[i]->SetVelocity(before[i].velocity);
    bodies[i]->SetAngularVelocity(before[i].angularVelocity);
  }
  Physics::Simulate(0.02f);
  const std::vector<BodyState> replayed = capture();
  for (size_t i = 0; i < bodies.size(); ++i) {
    EXPECT_TRUE(SameBits(live[i], replayed[i]))
        << "box" << i << ": " << live[i].position.ToString() << " vs " << replayed[i].position.ToString();
  }
  // No body fell asleep on the way.
  for (Rigidbody* b : bodies) EXPECT_FALSE(b->IsSleeping());
}

// Contacts made and broken during the replay, in another order than live: boxes thrown
// into a heap and across each other's path. Every replayed tick gives the live tick's
// bodies, though the collision caches the replay starts from are those of 20 ticks later.
TEST_F(WorldsTest, CanonicalReplayOfTwelveTicksFollowsTheLiveTicks) {
  Ref<SceneObject> floor = Box("floor", Vector3(0, -0.5f, 0), false);
  floor->GetComponent<BoxCollider>()->SetSize(Vector3(40, 1, 40));
  std::vector<Rigidbody*> bodies;
  std::vector<Ref<SceneObject>> keep;
  for (int i = 0; i < 12; ++i) {
    const int column = i / 3, level = i % 3;
    Ref<SceneObject> o = Box("heap" + std::to_string(i), Vector3(column * 1.05f, 0.5f + level * 1.02f, level * 0.04f), true);
    o->transform()->SetRotation(Quaternion::Euler(Vector3(2.0f * level, 7.0f * i, 0)));
    bodies.push_back(o->GetComponent<Rigidbody>());
    keep.push_back(o);
  }
  for (int i = 0; i < 6; ++i) {
    // Start and speed vary in opposite directions along z: box 0 starts at -1.2 moving at 1.5, box
    // 5 at 1.3 moving at -1, so their paths close in on each other.
    Ref<SceneObject> o = Box("thrown" + std::to_string(i), Vector3(-2.4f + 0.3f * i, 0.6f + 1.1f * (i % 3), -1.2f + 0.5f * i), true);
    Rigidbody* rb = o->GetComponent<Rigidbody>();
    rb->SetVelocity(Vector3(8.0f - 0.5f * i, 1.0f, 1.5f - 0.5f * i));
    rb->SetAngularVelocity(Vector3(0.5f * i, 1, 0));
    bodies.push_back(rb);
    keep.push_back(o);
  }
  Physics::SetSimulationMode(SimulationMode::Script);
  Physics::world().SetCanonicalSteps(true);
  auto capture = [&] {
    std::vector<BodyState> out;
    for (Rigidbody* b : bodies) out.push_back({b->position(), b->velocity(), b->angularVelocity(), b->rotation()});
    return out;
  };
  for (int i = 0; i < 5; ++i) Physics::Simulate(0.02f);
  const std::vector<BodyState> start = capture();
  // Entry t is the state after t + 1 ticks from `start`.
  std::vector<std::vector<BodyState>> live;
  for (int i = 0; i < 12; ++i) {
    Physics::Simulate(0.02f);
    live.push_back(capture());
  }
  for (int i = 0; i < 20; ++i) Physics::Simulate(0.02f);

  for (size_t i = 0; i < bodies.size(); ++i) {
    bodies[i]->SetPosition(start[i].position);
    bodies[i]->SetRotation(start[i].rotation);
    bodies[i]->SetVelocity(start[i].velocity);
    bodies[i]->SetAngularVelocity(start[i].angularVelocity);
  }
  for (size_t t = 0; t < live.size(); ++t) {
    Physics::Simulate(0.02f);
    const std::vector<BodyState> replayed = capture();
    for (size_t i = 0; i < bodies.size(); ++i) {
      // Stops at the first difference. State is written back only once, before tick 0, so a
      // mismatch would carry into the ticks after it.
      ASSERT_TRUE(SameBits(live[t][i], replayed[i]))
          << "tick " << t << ", body " << i << ": " << live[t][i].position.ToString() << " vs "
          << replayed[i].position.ToString();
    }
  }
}

}  // namespace
}  // namespace corvend::physics
