#pragma once
// Keyframed float curves: cubic Hermite segments, or weighted (Bezier) segments where a
// key's weights are in use; wrap modes before the first and after the last key.

#include <cstddef>
#include <vector>

namespace corvend::engine {

enum class WrapMode { Default = 0, Once = 1, Clamp = 1, Loop = 2, PingPong = 4, ClampForever = 8 };

enum class WeightedMode { None = 0, In = 1, Out = 2, Both = 3 };

struct Keyframe {
  static constexpr float kDefaultWeight = 1.0f / 3.0f;

  float time = 0.0f;
  float value = 0.0f;
  float inTangent = 0.0f;
  float outTangent = 0.0f;
  float inWeight = kDefaultWeight;
  float outWeight = kDefaultWeight;
  WeightedMode weightedMode = WeightedMode::None;

  constexpr Keyframe() = default;
  constexpr Keyframe(float t, float v) : time(t), value(v) {}
  constexpr Keyframe(float t, float v, float in, float out) : time(t), value(v), inTangent(in), outTangent(out) {}
  constexpr Keyframe(float t, float v, float in, float out, float inW, float outW)
      : time(t), value(v), inTangent(in), outTangent(out), inWeight(inW), outWeight(outW),
        weightedMode(WeightedMode::Both) {}
  bool Equals(const Keyframe& o) const {
    return time == o.time && value == o.value && inTangent == o.inTangent && outTangent == o.outTangent &&
           inWeight == o.inWeight && outWeight == o.outWeight && weightedMode == o.weightedMode;
  }
};

class AnimationCurve {
 public:
  AnimationCurve() = default;
  explicit AnimationCurve(std::vector<Keyframe> keys);

  // The default curve: smooth from (0,0) to (1,1) with flat ends.
  static AnimationCurve EaseInOut(float timeStart, float valueStart, float timeEnd, float valueEnd);
  static AnimationCurve Linear(float timeStart, float valueStart, float timeEnd, float valueEnd);
  static AnimationCurve Constant(float timeStart, float timeEnd, float value);

  float Evaluate(float time) const;

  // Inserts in time order; -1 when a key already sits at that time.
  int AddKey(const Keyframe& key);
  int AddKey(float time, float value) { return AddKey(Keyframe(time, value)); }
  // Replaces key index (re-sorted by time); returns its new index, or -1 when out of range
  // or another key holds that time.
  int MoveKey(int index, const Keyframe& key);
  void RemoveKey(int index);
  void ClearKeys() { keys_.clear(); }
  // Tangents of key index from its neighbours, blended by weight (0 = Catmull-Rom-like).
  void SmoothTangents(int index, float weight);

  const std::vector<Keyframe>& keys() const { return keys_; }
  void SetKeys(std::vector<Keyframe> keys);
  int length() const { return static_cast<int>(keys_.size()); }
  const Keyframe& operator[](int index) const { return keys_.at(static_cast<size_t>(index)); }

  WrapMode preWrapMode = WrapMode::ClampForever;
  WrapMode postWrapMode = WrapMode::ClampForever;

  bool Equals(const AnimationCurve& o) const;

 private:
  float EvaluateSegment(const Keyframe& a, const Keyframe& b, float time) const;
  std::vector<Keyframe> keys_;
};

}  // namespace corvend::engine
