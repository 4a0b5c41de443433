#pragma once
// The player loop: what one frame runs, and where other layers plug in.
//
// One frame, in order:
//   1. Time: frame time advances by the frame's delta (clamped to Time::maximumDeltaTime,
//      scaled by Time::timeScale); frameCount grows by one.
//   2. FrameBegin hooks: worker-thread log lines are delivered (order -100); networking
//      receive and the main-thread dispatch belong here.
//   3. Zero or more fixed steps, as many as the fixed-time accumulator has due (fixed
//      delta Time::fixedDeltaTime, 0.02 s by default). Each step runs the FixedUpdate
//      hooks with Time::inFixedTimeStep() true:
//        order -1000  pending Start calls
//        order     0  behaviours' FixedUpdate, in behaviour order
//        order   100  the physics step (kPhysicsStep), then its contact notices
//        order  1000  routines waiting for the next fixed step
//   4. Update hooks:
//        order -1000  pending Start calls (behaviours enabled since the last pass)
//        order     0  behaviours' Update, in behaviour order
//        order   100  routines: next frame, seconds (scaled and real), conditions,
//                     async operations, other routines
//   5. LateUpdate hooks:
//        order     0  behaviours' LateUpdate; networking sends after it (order 100)
//   6. EndOfFrame hooks:
//        order     0  routines waiting for the end of the frame
//        order   100  deferred destruction (Destroy), children and components included
//   7. When Application::Quit was called: behaviours' OnApplicationQuit, then
//      Application::quitting; the runner stops.
//
// The script host, the simulation manager and other managers are behaviours and run at
// order 0 of their phases in behaviour order (the order in which they started). Hooks of
// one phase run by ascending order, ties in the order added. A hook that throws is
// logged and the frame goes on. Hooks may be added or removed at any time; a hook added
// during a phase first runs the next time that phase runs.
//
// Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvend::engine {

enum class PlayerLoopPhase { FrameBegin = 0, FixedUpdate = 1, Update = 2, LateUpdate = 3, EndOfFrame = 4 };

struct PlayerLoopOrder {
  static constexpr int kDeliverLogs = -100;       // FrameBegin
  static constexpr int kPendingStarts = -1000;    // FixedUpdate, Update
  static constexpr int kBehaviours = 0;           // FixedUpdate, Update, LateUpdate
  static constexpr int kPhysicsStep = 100;        // FixedUpdate
  static constexpr int kFixedRoutines = 1000;     // FixedUpdate
  static constexpr int kRoutines = 100;           // Update
  static constexpr int kNetworkSend = 100;        // LateUpdate
  static constexpr int kEndOfFrameRoutines = 0;   // EndOfFrame
  static constexpr int kDeferredDestroy = 100;    // EndOfFrame
};

using PlayerLoopHookId = std::uint64_t;

class PlayerLoop {
 public:
  static PlayerLoopHookId AddHook(PlayerLoopPhase phase, int order, std::string name, std::function<void()> run);
  static bool RemoveHook(PlayerLoopHookId id);
  // Names of the hooks of a phase in run order (for diagnostics and tests).
  static std::vector<std::string> HookNames(PlayerLoopPhase phase);

  // Runs one frame whose real duration was unscaledDelta seconds.
  static void RunFrame(double unscaledDelta);
  static int fixedStepsLastFrame();
  static bool isRunningFrame();
  // Removes every hook added with engineHook false (tests and reloads).
  static void RemoveExternalHooks();

  // Engine-internal: hooks the engine itself installs survive RemoveExternalHooks.
  static PlayerLoopHookId AddEngineHook(PlayerLoopPhase phase, int order, std::string name, std::function<void()> run);
};

// Deterministic clock for tests and tools: frames of a chosen delta, with real time
// (Time::realtimeSinceStartup) advancing by the same amount. Installs itself as the
// real-time source while it lives.
class ManualClock {
 public:
  explicit ManualClock(double startRealtime = 0.0);
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void Step(int frames, double delta);
  void StepFrame(double delta) { Step(1, delta); }
  // Moves real time on without running a frame.
  void AdvanceRealtime(double seconds) { now_ += seconds; }
  double now() const { return now_; }

 private:
  double now_;
};

// The time between two frames. A real-time runner waits for its next frame here instead
// of sleeping: sources (a socket, an eventfd) are served as soon as they turn readable,
// so work that must not wait for a frame (a connection's login handshake) is done as it
// arrives. Without sources it is a plain sleep. Everything else stays in the frame: a
// source serves only what may run outside one and keeps the rest for the next frame.
// Main thread only.
class FrameWait {
 public:
  using SourceId = std::uint64_t;
  using Clock = std::chrono::steady_clock;
  // `handle` gives the source's file descriptor now (-1: none at the moment; asked on each
  // wait, so a transport may reopen its socket). `serve` runs when it is readable;
  // `afterServing` (optional) runs after every round in which any source was served (a
  // transport flushes there what the round queued, also for other sources' work).
  static SourceId AddSource(std::function<int()> handle, std::function<void()> serve,
                            std::function<void()> afterServing = {});
  static void RemoveSource(SourceId id);
  // Waits until `deadline`, serving sources as they turn readable.
  static void Until(Clock::time_point deadline);
  // One round: serves the sources readable now, without waiting (tests and tools).
  static void ServeReady();
  // True while sources are being served (the code they run is between frames).
  static bool isServing();
};

// Drives frames in real time at Application::targetFrameRate (unlimited when -1),
// measuring each frame's delta on the steady clock, until Application::Quit. Between
// frames it waits in FrameWait.
class RealTimeRunner {
 public:
  // Returns the exit code given to Application::Quit.
  int Run();
  // Runs for about this long (or until Quit); returns the frames run.
  int RunFor(double seconds);
};

}  // namespace corvend::engine
