// CharacterMovement's script members, its synchronised starting look vector, the
// resimulation operations and the eleven remote calls.
//
// A request that the simulating peer must carry out is forwarded when this peer is a
// server observing the character (its owner simulates it with authority).

#include <fmt/format.h>

#include <cmath>
#include <mutex>

#include "platform/engine/debug.h"
#include "platform/engine/mathf.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/netfw/remote_calls.h"
#include "simulation/character/character_movement.h"
#include "simulation/networked_state_manager.h"

namespace corvend::simulation {

namespace {

using engine::Vector3;
using M = CharacterMovement;

// Both constants are shared by the whole file: kType is the type name under which each remote call
// is built, and kZeroLength is the length up to which Normalised treats a vector as having no
// direction.
constexpr const char* kType = "Code.Simulation.CharacterMovement";
constexpr float kZeroLength = 1e-5f;

// Returns a unit vector, or exactly zero when the input is at most 1e-5 long, so a zero look
// vector stays zero instead of being divided by its length. A NaN length fails the comparison and
// passes through, which is why callers check for finite values first.
Vector3 Normalised(const Vector3& v) { return v.magnitude() <= kZeroLength ? Vector3(0, 0, 0) : v.normalized(); }

bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Scripts may pass anything; a vector that is not finite would poison the body.
bool Refuse(const Vector3& v, const char* member, const M* self) {
  // The result reads as "refused": true means the caller must return without touching any state.
  // The warning names the script member, while the Rpc handlers use Finite directly and drop bad
  // vectors silently.
  if (Finite(v)) return false;
  engine::Debug::LogWarning(fmt::format("CharacterMovement.{}: the vector is not finite; ignored.", member), self);
  return true;
}

// Pairs each call name with the member that runs when the call arrives. Commands travel from
// client to server, ClientRpc calls from the server to clients, and TargetRpc calls from the
// server to one connection. The public setters below send through these same objects.
struct Calls {
  netfw::Command<M, Vector3> cAuthJumped{kType, "CAuthJumpedEvent", &M::CAuthJumpedEvent};
  netfw::Command<M, Vector3> cAuthImpact{kType, "CAuthImpactEvent", &M::CAuthImpactEvent};
  netfw::ClientRpc<M, Vector3> sAuthJumped{kType, "SAuthJumpedEvent", &M::SAuthJumpedEvent, false};
  netfw::ClientRpc<M, Vector3> sAuthImpact{kType, "SAuthImpactEvent", &M::SAuthImpactEvent, false};
  netfw::TargetRpc<M, Vector3> setImpulse{kType, "RpcSetImpulse", &M::RpcSetImpulse};
  netfw::TargetRpc<M, Vector3> addImpulse{kType, "RpcAddImpulse", &M::RpcAddImpulse};
  netfw::TargetRpc<M, Vector3> velocity{kType, "RpcVelocity", &M::RpcVelocity};
  netfw::TargetRpc<M, Vector3> teleport{kType, "RpcTeleport", &M::RpcTeleport};
  netfw::TargetRpc<M, Vector3> setLookVector{kType, "RpcSetLookVector", &M::RpcSetLookVector};
  netfw::TargetRpc<M, Vector3, Vector3> teleportAndLook{kType, "RpcTeleportAndLook", &M::RpcTeleportAndLook};
  netfw::TargetRpc<M, bool> setFlying{kType, "RpcSetFlying", &M::RpcSetFlying};
};

const Calls& TheCalls() {
  // A function-local static is built once, on first use, and C++ makes that initialisation
  // thread-safe.
  static const Calls calls;
  return calls;
}

// Server calls where a server is active, client calls where a client is.
bool Accepts(const M& m, bool toServer, const char* call) {
  // On a peer that is both server and client, calls in either direction pass. Otherwise a call
  // arriving on the wrong side is logged as an error, and the false result stops the handler
  // before it changes anything.
  if (toServer ? m.isServer() : m.isClient()) return true;
  engine::Debug::LogError(fmt::format("{} arrived where no {} is active; dropped", call, toServer ? "server" : "client"),
                          &m);
  return false;
}

// The current simulation tick of the character's world.
std::int32_t WorldTick(const M& m) {
  CorvendSimulationManager* sim = CorvendSimulationManager::ForScene(m.sceneObject()->scene());
  return sim ? sim->tick : 0;
}

}  // namespace

// Builds the call table up front. A peer that only receives would otherwise never reach
// TheCalls(), since the other uses are all on sending paths. Repeated calls do nothing.
void CharacterMovement::RegisterRemoteCalls() {
  static std::once_flag once;
  std::call_once(once, [] { TheCalls(); });
}

// ---- script events

void CharacterMovement::ForwardToScripts() {
  using object::Value;
  // Boxing happens only while a script listens.
  stateChanged += [this](CharacterState st) {
    // The handler count is checked at the time of each event, not at subscription, so a script may
    // connect or disconnect later. Enums cross to scripts as 32-bit integers. The handlers below
    // follow the same pattern, and running this method twice would subscribe them twice.
    if (ScriptStateChanged.HandlerCount() != 0) ScriptStateChanged.Raise(Value(static_cast<std::int32_t>(st)));
  };
  OnSetMode += [this](NetworkedStateSystemMode m) {
    if (ScriptOnSetMode.HandlerCount() != 0) ScriptOnSetMode.Raise(Value(static_cast<std::int32_t>(m)));
  };
  OnCreateCommand += [this](std::int32_t n) {
    if (ScriptOnCreateCommand.HandlerCount() != 0) ScriptOnCreateCommand.Raise(Value(n));
  };
  OnProcessCommand += [this](const CharacterInputData& c, const CharacterSnapshotData& st, bool replay) {
    if (ScriptOnProcessCommand.HandlerCount() != 0) ScriptOnProcessCommand.Raise(Value(c), Value(st), Value(replay));
  };
  OnProcessedCommand += [this](const CharacterInputData& c, const CharacterSnapshotData& st, bool replay) {
    if (ScriptOnProcessedCommand.HandlerCount() != 0) ScriptOnProcessedCommand.Raise(Value(c), Value(st), Value(replay));
  };
  OnSetSnapshot += [this](const CharacterSnapshotData& st) {
    if (ScriptOnSetSnapshot.HandlerCount() != 0) ScriptOnSetSnapshot.Raise(Value(st));
  };
  OnCaptureSnapshot += [this](std::int32_t n, std::int32_t tick) {
    if (ScriptOnCaptureSnapshot.HandlerCount() != 0) ScriptOnCaptureSnapshot.Raise(Value(n), Value(tick));
  };
  OnInterpolateState += [this](const CharacterSnapshotData& a, const CharacterSnapshotData& b, double delta) {
    if (ScriptOnInterpolateState.HandlerCount() != 0) ScriptOnInterpolateState.Raise(Value(a), Value(b), Value(delta));
  };
  OnInterpolateReachedState += [this](const CharacterSnapshotData& st) {
    if (ScriptOnInterpolateReachedState.HandlerCount() != 0) ScriptOnInterpolateReachedState.Raise(Value(st));
  };
  OnCompareSnapshots += [this](const CharacterSnapshotData& a, const CharacterSnapshotData& b) {
    if (ScriptOnCompareSnapshots.HandlerCount() != 0) ScriptOnCompareSnapshots.Raise(Value(a), Value(b));
  };
  OnMoveDirectionChanged += [this](Vector3 v) {
    if (ScriptOnMoveDirectionChanged.HandlerCount() != 0) ScriptOnMoveDirectionChanged.Raise(Value(v));
  };
  OnNewLookVector += [this](Vector3 v) {
    if (ScriptOnNewLookVector.HandlerCount() != 0) ScriptOnNewLookVector.Raise(Value(v));
  };
  OnJumped += [this](Vector3 v) {
    if (ScriptOnJumped.HandlerCount() != 0) ScriptOnJumped.Raise(Value(v));
  };
  OnImpactWithGround += [this](Vector3 v, const physics::RaycastHit& hit) {
    if (ScriptOnImpactWithGround.HandlerCount() != 0) ScriptOnImpactWithGround.Raise(Value(v), Value(hit));
  };
}

// ---- the synchronised starting look vector (bit 0)

void CharacterMovement::SetStartingLookVector(const Vector3& v) {
  if (Refuse(v, "startingLookVector", this)) return;
  // The last argument is the dirty mask: 1 is bit 0, the bit that SerializeSyncVars claims for
  // this field. The two must stay in step if synchronised fields are added.
  SetSyncVar(startingLookVector, v, 1);
}

void CharacterMovement::SerializeSyncVars(netfw::SyncWriter& w) {
  // The base class goes first here and in DeserializeSyncVars, because bits are handed out in call
  // order. A different order on one side would make the reader attach bytes to the wrong field.
  NetworkBehaviour::SerializeSyncVars(w);
  const std::uint64_t bit = w.NextBit();
  if (w.Includes(bit)) w.writer().WriteVector3(startingLookVector);
}

void CharacterMovement::DeserializeSyncVars(netfw::SyncReader& r) {
  NetworkBehaviour::DeserializeSyncVars(r);
  const std::uint64_t bit = r.NextBit();
  if (!r.Includes(bit)) return;
  // The vector is read before it is checked, so its bytes are consumed even when the value is
  // rejected and later fields still start at the right place. A rejected value leaves the old
  // vector standing.
  const Vector3 v = r.reader().ReadVector3();
  if (Finite(v)) startingLookVector = v;
}

// The starting vector is stored as given and normalised only when it becomes the live look vector.
// An unset, zero starting vector therefore gives a zero lookVector.
void CharacterMovement::OnStartServer() { lookVector = Normalised(startingLookVector); }
void CharacterMovement::OnStartClient() { lookVector = Normalised(startingLookVector); }

// ---- input and look

void CharacterMovement::SetMoveInput(const Vector3& moveDirIn, bool jump, bool sprinting, bool crouch,
                                     std::int32_t moveDirModeInt) {
  if (Refuse(moveDirIn, "SetMoveInput", this)) return;
  Vector3 moveDir = moveDirIn;
  // Only vectors longer than 1 are shortened, so partial input keeps its strength: (3, 0, 4) has
  // length 5 and becomes (0.6, 0, 0.8), while (0.5, 0, 0) stays as it is.
  if (moveDir.sqrMagnitude() > 1) moveDir = moveDir / moveDir.magnitude();
  switch (moveDirModeInt) {
    case static_cast<std::int32_t>(MoveDirectionMode::World):
      moveDirInput = moveDir;
      break;
    case static_cast<std::int32_t>(MoveDirectionMode::Character):
      // The direction is taken as local to the character and turned into world space, so
      // moveDirInput holds a world direction in all three modes. Without a transform it is used
      // unrotated.
      moveDirInput = corvendTransform ? corvendTransform->TransformDirection(moveDir) : moveDir;
      break;
    case static_cast<std::int32_t>(MoveDirectionMode::Camera): {
      float yaw = 0;
      if (_cameraTransform) {
        const Vector3 f = _cameraTransform->forward();
        // Dropping y keeps the camera's pitch from tilting or shortening the movement. A camera
        // looking straight up or down flattens to zero, and atan2(0, 0) then gives yaw 0, the same
        // as having no camera.
        const Vector3 flat = Normalised(Vector3(f.x, 0, f.z));
        yaw = std::atan2(flat.x, flat.z);
      }
      // 57.29578 converts radians to degrees for AngleAxis. With the camera along +x, flat is (1,
      // 0, 0), atan2(1, 0) is 90°, and an input of (0, 0, 1) becomes (1, 0, 0).
      moveDirInput = engine::Quaternion::AngleAxis(yaw * 57.29578f, Vector3::up) * moveDir;
      break;
    }
    default:
      // An unknown mode leaves the previous moveDirInput in force, but the flags below are still
      // stored, so a jump sent with a bad mode is not lost.
      engine::Debug::LogWarning(fmt::format("Unknown move direction input: {}", moveDirModeInt), this);
      break;
  }
  crouchInput = crouch;
  jumpInput = jump;
  sprintInput = sprinting;
  // Only camera-relative input asks SetLookVectorToMoveDir to turn gradually; the other modes make
  // it face the new direction at once.
  _smoothLookVector = moveDirModeInt == static_cast<std::int32_t>(MoveDirectionMode::Camera);
}

void CharacterMovement::SetLookVector(const Vector3& v) {
  if (Refuse(v, "SetLookVector", this)) return;
  const Vector3 n = Normalised(v);
  if (mode == NetworkedStateSystemMode::Observer) return;
  // On an authority that is not also a client, GetLookVector reads the snapshot rather than
  // lookVector, so both must be written or a script would read back the old value. An observer has
  // already returned without a change, as its look comes from elsewhere.
  if (mode == NetworkedStateSystemMode::Authority && !isClient()) currentMoveSnapshot.lookVector = n;
  lookVector = n;
}

void CharacterMovement::SetLookVectorAndNotifyLuau(const Vector3& v) {
  if (Refuse(v, "SetLookVectorAndNotifyLuau", this)) return;
  // Listeners get the vector as passed in, before normalising: for (0, 0, 2) the event carries (0,
  // 0, 2) while (0, 0, 1) is stored. The event is raised first, and also on an observer, where
  // SetLookVector then stores nothing.
  OnNewLookVector.Raise(v);
  SetLookVector(v);
}

void CharacterMovement::SetLookVectorToMoveDir() {
  // The threshold is kZeroLength squared, about 1e-10, compared with a squared length. With no
  // movement input the character keeps its current facing instead of getting a zero look vector.
  if (mode == NetworkedStateSystemMode::Observer || moveDirInput.sqrMagnitude() < 9.9999994e-11f) return;
  const Vector3 target = Normalised(moveDirInput);
  if (mode == NetworkedStateSystemMode::Authority && !isClient()) {
    lookVector = target;
    currentMoveSnapshot.lookVector = target;
    return;
  }
  if (_smoothLookVector && corvendTransform) {
    // Starts from the direction currently shown, not from lookVector, and turns by at most one
    // frame's angle. The factor 0.017453292 turns degrees into radians: a speed of 360 with a 0.01
    // s frame allows 3.6°, about 0.063 radians. The step limits the turn, so it does not overshoot
    // the target.
    lookVector = Vector3::RotateTowards(corvendTransform->forward(), target,
                                        smoothedRotationSpeed * 0.017453292f * engine::Time::deltaTime(), 0.0f);
    return;
  }
  lookVector = target;
}

Vector3 CharacterMovement::GetLookVector() const {
  // A client or a peer producing input has the freshest value in lookVector. Elsewhere the
  // snapshot holds the look the simulation is using.
  if (mode == NetworkedStateSystemMode::Input || isClient()) return lookVector;
  return currentMoveSnapshot.lookVector;
}

// ---- movement control

void CharacterMovement::SetFlying(bool flyModeEnabled) {
  // The pattern shared by the setters below: a forwarding server sends the request and changes
  // nothing itself. The owner's Rpc handler calls the same setter, which does not forward there
  // and so applies the value.
  if (ForwardsToOwner()) {
    TheCalls().setFlying.Send(*this, nullptr, flyModeEnabled);
    return;
  }
  currentMoveSnapshot.isFlying = flyModeEnabled;
}

void CharacterMovement::SetDebugFlying(bool flying) {
  if (movementSettings && movementSettings->allowDebugFlying) SetFlying(flying);
}

void CharacterMovement::AddImpulse(const Vector3& impulse) {
  if (Refuse(impulse, "AddImpulse", this)) return;
  // Forwarding has to come before the addition. Falling through to SetImpulse on a forwarding
  // server would send this peer's own sum as a replacement and overwrite what the owner has
  // pending.
  if (ForwardsToOwner()) {
    TheCalls().addImpulse.Send(*this, nullptr, impulse);
    return;
  }
  // Impulses given before the next tick add up: (2, 0, 0) then (0, 0, 3) leaves (2, 0, 3) pending.
  // SetImpulse checks the sum again, so an overflow to infinity is refused and the earlier impulse
  // stays.
  SetImpulse(pendingImpulse + impulse);
}

void CharacterMovement::SetImpulse(const Vector3& impulse) {
  if (Refuse(impulse, "SetImpulse", this)) return;
  if (ForwardsToOwner()) {
    TheCalls().setImpulse.Send(*this, nullptr, impulse);
    return;
  }
  pendingImpulse = impulse;
}

void CharacterMovement::SetVelocity(const Vector3& velocity) {
  if (Refuse(velocity, "SetVelocity", this)) return;
  if (ForwardsToOwner()) {
    TheCalls().velocity.Send(*this, nullptr, velocity);
    return;
  }
  // A server observer can still reach the body here when it does not forward; a pure client
  // observer is turned away with a warning. The velocity is written to the body at once, unlike
  // impulses, which are kept pending.
  if (mode == NetworkedStateSystemMode::Observer && !isServer()) {
    engine::Debug::LogWarning("Attempted to set velocity on an observed player. This will not work.", this);
    return;
  }
  if (rb) rb->SetVelocity(velocity);
}

void CharacterMovement::Teleport(const Vector3& position) {
  if (Refuse(position, "Teleport", this)) return;
  if (ForwardsToOwner()) {
    TheCalls().teleport.Send(*this, nullptr, position);
    return;
  }
  // An observer has no live tick: it shows the position at once.
  if (mode == NetworkedStateSystemMode::Observer) {
    currentMoveSnapshot.airborneFromImpulse = true;
    if (rb) rb->MovePosition(position);
    return;
  }
  // Held outside the snapshot so that a replay restoring an older state before the next live tick
  // cannot erase it. A second teleport before that tick replaces the first.
  pendingTeleport_ = position;
}

void CharacterMovement::TeleportAndLook(const Vector3& position, const Vector3& look) {
  // Both vectors are checked before anything happens, so a bad look vector also stops the teleport
  // and the pair is applied whole or not at all.
  if (Refuse(position, "TeleportAndLook", this) || Refuse(look, "TeleportAndLook", this)) return;
  if (ForwardsToOwner()) {
    TheCalls().teleportAndLook.Send(*this, nullptr, position, look);
    return;
  }
  // Here the server simulates, but the commands come from the owning client and carry that
  // client's look vector. The owner must be told as well, or its next commands would bring back
  // the old facing. Without a connection, or when the server makes the commands itself, there is
  // no one to tell.
  if (isServer() && mode == NetworkedStateSystemMode::Authority && manager != nullptr &&
      !manager->serverGeneratesCommands && connectionToClient() != nullptr)
    TheCalls().setLookVector.Send(*this, nullptr, look);
  Teleport(position);
  SetLookVectorAndNotifyLuau(look);
}

// The set is keyed by instance ID: ignoring a collider twice keeps the one entry, and un-ignoring
// one that was not listed does nothing.
void CharacterMovement::IgnoreGroundCollider(physics::Collider* collider, bool ignore) {
  if (collider == nullptr || !physics) return;
  const std::int32_t id = collider->GetInstanceID();
  if (ignore)
    physics->ignoredColliders.emplace(id, engine::Ref<physics::Collider>(collider));
  else
    physics->ignoredColliders.erase(id);
}

bool CharacterMovement::IsIgnoringCollider(physics::Collider* collider) const {
  return collider != nullptr && physics && physics->ignoredColliders.count(collider->GetInstanceID()) != 0;
}

Vector3 CharacterMovement::GetVelocity() const { return rb ? rb->velocity() : Vector3(0, 0, 0); }
Vector3 CharacterMovement::GetPosition() const { return rb ? rb->position() : Vector3(0, 0, 0); }

// ---- resimulation

double CharacterMovement::GetLocalSimulationTickFromCommandNumber(std::int32_t commandNumber) const {
  if (manager != nullptr && manager->stateHistory) {
    // Takes the first state that has processed this command or a later one, so a command with no
    // state of its own still gets a tick. If the recorded states end at commands 4 and 7, asking
    // for 5 returns the tick of the state at 7.
    for (const auto& [tick, s] : manager->stateHistory->Entries())
      if (s && s->lastProcessedCommand >= commandNumber) return s->tick;
  }
  engine::Debug::LogWarning(
      fmt::format("Unable to find predicted state for command number {}. Returning 0 as simulation time.",
                  commandNumber),
      this);
  return 0;
}

bool CharacterMovement::RequestResimulation(std::int32_t commandNumber) {
  std::int32_t at = 0;
  bool found = false;
  if (manager != nullptr && manager->stateHistory) {
    for (const auto& [tick, s] : manager->stateHistory->Entries()) {
      // Unlike the lookup above, this needs an exact match, and the first matching entry wins if
      // several states share the command. The separate found flag is needed because tick 0 could
      // be a real result.
      if (s && s->lastProcessedCommand == commandNumber) {
        at = s->tick;
        found = true;
        break;
      }
    }
  }
  CorvendSimulationManager* sim = found ? CorvendSimulationManager::ForScene(sceneObject()->scene()) : nullptr;
  if (sim == nullptr) {
    engine::Debug::LogWarning(fmt::format("Unable to find predicted state for command number {} on {}. Resimulation "
                                          "will not be performed.",
                                          commandNumber, sceneObject()->name()),
                              this);
    return false;
  }
  // The tick is captured by value, so the callback does not depend on this function's locals if it
  // runs after the return. True means the request was handed to the simulation manager, not that
  // the replay has finished.
  sim->ScheduleResimulation([at](const CorvendSimulationManager::PerformResimulate& resimulate) {
    engine::Debug::LogWarning("Resimulating for TS");
    resimulate(at);
  });
  return true;
}

// ---- announcements and remote calls

void CharacterMovement::SendAnnouncement(const CharacterAnnouncement& a) {
  // A character without a network identity, or one on a peer where neither side is active, has
  // nobody to announce to, so the announcement is dropped silently.
  if (netIdentity() == nullptr || !(isServer() || isClient())) return;
  const Calls& c = TheCalls();
  switch (a.kind) {
    case CharacterAnnouncement::Kind::ServerJumped: c.sAuthJumped.Send(*this, a.velocity); break;
    case CharacterAnnouncement::Kind::ServerImpact: c.sAuthImpact.Send(*this, a.velocity); break;
    case CharacterAnnouncement::Kind::ClientJumped: c.cAuthJumped.Send(*this, a.velocity); break;
    case CharacterAnnouncement::Kind::ClientImpact: c.cAuthImpact.Send(*this, a.velocity); break;
  }
}

// The ground hit travels as nothing (its codec writes no bytes): receivers get the empty hit.
void CharacterMovement::CAuthJumpedEvent(Vector3 velocity) {
  // Only a server that observes the character accepts the owner's report. When the server
  // simulates it instead, its own tick decides on jumps and a client's claim is ignored.
  if (!Accepts(*this, true, "CAuthJumpedEvent") || mode != NetworkedStateSystemMode::Observer || !Finite(velocity))
    return;
  // One per server tick: a tick announces at most one, and each relay goes to every peer.
  const std::int32_t tick = WorldTick(*this);
  if (tick == lastRelayedJumpTick) return;
  // The tick is recorded before the event is raised, so a second call during the same tick is
  // already turned away. Local listeners hear the jump first, then the clients are told.
  lastRelayedJumpTick = tick;
  OnJumped.Raise(velocity);
  TheCalls().sAuthJumped.Send(*this, velocity);
}

void CharacterMovement::CAuthImpactEvent(Vector3 velocity) {
  if (!Accepts(*this, true, "CAuthImpactEvent") || mode != NetworkedStateSystemMode::Observer || !Finite(velocity))
    return;
  const std::int32_t tick = WorldTick(*this);
  // Impacts have their own tick marker, so a jump and a landing in the same tick are both relayed.
  if (tick == lastRelayedImpactTick) return;
  lastRelayedImpactTick = tick;
  const physics::RaycastHit none;
  OnImpactWithGround.Raise(velocity, none);
  TheCalls().sAuthImpact.Send(*this, velocity);
}

void CharacterMovement::SAuthJumpedEvent(Vector3 velocity) {
  if (Accepts(*this, false, "SAuthJumpedEvent") && Finite(velocity)) OnJumped.Raise(velocity);
}

void CharacterMovement::SAuthImpactEvent(Vector3 velocity) {
  if (!Accepts(*this, false, "SAuthImpactEvent") || !Finite(velocity)) return;
  const physics::RaycastHit none;
  OnImpactWithGround.Raise(velocity, none);
}

void CharacterMovement::RpcSetImpulse(Vector3 impulse) {
  // The value is checked again on arrival because it came over the network. The handlers below
  // likewise go through the public setters, so a forwarded request follows the same path as a
  // local one.
  if (Accepts(*this, false, "RpcSetImpulse") && Finite(impulse)) SetImpulse(impulse);
}
void CharacterMovement::RpcAddImpulse(Vector3 impulse) {
  if (Accepts(*this, false, "RpcAddImpulse") && Finite(impulse)) AddImpulse(impulse);
}
void CharacterMovement::RpcVelocity(Vector3 velocity) {
  if (Accepts(*this, false, "RpcVelocity") && Finite(velocity)) SetVelocity(velocity);
}
void CharacterMovement::RpcTeleport(Vector3 position) {
  if (Accepts(*this, false, "RpcTeleport") && Finite(position)) Teleport(position);
}
void CharacterMovement::RpcSetLookVector(Vector3 look) {
  if (Accepts(*this, false, "RpcSetLookVector") && Finite(look)) SetLookVectorAndNotifyLuau(look);
}
void CharacterMovement::RpcTeleportAndLook(Vector3 position, Vector3 look) {
  // Goes through TeleportAndLook as one call, so the owner sets its pending position and raises
  // the look event together.
  if (Accepts(*this, false, "RpcTeleportAndLook") && Finite(position) && Finite(look)) TeleportAndLook(position, look);
}
void CharacterMovement::RpcSetFlying(bool flying) {
  if (Accepts(*this, false, "RpcSetFlying")) SetFlying(flying);
}

}  // namespace corvend::simulation
