/*
 * Ties scene objects to the events of their scene's simulation manager. In Start both components
 * look the manager up, stop there when the scene has none, and keep one token per subscription so
 * that OnDestroy can take each back. For a networked object a live capture writes the pose into a
 * short history under its tick, while replayed captures, rewinds and lag-compensation checks read
 * that history and hand the pose to Apply. The offline body needs no history: it keeps one pose
 * and one pair of velocities from pause to resume.
 */
#include "simulation/networked_object.h"

#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/netfw/network_manager.h"
#include "simulation/simulation_manager.h"

namespace corvend::simulation {

namespace {

// Both parts must be zero: a valid rotation is a unit quaternion, so an object resting at the
// origin still has a nonzero rotation and counts as recorded.
bool IsNoEntry(const PositionSnapshot& s) {
  return s.position.x == 0 && s.position.y == 0 && s.position.z == 0 && s.rotation.x == 0 && s.rotation.y == 0 &&
         s.rotation.z == 0 && s.rotation.w == 0;
}

// The live manager a subscription was made on, or null.
CorvendSimulationManager* Live(const object::Ref<CorvendSimulationManager>& m) {
  return m && engine::EngineObject::IsAlive(m.get()) ? m.get() : nullptr;
}

// The framework's settings of this process (defaults without a network manager).
double BufferTimeMultiplier() {
  const netfw::NetworkManager* m = netfw::NetworkManager::singleton();
  return m ? m->settings.bufferTimeMultiplier : netfw::kDefaultBufferTimeMultiplier;
}

}  // namespace

// ---- CorvendNetworkedObject

void CorvendNetworkedObject::Start() {
  rb_ = engine::Ref<physics::Rigidbody>(GetComponent<physics::Rigidbody>());
  // Made before the manager lookup, so without a manager history() gives an empty history instead
  // of null.
  history_ = std::make_unique<History<PositionSnapshot>>(kHistorySeconds);
  CorvendSimulationManager* m = CorvendSimulationManager::ForScene(sceneObject()->scene());
  if (m == nullptr) return;
  manager_ = object::Ref<CorvendSimulationManager>(m);
  captureToken_ = m->OnCaptureSnapshot.Add([this](int tick, double time, bool replay) {
    if (engine::EngineObject::IsAlive(this)) CaptureSnapshot(tick, time, replay);
  });
  setToken_ = m->OnSetSnapshot.Add([this](object::Value tick) {
    if (engine::EngineObject::IsAlive(this)) SetSnapshot(tick);
  });
  checkToken_ = m->OnLagCompensationCheck.Add([this](int clientId, int tick, double time, double latency, double buffer) {
    if (engine::EngineObject::IsAlive(this)) LagCompensationCheck(clientId, tick, time, latency, buffer);
  });
}

void CorvendNetworkedObject::OnDestroy() {
  if (CorvendSimulationManager* m = Live(manager_)) {
    m->OnCaptureSnapshot.Remove(captureToken_);
    m->OnSetSnapshot.Remove(setToken_);
    m->OnLagCompensationCheck.Remove(checkToken_);
  }
  manager_ = nullptr;
}

// A rewind passes toBody = true so that physics continues from the restored pose; a replay hold
// passes false and moves the transform. Without a live body both end at the transform.
void CorvendNetworkedObject::Apply(const PositionSnapshot& pose, bool toBody) {
  if (toBody && rb_ && engine::EngineObject::IsAlive(rb_.get())) {
    rb_->SetPosition(pose.position);
    rb_->SetRotation(pose.rotation);
    return;
  }
  engine::Transform* t = transform();
  t->SetPosition(pose.position);
  t->SetRotation(pose.rotation);
}

void CorvendNetworkedObject::CaptureSnapshot(int tick, double, bool replay) {
  if (!history_) return;
  // Only live ticks are recorded. A replayed tick reads its record back and never overwrites the
  // path it is held to.
  if (!replay) {
    PositionSnapshot s;
    if (rb_ && engine::EngineObject::IsAlive(rb_.get())) {
      s.position = rb_->position();
      s.rotation = rb_->rotation();
    } else {
      transform()->GetPositionAndRotation(s.position, s.rotation);
    }
    history_->Add(tick, s);
    return;
  }
  // The replayed step may not carry the object off its recorded path.
  const PositionSnapshot s = history_->Get(tick);
  if (history_->Count() == 0 || IsNoEntry(s)) return;
  Apply(s, false);
}

void CorvendNetworkedObject::SetSnapshot(const object::Value& objTick) {
  if (!history_ || !objTick.Is<std::int32_t>()) return;
  if (history_->Count() == 0) return;
  const PositionSnapshot s = history_->Get(objTick.Get<std::int32_t>());
  if (IsNoEntry(s)) return;
  Apply(s, true);
}

void CorvendNetworkedObject::LagCompensationCheck(int, int, double time, double latency, double bufferTime) {
  CorvendSimulationManager* m = Live(manager_);
  if (m == nullptr) return;
  // The client id is unused, so the object rewinds even for a client that owns it. With latency
  // 0.05, buffer 0.1, multiplier 2, send interval 0.04 and no adjustment the rewind is 0.1 + 0.1 +
  // 0.04 = 0.24 s.
  const double rewind = 2 * latency + bufferTime + BufferTimeMultiplier() * 0.5 * netfw::NetworkTime::sendInterval() +
                        static_cast<double>(bufferAdjustment);
  SetSnapshot(object::Value(m->GetNearestTickForUnscaledTime(time - rewind)));
}

// ---- CorvendOfflineRigidbody

void CorvendOfflineRigidbody::Start() {
  rigidbody = engine::Ref<physics::Rigidbody>(GetComponent<physics::Rigidbody>());
  CorvendSimulationManager* m = CorvendSimulationManager::ForScene(sceneObject()->scene());
  if (m == nullptr) return;
  manager_ = object::Ref<CorvendSimulationManager>(m);
  pauseToken_ = m->OnSetPaused.Add([this](bool paused) {
    if (engine::EngineObject::IsAlive(this)) OnPause(paused);
  });
}

void CorvendOfflineRigidbody::OnDestroy() {
  if (CorvendSimulationManager* m = Live(manager_)) m->OnSetPaused.Remove(pauseToken_);
  manager_ = nullptr;
}

void CorvendOfflineRigidbody::OnPause(bool paused) {
  physics::Rigidbody* body = rigidbody.get();
  if (body == nullptr || !engine::EngineObject::IsAlive(body)) return;
  // Pause and resume must alternate: a second pause before the resume would save the frozen body's
  // kinematic flag in place of its own.
  if (paused) {
    kinematicSetting_ = body->isKinematic();
    // Read before the freeze: a kinematic body has no velocity to give back.
    position_ = body->position();
    rotation_ = body->rotation();
    linearVelocity_ = body->velocity();
    angularVelocity_ = body->angularVelocity();
    body->SetIsKinematic(true);
    return;
  }
  // The flag goes back first, because a body takes velocities only once it is dynamic again. One
  // that was kinematic before the pause gets just its pose.
  body->SetIsKinematic(kinematicSetting_);
  body->SetPosition(position_);
  body->SetRotation(rotation_);
  if (!kinematicSetting_) {
    body->SetVelocity(linearVelocity_);
    body->SetAngularVelocity(angularVelocity_);
  }
}

}  // namespace corvend::simulation
