#pragma once
// The sample networked state system: a rigidbody moved by the movement axes and a jump
// key, predicted on its owner, simulated with authority on the server and interpolated
// on observers. It shows what a system supplies: three records, the seven hooks and a
// manager with five transport calls. The state has no diff: CreateDiff and ApplyDiff
// answer null, so every send is a full state.
//
// Wire forms (little-endian, each behind a presence byte: 1 present, 0 none):
//   TestMovementState  position 3f, rotation 4f (x y z w), velocity 3f, angular
//                      velocity 3f, jumpTicksUntil i32, lastProcessedCommand i32,
//                      time f64, tick i32                                   1 + 72
//   TestMovementDiff   baseTick i32, crc32 u32                              1 + 8
//   TestMovementInput  moveDirection 3f, jump u8 (0 or 1), commandNumber i32,
//                      tick i32                                             1 + 21
// Readers refuse other presence and jump bytes and non-finite numbers.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/engine/quaternion.h"
#include "platform/engine/vector.h"
#include "platform/netfw/network_writer.h"
#include "platform/netfw/remote_calls.h"
#include "platform/physics/rigidbody.h"
#include "simulation/networked_state.h"
#include "simulation/networked_state_manager.h"

namespace corvend::simulation {

class TestMovement;
struct TestMovementDiff;
struct TestMovementInput;

struct TestMovementState final : StateSnapshot {
  engine::Vector3 position{0, 0, 0};
  engine::Quaternion rotation{0, 0, 0, 1};
  engine::Vector3 velocity{0, 0, 0};
  engine::Vector3 angularVelocity{0, 0, 0};
  std::int32_t jumpTicksUntil = 0;

  static constexpr float kPositionEpsilonSq = 9.9999994e-11f;
  static constexpr float kRotationDot = 0.999999f;

  std::string ToString() const;
  // Same command, positions within 1e-5 and rotations with a dot above 0.999999;
  // velocities are not compared.
  bool Compare(const NetworkedStateSystemBase* system, const StateSnapshot& other) const override;
  std::shared_ptr<StateDiff> CreateDiff(const StateSnapshot& newer) const override;
  std::shared_ptr<StateSnapshot> ApplyDiff(const StateDiff& diff) const override;
  std::shared_ptr<StateSnapshot> Clone() const override;
};

struct TestMovementDiff final : StateDiff {};

struct TestMovementInput final : InputCommand {
  engine::Vector3 moveDirection{0, 0, 0};
  bool jump = false;

  std::string ToString() const;
  // The copy's tick is 0.
  std::shared_ptr<InputCommand> Clone() const override;
};

// One command's input, from a source other than the keyboard.
struct TestMovementCommandInput {
  engine::Vector3 moveDirection{0, 0, 0};
  bool jump = false;
};

class TestMovement final
    : public NetworkedStateSystem<TestMovement, TestMovementState, TestMovementDiff, TestMovementInput> {
  CORVEND_OBJECT(TestMovement)

 public:
  static constexpr float kSpeed = 5.0f;
  static constexpr float kJumpImpulse = 10.0f;
  static constexpr std::int32_t kJumpCooldownTicks = 10;

  engine::Ref<physics::Rigidbody> rb;
  engine::Vector3 moveVector{0, 0, 0};
  bool jump = false;
  std::int32_t jumpTicksUntil = 0;
  // When set, commands take their input from here (by command number) instead of the
  // keyboard.
  std::function<TestMovementCommandInput(std::int32_t commandNumber)> inputSource;

  void SetMode(NetworkedStateSystemMode mode) override;
  void SetCurrentState(const TestMovementState& state) override;
  std::shared_ptr<TestMovementState> GetCurrentState(std::int32_t commandNumber, std::int32_t tick,
                                                     double time) override;
  std::shared_ptr<TestMovementInput> GetCommand(std::int32_t commandNumber, std::int32_t tick) override;
  void Tick(const TestMovementInput* command, std::int32_t tick, double time, bool replay) override;
  void Interpolate(double delta, const TestMovementState& stateOld, const TestMovementState& stateNew) override;
  void InterpolateReachedState(const TestMovementState& state) override;

 protected:
  void Awake() override;
  void Update() override;
};

class TestNetworkedStateManager final
    : public CorvendNetworkedStateManager<TestMovement, TestMovementState, TestMovementDiff, TestMovementInput> {
  CORVEND_OBJECT(TestNetworkedStateManager)

 public:
  void SendClientInputToServer(const InputPtr& input) override;
  void SendClientSnapshotToServer(const StatePtr& snapshot) override;
  void SendRequestFullSnapshotToServer() override;
  void SendServerSnapshotToClient(netfw::NetworkConnectionToClient& client, const StatePtr& snapshot) override;
  void SendServerDiffToClient(netfw::NetworkConnectionToClient& client, const DiffPtr& diff) override;

  // Remote-call bodies.
  void RpcClientInputToServer(std::shared_ptr<TestMovementInput> input);
  void RpcClientSnapshotToServer(std::shared_ptr<TestMovementState> snapshot);
  void CmdClientRequestFullSnapshot(netfw::NetworkConnectionToClient* sender);
  void RpcServerSnapshotToClient(std::shared_ptr<TestMovementState> snapshot);
  void RpcServerDiffToClient(std::shared_ptr<TestMovementDiff> diff);
};

// Codecs of the three records (null = presence byte 0).
void WriteTestMovementState(netfw::NetworkWriter& w, const std::shared_ptr<TestMovementState>& s);
std::shared_ptr<TestMovementState> ReadTestMovementState(netfw::NetworkReader& r);
void WriteTestMovementDiff(netfw::NetworkWriter& w, const std::shared_ptr<TestMovementDiff>& d);
std::shared_ptr<TestMovementDiff> ReadTestMovementDiff(netfw::NetworkReader& r);
void WriteTestMovementInput(netfw::NetworkWriter& w, const std::shared_ptr<TestMovementInput>& i);
std::shared_ptr<TestMovementInput> ReadTestMovementInput(netfw::NetworkReader& r);
// Registers the three codecs with the framework; idempotent.
void RegisterTestMovementCodecs();

}  // namespace corvend::simulation
