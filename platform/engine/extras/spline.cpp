/*
 * Evaluates splines made of cubic Bezier curves, with spline t as a share of the arc length and
 * not of the knot count. Spline::Curves turns neighbouring knots into a CurveSet, whose Build
 * measures each curve into a chord table; Locate reads those tables to turn t into a curve and its
 * own parameter, and Nearest goes the other way. Edits to a Spline end in Changed(), and Set()
 * rebuilds the cached local curves when dirty_ is set. SplineContainer builds world-space curves
 * for each query, and SplineAnimate turns elapsed time into t to move its transform along the
 * container's first spline.
 */
#include "platform/engine/extras/spline.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "platform/engine/mathf.h"
#include "platform/engine/time.h"
#include "platform/engine/transform.h"

namespace corvend::engine {

std::string float3::ToString() const { return fmt::format("float3({}f, {}f, {}f)", x, y, z); }

namespace {

float3 Rotate(const Quaternion& q, const float3& v) { return float3(q * Vector3(v)); }
// NaN and both infinities become 0; std::clamp alone would let NaN through to the integer casts in
// Locate.
float Clamp01(float t) { return std::isfinite(t) ? std::clamp(t, 0.0f, 1.0f) : 0.0f; }

}  // namespace

BezierKnot BezierKnot::Transform(const Matrix4x4& m) const {
  const Quaternion r = m.rotation();
  // A knot stores no scale, so the matrix's scale has to end up in the tangents: scaling by 2
  // without rotation turns a tangent of (0, 0, 1) into (0, 0, 2).
  const Quaternion inv = Quaternion::Inverse(r * Rotation);
  BezierKnot k;
  k.Position = float3(m.MultiplyPoint3x4(Position));
  k.Rotation = r * Rotation;
  // Tangents go through the full matrix (scale included) and back into the new knot space.
  k.TangentIn = float3(inv * m.MultiplyVector(Rotate(Rotation, TangentIn)));
  k.TangentOut = float3(inv * m.MultiplyVector(Rotate(Rotation, TangentOut)));
  return k;
}

// Control points at the thirds give a straight line at constant speed: from x = 0 to x = 3 they
// lie at 1 and 2, and the tangent is (3, 0, 0) throughout.
BezierCurve::BezierCurve(const float3& p0, const float3& p1)
    : P0(p0), P1(math::lerp(p0, p1, 1.0f / 3.0f)), P2(math::lerp(p0, p1, 2.0f / 3.0f)), P3(p1) {}

// Tangents are offsets in their knot's own space, so each is rotated by its knot and added to that
// knot's position. The curve leaves a by TangentOut and reaches b by TangentIn.
BezierCurve::BezierCurve(const BezierKnot& a, const BezierKnot& b)
    : P0(a.Position),
      P1(a.Position + Rotate(a.Rotation, a.TangentOut)),
      P2(b.Position + Rotate(b.Rotation, b.TangentIn)),
      P3(b.Position) {}

BezierCurve BezierCurve::Transform(const Matrix4x4& m) const {
  auto p = [&](const float3& v) { return float3(m.MultiplyPoint3x4(v)); };
  return BezierCurve(p(P0), p(P1), p(P2), p(P3));
}

// --- CurveUtility ---

float3 CurveUtility::EvaluatePosition(const BezierCurve& c, float t) {
  t = Clamp01(t);
  const float u = 1 - t;
  // The four weights add up to 1; at t = 0.5 they are 0.125, 0.375, 0.375 and 0.125.
  return c.P0 * (u * u * u) + c.P1 * (3 * u * u * t) + c.P2 * (3 * u * t * t) + c.P3 * (t * t * t);
}

// The first derivative by the curve's own t, not normalised. It is zero at an end whose control
// point lies on the knot, as with Linear tangents.
float3 CurveUtility::EvaluateTangent(const BezierCurve& c, float t) {
  t = Clamp01(t);
  const float u = 1 - t;
  return (c.P1 - c.P0) * (3 * u * u) + (c.P2 - c.P1) * (6 * u * t) + (c.P3 - c.P2) * (3 * t * t);
}

float3 CurveUtility::EvaluateAcceleration(const BezierCurve& c, float t) {
  t = Clamp01(t);
  return (c.P2 - c.P1 * 2 + c.P0) * (6 * (1 - t)) + (c.P3 - c.P2 * 2 + c.P1) * (6 * t);
}

float3 CurveUtility::EvaluateCurvature(const BezierCurve& c, float t) {
  const float3 d = EvaluateTangent(c, t);
  const float len = math::length(d);
  // Without a direction of travel there is nothing to measure across, and the divisions below
  // would be by zero.
  if (len < 1e-12f) return float3();
  const float3 a = EvaluateAcceleration(c, t);
  // The part of the acceleration across the direction of travel, per unit speed squared.
  return (a - d * (math::dot(a, d) / (len * len))) / (len * len);
}

// Adds up straight chords, so the result does not exceed the true length apart from rounding, and
// it gets closer as resolution grows. A resolution below 1 counts as 1, the plain distance between
// the ends.
float CurveUtility::CalculateLength(const BezierCurve& c, int resolution) {
  resolution = std::max(1, resolution);
  float length = 0;
  float3 prev = c.P0;
  for (int i = 1; i <= resolution; ++i) {
    const float3 p = EvaluatePosition(c, static_cast<float>(i) / resolution);
    length += math::distance(prev, p);
    prev = p;
  }
  return length;
}

float CurveUtility::ApproximateLength(const BezierCurve& c) {
  const float chord = math::distance(c.P0, c.P3);
  const float net = math::distance(c.P0, c.P1) + math::distance(c.P1, c.P2) + math::distance(c.P2, c.P3);
  // The true length lies between the chord and the control polygon, so their mean is a cheap
  // estimate: 3 and 5 give 4.
  return (chord + net) / 2;
}

// Repeated interpolation (de Casteljau) yields the control points of both halves, which meet at p.
// left must not be the same object as c, because c.P3 is read after left is written.
void CurveUtility::Split(const BezierCurve& c, float t, BezierCurve& left, BezierCurve& right) {
  t = Clamp01(t);
  const float3 a = math::lerp(c.P0, c.P1, t), b = math::lerp(c.P1, c.P2, t), d = math::lerp(c.P2, c.P3, t);
  const float3 ab = math::lerp(a, b, t), bd = math::lerp(b, d, t);
  const float3 p = math::lerp(ab, bd, t);
  left = BezierCurve(c.P0, a, ab, p);
  right = BezierCurve(p, bd, d, c.P3);
}

// --- CurveSet ---

namespace detail {

// Must run again whenever curves changes. Afterwards curveStart[i] is the length of all curves
// before i, and chords[i][s] is the distance from the start of curve i to parameter s / kSegments,
// so the last entry is that curve's length.
void CurveSet::Build() {
  curveStart.assign(curves.size(), 0.0f);
  chords.assign(curves.size(), std::vector<float>(kSegments + 1, 0.0f));
  length = 0;
  for (size_t i = 0; i < curves.size(); ++i) {
    curveStart[i] = length;
    float d = 0;
    float3 prev = curves[i].P0;
    for (int s = 1; s <= kSegments; ++s) {
      const float3 p = CurveUtility::EvaluatePosition(curves[i], static_cast<float>(s) / kSegments);
      d += math::distance(prev, p);
      chords[i][s] = d;
      prev = p;
    }
    length += d;
  }
}

void CurveSet::Locate(float t, int& curve, float& curveT) const {
  curve = 0;
  curveT = 0;
  if (curves.empty()) return;
  t = Clamp01(t);
  if (length <= 0) {  // every knot in one place: spread t evenly over the curves
    const float scaled = t * curves.size();
    // With 4 curves, t = 0.6 scales to 2.4, which is curve 2 at 0.4. At t = 1 the min keeps the
    // last curve and curveT becomes 1.
    curve = std::min(static_cast<int>(scaled), static_cast<int>(curves.size()) - 1);
    curveT = scaled - curve;
    return;
  }
  const float d = t * length;
  // Finds the last curve that starts at or before d. With lengths 2 and 6, t = 0.5 gives d = 4,
  // which is curve 1 at a local distance of 2.
  curve = static_cast<int>(std::upper_bound(curveStart.begin(), curveStart.end(), d) - curveStart.begin()) - 1;
  curve = std::clamp(curve, 0, static_cast<int>(curves.size()) - 1);
  const std::vector<float>& table = chords[static_cast<size_t>(curve)];
  const float local = std::min(d - curveStart[static_cast<size_t>(curve)], table.back());
  if (table.back() <= 0) return;
  // At the very end upper_bound runs past the table; the clamp keeps s + 1 a valid index and frac
  // then comes out as 1.
  const int s = std::clamp(static_cast<int>(std::upper_bound(table.begin(), table.end(), local) - table.begin()) - 1, 0,
                           kSegments - 1);
  const float span = table[s + 1] - table[s];
  // Interpolating between two table entries makes equal steps of t cover nearly equal distances,
  // however unevenly the curve's own parameter runs.
  const float frac = span > 0 ? (local - table[s]) / span : 0.0f;
  curveT = (s + frac) / kSegments;
}

namespace {
// A curve function at spline t.
float3 AtSplineT(const CurveSet& set, float t, float3 (*fn)(const BezierCurve&, float)) {
  if (set.curves.empty()) return float3();
  int c;
  float u;
  set.Locate(t, c, u);
  return fn(set.curves[static_cast<size_t>(c)], u);
}
}  // namespace

float3 CurveSet::Position(float t) const { return AtSplineT(*this, t, &CurveUtility::EvaluatePosition); }

// The length of this vector is the speed in the parameter of the curve that was hit, so it can
// jump from one curve to the next; use the direction when only the heading matters.
float3 CurveSet::Tangent(float t) const { return AtSplineT(*this, t, &CurveUtility::EvaluateTangent); }

// Needs upStart and upEnd with one entry per curve. Spline::Curves fills them; Build does not.
float3 CurveSet::Up(float t) const {
  if (curves.empty()) return float3(0, 1, 0);
  int c;
  float u;
  Locate(t, c, u);
  const Vector3 a = upStart[static_cast<size_t>(c)], b = upEnd[static_cast<size_t>(c)];
  // Turns the start knot's up towards the end knot's by the share u: at u = 0.5, two ups at right
  // angles give one 45 degrees from each.
  Vector3 up = Quaternion::Slerp(Quaternion::identity, Quaternion::FromToRotation(a, b), u) * a;
  // Square to the direction of travel.
  const Vector3 tangent = Vector3(CurveUtility::EvaluateTangent(curves[static_cast<size_t>(c)], u)).normalized();
  const Vector3 across = Vector3::ProjectOnPlane(up, tangent);
  // When up runs along the tangent the projection vanishes and has no direction, so the
  // unprojected up is kept.
  if (across.sqrMagnitude() > 1e-12f) up = across.normalized();
  return float3(up);
}

// Samples every curve coarsely to choose one, then refines on that curve alone. A higher
// resolution helps to pick the right curve, more iterations only sharpen the point on it. With no
// curves the distance is INFINITY.
float CurveSet::Nearest(const float3& point, float3& nearest, float& t, int resolution, int iterations) const {
  nearest = float3();
  t = 0;
  if (curves.empty()) return INFINITY;
  const int samples = std::max(1, resolution) * 8;
  float best = INFINITY;
  size_t bestCurve = 0;
  float bestU = 0;
  for (size_t i = 0; i < curves.size(); ++i)
    for (int s = 0; s <= samples; ++s) {
      const float u = static_cast<float>(s) / samples;
      const float d = math::lengthsq(CurveUtility::EvaluatePosition(curves[i], u) - point);
      // Squared distances order the same as real ones and save the root. The strict comparison
      // keeps the earliest of equal samples, such as the knot shared by two curves.
      if (d < best) best = d, bestCurve = i, bestU = u;
    }
  // Refine: ternary search around the best sample, narrower each round.
  float half = 1.0f / samples;
  for (int it = 0; it < std::max(1, iterations) * 2; ++it) {
    float lo = std::max(0.0f, bestU - half), hi = std::min(1.0f, bestU + half);
    // Each step drops a third of the interval, so 24 steps leave about 0.00006 of its width.
    for (int k = 0; k < 24; ++k) {
      const float m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
      const float d1 = math::lengthsq(CurveUtility::EvaluatePosition(curves[bestCurve], m1) - point);
      const float d2 = math::lengthsq(CurveUtility::EvaluatePosition(curves[bestCurve], m2) - point);
      (d1 < d2 ? hi : lo) = d1 < d2 ? m2 : m1;
    }
    bestU = (lo + hi) / 2;
    half /= 4;
  }
  nearest = CurveUtility::EvaluatePosition(curves[bestCurve], bestU);
  // Back to spline t through the curve's chord table.
  const std::vector<float>& table = chords[bestCurve];
  // The inverse of the table lookup in Locate. At bestU = 1 the index stays on the last segment
  // and g - s is 1, so along reaches the end of the curve.
  const float g = bestU * kSegments;
  const int s = std::min(static_cast<int>(g), kSegments - 1);
  const float along = curveStart[bestCurve] + table[s] + (table[s + 1] - table[s]) * (g - s);
  t = length > 0 ? Clamp01(along / length) : 0.0f;
  return math::distance(nearest, point);
}

}  // namespace detail

// --- Spline ---

Spline::Spline(std::vector<BezierKnot> knots, bool closed)
    : knots_(std::move(knots)), modes_(knots_.size(), TangentMode::Broken), closed_(closed) {}

void Spline::SetClosed(bool closed) {
  closed_ = closed;
  Changed();
}

void Spline::CheckIndex(int index, bool forInsert) const {
  // Inserting may also name the place after the last knot: with 3 knots, 0 to 2 can be read and 0
  // to 3 inserted at.
  if (index < 0 || index > Count() - (forInsert ? 0 : 1))
    throw std::out_of_range("Knot index " + std::to_string(index) + " is out of range of a spline of " +
                            std::to_string(Count()) + " knots");
}

BezierKnot Spline::GetKnot(int index) const {
  CheckIndex(index);
  return knots_[static_cast<size_t>(index)];
}

void Spline::SetKnot(int index, const BezierKnot& knot) {
  CheckIndex(index);
  knots_[static_cast<size_t>(index)] = knot;
  Changed();
}

void Spline::Add(const BezierKnot& knot) { Insert(Count(), knot); }

void Spline::Insert(int index, const BezierKnot& knot) {
  CheckIndex(index, true);
  knots_.insert(knots_.begin() + index, knot);
  // modes_ runs parallel to knots_, so each insertion or removal must be made in both at the same
  // index.
  modes_.insert(modes_.begin() + index, TangentMode::Broken);
  Changed();
}

void Spline::RemoveAt(int index) {
  CheckIndex(index);
  knots_.erase(knots_.begin() + index);
  modes_.erase(modes_.begin() + index);
  Changed();
}

void Spline::Clear() {
  knots_.clear();
  modes_.clear();
  Changed();
}

void Spline::SetKnots(std::vector<BezierKnot> knots) {
  knots_ = std::move(knots);
  modes_.assign(knots_.size(), TangentMode::Broken);
  Changed();
}

TangentMode Spline::GetTangentMode(int index) const {
  CheckIndex(index);
  return modes_[static_cast<size_t>(index)];
}

void Spline::AutoSmooth(int i) {
  const int n = Count();
  const bool hasPrev = i > 0 || closed_, hasNext = i < n - 1 || closed_;
  const float3 p = knots_[static_cast<size_t>(i)].Position;
  // Adding n keeps the index from going negative for knot 0 of a closed spline. At an open end the
  // knot stands in for its missing neighbour, so the tangent on that side has length 0.
  const float3 prev = hasPrev ? knots_[static_cast<size_t>((i - 1 + n) % n)].Position : p;
  const float3 next = hasNext ? knots_[static_cast<size_t>((i + 1) % n)].Position : p;
  // A third of the distance to each neighbour along the line through both.
  const float3 dir = math::normalizesafe(next - prev);
  const Quaternion inv = Quaternion::Inverse(knots_[static_cast<size_t>(i)].Rotation);
  // For knots at x = 0, 3 and 9 the middle one gets an outgoing tangent of length 2 and an
  // incoming one of length 1, on one line. The inverse rotation brings them into the knot's space.
  knots_[static_cast<size_t>(i)].TangentOut = Rotate(inv, dir * (math::distance(p, next) / 3));
  knots_[static_cast<size_t>(i)].TangentIn = Rotate(inv, -dir * (math::distance(p, prev) / 3));
}

// Reshapes the tangents at the moment of the call. Mirrored and Continuous take TangentOut as
// given and change TangentIn: Mirrored copies its length too, Continuous keeps TangentIn's own
// length.
void Spline::SetTangentMode(int index, TangentMode mode) {
  CheckIndex(index);
  modes_[static_cast<size_t>(index)] = mode;
  BezierKnot& k = knots_[static_cast<size_t>(index)];
  switch (mode) {
    case TangentMode::AutoSmooth: AutoSmooth(index); break;
    case TangentMode::Linear: k.TangentIn = k.TangentOut = float3(); break;
    case TangentMode::Mirrored: k.TangentIn = -k.TangentOut; break;
    case TangentMode::Continuous:
      k.TangentIn = math::normalizesafe(-k.TangentOut) * math::length(k.TangentIn);
      break;
    case TangentMode::Broken: break;
  }
  Changed();
}

// A closed spline has one more curve, from the last knot back to the first: 4 knots make 3 curves
// open and 4 closed.
int Spline::GetCurveCount() const {
  if (Count() < 2) return 0;
  return closed_ ? Count() : Count() - 1;
}

BezierCurve Spline::GetCurve(int index) const {
  if (index < 0 || index >= GetCurveCount())
    throw std::out_of_range("Curve index " + std::to_string(index) + " is out of range");
  return BezierCurve(knots_[static_cast<size_t>(index)], knots_[static_cast<size_t>((index + 1) % Count())]);
}

detail::CurveSet Spline::Curves(const Matrix4x4& m) const {
  detail::CurveSet set;
  const bool identity = m.isIdentity();
  for (int i = 0; i < GetCurveCount(); ++i) {
    BezierKnot a = knots_[static_cast<size_t>(i)], b = knots_[static_cast<size_t>((i + 1) % Count())];
    // The knots are transformed before anything is measured, because an uneven scale changes each
    // curve's share of the length and with it the meaning of t.
    if (!identity) a = a.Transform(m), b = b.Transform(m);
    set.curves.emplace_back(a, b);
    set.upStart.push_back(a.Rotation * Vector3::up);
    set.upEnd.push_back(b.Rotation * Vector3::up);
  }
  set.Build();
  return set;
}

// Writes the cache although it is const, so threads must not share a spline without locking. The
// reference shows new contents once an edit is followed by another call.
const detail::CurveSet& Spline::Set() const {
  if (dirty_) {
    cache_ = Curves(Matrix4x4::identity);
    dirty_ = false;
  }
  return cache_;
}

float Spline::GetCurveLength(int index) const {
  if (index < 0 || index >= GetCurveCount())
    throw std::out_of_range("Curve index " + std::to_string(index) + " is out of range");
  return Set().chords[static_cast<size_t>(index)].back();
}

float Spline::GetLength() const { return Set().length; }

// Returns false without touching the outputs when there are no knots.
bool Spline::Evaluate(float t, float3& position, float3& tangent, float3& upVector) const {
  if (Count() == 0) return false;
  const auto& s = Set();
  if (s.curves.empty()) {  // one knot: it is the whole spline
    position = knots_[0].Position;
    tangent = float3();
    upVector = float3(knots_[0].Rotation * Vector3::up);
    return true;
  }
  position = s.Position(t);
  tangent = s.Tangent(t);
  upVector = s.Up(t);
  return true;
}

// --- SplineUtility ---

float SplineUtility::CalculateLength(const Spline& spline, const Matrix4x4& transform) {
  return spline.Curves(transform).length;
}

float SplineUtility::GetNearestPoint(const Spline& spline, const float3& point, float3& nearest, float& t,
                                     int resolution, int iterations) {
  // A single knot makes no curve, and Nearest would answer INFINITY for it.
  if (spline.Count() == 1) {
    nearest = spline.GetKnot(0).Position;
    t = 0;
    return math::distance(nearest, point);
  }
  return spline.Curves(Matrix4x4::identity).Nearest(point, nearest, t, resolution, iterations);
}

float3 SplineUtility::GetPointAtLinearDistance(const Spline& spline, float fromT, float distance, float& resultT) {
  const float length = spline.GetLength();
  if (length <= 0) {
    resultT = Clamp01(fromT);
    return spline.EvaluatePosition(resultT);
  }
  // As t is a share of the length, a distance converts by a plain division. With length 10, going
  // 2 on from 0.9 gives 1.1, which becomes 0.1 when closed and 1 when open; floor also wraps a
  // negative t.
  float t = Clamp01(fromT) + distance / length;
  if (spline.Closed()) {
    t = t - std::floor(t);
  } else {
    t = Clamp01(t);
  }
  resultT = t;
  return spline.EvaluatePosition(t);
}

object::Ref<Spline> SplineUtility::FitSplineToPoints(const std::vector<float3>& points, bool closed) {
  std::vector<BezierKnot> knots;
  for (const float3& p : points) knots.emplace_back(p);
  auto spline = object::MakeRef<Spline>(std::move(knots), closed);
  // Smoothing reads both neighbours' positions, so it has to wait until all knots are in place.
  for (int i = 0; i < spline->Count(); ++i) spline->SetTangentMode(i, TangentMode::AutoSmooth);
  return spline;
}

// --- SplineContainer ---

SplineContainer::SplineContainer() { splines_.push_back(object::MakeRef<Spline>()); }

void SplineContainer::SetSpline(Spline* s) {
  if (!s) throw std::invalid_argument("A spline container's spline cannot be null");
  if (splines_.empty()) {
    splines_.emplace_back(s);
  } else {
    splines_.front() = object::Ref<Spline>(s);
  }
}

Spline* SplineContainer::AddSpline() {
  splines_.push_back(object::MakeRef<Spline>());
  return splines_.back().get();
}

void SplineContainer::AddSpline(Spline* s) {
  if (!s) throw std::invalid_argument("Cannot add a null spline");
  // The container refers to the spline itself and makes no copy, so later edits to it show here,
  // and RemoveSpline finds it by identity.
  splines_.emplace_back(s);
}

bool SplineContainer::RemoveSpline(Spline* s) {
  const auto it = std::find_if(splines_.begin(), splines_.end(), [s](const auto& r) { return r.get() == s; });
  if (it == splines_.end()) return false;
  splines_.erase(it);
  return true;
}

// Built anew on each call, so the result follows the transform as it moves, at the cost of
// measuring every curve again.
detail::CurveSet SplineContainer::World(int index) const {
  if (index < 0 || index >= static_cast<int>(splines_.size()))
    throw std::out_of_range("Spline index " + std::to_string(index) + " is out of range");
  return splines_[static_cast<size_t>(index)]->Curves(transform()->localToWorldMatrix());
}

float3 SplineContainer::EvaluatePosition(int index, float t) const {
  float3 p, tan, up;
  Evaluate(index, t, p, tan, up);
  return p;
}

float3 SplineContainer::EvaluateTangent(int index, float t) const {
  float3 p, tan, up;
  Evaluate(index, t, p, tan, up);
  return tan;
}

float3 SplineContainer::EvaluateUpVector(int index, float t) const {
  float3 p, tan, up;
  Evaluate(index, t, p, tan, up);
  return up;
}

bool SplineContainer::Evaluate(int index, float t, float3& position, float3& tangent, float3& upVector) const {
  // World comes first because it checks the index that the next line uses unchecked.
  const detail::CurveSet set = World(index);
  const Spline& s = *splines_[static_cast<size_t>(index)];
  if (s.Count() == 0) return false;
  if (set.curves.empty()) {
    BezierKnot k = s.GetKnot(0).Transform(transform()->localToWorldMatrix());
    position = k.Position;
    tangent = float3();
    upVector = float3(k.Rotation * Vector3::up);
    return true;
  }
  position = set.Position(t);
  tangent = set.Tangent(t);
  upVector = set.Up(t);
  return true;
}

float SplineContainer::CalculateLength(int index) const { return World(index).length; }

// --- SplineAnimate ---

void SplineAnimate::SetElapsedTime(float t) {
  // Negative and non-finite times count as 0. The object moves at once, whether or not it is
  // playing.
  elapsed_ = std::isfinite(t) ? std::max(0.0f, t) : 0.0f;
  Evaluate();
}

float SplineAnimate::NormalizedTime() const {
  if (duration_ <= 0) return 1.0f;
  // One unit of raw is one lap. With a duration of 4, no offset and 5 s elapsed it is 1.25, which
  // gives 1 for Once, 0.25 for Loop and 0.75 for PingPong.
  const float raw = elapsed_ / duration_ + StartOffset;
  switch (Loop) {
    case LoopMode::Once: return Clamp01(raw);
    case LoopMode::Loop: return raw - std::floor(raw);
    case LoopMode::LoopEaseInOnce: {
      if (raw < 1) return raw * raw * (3 - 2 * raw) * 0.5f + raw * 0.5f;  // eases in on the first lap only
      return raw - std::floor(raw);
    }
    case LoopMode::PingPong: {
      const float m = std::fmod(raw, 2.0f);
      return m <= 1 ? m : 2 - m;
    }
  }
  return 0.0f;
}

// Puts the object at its starting point even when autoplay is false.
void SplineAnimate::Restart(bool autoplay) {
  elapsed_ = 0;
  playing_ = autoplay;
  Evaluate();
}

void SplineAnimate::Evaluate() {
  SplineContainer* c = container_.Get();
  if (!c || !c->spline() || c->spline()->Count() == 0) return;
  float3 p, tan, up;
  if (!c->Evaluate(0, NormalizedTime(), p, tan, up)) return;
  Transform* t = transform();
  t->SetPosition(p);
  // A zero tangent gives no direction to look in, so the object keeps the rotation it had.
  if (Alignment != AlignmentMode::None && math::lengthsq(tan) > 1e-12f) {
    const Vector3 upward = Alignment == AlignmentMode::World ? Vector3::up : Vector3(up);
    t->SetRotation(Quaternion::LookRotation(Vector3(tan), upward));
  }
}

void SplineAnimate::Start() {
  if (PlayOnAwake) Restart(true);
}

void SplineAnimate::Update() {
  if (!playing_) return;
  elapsed_ += Time::deltaTime();
  if (Loop == LoopMode::Once && elapsed_ >= duration_) {
    // Holding the time at the duration before the Evaluate below lets the last frame land exactly
    // on the end of the path instead of stopping short of it.
    elapsed_ = duration_;
    playing_ = false;
  }
  Evaluate();
}

}  // namespace corvend::engine
