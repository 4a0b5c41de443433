// Networked objects and offline rigidbodies with real bodies under the manager.

#include "simulation/networked_object.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/physics/collider.h"
#include "simulation/simulation_manager.h"

namespace corvend::simulation {
namespace {

using engine::Ref;
using engine::SceneObject;
using engine::Vector3;

// Compares without tolerance, and even tells -0 from 0: a restored pose is a copy of the recorded
// floats, so nothing may differ by rounding.
bool SameBits(const Vector3& a, const Vector3& b) { return std::memcmp(&a, &b, sizeof(Vector3)) == 0; }

// Sets up a manager ticking at 0.02 s and a floor whose top face lies at y = 0 (centre -0.5,
// height 1). The references in keep hold the objects for the whole test, so the raw pointers from
// Crate stay usable.
class NetworkedObjectTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    engine::Time::SetFixedDeltaTime(0.02f);
    manager = CorvendSimulationManager::Instance();
    manager->ActivateSimulationManager();
    Ref<SceneObject> floor = SceneObject::Create("floor");
    floor->transform()->SetPosition(Vector3(0, -0.5f, 0));
    floor->AddComponent<physics::BoxCollider>()->SetSize(Vector3(50, 1, 50));
    keep.push_back(floor);
  }
  SceneObject* Crate(Vector3 at, bool body = true) {
    Ref<SceneObject> o = SceneObject::Create("crate");
    o->transform()->SetPosition(at);
    if (body) o->AddComponent<physics::Rigidbody>();
    o->AddComponent<physics::BoxCollider>();
    keep.push_back(o);
    return o.get();
  }
  // The frame time equals the fixed step, so each step gives one live tick.
  void Steps(int n) { clock.Step(n, 0.02); }

  CorvendSimulationManager* manager = nullptr;
  std::vector<Ref<SceneObject>> keep;
};

TEST_F(NetworkedObjectTest, RecordsTheBodyAndHoldsToItsPathInAReplay) {
  SceneObject* o = Crate(Vector3(0, 5, 0));
  auto* net = o->AddComponent<CorvendNetworkedObject>();
  physics::Rigidbody* rb = o->GetComponent<physics::Rigidbody>();
  Steps(10);
  ASSERT_EQ(net->rb(), rb);
  ASSERT_EQ(net->history()->Count(), 10u);
  const PositionSnapshot last = net->history()->GetExact(manager->tick);
  EXPECT_TRUE(SameBits(last.position, rb->position()));

  // Each replayed capture puts the object back on its recorded pose, whatever the step did.
  int held = 0;
  // Relies on the component's own capture handler, subscribed earlier in Start, having run first;
  // otherwise the transform would still show the result of the step.
  manager->OnCaptureSnapshot.Add([&](int tick, double, bool replay) {
    if (!replay) return;
    const PositionSnapshot s = net->history()->Get(tick);
    EXPECT_TRUE(SameBits(o->transform()->position(), s.position)) << tick;
    ++held;
  });
  rb->SetVelocity(Vector3(30, 0, 0));  // the replayed steps would carry it far off
  // Six ticks back, so the replay captures six times. The live tick of the same step is captured
  // too, but the handler skips it.
  const int base = manager->tick - 6;
  manager->RequestResimulation(base);
  Steps(1);
  EXPECT_EQ(held, 6);

  // A restore writes the body; a value that is not an int is ignored.
  net->SetSnapshot(object::Value(base));
  EXPECT_TRUE(SameBits(rb->position(), net->history()->GetExact(base).position));
  net->SetSnapshot(object::Value(std::string("3")));
  EXPECT_TRUE(SameBits(rb->position(), net->history()->GetExact(base).position));
}

TEST_F(NetworkedObjectTest, LagCompensationRewindsByLatencyBufferAndAdjustment) {
  SceneObject* o = Crate(Vector3(0, 30, 0));  // falls the whole time: every tick a pose of its own
  auto* net = o->AddComponent<CorvendNetworkedObject>();
  Steps(30);
  const int now = manager->tick;
  // Read once for all three checks: they move the object but not the clock, and add nothing to the
  // history.
  const double time = manager->time;
  // 2 x 0.03 latency + 0.05 buffer + 2 x 0.5 x 1/30 s send interval = 0.1433 s: 7.2 ticks.
  net->LagCompensationCheck(7, now, time, 0.03, 0.05);
  // The rewind writes the body and the transform is read here, so this also covers the body's pose
  // reaching the transform.
  EXPECT_TRUE(SameBits(o->transform()->position(), net->history()->GetExact(now - 7).position));
  net->bufferAdjustment = 0.05f;  // 2.5 ticks further: 9.7 ticks, the nearer being 10
  net->LagCompensationCheck(7, now, time, 0.03, 0.05);
  EXPECT_TRUE(SameBits(o->transform()->position(), net->history()->GetExact(now - 10).position));
  // Older than the history: the oldest recorded pose.
  net->LagCompensationCheck(7, now, time, 5.0, 0.0);
  // The rewind is now 10 + 0.033 + 0.05 s against a run of 0.6 s. That run is shorter than the
  // one-second history, so the first recorded tick is still there.
  EXPECT_TRUE(SameBits(o->transform()->position(), net->history()->GetExact(manager->previousTicks().front()).position));
}

// The replay covers ticks from before the object existed. With no pose to return to, both the
// restore and the hold must leave it alone; applying an empty record would throw it to the origin.
// It has no body, so gravity can't move it either.
TEST_F(NetworkedObjectTest, ObjectStartedInTheReplaysFrameStaysPut) {
  Steps(10);
  SceneObject* o = Crate(Vector3(4, 2, 4), false);
  auto* net = o->AddComponent<CorvendNetworkedObject>();
  manager->RequestResimulation(manager->tick - 5);
  Steps(1);
  EXPECT_TRUE(SameBits(o->transform()->position(), Vector3(4, 2, 4)));
  EXPECT_EQ(net->history()->Count(), 1u);  // the live tick after the replay
}

// One body is dynamic and the other kinematic from the outset, so both values of the saved flag
// are put through a freeze and a return.
TEST_F(NetworkedObjectTest, OfflineBodiesAreFrozenAndGivenBack) {
  SceneObject* dynamic = Crate(Vector3(0, 3, 0));
  SceneObject* moving = Crate(Vector3(5, 3, 0));
  auto* dynamicOffline = dynamic->AddComponent<CorvendOfflineRigidbody>();
  moving->AddComponent<CorvendOfflineRigidbody>();
  physics::Rigidbody* rb = dynamic->GetComponent<physics::Rigidbody>();
  physics::Rigidbody* kinematic = moving->GetComponent<physics::Rigidbody>();
  kinematic->SetIsKinematic(true);
  Steps(8);
  ASSERT_EQ(dynamicOffline->rigidbody.get(), rb);
  // Eight steps of falling have already given the body a linear velocity; the spin is added so
  // that the angular one is nonzero too.
  rb->SetAngularVelocity(Vector3(0, 2, 0));
  const Vector3 p = rb->position(), v = rb->velocity(), w = rb->angularVelocity();
  const engine::Quaternion q = rb->rotation();
  bool frozenInReplay = false;
  manager->OnTick.Add([&](object::Value, object::Value, object::Value replay) {
    // Each replayed tick overwrites the flag, so it ends with the finding of the last one.
    if (replay.Get<bool>()) frozenInReplay = rb->isKinematic() && kinematic->isKinematic();
  });
  bool givenBack = false;
  // Compared inside the resume event, because the live tick that follows moves the falling body
  // on. The component's handler, subscribed in Start, has to run before this one.
  manager->OnSetPaused.Add([&](bool paused) {
    if (paused) return;
    const engine::Quaternion now = rb->rotation();
    givenBack = SameBits(rb->position(), p) && SameBits(rb->velocity(), v) && SameBits(rb->angularVelocity(), w) &&
                std::memcmp(&now, &q, sizeof q) == 0 && !rb->isKinematic();
  });
  manager->RequestResimulation(manager->tick - 4);
  Steps(1);
  EXPECT_TRUE(frozenInReplay);
  EXPECT_TRUE(givenBack);
  EXPECT_TRUE(kinematic->isKinematic());
  EXPECT_FALSE(rb->isKinematic());
}

}  // namespace
}  // namespace corvend::simulation
