#pragma once

#include <deque>
#include <functional>
#include <future>
#include <mutex>

#include "core/singleton.h"
#include "platform/engine/routine.h"

namespace corvend::core {

// Hands work from worker threads and network completions to the engine main thread.
// Any thread may post; the main thread drains once per frame. Actions run one at a time
// in posting order, outside the queue's lock, so a worker posting during a drain never
// waits for the drain, and work an action posts runs in the same drain. The queue is
// process-wide; the behaviour (one per process, surviving scene loads) drains it in its
// Update.
class MainThreadDispatcher : public Singleton<MainThreadDispatcher> {
  CORVEND_OBJECT(MainThreadDispatcher)

 public:
  using Action = std::function<void()>;

  MainThreadDispatcher() = default;

  // Posts an action. An exception from it is logged and ends that action only.
  static void Enqueue(Action action);
  // Posts an action; the future completes with true once it has run, or carries the
  // action's exception.
  static std::future<bool> EnqueueAsync(Action action);
  // Posts a routine, started on the dispatcher when the queue is drained.
  static void Enqueue(engine::Routine routine);

  // Runs everything posted, including work posted while draining. Main thread only.
  // Returns the number of actions run.
  static size_t RunPending();

  static size_t PendingCount();
  // Reset hook: drops posted work (futures of dropped EnqueueAsync actions break).
  static void Clear();

 protected:
  void Awake() override;
  void Update() override;

 private:
  static inline std::mutex lock_;
  static inline std::deque<Action> executionQueue_;
};

}  // namespace corvend::core
