#pragma once
// Debug lines and gizmos are recorded, not drawn: each keeps its shape, colour and how
// long it lasts, so tools and tests can see what code asked to draw.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/vector.h"

namespace corvend::engine {

enum class GizmoShape { Line, Ray, WireSphere, Sphere, WireCube, Cube, Icon };

struct DebugShape {
  GizmoShape shape = GizmoShape::Line;
  Vector3 from;
  Vector3 to;        // the end of a line, the direction of a ray, the size of a cube
  float radius = 0;
  Color color{1, 1, 1, 1};
  double expires = 0;  // time at which it is gone; a duration of 0 lasts one frame
  bool depthTest = true;
  std::string icon;
};

// Debug.DrawLine and Debug.DrawRay. At most kMaxLines live at once; beyond that the
// oldest go.
class DebugLines {
 public:
  static constexpr std::size_t kMaxLines = 100000;

  static void DrawLine(const Vector3& start, const Vector3& end, const Color& color = Color(1, 1, 1, 1),
                       float duration = 0.0f, bool depthTest = true);
  static void DrawRay(const Vector3& start, const Vector3& dir, const Color& color = Color(1, 1, 1, 1),
                      float duration = 0.0f, bool depthTest = true);
  // Shapes still alive at the current time.
  static std::vector<DebugShape> Current();
  static std::size_t Count();
  // Drops shapes whose time has passed (the player loop calls it at the end of a frame).
  static void Expire();
  static void Clear();
};

// Gizmos last one frame and use the current colour and matrix.
class Gizmos {
 public:
  static Color color();
  static void SetColor(const Color& c);
  static Matrix4x4 matrix();
  static void SetMatrix(const Matrix4x4& m);
  static void DrawLine(const Vector3& from, const Vector3& to);
  static void DrawRay(const Vector3& from, const Vector3& direction);
  static void DrawWireSphere(const Vector3& center, float radius);
  static void DrawSphere(const Vector3& center, float radius);
  static void DrawWireCube(const Vector3& center, const Vector3& size);
  static void DrawCube(const Vector3& center, const Vector3& size);
  static void DrawIcon(const Vector3& center, const std::string& name);
  static const std::vector<DebugShape>& Drawn();
  static void Clear();
};

}  // namespace corvend::engine
