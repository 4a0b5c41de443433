#pragma once
// 4x4 float matrix, stored column by column (m<row><column>). Points are column vectors:
// M * p, so TRS(t, r, s) scales, then rotates, then translates.

#include <string>

#include "platform/engine/quaternion.h"
#include "platform/engine/vector.h"

namespace corvend::engine {

struct Matrix4x4 {
  float m00 = 0, m10 = 0, m20 = 0, m30 = 0;
  float m01 = 0, m11 = 0, m21 = 0, m31 = 0;
  float m02 = 0, m12 = 0, m22 = 0, m32 = 0;
  float m03 = 0, m13 = 0, m23 = 0, m33 = 0;

  constexpr Matrix4x4() = default;
  Matrix4x4(const Vector4& c0, const Vector4& c1, const Vector4& c2, const Vector4& c3);

  static const Matrix4x4 identity, zero;

  // Column-major element index 0..15.
  float operator[](int index) const { return (&m00)[index]; }
  float& operator[](int index) { return (&m00)[index]; }
  float operator()(int row, int column) const { return (&m00)[row + column * 4]; }
  float& operator()(int row, int column) { return (&m00)[row + column * 4]; }

  Vector4 GetColumn(int i) const;
  Vector4 GetRow(int i) const;
  void SetColumn(int i, const Vector4& c);
  void SetRow(int i, const Vector4& r);
  Vector3 GetPosition() const { return {m03, m13, m23}; }

  Matrix4x4 inverse() const { return Inverse(*this); }
  Matrix4x4 transpose() const { return Transpose(*this); }
  float determinant() const;
  bool isIdentity() const { return Equals(identity); }
  // Rotation of an orthogonal-with-scale matrix.
  Quaternion rotation() const;
  Vector3 lossyScale() const;
  bool ValidTRS() const;

  Vector3 MultiplyPoint(const Vector3& p) const;      // with the projective divide
  Vector3 MultiplyPoint3x4(const Vector3& p) const;   // affine only
  Vector3 MultiplyVector(const Vector3& v) const;     // no translation

  Matrix4x4 operator*(const Matrix4x4& r) const;
  Vector4 operator*(const Vector4& v) const;
  bool operator==(const Matrix4x4& o) const { return Equals(o); }
  bool operator!=(const Matrix4x4& o) const { return !Equals(o); }
  bool Equals(const Matrix4x4& o) const;

  void SetTRS(const Vector3& t, const Quaternion& r, const Vector3& s) { *this = TRS(t, r, s); }
  static Matrix4x4 TRS(const Vector3& t, const Quaternion& r, const Vector3& s);
  static Matrix4x4 Translate(const Vector3& t);
  static Matrix4x4 Rotate(const Quaternion& r);
  static Matrix4x4 Scale(const Vector3& s);
  // General inverse; a singular matrix yields the zero matrix.
  static Matrix4x4 Inverse(const Matrix4x4& m);
  static Matrix4x4 Transpose(const Matrix4x4& m);
  static Matrix4x4 Ortho(float left, float right, float bottom, float top, float zNear, float zFar);
  static Matrix4x4 Perspective(float fovDegrees, float aspect, float zNear, float zFar);
  static Matrix4x4 LookAt(const Vector3& from, const Vector3& to, const Vector3& up);

  std::string ToString() const;
};

}  // namespace corvend::engine
