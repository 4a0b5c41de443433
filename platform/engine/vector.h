/*
 * Defines small float and integer vectors that are copied by value and combined through operators
 * and static helpers. Simple arithmetic is inline here, while operations needing trigonometry or
 * formatting are only declared. Conversions that add zero components or turn integers into floats
 * are implicit, and those that drop components are explicit. The named constants are declared
 * inside each struct and defined at the end of the header, once the types are complete.
 */
#pragma once
// Vector value types. operator== is the engine's tolerant comparison (used by game
// logic); Equals is exact and is what boxed values compare and hash with.

#include <cmath>
#include <cstddef>
#include <string>

#include "platform/engine/mathf.h"

namespace corvend::engine {

// Vector2 declares a constructor from Vector3 before that struct is defined, and a reference
// parameter needs only this declaration.
struct Vector3;
struct Vector4;

struct Vector2 {
  float x = 0.0f, y = 0.0f;

  constexpr Vector2() = default;
  constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}
  // Explicit because z is lost: a 3D value never turns into a 2D one unless the caller asks for
  // it.
  explicit Vector2(const Vector3& v);

  // A struct is incomplete inside its own body, so these cannot be constexpr members initialized
  // here; the definitions below supply the values.
  static const Vector2 zero, one, up, down, left, right;

  // There is no range check: 0 selects x and every other index selects y.
  float operator[](int i) const { return i == 0 ? x : y; }
  float& operator[](int i) { return i == 0 ? x : y; }

  // Cheaper than magnitude() as it takes no root, so comparisons of lengths can use it against a
  // squared limit.
  float sqrMagnitude() const { return x * x + y * y; }
  float magnitude() const { return std::sqrt(sqrMagnitude()); }
  Vector2 normalized() const;
  // Works in place. A vector too short to have a direction becomes zero, so callers cannot rely on
  // a length of 1 afterwards.
  void Normalize() { *this = normalized(); }
  void Set(float nx, float ny) { x = nx; y = ny; }

  constexpr Vector2 operator+(Vector2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vector2 operator-(Vector2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vector2 operator-() const { return {-x, -y}; }
  constexpr Vector2 operator*(float d) const { return {x * d, y * d}; }
  constexpr Vector2 operator/(float d) const { return {x / d, y / d}; }
  // Multiplies component by component and is what Scale uses; the scalar product is Dot.
  constexpr Vector2 operator*(Vector2 o) const { return {x * o.x, y * o.y}; }
  Vector2& operator+=(Vector2 o) { return *this = *this + o; }
  Vector2& operator-=(Vector2 o) { return *this = *this - o; }
  Vector2& operator*=(float d) { return *this = *this * d; }
  Vector2& operator/=(float d) { return *this = *this / d; }
  // The limit is the square of about 1e-5, so vectors closer than that count as equal. The
  // relation is not transitive: a can equal b and b equal c while a and c differ, which makes it
  // unfit for hashing or as a key comparison.
  bool operator==(Vector2 o) const { return (*this - o).sqrMagnitude() < 9.99999944e-11f; }
  bool operator!=(Vector2 o) const { return !(*this == o); }
  // Compares with float rules, so 0.0 equals -0.0, and a vector holding NaN does not even equal
  // itself.
  bool Equals(Vector2 o) const { return x == o.x && y == o.y; }

  static float Dot(Vector2 a, Vector2 b) { return a.x * b.x + a.y * b.y; }
  static float Distance(Vector2 a, Vector2 b) { return (a - b).magnitude(); }
  static Vector2 Lerp(Vector2 a, Vector2 b, float t) { return LerpUnclamped(a, b, Mathf::Clamp01(t)); }
  // Values of t outside 0 to 1 extrapolate: from 0 to 10, t = 1.5 gives 15. At t = 1 rounding can
  // leave the result slightly off b, as it is computed from a.
  static Vector2 LerpUnclamped(Vector2 a, Vector2 b, float t) { return a + (b - a) * t; }
  static Vector2 MoveTowards(Vector2 current, Vector2 target, float maxDistanceDelta);
  static Vector2 Scale(Vector2 a, Vector2 b) { return a * b; }
  static Vector2 Min(Vector2 a, Vector2 b) { return {Mathf::Min(a.x, b.x), Mathf::Min(a.y, b.y)}; }
  static Vector2 Max(Vector2 a, Vector2 b) { return {Mathf::Max(a.x, b.x), Mathf::Max(a.y, b.y)}; }
  // Turns v a quarter counter-clockwise with y pointing up: right (1, 0) becomes up (0, 1). The
  // length is kept.
  static Vector2 Perpendicular(Vector2 v) { return {-v.y, v.x}; }
  // The normal must have unit length, since its squared length would otherwise scale the
  // correction. For (1, -1) and normal (0, 1) the dot product is -1, so the result is (1, -1) -
  // (0, -2) = (1, 1).
  static Vector2 Reflect(Vector2 direction, Vector2 normal) { return direction - normal * (2.0f * Dot(direction, normal)); }
  static Vector2 ClampMagnitude(Vector2 v, float maxLength);
  // Unsigned angle in degrees.
  static float Angle(Vector2 from, Vector2 to);
  // Positive when the shorter turn from the first vector to the second is counter-clockwise, so
  // right to up is 90 and up to right is -90.
  static float SignedAngle(Vector2 from, Vector2 to);
  // Velocity is both input and output: keep one variable per smoothed value and pass it again on
  // the next call, or the motion loses its momentum.
  static Vector2 SmoothDamp(Vector2 current, Vector2 target, Vector2& velocity, float smoothTime,
                            float maxSpeed, float deltaTime);

  std::string ToString() const;
};

struct Vector3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;

  constexpr Vector3() = default;
  constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  constexpr Vector3(float x_, float y_) : x(x_), y(y_), z(0.0f) {}
  // Lets a Vector2 be passed wherever a Vector3 is expected, lying in the z = 0 plane.
  constexpr Vector3(Vector2 v) : x(v.x), y(v.y), z(0.0f) {}  // NOLINT: implicit like the engine's

  // Compare with the infinite constants through Equals: operator== subtracts first, and infinity
  // minus infinity is NaN, which is never below its limit.
  static const Vector3 zero, one, up, down, left, right, forward, back, positiveInfinity, negativeInfinity;

  // Indexes other than 0 and 1 all select z, without a range check.
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }

  float sqrMagnitude() const { return x * x + y * y + z * z; }
  float magnitude() const { return std::sqrt(sqrMagnitude()); }
  Vector3 normalized() const;
  void Normalize() { *this = normalized(); }
  void Set(float nx, float ny, float nz) { x = nx; y = ny; z = nz; }

  constexpr Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vector3 operator-() const { return {-x, -y, -z}; }
  constexpr Vector3 operator*(float d) const { return {x * d, y * d, z * d}; }
  constexpr Vector3 operator/(float d) const { return {x / d, y / d, z / d}; }
  Vector3& operator+=(const Vector3& o) { return *this = *this + o; }
  Vector3& operator-=(const Vector3& o) { return *this = *this - o; }
  Vector3& operator*=(float d) { return *this = *this * d; }
  Vector3& operator/=(float d) { return *this = *this / d; }
  // Measures the squared distance between the two points, not each component separately, so small
  // differences on several axes add up.
  bool operator==(const Vector3& o) const { return (*this - o).sqrMagnitude() < 9.99999944e-11f; }
  bool operator!=(const Vector3& o) const { return !(*this == o); }
  bool Equals(const Vector3& o) const { return x == o.x && y == o.y && z == o.z; }

  static float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  // The result is at right angles to both inputs, and zero when they are parallel. Order matters:
  // right crossed with up gives forward (0, 0, 1), and swapping them gives back.
  static Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  }
  static float Distance(const Vector3& a, const Vector3& b) { return (a - b).magnitude(); }
  static float Magnitude(const Vector3& v) { return v.magnitude(); }
  static float SqrMagnitude(const Vector3& v) { return v.sqrMagnitude(); }
  // Returns a normalized copy and leaves v alone, unlike the member function of the same name that
  // takes no argument.
  static Vector3 Normalize(const Vector3& v) { return v.normalized(); }
  static Vector3 Scale(const Vector3& a, const Vector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
  static Vector3 Min(const Vector3& a, const Vector3& b) {
    return {Mathf::Min(a.x, b.x), Mathf::Min(a.y, b.y), Mathf::Min(a.z, b.z)};
  }
  static Vector3 Max(const Vector3& a, const Vector3& b) {
    return {Mathf::Max(a.x, b.x), Mathf::Max(a.y, b.y), Mathf::Max(a.z, b.z)};
  }
  // Clamping t keeps the result on the segment from a to b.
  static Vector3 Lerp(const Vector3& a, const Vector3& b, float t) { return LerpUnclamped(a, b, Mathf::Clamp01(t)); }
  static Vector3 LerpUnclamped(const Vector3& a, const Vector3& b, float t) { return a + (b - a) * t; }
  // Spherical interpolation of direction and linear interpolation of length.
  static Vector3 Slerp(const Vector3& a, const Vector3& b, float t);
  // Never goes past the target for a step of zero or more; a negative step moves away from it.
  static Vector3 MoveTowards(const Vector3& current, const Vector3& target, float maxDistanceDelta);
  // Turning and changing length have separate limits, the first in radians, unlike the angle
  // functions here, which return degrees.
  static Vector3 RotateTowards(const Vector3& current, const Vector3& target, float maxRadiansDelta,
                               float maxMagnitudeDelta);
  // The part of v along onNormal, which may have any length; a normal close to zero gives zero.
  static Vector3 Project(const Vector3& v, const Vector3& onNormal);
  // What is left of v after removing its part along the normal: (3, 4, 0) with normal (2, 0, 0)
  // gives (0, 4, 0). A normal close to zero returns v unchanged.
  static Vector3 ProjectOnPlane(const Vector3& v, const Vector3& planeNormal);
  static Vector3 Reflect(const Vector3& direction, const Vector3& normal) {
    return direction - normal * (2.0f * Dot(direction, normal));
  }
  // Shorter vectors come back untouched and longer ones keep their direction: (3, 4, 0) limited to
  // 2 becomes (1.2, 1.6, 0).
  static Vector3 ClampMagnitude(const Vector3& v, float maxLength);
  // Unsigned angle in degrees between two directions.
  static float Angle(const Vector3& from, const Vector3& to);
  // The axis only decides the sign: right to up is 90 about forward and -90 about back.
  static float SignedAngle(const Vector3& from, const Vector3& to, const Vector3& axis);
  // The target is taken by value because the calculation replaces it with a nearer point when
  // maxSpeed limits the step.
  static Vector3 SmoothDamp(const Vector3& current, Vector3 target, Vector3& velocity, float smoothTime,
                            float maxSpeed, float deltaTime);
  static Vector3 SmoothDamp(const Vector3& current, const Vector3& target, Vector3& velocity, float smoothTime,
                            float deltaTime) {
    // An infinite speed gives an infinite length limit, which no finite distance exceeds, so
    // nothing is clamped.
    return SmoothDamp(current, target, velocity, smoothTime, Mathf::Infinity, deltaTime);
  }

  std::string ToString() const;
};

// The member operators only accept the number on the right; these two overloads allow 2.0f * v as
// well.
inline constexpr Vector3 operator*(float d, const Vector3& v) { return v * d; }
inline constexpr Vector2 operator*(float d, Vector2 v) { return v * d; }

struct Vector4 {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

  constexpr Vector4() = default;
  constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  constexpr Vector4(float x_, float y_, float z_) : x(x_), y(y_), z(z_), w(0.0f) {}
  // Conversion sets w to 0, so code that needs a different w must pass all four components.
  constexpr Vector4(const Vector3& v) : x(v.x), y(v.y), z(v.z), w(0.0f) {}  // NOLINT
  constexpr Vector4(Vector2 v) : x(v.x), y(v.y), z(0.0f), w(0.0f) {}  // NOLINT
  explicit operator Vector3() const { return {x, y, z}; }
  explicit operator Vector2() const { return {x, y}; }

  static const Vector4 zero, one;

  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

  float sqrMagnitude() const { return x * x + y * y + z * z + w * w; }
  float magnitude() const { return std::sqrt(sqrMagnitude()); }
  Vector4 normalized() const;

  constexpr Vector4 operator+(const Vector4& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
  constexpr Vector4 operator-(const Vector4& o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
  constexpr Vector4 operator-() const { return {-x, -y, -z, -w}; }
  constexpr Vector4 operator*(float d) const { return {x * d, y * d, z * d, w * d}; }
  constexpr Vector4 operator/(float d) const { return {x / d, y / d, z / d, w / d}; }
  bool operator==(const Vector4& o) const { return (*this - o).sqrMagnitude() < 9.99999944e-11f; }
  bool operator!=(const Vector4& o) const { return !(*this == o); }
  bool Equals(const Vector4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }

  static float Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
  // Clamps t itself, as this type has no unclamped variant to call.
  static Vector4 Lerp(const Vector4& a, const Vector4& b, float t) { return a + (b - a) * Mathf::Clamp01(t); }
  static Vector4 Scale(const Vector4& a, const Vector4& b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }

  std::string ToString() const;
};

struct Vector2Int {
  int x = 0, y = 0;
  constexpr Vector2Int() = default;
  constexpr Vector2Int(int x_, int y_) : x(x_), y(y_) {}
  static const Vector2Int zero, one, up, down, left, right;
  // Floats hold whole numbers exactly only up to 2^24 (16777216); larger coordinates may be
  // rounded.
  operator Vector2() const { return {static_cast<float>(x), static_cast<float>(y)}; }  // NOLINT
  int operator[](int i) const { return i == 0 ? x : y; }
  // Computed in int, so the sum must fit: with 32 bits, (46340, 0) gives 2147395600, which fits,
  // while 46341 squared does not.
  int sqrMagnitude() const { return x * x + y * y; }
  float magnitude() const { return std::sqrt(static_cast<float>(sqrMagnitude())); }
  constexpr Vector2Int operator+(Vector2Int o) const { return {x + o.x, y + o.y}; }
  constexpr Vector2Int operator-(Vector2Int o) const { return {x - o.x, y - o.y}; }
  // A float factor is converted to int before multiplying, so (2, 3) * 1.5f gives (2, 3). Convert
  // to Vector2 first to scale by a fraction.
  constexpr Vector2Int operator*(int d) const { return {x * d, y * d}; }
  // Exact, unlike the float vectors, so Equals can simply forward to it.
  constexpr bool operator==(Vector2Int o) const { return x == o.x && y == o.y; }
  constexpr bool operator!=(Vector2Int o) const { return !(*this == o); }
  bool Equals(Vector2Int o) const { return *this == o; }
  static Vector2Int FloorToInt(Vector2 v) { return {Mathf::FloorToInt(v.x), Mathf::FloorToInt(v.y)}; }
  static Vector2Int RoundToInt(Vector2 v) { return {Mathf::RoundToInt(v.x), Mathf::RoundToInt(v.y)}; }
  static Vector2Int CeilToInt(Vector2 v) { return {Mathf::CeilToInt(v.x), Mathf::CeilToInt(v.y)}; }
  std::string ToString() const;
};

// Follows the same rules as Vector2Int with a third axis: exact equality, int arithmetic and
// implicit widening to floats.
struct Vector3Int {
  int x = 0, y = 0, z = 0;
  constexpr Vector3Int() = default;
  constexpr Vector3Int(int x_, int y_, int z_) : x(x_), y(y_), z(z_) {}
  static const Vector3Int zero, one, up, down, left, right, forward, back;
  operator Vector3() const {  // NOLINT
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  }
  int operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  // Three squares share the int range here, so the largest usable coordinates are smaller than in
  // two dimensions.
  int sqrMagnitude() const { return x * x + y * y + z * z; }
  float magnitude() const { return std::sqrt(static_cast<float>(sqrMagnitude())); }
  constexpr Vector3Int operator+(const Vector3Int& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vector3Int operator-(const Vector3Int& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vector3Int operator*(int d) const { return {x * d, y * d, z * d}; }
  constexpr bool operator==(const Vector3Int& o) const { return x == o.x && y == o.y && z == o.z; }
  constexpr bool operator!=(const Vector3Int& o) const { return !(*this == o); }
  bool Equals(const Vector3Int& o) const { return *this == o; }
  static Vector3Int FloorToInt(const Vector3& v) {
    return {Mathf::FloorToInt(v.x), Mathf::FloorToInt(v.y), Mathf::FloorToInt(v.z)};
  }
  static Vector3Int RoundToInt(const Vector3& v) {
    return {Mathf::RoundToInt(v.x), Mathf::RoundToInt(v.y), Mathf::RoundToInt(v.z)};
  }
  static Vector3Int CeilToInt(const Vector3& v) {
    return {Mathf::CeilToInt(v.x), Mathf::CeilToInt(v.y), Mathf::CeilToInt(v.z)};
  }
  std::string ToString() const;
};

// Reads members of Vector3, so it has to come after that struct is complete.
inline Vector2::Vector2(const Vector3& v) : x(v.x), y(v.y) {}

// Being inline, these can be defined in a header included by many sources, and being constexpr,
// they are ready before any dynamic initialization runs.
inline constexpr Vector2 Vector2::zero{0, 0}, Vector2::one{1, 1}, Vector2::up{0, 1}, Vector2::down{0, -1},
    Vector2::left{-1, 0}, Vector2::right{1, 0};
// These fix the axis convention used by the examples above: x to the right, y up and z forward.
inline constexpr Vector3 Vector3::zero{0, 0, 0}, Vector3::one{1, 1, 1}, Vector3::up{0, 1, 0},
    Vector3::down{0, -1, 0}, Vector3::left{-1, 0, 0}, Vector3::right{1, 0, 0}, Vector3::forward{0, 0, 1},
    Vector3::back{0, 0, -1}, Vector3::positiveInfinity{Mathf::Infinity, Mathf::Infinity, Mathf::Infinity},
    Vector3::negativeInfinity{-Mathf::Infinity, -Mathf::Infinity, -Mathf::Infinity};
inline constexpr Vector4 Vector4::zero{0, 0, 0, 0}, Vector4::one{1, 1, 1, 1};
inline constexpr Vector2Int Vector2Int::zero{0, 0}, Vector2Int::one{1, 1}, Vector2Int::up{0, 1},
    Vector2Int::down{0, -1}, Vector2Int::left{-1, 0}, Vector2Int::right{1, 0};
inline constexpr Vector3Int Vector3Int::zero{0, 0, 0}, Vector3Int::one{1, 1, 1}, Vector3Int::up{0, 1, 0},
    Vector3Int::down{0, -1, 0}, Vector3Int::left{-1, 0, 0}, Vector3Int::right{1, 0, 0},
    Vector3Int::forward{0, 0, 1}, Vector3Int::back{0, 0, -1};

}  // namespace corvend::engine
