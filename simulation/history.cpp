/*
 * Gives the history templates their warning, time text, tick limit and clock, so that history.h
 * needs no engine or networking headers.
 */
#include "simulation/history.h"

#include <fmt/format.h>

#include "platform/engine/debug.h"
#include "platform/engine/time.h"
#include "platform/netfw/network_manager.h"

namespace corvend::simulation::detail {

void WarnDuplicateEntry(const std::string& key) {
  engine::Debug::LogWarning(
      "Attempted to add an entry to history that already exists. The new entry will be ignored. Time: " + key);
}

// The default text of a double: the shortest form that reads back the same.
std::string TimeText(double time) { return fmt::format("{}", time); }

int HistoryTickLimit(float maxSizeSec) {
  const float step = engine::Time::fixedUnscaledDeltaTime();
  if (!(step > 0)) return 0;
  const float ticks = std::ceil(maxSizeSec / step);
  // As a float the limit is 2147483648, so larger, infinite or NaN values are capped before a cast
  // that would be undefined.
  if (!std::isfinite(ticks) || ticks >= 2147483647.0f) return 2147483647;
  return static_cast<int>(ticks);
}

double NetworkTimeNow() { return netfw::NetworkTime::time(); }

}  // namespace corvend::simulation::detail
