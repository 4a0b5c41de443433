#pragma once
// CharacterNetworkedStateManager: the generic state manager closed over the character's
// system and records, with its five transport calls. Inputs and states go from the
// owning client to the server, states and diffs from the server to one named client
// (channel 1, unreliable); a full-state request goes from any client to the server
// (channel 0, reliable).

#include <span>

#include "platform/netfw/remote_calls.h"
#include "simulation/character/character_movement.h"
#include "simulation/character/character_records.h"
#include "simulation/networked_state_manager.h"

namespace corvend::simulation {

class CharacterNetworkedStateManager final
    : public CorvendNetworkedStateManager<CharacterMovement, CharacterSnapshotData, CharacterStateDiff,
                                          CharacterInputData> {
  CORVEND_OBJECT(CharacterNetworkedStateManager)

 public:
  CharacterNetworkedStateManager();

  void SendClientInputToServer(const InputPtr& input) override;
  void SendClientSnapshotToServer(const StatePtr& snapshot) override;
  void SendRequestFullSnapshotToServer() override;
  void SendServerSnapshotToClient(netfw::NetworkConnectionToClient& client, const StatePtr& snapshot) override;
  void SendServerDiffToClient(netfw::NetworkConnectionToClient& client, const DiffPtr& diff) override;
  // The call is written once and its bytes queued for each client.
  void SendServerSnapshotToClients(std::span<netfw::NetworkConnectionToClient* const> clients,
                                   const StatePtr& snapshot) override;
  void SendServerDiffToClients(std::span<netfw::NetworkConnectionToClient* const> clients,
                               const DiffPtr& diff) override;

  // Remote-call bodies.
  void CmdClientInputToServer(CharacterInputPtr input);
  void CmdClientSnapshotToServer(CharacterSnapshotPtr snapshot);
  void CmdClientRequestFullSnapshot(netfw::NetworkConnectionToClient* sender);
  void RpcServerSnapshotToClients(CharacterSnapshotPtr snapshot);
  void RpcSendServerDiffToClients(CharacterDiffPtr diff);

  // The five calls (and the record codecs), idempotent.
  static void RegisterRemoteCalls();

 private:
  netfw::PreparedCall prepared_;  // kept for its buffer
};

}  // namespace corvend::simulation
