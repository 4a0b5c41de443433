#pragma once
// What the player list needs of the orchestrator: the game-server record's lists and the
// watch on that record. The program joins this to its orchestrator SDK client (every
// answer is delivered on the main thread); the player list makes no call without one.
//
// Reservations (user ids allowed to join) are aged on a monotonic clock, so a change of
// the machine's wall clock neither withdraws nor keeps one.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvend::net {

// One update of the game-server record: its lists by name.
struct OrchestratorRecord {
  std::map<std::string, std::vector<std::string>> lists;
};

class IOrchestratorLists {
 public:
  // The values, or nullopt when the call failed (with the reason in `error`).
  struct Values {
    std::optional<std::vector<std::string>> values;
    std::string error;
  };
  virtual ~IOrchestratorLists() = default;
  // Each record update, for the life of the process.
  virtual void WatchGameServer(std::function<void(const OrchestratorRecord&)> onRecord) = 0;
  virtual void GetListValues(const std::string& list, std::function<void(Values)> done) = 0;
  // `done` gets whether the orchestrator answered with success.
  virtual void AppendListValue(const std::string& list, const std::string& value, std::function<void(bool)> done) = 0;
  virtual void DeleteListValue(const std::string& list, const std::string& value, std::function<void(bool)> done) = 0;
  virtual void ListContains(const std::string& list, const std::string& value, std::function<void(bool)> done) = 0;
};

// When each reservation was first seen.
class ReservationMap {
 public:
  using Clock = std::function<double()>;  // monotonic seconds
  static double SteadySeconds();

  explicit ReservationMap(Clock clock = &SteadySeconds) : clock_(std::move(clock)) {}
  // Records the values not yet seen (filler values, which begin with `fillPrefix`, never).
  void Record(const std::vector<std::string>& reservations);
  // The recorded ids at least `maxAgeSeconds` old whose user is not present.
  std::vector<std::string> Withdrawable(double maxAgeSeconds, const std::set<std::string>& presentUserIds) const;
  void Forget(const std::string& userId) { firstSeen_.erase(userId); }
  bool Contains(const std::string& userId) const { return firstSeen_.count(userId) != 0; }
  std::size_t size() const { return firstSeen_.size(); }

  static constexpr const char* kFillPrefix = "::";

 private:
  Clock clock_;
  std::map<std::string, double> firstSeen_;
};

}  // namespace corvend::net
