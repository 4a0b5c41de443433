#pragma once
// CharacterMovement: the networked character controller. Each simulation tick, on every
// peer that simulates the character (and again for each replayed tick), Tick turns one
// input command into a new linear velocity for the body; the physics step that follows
// moves it. Besides that velocity a tick only snaps the body's height (landing,
// step-ups) and pushes the transform out of walls.
//
// Everything a tick carries to the next lives in the state record
// (currentMoveSnapshot), the body, pendingImpulse and moveDirInput, so a replay from a
// restored record runs the same way.
//
// The character template: layer 3, a Rigidbody without engine gravity and with rotation
// frozen, a unit frictionless BoxCollider on its own child (mainCollider, placed and
// scaled by every tick), and corvendTransform holding graphicTransform.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/engine/event.h"
#include "platform/object/event.h"
#include "platform/object/value.h"
#include "platform/engine/quaternion.h"
#include "platform/engine/transform.h"
#include "platform/engine/vector.h"
#include "platform/physics/collider.h"
#include "platform/physics/collision.h"
#include "platform/physics/rigidbody.h"
#include "simulation/character/character_animation_sync.h"
#include "simulation/character/character_movement_settings.h"
#include "simulation/character/character_physics.h"
#include "simulation/character/character_records.h"
#include "simulation/networked_state.h"
#include "simulation/simulation_manager.h"

namespace corvend::simulation {

enum class MoveDirectionMode : std::int32_t { World = 0, Character = 1, Camera = 2 };

// A jump or a landing of an authoritative character, for its peers.
struct CharacterAnnouncement {
  enum class Kind { ServerImpact, ClientImpact, ServerJumped, ClientJumped };
  Kind kind = Kind::ServerImpact;
  engine::Vector3 velocity{0, 0, 0};
  physics::RaycastHit hit;  // the ground (impacts only)
};

class CharacterMovement final
    : public NetworkedStateSystem<CharacterMovement, CharacterSnapshotData, CharacterStateDiff, CharacterInputData>,
      public CharacterSnapshotComparer {
  CORVEND_OBJECT(CharacterMovement)

 public:
  CharacterMovement();
  ~CharacterMovement() override;

  // Template references.
  engine::Ref<physics::Rigidbody> rb;
  engine::Ref<engine::Transform> rootTransform;
  engine::Ref<engine::Transform> corvendTransform;  // visual root
  engine::Ref<engine::Transform> graphicTransform;  // the model; animation velocities are in its frame
  engine::Ref<CharacterMovementSettings> movementSettings;
  engine::Ref<physics::BoxCollider> mainCollider;
  CharacterAnimationTarget* animationHelper = nullptr;
  engine::Ref<engine::Transform> slopeVisualizer;
  // Debug drawing.
  bool drawDebugGizmos_FORWARD = false;
  bool drawDebugGizmos_WALLCLIPPING = false;
  bool drawDebugGizmos_CROUCH = false;
  bool drawDebugGizmos_GROUND = false;
  bool drawDebugGizmos_STEPUP = false;
  bool drawDebugGizmos_STATES = false;
  bool useExtraLogging = false;
  // Correction easing: a resimulation's jump of the body is shown as a slide of the
  // visual root over correctionInterpTime seconds; longer offsets snap.
  float correctionInterpTime = 0.1f;
  float correctionMaxMagnitude = 10.0f;
  bool autoCalibrateSkiddingSpeed = true;
  // Facing.
  float smoothedRotationSpeed = 360.0f;  // degrees per second
  bool rotateAutomatically = true;
  bool rotateHeadToLookVector = true;
  float lookVectorInfluence = 0.4f;
  std::int32_t headRotationThreshold = 60;  // degrees the model may lag while standing
  bool playAnimationOnServer = true;
  std::unique_ptr<CharacterPhysics> physics;  // created with the component
  engine::Ref<engine::Transform> _cameraTransform;  // frame of camera-relative input
  // The rig's head and spine (from its CharacterRig); either may be missing.
  engine::Ref<engine::Transform> rigHead;
  engine::Ref<engine::Transform> rigSpine;
  engine::Quaternion initialHeadRotation{0, 0, 0, 1};
  bool _smoothLookVector = false;
  engine::Vector3 correctionLastSimulatedPosition{0, 0, 0};
  engine::Vector3 correctionOffset{0, 0, 0};
  float correctionTime = 0;

  float forwardMargin = 0.05f;  // skin distance of the wall and edge probes
  bool jumpInput = false;
  engine::Vector3 moveDirInput{0, 0, 0};
  bool sprintInput = false;
  bool crouchInput = false;
  engine::Vector3 lookVector{0, 0, 0};
  std::optional<core::BinaryBlob> customInputData;
  engine::Vector3 startingLookVector{0, 0, 0};  // synchronised from the server (bit 0)
  CharacterSnapshotData currentMoveSnapshot;
  // Empty until the first live tick, so that one always announces its record.
  std::optional<CharacterAnimationSyncData> currentAnimState;
  std::optional<core::BinaryBlob> customSnapshotData;
  engine::Vector3 pendingImpulse{0, 0, 0};  // added by the next live tick

  // Events (C++ here; scripts reach them through the script members).
  engine::Event<NetworkedStateSystemMode> OnSetMode;
  engine::Event<std::int32_t> OnCreateCommand;
  engine::Event<const CharacterSnapshotData&> OnSetSnapshot;
  engine::Event<std::int32_t, std::int32_t> OnCaptureSnapshot;
  engine::Event<const CharacterSnapshotData&, const CharacterSnapshotData&, double> OnInterpolateState;
  engine::Event<const CharacterSnapshotData&> OnInterpolateReachedState;
  engine::Event<engine::Vector3> OnNewLookVector;
  engine::Event<const CharacterInputData&, const CharacterSnapshotData&, bool> OnProcessCommand;
  engine::Event<const CharacterInputData&, const CharacterSnapshotData&, bool> OnProcessedCommand;
  engine::Event<engine::Vector3> OnJumped;
  engine::Event<engine::Vector3, const physics::RaycastHit&> OnImpactWithGround;
  engine::Event<engine::Vector3> OnMoveDirectionChanged;
  engine::Event<CharacterState> stateChanged;
  // Raised by FireTsCompare while a state comparison runs; a handler may give its own
  // verdict with SetComparisonResult.
  engine::Event<const CharacterSnapshotData&, const CharacterSnapshotData&> OnCompareSnapshots;
  // The same events as scripts see them: arguments boxed. Raised only while a script
  // listens (the C++ events above forward to them).
  object::Event<object::Value> ScriptStateChanged;
  object::Event<object::Value> ScriptOnSetMode;
  object::Event<object::Value> ScriptOnCreateCommand;
  object::Event<object::Value, object::Value, object::Value> ScriptOnProcessCommand;
  object::Event<object::Value, object::Value, object::Value> ScriptOnProcessedCommand;
  object::Event<object::Value> ScriptOnSetSnapshot;
  object::Event<object::Value, object::Value> ScriptOnCaptureSnapshot;
  object::Event<object::Value, object::Value, object::Value> ScriptOnInterpolateState;
  object::Event<object::Value> ScriptOnInterpolateReachedState;
  object::Event<object::Value, object::Value> ScriptOnCompareSnapshots;
  object::Event<object::Value> ScriptOnMoveDirectionChanged;
  object::Event<object::Value> ScriptOnNewLookVector;
  object::Event<object::Value> ScriptOnJumped;
  object::Event<object::Value, object::Value> ScriptOnImpactWithGround;
  // Jumps and landings in Authority mode, live ticks only (a correction's replay does not
  // announce them again). Connected to the remote calls.
  std::function<void(const CharacterAnnouncement&)> announce;

  // Collider height and half extents of the last tick, and its ground hit.
  float currentCharacterHeight() const { return physicsOwner_.currentCharacterHeight; }
  engine::Vector3 characterHalfExtents() const { return physicsOwner_.characterHalfExtents; }
  const physics::RaycastHit& groundedRaycastHit() const { return groundedRaycastHit_; }
  float standingCharacterHeight() const;
  float characterRadius() const;
  bool disableInput() const { return currentMoveSnapshot.inputDisabled; }
  void SetDisableInput(bool disabled) { currentMoveSnapshot.inputDisabled = disabled; }
  engine::Vector3 GetStartingLookVector() const { return startingLookVector; }
  // Marks the synchronised value dirty when it changes.
  void SetStartingLookVector(const engine::Vector3& v);

  // ---- script members
  // Input for the next command. Directions longer than 1 are shortened to 1; mode:
  // MoveDirectionMode as an integer.
  void SetMoveInput(const engine::Vector3& moveDir, bool jump, bool sprinting, bool crouch, std::int32_t moveDirModeInt);
  void SetLookVector(const engine::Vector3& v);
  void SetLookVectorAndNotifyLuau(const engine::Vector3& v);
  void SetLookVectorToMoveDir();
  engine::Vector3 GetLookVector() const;
  engine::Vector3 GetMoveDir() const { return moveDirInput; }
  void SetCustomInputData(const core::BinaryBlob& blob) { customInputData = blob; }
  void SetCustomSnapshotData(const core::BinaryBlob& blob) { customSnapshotData = blob; }
  void SetMovementEnabled(bool isEnabled) { currentMoveSnapshot.inputDisabled = !isEnabled; }
  void SetFlying(bool flyModeEnabled);
  void SetDebugFlying(bool flying);
  void AddImpulse(const engine::Vector3& impulse);
  void SetImpulse(const engine::Vector3& impulse);
  void SetVelocity(const engine::Vector3& velocity);
  // The simulating peer moves the body at its next live tick (a replay in between keeps it).
  void Teleport(const engine::Vector3& position);
  void TeleportAndLook(const engine::Vector3& position, const engine::Vector3& look);
  void IgnoreGroundCollider(physics::Collider* collider, bool ignore);
  bool IsIgnoringCollider(physics::Collider* collider) const;
  engine::Vector3 GetVelocity() const;
  engine::Vector3 GetPosition() const;
  std::int32_t GetState() const { return static_cast<std::int32_t>(currentMoveSnapshot.state); }
  bool IsAuthority() const { return mode == NetworkedStateSystemMode::Authority; }
  bool IsFlying() const { return currentMoveSnapshot.isFlying; }
  // The tick of the first recorded state that processed commandNumber (0 and a warning
  // when none did).
  double GetLocalSimulationTickFromCommandNumber(std::int32_t commandNumber) const;
  // A replay from the recorded state of commandNumber; false (and a warning) when it is
  // not in the history.
  bool RequestResimulation(std::int32_t commandNumber);

  // ---- facing
  void UpdateCharacterRotation(const engine::Vector3& lookDirection);
  void UpdateHeadRotation(const engine::Vector3& direction);

  // Remote-call bodies (registered with the framework on first use).
  void CAuthJumpedEvent(engine::Vector3 velocity);
  void CAuthImpactEvent(engine::Vector3 velocity);
  void SAuthJumpedEvent(engine::Vector3 velocity);
  void SAuthImpactEvent(engine::Vector3 velocity);
  void RpcSetImpulse(engine::Vector3 impulse);
  void RpcAddImpulse(engine::Vector3 impulse);
  void RpcVelocity(engine::Vector3 velocity);
  void RpcTeleport(engine::Vector3 position);
  void RpcSetLookVector(engine::Vector3 look);
  void RpcTeleportAndLook(engine::Vector3 position, engine::Vector3 look);
  void RpcSetFlying(bool flying);
  // Sends a jump or landing to the peers (the tick does, for Authority live ticks).
  void SendAnnouncement(const CharacterAnnouncement& a);
  // The eleven calls, idempotent.
  static void RegisterRemoteCalls();

  // The pause handler of a predicting client (public for tests): before a replay it
  // notes where the character is shown, after it starts easing the offset out.
  void OnPaused(bool paused);
  // The per-frame easing step of the visual root.
  void UpdateCorrection(float deltaTime);

  // The body's position to (x, newY, z).
  void SnapToY(float newY);

  // Hooks of the state system.
  void SetMode(NetworkedStateSystemMode mode) override;
  void SetCurrentState(const CharacterSnapshotData& state) override;
  std::shared_ptr<CharacterSnapshotData> GetCurrentState(std::int32_t commandNumber, std::int32_t tick,
                                                         double time) override;
  std::shared_ptr<CharacterInputData> GetCommand(std::int32_t commandNumber, std::int32_t tick) override;
  void Tick(const CharacterInputData* command, std::int32_t tick, double time, bool replay) override;
  void Interpolate(double delta, const CharacterSnapshotData& stateOld, const CharacterSnapshotData& stateNew) override;
  void InterpolateReachedState(const CharacterSnapshotData& state) override;

  void FireTsCompare(const CharacterSnapshotData& a, const CharacterSnapshotData& b) override;
  void SetComparisonResult(bool result) { compareResult = result; }

  // Server ticks this character relayed a client's announcement in (one of each per tick).
  std::int32_t lastRelayedJumpTick = -1;
  std::int32_t lastRelayedImpactTick = -1;

  void SerializeSyncVars(netfw::SyncWriter& w) override;
  void DeserializeSyncVars(netfw::SyncReader& r) override;
  void OnStartServer() override;
  void OnStartClient() override;

 protected:
  void Awake() override;
  void LateUpdate() override;
  void OnDestroy() override;

 private:
  // The working values of one tick, shared by its pieces.
  struct TickValues {
    const CharacterInputData* command = nullptr;
    engine::Vector3 startVelocity{0, 0, 0};
    engine::Vector3 v{0, 0, 0};  // the new velocity, written to the body at the end
    float dt = 0;
    engine::Vector3 startPosition{0, 0, 0};
    bool impulsePending = false;
    bool grounded = false;        // on walkable ground (or stepped up)
    physics::RaycastHit groundHit;
    bool groundDetected = false;  // on any ground, walkable or not
    engine::Vector3 m{0, 0, 0};  // the command's move direction, at most length 1
    bool didJump = false;
    bool didStepUp = false;
    bool airborne = false;
    bool sprintState = false;
    CharacterState groundState = CharacterState::Idle;
    engine::Vector3 moveVector{0, 0, 0};        // the direction acceleration adds along
    engine::Vector3 planarMoveVector{0, 0, 0};  // the direction and length the target move comes from
    engine::Vector3 T{0, 0, 0};                 // the target move
    engine::Vector3 F{0, 0, 0};                 // the flat velocity the target move is measured against
  };

  void SyncPhysicsOwner();
  void ApplySlopes(TickValues& t);
  void ApplyStepUp(TickValues& t);
  void ApplyCrouchEdgeProtection(TickValues& t);
  void CrouchEdgeMeshNormals(TickValues& t, const engine::Vector3& pos, const engine::Vector3& dir, float reach);
  void CrouchEdgeAxisAligned(TickValues& t, const engine::Vector3& pos, const engine::Vector3& dir, float reach);
  void FirstWallClippingPass(TickValues& t);
  void SecondWallClippingPass(TickValues& t);
  engine::Vector3 CharacterCentre() const;
  bool IsWall(const physics::RaycastHit& hit) const;
  bool Ray(const engine::Vector3& origin, const engine::Vector3& direction, float length,
           physics::RaycastHit* hit) const;
  void Announce(CharacterAnnouncement::Kind server, CharacterAnnouncement::Kind client, const engine::Vector3& v,
                const physics::RaycastHit* hit, bool replay);

  bool ForwardsToOwner() const { return isServer() && mode == NetworkedStateSystemMode::Observer; }
  void UpdateBodyRotation(const engine::Vector3& f);
  void Subscribe();
  void Unsubscribe();
  void ForwardToScripts();

  CharacterPhysicsOwner physicsOwner_;
  std::optional<engine::Vector3> pendingTeleport_;
  object::EventToken pauseToken_ = 0;
  object::Ref<CorvendSimulationManager> pauseSource_;
  physics::RaycastHit groundedRaycastHit_;
};

}  // namespace corvend::simulation
