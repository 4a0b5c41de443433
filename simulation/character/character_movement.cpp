/*
 * Turns one movement command per simulation tick into a single rigidbody velocity for a character,
 * and connects that simulation to networking, animation and visuals. Tick gathers its working
 * values in a TickValues record, keeps what must survive between ticks in currentMoveSnapshot, and
 * writes the result to the body near its end. GetCommand packs the local input for a tick,
 * GetCurrentState captures the outcome, and SetCurrentState puts a captured state back so that
 * commands can be replayed on it. Observers are moved by Interpolate and InterpolateReachedState
 * instead. The numbered steps in Tick depend on their order, because many read the previous tick's
 * snapshot fields before a later step overwrites them.
 */
#include "simulation/character/character_movement.h"

#include <algorithm>
#include <cmath>

#include "avatar/accessory.h"
#include "platform/engine/debug.h"
#include "platform/engine/mathf.h"
#include "platform/engine/media/camera.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"
#include "platform/physics/physics.h"
#include "platform/physics/physics_scene.h"
#include "simulation/character/character_animation.h"
#include "simulation/character/character_debug_draw.h"

namespace corvend::simulation {

namespace {

using engine::Mathf;
using engine::Vector3;

constexpr float kZeroSq = 9.9999994e-11f;  // a vector is zero below this squared length
// Value of canJump while standing on ground. Lower non-zero values count the ticks left in which a
// jump is still accepted after leaving it.
constexpr std::uint8_t kGroundedCanJump = 255;

bool IsZero(const Vector3& v) { return v.sqrMagnitude() < kZeroSq; }
float FlatLength(const Vector3& v) { return std::sqrt(v.x * v.x + v.z * v.z); }

// The command with the input cleared as disabled input has it (the caller's record is
// never written).
void CopyCommand(const CharacterInputData& from, std::int32_t tick, CharacterInputData& to) {
  // Copies the input unchanged; Tick then clears or scales it in its own record. The tick is the
  // one being simulated, which need not be the one in the source command.
  to.commandNumber = from.commandNumber;
  to.tick = tick;
  to.moveDir = from.moveDir;
  to.jump = from.jump;
  to.crouch = from.crouch;
  to.sprint = from.sprint;
  to.lookVector = from.lookVector;
  to.customData = from.customData;
}

}  // namespace

CharacterMovement::CharacterMovement() = default;
CharacterMovement::~CharacterMovement() = default;

// References that are already set are kept, so only the empty ones are looked up on the object.
void CharacterMovement::Awake() {
  if (!rb) rb = engine::Ref<physics::Rigidbody>(GetComponent<physics::Rigidbody>());
  if (!movementSettings)
    movementSettings = engine::Ref<CharacterMovementSettings>(GetComponent<CharacterMovementSettings>());
  if (!rootTransform) rootTransform = engine::Ref<engine::Transform>(transform());
  // Has to follow the lookups above, since it copies from movementSettings and rootTransform, and
  // precede the physics helper, which is built on physicsOwner_.
  SyncPhysicsOwner();
  if (!physics) physics = std::make_unique<CharacterPhysics>(physicsOwner_);
  if (avatar::CharacterRig* rig = sceneObject()->GetComponentInChildren<avatar::CharacterRig>(true)) {
    rigHead = rig->head;
    rigSpine = rig->spine;
  }
  // The head's rotation at this moment becomes the rest pose that UpdateHeadRotation measures
  // from, so it is taken before any look rotation is applied.
  if (rotateHeadToLookVector) {
    if (!rigHead || !rigSpine) {
      rotateHeadToLookVector = false;
      engine::Debug::LogWarning("[CharacterMovement] Disabling rotateHeadToLookVector, cannot find rig's head transform.",
                                this);
    } else {
      initialHeadRotation = rigHead->rotation();
    }
  }
  if (animationHelper == nullptr)
    animationHelper = sceneObject()->GetComponentInChildren<CharacterAnimationHelper>(true);
  if (engine::Camera* camera = engine::Camera::main()) _cameraTransform = engine::Ref<engine::Transform>(camera->transform());
  if (autoCalibrateSkiddingSpeed && animationHelper && movementSettings)
    animationHelper->SetSkiddingSpeed(movementSettings->sprintSpeed + 1.5f);
  RegisterRemoteCalls();
  ForwardToScripts();
}

void CharacterMovement::OnDestroy() { Unsubscribe(); }

void CharacterMovement::Subscribe() {
  // A second call does nothing while subscribed. With no manager for the scene nothing is stored,
  // so a later SetMode can try again.
  if (pauseSource_) return;
  CorvendSimulationManager* m = CorvendSimulationManager::ForScene(sceneObject()->scene());
  if (m == nullptr) return;
  pauseSource_ = object::Ref<CorvendSimulationManager>(m);
  pauseToken_ = m->OnSetPaused.Add([this](bool paused) {
    // The callback holds a bare pointer to this component, hence the check that it still exists
    // before using it.
    if (engine::EngineObject::IsAlive(this)) OnPaused(paused);
  });
}

void CharacterMovement::Unsubscribe() {
  if (pauseSource_) pauseSource_->OnSetPaused.Remove(pauseToken_);
  pauseSource_ = nullptr;
}

// Hides the jump between where the visual stood at the pause and where the body is on resuming.
// The visual starts from its old place and UpdateCorrection slides it back onto the body; a gap
// longer than correctionMaxMagnitude is dropped, so the visual snaps instead.
void CharacterMovement::OnPaused(bool paused) {
  if (!corvendTransform || !rb) return;
  if (paused) {
    correctionLastSimulatedPosition = corvendTransform->position();
    return;
  }
  correctionTime = 0;
  Vector3 offset = correctionLastSimulatedPosition - rb->position();
  if (offset.magnitude() > correctionMaxMagnitude) offset = Vector3(0, 0, 0);
  correctionOffset = offset;
}

void CharacterMovement::UpdateCorrection(float deltaTime) {
  if (!corvendTransform || correctionTime >= 1) return;
  // correctionTime is a fraction from 0 to 1, not seconds. With correctionInterpTime 0.1 and
  // frames of 0.02 each frame adds 0.2, so the offset shrinks to 80%, 60% and so on, and is gone
  // after about five frames. An interpolation time of zero finishes in one frame and avoids the
  // division.
  const float step = correctionInterpTime == 0 ? 1.0f : deltaTime / correctionInterpTime;
  correctionTime += step;
  corvendTransform->SetLocalPosition(correctionOffset + (Vector3(0, 0, 0) - correctionOffset) *
                                                            Mathf::Clamp01(correctionTime));
}

void CharacterMovement::LateUpdate() {
  if (isClient() && mode == NetworkedStateSystemMode::Input) UpdateCorrection(engine::Time::deltaTime());
  // A dedicated server is left out here because Tick turns its character from the command's look
  // direction.
  if (!isServerOnly() && rotateAutomatically) UpdateCharacterRotation(lookVector);
}

float CharacterMovement::standingCharacterHeight() const {
  return movementSettings ? movementSettings->characterHeight : 0.0f;
}
float CharacterMovement::characterRadius() const { return movementSettings ? movementSettings->characterRadius : 0.0f; }

// Runs at the start of every tick so that settings changed at runtime reach the physics helper.
// isGrounded is then still the previous tick's result. The current height and half extents are not
// set here; step 14 of Tick maintains them.
void CharacterMovement::SyncPhysicsOwner() {
  CharacterPhysicsOwner& o = physicsOwner_;
  if (const CharacterMovementSettings* s = movementSettings.get()) {
    CharacterPhysicsSettings& p = o.movementSettings;
    p.characterHeight = s->characterHeight;
    p.characterRadius = s->characterRadius;
    p.groundCollisionLayerMask = s->groundCollisionLayerMask;
    p.terminalVelocity = s->terminalVelocity;
    p.maxStepUpHeight = s->maxStepUpHeight;
    p.stepUpRampDistance = s->stepUpRampDistance;
    p.alwaysStepUp = s->alwaysStepUp;
    p.maxSlopeDelta = s->maxSlopeDelta;
  }
  o.transform = transform();
  o.rootTransform = rootTransform ? rootTransform.get() : transform();
  o.isGrounded = currentMoveSnapshot.isGrounded;
  o.useExtraLogging = useExtraLogging;
  o.scene = physics::PhysicsScene::Of(sceneObject());
}

void CharacterMovement::SnapToY(float newY) {
  const Vector3 p = rb->position();
  rb->SetPosition(Vector3(p.x, newY, p.z));
}

bool CharacterMovement::Ray(const Vector3& origin, const Vector3& direction, float length,
                            physics::RaycastHit* hit) const {
  // Reads movementSettings without a check, so callers need it to be set. Trigger colliders do not
  // count as hits.
  return physicsOwner_.scene.Raycast(origin, direction, hit, length, movementSettings->groundCollisionLayerMask,
                                     physics::QueryTriggerInteraction::Ignore);
}

void CharacterMovement::Announce(CharacterAnnouncement::Kind server, CharacterAnnouncement::Kind client,
                                 const Vector3& v, const physics::RaycastHit* hit, bool replay) {
  // A replay runs ticks that were already announced live, so announcing again would repeat the
  // jump or impact.
  if (replay || mode != NetworkedStateSystemMode::Authority) return;
  CharacterAnnouncement a;
  a.kind = isServer() ? server : client;
  a.velocity = v;
  if (hit) a.hit = *hit;
  if (announce) announce(a);
  SendAnnouncement(a);
}

// ---- hooks besides Tick

void CharacterMovement::SetMode(NetworkedStateSystemMode m) {
  // An observer is placed by Interpolate rather than by forces, so its body is kinematic and the
  // engine's own interpolation is off. The other modes simulate a dynamic body, with continuous
  // collision detection against tunnelling at speed.
  const bool observer = m == NetworkedStateSystemMode::Observer;
  if (physics::Rigidbody* body = rb.get()) {
    body->SetIsKinematic(observer);
    body->SetInterpolation(observer ? physics::RigidbodyInterpolation::None
                                    : physics::RigidbodyInterpolation::Interpolate);
    body->SetCollisionDetectionMode(observer ? physics::CollisionDetectionMode::Discrete
                                             : physics::CollisionDetectionMode::ContinuousDynamic);
  }
  if (m == NetworkedStateSystemMode::Input && isClient()) Subscribe();
  OnSetMode.Raise(m);
}

void CharacterMovement::SetCurrentState(const CharacterSnapshotData& state) {
  currentMoveSnapshot.CopyFrom(state);
  if (physics::Rigidbody* body = rb.get()) {
    body->SetPosition(state.position);
    // A kinematic body is not driven by velocity, so an observer takes only the position.
    if (!body->isKinematic()) body->SetVelocity(state.velocity);
  }
  if (rootTransform) rootTransform->SetPosition(state.position);
  if (rotateAutomatically) UpdateCharacterRotation(state.lookVector);
  OnSetSnapshot.Raise(state);
}

std::shared_ptr<CharacterSnapshotData> CharacterMovement::GetCurrentState(std::int32_t commandNumber,
                                                                           std::int32_t tick, double time) {
  // Handlers of OnCaptureSnapshot fill customSnapshotData. Clearing it before and after keeps one
  // capture's data from ending up in the next.
  customSnapshotData.reset();
  OnCaptureSnapshot.Raise(commandNumber, tick);
  CharacterSnapshotData& s = currentMoveSnapshot;
  s.customData = customSnapshotData;
  s.tick = tick;
  s.time = time;
  s.lastProcessedCommand = commandNumber;
  if (physics::Rigidbody* body = rb.get()) {
    // Position and velocity come from the body, because Tick does not store them in the snapshot
    // and the physics step has moved the body since.
    s.position = body->position();
    s.velocity = body->velocity();
  }
  s._crc32 = 0;  // the contents changed
  // Returned as a copy because currentMoveSnapshot keeps changing with later ticks.
  auto copy = s.CloneState();
  customSnapshotData.reset();
  return copy;
}

std::shared_ptr<CharacterInputData> CharacterMovement::GetCommand(std::int32_t commandNumber, std::int32_t tick) {
  // Handlers of OnCreateCommand may fill customInputData for this command; clearing it first drops
  // anything left from earlier.
  customInputData.reset();
  OnCreateCommand.Raise(commandNumber);
  auto c = std::make_shared<CharacterInputData>();
  c->commandNumber = commandNumber;
  c->tick = tick;
  c->moveDir = moveDirInput;
  c->jump = jumpInput;
  c->crouch = crouchInput;
  c->sprint = sprintInput;
  c->lookVector = lookVector;
  c->customData = std::move(customInputData);
  customInputData.reset();
  return c;
}

void CharacterMovement::Interpolate(double delta, const CharacterSnapshotData& stateOld,
                                    const CharacterSnapshotData& stateNew) {
  // Clamped so that the character is not carried past the newer state: a delta of 1.2 places it
  // exactly there. Handlers of OnInterpolateState still receive the unclamped delta.
  const float t = Mathf::Clamp01(static_cast<float>(delta));
  const Vector3 p = stateOld.position + (stateNew.position - stateOld.position) * t;
  if (physics::Rigidbody* body = rb.get()) body->SetPosition(p);
  transform()->SetPosition(p);
  lookVector = stateOld.lookVector + (stateNew.lookVector - stateOld.lookVector) * t;
  OnInterpolateState.Raise(stateOld, stateNew, delta);
}

void CharacterMovement::InterpolateReachedState(const CharacterSnapshotData& state) {
  CharacterAnimationSyncData a;
  a.state = state.state;
  a.grounded = state.isGrounded;
  a.sprinting = state.isSprinting;
  a.crouching = state.isCrouching;
  a.localVelocity = graphicTransform ? graphicTransform->InverseTransformDirection(state.velocity) : state.velocity;
  a.lookVector = state.lookVector;
  // Must be read before CopyFrom below overwrites the old count. A count going from 1 to 2 is a
  // jump, while a landing that takes it from 2 to 0 is not.
  a.jumping = currentMoveSnapshot.jumpCount < state.jumpCount;
  if (animationHelper) animationHelper->SetState(a);
  // A copy: the given record lives in the manager's history, and script calls (flying,
  // input) write into the current record later.
  currentMoveSnapshot.CopyFrom(state);
  const bool changed = !currentAnimState || currentAnimState->state != a.state;
  currentAnimState = a;
  // Raised after both records are updated, so handlers that look at the character see the new
  // state.
  if (changed) stateChanged.Raise(a.state);
  OnInterpolateReachedState.Raise(state);
}

void CharacterMovement::FireTsCompare(const CharacterSnapshotData& a, const CharacterSnapshotData& b) {
  OnCompareSnapshots.Raise(a, b);
}

// ---- the tick

void CharacterMovement::Tick(const CharacterInputData* command, std::int32_t tick, double, bool replay) {
  if (!rb || !movementSettings) return;
  if (!physics) {
    SyncPhysicsOwner();
    physics = std::make_unique<CharacterPhysics>(physicsOwner_);
  }
  const CharacterMovementSettings& S = *movementSettings;
  // A reference to the live snapshot, not a copy. isGrounded, prevStepUp and lookVector hold the
  // previous tick's values until step 31, and the steps between rely on that to notice landings
  // and ledges.
  CharacterSnapshotData& st = currentMoveSnapshot;
  SyncPhysicsOwner();

  // 1 and 3: a missing command and disabled input are stood in for by a local record.
  CharacterInputData substitute;
  // With no command the character carries on as it was: jump repeats alreadyJumped, so a missing
  // command in the middle of a held jump is not taken for a release.
  if (command == nullptr) {
    substitute.commandNumber = st.lastProcessedCommand;
    substitute.tick = tick;
    substitute.jump = st.alreadyJumped;
    substitute.crouch = st.isCrouching;
    substitute.sprint = st.isSprinting;
    substitute.lookVector = st.lookVector;
    command = &substitute;
  }
  if (st.inputDisabled) {
    if (command != &substitute) CopyCommand(*command, tick, substitute);
    substitute.tick = tick;
    substitute.moveDir = Vector3(0, 0, 0);
    substitute.jump = substitute.crouch = substitute.sprint = false;
    substitute.lookVector = st.lookVector;
    command = &substitute;
  }

  TickValues t;
  t.dt = engine::Time::fixedDeltaTime();

  // 2
  if (drawDebugGizmos_GROUND) {
    const Vector3 at = rb->position();
    detail::DrawBox(at + Vector3(0, physicsOwner_.characterHalfExtents.y + S.colliderGroundOffset, 0),
                    physicsOwner_.characterHalfExtents, engine::Color::white);
    detail::DrawLine(at, at + rb->velocity() * t.dt, engine::Color::yellow);
  }

  // 4
  t.command = command;
  OnProcessCommand.Raise(*command, st, replay);

  // A teleport waits for a live tick, so that a replay's restored state cannot undo it.
  if (!replay && pendingTeleport_) {
    // Makes step 7 skip its ground snap for this tick, which could otherwise pull the character
    // from the teleport height down to the ground.
    st.airborneFromImpulse = true;
    rb->SetPosition(*pendingTeleport_);
    if (rootTransform) rootTransform->SetPosition(*pendingTeleport_);
    pendingTeleport_.reset();
  }

  // 5: read after the event, whose handlers may push the character.
  t.startVelocity = rb->velocity();
  t.v = t.startVelocity;
  t.startPosition = rb->position();
  // A replay leaves the impulse to the live tick it was set for.
  t.impulsePending = !replay && !IsZero(pendingImpulse);
  // Done before step 12, which measures forward sprinting in the character's own axes.
  if (rotateAutomatically && isServerOnly()) UpdateCharacterRotation(command->lookVector);

  // 6
  const CharacterPhysics::GroundResult ground = physics->CheckIfGrounded(t.startPosition, t.startVelocity * t.dt);
  // Two different answers: walkable decides whether the character is grounded, found whether there
  // is ground at all. On a surface that is found but not walkable it is neither grounded nor, by
  // step 11, airborne.
  t.grounded = ground.walkable;
  t.groundHit = ground.hit;
  t.groundDetected = ground.found;
  groundedRaycastHit_ = ground.hit;

  // 7
  if (!t.grounded) {
    if (command != &substitute) CopyCommand(*command, tick, substitute);
    substitute.moveDir = substitute.moveDir * Mathf::Clamp01(S.inAirDirectionalControl);
    command = &substitute;
    t.command = command;
    // First tick off the ground: the coyote time becomes a number of ticks. At 0.1 s and a step of
    // 0.02 s canJump starts at 5 and drops by one per tick, so the jump test sees a non-zero value
    // on this tick and the next four.
    if (st.isGrounded) {
      const double ticks = std::floor(static_cast<double>(S.jumpCoyoteTime) / static_cast<double>(t.dt));
      st.canJump = static_cast<std::uint8_t>(std::clamp(ticks, 0.0, 255.0));
    } else if (st.canJump > 0) {
      --st.canJump;
    }
  } else {
    // Sets the character exactly on the ground, unless something is meant to lift it: a pending
    // impulse, a step up, a teleport or earlier impulse, or an upward speed of 1 or more.
    if (!t.impulsePending && !st.prevStepUp && !st.airborneFromImpulse && t.v.y < 1 &&
        (S.alwaysSnapToGround || (!st.isGrounded && S.colliderGroundOffset > 0))) {
      SnapToY(t.groundHit.point.y);
      t.v.y = 0;
    }
    st.airborneFromImpulse = false;
    // The snapshot still says airborne while this tick found ground, so this is the landing.
    // Handlers get startVelocity because the snap above may already have zeroed the vertical part
    // of t.v.
    if (!st.isGrounded) {
      st.jumpCount = 0;
      st.canJump = kGroundedCanJump;
      OnImpactWithGround.Raise(t.startVelocity, t.groundHit);
      Announce(CharacterAnnouncement::Kind::ServerImpact, CharacterAnnouncement::Kind::ClientImpact, t.startVelocity,
               &t.groundHit, replay);
    }
  }

  // 8
  const bool canStand = physics->CanStand();
  t.m = command->moveDir;
  // Only shortens: (1, 0, 1) becomes about (0.71, 0, 0.71), so diagonals are no faster, while a
  // half-pushed stick of length 0.5 stays as it is.
  if (t.m.sqrMagnitude() > 1) t.m = t.m / t.m.magnitude();
  st.isCrouching = command->crouch;

  // 9
  if (S.useGravity && !st.isFlying && !st.prevStepUp && (S.useGravityWhileGrounded || !t.grounded || t.v.y > 0.01f)) {
    const float factor = !t.grounded && t.startVelocity.y > 0.1f ? S.upwardsGravityMultiplier : 1.0f;
    t.v.y += t.dt * factor * (physics::Physics::gravity().y * S.gravityMultiplier);
  }

  // 10
  if (!command->jump) {
    st.alreadyJumped = false;
  } else if (S.numberOfJumps >= 1 && (!st.alreadyJumped || t.grounded) && (!st.isCrouching || canStand)) {
    bool jump = t.grounded || st.prevStepUp || (t.startVelocity.y < 0 && st.canJump != 0);
    if (!jump) {
      if (st.jumpCount == 0) st.jumpCount = 1;  // falling off a ledge spends the ground jump
      // With numberOfJumps 2, a fall past the coyote time sets the count to 1, the test 2 > 1
      // allows one jump, and the count of 2 refuses the next. With numberOfJumps 1 the test 1 > 1
      // fails at once.
      jump = S.numberOfJumps > st.jumpCount;
    }
    if (jump) {
      st.airborneFromImpulse = false;
      st.alreadyJumped = true;
      if (st.jumpCount < 255) ++st.jumpCount;
      t.v.y = S.jumpSpeed;
      OnJumped.Raise(t.v);
      Announce(CharacterAnnouncement::Kind::ServerJumped, CharacterAnnouncement::Kind::ClientJumped, t.v, nullptr,
               replay);
      t.didJump = true;
    }
  }

  // 11
  t.airborne = t.didJump || (!t.groundDetected && !st.prevStepUp);

  // 12
  bool wantsSprint;
  if (S.onlySprintForward) {
    const Vector3 local =
        corvendTransform ? corvendTransform->InverseTransformVector(command->moveDir) : command->moveDir;
    wantsSprint = command->sprint && local.z > 0.1f;
  } else {
    wantsSprint = command->sprint && command->moveDir.magnitude() > 0.1f;
  }

  // 13
  const bool forcedCrouch = (S.autoCrouch && !canStand) ||
                            (!S.autoCrouch && st.state == CharacterState::Crouching && !canStand);
  if (forcedCrouch) {
    t.sprintState = false;
    wantsSprint = false;
    t.groundState = CharacterState::Crouching;
  } else {
    // Squared length, so moving means faster than about 0.32, and vertical speed counts too.
    const bool moving = t.startVelocity.sqrMagnitude() > 0.1f;
    const bool crouchOnGround = command->crouch && t.grounded;
    if (moving && !crouchOnGround && wantsSprint) {
      t.sprintState = true;
      st.isSprinting = true;
      t.groundState = CharacterState::Sprinting;
    } else {
      t.sprintState = false;
      if (crouchOnGround) {
        t.groundState = CharacterState::Crouching;
        wantsSprint = false;
      } else {
        t.groundState = moving ? CharacterState::Running : CharacterState::Idle;
      }
    }
  }
  st.state = t.airborne ? CharacterState::Airborne : t.groundState;
  if (!wantsSprint) st.isSprinting = false;

  // 14
  {
    // The box runs from colliderGroundOffset up to the height. For height 1.8 and offset 0.2 the
    // half height is 0.8 and the centre 1.0, so it spans 0.2 to 1.8 and clears the ground.
    const float height = S.characterHeight * (st.isCrouching ? S.crouchHeightMultiplier : 1.0f);
    physicsOwner_.currentCharacterHeight = height;
    physicsOwner_.characterHalfExtents =
        Vector3(S.characterRadius, height * 0.5f - S.colliderGroundOffset * 0.5f, S.characterRadius);
    if (mainCollider) {
      engine::Transform* c = mainCollider->transform();
      const Vector3 scale = physicsOwner_.characterHalfExtents * 2;
      const Vector3 at(0, S.colliderGroundOffset * 0.5f + height * 0.5f, 0);
      // Only on a change: a write marks the collider for a shape rebuild.
      if (!c->localScale().Equals(scale)) c->SetLocalScale(scale);
      if (!c->localPosition().Equals(at)) c->SetLocalPosition(at);
    }
  }

  // 15
  if (st.isFlying) {
    if (command->jump) t.v.y += S.verticalFlySpeed;
    if (command->crouch) t.v.y -= S.verticalFlySpeed;
    // Damps vertical flight every tick so that it fades without input: with a step of 0.02 a speed
    // of 10 becomes 9.6.
    t.v.y = t.v.y * Mathf::Clamp01(0.98f - t.dt);
  }

  // 16
  {
    const float dragConstant = st.isFlying ? 0.5f : S.drag * (t.airborne ? S.airDragMultiplier : 1.0f);
    Vector3 d = physics->CalculateDrag(t.startVelocity, dragConstant);
    if (!st.isFlying) d.y = 0;
    // Limits drag to the current flat speed, so a large drag constant stops the character rather
    // than throwing it backwards.
    d = Vector3::ClampMagnitude(d, FlatLength(t.v));
    t.v += d;
  }

  // 17
  if (t.impulsePending) {
    t.v += pendingImpulse;
    st.airborneFromImpulse = pendingImpulse.y > 0.01f || !t.grounded;
    pendingImpulse = Vector3(0, 0, 0);
  }

  // 18
  t.moveVector = t.m;
  t.planarMoveVector = t.m;
  if (S.detectSlopes) ApplySlopes(t);

  // 19
  {
    float speed = wantsSprint ? S.sprintSpeed : S.speed;
    float force = wantsSprint ? S.sprintAccelerationForce : S.accelerationForce;
    st.currentSpeed = speed;
    if (st.state == CharacterState::Crouching) {
      speed *= S.crouchSpeedMultiplier;
      force *= S.crouchSpeedMultiplier;
      st.currentSpeed = speed;
    }
    // h, the frame's delta time, is dt inside the fixed step the tick runs in.
    const float h = t.dt;
    auto airTarget = [&](float spd) {
      const Vector3& s = st.velocity;
      // Without input the snapshot's flat velocity decays by additionalNoInputDrag.
      if (IsZero(t.planarMoveVector)) {
        const float k = Mathf::Clamp01(1 - S.additionalNoInputDrag * h);
        return Vector3(k * s.x, 0, k * s.z);
      }
      const Vector3 target = t.planarMoveVector * spd;
      // With input the velocity moves toward the target by a limited amount that depends on
      // direction: the full limit when already heading there (w = 1), 75% at a right angle (u =
      // 0.5, w = 0.5) and half when reversing (w = 0).
      const float u = Mathf::Clamp01((Vector3::Dot(s.normalized(), target.normalized()) + 1) * 0.5f);
      const float w = 3 * u * u - 2 * u * u * u;
      const float largest = S.airInputAcceleration * h * (w + (1 - w) * 0.5f);
      const Vector3 delta = Vector3::ClampMagnitude(target - s, largest);
      return Vector3(s.x + delta.x, 0, s.z + delta.z);
    };
    if (st.isFlying) {
      speed *= S.flySpeedMultiplier;
      st.currentSpeed = speed;
      // T is an amount to add to the velocity with useAccelerationMovement and a target velocity
      // without it; step 22 treats it accordingly.
      t.T = S.useAccelerationMovement ? t.planarMoveVector * force
                                      : (t.airborne ? airTarget(speed) : t.planarMoveVector * speed);
    } else if (t.airborne) {
      speed *= S.airSpeedMultiplier;
      st.currentSpeed = speed;
      t.T = S.useAccelerationMovement ? t.planarMoveVector * force : airTarget(speed);
    } else {
      t.T = S.useAccelerationMovement ? t.planarMoveVector * force : t.planarMoveVector * speed;
    }
  }

  // 20
  t.F = Vector3(t.v.x, 0, t.v.z);
  const float turnDot = Vector3::Dot(t.F.normalized(), t.m.normalized());
  if (S.accelerationTurnFriction > 0 && S.useAccelerationMovement && !t.impulsePending && t.m.sqrMagnitude() > 0.1f &&
      t.grounded) {
    // Removes old momentum when turning. At a right angle with friction 0.3, 30% of the flat
    // velocity goes, counted up to currentSpeed; reversing removes no more, since the dot is
    // clamped at 0. t.F itself is unchanged, so step 22 works with the speed from before this.
    t.v -= Vector3::ClampMagnitude(t.F, st.currentSpeed) * ((1 - Mathf::Clamp01(turnDot)) * S.accelerationTurnFriction);
  }

  // 21
  if (S.preventWallClipping && !st.prevStepUp) FirstWallClippingPass(t);

  // 22
  {
    // Grows with the turn: a dot of 0.75 gives 0.5, and 0.5 or less gives 1. Straight ahead it
    // falls to minAccelerationDelta.
    const float turnFactor = std::max(S.minAccelerationDelta, Mathf::Clamp01((1 - turnDot) * 2));
    const float flatSpeed = t.F.magnitude();
    const float speed = st.currentSpeed;
    auto accelerate = [&] {
      const float force = t.sprintState ? S.sprintAccelerationForce : S.accelerationForce;
      if (S.useAccelerationMovement) {
        t.v += t.moveVector * (turnFactor * turnFactor * 0.5f) * force;
        return;
      }
      // Pushes fully while there is room below the speed, otherwise only as far as the character
      // turns. The limit below then keeps a thrown character from gaining speed: at flat speed 12
      // and force 1 it can steer but stays at 12 or less.
      const float k = flatSpeed + force < speed ? 1.0f : std::max(turnFactor, 0.0f);
      const float limit = std::max(force, flatSpeed);
      t.v += t.moveVector * k * force;
      const float flat = FlatLength(t.v);
      if (flat > limit) {
        t.v.x = t.v.x / flat * limit;
        t.v.z = t.v.z / flat * limit;
      }
    };
    if (st.isFlying) {
      // m, not the raw command: a direction longer than 1 would fly faster than allowed.
      t.v.x = t.m.x * speed;
      t.v.z = t.m.z * speed;
    } else if (t.impulsePending || st.airborneFromImpulse) {
      accelerate();
    } else if (S.useAccelerationMovement) {
      // Adds only what is missing: at speed 6 and flat speed 5.5 at most 0.5.
      if (flatSpeed < speed)
        t.v += Vector3::ClampMagnitude(t.T, speed - flatSpeed);
      else
        accelerate();
    } else if (flatSpeed >= std::max(S.sprintSpeed, speed) + 1) {
      accelerate();
    } else if (flatSpeed > speed) {
      // thrown a little faster than its speed: left to drag
    } else {
      t.v.x = t.T.x;
      t.v.z = t.T.z;
      // Not on a jump or after a step up, where T's vertical part would overwrite the upward
      // speed.
      if (t.grounded && !t.didJump && !st.prevStepUp) t.v.y = t.T.y;
    }
  }

  // 23 to 25
  ApplyStepUp(t);
  ApplyCrouchEdgeProtection(t);
  if (S.preventWallClipping && !st.prevStepUp) SecondWallClippingPass(t);

  // 26
  t.v = Vector3::ClampMagnitude(t.v, S.terminalVelocity);

  // 27
  const bool skipMinimum = st.airborneFromImpulse || (t.airborne && !S.useMinimumVelocityInAir) ||
                           t.impulsePending || t.m.sqrMagnitude() > 0.1f;
  if (!skipMinimum) {
    const float flat = FlatLength(t.v);
    // Stops slow sliding once there is no input; the tests above keep it from cancelling a push
    // or, unless enabled, drift in the air.
    if (flat > 0.01f && flat <= S.minimumVelocity) t.v.x = t.v.z = 0;
  }

  // 28
  rb->SetVelocity(t.v);

  // 29
  if (!replay) {
    CharacterAnimationSyncData a;
    a.state = st.state;
    // Coyote ticks count as grounded for the animation, so a short drop does not start a fall. 255
    // is left out because it marks standing, not a countdown.
    a.grounded = !t.airborne || t.didStepUp || (st.canJump >= 1 && st.canJump <= 254);
    a.sprinting = st.isSprinting;
    a.crouching = st.isCrouching;
    const Vector3 local = graphicTransform ? graphicTransform->InverseTransformDirection(t.v) : t.v;
    a.localVelocity = local;
    a.lookVector = lookVector;
    a.jumping = t.didJump;
    if (!currentAnimState || !a.Equals(*currentAnimState)) {
      stateChanged.Raise(a.state);
      if (animationHelper) animationHelper->SetState(a);
    }
    if (animationHelper) animationHelper->SetVelocity(local);
    currentAnimState = a;
  }

  // 30
  if (!((moveDirInput - command->moveDir).sqrMagnitude() < kZeroSq)) OnMoveDirectionChanged.Raise(command->moveDir);
  moveDirInput = command->moveDir;

  // 31
  st.lookVector = command->lookVector;
  st.prevStepUp = t.didStepUp;
  st.isGrounded = t.grounded;
  st.isCrouching = command->crouch;
  st._crc32 = 0;

  // 32
  OnProcessedCommand.Raise(*command, st, replay);
}

}  // namespace corvend::simulation
