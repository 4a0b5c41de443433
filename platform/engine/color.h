/*
 * Provides a float colour for arithmetic and a byte colour for compact storage. Each converts
 * implicitly to the other: floats are clamped and rounded on the way to bytes, and bytes are
 * divided by 255 on the way back. The float operators do not clamp, so intermediate results may
 * leave the nominal range until they are stored as bytes.
 */
#pragma once
// Colours: Color holds linear floats (0..1 nominal), Color32 holds bytes.

#include <cstdint>
#include <string>

#include "platform/engine/mathf.h"
#include "platform/engine/vector.h"

namespace corvend::engine {

struct Color {
  // A default colour is transparent black, whereas the constructor taking only r, g and b makes an
  // opaque one.
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;

  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}

  static const Color red, green, blue, white, black, yellow, cyan, magenta, gray, grey, clear;

  // The weights add up to 1, so a grey keeps its level; pure green gives 0.587.
  float grayscale() const { return 0.299f * r + 0.587f * g + 0.114f * b; }
  float maxColorComponent() const { return Mathf::Max(Mathf::Max(r, g), b); }
  explicit operator Vector4() const { return {r, g, b, a}; }

  constexpr Color operator+(const Color& o) const { return {r + o.r, g + o.g, b + o.b, a + o.a}; }
  constexpr Color operator-(const Color& o) const { return {r - o.r, g - o.g, b - o.b, a - o.a}; }
  constexpr Color operator*(const Color& o) const { return {r * o.r, g * o.g, b * o.b, a * o.a}; }
  // Alpha is scaled along with the rest: opaque white times 0.5 is half-transparent grey.
  constexpr Color operator*(float d) const { return {r * d, g * d, b * d, a * d}; }
  constexpr Color operator/(float d) const { return {r / d, g / d, b / d, a / d}; }
  bool operator==(const Color& o) const { return Vector4(*this) == Vector4(o); }
  bool operator!=(const Color& o) const { return !(*this == o); }
  // Compares the floats exactly, while == defers to Vector4's own comparison.
  bool Equals(const Color& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }

  static Color Lerp(const Color& x, const Color& y, float t) { return LerpUnclamped(x, y, Mathf::Clamp01(t)); }
  static Color LerpUnclamped(const Color& x, const Color& y, float t) { return x + (y - x) * t; }
  // Hue, saturation and value each in 0..1.
  static void RGBToHSV(const Color& rgb, float& h, float& s, float& v);
  static Color HSVToRGB(float h, float s, float v);

  std::string ToString() const;
};

struct Color32 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;

  constexpr Color32() = default;
  constexpr Color32(std::uint8_t r_, std::uint8_t g_, std::uint8_t b_, std::uint8_t a_) : r(r_), g(g_), b(b_), a(a_) {}
  Color32(const Color& c)  // NOLINT: converts implicitly like the engine's
      : r(ToByte(c.r)), g(ToByte(c.g)), b(ToByte(c.b)), a(ToByte(c.a)) {}
  operator Color() const { return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f}; }  // NOLINT

  constexpr bool operator==(const Color32& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool Equals(const Color32& o) const { return *this == o; }

  static Color32 Lerp(const Color32& x, const Color32& y, float t);
  std::string ToString() const;

 private:
  // Clamping first keeps the cast within a byte: 1.5 becomes 255 and -1 becomes 0.
  static std::uint8_t ToByte(float f) { return static_cast<std::uint8_t>(Mathf::Round(Mathf::Clamp01(f) * 255.0f)); }
};

// Defined out here because Color is still incomplete inside its own body.
inline constexpr Color Color::red{1, 0, 0, 1}, Color::green{0, 1, 0, 1}, Color::blue{0, 0, 1, 1},
    Color::white{1, 1, 1, 1}, Color::black{0, 0, 0, 1}, Color::yellow{1, 0.921568632f, 0.0156862754f, 1},
    Color::cyan{0, 1, 1, 1}, Color::magenta{1, 0, 1, 1}, Color::gray{0.5f, 0.5f, 0.5f, 1},
    Color::grey{0.5f, 0.5f, 0.5f, 1}, Color::clear{0, 0, 0, 0};

}  // namespace corvend::engine
