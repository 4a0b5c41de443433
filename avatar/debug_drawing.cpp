/*
 * Breaks wire shapes into debug line segments and plots a sliding window of samples through a
 * texture one pixel high. The larger shapes build on the smaller ones: boxes use rectangles,
 * rectangles use quads and spheres use circles, with the line store at the end of the path. In the
 * graph, a new sample enters the window, the value range is worked out, and the window is
 * normalised into pixels that the image's material reads. The texture follows the clamped
 * resolution and is rebuilt when that changes.
 */
#include "avatar/debug_drawing.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/engine/debug.h"
#include "platform/engine/mathf.h"
#include "platform/engine/media/gizmos.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/time.h"

namespace corvend::avatar {

using engine::DebugLines;
using engine::Mathf;

// ---- GizmoUtils

void GizmoUtils::DrawSingleLine(const Vector3& start, const Vector3& end, const Color& color, float duration) {
  DebugLines::DrawLine(start, end, color, duration);
}

// Draws the outline only. The corners must be given in order around the edge, or the sides cross.
void GizmoUtils::DrawQuad(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d, const Color& color,
                          float duration) {
  DebugLines::DrawLine(a, b, color, duration);
  DebugLines::DrawLine(b, c, color, duration);
  DebugLines::DrawLine(c, d, color, duration);
  DebugLines::DrawLine(d, a, color, duration);
}

// `extent` is the full size. The corners run clockwise from the top left: with no rotation, extent
// (2, 1) gives (-1, 0.5), (1, 0.5), (1, -0.5), (-1, -0.5) around the centre.
void GizmoUtils::DrawRect(const Vector3& centre, const Quaternion& orientation, const Vector2& extent,
                          const Color& color, float duration) {
  const Vector3 r = orientation * Vector3::right;
  const Vector3 u = orientation * Vector3::up;
  const Vector2 h = extent * 0.5f;
  const Vector3 a = centre - r * h.x + u * h.y;
  const Vector3 b = a + r * extent.x;
  const Vector3 c = b - u * extent.y;
  const Vector3 d = c - r * extent.x;
  DrawQuad(a, b, c, d, color, duration);
}

void GizmoUtils::DrawBox(const Vector3& centre, const Quaternion& orientation, const Vector3& halfSize,
                         const Color& color, float duration) {
  const Vector3 r = orientation * Vector3::right;
  const Vector3 u = orientation * Vector3::up;
  const Vector3 f = orientation * Vector3::forward;
  // DrawRect takes full sizes, so the half sizes are doubled here.
  const Vector2 extent(2 * halfSize.x, 2 * halfSize.y);
  DrawRect(centre - f * halfSize.z, orientation, extent, color, duration);
  DrawRect(centre + f * halfSize.z, orientation, extent, color, duration);
  // The two faces give 8 lines. These four edges along the forward axis join their corners and
  // bring the box to 12.
  for (const float sx : {-1.0f, 1.0f}) {
    for (const float sy : {-1.0f, 1.0f}) {
      const Vector3 corner = centre + r * (sx * halfSize.x) + u * (sy * halfSize.y);
      DebugLines::DrawLine(corner - f * halfSize.z, corner + f * halfSize.z, color, duration);
    }
  }
}

// The circle lies in the XY plane of `rotation`, starts on its x axis and turns towards y.
void GizmoUtils::DrawCircle(const Vector3& centre, const Quaternion& rotation, float radius, int segments,
                            const Color& color, float duration) {
  // Written as a negated comparison so that a NaN radius is turned away along with zero and
  // negative ones.
  if (!(radius > 0) || segments < 1) return;
  segments = std::min(segments, kMaxLinesPerCall);
  // The step is in radians: 4 segments give 90 degrees, about 1.571.
  const float step = 360.0f / static_cast<float>(segments) * Mathf::Deg2Rad;
  auto point = [&](int i) {
    // The angle comes from the index, not from a running sum, so rounding does not build up and
    // the last point meets the first closely.
    const float a = step * static_cast<float>(i);
    return rotation * Vector3(std::cos(a) * radius, std::sin(a) * radius, 0) + centre;
  };
  Vector3 previous = point(0);
  for (int i = 1; i <= segments; ++i) {
    const Vector3 next = point(i);
    DebugLines::DrawLine(previous, next, color, duration);
    previous = next;
  }
}

// Angles are in degrees and the arc runs counterclockwise from start to end in the orientation's
// XY plane.
void GizmoUtils::DrawArc(float startAngle, float endAngle, const Vector3& centre, const Quaternion& orientation,
                         float radius, const Color& color, bool drawChord, bool drawSector, int arcSegments,
                         float duration) {
  Vector3 first{0, 0, 0};
  Vector3 last{0, 0, 0};
  if (arcSegments >= 1) {
    // Room for the chord and both sector lines within the cap.
    const int segments = std::min(arcSegments, kMaxLinesPerCall - 3);
    // The span ends up above 0 and at most 360. From 90 to 0: -90, then 270, then -90, then 270
    // again. From 0 to 90 it stays 90, and equal angles give 0, which becomes a full circle.
    float span = std::fmod(endAngle - startAngle, 360.0f);
    if (span < 0) span += 360.0f;
    if (span > 180.0f) span -= 360.0f;
    if (span <= 0.0f) span += 360.0f;
    const float step = span / static_cast<float>(segments);
    auto point = [&](int i) {
      const float a = (startAngle + step * static_cast<float>(i)) * Mathf::Deg2Rad;
      return centre + orientation * Vector3(std::cos(a) * radius, std::sin(a) * radius, 0);
    };
    first = point(0);
    Vector3 previous = first;
    for (int i = 1; i <= segments; ++i) {
      const Vector3 next = point(i);
      DebugLines::DrawLine(previous, next, color, duration);
      previous = next;
    }
    // The end point is kept for the chord and the sector lines, which are drawn after the loop.
    last = previous;
  }
  if (drawChord) DebugLines::DrawLine(first, last, color, duration);
  if (drawSector) {
    DebugLines::DrawLine(first, centre, color, duration);
    DebugLines::DrawLine(last, centre, color, duration);
  }
}

void GizmoUtils::DrawSphere(const Vector3& centre, float radius, const Color& color, int segments, float duration) {
  // At least 2 is used, so a count of 1 draws the same sphere as 2. With s = 4 there are 4
  // meridians and 3 parallels of 8 chords, 56 lines in all.
  const int s = segments < 3 ? 2 : std::min(segments, kMaxSphereSegments);
  for (int i = 0; i < s; ++i) {
    // A meridian is a whole circle, so turning through half a revolution covers the sphere: for s
    // = 4 the turns are 0, 45, 90 and 135 degrees.
    const Quaternion turn = Quaternion::AngleAxis(static_cast<float>(i) * 180.0f / static_cast<float>(s), Vector3::up);
    DrawCircle(centre, turn, radius, 2 * s, color, duration);
  }
  // Tips the circle out of the XY plane so that it lies level.
  const Quaternion flat = Quaternion::AngleAxis(90.0f, Vector3::right);
  // Starts at 1 and stops before s because the circles at the poles would have no radius. For s =
  // 4, j = 1 is 45 degrees from the top: height and radius are both about 0.707 of the sphere's
  // radius.
  for (int j = 1; j < s; ++j) {
    const float a = static_cast<float>(j) * Mathf::PI / static_cast<float>(s);
    DrawCircle(centre + Vector3::up * (radius * std::cos(a)), flat, radius * std::sin(a), 2 * s, color, duration);
  }
}

// ---- VisualGraphComponent

int VisualGraphComponent::Resolution() const { return std::clamp(dataResolution, 1, kMaxResolution); }

// Null when the image is unset or destroyed, or when it has no material, so callers test the
// result before use.
engine::Material* VisualGraphComponent::GraphMaterial() const {
  if (!engine::EngineObject::IsAlive(image.get())) return nullptr;
  return image->material.get();
}

void VisualGraphComponent::MakeTexture() {
  const int res = Resolution();
  dataTex = object::MakeRef<engine::Texture2D>(res, 1, engine::TextureFormat::RGBAFloat, false, true);
  // Point filtering keeps neighbouring samples from blending into each other.
  dataTex->filterMode = engine::FilterMode::Point;
  if (engine::Material* m = GraphMaterial()) {
    m->SetMainTexture(dataTex);
    // The shader's sample count has to match the texture width, so both are set from the same
    // clamped value.
    m->SetInt("_MaxValues", res);
  }
}

// Enabling again starts an empty history; samples from before a disable are dropped.
void VisualGraphComponent::OnEnable() {
  MakeTexture();
  values.clear();
}

void VisualGraphComponent::AddValues(float x, float y, float z) {
  const auto res = static_cast<std::size_t>(Resolution());
  // Leaves room for one more sample. With a resolution of 4 and 4 samples, one is erased. If the
  // resolution fell from 10 to 4 with 10 samples held, 7 go. The size test also keeps the unsigned
  // subtraction from wrapping.
  if (values.size() >= res) values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() - res + 1));
  values.emplace_back(x, y, z);
  UpdateMesh();
}

void VisualGraphComponent::SetLineColor(const Color& a) {
  if (engine::Material* m = GraphMaterial()) m->SetColor("_LineColorA", a);
}

void VisualGraphComponent::SetLineColors(const Color& a, const Color& b, const Color& c) {
  if (engine::Material* m = GraphMaterial()) {
    m->SetColor("_LineColorA", a);
    m->SetColor("_LineColorB", b);
    m->SetColor("_LineColorC", c);
  }
}

// Takes effect in the picture at the next UpdateMesh, and holds until ClearRange turns automatic
// ranging back on.
void VisualGraphComponent::SetRange(float min, float max) {
  minValue_ = min;
  maxValue_ = max;
  useAutoRange = false;
}

void VisualGraphComponent::UpdateMesh() {
  const int res = Resolution();
  // The resolution is a public field that can change at any time, so the width is compared on each
  // update before pixels of the new count are written.
  if (dataTex == nullptr || dataTex->width() != res) MakeTexture();
  if (values.empty()) return;
  if (useAutoRange) {
    // Starting afresh from 0..1 lets the range shrink once an extreme value leaves the window. It
    // also means the range contains at least 0..1: a lone sample of 7 gives 0..7.
    minValue_ = 0.0f;
    maxValue_ = 1.0f;
    for (const Vector3& v : values) {
      minValue_ = std::min({minValue_, v.x, v.y, v.z});
      maxValue_ = std::max({maxValue_, v.x, v.y, v.z});
    }
  }
  if (logValues) {
    std::string text = "Visual Graph Values:\n";
    for (std::size_t i = 0; i < values.size(); ++i)
      text += "Value " + std::to_string(i) + ": " + values[i].ToString() + " \n";
    engine::Debug::Log(text, this);
  }
  const float width = maxValue_ - minValue_;
  // A range of zero width maps every sample to 0.
  auto norm = [&](float v) { return width != 0.0f ? (v - minValue_) / width : 0.0f; };
  const int count = static_cast<int>(values.size());
  std::vector<Color> row(static_cast<std::size_t>(res));
  for (int i = 0; i < res; ++i) {
    // The newest sample lands in the last pixel. With 2 samples and 4 pixels the indices are 0, 0,
    // 0, 1, so the oldest one pads the left. With more samples than pixels, the newest ones are
    // shown.
    const Vector3& v = values[static_cast<std::size_t>(std::max(0, count - res + i))];
    row[static_cast<std::size_t>(i)] = Color(norm(v.x), norm(v.y), norm(v.z), 1);
  }
  dataTex->SetPixels(row);
  dataTex->Apply(false);
  // Assigned after each upload because MakeTexture may have replaced the texture since the last
  // one.
  if (engine::EngineObject::IsAlive(image.get())) image->texture = dataTex;
}

void VisualGraphComponent::Update() {
  if (testGraphOverTime && engine::Time::time() - lastTestTime > 1.0f) {
    // Static, so the generator is seeded once and shared by all graphs.
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    lastTestTime = engine::Time::time();
    AddValues(unit(generator), unit(generator), unit(generator));
  }
  if (testGraph) {
    // The flag works as a button: clearing it makes the fill run for one frame.
    testGraph = false;
    MakeTexture();
    const int res = Resolution();
    values.clear();
    for (int i = 0; i < res; ++i) {
      // t stops short of 1: a resolution of 4 gives 0, 0.25, 0.5 and 0.75.
      const float t = static_cast<float>(i) / static_cast<float>(res);
      values.emplace_back(t, 1.0f - t, std::sin(t));
    }
    // The samples are appended directly and uploaded once here, where AddValues would upload after
    // each of them.
    UpdateMesh();
  }
}

// ---- test components

namespace {
void LogState(const engine::Component& c, const char* point) {
  engine::Debug::Log(std::string("TestState.") + point + " " + c.sceneObject()->name());
}
}  // namespace

void TestStateComponent::Awake() { LogState(*this, "Awake"); }
void TestStateComponent::Start() { LogState(*this, "Start"); }
void TestStateComponent::OnEnable() { LogState(*this, "OnEnable"); }
void TestStateComponent::OnDisable() { LogState(*this, "OnDisable"); }

}  // namespace corvend::avatar
