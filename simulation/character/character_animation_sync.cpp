/*
 * Compares and hashes animation records. Equals allows the two vectors a small distance, while
 * GetHashCode folds the exact bits of each float into one running value, field by field, so the
 * order of the folds is part of the result.
 */
#include "simulation/character/character_animation_sync.h"

#include <cstring>

namespace corvend::simulation {

namespace {

// Compared with a squared length, which saves the square root.
constexpr float kVectorEpsilonSq = 9.9999994e-11f;

std::int32_t FloatHash(float f) {
  if (f == 0) return 0;  // +0 and -0 are equal, so they hash alike
  std::int32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

std::int32_t VectorHash(const engine::Vector3& v) {
  const auto x = static_cast<std::uint32_t>(FloatHash(v.x));
  const auto y = static_cast<std::uint32_t>(FloatHash(v.y));
  const auto z = static_cast<std::uint32_t>(FloatHash(v.z));
  // y is shifted unsigned so that high bits simply drop out; z is shifted signed, so its sign bit
  // is copied down.
  return static_cast<std::int32_t>(x ^ (y << 2) ^ static_cast<std::uint32_t>(static_cast<std::int32_t>(z) >> 2));
}

std::int32_t Fold(std::int32_t h, std::int32_t field) {
  // Multiplied unsigned so that overflow wraps. With h 2 and field 1, 794 ^ 1 gives 795.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(h) * 397u) ^ field;
}

}  // namespace

bool CharacterAnimationSyncData::Equals(const CharacterAnimationSyncData& o) const {
  return state == o.state && grounded == o.grounded && sprinting == o.sprinting && crouching == o.crouching &&
         jumping == o.jumping && (lookVector - o.lookVector).sqrMagnitude() < kVectorEpsilonSq &&
         (localVelocity - o.localVelocity).sqrMagnitude() < kVectorEpsilonSq;
}

std::int32_t CharacterAnimationSyncData::GetHashCode() const {
  std::int32_t h = static_cast<std::int32_t>(state);
  h = Fold(h, grounded ? 1 : 0);
  h = Fold(h, sprinting ? 1 : 0);
  h = Fold(h, crouching ? 1 : 0);
  h = Fold(h, VectorHash(lookVector));
  h = Fold(h, VectorHash(localVelocity));
  h = Fold(h, jumping ? 1 : 0);
  return h;
}

}  // namespace corvend::simulation
