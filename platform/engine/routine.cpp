/*
 * Runs coroutines as routines that pause on a wait and go on when it is due. A co_await goes
 * through await_transform, which builds a Waiter, and await_suspend then stores it in the
 * routine's RoutineState. The fixed, frame and end-of-frame entry points each make a Pass over one
 * shared list and resume what is due. Ending a routine destroys its coroutine frame at once, but
 * its entry stays listed until the outermost pass ends, so code walking the list must check done.
 * Nothing here locks, so all calls belong on one thread.
 */
#include "platform/engine/routine.h"

#include <algorithm>

#include "platform/engine/component.h"
#include "platform/engine/debug.h"
#include "platform/engine/time.h"

namespace corvend::engine {

namespace detail {

// Unscoped, so the values convert to the plain int kinds that Pass and Due take.
enum WaitKind : int {
  kNone,
  kNextFrame,
  kSeconds,
  kRealtime,
  kUntil,
  kWhile,
  kEndOfFrame,
  kFixedUpdate,
  kRoutines,
  kAsync,
};

struct RoutineState {
  Routine::Handle handle;
  Behaviour* owner = nullptr;
  Routine::Waiter wait{kNone};
  int waitFrame = 0;         // NextFrame: resume once frameCount passes it
  int endOfFrameFrame = 0;   // EndOfFrame: resume at the end of this frame
  double waitFixedTime = 0;  // FixedUpdate: resume once fixed time passes it
  bool running = false;
  bool done = false;
  // Set when a stop arrives while the routine is running; Resume acts on it once the step
  // suspends.
  bool stopRequested = false;
};

namespace {

struct Scheduler {
  std::vector<std::shared_ptr<RoutineState>> routines;
  int passDepth = 0;
  bool inEndOfFrame = false;
};

Scheduler& Sched() {
  static auto* s = new Scheduler;  // never destroyed, like the objects it points at
  return *s;
}

void Finish(RoutineState& s) {
  // Marked done before the frame is destroyed, because destructors in the frame may call back into
  // StopRoutine, which then returns early.
  s.done = true;
  s.wait = Routine::Waiter{kNone};
  if (s.handle) {
    s.handle.destroy();
    s.handle = nullptr;
  }
}

void Resume(const std::shared_ptr<RoutineState>& state);

bool AllDone(const std::vector<RoutineHandle>& routines) {
  for (const auto& r : routines)
    if (!r.isDone()) return false;
  return true;
}

// A routine that ends lets the routines waiting for it go on in the same pass.
void ResumeWaitersOf(const RoutineState& finished) {
  // Works on a copy, since a resumed routine may start others and grow the shared list during the
  // loop.
  auto routines = Sched().routines;
  for (auto& s : routines) {
    if (s->done || s->running || s->wait.kind != kRoutines) continue;
    bool waitsOnIt = false;
    for (const auto& r : s->wait.routines) waitsOnIt = waitsOnIt || r.state().get() == &finished;
    // With a wait on A and B, the end of A changes nothing while B still runs; the end of B then
    // resumes the waiter.
    if (waitsOnIt && AllDone(s->wait.routines)) Resume(s);
  }
}

void Resume(const std::shared_ptr<RoutineState>& state) {
  RoutineState& s = *state;
  if (s.done || s.running || !s.handle) return;
  // Cleared before the step runs, because await_suspend stores the next wait during resume() and
  // clearing afterwards would lose it.
  s.wait = Routine::Waiter{kNone};
  s.running = true;
  s.handle.resume();
  s.running = false;
  if (s.handle.done()) {
    // The error lives in the promise, inside the coroutine frame, so it must be read before Finish
    // destroys that frame.
    if (auto error = s.handle.promise().error) Debug::LogException(error, s.owner);
    Finish(s);
  } else if (s.stopRequested) {
    Finish(s);
  }
  // A waiter that ends in turn comes back through here, so a whole chain of nested routines can
  // unwind in one go.
  if (s.done) ResumeWaitersOf(s);
}

bool Due(const RoutineState& s, int kind) {
  const auto& w = s.wait;
  if (w.kind != kind) return false;
  switch (kind) {
    case kNextFrame: return Time::frameCount() > s.waitFrame;
    case kSeconds: return Time::timeAsDouble() >= w.value;
    case kRealtime: return Time::realtimeSinceStartupAsDouble() >= w.value;
    // An empty predicate never comes due here, while for kWhile it counts as false and is due at
    // once.
    case kUntil: return w.predicate && w.predicate();
    case kWhile: return !w.predicate || !w.predicate();
    case kEndOfFrame: return Time::frameCount() >= s.endOfFrameFrame;
    case kFixedUpdate: return Time::fixedTimeAsDouble() > s.waitFixedTime;
    // Also picks up waiters whose routine was stopped from outside, since Finish by itself resumes
    // nobody.
    case kRoutines: return AllDone(w.routines);
    case kAsync: return !w.operation || w.operation->isDone();
    default: return false;
  }
}

// Resumes every routine whose wait is one of `kinds` and due; routines started during
// the pass wait for the next one.
void Pass(std::initializer_list<int> kinds) {
  auto& sched = Sched();
  ++sched.passDepth;
  const size_t n = sched.routines.size();
  for (size_t i = 0; i < n; ++i) {
    // Copies the shared_ptr because the step may add routines and reallocate the vector, which
    // would leave a reference dangling.
    auto state = sched.routines[i];
    if (state->done || state->running) continue;
    for (int kind : kinds) {
      bool due = false;
      try {
        due = Due(*state, kind);
      } catch (...) {
        // A throwing condition fails its routine like a throwing step.
        Debug::LogException(std::current_exception(), state->owner);
        Finish(*state);
        break;
      }
      if (due) {
        Resume(state);
        // One resume per routine from this loop: the step may have set a new wait of a later kind
        // that is already due, such as zero seconds, and that must not run in the same pass.
        break;
      }
    }
  }
  // Passes can nest, and erasing in an inner one would shift the indexes an outer one is using, so
  // only the outermost removes finished entries.
  if (--sched.passDepth == 0)
    std::erase_if(sched.routines, [](const std::shared_ptr<RoutineState>& s) { return s->done; });
}

}  // namespace

RoutineHandle StartRoutine(Behaviour* owner, Routine routine) {
  auto state = std::make_shared<RoutineState>();
  state->handle = routine.Release();
  state->owner = owner;
  if (!state->handle) return {};
  // Must be set before the first Resume, since await_suspend records no wait while the promise has
  // no state.
  state->handle.promise().state = state.get();
  Sched().routines.push_back(state);
  // Runs the body up to its first wait before returning, so the handle may already be done.
  Resume(state);
  return RoutineHandle(state);
}

void StopRoutine(const RoutineHandle& handle) {
  auto& s = handle.state();
  if (!s || s->done) return;
  // A running coroutine's frame must not be destroyed from within its own step, so the stop is
  // only noted.
  if (s->running) {
    s->stopRequested = true;  // finished when its current step suspends
  } else {
    Finish(*s);
  }
}

void StopRoutinesOf(const Behaviour* owner) {
  // Copy: destroying a frame may run destructors that stop other routines.
  auto routines = Sched().routines;
  for (auto& s : routines)
    if (s->owner == owner) StopRoutine(RoutineHandle(s));
}

void ResumeFixedRoutines() { Pass({kFixedUpdate}); }

void ResumeFrameRoutines() { Pass({kNextFrame, kSeconds, kRealtime, kUntil, kWhile, kRoutines, kAsync}); }

void ResumeEndOfFrameRoutines() {
  // Read by await_suspend to tell a wait made during this pass from one made earlier in the frame.
  Sched().inEndOfFrame = true;
  Pass({kEndOfFrame});
  Sched().inEndOfFrame = false;
}

void StopAllRoutinesEverywhere() {
  // Takes the list out first, so destructors run by Finish cannot change the vector being walked.
  auto routines = std::move(Sched().routines);
  Sched().routines.clear();
  for (auto& s : routines) {
    if (s->running)
      s->stopRequested = true;
    else
      Finish(*s);
  }
}

size_t RunningRoutineCount() {
  size_t n = 0;
  // Finished entries can linger until a pass ends, so they are left out of the count.
  for (auto& s : Sched().routines) n += !s->done;
  return n;
}

}  // namespace detail

bool RoutineHandle::isDone() const { return !state_ || state_->done; }

void AsyncOperation::Complete() {
  if (done_) return;
  // Set before the event is raised, so listeners see the operation as done and a repeated Complete
  // does not raise it again.
  done_ = true;
  progress_ = 1.0f;
  completed.Raise(this);
}

void Routine::Waiter::await_suspend(Handle h) {
  detail::RoutineState* s = h.promise().state;
  if (!s) return;
  switch (kind) {
    // A wait made in frame 10 stores 10 and is due once frameCount reaches 11.
    case detail::kNextFrame: s->waitFrame = Time::frameCount(); break;
    case detail::kEndOfFrame:
      // Waiting from inside the end-of-frame pass means the next frame's end.
      s->endOfFrameFrame = Time::frameCount() + (detail::Sched().inEndOfFrame ? 1 : 0);
      break;
    case detail::kFixedUpdate: s->waitFixedTime = Time::fixedTimeAsDouble(); break;
    default: break;
  }
  // Moved out of the awaiter into the state, where Due can test it in later passes.
  s->wait = std::move(*this);
}

using W = Routine::Waiter;

W Routine::promise_type::await_transform(NextFrame) { return W{detail::kNextFrame}; }
W Routine::promise_type::await_transform(WaitForEndOfFrame) { return W{detail::kEndOfFrame}; }
W Routine::promise_type::await_transform(WaitForFixedUpdate) { return W{detail::kFixedUpdate}; }
W Routine::promise_type::await_transform(WaitForSeconds w) {
  W out{detail::kSeconds};
  // The deadline is fixed at the moment of waiting: 1.5 seconds awaited at time 2.0 is due from
  // 3.5 on.
  out.value = Time::timeAsDouble() + w.seconds;
  return out;
}
W Routine::promise_type::await_transform(WaitForSecondsRealtime w) {
  W out{detail::kRealtime};
  out.value = Time::realtimeSinceStartupAsDouble() + w.seconds;
  return out;
}
W Routine::promise_type::await_transform(WaitUntil w) {
  W out{detail::kUntil};
  // Tested once right away, so a condition that already holds is marked ready without waiting for
  // a pass.
  out.ready = w.predicate && w.predicate();
  out.predicate = std::move(w.predicate);
  return out;
}
W Routine::promise_type::await_transform(WaitWhile w) {
  W out{detail::kWhile};
  out.ready = !w.predicate || !w.predicate();
  out.predicate = std::move(w.predicate);
  return out;
}
W Routine::promise_type::await_transform(WaitAll w) {
  W out{detail::kRoutines};
  out.ready = detail::AllDone(w.routines);
  out.routines = std::move(w.routines);
  return out;
}
W Routine::promise_type::await_transform(const RoutineHandle& h) { return await_transform(WaitAll{{h}}); }
W Routine::promise_type::await_transform(Routine nested) {
  // The nested routine gets the same owner, so StopRoutinesOf ends both, and it runs its first
  // step here; if it finishes in that step, the wait below is ready at once.
  RoutineHandle h = detail::StartRoutine(state ? state->owner : nullptr, std::move(nested));
  return await_transform(WaitAll{{h}});
}
W Routine::promise_type::await_transform(AsyncOperation* op) {
  W out{detail::kAsync};
  out.ready = !op || op->isDone();
  // Holds a Ref so that the operation outlives the wait on it.
  out.operation = object::Ref<AsyncOperation>(op);
  return out;
}

}  // namespace corvend::engine
