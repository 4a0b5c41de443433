#pragma once
// CharacterController: the engine's kinematic capsule mover as a collider. Move slides
// along what it meets, steps up ledges up to stepOffset and treats slopes above
// slopeLimit as walls; SimpleMove adds the world's gravity. The transform is moved
// directly; nothing pushes the controller.

#include <vector>

#include "platform/physics/character_mover.h"
#include "platform/physics/collider.h"
#include "platform/physics/collision.h"

namespace corvend::physics {

class CharacterController : public Collider {
  CORVEND_OBJECT(CharacterController)

 public:
  CharacterController() = default;
  ~CharacterController() override;

  // Returns CollisionFlags. Each surface met is told to the object's listeners.
  std::int32_t Move(const Vector3& motion);
  // Speed in units per second along x and z; returns isGrounded.
  bool SimpleMove(const Vector3& speed);

  bool isGrounded() const;
  std::int32_t collisionFlags() const;
  Vector3 velocity() const;

  float height() const { return settings_.height; }
  void SetHeight(float height);
  float radius() const { return settings_.radius; }
  void SetRadius(float radius);
  Vector3 center() const { return settings_.center; }
  void SetCenter(const Vector3& center);
  float slopeLimit() const { return settings_.slopeLimit; }
  void SetSlopeLimit(float degrees);
  float stepOffset() const { return settings_.stepOffset; }
  void SetStepOffset(float offset);
  float skinWidth() const { return settings_.skinWidth; }
  void SetSkinWidth(float width);
  float minMoveDistance() const { return settings_.minMoveDistance; }
  void SetMinMoveDistance(float distance);

 protected:
  ColliderShape Shape() const override;
  bool JoinsBodies() const override { return false; }
  void OnEnable() override;
  void OnDisable() override;

 private:
  CharacterMover* Mover();
  void Tell(const std::vector<MoverHit>& hits);

  CharacterControllerSettings settings_;
  std::unique_ptr<CharacterMover> mover_;
};

}  // namespace corvend::physics
