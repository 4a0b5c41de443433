#pragma once
// Routines: work spread over frames, written as C++20 coroutines and run on a behaviour.
//
//   Routine Blink(Light* light) {
//     for (;;) {
//       light->Toggle();
//       co_await WaitForSeconds(0.5f);
//     }
//   }
//   behaviour->StartRoutine(Blink(light));
//
// A routine runs at once up to its first co_await, then resumes in the phase its wait
// belongs to (see player_loop.h):
//   co_await NextFrame{}               after Update of the next frame
//   co_await WaitForSeconds(s)         after Update, once scaled time has moved on by s
//   co_await WaitForSecondsRealtime(s) after Update, once real time has moved on by s
//   co_await WaitUntil(pred) / WaitWhile(pred)   after Update, checked each frame
//                                      (an already-true condition does not wait)
//   co_await WaitForFixedUpdate{}      after the next fixed step's physics
//   co_await WaitForEndOfFrame{}       at the end of this frame
//   co_await asyncOperation            after Update, once the operation is done
//   co_await otherRoutine()            starts it on the same behaviour and waits for it
//   co_await handle                    waits for a started routine
//   co_await waitAll                   waits for every routine of a WaitAll
//                                      (g++ 12 miscompiles a braced list inside
//                                      co_await: build the WaitAll first)
// A routine that throws is logged (with its behaviour as context) and stopped. Stopping
// a routine (StopRoutine, deactivating or destroying its behaviour's object) destroys
// its frame: locals are destructed, nothing after the wait runs.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "platform/object/object.h"
#include "platform/object/type.h"
#include "platform/engine/event.h"

namespace corvend::engine {

class Behaviour;
class AsyncOperation;

namespace detail {
struct RoutineState;
}  // namespace detail

// A started routine; empty when starting failed.
class RoutineHandle {
 public:
  RoutineHandle() = default;
  explicit RoutineHandle(std::shared_ptr<detail::RoutineState> s) : state_(std::move(s)) {}
  explicit operator bool() const { return state_ != nullptr; }
  // Finished, failed or stopped (true for an empty handle).
  bool isDone() const;
  const std::shared_ptr<detail::RoutineState>& state() const { return state_; }

 private:
  std::shared_ptr<detail::RoutineState> state_;
};

struct NextFrame {};
struct WaitForEndOfFrame {};
struct WaitForFixedUpdate {};
struct WaitForSeconds {
  explicit WaitForSeconds(float s) : seconds(s) {}
  float seconds;
};
struct WaitForSecondsRealtime {
  explicit WaitForSecondsRealtime(float s) : seconds(s) {}
  float seconds;
};
struct WaitUntil {
  explicit WaitUntil(std::function<bool()> p) : predicate(std::move(p)) {}
  std::function<bool()> predicate;
};
struct WaitWhile {
  explicit WaitWhile(std::function<bool()> p) : predicate(std::move(p)) {}
  std::function<bool()> predicate;
};
struct WaitAll {
  std::vector<RoutineHandle> routines;
};

// Work finished elsewhere (a load, a download) that routines can wait for.
class AsyncOperation : public object::Object {
  CORVEND_OBJECT(AsyncOperation)

 public:
  bool isDone() const { return done_; }
  float progress() const { return progress_; }
  int priority = 0;
  bool allowSceneActivation = true;
  // Raised once, on completion.
  Event<AsyncOperation*> completed;

  // For the producer.
  void SetProgress(float p) { progress_ = p; }
  void Complete();

 private:
  bool done_ = false;
  float progress_ = 0.0f;
};

class Routine {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
  Routine& operator=(Routine&&) = delete;
  Routine(const Routine&) = delete;
  ~Routine() {
    if (handle_) handle_.destroy();
  }
  // Hands the coroutine frame over to the scheduler.
  Handle Release() { return std::exchange(handle_, nullptr); }

 private:
  explicit Routine(Handle h) : handle_(h) {}
  Handle handle_;

 public:
  struct Waiter {
    // Set by await_transform; the scheduler fills in the details at suspension.
    explicit Waiter(int k) : kind(k) {}
    int kind;
    double value = 0.0;
    std::function<bool()> predicate;
    std::vector<RoutineHandle> routines;
    object::Ref<AsyncOperation> operation;
    bool ready = false;

    bool await_ready() const noexcept { return ready; }
    void await_suspend(Handle h);
    void await_resume() const noexcept {}
  };

  struct promise_type {
    detail::RoutineState* state = nullptr;
    std::exception_ptr error;

    Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { error = std::current_exception(); }

    Waiter await_transform(NextFrame);
    Waiter await_transform(WaitForEndOfFrame);
    Waiter await_transform(WaitForFixedUpdate);
    Waiter await_transform(WaitForSeconds w);
    Waiter await_transform(WaitForSecondsRealtime w);
    Waiter await_transform(WaitUntil w);
    Waiter await_transform(WaitWhile w);
    Waiter await_transform(WaitAll w);
    Waiter await_transform(const RoutineHandle& h);
    Waiter await_transform(Routine nested);
    Waiter await_transform(AsyncOperation* op);
    Waiter await_transform(const object::Ref<AsyncOperation>& op) { return await_transform(op.get()); }
  };
};

namespace detail {
RoutineHandle StartRoutine(Behaviour* owner, Routine routine);
void StopRoutine(const RoutineHandle& handle);
void StopRoutinesOf(const Behaviour* owner);
// Player-loop passes.
void ResumeFixedRoutines();
void ResumeFrameRoutines();
void ResumeEndOfFrameRoutines();
// Stops every routine (reset).
void StopAllRoutinesEverywhere();
size_t RunningRoutineCount();
}  // namespace detail

}  // namespace corvend::engine
