#pragma once
// Colour gradients and the particle system's min-max values.

#include <cstdint>
#include <random>
#include <vector>

#include "platform/engine/animation_curve.h"
#include "platform/engine/color.h"

namespace corvend::engine {

struct GradientColorKey {
  Color color;
  float time = 0;
};

struct GradientAlphaKey {
  float alpha = 0;
  float time = 0;
};

enum class GradientMode { Blend = 0, Fixed = 1 };

class Gradient {
 public:
  static constexpr int kMaxKeys = 8;
  // White, opaque: the engine's default gradient.
  Gradient();
  GradientMode mode = GradientMode::Blend;
  const std::vector<GradientColorKey>& colorKeys() const { return colorKeys_; }
  const std::vector<GradientAlphaKey>& alphaKeys() const { return alphaKeys_; }
  // Keys are sorted by time and at most 8 of each are kept.
  void SetKeys(std::vector<GradientColorKey> colorKeys, std::vector<GradientAlphaKey> alphaKeys);
  Color Evaluate(float time) const;
  bool operator==(const Gradient& o) const;

 private:
  std::vector<GradientColorKey> colorKeys_;
  std::vector<GradientAlphaKey> alphaKeys_;
};

enum class ParticleSystemCurveMode { Constant = 0, Curve = 1, TwoCurves = 2, TwoConstants = 3 };
enum class ParticleSystemGradientMode { Color = 0, Gradient = 1, TwoColors = 2, TwoGradients = 3, RandomColor = 4 };

struct MinMaxCurve {
  ParticleSystemCurveMode mode = ParticleSystemCurveMode::Constant;
  float constantMin = 0;
  float constantMax = 0;
  float curveMultiplier = 1;
  AnimationCurve curveMin;
  AnimationCurve curveMax;

  MinMaxCurve() = default;
  MinMaxCurve(float constant) : constantMax(constant) {}  // NOLINT: the engine converts floats implicitly
  MinMaxCurve(float min, float max) : mode(ParticleSystemCurveMode::TwoConstants), constantMin(min), constantMax(max) {}
  MinMaxCurve(float multiplier, AnimationCurve curve)
      : mode(ParticleSystemCurveMode::Curve), curveMultiplier(multiplier), curveMax(std::move(curve)) {}

  float constant() const { return constantMax; }
  // time is normalized (0..1 of the system's duration or a particle's life); lerp picks
  // between the min and max forms (the random part, 0..1).
  float Evaluate(float time, float lerp = 1.0f) const;
};

struct MinMaxGradient {
  ParticleSystemGradientMode mode = ParticleSystemGradientMode::Color;
  Color colorMin{1, 1, 1, 1};
  Color colorMax{1, 1, 1, 1};
  Gradient gradientMin;
  Gradient gradientMax;

  MinMaxGradient() = default;
  MinMaxGradient(const Color& c) : colorMax(c) {}  // NOLINT: converts implicitly like the engine's
  MinMaxGradient(const Color& min, const Color& max) : mode(ParticleSystemGradientMode::TwoColors), colorMin(min), colorMax(max) {}
  MinMaxGradient(const Gradient& g) : mode(ParticleSystemGradientMode::Gradient), gradientMax(g) {}  // NOLINT

  Color color() const { return colorMax; }
  Color Evaluate(float time, float lerp = 1.0f) const;
};

}  // namespace corvend::engine
