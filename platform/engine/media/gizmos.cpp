/*
 * Records debug lines and gizmos as shapes in one shared state, for others to read back; nothing
 * is drawn here. A line carries an expiry time, while a gizmo takes the colour and matrix current
 * at its call, so those must be set first. Expire, run at the end of the frame through the hook
 * AddLine installs, drops lines that are due and all gizmos.
 */
#include "platform/engine/media/gizmos.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/engine/media/detail/media_frame.h"
#include "platform/engine/time.h"

namespace corvend::engine {
namespace {

// Capped so that code drawing every frame with long durations cannot grow without bound;
// beyond the cap the oldest line goes (a deque, so that costs nothing per line).
constexpr std::size_t kMaxDebugShapes = DebugLines::kMaxLines;

struct DrawState {
  std::mutex mutex;  // lines may be drawn from worker threads
  std::deque<DebugShape> lines;
  std::vector<DebugShape> gizmos;
  Color gizmoColor{1, 1, 1, 1};
  Matrix4x4 gizmoMatrix = Matrix4x4::identity;
};

DrawState& S() {
  static DrawState s;
  return s;
}

// A negative duration counts as 0, so a line never expires before the time it was drawn.
void AddLine(DebugShape shape, float duration) {
  detail::EnsureMediaFrameHooks();
  shape.expires = Time::timeAsDouble() + std::max(0.0f, duration);
  auto& s = S();
  std::lock_guard lock(s.mutex);
  if (s.lines.size() >= kMaxDebugShapes) s.lines.pop_front();
  s.lines.push_back(std::move(shape));
}

// The meaning of `to` depends on the kind: end point for a line, direction for a ray, size for a
// cube.
DebugShape Shape(GizmoShape kind, const Vector3& from, const Vector3& to = {}, float radius = 0) {
  DebugShape s;
  s.shape = kind;
  s.from = from;
  s.to = to;
  s.radius = radius;
  return s;
}

void AddGizmo(DebugShape shape) {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  shape.color = s.gizmoColor;
  // Rays arrive already transformed by DrawRay, and a second pass would apply the matrix twice.
  // Only a line's `to` is a point; a cube's size and a sphere's radius are stored as given.
  if (shape.shape != GizmoShape::Ray) shape.from = s.gizmoMatrix.MultiplyPoint3x4(shape.from);
  if (shape.shape == GizmoShape::Line) shape.to = s.gizmoMatrix.MultiplyPoint3x4(shape.to);
  // At the cap the new gizmo is dropped, whereas AddLine gives up its oldest line.
  if (s.gizmos.size() < kMaxDebugShapes) s.gizmos.push_back(std::move(shape));
}

}  // namespace

void DebugLines::DrawLine(const Vector3& start, const Vector3& end, const Color& color, float duration, bool depthTest) {
  DebugShape s = Shape(GizmoShape::Line, start, end);
  s.color = color;
  s.depthTest = depthTest;
  AddLine(std::move(s), duration);
}

void DebugLines::DrawRay(const Vector3& start, const Vector3& dir, const Color& color, float duration, bool depthTest) {
  DebugShape s = Shape(GizmoShape::Ray, start, dir);
  s.color = color;
  s.depthTest = depthTest;
  AddLine(std::move(s), duration);
}

// Returns a copy, so the caller can iterate while other threads add lines.
std::vector<DebugShape> DebugLines::Current() {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  return {s.lines.begin(), s.lines.end()};
}

std::size_t DebugLines::Count() {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  return s.lines.size();
}

void DebugLines::Expire() {
  const double now = Time::timeAsDouble();
  auto& s = S();
  std::lock_guard lock(s.mutex);
  // The comparison includes equality so that a line of duration 0, whose expiry is its drawing
  // time, goes at the first pass. One drawn at 5 for 0.5 stays at 5.4 and goes at 5.5.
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

void Gizmos::DrawLine(const Vector3& from, const Vector3& to) { AddGizmo(Shape(GizmoShape::Line, from, to)); }

void Gizmos::DrawRay(const Vector3& from, const Vector3& direction) {
  // The direction skips the matrix's translation: under a shift of (1, 0, 0), a ray from the
  // origin along (0, 0, 1) starts at (1, 0, 0) and keeps its direction.
  AddGizmo(Shape(GizmoShape::Ray, S().gizmoMatrix.MultiplyPoint3x4(from), S().gizmoMatrix.MultiplyVector(direction)));
}

void Gizmos::DrawWireSphere(const Vector3& center, float radius) { AddGizmo(Shape(GizmoShape::WireSphere, center, {}, radius)); }

void Gizmos::DrawSphere(const Vector3& center, float radius) { AddGizmo(Shape(GizmoShape::Sphere, center, {}, radius)); }

void Gizmos::DrawWireCube(const Vector3& center, const Vector3& size) { AddGizmo(Shape(GizmoShape::WireCube, center, size)); }

void Gizmos::DrawCube(const Vector3& center, const Vector3& size) { AddGizmo(Shape(GizmoShape::Cube, center, size)); }

void Gizmos::DrawIcon(const Vector3& center, const std::string& name) {
  DebugShape s = Shape(GizmoShape::Icon, center);
  s.icon = name;
  AddGizmo(std::move(s));
}

const std::vector<DebugShape>& Gizmos::Drawn() { return S().gizmos; }

// Leaves the debug lines and the current colour and matrix alone, so later gizmos still use them.
void Gizmos::Clear() {
  auto& s = S();
  std::lock_guard lock(s.mutex);
  s.gizmos.clear();
}

}  // namespace corvend::engine
