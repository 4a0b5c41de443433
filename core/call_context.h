#pragma once

#include <cstdint>
#include <functional>

#include "core/luau_context.h"

namespace corvend::core {

// The context of the script call being answered, and where the protected-scene rule
// plugs into the host's start-up. The rule itself belongs to the reflection bridge.
struct CallContext {
  // Stored by every plugin callback that receives a context.
  static inline LuauContext CurrentContext = LuauContext::Game;
  // Run by the host's start-up, before reflection set-up; empty until the bridge sets it.
  static inline std::function<void()> SetupProtectedSceneHandleListener;
};

// Sets the current context for one host callback and puts the previous one back when
// the callback returns, so code outside a callback never sees a stale Protected.
class ScopedContext {
 public:
  explicit ScopedContext(LuauContext context) : saved_(CallContext::CurrentContext) {
    CallContext::CurrentContext = context;
  }
  ~ScopedContext() { CallContext::CurrentContext = saved_; }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;

 private:
  LuauContext saved_;
};

}  // namespace corvend::core
