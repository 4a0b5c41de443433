#include "platform/engine/media/gizmos.h"

#include <algorithm>
#include <mutex>

#include "platform/engine/media/detail/media_frame.h"
#include "platform/engine/time.h"

namespace corvend::engine {
namespace {

// Capped so that code drawing every frame with long durations cannot grow without bound.
constexpr std::size_t kMaxDebugShapes = 100000;

struct DrawState {
  std::mutex mutex;  // lines may be drawn from worker threads
  std::vector<DebugShape> lines;
  std::vector<DebugShape> gizmos;
  Color gizmoColor{1, 1, 1, 1};
  Matrix4x4 gizmoMatrix = Matrix4x4::identity;
};

DrawState& S() {
  static DrawState s;
  return s;
}

void AddLine(DebugShape shape, float duration) {
  detail::EnsureMediaFrameHooks();
  shape.expires = Time::timeAsDouble() + std::max(0.0f, duration);
  auto& s = S();
  std::lock_guard lock(s.mutex);
  if (s.lines.size() >= kMaxDebugShapes) s.lines.erase(s.lines.begin());
  s.lines.push_back(std::move(shape));
}

void AddGizmo(DebugShape shape) {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  shape.color = s.gizmoColor;
  if (shape.shape != GizmoShape::Ray) shape.from = s.gizmoMatrix.MultiplyPoint3x4(shape.from);
  if (shape.shape == GizmoShape::Line) shape.to = s.gizmoMatrix.MultiplyPoint3x4(shape.to);
  if (s.gizmos.size() < kMaxDebugShapes) s.gizmos.push_back(std::move(shape));
}

}  // namespace

void DebugLines::DrawLine(const Vector3& start, const Vector3& end, const Color& color, float duration, bool depthTest) {
  DebugShape s;
  s.shape = GizmoShape::Line;
  s.from = start;
  s.to = end;
  s.color = color;
  s.depthTest = depthTest;
  AddLine(std::move(s), duration);
}

void DebugLines::DrawRay(const Vector3& start, const Vector3& dir, const Color& color, float duration, bool depthTest) {
  DebugShape s;
  s.shape = GizmoShape::Ray;
  s.from = start;
  s.to = dir;
  s.color = color;
  s.depthTest = depthTest;
  AddLine(std::move(s), duration);
}

std::vector<DebugShape> DebugLines::Current() {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  return s.lines;
}

void DebugLines::Expire() {
  const double now = Time::timeAsDouble();
  auto& s = S();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.lines, [&](const DebugShape& d) { return d.expires <= now; });
  s.gizmos.clear();
}

void DebugLines::Clear() {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  s.lines.clear();
}

Color Gizmos::color() { return S().gizmoColor; }
void Gizmos::SetColor(const Color& c) { S().gizmoColor = c; }
Matrix4x4 Gizmos::matrix() { return S().gizmoMatrix; }
void Gizmos::SetMatrix(const Matrix4x4& m) { S().gizmoMatrix = m; }

void Gizmos::DrawLine(const Vector3& from, const Vector3& to) {
  DebugShape s;
  s.shape = GizmoShape::Line;
  s.from = from;
  s.to = to;
  AddGizmo(std::move(s));
}

void Gizmos::DrawRay(const Vector3& from, const Vector3& direction) {
  DebugShape s;
  s.shape = GizmoShape::Ray;
  s.from = S().gizmoMatrix.MultiplyPoint3x4(from);
  s.to = S().gizmoMatrix.MultiplyVector(direction);
  AddGizmo(std::move(s));
}

void Gizmos::DrawWireSphere(const Vector3& center, float radius) {
  DebugShape s;
  s.shape = GizmoShape::WireSphere;
  s.from = center;
  s.radius = radius;
  AddGizmo(std::move(s));
}

void Gizmos::DrawSphere(const Vector3& center, float radius) {
  DebugShape s;
  s.shape = GizmoShape::Sphere;
  s.from = center;
  s.radius = radius;
  AddGizmo(std::move(s));
}

void Gizmos::DrawWireCube(const Vector3& center, const Vector3& size) {
  DebugShape s;
  s.shape = GizmoShape::WireCube;
  s.from = center;
  s.to = size;
  AddGizmo(std::move(s));
}

void Gizmos::DrawCube(const Vector3& center, const Vector3& size) {
  DebugShape s;
  s.shape = GizmoShape::Cube;
  s.from = center;
  s.to = size;
  AddGizmo(std::move(s));
}

void Gizmos::DrawIcon(const Vector3& center, const std::string& name) {
  DebugShape s;
  s.shape = GizmoShape::Icon;
  s.from = center;
  s.icon = name;
  AddGizmo(std::move(s));
}

const std::vector<DebugShape>& Gizmos::Drawn() { return S().gizmos; }

void Gizmos::Clear() {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  s.gizmos.clear();
}

}  // namespace corvend::engine
