/*
 * Supplies a value type whose operators return new vectors, and a stateless struct of geometric
 * functions built on them. Lengths pass through dot and lengthsq before the square root, so
 * distance and both normalizing functions share the float range of the squared sum: components
 * past about 1.8e19 square to infinity. No function here checks its input except normalizesafe.
 */
#pragma once
// The math library's three-float vector: plain component-wise arithmetic, exact (no
// tolerant equality), convertible to and from Vector3.

#include <cmath>
#include <string>

#include "platform/engine/vector.h"

namespace corvend::engine {

struct float3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;

  constexpr float3() = default;
  constexpr float3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  constexpr explicit float3(float v) : x(v), y(v), z(v) {}
  constexpr float3(const Vector3& v) : x(v.x), y(v.y), z(v.z) {}  // NOLINT: converts both ways, as scripts expect
  constexpr operator Vector3() const { return Vector3(x, y, z); }

  constexpr float3 operator+(const float3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr float3 operator-(const float3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr float3 operator*(const float3& o) const { return {x * o.x, y * o.y, z * o.z}; }
  // A zero divisor is not caught: by IEEE rules 1/0 gives infinity and 0/0 gives NaN, for that
  // component alone.
  constexpr float3 operator/(const float3& o) const { return {x / o.x, y / o.y, z / o.z}; }
  constexpr float3 operator*(float s) const { return {x * s, y * s, z * s}; }
  constexpr float3 operator/(float s) const { return {x / s, y / s, z / s}; }
  constexpr float3 operator-() const { return {-x, -y, -z}; }
  float3& operator+=(const float3& o) { return *this = *this + o; }
  float3& operator-=(const float3& o) { return *this = *this - o; }
  float3& operator*=(float s) { return *this = *this * s; }
  // A vector holding NaN is unequal even to itself, while 0 and -0 compare equal.
  constexpr bool operator==(const float3& o) const { return x == o.x && y == o.y && z == o.z; }
  constexpr bool operator!=(const float3& o) const { return !(*this == o); }

  std::string ToString() const;
};
constexpr float3 operator*(float s, const float3& v) { return v * s; }

// The library's free functions on float3.
struct math {
  static constexpr float dot(const float3& a, const float3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  // Order matters: (1,0,0) with (0,1,0) gives (0,0,1), and swapping them flips the sign. Parallel
  // inputs give zero.
  static constexpr float3 cross(const float3& a, const float3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  }
  static constexpr float lengthsq(const float3& v) { return dot(v, v); }
  static float length(const float3& v) { return std::sqrt(lengthsq(v)); }
  static float distance(const float3& a, const float3& b) { return length(a - b); }
  // Zero for a zero vector (the library's normalizesafe); normalize gives NaN there.
  static float3 normalize(const float3& v) { return v / length(v); }
  // A NaN length fails the comparison as well, so it also yields the zero vector.
  static float3 normalizesafe(const float3& v) {
    const float l = length(v);
    return l > 1e-30f ? v / l : float3();
  }
  // t is not clamped: from 0 to 10, a t of 1.5 gives 15.
  static constexpr float3 lerp(const float3& a, const float3& b, float t) { return a + (b - a) * t; }
  static float3 abs(const float3& v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }
  // When one component is NaN, fmin and fmax return the other one.
  static float3 min(const float3& a, const float3& b) { return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)}; }
  static float3 max(const float3& a, const float3& b) { return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)}; }
};

}  // namespace corvend::engine
