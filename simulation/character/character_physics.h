#pragma once
// CharacterPhysics: the geometric questions of a character's movement tick, answered from
// the physics queries of the character's own world. Is it on walkable ground, what lies
// ahead, can it step up (and where to), can it stand up from a crouch, what drag a
// velocity suffers. It keeps no simulation state besides the colliders to ignore, so
// every answer is the same in a replayed tick.
//
// Every ray and box cast uses the ground layer mask and skips triggers; boxes are not
// rotated; "up" is the character transform's up unless world up or down is named; a
// flat distance is the distance in x and z alone.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/engine/transform.h"
#include "platform/engine/vector.h"
#include "platform/physics/collider.h"
#include "platform/physics/collision.h"
#include "platform/physics/physics_scene.h"

namespace corvend::simulation {

// The settings the queries read (the movement settings' defaults).
struct CharacterPhysicsSettings {
  float characterHeight = 1.8f;
  float characterRadius = 0.2f;
  std::int32_t groundCollisionLayerMask = 2305;  // Default, VisuallyHidden, Water
  float terminalVelocity = 50;
  float maxStepUpHeight = 0.5f;
  float stepUpRampDistance = 0.75f;
  bool alwaysStepUp = false;
  float maxSlopeDelta = 0.3f;
};

// What the queries read from their character, kept current by its movement component.
struct CharacterPhysicsOwner {
  CharacterPhysicsSettings movementSettings;
  float currentCharacterHeight = 1.8f;  // lowered while crouching
  engine::Vector3 characterHalfExtents{0.2f, 0.8925f, 0.2f};  // (r, height / 2 - ground offset / 2, r)
  engine::Transform* transform = nullptr;      // the character's own
  engine::Transform* rootTransform = nullptr;  // its feet
  bool isGrounded = false;                     // of the current move state
  bool useExtraLogging = false;
  physics::PhysicsScene scene;  // the character scene's world
};

class CharacterPhysics {
 public:
  static constexpr float offsetMargin = 0.02f;

  struct GroundResult {
    bool walkable = false;
    physics::RaycastHit hit;
    bool found = false;
  };
  struct ForwardResult {
    bool found = false;
    physics::RaycastHit hit;
  };
  struct StepUpResult {
    bool stepped = false;
    bool withinRamp = false;
    engine::Vector3 position{0, 0, 0};
    engine::Vector3 velocity{0, 0, 0};
  };

  // The box extents come from the radius the owner has now.
  explicit CharacterPhysics(const CharacterPhysicsOwner& owner);

  engine::Vector3 uniformHalfExtents{0, 0, 0};
  engine::Vector3 uniformFullExtents{0, 0, 0};
  // By engine instance id: treated as absent by the ground, forward and stand checks.
  std::unordered_map<std::int32_t, engine::Ref<physics::Collider>> ignoredColliders;

  // vel: this tick's displacement (velocity x tick length).
  GroundResult CheckIfGrounded(const engine::Vector3& currentPos, const engine::Vector3& vel) const;
  ForwardResult CheckForwardHit(const engine::Vector3& rootPos, const engine::Vector3& forwardVector,
                                bool ignoreStepUp) const;
  // Every hit of the same sweep, unfiltered and with the normals as reported.
  std::vector<physics::RaycastHit> CheckAllForwardHits(const engine::Vector3& rootPos,
                                                       const engine::Vector3& forwardVector, bool ignoreStepUp) const;
  // vel in units per second; currentUpNormal: the ground normal (world up without one).
  StepUpResult StepUp(const engine::Vector3& startPos, const engine::Vector3& vel, float deltaTime,
                      const engine::Vector3& currentUpNormal) const;
  bool CanStand() const;

  bool IsWalkableSurface(const engine::Vector3& normal) const;
  // The normal a ray finds at the place a box cast reported `currentNormal`.
  engine::Vector3 CalculateRealNormal(const engine::Vector3& currentNormal, const engine::Vector3& origin,
                                      const engine::Vector3& direction, float magnitude,
                                      std::int32_t layermask) const;
  engine::Vector3 CalculateDrag(const engine::Vector3& velocity, float dragConstant) const;
  static engine::Vector3 CalculateFriction(const engine::Vector3& velocity, float gravity, float mass,
                                           float frictionCoefficient);
  static engine::Vector2 RotateV2(const engine::Vector2& v, float angle);
  static float GetFlatDistance(const engine::Vector3& a, const engine::Vector3& b);
  bool IsPointVerticallyInCharacter(const engine::Vector3& worldPosition, bool avoidStepHeight) const;
  bool IsPointInCharacterRadius(const engine::Vector3& worldPosition) const;

 private:
  bool Ignored(const physics::RaycastHit& hit) const;
  bool Ray(const engine::Vector3& origin, const engine::Vector3& direction, float length,
           physics::RaycastHit* hit) const;
  engine::Vector3 Up() const;

  const CharacterPhysicsOwner* _movement;
};

}  // namespace corvend::simulation
