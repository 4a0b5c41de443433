#pragma once
// Wire boxes and spheres of the movement's debug drawing, as engine debug lines.

#include "platform/engine/color.h"
#include "platform/engine/media/gizmos.h"
#include "platform/engine/vector.h"

namespace corvend::simulation::detail {

inline constexpr float kDebugDuration = 0.1f;

inline void DrawLine(const engine::Vector3& a, const engine::Vector3& b, const engine::Color& c) {
  engine::DebugLines::DrawLine(a, b, c, kDebugDuration);
}

// Axis-aligned (the character's boxes are never rotated).
inline void DrawBox(const engine::Vector3& centre, const engine::Vector3& half, const engine::Color& c) {
  engine::Vector3 k[8];
  for (int i = 0; i < 8; ++i)
    k[i] = centre + engine::Vector3((i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y, (i & 4) ? half.z : -half.z);
  for (int i = 0; i < 8; ++i)
    for (int bit = 1; bit < 8; bit <<= 1)
      if ((i & bit) == 0) DrawLine(k[i], k[i | bit], c);
}

// Three great circles of four segments.
inline void DrawSphere(const engine::Vector3& centre, float r, const engine::Color& c) {
  const engine::Vector3 ax[3][2] = {{{r, 0, 0}, {0, r, 0}}, {{0, r, 0}, {0, 0, r}}, {{r, 0, 0}, {0, 0, r}}};
  for (const auto& a : ax) {
    const engine::Vector3 p[4] = {a[0], a[1], -a[0], -a[1]};
    for (int i = 0; i < 4; ++i) DrawLine(centre + p[i], centre + p[(i + 1) % 4], c);
  }
}

}  // namespace corvend::simulation::detail
