#pragma once
// Two components that take objects no state system predicts into rollback and lag
// compensation:
// - CorvendNetworkedObject records its pose every tick, goes back to a recorded pose when
//   the manager rewinds, holds to its recorded path during a replay and rewinds for a
//   lag-compensation check by the requesting client's latency;
// - CorvendOfflineRigidbody keeps a local body out of replays: frozen while a replay runs,
//   then given back exactly the pose and velocities it had.
// Both use the manager of their scene's physics world. Main thread only.

#include <cstdint>

#include "platform/engine/component.h"
#include "platform/object/event.h"
#include "platform/object/value.h"
#include "platform/physics/rigidbody.h"
#include "simulation/history.h"

namespace corvend::simulation {

class CorvendSimulationManager;

// A recorded pose; the all-zero record means no entry.
struct PositionSnapshot {
  engine::Vector3 position{0, 0, 0};
  engine::Quaternion rotation{0, 0, 0, 0};
};

class CorvendNetworkedObject final : public engine::Behaviour {
  CORVEND_OBJECT(CorvendNetworkedObject)

 public:
  static constexpr float kHistorySeconds = 1.0f;

  // Extra seconds added to this object's lag-compensation rewind.
  float bufferAdjustment = 0;

  const History<PositionSnapshot>* history() const { return history_.get(); }
  physics::Rigidbody* rb() const { return rb_.get(); }

  void CaptureSnapshot(int tick, double time, bool replay);
  // A value that is not a 32-bit integer is ignored.
  void SetSnapshot(const object::Value& objTick);
  void LagCompensationCheck(int clientId, int tick, double time, double latency, double bufferTime);

 protected:
  void Start() override;
  void OnDestroy() override;

 private:
  void Apply(const PositionSnapshot& pose, bool toBody);

  std::unique_ptr<History<PositionSnapshot>> history_;
  engine::Ref<physics::Rigidbody> rb_;
  object::Ref<CorvendSimulationManager> manager_;
  object::EventToken captureToken_ = 0, setToken_ = 0, checkToken_ = 0;
};

class CorvendOfflineRigidbody final : public engine::Behaviour {
  CORVEND_OBJECT(CorvendOfflineRigidbody)

 public:
  engine::Ref<physics::Rigidbody> rigidbody;

  void OnPause(bool paused);

 protected:
  void Start() override;
  void OnDestroy() override;

 private:
  bool kinematicSetting_ = false;
  engine::Vector3 position_{0, 0, 0};
  engine::Quaternion rotation_{0, 0, 0, 1};
  engine::Vector3 linearVelocity_{0, 0, 0};
  engine::Vector3 angularVelocity_{0, 0, 0};
  object::Ref<CorvendSimulationManager> manager_;
  object::EventToken pauseToken_ = 0;
};

}  // namespace corvend::simulation
