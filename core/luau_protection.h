#pragma once

#include <functional>

#include "core/luau_context.h"

namespace corvend::core {

// The context of the script call being answered, and where the protected-scene rule
// plugs into the host's start-up. The rule itself belongs to the reflection bridge.
struct LuauProtection {
  // Stored by every plugin callback that receives a context.
  static inline LuauContext CurrentContext = LuauContext::Game;
  // Run by the host's start-up, before reflection set-up; empty until the bridge sets it.
  static inline std::function<void()> SetupProtectedSceneHandleListener;
};

}  // namespace corvend::core
