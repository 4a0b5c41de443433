#pragma once
// What every client learns about the game server it joined: its server, game and
// organisation ids, networked with the bootstrap's scene object. Written by the server
// only; each setter marks its dirty bit when the value changes.

#include <cstdint>
#include <string>

#include "platform/netfw/network_identity.h"

namespace corvend::content {

class ServerContext final : public netfw::NetworkBehaviour {
  CORVEND_OBJECT(ServerContext)

 public:
  static constexpr std::uint64_t kServerIdBit = 1, kGameIdBit = 2, kOrganizationIdBit = 4;

  const std::string& serverId() const { return serverId_; }
  const std::string& gameId() const { return gameId_; }
  const std::string& organizationId() const { return organizationId_; }
  void SetServerId(const std::string& v) { SetSyncVar(serverId_, v, kServerIdBit); }
  void SetGameId(const std::string& v) { SetSyncVar(gameId_, v, kGameIdBit); }
  void SetOrganizationId(const std::string& v) { SetSyncVar(organizationId_, v, kOrganizationIdBit); }

  // Full state: the three strings in order. Change: the dirty mask (the framework writes
  // it), then each string whose bit is set, in bit order.
  void SerializeSyncVars(netfw::SyncWriter& s) override;
  void DeserializeSyncVars(netfw::SyncReader& s) override;

 private:
  std::string serverId_;
  std::string gameId_;
  std::string organizationId_;
};

void RegisterServerContext();

}  // namespace corvend::content
