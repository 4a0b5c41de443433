#pragma once
// Names under which the engine's types are registered with the object layer. Modules are
// defined in this order (root, physics, core, audio, UI), so a lookup that walks the
// modules meets them in that order; the networking framework's module comes from
// platform/netfw.

#include <string_view>

namespace corvend::engine {

inline constexpr std::string_view kEngineNamespace = "Corvend.Engine";
inline constexpr std::string_view kEngineRootModule = "Corvend.Engine";
inline constexpr std::string_view kEnginePhysicsModule = "Corvend.Engine.Physics";
inline constexpr std::string_view kEngineCoreModule = "Corvend.Engine.Core";
inline constexpr std::string_view kEngineAudioModule = "Corvend.Engine.Audio";
inline constexpr std::string_view kEngineUIModule = "Corvend.Engine.UI";

// Defines the modules (once) and registers every core engine type: math value types,
// enumerations, Object, SceneObject, Component, Behaviour, Transform, RectTransform,
// Scene, Time, Application, Debug, Mathf and friends. Engine::Initialize calls it; it is
// safe to call again.
void RegisterEngineTypes();

}  // namespace corvend::engine
