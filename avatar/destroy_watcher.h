#pragma once

// A component any object may carry so that others learn when it is disabled or
// destroyed: `disabledEvent` runs each time the component is disabled, `destroyedEvent`
// once when it is destroyed, after which both lists are emptied. Neither runs once the
// application is quitting. Main thread only.

#include "platform/engine/component.h"
#include "platform/object/event.h"
#include "platform/physics/collision.h"

namespace corvend::avatar {

class DestroyWatcher final : public engine::Behaviour {
  CORVEND_OBJECT(DestroyWatcher)

 public:
  DestroyWatcher() = default;

  object::Event<> destroyedEvent;
  object::Event<> disabledEvent;

  bool IsDestroyed() const { return isDestroyed_; }

 protected:
  void OnDisable() override;
  void OnDestroy() override;
  void OnApplicationQuit() override { quitting_ = true; }

 private:
  void ClearEvents();

  bool isDestroyed_ = false;
  bool quitting_ = false;
  // Raises in progress; the lists are emptied only once none is, since a handler may
  // destroy the watcher while its event is being raised.
  int raising_ = 0;
  bool clearPending_ = false;
};

// Raises `OnCollide` with the contact record on each collision begin (not stay or exit).
class CollisionWatcher final : public engine::Behaviour, public physics::CollisionListener {
  CORVEND_OBJECT(CollisionWatcher)

 public:
  CollisionWatcher() = default;
  object::Event<physics::Collision*> OnCollide;

 protected:
  void OnCollisionEnter(physics::Collision& collision) override { OnCollide.Raise(&collision); }
};

// Raises `OnEnter` with the other collider on each trigger entry (not stay or exit).
class TriggerWatcher final : public engine::Behaviour, public physics::CollisionListener {
  CORVEND_OBJECT(TriggerWatcher)

 public:
  TriggerWatcher() = default;
  object::Event<physics::Collider*> OnEnter;

 protected:
  void OnTriggerEnter(physics::Collider& other) override { OnEnter.Raise(&other); }
};

}  // namespace corvend::avatar
