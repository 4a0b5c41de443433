#pragma once
// The tunables of a character's movement, a component beside its CharacterMovement.
// Lengths in metres, speeds in metres per second, times in seconds.

#include <cstdint>

#include "platform/engine/component.h"

namespace corvend::simulation {

enum class CrouchEdgeDetection : std::int32_t { None = 0, UseMeshNormals = 1, UseAxisAlignedNormals = 2 };

class CharacterMovementSettings final : public engine::Behaviour {
  CORVEND_OBJECT(CharacterMovementSettings)

 public:
  float characterHeight = 1.8f;
  float characterRadius = 0.2f;  // half width of the box in x and z
  // Gap between the feet and the collider's bottom; above 0 it also snaps a landing.
  float colliderGroundOffset = 0.015f;
  bool onlySprintForward = false;
  bool useAccelerationMovement = false;  // else the target-velocity model
  float speed = 4.666667f;
  float sprintSpeed = 6.666667f;
  float accelerationForce = 1;
  float sprintAccelerationForce = 1.4f;
  float minAccelerationDelta = 0;
  float inAirDirectionalControl = 1;
  float accelerationTurnFriction = 0;
  bool autoCrouch = true;
  CrouchEdgeDetection preventFallingWhileCrouching = CrouchEdgeDetection::UseAxisAlignedNormals;
  bool preventStepUpWhileCrouching = true;
  float crouchSpeedMultiplier = 0.455f;
  float crouchHeightMultiplier = 0.75f;
  std::int32_t numberOfJumps = 1;  // 0 or less: no jumping
  float jumpSpeed = 14;
  float jumpCoyoteTime = 0.14f;
  bool allowDebugFlying = true;
  float flySpeedMultiplier = 3;
  float verticalFlySpeed = 14;
  float jumpUpBlockCooldown = 0.4f;  // for scripts; the movement does not read it
  bool useGravity = true;
  bool useGravityWhileGrounded = false;
  bool alwaysSnapToGround = false;
  float gravityMultiplier = 2;
  float upwardsGravityMultiplier = 1;
  std::int32_t groundCollisionLayerMask = 2305;  // Default, VisuallyHidden, Water
  float terminalVelocity = 50;
  float minimumVelocity = 1;
  bool useMinimumVelocityInAir = false;
  bool preventWallClipping = false;
  float drag = 0.1f;
  float airDragMultiplier = 1;
  float airSpeedMultiplier = 1;
  float additionalNoInputDrag = 3;
  float airInputAcceleration = 100;
  bool detectStepUps = true;
  bool alwaysStepUp = false;
  bool assistedLedgeJump = true;
  float maxStepUpHeight = 0.5f;
  float stepUpRampDistance = 0.75f;
  bool detectSlopes = false;
  float maxSlopeDelta = 0.3f;  // 1 - n.up at or above this: a wall, not ground
};

}  // namespace corvend::simulation
