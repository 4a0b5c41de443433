#pragma once
// Puts the media layer's per-frame work into the player loop, once, the first time an
// object that needs the frame clock exists: animators, audio sources, microphones, particles.
namespace corvend::engine::detail {
void EnsureMediaFrameHooks();
}  // namespace corvend::engine::detail
