/*
 * Turns a normalized time into a colour or a number for gradients and particle values. SetKeys
 * leaves both key lists sorted by time, and the shared Sample template relies on that order when
 * it walks colour keys and alpha keys alike. The min-max types pick a constant, curve or gradient
 * by their mode and mix the min and max forms with a second input, so the same time and lerp give
 * the same result.
 */
#include "platform/engine/media/gradient.h"

#include <algorithm>

namespace corvend::engine {

Gradient::Gradient() {
  colorKeys_ = {{Color(1, 1, 1, 1), 0}, {Color(1, 1, 1, 1), 1}};
  alphaKeys_ = {{1, 0}, {1, 1}};
}

// After a call with empty lists, Evaluate returns value-initialized results, since the white
// defaults are not restored.
void Gradient::SetKeys(std::vector<GradientColorKey> colorKeys, std::vector<GradientAlphaKey> alphaKeys) {
  // The stable sort keeps the caller's order among keys of equal time, which decides the two sides
  // of a hard step.
  std::stable_sort(colorKeys.begin(), colorKeys.end(), [](auto& a, auto& b) { return a.time < b.time; });
  std::stable_sort(alphaKeys.begin(), alphaKeys.end(), [](auto& a, auto& b) { return a.time < b.time; });
  // Cutting after the sort drops the latest keys in time, not the last ones passed in: of ten
  // keys, the two with the highest times go.
  if (colorKeys.size() > kMaxKeys) colorKeys.resize(kMaxKeys);
  if (alphaKeys.size() > kMaxKeys) alphaKeys.resize(kMaxKeys);
  colorKeys_ = std::move(colorKeys);
  alphaKeys_ = std::move(alphaKeys);
}

namespace {
// With keys at 0.2 and 0.6 and t = 0.3, Blend mixes a quarter of the second key into the first
// (0.1 / 0.4), while Fixed returns the key at 0.6. Times outside the keys hold the nearest end.
// Two keys at 0.5 make a step: 0.5 itself gives the first of them, anything just above starts from
// the second.
template <class Key, class Get>
auto Sample(const std::vector<Key>& keys, float t, GradientMode mode, Get get) -> decltype(get(keys[0])) {
  using V = decltype(get(keys[0]));
  if (keys.empty()) return V{};
  if (t <= keys.front().time) return get(keys.front());
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (t > keys[i].time) continue;
    if (mode == GradientMode::Fixed) return get(keys[i]);
    const float span = keys[i].time - keys[i - 1].time;
    const float f = span > 0 ? (t - keys[i - 1].time) / span : 1.0f;
    return get(keys[i - 1]) + (get(keys[i]) - get(keys[i - 1])) * f;
  }
  return get(keys.back());
}
}  // namespace

Color Gradient::Evaluate(float time) const {
  Color c = Sample(colorKeys_, time, mode, [](const GradientColorKey& k) { return k.color; });
  // Alpha comes from its own keys, so the alpha stored in a colour key has no effect on the
  // result.
  c.a = Sample(alphaKeys_, time, mode, [](const GradientAlphaKey& k) { return k.alpha; });
  return c;
}

bool Gradient::operator==(const Gradient& o) const {
  if (mode != o.mode || colorKeys_.size() != o.colorKeys_.size() || alphaKeys_.size() != o.alphaKeys_.size()) return false;
  for (std::size_t i = 0; i < colorKeys_.size(); ++i)
    if (!colorKeys_[i].color.Equals(o.colorKeys_[i].color) || colorKeys_[i].time != o.colorKeys_[i].time) return false;
  for (std::size_t i = 0; i < alphaKeys_.size(); ++i)
    if (alphaKeys_[i].alpha != o.alphaKeys_[i].alpha || alphaKeys_[i].time != o.alphaKeys_[i].time) return false;
  return true;
}

float MinMaxCurve::Evaluate(float time, float lerp) const {
  switch (mode) {
    case ParticleSystemCurveMode::Constant: return constantMax;
    case ParticleSystemCurveMode::TwoConstants: return Mathf::LerpUnclamped(constantMin, constantMax, lerp);
    case ParticleSystemCurveMode::Curve: return curveMax.Evaluate(time) * curveMultiplier;
    case ParticleSystemCurveMode::TwoCurves:
      // The multiplier scales the mixed curves and not the constant modes. Curves at 1 and 3 with
      // lerp 0.25 give 1.5, and a multiplier of 2 makes that 3.
      return Mathf::LerpUnclamped(curveMin.Evaluate(time), curveMax.Evaluate(time), lerp) * curveMultiplier;
  }
  return 0;
}

Color MinMaxGradient::Evaluate(float time, float lerp) const {
  switch (mode) {
    case ParticleSystemGradientMode::Color: return colorMax;
    case ParticleSystemGradientMode::TwoColors: return Color::LerpUnclamped(colorMin, colorMax, lerp);
    case ParticleSystemGradientMode::Gradient: return gradientMax.Evaluate(time);
    case ParticleSystemGradientMode::TwoGradients:
      return Color::LerpUnclamped(gradientMin.Evaluate(time), gradientMax.Evaluate(time), lerp);
    // Here lerp is the position in the gradient and time is ignored, so a particle that keeps its
    // lerp keeps its colour.
    case ParticleSystemGradientMode::RandomColor: return gradientMax.Evaluate(lerp);
  }
  return {};
}

}  // namespace corvend::engine
