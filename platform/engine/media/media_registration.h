#pragma once
// Registers the media types (meshes, materials, textures, cameras, particles, audio,
// animation) with the object layer under the engine's names, after the core engine types.
// Safe to call more than once; call it at start-up before scripts look types up.

namespace corvend::engine {
void RegisterMediaTypes();
}  // namespace corvend::engine
