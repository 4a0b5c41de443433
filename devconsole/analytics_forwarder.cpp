/*
 * Runs a repeating cycle that drains the error buffer: Start schedules a wait, the routine then
 * calls SendMessages, and that schedules the next wait even after a failed send. SendMessages
 * takes the buffered errors, describes the game and passes the batch to a hook. isScheduled keeps
 * one wait pending, while isAlreadySending, shared with the reply handler, keeps a second batch
 * from starting before the first is answered.
 */
#include "devconsole/analytics_forwarder.h"

#include <cmath>
#include <random>
#include <stdexcept>

#include "core/run_core.h"
#include "platform/engine/debug.h"
#include "platform/engine/routine.h"

namespace corvend::devconsole {

using engine::Debug;

void AnalyticsForwarder::Start() { ScheduleNextAction(); }

void AnalyticsForwarder::ScheduleNextAction() {
  if (isScheduled) return;
  isScheduled = true;
  static thread_local std::mt19937 random{std::random_device{}()};
  // The limits may be set in either order. With 10 and 15 the draw runs up to the next float above
  // 15, and the min below brings it back to at most 15.
  const float low = std::min(minInterval, maxInterval), high = std::max(minInterval, maxInterval);
  // Both ends may be drawn.
  std::uniform_real_distribution<float> wait(low, std::nextafter(high, high + 1.0f));
  lastWait_ = std::min(wait(random), high);
  StartRoutine(WaitThenSend(lastWait_));
}

engine::Routine AnalyticsForwarder::WaitThenSend(float seconds) {
  co_await engine::WaitForSeconds(seconds);
  SendMessages();
}

std::vector<ActivePackage> AnalyticsForwarder::ActivePackages(const AnalyticsGame& game) {
  std::vector<ActivePackage> out;
  for (const AnalyticsGame::Package& p : game.packages)
    if (!p.game) out.push_back({p.id, p.publishVersionNumber});
  return out;
}

void AnalyticsForwarder::SendMessages() {
  // Cleared first, or the ScheduleNextAction at the end would return at its guard and the cycle
  // would stop.
  isScheduled = false;
  try {
    // Both checks come before GetAndClearErrors, which empties the buffer; during a send the
    // errors stay buffered.
    if (AnalyticsRecorder::hasGame() && !*isAlreadySending) {
      std::optional<std::vector<AnalyticsErrorReport>> errors = AnalyticsRecorder::GetAndClearErrors();
      if (errors && !errors->empty()) {
        if (!DiagnosticsHooks::describeGame) throw std::runtime_error("no reader of the start-up configuration");
        const std::optional<AnalyticsGame> game = DiagnosticsHooks::describeGame(AnalyticsRecorder::startupConfig());
        if (!game) throw std::runtime_error("the stored start-up configuration is of an unknown kind");
        AnalyticsBatch batch;
        batch.activePackages = ActivePackages(*game);
        batch.errors = std::move(*errors);
        const bool server = core::RunCore::IsServer();
        if (server) {
          batch.gameVersionId = game->gameAssetVersion;
          batch.playerVersionId = DiagnosticsHooks::versionHash ? DiagnosticsHooks::versionHash() : "unknown";
        } else {
          batch.gameId = game->gameBundleId;
          batch.gameVersionId = game->gamePublishVersion;
          batch.serverId = DiagnosticsHooks::serverId ? DiagnosticsHooks::serverId() : std::string();
          batch.playerVersionId = kPlayerVersion;
        }
        Send(std::move(batch), server);
      }
    }
  } catch (const std::exception& e) {
    // Failures end here as a warning, so the next wait is still scheduled.
    Debug::LogWarning(std::string(kFailedToSend) + e.what());
  }
  ScheduleNextAction();
}

void AnalyticsForwarder::Send(AnalyticsBatch batch, bool server) {
  if (!DiagnosticsHooks::sendAnalytics) throw std::runtime_error("no analytics client in this process");
  *isAlreadySending = true;
  // The forwarder may be gone when the reply comes: the handler holds only its mark.
  std::shared_ptr<std::atomic<bool>> sending = isAlreadySending;
  try {
    DiagnosticsHooks::sendAnalytics(batch, server, [sending](const ServiceReply& reply) {
      *sending = false;
      if (!reply.success) Debug::LogWarning(std::string(kFailedToSend) + reply.error);
    });
  } catch (...) {
    *isAlreadySending = false;
    // The mark is cleared before the exception goes on to SendMessages; left set, it would block
    // later batches.
    throw;
  }
}

}  // namespace corvend::devconsole
