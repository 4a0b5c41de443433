#pragma once
// Components and behaviours.
//
// A Component lives on one SceneObject. A Behaviour adds the enabled flag and the
// lifecycle, called by the engine in this order:
//   Awake      once, when the component is created on an active object, or when its
//              object first becomes active in the hierarchy (whatever `enabled` says);
//   OnEnable   each time it becomes enabled while its object is active (after Awake);
//   Start      once, before its first FixedUpdate or Update, at the next pending-start
//              pass (a behaviour enabled during Update starts on the next frame);
//   FixedUpdate / Update / LateUpdate   while enabled and active, in behaviour order
//              (the order in which behaviours started or were last re-enabled);
//   OnDisable  when disabled, deactivated, or destroyed while enabled;
//   OnDestroy  when destroyed, if it was ever awoken.
// OnApplicationQuit and OnApplicationFocus reach every awoken behaviour. An exception
// from a callback is logged with the behaviour as context; the engine goes on.
// Changing activation, enabling or destroying from inside a callback is safe.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/engine_object.h"
#include "platform/engine/routine.h"

namespace corvend::engine {

class SceneObject;
class Transform;

class Component : public EngineObject {
  CORVEND_OBJECT(Component)

 public:
  // The object this component is on; throws when destroyed.
  SceneObject* sceneObject() const {
    CheckAlive();
    return owner_;
  }
  Transform* transform() const;
  // A component's name and tag are its object's.
  const std::string& name() const override;
  void SetName(std::string name) override;
  const std::string& tag() const;
  bool CompareTag(std::string_view tag) const;
  // "object name (Type)"; "null" once destroyed.
  std::string ToString() const override;

  template <class T>
  T* GetComponent() const;
  template <class T>
  std::vector<T*> GetComponents() const;

  // Bits the UI layer works out once from the dynamic type (which never changes), so its
  // per-frame passes need not cast every component; 0 until it has.
  std::uint16_t& uiRoleCache() const { return uiRoles_; }

 protected:
  Component() = default;
  void DestroyNow() override;
  bool IsActiveForFind() const override;
  // Transforms cannot be removed on their own.
  virtual bool CanBeRemoved() const { return true; }

  SceneObject* owner_ = nullptr;

 private:
  friend class SceneObject;
  friend struct ComponentAccess;
  mutable std::uint16_t uiRoles_ = 0;
  // Marks it destroyed as part of its object's destruction or replacement.
  void MarkDestroyedAsPart() { MarkDestroyed(); }
};

class Behaviour : public Component {
  CORVEND_OBJECT(Behaviour)

 public:
  ~Behaviour() override;

  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Enabled, awoken, and its object active in the hierarchy.
  bool isActiveAndEnabled() const { return enabledState_ && !IsDestroyed(); }

  // Starts a routine on this behaviour; it runs at once up to its first wait. A
  // behaviour whose object is inactive cannot start routines (an error is logged and an
  // empty handle returned). Routines stop when the object is deactivated or destroyed.
  RoutineHandle StartRoutine(Routine routine);
  void StopRoutine(const RoutineHandle& handle);
  void StopAllRoutines();

 protected:
  Behaviour() = default;

  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  // Not overriding a per-frame method takes the behaviour out of that phase for good
  // (these base versions say so when first called); overrides must not call them.
  virtual void FixedUpdate() { phases_ &= static_cast<std::uint8_t>(~kFixed); }
  virtual void Update() { phases_ &= static_cast<std::uint8_t>(~kUpdate); }
  virtual void LateUpdate() { phases_ &= static_cast<std::uint8_t>(~kLate); }
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationQuit() {}
  virtual void OnApplicationFocus(bool /*focused*/) {}

  void DestroyNow() override;

 private:
  friend class SceneObject;
  friend struct BehaviourAccess;

  // Per-frame phases the class still takes part in.
  enum Phase : std::uint8_t { kFixed = 1, kUpdate = 2, kLate = 4, kAllPhases = 7 };
  std::uint8_t phases_ = kAllPhases;
  bool enabled_ = true;
  bool awoken_ = false;
  bool inAwake_ = false;
  bool started_ = false;
  bool enabledState_ = false;  // OnEnable called and OnDisable not yet
  bool pendingStart_ = false;
  bool inUpdateLists_ = false;
  int slots_[3] = {-1, -1, -1};
};

namespace detail {
// Per-frame phases over the behaviours (installed as engine player-loop hooks).
void RunPendingStarts();
void RunFixedUpdates();
void RunUpdates();
void RunLateUpdates();
size_t BehaviourUpdateCount();
void ClearBehaviourLists();
void SendQuitToBehaviours();
void SendFocusToBehaviours(bool focused);
}  // namespace detail

}  // namespace corvend::engine
