#pragma once

// One script context's VM state inside the plugin: opened once, stepped by the frame
// loop, reset in place, closed at shutdown. A process-wide registry holds one state per
// context, in creation order (the host creates Protected, then Game). Main thread only.

#include <memory>
#include <stdexcept>
#include <vector>

#include "core/luau_context.h"
#include "platform/object/object.h"

namespace corvend::engine {
class SceneObject;
}

namespace corvend::core {

// The plugin refused to open a state; the host cannot run scripts of that context.
class LuauStateOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LuauState {
 public:
  static constexpr const char* kCoreObjectName = "CorvendCore";
  static constexpr const char* kModulesObjectName = "LuauModules";

  ~LuauState();
  LuauState(const LuauState&) = delete;
  LuauState& operator=(const LuauState&) = delete;

  // The registered state, or a new one whose plugin state is opened first. Throws
  // LuauStateOpenError (and registers nothing) when the plugin cannot open it.
  static LuauState& FromContext(LuauContext context);
  static bool IsContextActive(LuauContext context);
  // The registered contexts in registry order.
  static std::vector<LuauContext> Contexts();
  static void ShutdownAll();
  // Per-phase steps of every state in registry order; a failure leaves the loop.
  static void UpdateAll();
  static void LateUpdateAll();
  static void FixedUpdateAll();
  // Start-up hook: no state of an earlier run survives.
  static void OnSystemReload();

  LuauContext Context() const { return context_; }
  bool Active() const { return active_; }

  void OnUpdate();
  void OnLateUpdate();
  void OnFixedUpdate();
  // Purges the ids only this state holds, resets the plugin state, drops the modules folder.
  void Reset();
  // This context's modules folder, created under "CorvendCore"/"LuauModules" on demand.
  engine::SceneObject* GetRequireSceneObject();
  // Closes the plugin state once.
  void Dispose();

 private:
  explicit LuauState(LuauContext context);

  LuauContext context_;
  bool active_ = true;
  bool disposed_ = false;
  object::Ref<engine::SceneObject> luauCoreModulesFolder_;
  object::Ref<engine::SceneObject> luauModulesFolder_;

  static std::vector<std::unique_ptr<LuauState>>& Registry();
};

}  // namespace corvend::core
