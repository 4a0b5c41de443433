/*
 * Computes the vector operations that need square roots, trigonometry or text formatting. Each
 * function works only on its arguments, and SmoothDamp alone carries state between calls, through
 * the velocity the caller passes in and gets back. The harder functions build on the simpler ones:
 * RotateTowards turns by Slerp and falls back on MoveTowards, and the 2D SmoothDamp runs the 3D
 * one. Divisions by a length are guarded first, so zero vectors give a defined result instead of
 * NaN.
 */
#include "platform/engine/vector.h"

#include <fmt/format.h>

namespace corvend::engine {
namespace {
// Lengths this small carry no usable direction: normalizing gives zero, while Slerp and
// RotateTowards switch to straight-line movement.
constexpr float kNormalizeEpsilon = 1e-5f;
constexpr float kAngleEpsilonSqr = 1e-15f;
}  // namespace

Vector2 Vector2::normalized() const {
  float m = magnitude();
  return m > kNormalizeEpsilon ? *this / m : zero;
}

Vector2 Vector2::MoveTowards(Vector2 current, Vector2 target, float maxDistanceDelta) {
  Vector2 d = target - current;
  float sq = d.sqrMagnitude();
  // The zero test comes first because the step below divides by the distance. From (0, 0) to (3,
  // 4) with a step of 2, sq is 25 against 4, so the result is (0.6, 0.8) * 2 = (1.2, 1.6). A
  // negative step skips the arrival test and moves away from the target.
  if (sq == 0.0f || (maxDistanceDelta >= 0.0f && sq <= maxDistanceDelta * maxDistanceDelta)) return target;
  return current + d / std::sqrt(sq) * maxDistanceDelta;
}

Vector2 Vector2::ClampMagnitude(Vector2 v, float maxLength) {
  float sq = v.sqrMagnitude();
  if (sq > maxLength * maxLength) return v / std::sqrt(sq) * maxLength;
  return v;
}

float Vector2::Angle(Vector2 from, Vector2 to) {
  float denom = std::sqrt(from.sqrMagnitude() * to.sqrMagnitude());
  if (denom < kAngleEpsilonSqr) return 0.0f;
  // Rounding can push the cosine of parallel vectors just past 1, where acos returns NaN, hence
  // the clamp.
  return std::acos(Mathf::Clamp(Dot(from, to) / denom, -1.0f, 1.0f)) * Mathf::Rad2Deg;
}

float Vector2::SignedAngle(Vector2 from, Vector2 to) {
  // This is the z of the 3D cross product: turning from right to up gives 1 * 1 - 0 * 0 = 1, so
  // counter-clockwise angles are positive.
  float sign = Mathf::Sign(from.x * to.y - from.y * to.x);
  return Angle(from, to) * sign;
}

Vector2 Vector2::SmoothDamp(Vector2 current, Vector2 target, Vector2& velocity, float smoothTime, float maxSpeed,
                            float deltaTime) {
  // The 3D version needs a Vector3 to update, so velocity is widened with z = 0 and copied back
  // afterwards.
  Vector3 v(velocity);
  Vector3 r = Vector3::SmoothDamp(Vector3(current), Vector3(target), v, smoothTime, maxSpeed, deltaTime);
  velocity = Vector2(v);
  return Vector2(r);
}

std::string Vector2::ToString() const { return fmt::format("({:.2f}, {:.2f})", x, y); }

Vector3 Vector3::normalized() const {
  float m = magnitude();
  return m > kNormalizeEpsilon ? *this / m : zero;
}

Vector3 Vector3::MoveTowards(const Vector3& current, const Vector3& target, float maxDistanceDelta) {
  Vector3 d = target - current;
  float sq = d.sqrMagnitude();
  if (sq == 0.0f || (maxDistanceDelta >= 0.0f && sq <= maxDistanceDelta * maxDistanceDelta)) return target;
  return current + d / std::sqrt(sq) * maxDistanceDelta;
}

Vector3 Vector3::Project(const Vector3& v, const Vector3& onNormal) {
  float sq = Dot(onNormal, onNormal);
  if (sq < Mathf::Epsilon) return zero;
  // Dividing by the squared length lets onNormal have any length: (3, 4, 0) on (2, 0, 0) gives 6 /
  // 4 = 1.5, hence (3, 0, 0).
  return onNormal * (Dot(v, onNormal) / sq);
}

Vector3 Vector3::ProjectOnPlane(const Vector3& v, const Vector3& planeNormal) {
  float sq = Dot(planeNormal, planeNormal);
  if (sq < Mathf::Epsilon) return v;
  return v - planeNormal * (Dot(v, planeNormal) / sq);
}

Vector3 Vector3::ClampMagnitude(const Vector3& v, float maxLength) {
  float sq = v.sqrMagnitude();
  if (sq > maxLength * maxLength) return v / std::sqrt(sq) * maxLength;
  return v;
}

float Vector3::Angle(const Vector3& from, const Vector3& to) {
  float denom = std::sqrt(from.sqrMagnitude() * to.sqrMagnitude());
  if (denom < kAngleEpsilonSqr) return 0.0f;
  return std::acos(Mathf::Clamp(Dot(from, to) / denom, -1.0f, 1.0f)) * Mathf::Rad2Deg;
}

float Vector3::SignedAngle(const Vector3& from, const Vector3& to, const Vector3& axis) {
  float angle = Angle(from, to);
  Vector3 c = Cross(from, to);
  // A cross product at right angles to the axis, or a zero one, leaves the angle positive.
  return Dot(axis, c) < 0.0f ? -angle : angle;
}

Vector3 Vector3::Slerp(const Vector3& a, const Vector3& b, float t) {
  t = Mathf::Clamp01(t);
  float la = a.magnitude(), lb = b.magnitude();
  if (la < kNormalizeEpsilon || lb < kNormalizeEpsilon) return LerpUnclamped(a, b, t);
  Vector3 na = a / la, nb = b / lb;
  float dot = Mathf::Clamp(Dot(na, nb), -1.0f, 1.0f);
  float theta = std::acos(dot) * t;
  // Removing the part of nb along na leaves the direction in which to turn, at right angles to na.
  Vector3 rel = nb - na * dot;
  if (rel.sqrMagnitude() < 1e-12f) {
    // Parallel or opposite: pick any perpendicular axis for the opposite case.
    if (dot > 0.0f) return LerpUnclamped(a, b, t);
    // Crossing with an axis that is not close to na keeps the result well away from zero. From
    // right to left this picks up, giving (0, 0, 1), so the halfway direction is forward.
    rel = Cross(na, std::fabs(na.x) < 0.9f ? right : up);
  }
  rel.Normalize();
  Vector3 dir = na * std::cos(theta) + rel * std::sin(theta);
  return dir * Mathf::LerpUnclamped(la, lb, t);
}

Vector3 Vector3::RotateTowards(const Vector3& current, const Vector3& target, float maxRadiansDelta,
                               float maxMagnitudeDelta) {
  float lc = current.magnitude(), lt = target.magnitude();
  if (lc < kNormalizeEpsilon || lt < kNormalizeEpsilon) return MoveTowards(current, target, maxMagnitudeDelta);
  float angle = std::acos(Mathf::Clamp(Dot(current / lc, target / lt), -1.0f, 1.0f));
  // The permitted turn becomes a fraction of the whole angle: 45 degrees out of 90 gives t = 0.5.
  // A zero angle takes 1 to avoid dividing by zero.
  float t = angle > 0.0f ? Mathf::Min(1.0f, maxRadiansDelta / angle) : 1.0f;
  Vector3 dir = Slerp(current / lc, target / lt, t).normalized();
  return dir * Mathf::MoveTowards(lc, lt, maxMagnitudeDelta);
}

Vector3 Vector3::SmoothDamp(const Vector3& current, Vector3 target, Vector3& velocity, float smoothTime,
                            float maxSpeed, float deltaTime) {
  smoothTime = Mathf::Max(0.0001f, smoothTime);
  float omega = 2.0f / smoothTime;
  float x = omega * deltaTime;
  // Approximates exp(-x) without calling it: x = 1 gives 1 / 2.715 = 0.368.
  float decay = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
  Vector3 change = current - target;
  Vector3 originalTo = target;
  change = ClampMagnitude(change, maxSpeed * smoothTime);
  target = current - change;
  Vector3 temp = (velocity + change * omega) * deltaTime;
  velocity = (velocity - temp * omega) * decay;
  Vector3 output = target + (change + temp) * decay;
  // A positive dot product means the step went beyond the target, so the output snaps to it and
  // the velocity comes out as zero.
  if (Dot(originalTo - current, output - originalTo) > 0.0f) {
    output = originalTo;
    velocity = deltaTime > 0.0f ? (output - originalTo) / deltaTime : zero;
  }
  return output;
}

std::string Vector3::ToString() const { return fmt::format("({:.2f}, {:.2f}, {:.2f})", x, y, z); }

Vector4 Vector4::normalized() const {
  float m = magnitude();
  return m > kNormalizeEpsilon ? *this / m : zero;
}

std::string Vector4::ToString() const { return fmt::format("({:.2f}, {:.2f}, {:.2f}, {:.2f})", x, y, z, w); }
std::string Vector2Int::ToString() const { return fmt::format("({}, {})", x, y); }
std::string Vector3Int::ToString() const { return fmt::format("({}, {}, {})", x, y, z); }

}  // namespace corvend::engine
