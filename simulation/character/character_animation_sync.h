#pragma once
// The movement facts an animation component needs from a tick, and the interface the
// movement hands them to.

#include <cstdint>

#include "platform/engine/vector.h"
#include "simulation/character/character_records.h"

namespace corvend::simulation {

struct CharacterAnimationSyncData {
  CharacterState state = CharacterState::Idle;
  bool grounded = true;
  bool sprinting = false;
  bool crouching = false;
  bool jumping = false;
  engine::Vector3 localVelocity{0, 0, 0};  // in the graphic transform's frame
  engine::Vector3 lookVector{0, 0, 0};

  // Flags exact; the two vectors within 1e-5.
  bool Equals(const CharacterAnimationSyncData& other) const;
  std::int32_t GetHashCode() const;
};

// What receives a tick's animation record (the character's animation component).
class CharacterAnimationTarget {
 public:
  virtual void SetState(const CharacterAnimationSyncData& data) = 0;
  virtual void SetVelocity(const engine::Vector3& localVelocity) = 0;
  // The speed from which a grounded character skids (calibrated by the movement on creation).
  virtual void SetSkiddingSpeed(float speed) { (void)speed; }

 protected:
  ~CharacterAnimationTarget() = default;
};

}  // namespace corvend::simulation
