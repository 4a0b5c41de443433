#pragma once
// Frame and fixed-step time, advanced by the player loop. Inside a fixed step, time and
// deltaTime read as the fixed step's (fixedTime, fixedDeltaTime), as engine code expects.

#include <functional>
#include <string>

namespace corvend::engine {

class Time {
 public:
  static constexpr float kDefaultFixedDeltaTime = 0.02f;
  static constexpr float kDefaultMaximumDeltaTime = 1.0f / 3.0f;

  static float time() { return static_cast<float>(timeAsDouble()); }
  static double timeAsDouble();
  static float unscaledTime() { return static_cast<float>(unscaledTimeAsDouble()); }
  static double unscaledTimeAsDouble();
  static float deltaTime();
  static float unscaledDeltaTime();
  static float fixedDeltaTime();
  static void SetFixedDeltaTime(float seconds);  // ignored unless > 0
  static float fixedUnscaledDeltaTime();
  static float fixedTime() { return static_cast<float>(fixedTimeAsDouble()); }
  static double fixedTimeAsDouble();
  static float fixedUnscaledTime() { return static_cast<float>(fixedUnscaledTimeAsDouble()); }
  static double fixedUnscaledTimeAsDouble();
  static float timeScale();
  static void SetTimeScale(float scale);  // negative values are taken as 0
  // Upper bound of one frame's time advance, and so of the fixed steps per frame.
  static float maximumDeltaTime();
  static void SetMaximumDeltaTime(float seconds);
  static int frameCount();
  static bool inFixedTimeStep();
  static float realtimeSinceStartup() { return static_cast<float>(realtimeSinceStartupAsDouble()); }
  static double realtimeSinceStartupAsDouble();

  // Where real time comes from: the process's steady clock by default; the manual clock
  // of tests installs its own. nullptr restores the default.
  static void SetRealtimeSource(std::function<double()> source);
  // Start-up hook: back to the values of a fresh process (the real-time source is kept).
  static void Reset();
};

// The wall clock's local time now, formatted by strftime (at most 63 characters).
std::string LocalTimeText(const char* format);

namespace detail {
// Owned by the player loop: advance the frame clock, then each due fixed step.
struct FrameClock {
  // Advances frame time by unscaledDelta seconds (clamped to maximumDeltaTime, scaled).
  static void BeginFrame(double unscaledDelta);
  // True (and fixed time advanced) while another fixed step is due this frame.
  static bool NextFixedStep();
  static void SetInFixedStep(bool inStep);
};
}  // namespace detail

}  // namespace corvend::engine
