/*
 * A sample of networked movement on a rigidbody, with the messages that carry it between client
 * and server. Update gathers keyboard input, GetCommand turns it into a numbered command, Tick
 * applies the command to the body, and GetCurrentState records the outcome, which SetCurrentState
 * can put back before a replay. The manager half sends inputs, states and diffs as remote calls,
 * and each handler checks that it runs on the proper side before it raises an event. The codecs
 * put a presence byte ahead of the content, so a null pointer can travel too.
 */
#include "simulation/test_movement.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>

#include "platform/engine/debug.h"
#include "platform/engine/input/legacy_input.h"
#include "platform/engine/mathf.h"
#include "platform/engine/scene_object.h"

namespace corvend::simulation {

namespace {

// Must match the namespace and name under which the manager is registered in
// simulation_registration.cpp.
constexpr const char* kManagerType = "Code.Simulation.TestNetworkedStateManager";
// Input shorter than this counts as no input, which avoids dividing by a length close to zero when
// normalizing.
constexpr float kZeroLength = 1e-5f;

}  // namespace

// ---- records

std::string TestMovementState::ToString() const {
  return fmt::format("lastcmd: {} pos: {} rot: {} vel: {} angVel: {} tick: {}", lastProcessedCommand,
                     position.ToString(), rotation.ToString(), velocity.ToString(), angularVelocity.ToString(), tick);
}

// Decides whether a predicted state agrees with another one. Only the command number, position and
// rotation count; velocities and the jump cooldown are not looked at.
bool TestMovementState::Compare(const NetworkedStateSystemBase*, const StateSnapshot& other) const {
  // A snapshot of another type gives null here and so counts as different, not as an error.
  const auto* o = dynamic_cast<const TestMovementState*>(&other);
  if (o == nullptr || o->lastProcessedCommand != lastProcessedCommand) return false;
  // Compares squared lengths, which saves a square root. Written as a negated "less than", the
  // test also treats a NaN distance as a mismatch.
  if (!((position - o->position).sqrMagnitude() < kPositionEpsilonSq)) return false;
  // For unit quaternions the dot product is 1 when they are equal and falls as they turn apart, so
  // a larger value means a closer match.
  return engine::Quaternion::Dot(rotation, o->rotation) > kRotationDot;
}

// No diff is defined for the sample: the manager sends full states.
std::shared_ptr<StateDiff> TestMovementState::CreateDiff(const StateSnapshot&) const { return nullptr; }
std::shared_ptr<StateSnapshot> TestMovementState::ApplyDiff(const StateDiff&) const { return nullptr; }

// The copy constructor takes over all fields, so changes to the copy leave the stored snapshot
// alone.
std::shared_ptr<StateSnapshot> TestMovementState::Clone() const { return std::make_shared<TestMovementState>(*this); }

std::string TestMovementInput::ToString() const {
  return fmt::format("cmd: {} mov: {}", commandNumber, moveDirection.ToString());
}

std::shared_ptr<InputCommand> TestMovementInput::Clone() const {
  auto copy = std::make_shared<TestMovementInput>();
  copy->commandNumber = commandNumber;
  copy->moveDirection = moveDirection;
  copy->jump = jump;
  return copy;
}

// ---- the state system

void TestMovement::Awake() { rb = engine::Ref<physics::Rigidbody>(GetComponent<physics::Rigidbody>()); }

// Samples the keyboard once per frame. When inputSource is set, it supplies the commands instead
// and the keyboard is left unread.
void TestMovement::Update() {
  if (inputSource) return;
  const float h = engine::Input::GetAxisRaw("Horizontal"), v = engine::Input::GetAxisRaw("Vertical");
  const engine::Vector3 raw{h, 0, v};
  // Normalizing keeps diagonals from being faster: both axes at 1 give a length of about 1.41,
  // which becomes roughly (0.71, 0, 0.71).
  moveVector = raw.magnitude() <= kZeroLength ? engine::Vector3{0, 0, 0} : raw.normalized();
  // Only ever sets the flag. Frames and ticks do not run in step, so a press has to last until
  // GetCommand picks it up.
  if (engine::Input::GetKey(engine::Key::Space)) jump = true;
}

void TestMovement::SetMode(NetworkedStateSystemMode m) {
  if (m != NetworkedStateSystemMode::Input && m != NetworkedStateSystemMode::Authority &&
      m != NetworkedStateSystemMode::Observer)
    return;
  physics::Rigidbody* body = rb.get();
  if (body == nullptr) return;
  // An observer's body is moved by Interpolate, so it is kinematic to keep forces and gravity from
  // pulling against that. The other two modes simulate the body.
  body->SetIsKinematic(m == NetworkedStateSystemMode::Observer);
  body->SetInterpolation(physics::RigidbodyInterpolation::Interpolate);
  body->SetCollisionDetectionMode(physics::CollisionDetectionMode::ContinuousDynamic);
}

void TestMovement::SetCurrentState(const TestMovementState& state) {
  // Restored ahead of the body check, since a replay must start from the cooldown of that time or
  // it would allow jumps at different ticks.
  jumpTicksUntil = state.jumpTicksUntil;
  physics::Rigidbody* body = rb.get();
  if (body == nullptr) return;
  body->SetPosition(state.position);
  body->SetRotation(state.rotation);
  // A kinematic body is not driven by velocity, so these are set only on a simulated one.
  if (!body->isKinematic()) {
    body->SetVelocity(state.velocity);
    body->SetAngularVelocity(state.angularVelocity);
  }
}

// Without a body the pose and velocities keep the record's defaults, but the numbering and
// cooldown are still filled in.
std::shared_ptr<TestMovementState> TestMovement::GetCurrentState(std::int32_t commandNumber, std::int32_t tick,
                                                                 double time) {
  auto s = std::make_shared<TestMovementState>();
  if (physics::Rigidbody* body = rb.get()) {
    s->position = body->position();
    s->rotation = body->rotation();
    s->velocity = body->velocity();
    s->angularVelocity = body->angularVelocity();
  }
  s->lastProcessedCommand = commandNumber;
  s->tick = tick;
  s->time = time;
  s->jumpTicksUntil = jumpTicksUntil;
  return s;
}

std::shared_ptr<TestMovementInput> TestMovement::GetCommand(std::int32_t commandNumber, std::int32_t tick) {
  auto c = std::make_shared<TestMovementInput>();
  c->commandNumber = commandNumber;
  c->tick = tick;
  // The source is asked by command number and its answer is used as it is. The keyboard's
  // moveVector and jump flag stay untouched on this path.
  if (inputSource) {
    const TestMovementCommandInput in = inputSource(commandNumber);
    c->moveDirection = in.moveDirection;
    c->jump = in.jump;
    return c;
  }
  c->moveDirection = moveVector;
  c->jump = jump;
  // Consumes the press, so one press gives one command with a jump unless Update sees the key down
  // again.
  jump = false;
  return c;
}

void TestMovement::Tick(const TestMovementInput* command, std::int32_t, double, bool) {
  // With no command the tick changes nothing: the body keeps its velocity and the cooldown does
  // not count down.
  if (command == nullptr) return;
  physics::Rigidbody* body = rb.get();
  if (body == nullptr) return;
  const engine::Vector3 v = body->velocity();
  // Replaces the horizontal velocity outright but keeps y, so that falling and jumping carry on
  // across ticks.
  body->SetVelocity({command->moveDirection.x * kSpeed, v.y, command->moveDirection.z * kSpeed});
  if (command->jump && jumpTicksUntil == 0) {
    body->AddForce({0, kJumpImpulse, 0}, physics::ForceMode::Impulse);
    jumpTicksUntil = kJumpCooldownTicks;
  }
  // Runs in the jump's own tick as well. With a cooldown of 10, a jump at tick 0 leaves 9, tick 9
  // brings it to 0, and tick 10 is the first that can jump again.
  if (jumpTicksUntil >= 1) --jumpTicksUntil;
}

void TestMovement::Interpolate(double delta, const TestMovementState& stateOld, const TestMovementState& stateNew) {
  physics::Rigidbody* body = rb.get();
  if (body == nullptr) return;
  // Clamping keeps the body between the two states. With t at 0.25, x going from 2 to 6 gives 3.
  const float t = engine::Mathf::Clamp01(static_cast<float>(delta));
  body->SetPosition(stateOld.position + (stateNew.position - stateOld.position) * t);
  body->SetRotation(engine::Quaternion::Lerp(stateOld.rotation, stateNew.rotation, t));
}

void TestMovement::InterpolateReachedState(const TestMovementState&) {}

// ---- the manager's transport

namespace {

using M = TestNetworkedStateManager;
// This and the four functions below build their call object on first use and then return the same
// one. Unreliable delivery means that an input can be lost, so the receiver can't count on getting
// each number.
const netfw::Command<M, std::shared_ptr<TestMovementInput>>& InputCall() {
  static const netfw::Command<M, std::shared_ptr<TestMovementInput>> call(
      kManagerType, "RpcClientInputToServer", &M::RpcClientInputToServer, false, netfw::Channel::Unreliable);
  return call;
}
const netfw::Command<M, std::shared_ptr<TestMovementState>>& StateCall() {
  static const netfw::Command<M, std::shared_ptr<TestMovementState>> call(
      kManagerType, "RpcClientSnapshotToServer", &M::RpcClientSnapshotToServer, false, netfw::Channel::Unreliable);
  return call;
}
// Sent reliably, unlike the other four calls, so a request is not simply lost on the way.
const netfw::Command<M>& FullStateRequestCall() {
  static const netfw::Command<M> call(kManagerType, "CmdClientRequestFullSnapshot", &M::CmdClientRequestFullSnapshot,
                                      true, netfw::Channel::Reliable);
  return call;
}
const netfw::TargetRpc<M, std::shared_ptr<TestMovementState>>& ServerStateCall() {
  static const netfw::TargetRpc<M, std::shared_ptr<TestMovementState>> call(
      kManagerType, "RpcServerSnapshotToClient", &M::RpcServerSnapshotToClient, netfw::Channel::Unreliable);
  return call;
}
const netfw::TargetRpc<M, std::shared_ptr<TestMovementDiff>>& ServerDiffCall() {
  static const netfw::TargetRpc<M, std::shared_ptr<TestMovementDiff>> call(
      kManagerType, "RpcServerDiffToClient", &M::RpcServerDiffToClient, netfw::Channel::Unreliable);
  return call;
}

// Where a call may be handled: server calls where a server is active, client calls
// where a client is.
bool Accepts(const M& m, bool toServer, const char* call) {
  if (toServer ? m.isServer() : m.isClient()) return true;
  engine::Debug::LogError(fmt::format("{} arrived where no {} is active; dropped", call, toServer ? "server" : "client"),
                          &m);
  return false;
}

}  // namespace

void TestNetworkedStateManager::SendClientInputToServer(const InputPtr& input) { InputCall().Send(*this, input); }
void TestNetworkedStateManager::SendClientSnapshotToServer(const StatePtr& snapshot) {
  StateCall().Send(*this, snapshot);
}
void TestNetworkedStateManager::SendRequestFullSnapshotToServer() { FullStateRequestCall().Send(*this); }
void TestNetworkedStateManager::SendServerSnapshotToClient(netfw::NetworkConnectionToClient& client,
                                                           const StatePtr& snapshot) {
  ServerStateCall().Send(*this, &client, snapshot);
}
void TestNetworkedStateManager::SendServerDiffToClient(netfw::NetworkConnectionToClient& client, const DiffPtr& diff) {
  ServerDiffCall().Send(*this, &client, diff);
}

void TestNetworkedStateManager::RpcClientInputToServer(std::shared_ptr<TestMovementInput> input) {
  if (Accepts(*this, true, "RpcClientInputToServer")) OnServerReceiveInput.Raise(input);
}
void TestNetworkedStateManager::RpcClientSnapshotToServer(std::shared_ptr<TestMovementState> snapshot) {
  if (Accepts(*this, true, "RpcClientSnapshotToServer")) OnServerReceiveSnapshot.Raise(snapshot);
}
void TestNetworkedStateManager::CmdClientRequestFullSnapshot(netfw::NetworkConnectionToClient* sender) {
  // The request is answered to a particular connection, so one without a sender is dropped.
  if (!Accepts(*this, true, "CmdClientRequestFullSnapshot") || sender == nullptr) return;
  OnServerReceiveFullSnapshotRequest.Raise(sender->connectionId());
}
void TestNetworkedStateManager::RpcServerSnapshotToClient(std::shared_ptr<TestMovementState> snapshot) {
  if (Accepts(*this, false, "RpcServerSnapshotToClient")) OnClientReceiveSnapshot.Raise(snapshot);
}
void TestNetworkedStateManager::RpcServerDiffToClient(std::shared_ptr<TestMovementDiff> diff) {
  if (Accepts(*this, false, "RpcServerDiffToClient")) OnClientReceiveDiff.Raise(diff);
}

// ---- codecs

namespace {

// Byte 0 stands for null and 1 for a value that follows. Another byte, such as 2, is reported
// through Fail.
bool ReadPresence(netfw::NetworkReader& r, const char* type) {
  const std::uint8_t p = r.ReadByte();
  if (p > 1) r.Fail(type, fmt::format("presence byte {} (expected 0 or 1)", p));
  return p == 1;
}

// Keeps NaN and infinity out of the records, since they would go on into the body's position and
// velocity.
float FiniteFloat(netfw::NetworkReader& r, const char* type) {
  const float v = r.ReadFloat();
  if (!std::isfinite(v)) r.Fail(type, "a number that is not finite");
  return v;
}

engine::Vector3 FiniteVector3(netfw::NetworkReader& r, const char* type) {
  // Declarators in one statement are evaluated left to right, so the components are read in the
  // order x, y, z.
  const float x = FiniteFloat(r, type), y = FiniteFloat(r, type), z = FiniteFloat(r, type);
  return {x, y, z};
}

}  // namespace

// The order of the writes is the wire format. ReadTestMovementState has to read the same fields in
// the same order, so change both together.
void WriteTestMovementState(netfw::NetworkWriter& w, const std::shared_ptr<TestMovementState>& s) {
  w.WriteByte(s ? 1 : 0);
  if (!s) return;
  w.WriteVector3(s->position);
  w.WriteQuaternion(s->rotation);
  w.WriteVector3(s->velocity);
  w.WriteVector3(s->angularVelocity);
  w.WriteInt32(s->jumpTicksUntil);
  w.WriteInt32(s->lastProcessedCommand);
  w.WriteDouble(s->time);
  w.WriteInt32(s->tick);
}

std::shared_ptr<TestMovementState> ReadTestMovementState(netfw::NetworkReader& r) {
  constexpr const char* kType = "TestMovementState";
  if (!ReadPresence(r, kType)) return nullptr;
  auto s = std::make_shared<TestMovementState>();
  s->position = FiniteVector3(r, kType);
  // Read one by one so each can be checked, which relies on WriteQuaternion writing x, y, z, w.
  s->rotation.x = FiniteFloat(r, kType);
  s->rotation.y = FiniteFloat(r, kType);
  s->rotation.z = FiniteFloat(r, kType);
  s->rotation.w = FiniteFloat(r, kType);
  s->velocity = FiniteVector3(r, kType);
  s->angularVelocity = FiniteVector3(r, kType);
  s->jumpTicksUntil = r.ReadInt32();
  s->lastProcessedCommand = r.ReadInt32();
  s->time = r.ReadDouble();
  if (!std::isfinite(s->time)) r.Fail(kType, "a time that is not finite");
  s->tick = r.ReadInt32();
  return s;
}

void WriteTestMovementDiff(netfw::NetworkWriter& w, const std::shared_ptr<TestMovementDiff>& d) {
  w.WriteByte(d ? 1 : 0);
  if (!d) return;
  w.WriteInt32(d->baseTick);
  w.WriteUInt32(d->crc32);
}

std::shared_ptr<TestMovementDiff> ReadTestMovementDiff(netfw::NetworkReader& r) {
  if (!ReadPresence(r, "TestMovementDiff")) return nullptr;
  auto d = std::make_shared<TestMovementDiff>();
  d->baseTick = r.ReadInt32();
  d->crc32 = r.ReadUInt32();
  return d;
}

void WriteTestMovementInput(netfw::NetworkWriter& w, const std::shared_ptr<TestMovementInput>& i) {
  w.WriteByte(i ? 1 : 0);
  if (!i) return;
  w.WriteVector3(i->moveDirection);
  w.WriteByte(i->jump ? 1 : 0);
  w.WriteInt32(i->commandNumber);
  w.WriteInt32(i->tick);
}

std::shared_ptr<TestMovementInput> ReadTestMovementInput(netfw::NetworkReader& r) {
  constexpr const char* kType = "TestMovementInput";
  if (!ReadPresence(r, kType)) return nullptr;
  auto i = std::make_shared<TestMovementInput>();
  i->moveDirection = FiniteVector3(r, kType);
  // Read as a byte and checked, so only the two values the writer produces, 0 and 1, are accepted.
  const std::uint8_t jump = r.ReadByte();
  if (jump > 1) r.Fail(kType, fmt::format("jump byte {} (expected 0 or 1)", jump));
  i->jump = jump == 1;
  i->commandNumber = r.ReadInt32();
  i->tick = r.ReadInt32();
  return i;
}

void RegisterTestMovementCodecs() {
  static std::once_flag once;
  // Runs the block once per process, even when several threads arrive together; the others wait
  // until it is done.
  std::call_once(once, [] {
    netfw::RegisterCodec<std::shared_ptr<TestMovementState>>("Code.Simulation.TestMovementState",
                                                             &WriteTestMovementState, &ReadTestMovementState, 1);
    netfw::RegisterCodec<std::shared_ptr<TestMovementDiff>>("Code.Simulation.TestMovementDiff",
                                                            &WriteTestMovementDiff, &ReadTestMovementDiff, 1);
    netfw::RegisterCodec<std::shared_ptr<TestMovementInput>>("Code.Simulation.TestMovementInput",
                                                             &WriteTestMovementInput, &ReadTestMovementInput, 1);
    // The remote calls are registered with the codecs they carry.
    InputCall();
    StateCall();
    FullStateRequestCall();
    ServerStateCall();
    ServerDiffCall();
  });
}

}  // namespace corvend::simulation
