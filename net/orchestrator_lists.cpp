/*
 * Ages each reservation from the clock value at its first sighting and picks those old enough to
 * withdraw whose user is absent.
 */
#include "net/orchestrator_lists.h"

#include <chrono>

namespace corvend::net {

namespace {
bool IsFiller(const std::string& v) { return v.rfind(ReservationMap::kFillPrefix, 0) == 0; }
}  // namespace

double ReservationMap::SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ReservationMap::Record(const std::vector<std::string>& reservations) {
  const double now = clock_();
  for (const std::string& id : reservations)
    if (!IsFiller(id)) firstSeen_.try_emplace(id, now);  // the first sighting stays
}

std::vector<std::string> ReservationMap::Withdrawable(double maxAgeSeconds,
                                                      const std::set<std::string>& presentUserIds) const {
  const double now = clock_();
  std::vector<std::string> out;
  // The limit is inclusive: with a limit of 300, an id first seen at 0 qualifies at 300 but not at
  // 299. Ids come out in the map's sorted order.
  for (const auto& [id, seen] : firstSeen_)
    if (!IsFiller(id) && now - seen >= maxAgeSeconds && presentUserIds.count(id) == 0) out.push_back(id);
  return out;
}

}  // namespace corvend::net
