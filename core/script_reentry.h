#pragma once

// Whether the host may use a script VM at this moment. The plugin calls the host's flat
// read and call callbacks through LuaJIT's FFI, from the middle of compiled code: while
// such a call runs, the VM's stack is not in a state a nested call (or a push, or a
// collection step) may touch. The bridge closes that window around those callbacks; every
// checked plugin wrapper asks here first and refuses inside it. The bridge watches its
// general member calls the same way, to learn which members run script code before their
// flat call is ever made.

#include <cstdint>
#include <stdexcept>

namespace corvend::core {

// The refusal of a use of a VM state from inside a flat call.
class ScriptReentryRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ScriptReentryMode : uint8_t {
  Open,     // any use
  Watched,  // any use; an entry into script code is remembered
  Closed,   // a flat call: no use at all; an attempt is remembered and refused
};

namespace detail {
struct ScriptReentryState {
  ScriptReentryMode mode = ScriptReentryMode::Open;
  bool entered = false;
};
}  // namespace detail

class ScriptReentry {
 public:
  using Mode = ScriptReentryMode;

 private:
  using State = detail::ScriptReentryState;
  static inline thread_local State state_{};

 public:
  // One member call's window, nested ones restoring the outer.
  class Scope {
   public:
    explicit Scope(Mode mode) : saved_(state_) { state_ = State{mode, false}; }
    ~Scope() { state_ = saved_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // Whether script code was (or, closed, would have been) entered in this window.
    bool Entered() const { return state_.entered; }

   private:
    State saved_;
  };

  // Before anything that runs script code.
  static void BeforeScript() {
    if (state_.mode != Mode::Open) [[unlikely]]
      Enter();
  }
  // Before any other use of a VM state.
  static void BeforeStateUse() {
    if (state_.mode == Mode::Closed) [[unlikely]]
      Refuse();
  }

 private:
  [[gnu::noinline]] static void Enter() {
    state_.entered = true;
    if (state_.mode == Mode::Closed) Refuse();
  }
  // Never returns, so the checked wrappers keep their arguments in place and call straight on.
  [[noreturn, gnu::noinline, gnu::cold]] static void Refuse() {
    state_.entered = true;
    throw ScriptReentryRefused(
        "script code cannot run from inside a direct member call made by compiled script code; "
        "the member takes the general call path from now on");
  }
};

}  // namespace corvend::core
