#pragma once
// The player list's orchestrator interface over the process's SDK client: the record
// watch and the list calls, each answered on the main thread as the client delivers.

#include "net/orchestrator_lists.h"
#include "platform/agones/sdk_client.h"

namespace corvend::net {

class SdkOrchestratorLists final : public IOrchestratorLists {
 public:
  explicit SdkOrchestratorLists(agones::SdkClient& sdk) : sdk_(sdk) {}

  void WatchGameServer(std::function<void(const OrchestratorRecord&)> onRecord) override;
  void GetListValues(const std::string& list, std::function<void(Values)> done) override;
  void AppendListValue(const std::string& list, const std::string& value, std::function<void(bool)> done) override;
  void DeleteListValue(const std::string& list, const std::string& value, std::function<void(bool)> done) override;
  void ListContains(const std::string& list, const std::string& value, std::function<void(bool)> done) override;

  static OrchestratorRecord ToRecord(const agones::GameServer& record);

 private:
  agones::SdkClient& sdk_;
};

}  // namespace corvend::net
