#pragma once
// The extra engine and package types: splines, float3, rig constraints, the legacy
// animation, decals and visual effects, frame-rate and profiler figures, directories,
// file dialogs, shader variants and scaled buffers (headers beside this one).

#include <string_view>

namespace corvend::engine {

inline constexpr std::string_view kExtrasModule = "Corvend.Engine.Extras";

// Registers every extra type with the object layer (once). Linking the library runs it
// from the first start-up phase.
void RegisterExtrasTypes();

}  // namespace corvend::engine
