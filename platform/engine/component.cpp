/*
 * Drives behaviours through waking, enabling, starting, per-frame updates, disabling and
 * destruction. Activation or a change of the enabled flag moves a behaviour into its enabled
 * state, which queues it for its first Start or, if it has already started, puts it straight into
 * the update lists. The pending-start pass calls Start and then fills those lists, which the
 * fixed, update and late passes walk. Removal leaves a null hole instead of shifting entries, so
 * callbacks may change the lists during a pass; a later pass closes the holes.
 */
#include "platform/engine/component.h"

#include <array>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"

namespace corvend::engine {

// --- Component ---

Transform* Component::transform() const { return sceneObject()->transform(); }

const std::string& Component::name() const { return sceneObject()->name(); }
void Component::SetName(std::string name) { sceneObject()->SetName(std::move(name)); }
const std::string& Component::tag() const { return sceneObject()->tag(); }
bool Component::CompareTag(std::string_view tag) const { return sceneObject()->CompareTag(tag); }

std::string Component::ToString() const {
  if (IsDestroyed() || !owner_) return "null";
  return owner_->name_ + " (" + std::string(GetType().FullName()) + ")";
}

bool Component::IsActiveForFind() const { return owner_ && owner_->IsActiveForFind(); }

void Component::DestroyNow() {
  if (!CanBeRemoved()) {
    Debug::LogError("The transform of '" + owner_->name_ +
                        "' cannot be removed on its own; destroy the scene object instead.",
                    this);
    return;
  }
  if (owner_) owner_->RemoveComponent(this);
  MarkDestroyed();
}

// --- behaviour lists ---

namespace {

enum PhaseIndex { kFixedIndex = 0, kUpdateIndex = 1, kLateIndex = 2 };

struct UpdateList {
  std::vector<Behaviour*> items;
  // Depth of the passes now walking items. Compacting while it is above zero would shift entries
  // under a running index.
  int iterating = 0;
  // Number of null entries in items; size minus holes is the count of live behaviours.
  size_t holes = 0;
};

struct BehaviourLists {
  std::array<UpdateList, 3> lists;
  std::vector<Ref<Behaviour>> pendingStart;
};

BehaviourLists& Lists() {
  static auto* l = new BehaviourLists;  // never destroyed: objects may outlive static teardown
  return *l;
}

template <typename F>
void Guarded(Behaviour* b, F&& f) {
  try {
    f();
  } catch (...) {
    Debug::LogException(std::current_exception(), b);
  }
}

}  // namespace

struct BehaviourAccess {
  // In PhaseIndex order, because one index p selects the bit, the list and the slot.
  static constexpr std::uint8_t kBits[3] = {Behaviour::kFixed, Behaviour::kUpdate, Behaviour::kLate};

  // Does nothing for a behaviour already listed, so Start may re-enable its own behaviour without
  // a double entry. Phases whose bit has been cleared are skipped and their slot stays -1.
  static void AddToLists(Behaviour* b) {
    if (b->inUpdateLists_) return;
    b->inUpdateLists_ = true;
    for (int p = 0; p < 3; ++p) {
      if (!(b->phases_ & kBits[p])) continue;
      auto& list = Lists().lists[static_cast<size_t>(p)];
      b->slots_[p] = static_cast<int>(list.items.size());
      list.items.push_back(b);
    }
  }

  static void RemoveFromLists(Behaviour* b) {
    b->inUpdateLists_ = false;
    for (int p = 0; p < 3; ++p) RemoveFromList(b, p);
  }

  static void RemoveFromList(Behaviour* b, int p) {
    int slot = b->slots_[p];
    if (slot < 0) return;
    auto& list = Lists().lists[static_cast<size_t>(p)];
    list.items[static_cast<size_t>(slot)] = nullptr;
    ++list.holes;
    b->slots_[p] = -1;
  }

  // Closes the holes in place and keeps the order: A, null, B becomes A, B, and B's slot goes from
  // 2 to 1. The write position never passes the read position, so no entry is lost.
  static void Compact(UpdateList& list, int p) {
    size_t out = 0;
    for (Behaviour* b : list.items) {
      if (!b) continue;
      b->slots_[p] = static_cast<int>(out);
      list.items[out++] = b;
    }
    list.items.resize(out);
    list.holes = 0;
  }

  static void Run(int p) {
    auto& list = Lists().lists[static_cast<size_t>(p)];
    if (list.iterating == 0 && list.holes > 0) Compact(list, p);
    ++list.iterating;
    // Behaviours added during the pass wait for the next one.
    const size_t n = list.items.size();
    // Walks by index because a callback that adds behaviours can reallocate items. One removed
    // earlier in the pass shows up as null. After the call the entry is compared with b before b
    // is read again, since the callback may have removed it.
    for (size_t i = 0; i < n; ++i) {
      Behaviour* b = list.items[i];
      if (!b) continue;
      try {
        if (p == kFixedIndex)
          b->FixedUpdate();
        else if (p == kUpdateIndex)
          b->Update();
        else
          b->LateUpdate();
      } catch (...) {
        Debug::LogException(std::current_exception(), b);
      }
      // The base method ran: the class has nothing for this phase.
      if (list.items[i] == b && !(b->phases_ & kBits[p])) RemoveFromList(b, p);
    }
    --list.iterating;
  }

  // The state is set and the behaviour listed or queued before OnEnable runs, so an OnEnable that
  // disables the behaviour again undoes a complete state. One still waiting for Start is not
  // queued twice.
  static void EnterEnabledState(Behaviour* b) {
    b->enabledState_ = true;
    if (b->started_) {
      AddToLists(b);
    } else if (!b->pendingStart_) {
      b->pendingStart_ = true;
      Lists().pendingStart.emplace_back(b);
    }
    Guarded(b, [b] { b->OnEnable(); });
  }

  static void LeaveEnabledState(Behaviour* b) {
    // Cleared before OnDisable, so disabling the behaviour again from that callback cannot trigger
    // a second OnDisable.
    b->enabledState_ = false;
    RemoveFromLists(b);
    Guarded(b, [b] { b->OnDisable(); });
  }

  static void Quit(Behaviour* b) {
    if (b->awoken_) b->OnApplicationQuit();
  }
  static void Focus(Behaviour* b, bool focused) {
    if (b->awoken_) b->OnApplicationFocus(focused);
  }

  static void RunPendingStarts() {
    auto& pending = Lists().pendingStart;
    if (pending.empty()) return;
    // Taking the whole queue first leaves behaviours enabled by a Start callback for the next
    // pass.
    auto batch = std::move(pending);
    pending.clear();
    for (auto& ref : batch) {
      Behaviour* b = ref.get();
      // Cleared even for a behaviour skipped below, so that enabling it later can queue it again.
      b->pendingStart_ = false;
      if (b->IsDestroyed() || !b->enabledState_ || b->started_) continue;
      // Set before the call: if Start disables and re-enables the behaviour, it goes to the update
      // lists and not back into the queue.
      b->started_ = true;
      Guarded(b, [b] { b->Start(); });
      if (!b->IsDestroyed() && b->enabledState_) AddToLists(b);
    }
  }
};

void SceneObject::ActivateBehaviour(Behaviour* b) {
  if (!b->awoken_) {
    b->awoken_ = true;
    // While this is set, SetEnabled changes only the flag; the check after Awake then acts on its
    // final value.
    b->inAwake_ = true;
    Guarded(b, [b] { b->Awake(); });
    b->inAwake_ = false;
  }
  // Awake may have destroyed the behaviour or deactivated its object, so everything is checked
  // again before OnEnable.
  if (b->IsDestroyed() || !b->owner_ || !b->owner_->activeInHierarchy_ || b->owner_->destroying_) return;
  if (b->enabled_ && !b->enabledState_) BehaviourAccess::EnterEnabledState(b);
}

// Routines stop even when the behaviour was disabled, since they can run without the enabled
// state.
void SceneObject::DeactivateBehaviour(Behaviour* b) {
  if (b->enabledState_) BehaviourAccess::LeaveEnabledState(b);
  detail::StopRoutinesOf(b);
}

void SceneObject::DestroyBehaviourCallbacks(Behaviour* b) {
  detail::StopRoutinesOf(b);
  if (!b->awoken_) return;
  b->awoken_ = false;  // OnDestroy runs once
  Guarded(b, [b] { b->OnDestroy(); });
  detail::StopRoutinesOf(b);  // in case OnDestroy started one
}

// --- Behaviour ---

Behaviour::~Behaviour() {
  // The lists hold plain pointers, so the entries must go before the memory does.
  if (inUpdateLists_) BehaviourAccess::RemoveFromLists(this);
}

void Behaviour::SetEnabled(bool enabled) {
  CheckAlive();
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // Before Awake (or during it) only the flag changes; activation does the rest.
  if (!awoken_ || inAwake_ || !owner_->activeInHierarchy_ || owner_->destroying_) return;
  if (enabled && !enabledState_)
    BehaviourAccess::EnterEnabledState(this);
  else if (!enabled && enabledState_)
    BehaviourAccess::LeaveEnabledState(this);
}

RoutineHandle Behaviour::StartRoutine(Routine routine) {
  CheckAlive();
  if (!owner_->activeInHierarchy_ || owner_->destroying_) {
    Debug::LogError("A routine cannot be started on '" + owner_->name_ + "': its object is inactive.", this);
    return {};
  }
  return detail::StartRoutine(this, std::move(routine));
}

void Behaviour::StopRoutine(const RoutineHandle& handle) { detail::StopRoutine(handle); }
void Behaviour::StopAllRoutines() { detail::StopRoutinesOf(this); }

// Outside its object's own destruction, the order is OnDisable, OnDestroy, then detaching and
// marking as destroyed, so both callbacks can still reach the owner.
void Behaviour::DestroyNow() {
  if (!owner_ || owner_->destroying_) {
    Component::DestroyNow();
    return;
  }
  Ref<Behaviour> hold(this);
  if (enabledState_) BehaviourAccess::LeaveEnabledState(this);
  SceneObject::DestroyBehaviourCallbacks(this);
  Component::DestroyNow();
}

namespace detail {

void RunPendingStarts() { BehaviourAccess::RunPendingStarts(); }
void RunFixedUpdates() { BehaviourAccess::Run(kFixedIndex); }
void RunUpdates() { BehaviourAccess::Run(kUpdateIndex); }
void RunLateUpdates() { BehaviourAccess::Run(kLateIndex); }

size_t BehaviourUpdateCount() {
  auto& list = Lists().lists[kUpdateIndex];
  return list.items.size() - list.holes;
}

void ClearBehaviourLists() {
  for (int p = 0; p < 3; ++p) {
    for (Behaviour* b : Lists().lists[static_cast<size_t>(p)].items)
      if (b) BehaviourAccess::RemoveFromList(b, p);
    Lists().lists[static_cast<size_t>(p)] = UpdateList{};
  }
  Lists().pendingStart.clear();
}

namespace {
// Application notices reach every awoken behaviour on an active object.
void NotifyBehaviours(const std::function<void(Behaviour*)>& notice) {
  for (Behaviour* b : EngineObject::FindObjectsByType<Behaviour>(FindObjectsInactive::Exclude)) {
    Ref<Behaviour> hold(b);
    // An earlier notice may have destroyed a behaviour that is still in the found list.
    if (!b->IsDestroyed()) Guarded(b, [&] { notice(b); });
  }
}

}  // namespace

void SendQuitToBehaviours() {
  NotifyBehaviours([](Behaviour* b) { BehaviourAccess::Quit(b); });
}

void SendFocusToBehaviours(bool focused) {
  NotifyBehaviours([focused](Behaviour* b) { BehaviourAccess::Focus(b, focused); });
}

}  // namespace detail
}  // namespace corvend::engine
