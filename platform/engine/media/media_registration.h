#pragma once
// Registers the media types (meshes, materials, textures, cameras, particles, audio,
// animation) with the object layer under the engine's names, after the core engine types.
// Safe to call more than once; call it at start-up before scripts look types up.

namespace corvend::engine {
// Both run as start-up hooks of every engine start (SubsystemRegistration), so a program
// that links the media library need not call them.
void RegisterMediaTypes();
// Process-wide media state back to a fresh process: microphones, listener, software
// frame and temporary targets, the shader registry, the settings stores, debug shapes.
void ResetMediaState();
}  // namespace corvend::engine
