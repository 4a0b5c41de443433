#pragma once

// The UI events, UI widgets, object pools and named references that scripts use, and
// their registration.

#include <string_view>

#include "platform/engine/component.h"
#include "platform/object/registration.h"

namespace corvend::engine {
class EngineObject;
}

namespace corvend::api {

// Namespace of these script-facing types; scripts know them by their short names.
inline constexpr std::string_view kUIApiNamespace = "Corvend.Api";

// Registers CanvasUIEvents and its interceptor, CanvasUIBridge, the UI widgets,
// PoolManager and SceneObjectReferences into `m`; safe to call again.
void RegisterUIApi(object::Module& m);

// Registers a script-visible component type (both contexts) with its base and its
// parameterless constructor; the caller adds the members.
template <class T, class B = engine::Behaviour>
object::TypeBuilder<T> RegisterScriptComponent(object::Module& m, std::string_view name) {
  object::TypeBuilder<T> b = object::Register<T>(m, kUIApiNamespace, name);
  b.template Base<B>().template Constructor<>().Attribute(object::LuauAPIAttribute());
  return b;
}

// True when the script call in progress may not touch `o` (a Game call on an object of a
// protected scene); the caller logs `refusal` as an error then.
bool RefuseProtected(const engine::EngineObject* o, std::string_view refusal);

}  // namespace corvend::api
