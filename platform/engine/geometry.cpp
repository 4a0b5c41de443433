/*
 * Builds planes from points, intersects rays with planes and boxes, and formats the geometric
 * types as text.
 */
#include "platform/engine/geometry.h"

#include <cmath>

#include <fmt/format.h>

namespace corvend::engine {

std::string Ray::ToString() const { return "Origin: " + origin.ToString() + ", Dir: " + direction.ToString(); }

// Swapping two of the points turns the normal round, so their order decides which side is the
// front.
Plane::Plane(const Vector3& a, const Vector3& b, const Vector3& c)
    : normal(Vector3::Cross(b - a, c - a).normalized()), distance(-Vector3::Dot(normal, a)) {}

bool Plane::Raycast(const Ray& ray, float& enter) const {
  float vdot = Vector3::Dot(ray.direction, normal);
  // Minus the origin's signed distance to the plane. From 5 above an upward plane through zero,
  // looking down: -5 / -1 gives enter = 5.
  float ndot = -Vector3::Dot(ray.origin, normal) - distance;
  if (Mathf::Approximately(vdot, 0.0f)) {
    enter = 0.0f;
    return false;
  }
  enter = ndot / vdot;
  return enter > 0.0f;
}

std::string Plane::ToString() const {
  return fmt::format("(normal:{}, distance:{:.2f})", normal.ToString(), distance);
}

std::string Rect::ToString() const {
  return fmt::format("(x:{:.2f}, y:{:.2f}, width:{:.2f}, height:{:.2f})", x, y, width, height);
}

bool Bounds::IntersectRay(const Ray& ray, float& distance) const {
  Vector3 mn = min(), mx = max();
  float tmin = -Mathf::Infinity, tmax = Mathf::Infinity;
  for (int i = 0; i < 3; ++i) {
    float o = ray.origin[i], d = ray.direction[i];
    // A ray parallel to this pair of faces never crosses them: it misses if it starts outside
    // them, else this axis sets no limit. This also avoids dividing by zero.
    if (std::fabs(d) < 1e-12f) {
      if (o < mn[i] || o > mx[i]) {
        distance = 0.0f;
        return false;
      }
      continue;
    }
    float t1 = (mn[i] - o) / d, t2 = (mx[i] - o) / d;
    if (t1 > t2) std::swap(t1, t2);
    // The ray is inside the box from the latest entry to the earliest exit over the axes.
    tmin = Mathf::Max(tmin, t1);
    tmax = Mathf::Min(tmax, t2);
  }
  // Misses when it leaves one slab before entering another, or when the whole box lies behind the
  // origin.
  if (tmax < Mathf::Max(tmin, 0.0f)) {
    distance = 0.0f;
    return false;
  }
  distance = Mathf::Max(tmin, 0.0f);
  return true;
}

std::string Bounds::ToString() const { return "Center: " + center.ToString() + ", Extents: " + extents.ToString(); }

}  // namespace corvend::engine
