/*
 * Runs frames as phases of ordered hooks, and waits between frames while serving readable
 * descriptors. RunFrame advances the frame clock and then runs the phases; RunUntil waits in
 * FrameWait::Until, measures the elapsed time and passes it to RunFrame, while ManualClock calls
 * RunFrame with a chosen delta and no wait. Hooks and wait sources live in two function-local
 * statics without locks, hence main thread only. Both are held by shared_ptr with a removed flag,
 * because the running loops work on copies of the lists.
 */
#include "platform/engine/player_loop.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/time.h"

namespace corvend::engine {
namespace {

// A phase's enum value is its index into the hook lists, so this has to grow with PlayerLoopPhase.
constexpr int kPhaseCount = 5;

struct Hook {
  PlayerLoopHookId id;
  int order;
  std::string name;
  std::function<void()> run;
  bool engine;
  // Tells a phase already iterating its snapshot to skip this hook, since erasing it from the list
  // does not reach the snapshot.
  bool removed = false;
};

struct LoopState {
  std::array<std::vector<std::shared_ptr<Hook>>, kPhaseCount> hooks;  // sorted by (order, id)
  PlayerLoopHookId lastId = 0;
  int fixedStepsLastFrame = 0;
  bool runningFrame = false;
  bool builtInsInstalled = false;
};

LoopState& State() {
  static LoopState state;
  return state;
}

PlayerLoopHookId Insert(PlayerLoopPhase phase, int order, std::string name, std::function<void()> run, bool engine) {
  auto& s = State();
  // Ids start at 1, which leaves 0 free to mean no hook.
  auto hook = std::make_shared<Hook>(Hook{++s.lastId, order, std::move(name), std::move(run), engine});
  auto& list = s.hooks[static_cast<size_t>(phase)];
  // Finds the place after the hooks of equal order, which keeps ties in the order added: with
  // orders -10, 0, 0, 10, a new 0 goes in at index 3.
  auto pos = std::upper_bound(list.begin(), list.end(), order,
                              [](int o, const std::shared_ptr<Hook>& h) { return o < h->order; });
  list.insert(pos, std::move(hook));
  return s.lastId;
}

// Called by the functions that add, list or run hooks, so the log hook is there before any of them
// acts. It uses Insert directly, as AddEngineHook would call back into here.
void InstallBuiltIns() {
  auto& s = State();
  if (s.builtInsInstalled) return;
  s.builtInsInstalled = true;
  Insert(PlayerLoopPhase::FrameBegin, PlayerLoopOrder::kDeliverLogs, "Debug.DeliverQueuedMessages",
         [] { Debug::DeliverQueuedMessages(); }, true);
}

void RunPhase(PlayerLoopPhase phase) {
  // Iterate a copy: hooks may add or remove hooks while running.
  auto snapshot = State().hooks[static_cast<size_t>(phase)];
  for (const auto& hook : snapshot) {
    // Catches a hook removed by an earlier hook of this same phase.
    if (hook->removed) continue;
    try {
      hook->run();
    } catch (...) {
      Debug::LogException(std::current_exception());
    }
  }
}

}  // namespace

PlayerLoopHookId PlayerLoop::AddHook(PlayerLoopPhase phase, int order, std::string name, std::function<void()> run) {
  InstallBuiltIns();
  return Insert(phase, order, std::move(name), std::move(run), false);
}

PlayerLoopHookId PlayerLoop::AddEngineHook(PlayerLoopPhase phase, int order, std::string name,
                                           std::function<void()> run) {
  InstallBuiltIns();
  return Insert(phase, order, std::move(name), std::move(run), true);
}

bool PlayerLoop::RemoveHook(PlayerLoopHookId id) {
  for (auto& list : State().hooks) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if ((*it)->id != id) continue;
      (*it)->removed = true;
      // A hook may remove itself while running: the snapshot in RunPhase still owns it, so its
      // function outlives this erase.
      list.erase(it);
      return true;
    }
  }
  return false;
}

// Marks before erasing, so that external hooks still waiting in a running phase are skipped too.
void PlayerLoop::RemoveExternalHooks() {
  for (auto& list : State().hooks) {
    for (auto& h : list)
      if (!h->engine) h->removed = true;
    std::erase_if(list, [](const std::shared_ptr<Hook>& h) { return h->removed; });
  }
}

std::vector<std::string> PlayerLoop::HookNames(PlayerLoopPhase phase) {
  InstallBuiltIns();
  std::vector<std::string> names;
  for (const auto& h : State().hooks[static_cast<size_t>(phase)]) names.push_back(h->name);
  return names;
}

void PlayerLoop::RunFrame(double unscaledDelta) {
  auto& s = State();
  InstallBuiltIns();
  s.runningFrame = true;
  // Clears the flag on every way out of the frame, an exception from the clock included.
  struct Done {
    ~Done() { State().runningFrame = false; }
  } done;

  detail::FrameClock::BeginFrame(unscaledDelta);
  RunPhase(PlayerLoopPhase::FrameBegin);

  int steps = 0;
  // One pass per due step. With a fixed delta of 0.02, frames of 0.05 run 2 steps, then 3, as the
  // remainder carries over.
  while (detail::FrameClock::NextFixedStep()) {
    ++steps;
    detail::FrameClock::SetInFixedStep(true);
    RunPhase(PlayerLoopPhase::FixedUpdate);
    detail::FrameClock::SetInFixedStep(false);
  }
  // Stored after the loop, so a FixedUpdate hook that asks still gets the previous frame's count.
  s.fixedStepsLastFrame = steps;

  RunPhase(PlayerLoopPhase::Update);
  RunPhase(PlayerLoopPhase::LateUpdate);
  RunPhase(PlayerLoopPhase::EndOfFrame);

  if (Application::isQuitRequested()) detail::RunQuitNotices();
}

int PlayerLoop::fixedStepsLastFrame() { return State().fixedStepsLastFrame; }
bool PlayerLoop::isRunningFrame() { return State().runningFrame; }

// The source captures this, so the object must stay in place (copying is deleted) and the
// destructor has to uninstall it.
ManualClock::ManualClock(double startRealtime) : now_(startRealtime) {
  Time::SetRealtimeSource([this] { return now_; });
}

ManualClock::~ManualClock() { Time::SetRealtimeSource(nullptr); }

void ManualClock::Step(int frames, double delta) {
  for (int i = 0; i < frames; ++i) {
    // Moved before the frame, so hooks see a real time that already includes this frame's delta.
    now_ += delta;
    PlayerLoop::RunFrame(delta);
  }
}

namespace {

struct WaitSource {
  FrameWait::SourceId id;
  std::function<int()> handle;
  std::function<void()> serve, afterServing;
  bool removed = false;
};

struct WaitState {
  std::vector<std::shared_ptr<WaitSource>> sources;
  FrameWait::SourceId lastId = 0;
  bool serving = false;
};

WaitState& Waits() {
  static WaitState state;
  return state;
}

// An empty function is skipped, which is what makes afterServing optional.
void RunGuarded(const std::function<void()>& f) {
  if (!f) return;
  try {
    f();
  } catch (...) {
    Debug::LogException(std::current_exception());
  }
}

// Polls the sources for up to `timeoutNs` (0: only what is ready) and serves the readable
// ones. False when there was nothing to poll (the caller sleeps instead).
bool PollAndServe(std::int64_t timeoutNs) {
  // A copy: serving may add or remove sources.
  const auto sources = Waits().sources;
  // fds and owners run in parallel: entry i of both is the same source. The raw pointers stay
  // valid because the copied list holds the sources through the round.
  std::vector<pollfd> fds;
  std::vector<WaitSource*> owners;
  fds.reserve(sources.size());
  owners.reserve(sources.size());
  for (const auto& s : sources) {
    if (s->removed) continue;
    const int fd = s->handle ? s->handle() : -1;
    if (fd < 0) continue;
    fds.push_back(pollfd{fd, POLLIN, 0});
    owners.push_back(s.get());
  }
  if (fds.empty()) return false;
  // ppoll takes seconds and nanoseconds: 30 ms becomes 0 s and 30000000 ns.
  timespec ts{static_cast<time_t>(timeoutNs / 1000000000), static_cast<long>(timeoutNs % 1000000000)};
  const int ready = ppoll(fds.data(), fds.size(), &ts, nullptr);
  // After a signal the answer is true, so Until works out the time left and polls again; after
  // another error it is false and Until sleeps to the deadline.
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  bool served = false;
  Waits().serving = true;
  struct Done {
    ~Done() { Waits().serving = false; }
  } done;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // Errors and hang-ups count as readable, so the source's own read can discover them. A source
    // removed by an earlier one in this round is skipped.
    if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) == 0 || owners[i]->removed) continue;
    served = true;
    RunGuarded(owners[i]->serve);
  }
  if (served)
    for (const auto& s : sources)
      if (!s->removed) RunGuarded(s->afterServing);
  // Only invalid descriptors were flagged: nothing will clear them, so do not spin.
  if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

}  // namespace

FrameWait::SourceId FrameWait::AddSource(std::function<int()> handle, std::function<void()> serve,
                                         std::function<void()> afterServing) {
  auto& w = Waits();
  w.sources.push_back(std::make_shared<WaitSource>(
      WaitSource{++w.lastId, std::move(handle), std::move(serve), std::move(afterServing)}));
  return w.lastId;
}

void FrameWait::RemoveSource(SourceId id) {
  auto& list = Waits().sources;
  for (auto it = list.begin(); it != list.end(); ++it)
    if ((*it)->id == id) {
      (*it)->removed = true;
      list.erase(it);
      return;
    }
}

void FrameWait::Until(Clock::time_point deadline) {
  // Serving a source does not end the wait: each round polls again with the time that is left.
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    if (!PollAndServe(left)) {
      std::this_thread::sleep_until(deadline);
      return;
    }
  }
}

void FrameWait::ServeReady() { PollAndServe(0); }

bool FrameWait::isServing() { return Waits().serving; }

namespace {
using Clock = std::chrono::steady_clock;

// Runs frames until Quit or the deadline; returns the frames run.
int RunUntil(Clock::time_point deadline, bool bounded) {
  int frames = 0;
  auto last = Clock::now();
  while (!Application::isQuitRequested() && (!bounded || Clock::now() < deadline)) {
    int fps = Application::targetFrameRate();
    if (fps > 0) {
      // Counted from the start of the previous frame, so the frame's own work is part of the
      // interval: at 50 fps a frame that took 5 ms leaves 15 ms to wait. After a frame that
      // overran, Until returns at once.
      auto next = last + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
      // The wait ends at the deadline, yet one more frame still runs after it, with a shorter
      // delta.
      if (bounded && next > deadline) next = deadline;
      FrameWait::Until(next);
    }
    auto now = Clock::now();
    double delta = std::chrono::duration<double>(now - last).count();
    last = now;
    PlayerLoop::RunFrame(delta);
    ++frames;
  }
  return frames;
}
}  // namespace

int RealTimeRunner::Run() {
  // With bounded false the deadline is not looked at; only Quit ends the loop.
  RunUntil(Clock::time_point::max(), false);
  detail::RunQuitNotices();  // once, also when Quit came before the first frame
  return Application::exitCode();
}

int RealTimeRunner::RunFor(double seconds) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  return RunUntil(deadline, true);
}

}  // namespace corvend::engine
