/*
 * Holds the frame and fixed-step clocks in one TimeState, which FrameClock advances and the Time
 * getters read. A frame is one BeginFrame, then NextFixedStep until it returns false, with
 * SetInFixedStep switching the getters to fixed-step values around each step. Real time is
 * separate and comes from an installed source or the steady clock.
 */
#include "platform/engine/time.h"

#include <chrono>
#include <ctime>

namespace corvend::engine {
namespace {

// Fixed steps are due when fixed time is within this of frame time, so that frame deltas
// equal to the fixed delta give exactly one step despite rounding.
constexpr double kStepTolerance = 1e-6;

struct TimeState {
  double time = 0, unscaledTime = 0, fixedTime = 0, fixedUnscaledTime = 0;
  float deltaTime = 0, unscaledDeltaTime = 0;
  float fixedDeltaTime = Time::kDefaultFixedDeltaTime;
  float maximumDeltaTime = Time::kDefaultMaximumDeltaTime;
  float timeScale = 1.0f;
  int frameCount = 0;
  bool inFixedStep = false;
};

TimeState& State() {
  static TimeState state;
  return state;
}

// Kept outside TimeState, so the assignment in Time::Reset does not drop an installed source.
std::function<double()>& RealtimeSource() {
  static std::function<double()> source;
  return source;
}

double SteadySeconds() {
  // The origin is the first call, not the start of the process, so the count begins near 0 there.
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

double Time::timeAsDouble() { return State().inFixedStep ? State().fixedTime : State().time; }
double Time::unscaledTimeAsDouble() {
  return State().inFixedStep ? State().fixedUnscaledTime : State().unscaledTime;
}
float Time::deltaTime() { return State().inFixedStep ? State().fixedDeltaTime : State().deltaTime; }
float Time::unscaledDeltaTime() {
  return State().inFixedStep ? fixedUnscaledDeltaTime() : State().unscaledDeltaTime;
}
float Time::fixedDeltaTime() { return State().fixedDeltaTime; }
void Time::SetFixedDeltaTime(float seconds) {
  if (seconds > 0.0f) State().fixedDeltaTime = seconds;
}
float Time::fixedUnscaledDeltaTime() {
  const auto& s = State();
  // At scale 0.5 a 0.02 s step spans 0.04 s of unscaled time. At scale 0 the plain step is
  // returned to avoid dividing by zero.
  return s.timeScale > 0.0f ? s.fixedDeltaTime / s.timeScale : s.fixedDeltaTime;
}
double Time::fixedTimeAsDouble() { return State().fixedTime; }
double Time::fixedUnscaledTimeAsDouble() { return State().fixedUnscaledTime; }
float Time::timeScale() { return State().timeScale; }
void Time::SetTimeScale(float scale) { State().timeScale = scale > 0.0f ? scale : 0.0f; }
float Time::maximumDeltaTime() { return State().maximumDeltaTime; }
void Time::SetMaximumDeltaTime(float seconds) {
  if (seconds > 0.0f) State().maximumDeltaTime = seconds;
}
int Time::frameCount() { return State().frameCount; }
bool Time::inFixedTimeStep() { return State().inFixedStep; }

double Time::realtimeSinceStartupAsDouble() {
  auto& source = RealtimeSource();
  return source ? source() : SteadySeconds();
}

void Time::SetRealtimeSource(std::function<double()> source) { RealtimeSource() = std::move(source); }

void Time::Reset() { State() = TimeState{}; }

namespace detail {

void FrameClock::BeginFrame(double unscaledDelta) {
  auto& s = State();
  // Written as a negated comparison so that NaN becomes 0 along with negative values. Such a frame
  // is still counted.
  if (!(unscaledDelta > 0.0)) unscaledDelta = 0.0;
  s.frameCount += 1;
  s.unscaledDeltaTime = static_cast<float>(unscaledDelta);
  s.unscaledTime += unscaledDelta;
  // The limit applies to scaled time only. After a 1 s frame with the default limit and scale 0.5,
  // unscaledTime grows by 1 but time by about 0.167.
  double clamped = unscaledDelta < s.maximumDeltaTime ? unscaledDelta : static_cast<double>(s.maximumDeltaTime);
  double scaled = clamped * s.timeScale;
  s.deltaTime = static_cast<float>(scaled);
  s.time += scaled;
}

bool FrameClock::NextFixedStep() {
  auto& s = State();
  // With fixed time 0, frame time 0.05 and a 0.02 step, two steps are due; the third would end at
  // 0.06, so the remaining 0.01 waits for later frames.
  if (s.fixedTime + s.fixedDeltaTime > s.time + kStepTolerance) return false;
  s.fixedTime += s.fixedDeltaTime;
  s.fixedUnscaledTime += Time::fixedUnscaledDeltaTime();
  return true;
}

void FrameClock::SetInFixedStep(bool inStep) { State().inFixedStep = inStep; }

}  // namespace detail

std::string LocalTimeText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[64];
  // strftime returns 0 when the result does not fit and leaves the buffer unspecified, so building
  // the string from n gives an empty one.
  const std::size_t n = std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace corvend::engine
