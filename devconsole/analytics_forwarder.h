#pragma once

// Sends the analytics recorder's buffered errors to the analytics service every 10 to
// 15 s of game time, as a server batch on the game server and a client batch elsewhere.
// One pending call at a time; while a send is in flight the buffer is left to fill (its
// completion may come on another thread, so the in-flight mark is atomic).

#include <atomic>
#include <memory>
#include <optional>

#include "devconsole/diagnostics_hooks.h"
#include "platform/engine/component.h"

namespace corvend::devconsole {

class AnalyticsForwarder final : public engine::Behaviour {
  CORVEND_OBJECT(AnalyticsForwarder)

 public:
  static constexpr const char* kFailedToSend = "corvend-analytics-forwarder - Failed to send error analytics: ";
  // The player version the client batch names.
  static constexpr const char* kPlayerVersion = "16";

  float minInterval = 10;
  float maxInterval = 15;
  bool isScheduled = false;
  // Shared with the completion handler, which may outlive the forwarder.
  const std::shared_ptr<std::atomic<bool>> isAlreadySending = std::make_shared<std::atomic<bool>>(false);

  void Start() override;
  void ScheduleNextAction();
  void SendMessages();
  // The wait drawn by the last ScheduleNextAction (seconds).
  float lastWait() const { return lastWait_; }

  // The active packages of a game: every package but the game itself, in list order.
  static std::vector<ActivePackage> ActivePackages(const AnalyticsGame& game);

 private:
  void Send(AnalyticsBatch batch, bool server);
  engine::Routine WaitThenSend(float seconds);
  float lastWait_ = 0;
};

}  // namespace corvend::devconsole
