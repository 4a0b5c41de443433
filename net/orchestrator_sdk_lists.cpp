/*
 * Adapts the SDK client's calls to the player list's interface, turning its result objects into
 * plain values. Appends, deletes and membership questions share one conversion to a bool, while a
 * list read keeps its error text for the log. Each callback is moved into the one handed to the
 * client, so it lives as long as the client holds it.
 */
#include "net/orchestrator_sdk_lists.h"

#include <utility>

namespace corvend::net {

namespace {

// A fault and a refusal both answer false: the player list treats either as "no".
agones::Done<bool> Succeeded(std::function<void(bool)> done) {
  // An empty callback is allowed; the answer is then dropped.
  return [done = std::move(done)](const agones::Result<bool>& r) {
    if (done) done(!r.faulted() && r.value);
  };
}

}  // namespace

// Copies just the values of each list, so the result does not depend on the SDK's record staying
// alive.
OrchestratorRecord SdkOrchestratorLists::ToRecord(const agones::GameServer& record) {
  OrchestratorRecord out;
  for (const auto& [name, list] : record.status.lists) out.lists[name] = list.values;
  return out;
}

void SdkOrchestratorLists::WatchGameServer(std::function<void(const OrchestratorRecord&)> onRecord) {
  sdk_.WatchGameServer([onRecord = std::move(onRecord)](const agones::GameServer& record) {
    if (onRecord) onRecord(ToRecord(record));
  });
}

void SdkOrchestratorLists::GetListValues(const std::string& list, std::function<void(Values)> done) {
  sdk_.GetListValues(list, [done = std::move(done)](const agones::Result<std::vector<std::string>>& r) {
    if (!done) return;
    Values v;
    // On a fault the values stay nullopt, which is how a reader tells a failed call from an empty
    // list.
    if (r.faulted()) {
      v.error = r.error;
    } else {
      v.values = r.value;
    }
    done(std::move(v));
  });
}

void SdkOrchestratorLists::AppendListValue(const std::string& list, const std::string& value,
                                           std::function<void(bool)> done) {
  sdk_.AppendListValue(list, value, Succeeded(std::move(done)));
}

void SdkOrchestratorLists::DeleteListValue(const std::string& list, const std::string& value,
                                           std::function<void(bool)> done) {
  sdk_.DeleteListValue(list, value, Succeeded(std::move(done)));
}

void SdkOrchestratorLists::ListContains(const std::string& list, const std::string& value,
                                        std::function<void(bool)> done) {
  sdk_.ListContains(list, value, Succeeded(std::move(done)));
}

}  // namespace corvend::net
