#pragma once
// Splines: chains of cubic Bézier curves through knots.
//
// A knot has a position, a rotation and two tangents given in the knot's own space (the
// rotation turns them into the spline's space). Curve i runs from knot i to knot i + 1
// (in a closed spline the last curve returns to knot 0) with control points
//   P0 = knot i position, P1 = P0 + rotation i * tangentOut i,
//   P2 = P3 + rotation i+1 * tangentIn i+1, P3 = knot i+1 position.
// Spline-level t (0..1) is normalised by distance along the spline; curve-level t (the
// CurveUtility functions) is the curve's own parameter. Lengths are measured with a
// table of sampled chords per curve (kSegments each), kept until the knots change.

#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/extras/float3.h"
#include "platform/engine/matrix4x4.h"
#include "platform/engine/quaternion.h"
#include "platform/object/object.h"

namespace corvend::engine {

struct BezierKnot {
  float3 Position;
  float3 TangentIn;
  float3 TangentOut;
  Quaternion Rotation = Quaternion::identity;

  BezierKnot() = default;
  explicit BezierKnot(const float3& position) : Position(position) {}
  BezierKnot(const float3& position, const float3& tangentIn, const float3& tangentOut,
             const Quaternion& rotation = Quaternion::identity)
      : Position(position), TangentIn(tangentIn), TangentOut(tangentOut), Rotation(rotation) {}
  BezierKnot Transform(const Matrix4x4& matrix) const;
};

struct BezierCurve {
  float3 P0, P1, P2, P3;

  BezierCurve() = default;
  BezierCurve(const float3& p0, const float3& p1, const float3& p2, const float3& p3) : P0(p0), P1(p1), P2(p2), P3(p3) {}
  // A straight line: control points a third of the way from each end.
  BezierCurve(const float3& p0, const float3& p1);
  // The curve between two knots.
  BezierCurve(const BezierKnot& a, const BezierKnot& b);
  // The curve with every control point through the matrix (exact for affine matrices).
  BezierCurve Transform(const Matrix4x4& matrix) const;
  float3 Tangent0() const { return P1 - P0; }
  float3 Tangent1() const { return P2 - P3; }
};

struct CurveUtility {
  static float3 EvaluatePosition(const BezierCurve& curve, float t);
  // The derivative by t (not normalised).
  static float3 EvaluateTangent(const BezierCurve& curve, float t);
  static float3 EvaluateAcceleration(const BezierCurve& curve, float t);
  static float3 EvaluateCurvature(const BezierCurve& curve, float t);
  // Sum of `resolution` chords (at least 1).
  static float CalculateLength(const BezierCurve& curve, int resolution = 30);
  // Length of the control polygon's chord and sides, averaged: quick and rough.
  static float ApproximateLength(const BezierCurve& curve);
  // De Casteljau split at t.
  static void Split(const BezierCurve& curve, float t, BezierCurve& left, BezierCurve& right);
};

enum class TangentMode { AutoSmooth = 0, Linear = 1, Mirrored = 2, Continuous = 3, Broken = 4 };

namespace detail {
// Curves with their chord tables, the shared arithmetic of splines and containers.
struct CurveSet {
  static constexpr int kSegments = 32;
  std::vector<BezierCurve> curves;
  std::vector<float> curveStart;            // distance at each curve's start
  std::vector<std::vector<float>> chords;   // per curve: distance at each sample
  std::vector<Vector3> upStart, upEnd;      // knot up vectors at each curve's ends
  float length = 0.0f;

  void Build();
  // Curve index and curve t of a spline t.
  void Locate(float t, int& curve, float& curveT) const;
  float3 Position(float t) const;
  float3 Tangent(float t) const;
  float3 Up(float t) const;
  // Distance from `point` to the nearest point found by sampling and refinement.
  float Nearest(const float3& point, float3& nearest, float& t, int resolution, int iterations) const;
};
}  // namespace detail

class Spline : public object::Object {
  CORVEND_OBJECT(Spline)

 public:
  Spline() = default;
  explicit Spline(std::vector<BezierKnot> knots, bool closed = false);

  int Count() const { return static_cast<int>(knots_.size()); }
  bool Closed() const { return closed_; }
  void SetClosed(bool closed);
  // Throws std::out_of_range for a bad index (Insert accepts Count()).
  BezierKnot GetKnot(int index) const;
  void SetKnot(int index, const BezierKnot& knot);
  void Add(const BezierKnot& knot);
  void Insert(int index, const BezierKnot& knot);
  void RemoveAt(int index);
  void Clear();
  const std::vector<BezierKnot>& Knots() const { return knots_; }
  void SetKnots(std::vector<BezierKnot> knots);
  TangentMode GetTangentMode(int index) const;
  // Sets the mode and the knot's tangents as the mode asks (AutoSmooth: from the
  // neighbours, Linear: zero; the others keep the tangents, Mirrored mirrors tangentOut).
  void SetTangentMode(int index, TangentMode mode);

  // Curves: Count() - 1 when open, Count() when closed (a single knot has none).
  int GetCurveCount() const;
  BezierCurve GetCurve(int index) const;
  float GetCurveLength(int index) const;
  float GetLength() const;

  float3 EvaluatePosition(float t) const { return Set().Position(t); }
  float3 EvaluateTangent(float t) const { return Set().Tangent(t); }
  float3 EvaluateUpVector(float t) const { return Set().Up(t); }
  bool Evaluate(float t, float3& position, float3& tangent, float3& upVector) const;

  // Curves in the space of `matrix` (identity: the spline's own space).
  detail::CurveSet Curves(const Matrix4x4& matrix) const;

 private:
  const detail::CurveSet& Set() const;
  void Changed() { dirty_ = true; }
  void CheckIndex(int index, bool forInsert = false) const;
  void AutoSmooth(int index);

  std::vector<BezierKnot> knots_;
  std::vector<TangentMode> modes_;
  bool closed_ = false;
  mutable bool dirty_ = true;
  mutable detail::CurveSet cache_;
};

struct SplineUtility {
  static float3 EvaluatePosition(const Spline& spline, float t) { return spline.EvaluatePosition(t); }
  static float3 EvaluateTangent(const Spline& spline, float t) { return spline.EvaluateTangent(t); }
  static float3 EvaluateUpVector(const Spline& spline, float t) { return spline.EvaluateUpVector(t); }
  static float CalculateLength(const Spline& spline, const Matrix4x4& transform);
  // Distance from the point to the spline; the nearest point and its t come back.
  static float GetNearestPoint(const Spline& spline, const float3& point, float3& nearest, float& t,
                               int resolution = 4, int iterations = 2);
  // The point `distance` along the spline from `fromT` (clamped to its ends, or wrapped
  // when closed); resultT is its t.
  static float3 GetPointAtLinearDistance(const Spline& spline, float fromT, float distance, float& resultT);
  // A closed or open spline through the points with auto-smoothed tangents.
  static object::Ref<Spline> FitSplineToPoints(const std::vector<float3>& points, bool closed);
};

// The component holding splines in its object's space; its evaluations are in world space.
class SplineContainer : public Behaviour {
  CORVEND_OBJECT(SplineContainer)

 public:
  SplineContainer();
  // The first spline (made on construction).
  Spline* spline() const { return splines_.empty() ? nullptr : splines_.front().get(); }
  void SetSpline(Spline* s);
  const std::vector<object::Ref<Spline>>& Splines() const { return splines_; }
  Spline* AddSpline();
  void AddSpline(Spline* s);
  bool RemoveSpline(Spline* s);

  float3 EvaluatePosition(float t) const { return EvaluatePosition(0, t); }
  float3 EvaluatePosition(int splineIndex, float t) const;
  float3 EvaluateTangent(int splineIndex, float t) const;
  float3 EvaluateUpVector(int splineIndex, float t) const;
  bool Evaluate(int splineIndex, float t, float3& position, float3& tangent, float3& upVector) const;
  float CalculateLength(int splineIndex = 0) const;

 private:
  detail::CurveSet World(int splineIndex) const;
  std::vector<object::Ref<Spline>> splines_;
};

// Moves its object along a container's spline over `duration` seconds of scaled time.
class SplineAnimate : public Behaviour {
  CORVEND_OBJECT(SplineAnimate)

 public:
  enum class LoopMode { Once = 0, Loop = 1, LoopEaseInOnce = 2, PingPong = 3 };
  enum class AlignmentMode { None = 0, SplineElement = 1, SplineObject = 2, World = 3 };

  SplineContainer* Container() const { return container_.Get(); }
  void SetContainer(SplineContainer* c) { container_ = WeakRef<SplineContainer>(c); }
  float Duration() const { return duration_; }
  void SetDuration(float seconds) { duration_ = seconds > 0 ? seconds : 0; }
  float ElapsedTime() const { return elapsed_; }
  void SetElapsedTime(float t);
  // Where along the spline the object is (0..1), after looping.
  float NormalizedTime() const;
  void SetNormalizedTime(float t) { SetElapsedTime(t * duration_); }
  bool IsPlaying() const { return playing_; }

  void Play() { playing_ = true; }
  void Pause() { playing_ = false; }
  void Restart(bool autoplay);
  // Puts the object where the current time says.
  void Evaluate();

  bool PlayOnAwake = true;
  LoopMode Loop = LoopMode::Loop;
  AlignmentMode Alignment = AlignmentMode::SplineElement;
  float StartOffset = 0.0f;

 protected:
  void Start() override;
  void Update() override;

 private:
  WeakRef<SplineContainer> container_;
  float duration_ = 1.0f;
  float elapsed_ = 0.0f;
  bool playing_ = false;
};

}  // namespace corvend::engine
