/*
 * Keeps the table of live objects and carries out their destruction in stages. The constructor
 * enters an object under a new id; Destroy queues it, the end-of-frame flush passes it to
 * DestroyImmediate, and MarkDestroyed takes it out of the table and parks a reference in the
 * graveyard. ReleaseDestroyedObjects then drops those references, and memory is freed once nobody
 * else holds the object. The table has a lock, while the queues have none and belong to the main
 * thread.
 */
#include "platform/engine/engine_object.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/engine/time.h"

namespace corvend::engine {
namespace {

struct Registry {
  std::mutex mutex;
  // Plain pointers that own nothing, so an object has to leave the table before its memory goes;
  // MarkDestroyed or the destructor sees to that.
  std::map<int, EngineObject*> live;  // instance-id order
  int lastId = 0;
};

Registry& Objects() {
  static auto* r = new Registry;  // never destroyed: objects may outlive static teardown
  return *r;
}

struct DestroyQueues {
  std::vector<Ref<EngineObject>> deferred;
  std::vector<std::pair<double, Ref<EngineObject>>> delayed;
  std::vector<Ref<EngineObject>> graveyard;
};

DestroyQueues& Queues() {
  static auto* q = new DestroyQueues;
  return *q;
}

}  // namespace

EngineObject::EngineObject(std::string name) : name_(std::move(name)) {
  auto& r = Objects();
  std::lock_guard lock(r.mutex);
  // The first id is 1, which leaves 0 free to mean "no object" in WeakRef.
  instanceId_ = ++r.lastId;
  r.live.emplace(instanceId_, this);
}

EngineObject::~EngineObject() {
  // MarkDestroyed has already removed the entry.
  if (destroyed_) return;
  auto& r = Objects();
  std::lock_guard lock(r.mutex);
  r.live.erase(instanceId_);
}

const std::string& EngineObject::name() const {
  CheckAlive();
  return name_;
}

void EngineObject::SetName(std::string name) {
  CheckAlive();
  name_ = std::move(name);
}

std::string EngineObject::ToString() const {
  if (destroyed_) return "null";
  return name_ + " (" + std::string(GetType().FullName()) + ")";
}

void EngineObject::ThrowDestroyed() const {
  throw MissingReferenceException("The object of type '" + std::string(GetType().Name()) +
                                  "' has been destroyed but you are still trying to access it.");
}

void EngineObject::MarkDestroyed() {
  if (destroyed_) return;
  {
    auto& r = Objects();
    std::lock_guard lock(r.mutex);
    r.live.erase(instanceId_);
  }
  destroyed_ = true;
  pendingDestroy_ = false;
  // Whatever is still iterating this frame may point at it; keep it until the frame ends.
  if (RefCount() > 0) Queues().graveyard.emplace_back(this);
}

void EngineObject::DestroyNow() { MarkDestroyed(); }

void EngineObject::Destroy(EngineObject* o, float delay) {
  if (!IsAlive(o)) return;
  if (delay > 0.0f) {
    // The due time is fixed at the call: a delay of 2.5 at time 10 gives 12.5, and the first flush
    // at or after that destroys the object. pendingDestroy_ stays false until then. Zero and
    // negative delays go to the end of this frame.
    Queues().delayed.emplace_back(Time::timeAsDouble() + delay, Ref<EngineObject>(o));
    return;
  }
  if (o->pendingDestroy_) return;
  o->pendingDestroy_ = true;
  Queues().deferred.emplace_back(o);
}

void EngineObject::DestroyImmediate(EngineObject* o) {
  if (!IsAlive(o)) return;
  // DestroyNow may drop the other references, so this one keeps the object valid until the call
  // returns.
  Ref<EngineObject> hold(o);
  o->DestroyNow();
}

EngineObject* EngineObject::FindByInstanceId(int instanceId) {
  auto& r = Objects();
  std::lock_guard lock(r.mutex);
  auto it = r.live.find(instanceId);
  return it == r.live.end() ? nullptr : it->second;
}

// The lock is held while fn runs and is not recursive, so fn must not create or destroy engine
// objects or look one up by id; that would deadlock.
void EngineObject::ForEachLive(const std::function<bool(EngineObject*)>& fn) {
  auto& r = Objects();
  std::lock_guard lock(r.mutex);
  for (auto& [id, o] : r.live)
    if (!fn(o)) return;
}

// The sort mode is ignored because the table is walked in id order, which satisfies both modes.
std::vector<EngineObject*> EngineObject::FindObjectsByType(const object::Type& type, FindObjectsInactive inactive,
                                                           FindObjectsSortMode) {
  std::vector<EngineObject*> out;
  ForEachLive([&](EngineObject* o) {
    if (type.IsAssignableFrom(o->GetType()) && (inactive == FindObjectsInactive::Include || o->IsActiveForFind()))
      out.push_back(o);
    return true;
  });
  return out;
}

EngineObject* EngineObject::FindFirstObjectByType(const object::Type& type, FindObjectsInactive inactive) {
  EngineObject* found = nullptr;
  ForEachLive([&](EngineObject* o) {
    if (type.IsAssignableFrom(o->GetType()) && (inactive == FindObjectsInactive::Include || o->IsActiveForFind())) {
      found = o;
      return false;
    }
    return true;
  });
  return found;
}

size_t EngineObject::LiveObjectCount() {
  auto& r = Objects();
  std::lock_guard lock(r.mutex);
  return r.live.size();
}

namespace detail {

void FlushDeferredDestroys() {
  auto& q = Queues();
  double now = Time::timeAsDouble();
  for (size_t i = 0; i < q.delayed.size();) {
    if (q.delayed[i].first <= now) {
      // Goes through Destroy, so a due object joins the deferred queue and is destroyed by the
      // loop below in this same flush. The index stays put after the erase, because the next entry
      // has moved into its place.
      EngineObject::Destroy(q.delayed[i].second.get());
      q.delayed.erase(q.delayed.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  // OnDestroy handlers may queue more; those go in the same flush.
  while (!q.deferred.empty()) {
    // The batch is moved out first, since a handler that calls Destroy appends to the queue and
    // could invalidate the iteration.
    auto batch = std::move(q.deferred);
    q.deferred.clear();
    for (auto& o : batch) EngineObject::DestroyImmediate(o.get());
  }
}

void ReleaseDestroyedObjects() {
  // Releasing may run destructors that destroy further objects; loop until settled.
  while (!Queues().graveyard.empty()) {
    auto batch = std::move(Queues().graveyard);
    Queues().graveyard.clear();
    // Destructors run here, and whatever they add to the graveyard lands in the emptied list for
    // the next pass.
    batch.clear();
  }
}

void ClearDeferredDestroys() {
  Queues().deferred.clear();
  Queues().delayed.clear();
}

}  // namespace detail
}  // namespace corvend::engine
