#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/physics/physics_types.h"

namespace corvend::physics {

// Body poses, velocities and sleep state at one moment, plus the contact pairs then
// current, so that events after a restore follow from the restored state.
class PhysicsSnapshot {
 public:
  struct BodyState {
    BodyId body = kNoBody;
    Vector3 position;
    Quaternion rotation;
    Vector3 velocity;
    Vector3 angularVelocity;
    int activationState = 0;
    float deactivationTime = 0.0f;
    // The exact rotation matrix, so a restore does not round through the quaternion.
    std::array<float, 9> basis{};
  };
  std::vector<BodyState> bodies;
  std::vector<std::uint64_t> collisionPairs;
  std::vector<std::uint64_t> triggerPairs;
};

}  // namespace corvend::physics
