#include "avatar/destroy_watcher.h"

#include <memory>

namespace corvend::avatar {

namespace {

// Counts a raise in progress and, when the outermost one ends (also by an exception
// from a handler), empties the lists if the watcher was destroyed meanwhile.
class RaiseScope {
 public:
  RaiseScope(int& depth, bool& clearPending, DestroyWatcher& watcher, void (*clear)(DestroyWatcher&))
      : depth_(depth), clearPending_(clearPending), watcher_(watcher), clear_(clear) {
    ++depth_;
  }
  ~RaiseScope() {
    if (--depth_ == 0 && clearPending_) clear_(watcher_);
  }
  RaiseScope(const RaiseScope&) = delete;
  RaiseScope& operator=(const RaiseScope&) = delete;

 private:
  int& depth_;
  bool& clearPending_;
  DestroyWatcher& watcher_;
  void (*clear_)(DestroyWatcher&);
};

}  // namespace

void DestroyWatcher::OnDisable() {
  if (quitting_) return;
  RaiseScope scope(raising_, clearPending_, *this, [](DestroyWatcher& w) { w.ClearEvents(); });
  disabledEvent.Raise();
}

void DestroyWatcher::OnDestroy() {
  if (quitting_) return;
  isDestroyed_ = true;
  clearPending_ = true;
  RaiseScope scope(raising_, clearPending_, *this, [](DestroyWatcher& w) { w.ClearEvents(); });
  destroyedEvent.Raise();
}

void DestroyWatcher::ClearEvents() {
  // The event type has no clear operation: a fresh list drops every handler and what
  // the handlers hold (script callbacks among them).
  std::destroy_at(&destroyedEvent);
  std::construct_at(&destroyedEvent);
  std::destroy_at(&disabledEvent);
  std::construct_at(&disabledEvent);
  clearPending_ = false;
}

}  // namespace corvend::avatar
