/*
 * Computes float curves from keys held in time order. SetKeys and AddKey keep that order, which
 * the binary search in Evaluate depends on. Evaluate first deals with times outside the keys by
 * wrap mode, then finds the two keys around the time and hands them to EvaluateSegment. That uses
 * the plain cubic Hermite form unless a weight facing the segment is in use, in which case it
 * solves a Bezier for the time first and then reads the value.
 */
#include "platform/engine/animation_curve.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/mathf.h"

namespace corvend::engine {
namespace {

// Weights count per side: a segment looks at the out side of its first key and the in side of its
// second.
bool UsesOutWeight(const Keyframe& k) {
  return k.weightedMode == WeightedMode::Out || k.weightedMode == WeightedMode::Both;
}
bool UsesInWeight(const Keyframe& k) {
  return k.weightedMode == WeightedMode::In || k.weightedMode == WeightedMode::Both;
}

float Bezier(float p0, float p1, float p2, float p3, float u) {
  float v = 1.0f - u;
  return v * v * v * p0 + 3.0f * v * v * u * p1 + 3.0f * v * u * u * p2 + u * u * u * p3;
}

float BezierDerivative(float p0, float p1, float p2, float p3, float u) {
  float v = 1.0f - u;
  return 3.0f * v * v * (p1 - p0) + 6.0f * v * u * (p2 - p1) + 3.0f * u * u * (p3 - p2);
}

}  // namespace

AnimationCurve::AnimationCurve(std::vector<Keyframe> keys) { SetKeys(std::move(keys)); }

void AnimationCurve::SetKeys(std::vector<Keyframe> keys) {
  keys_ = std::move(keys);
  // A stable sort keeps keys with equal times in the order given. Between the ends this makes a
  // jump: Evaluate at exactly that time starts from the last of them.
  std::stable_sort(keys_.begin(), keys_.end(), [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
}

AnimationCurve AnimationCurve::EaseInOut(float timeStart, float valueStart, float timeEnd, float valueEnd) {
  if (timeStart == timeEnd) return AnimationCurve({Keyframe(timeStart, valueStart)});
  return AnimationCurve({Keyframe(timeStart, valueStart, 0, 0), Keyframe(timeEnd, valueEnd, 0, 0)});
}

AnimationCurve AnimationCurve::Linear(float timeStart, float valueStart, float timeEnd, float valueEnd) {
  if (timeStart == timeEnd) return AnimationCurve({Keyframe(timeStart, valueStart)});
  // Equal times have returned above, so this cannot divide by zero. From (0,0) to (2,6) the slope
  // is 3, and with that tangent at both ends the cubic is a straight line; the outer tangents face
  // no segment and stay 0.
  float slope = (valueEnd - valueStart) / (timeEnd - timeStart);
  return AnimationCurve({Keyframe(timeStart, valueStart, 0, slope), Keyframe(timeEnd, valueEnd, slope, 0)});
}

AnimationCurve AnimationCurve::Constant(float timeStart, float timeEnd, float value) {
  return AnimationCurve({Keyframe(timeStart, value, 0, 0), Keyframe(timeEnd, value, 0, 0)});
}

int AnimationCurve::AddKey(const Keyframe& key) {
  // Finds the first key not earlier than the new one, which is both the place to insert and the
  // only place a key with the same time needs to be looked for.
  auto it = std::lower_bound(keys_.begin(), keys_.end(), key.time,
                             [](const Keyframe& k, float t) { return k.time < t; });
  if (it != keys_.end() && it->time == key.time) return -1;
  it = keys_.insert(it, key);
  return static_cast<int>(it - keys_.begin());
}

int AnimationCurve::MoveKey(int index, const Keyframe& key) {
  if (index < 0 || index >= length()) return -1;
  // Checked before the erase, so a refused move leaves the curve untouched. The moved key is
  // skipped, as it may keep its own time.
  for (int i = 0; i < length(); ++i)
    if (i != index && keys_[static_cast<size_t>(i)].time == key.time) return -1;
  keys_.erase(keys_.begin() + index);
  return AddKey(key);
}

void AnimationCurve::RemoveKey(int index) {
  if (index >= 0 && index < length()) keys_.erase(keys_.begin() + index);
}

void AnimationCurve::SmoothTangents(int index, float weight) {
  if (index < 0 || index >= length() || length() < 2) return;
  Keyframe& k = keys_[static_cast<size_t>(index)];
  const Keyframe* prev = index > 0 ? &keys_[static_cast<size_t>(index - 1)] : nullptr;
  const Keyframe* next = index + 1 < length() ? &keys_[static_cast<size_t>(index + 1)] : nullptr;
  // Slopes of the straight lines to both neighbours; an end key uses its single one for both
  // sides. Slopes 2 and 4 give tangent 3 at weight 0, 1.5 at weight 0.5 and a flat 0 at weight 1.
  float slopeIn = prev ? (k.value - prev->value) / (k.time - prev->time) : 0.0f;
  float slopeOut = next ? (next->value - k.value) / (next->time - k.time) : 0.0f;
  if (!prev) slopeIn = slopeOut;
  if (!next) slopeOut = slopeIn;
  float t = (1.0f - weight) * 0.5f * (slopeIn + slopeOut);
  k.inTangent = k.outTangent = t;
}

float AnimationCurve::EvaluateSegment(const Keyframe& a, const Keyframe& b, float time) const {
  float dt = b.time - a.time;
  if (dt <= 0.0f) return a.value;
  // An infinite tangent on either side makes a step.
  if (!std::isfinite(a.outTangent) || !std::isfinite(b.inTangent)) return a.value;
  float t = (time - a.time) / dt;
  if (!UsesOutWeight(a) && !UsesInWeight(b)) {
    float t2 = t * t, t3 = t2 * t;
    // Tangents are value per unit of time, but t runs from 0 to 1 over the segment, so they are
    // scaled by its length.
    float m0 = a.outTangent * dt, m1 = b.inTangent * dt;
    return (2 * t3 - 3 * t2 + 1) * a.value + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * b.value +
           (t3 - t2) * m1;
  }
  // Weighted: a cubic Bezier in (time, value) whose handles reach weight * dt along each tangent.
  float wOut = UsesOutWeight(a) ? a.outWeight : Keyframe::kDefaultWeight;
  float wIn = UsesInWeight(b) ? b.inWeight : Keyframe::kDefaultWeight;
  // Time is scaled to 0..1 here. With both weights at 1/3 the handles sit at 1/3 and 2/3, x(u)
  // equals u, and the result matches the Hermite form.
  float x0 = 0.0f, x1 = wOut, x2 = 1.0f - wIn, x3 = 1.0f;
  float y0 = a.value, y1 = a.value + a.outTangent * wOut * dt, y2 = b.value - b.inTangent * wIn * dt, y3 = b.value;
  // Solve x(u) = t: Newton steps from a linear guess, bisection when Newton leaves [0, 1].
  float u = t, lo = 0.0f, hi = 1.0f;
  for (int i = 0; i < 20; ++i) {
    float x = Bezier(x0, x1, x2, x3, u) - t;
    if (std::fabs(x) < 1e-6f) break;
    if (x > 0) hi = u; else lo = u;
    float d = BezierDerivative(x0, x1, x2, x3, u);
    // A Newton step is kept only if it falls strictly inside the bracket lo..hi, which shrinks
    // each round. A zero derivative gives -1, which is always outside and so forces a bisection.
    float next = d != 0.0f ? u - x / d : -1.0f;
    u = (next > lo && next < hi) ? next : 0.5f * (lo + hi);
  }
  return Bezier(y0, y1, y2, y3, u);
}

float AnimationCurve::Evaluate(float time) const {
  if (keys_.empty()) return 0.0f;
  if (keys_.size() == 1) return keys_[0].value;
  const Keyframe& first = keys_.front();
  const Keyframe& last = keys_.back();
  float span = last.time - first.time;
  // If all keys share one time the span is 0 and there is nothing to wrap over; the end checks
  // below then answer.
  if (span > 0.0f && (time < first.time || time > last.time)) {
    WrapMode mode = time < first.time ? preWrapMode : postWrapMode;
    if (mode == WrapMode::Loop) {
      // Wrapping counts from the first key, not from time zero: with keys at 1 and 3, time 3.5
      // wraps 2.5 over a span of 2.
      time = first.time + Mathf::Repeat(time - first.time, span);
    } else if (mode == WrapMode::PingPong) {
      time = first.time + Mathf::PingPong(time - first.time, span);
    } else {
      return time < first.time ? first.value : last.value;
    }
  }
  if (time <= first.time) return first.value;
  if (time >= last.time) return last.value;
  // Time now lies strictly between the first and last key, so the search finds a later key that
  // has one before it, and both accesses are valid.
  auto it = std::upper_bound(keys_.begin(), keys_.end(), time, [](float t, const Keyframe& k) { return t < k.time; });
  const Keyframe& b = *it;
  const Keyframe& a = *(it - 1);
  return EvaluateSegment(a, b, time);
}

bool AnimationCurve::Equals(const AnimationCurve& o) const {
  if (preWrapMode != o.preWrapMode || postWrapMode != o.postWrapMode || keys_.size() != o.keys_.size()) return false;
  for (size_t i = 0; i < keys_.size(); ++i)
    if (!keys_[i].Equals(o.keys_[i])) return false;
  return true;
}

}  // namespace corvend::engine
