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
  bool rotateAutomatically = true;
  std::unique_ptr<CharacterPhysics> physics;  // created with the component

  float forwardMargin = 0.05f;  // skin distance of the wall and edge probes
  bool jumpInput = false;
  engine::Vector3 moveDirInput{0, 0, 0};
  bool sprintInput = false;
  bool crouchInput = false;
  engine::Vector3 lookVector{0, 0, 0};
  std::optional<core::BinaryBlob> customInputData;
  CharacterSnapshotData currentMoveSnapshot;
  // Empty until the first live tick, so that one always announces its record.
  std::optional<CharacterAnimationSyncData> currentAnimState;
  std::optional<core::BinaryBlob> customSnapshotData;
  engine::Vector3 pendingImpulse{0, 0, 0};  // added by the next live tick

  // Events (C++ here; scripts reach them through the script members).
  engine::Event<const CharacterInputData&, const CharacterSnapshotData&, bool> OnProcessCommand;
  engine::Event<const CharacterInputData&, const CharacterSnapshotData&, bool> OnProcessedCommand;
  engine::Event<engine::Vector3> OnJumped;
  engine::Event<engine::Vector3, const physics::RaycastHit&> OnImpactWithGround;
  engine::Event<engine::Vector3> OnMoveDirectionChanged;
  engine::Event<CharacterState> stateChanged;
  // Raised by FireTsCompare while a state comparison runs; a handler may give its own
  // verdict with SetComparisonResult.
  engine::Event<const CharacterSnapshotData&, const CharacterSnapshotData&> OnCompareSnapshots;
  // Jumps and landings in Authority mode, live ticks only (a correction's replay does not
  // announce them again). Connected to the remote calls.
  std::function<void(const CharacterAnnouncement&)> announce;
  // Facing toward the command's look vector, on a server-only peer (set by facing).
  std::function<void(const engine::Vector3&)> updateCharacterRotation;

  // Collider height and half extents of the last tick, and its ground hit.
  float currentCharacterHeight() const { return physicsOwner_.currentCharacterHeight; }
  engine::Vector3 characterHalfExtents() const { return physicsOwner_.characterHalfExtents; }
  const physics::RaycastHit& groundedRaycastHit() const { return groundedRaycastHit_; }
  float standingCharacterHeight() const;
  float characterRadius() const;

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

 protected:
  void Awake() override;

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

  CharacterPhysicsOwner physicsOwner_;
  physics::RaycastHit groundedRaycastHit_;
};

}  // namespace corvend::simulation
