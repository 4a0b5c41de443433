/*
 * Small value types for picking, layout and overlap checks, with public fields and no shared
 * state. Ray and Plane normalise their direction or normal on construction, and the distance
 * formulas rely on that unit length. Rect keeps a corner and a size that may be negative, and
 * derives its edges in order. Bounds keeps a center and half sizes, and derives its corners from
 * them on each call.
 */
#pragma once
// Geometric value types: Ray, Plane, Rect (2D, y up) and Bounds (axis-aligned box).

#include <string>

#include "platform/engine/vector.h"

namespace corvend::engine {

struct Ray {
  Vector3 origin;
  // Code that assigns this field directly has to keep it at unit length, or distances along the
  // ray are no longer in world units.
  Vector3 direction = Vector3::forward;  // always normalized

  constexpr Ray() = default;
  Ray(const Vector3& o, const Vector3& d) : origin(o), direction(d.normalized()) {}
  Vector3 GetPoint(float distance) const { return origin + direction * distance; }
  bool Equals(const Ray& o) const { return origin.Equals(o.origin) && direction.Equals(o.direction); }
  std::string ToString() const;
};

struct Plane {
  Vector3 normal = Vector3::up;
  float distance = 0.0f;  // signed distance of the origin along -normal

  constexpr Plane() = default;
  // d is taken as it is and not rescaled with the normal, so it has to belong to the unit normal.
  Plane(const Vector3& inNormal, float d) : normal(inNormal.normalized()), distance(d) {}
  // The distance is worked out from the member normal, already normalised, which needs normal to
  // be declared before distance.
  Plane(const Vector3& inNormal, const Vector3& inPoint)
      : normal(inNormal.normalized()), distance(-Vector3::Dot(normal, inPoint)) {}
  Plane(const Vector3& a, const Vector3& b, const Vector3& c);

  // Negating both values describes the same points but swaps front and back.
  Plane flipped() const { return {-normal, -distance}; }
  void Flip() { *this = flipped(); }
  // Positive in front, negative behind, zero on the plane. An upward plane through y = 2 has
  // distance -2, so a point at y = 5 gives 5 - 2 = 3.
  float GetDistanceToPoint(const Vector3& p) const { return Vector3::Dot(normal, p) + distance; }
  // A point exactly on the plane counts as behind, and SameSide inherits that.
  bool GetSide(const Vector3& p) const { return GetDistanceToPoint(p) > 0.0f; }
  bool SameSide(const Vector3& a, const Vector3& b) const { return GetSide(a) == GetSide(b); }
  Vector3 ClosestPointOnPlane(const Vector3& p) const { return p - normal * GetDistanceToPoint(p); }
  void SetNormalAndPosition(const Vector3& n, const Vector3& p) { *this = Plane(n, p); }
  // enter is the distance along the ray; false when parallel or behind (enter is then
  // the negative distance, or 0 when parallel).
  bool Raycast(const Ray& ray, float& enter) const;
  bool Equals(const Plane& o) const { return normal.Equals(o.normal) && distance == o.distance; }
  std::string ToString() const;
};

struct Rect {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;

  constexpr Rect() = default;
  constexpr Rect(float x_, float y_, float w, float h) : x(x_), y(y_), width(w), height(h) {}
  Rect(Vector2 position, Vector2 size) : x(position.x), y(position.y), width(size.x), height(size.y) {}
  // Edges passed in the wrong order give a negative size, which xMin() and the other edge getters
  // put back in order.
  static Rect MinMaxRect(float xmin, float ymin, float xmax, float ymax) { return {xmin, ymin, xmax - xmin, ymax - ymin}; }
  static const Rect zero;

  Vector2 position() const { return {x, y}; }
  Vector2 size() const { return {width, height}; }
  Vector2 center() const { return {x + width / 2.0f, y + height / 2.0f}; }
  Vector2 min() const { return {xMin(), yMin()}; }
  Vector2 max() const { return {xMax(), yMax()}; }
  // With x = 10 and width = -4 the edges are 6 and 10, so callers can rely on min not exceeding
  // max.
  float xMin() const { return Mathf::Min(x, x + width); }
  float xMax() const { return Mathf::Max(x, x + width); }
  float yMin() const { return Mathf::Min(y, y + height); }
  float yMax() const { return Mathf::Max(y, y + height); }
  void SetCenter(Vector2 c) { x = c.x - width / 2.0f; y = c.y - height / 2.0f; }

  // Half-open on the max side, like the engine's.
  bool Contains(Vector2 p) const { return p.x >= xMin() && p.x < xMax() && p.y >= yMin() && p.y < yMax(); }
  // The comparisons are strict: rects spanning 0 to 4 and 4 to 8 share an edge but do not overlap.
  bool Overlaps(const Rect& o) const {
    return o.xMax() > xMin() && o.xMin() < xMax() && o.yMax() > yMin() && o.yMin() < yMax();
  }
  // With x = 10 and width = 20, a normalised 0.25 lands on 15; PointToNormalized goes the other
  // way.
  static Vector2 NormalizedToPoint(const Rect& r, Vector2 n) {
    return {Mathf::Lerp(r.x, r.xMax(), n.x), Mathf::Lerp(r.y, r.yMax(), n.y)};
  }
  static Vector2 PointToNormalized(const Rect& r, Vector2 p) {
    return {Mathf::InverseLerp(r.x, r.xMax(), p.x), Mathf::InverseLerp(r.y, r.yMax(), p.y)};
  }
  constexpr bool operator==(const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
  bool Equals(const Rect& o) const { return *this == o; }
  std::string ToString() const;
};
// Defined out here because Rect is still incomplete inside its own body; inline lets many sources
// include the definition.
inline constexpr Rect Rect::zero{};

// A default Bounds is a zero-size box at the origin, not an empty one. Growing it with Encapsulate
// therefore keeps the origin inside; start from the first point instead.
struct Bounds {
  Vector3 center;
  Vector3 extents;

  constexpr Bounds() = default;
  Bounds(const Vector3& c, const Vector3& size) : center(c), extents(size * 0.5f) {}

  Vector3 size() const { return extents * 2.0f; }
  Vector3 min() const { return center - extents; }
  Vector3 max() const { return center + extents; }
  void SetSize(const Vector3& s) { extents = s * 0.5f; }
  // The center is derived from the new extents, so they are set first. From 2 to 6 on an axis
  // gives extents 2 and center 4.
  void SetMinMax(const Vector3& mn, const Vector3& mx) {
    extents = (mx - mn) * 0.5f;
    center = mn + extents;
  }
  void Encapsulate(const Vector3& p) { SetMinMax(Vector3::Min(min(), p), Vector3::Max(max(), p)); }
  // Two opposite corners are enough, since the box is aligned to the axes.
  void Encapsulate(const Bounds& b) {
    Encapsulate(b.center - b.extents);
    Encapsulate(b.center + b.extents);
  }
  // The amount is added to the full size, so each face moves by half of it: Expand(2) turns a size
  // of 4 into 6.
  void Expand(float amount) { extents += Vector3(amount, amount, amount) * 0.5f; }
  void Expand(const Vector3& amount) { extents += amount * 0.5f; }
  // Includes points on every face, unlike Rect::Contains, which leaves out the max edges.
  bool Contains(const Vector3& p) const {
    Vector3 mn = min(), mx = max();
    return p.x >= mn.x && p.x <= mx.x && p.y >= mn.y && p.y <= mx.y && p.z >= mn.z && p.z <= mx.z;
  }
  // Boxes that merely touch count as intersecting, unlike in Rect::Overlaps.
  bool Intersects(const Bounds& o) const {
    Vector3 a0 = min(), a1 = max(), b0 = o.min(), b1 = o.max();
    return a0.x <= b1.x && a1.x >= b0.x && a0.y <= b1.y && a1.y >= b0.y && a0.z <= b1.z && a1.z >= b0.z;
  }
  // Clamps the point to the box on each axis; a point inside comes back unchanged, so SqrDistance
  // gives 0 for it.
  Vector3 ClosestPoint(const Vector3& p) const { return Vector3::Min(Vector3::Max(p, min()), max()); }
  float SqrDistance(const Vector3& p) const { return (ClosestPoint(p) - p).sqrMagnitude(); }
  // Slab test; distance is where the ray enters (0 when it starts inside).
  bool IntersectRay(const Ray& ray, float& distance) const;
  bool IntersectRay(const Ray& ray) const {
    float d;
    return IntersectRay(ray, d);
  }
  bool operator==(const Bounds& o) const { return center == o.center && extents == o.extents; }
  bool Equals(const Bounds& o) const { return center.Equals(o.center) && extents.Equals(o.extents); }
  std::string ToString() const;
};

}  // namespace corvend::engine
