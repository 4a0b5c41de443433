/*
 * Converts colours between RGB and hue, saturation and value, blends byte colours, and formats
 * both colour types as text.
 */
#include "platform/engine/color.h"

#include <fmt/format.h>

namespace corvend::engine {

void Color::RGBToHSV(const Color& c, float& h, float& s, float& v) {
  float max = c.maxColorComponent();
  float min = Mathf::Min(Mathf::Min(c.r, c.g), c.b);
  float delta = max - min;
  v = max;
  s = max > 0.0f ? delta / max : 0.0f;
  // Equal r, g and b have no hue, and going on would divide by a zero delta.
  if (delta <= 0.0f) {
    h = 0.0f;
    return;
  }
  if (max == c.r) {
    h = (c.g - c.b) / delta;
  } else if (max == c.g) {
    h = 2.0f + (c.b - c.r) / delta;
  } else {
    h = 4.0f + (c.r - c.g) / delta;
  }
  h /= 6.0f;
  // Reds leaning to blue come out negative: (1, 0, 0.5) gives -0.5 / 6 = -0.083, which wraps to
  // 0.917.
  if (h < 0.0f) h += 1.0f;
}

Color Color::HSVToRGB(float h, float s, float v) {
  if (s <= 0.0f) return {v, v, v, 1.0f};
  float hh = Mathf::Repeat(h, 1.0f) * 6.0f;
  // Hue 0.5 gives hh 3, sector 3 and f 0, so full s and v yield (0, 1, 1).
  int sector = static_cast<int>(hh) % 6;
  float f = hh - static_cast<float>(static_cast<int>(hh));
  float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
  switch (sector) {
    case 0: return {v, t, p, 1.0f};
    case 1: return {q, v, p, 1.0f};
    case 2: return {p, v, t, 1.0f};
    case 3: return {p, q, v, 1.0f};
    case 4: return {t, p, v, 1.0f};
    default: return {v, p, q, 1.0f};
  }
}

std::string Color::ToString() const { return fmt::format("RGBA({:.3f}, {:.3f}, {:.3f}, {:.3f})", r, g, b, a); }

Color32 Color32::Lerp(const Color32& x, const Color32& y, float t) {
  t = Mathf::Clamp01(t);
  auto mix = [t](std::uint8_t p, std::uint8_t q) {
    // The cast drops the fraction: halfway from 0 to 255 is 127.5, stored as 127.
    return static_cast<std::uint8_t>(static_cast<float>(p) + (static_cast<float>(q) - static_cast<float>(p)) * t);
  };
  return {mix(x.r, y.r), mix(x.g, y.g), mix(x.b, y.b), mix(x.a, y.a)};
}

std::string Color32::ToString() const { return fmt::format("RGBA({}, {}, {}, {})", r, g, b, a); }

}  // namespace corvend::engine
