/*
 * Every posting form ends in the Enqueue that takes an Action, which appends to one static deque
 * under lock_; the async and routine forms wrap their work first. Update calls RunPending, which
 * pops from the front until the deque is empty. Posting needs no instance, but a posted routine
 * needs one by the time it is drained.
 */
#include "core/main_thread_dispatcher.h"

#include <exception>
#include <memory>
#include <string>

#include "core/core_log.h"

namespace corvend::core {

void MainThreadDispatcher::Enqueue(Action action) {
  if (!action) return;
  std::lock_guard guard(lock_);
  executionQueue_.push_back(std::move(action));
}

std::future<bool> MainThreadDispatcher::EnqueueAsync(Action action) {
  // std::function needs a copyable callable and a promise can only be moved, so the closure shares
  // it through a pointer.
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> result = promise->get_future();
  Enqueue([promise, action = std::move(action)] {
    try {
      // An empty action still completes its future with true, because the closure around it is not
      // empty.
      if (action) action();
      promise->set_value(true);
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return result;
}

void MainThreadDispatcher::Enqueue(engine::Routine routine) {
  auto pending = std::make_shared<engine::Routine>(std::move(routine));
  Enqueue([pending] {
    if (MainThreadDispatcher* dispatcher = Instance()) {
      dispatcher->StartRoutine(std::move(*pending));
    } else {
      detail::Log(detail::LogLevel::Error,
                  "[MainThreadDispatcher] no dispatcher to start a posted routine on");
    }
  });
}

void MainThreadDispatcher::Awake() { engine::EngineObject::DontDestroyOnLoad(sceneObject()); }

void MainThreadDispatcher::Update() { RunPending(); }

size_t MainThreadDispatcher::RunPending() {
  size_t ran = 0;
  for (;;) {
    Action action;
    {
      std::lock_guard guard(lock_);
      if (executionQueue_.empty()) break;
      action = std::move(executionQueue_.front());
      executionQueue_.pop_front();
    }
    // Counted before the call, so an action that throws counts too.
    ++ran;
    try {
      action();
    } catch (const std::exception& e) {
      detail::Log(detail::LogLevel::Error,
                  std::string("[MainThreadDispatcher] posted action failed: ") + e.what());
    } catch (...) {
      detail::Log(detail::LogLevel::Error, "[MainThreadDispatcher] posted action failed");
    }
  }
  return ran;
}

size_t MainThreadDispatcher::PendingCount() {
  std::lock_guard guard(lock_);
  return executionQueue_.size();
}

void MainThreadDispatcher::Clear() {
  // Declared outside the locked block: the dropped actions are destroyed after the lock is
  // released, so a destructor that posts cannot deadlock.
  std::deque<Action> dropped;
  {
    std::lock_guard guard(lock_);
    dropped.swap(executionQueue_);
  }
}

}  // namespace corvend::core
