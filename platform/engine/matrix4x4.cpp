/*
 * Builds, combines, inverts and takes apart 4x4 transforms. Rotate fills the upper 3x3 block, TRS
 * scales its columns and adds the position, and Translate, Scale and LookAt all go through TRS. In
 * the other direction, rotation, lossyScale and ValidTRS read those columns back. Determinant and
 * inverse share one set of 2x2 minors, so they agree on what is singular. Column access relies on
 * the sixteen floats being declared column by column.
 */
#include "platform/engine/matrix4x4.h"

#include <cmath>

#include <fmt/format.h>

namespace corvend::engine {
namespace {
constexpr Matrix4x4 MakeIdentity() {
  Matrix4x4 m;
  m.m00 = m.m11 = m.m22 = m.m33 = 1.0f;
  return m;
}
}  // namespace

// Both constants have constant initializers, so they are ready before the dynamic initialization
// of other globals, which may use them.
const Matrix4x4 Matrix4x4::identity = MakeIdentity();
const Matrix4x4 Matrix4x4::zero{};

Matrix4x4::Matrix4x4(const Vector4& c0, const Vector4& c1, const Vector4& c2, const Vector4& c3) {
  SetColumn(0, c0);
  SetColumn(1, c1);
  SetColumn(2, c2);
  SetColumn(3, c3);
}

Vector4 Matrix4x4::GetColumn(int i) const {
  // Steps through the members as a flat array, four floats to a column, so reordering the fields
  // would break this. i must be 0 to 3; nothing checks it.
  const float* c = &m00 + i * 4;
  return {c[0], c[1], c[2], c[3]};
}
Vector4 Matrix4x4::GetRow(int i) const { return {(*this)(i, 0), (*this)(i, 1), (*this)(i, 2), (*this)(i, 3)}; }
void Matrix4x4::SetColumn(int i, const Vector4& c) {
  float* p = &m00 + i * 4;
  p[0] = c.x; p[1] = c.y; p[2] = c.z; p[3] = c.w;
}
void Matrix4x4::SetRow(int i, const Vector4& r) {
  (*this)(i, 0) = r.x; (*this)(i, 1) = r.y; (*this)(i, 2) = r.z; (*this)(i, 3) = r.w;
}

// Exact comparison without tolerance: a matrix holding a NaN differs even from itself, and a
// matrix times its computed inverse may differ from identity by rounding.
bool Matrix4x4::Equals(const Matrix4x4& o) const {
  for (int i = 0; i < 16; ++i)
    if ((*this)[i] != o[i]) return false;
  return true;
}

// In the product the right operand acts on a point first. Results go to a separate matrix, so
// assigning the product back to either operand works.
Matrix4x4 Matrix4x4::operator*(const Matrix4x4& r) const {
  Matrix4x4 out;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      out(row, col) = (*this)(row, 0) * r(0, col) + (*this)(row, 1) * r(1, col) + (*this)(row, 2) * r(2, col) +
                      (*this)(row, 3) * r(3, col);
    }
  }
  return out;
}

Vector4 Matrix4x4::operator*(const Vector4& v) const {
  return {m00 * v.x + m01 * v.y + m02 * v.z + m03 * v.w, m10 * v.x + m11 * v.y + m12 * v.z + m13 * v.w,
          m20 * v.x + m21 * v.y + m22 * v.z + m23 * v.w, m30 * v.x + m31 * v.y + m32 * v.z + m33 * v.w};
}

Vector3 Matrix4x4::MultiplyPoint(const Vector3& p) const {
  Vector3 r{m00 * p.x + m01 * p.y + m02 * p.z + m03, m10 * p.x + m11 * p.y + m12 * p.z + m13,
            m20 * p.x + m21 * p.y + m22 * p.z + m23};
  float w = m30 * p.x + m31 * p.y + m32 * p.z + m33;
  // Affine matrices give w = 1 and skip the division. With w = 0 the point has no finite image,
  // and the undivided coordinates are returned.
  return w != 0.0f && w != 1.0f ? r / w : r;
}

Vector3 Matrix4x4::MultiplyPoint3x4(const Vector3& p) const {
  return {m00 * p.x + m01 * p.y + m02 * p.z + m03, m10 * p.x + m11 * p.y + m12 * p.z + m13,
          m20 * p.x + m21 * p.y + m22 * p.z + m23};
}

Vector3 Matrix4x4::MultiplyVector(const Vector3& v) const {
  return {m00 * v.x + m01 * v.y + m02 * v.z, m10 * v.x + m11 * v.y + m12 * v.z, m20 * v.x + m21 * v.y + m22 * v.z};
}

namespace {
// The 2x2 sub-determinants of the top two rows (s) and the bottom two rows (c) that both
// the determinant and the inverse are built from.
struct Minors {
  // Each index stands for a column pair, in the order 01, 02, 03, 12, 13, 23. Inverse unpacks the
  // fields by position, so this declaration order must match its binding list.
  float s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5;
  explicit Minors(const Matrix4x4& m)
      : s0(m(0, 0) * m(1, 1) - m(1, 0) * m(0, 1)),
        s1(m(0, 0) * m(1, 2) - m(1, 0) * m(0, 2)),
        s2(m(0, 0) * m(1, 3) - m(1, 0) * m(0, 3)),
        s3(m(0, 1) * m(1, 2) - m(1, 1) * m(0, 2)),
        s4(m(0, 1) * m(1, 3) - m(1, 1) * m(0, 3)),
        s5(m(0, 2) * m(1, 3) - m(1, 2) * m(0, 3)),
        c0(m(2, 0) * m(3, 1) - m(3, 0) * m(2, 1)),
        c1(m(2, 0) * m(3, 2) - m(3, 0) * m(2, 2)),
        c2(m(2, 0) * m(3, 3) - m(3, 0) * m(2, 3)),
        c3(m(2, 1) * m(3, 2) - m(3, 1) * m(2, 2)),
        c4(m(2, 1) * m(3, 3) - m(3, 1) * m(2, 3)),
        c5(m(2, 2) * m(3, 3) - m(3, 2) * m(2, 3)) {}
  // Laplace expansion over the top two rows: each s is multiplied by the c of the two remaining
  // columns, such as s0 (columns 0 and 1) with c5 (columns 2 and 3). For identity only s0 * c5 = 1
  // is nonzero.
  float determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};
}  // namespace

float Matrix4x4::determinant() const { return Minors(*this).determinant(); }

Matrix4x4 Matrix4x4::Inverse(const Matrix4x4& m) {
  const Minors k(m);
  const float det = k.determinant();
  // The finiteness test also turns overflowed or NaN determinants into the zero matrix. The zero
  // test is exact, so a nearly singular matrix is still inverted and may give very large entries.
  if (det == 0.0f || !std::isfinite(det)) return zero;
  const float inv = 1.0f / det;
  const auto [s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5] = k;
  Matrix4x4 r;
  // Each entry is a signed 3x3 cofactor, already transposed, over the determinant. The first two
  // columns use the bottom-row minors c, the last two the top-row minors s.
  r(0, 0) = (m(1, 1) * c5 - m(1, 2) * c4 + m(1, 3) * c3) * inv;
  r(0, 1) = (-m(0, 1) * c5 + m(0, 2) * c4 - m(0, 3) * c3) * inv;
  r(0, 2) = (m(3, 1) * s5 - m(3, 2) * s4 + m(3, 3) * s3) * inv;
  r(0, 3) = (-m(2, 1) * s5 + m(2, 2) * s4 - m(2, 3) * s3) * inv;
  r(1, 0) = (-m(1, 0) * c5 + m(1, 2) * c2 - m(1, 3) * c1) * inv;
  r(1, 1) = (m(0, 0) * c5 - m(0, 2) * c2 + m(0, 3) * c1) * inv;
  r(1, 2) = (-m(3, 0) * s5 + m(3, 2) * s2 - m(3, 3) * s1) * inv;
  r(1, 3) = (m(2, 0) * s5 - m(2, 2) * s2 + m(2, 3) * s1) * inv;
  r(2, 0) = (m(1, 0) * c4 - m(1, 1) * c2 + m(1, 3) * c0) * inv;
  r(2, 1) = (-m(0, 0) * c4 + m(0, 1) * c2 - m(0, 3) * c0) * inv;
  r(2, 2) = (m(3, 0) * s4 - m(3, 1) * s2 + m(3, 3) * s0) * inv;
  r(2, 3) = (-m(2, 0) * s4 + m(2, 1) * s2 - m(2, 3) * s0) * inv;
  r(3, 0) = (-m(1, 0) * c3 + m(1, 1) * c1 - m(1, 2) * c0) * inv;
  r(3, 1) = (m(0, 0) * c3 - m(0, 1) * c1 + m(0, 2) * c0) * inv;
  r(3, 2) = (-m(3, 0) * s3 + m(3, 1) * s1 - m(3, 2) * s0) * inv;
  r(3, 3) = (m(2, 0) * s3 - m(2, 1) * s1 + m(2, 2) * s0) * inv;
  return r;
}

Matrix4x4 Matrix4x4::Transpose(const Matrix4x4& m) {
  Matrix4x4 r;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) r(row, col) = m(col, row);
  return r;
}

// Expects a unit quaternion; another length distorts the result. A quarter turn about z has z = w
// = 0.7071, so zz and wz are both 1, giving m00 = 0 and m10 = 1: the x axis turns onto y.
Matrix4x4 Matrix4x4::Rotate(const Quaternion& q) {
  float x2 = q.x * 2.0f, y2 = q.y * 2.0f, z2 = q.z * 2.0f;
  float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
  float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
  float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
  Matrix4x4 m;
  m.m00 = 1.0f - (yy + zz); m.m10 = xy + wz; m.m20 = xz - wy;
  m.m01 = xy - wz; m.m11 = 1.0f - (xx + zz); m.m21 = yz + wx;
  m.m02 = xz + wy; m.m12 = yz - wx; m.m22 = 1.0f - (xx + yy);
  m.m33 = 1.0f;
  return m;
}

Matrix4x4 Matrix4x4::TRS(const Vector3& t, const Quaternion& r, const Vector3& s) {
  Matrix4x4 m = Rotate(r);
  // Scaling whole columns equals multiplying by a scale matrix on the right, so scale acts before
  // rotation. With that quarter turn, scale 2 and position (5, 0, 0), the point (1, 0, 0) lands on
  // (5, 2, 0).
  m.m00 *= s.x; m.m10 *= s.x; m.m20 *= s.x;
  m.m01 *= s.y; m.m11 *= s.y; m.m21 *= s.y;
  m.m02 *= s.z; m.m12 *= s.z; m.m22 *= s.z;
  m.m03 = t.x; m.m13 = t.y; m.m23 = t.z;
  return m;
}

Matrix4x4 Matrix4x4::Translate(const Vector3& t) { return TRS(t, Quaternion::identity, Vector3::one); }
Matrix4x4 Matrix4x4::Scale(const Vector3& s) { return TRS(Vector3::zero, Quaternion::identity, s); }

Quaternion Matrix4x4::rotation() const {
  // MultiplyVector leaves out the translation, so the position cannot tilt these two directions.
  Vector3 f = MultiplyVector(Vector3::forward), u = MultiplyVector(Vector3::up);
  return Quaternion::LookRotation(f, u);
}

Vector3 Matrix4x4::lossyScale() const {
  Vector3 s{Vector3(m00, m10, m20).magnitude(), Vector3(m01, m11, m21).magnitude(),
            Vector3(m02, m12, m22).magnitude()};
  // Column lengths lose their signs. A negative determinant reveals an odd number of mirrored axes
  // but not which, so x takes the sign: scale (1, -2, 3) reads back as (-1, 2, 3).
  if (determinant() < 0.0f) s.x = -s.x;
  return s;
}

// Accepts an affine matrix whose axes are nonzero and perpendicular, with cosines below 1e-4.
// Mirrored matrices pass, as the determinant's sign is not tested. Shear fails.
bool Matrix4x4::ValidTRS() const {
  if (m30 != 0.0f || m31 != 0.0f || m32 != 0.0f || m33 != 1.0f) return false;
  Vector3 c0(m00, m10, m20), c1(m01, m11, m21), c2(m02, m12, m22);
  auto orth = [](const Vector3& a, const Vector3& b) {
    return std::fabs(Vector3::Dot(a.normalized(), b.normalized())) < 1e-4f;
  };
  return c0.sqrMagnitude() > 0 && c1.sqrMagnitude() > 0 && c2.sqrMagnitude() > 0 && orth(c0, c1) &&
         orth(c0, c2) && orth(c1, c2);
}

// Maps the box to -1..1 on each axis, looking down negative z: z = -zNear gives -1 and z = -zFar
// gives 1. Opposite bounds must differ, or the divisions fail.
Matrix4x4 Matrix4x4::Ortho(float left, float right, float bottom, float top, float zNear, float zFar) {
  Matrix4x4 m = identity;
  m.m00 = 2.0f / (right - left);
  m.m11 = 2.0f / (top - bottom);
  m.m22 = -2.0f / (zFar - zNear);
  m.m03 = -(right + left) / (right - left);
  m.m13 = -(top + bottom) / (top - bottom);
  m.m23 = -(zFar + zNear) / (zFar - zNear);
  return m;
}

// fovDegrees is the vertical angle, since aspect divides the x scale alone; 90 degrees gives f =
// 1.
Matrix4x4 Matrix4x4::Perspective(float fovDegrees, float aspect, float zNear, float zFar) {
  float f = 1.0f / std::tan(fovDegrees * Mathf::Deg2Rad * 0.5f);
  Matrix4x4 m;
  m.m00 = f / aspect;
  m.m11 = f;
  m.m22 = -(zFar + zNear) / (zFar - zNear);
  m.m23 = -2.0f * zFar * zNear / (zFar - zNear);
  // Makes w equal to -z, so the later divide shrinks distant points. m33 must stay at its default
  // zero for this.
  m.m32 = -1.0f;
  return m;
}

// Gives the local-to-world placement of an object at from that faces to; a view transform would be
// its inverse.
Matrix4x4 Matrix4x4::LookAt(const Vector3& from, const Vector3& to, const Vector3& up) {
  return TRS(from, Quaternion::LookRotation(to - from, up), Vector3::one);
}

// Prints row by row, unlike the storage order, so the translation appears at the end of the first
// three lines.
std::string Matrix4x4::ToString() const {
  return fmt::format("{:.5f}\t{:.5f}\t{:.5f}\t{:.5f}\n{:.5f}\t{:.5f}\t{:.5f}\t{:.5f}\n{:.5f}\t{:.5f}\t{:.5f}\t{:.5f}\n"
                     "{:.5f}\t{:.5f}\t{:.5f}\t{:.5f}\n",
                     m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, m30, m31, m32, m33);
}

}  // namespace corvend::engine
