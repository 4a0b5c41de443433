/*
 * Carries the character's inputs, states and diffs between client and server through five remote
 * calls held in one shared table. The constructor registers that table together with the record
 * codecs, so both exist before an instance can send. Outgoing methods drop null records; incoming
 * bodies check that the matching side is active and then raise an event for the listeners. Sends
 * to many clients share one prepared buffer per manager.
 */
#include "simulation/character/character_state_manager.h"

#include <fmt/format.h>

#include <mutex>

#include "platform/engine/debug.h"
#include "platform/netfw/remote_calls.h"

namespace corvend::simulation {

namespace {

using M = CharacterNetworkedStateManager;
constexpr const char* kType = "Code.Simulation.CharacterNetworkedStateManager";

// Ties each call name to the method that runs on arrival. The name is a separate string, so
// renaming a method does not rename its call.
struct Calls {
  netfw::Command<M, CharacterInputPtr> input{kType, "CmdClientInputToServer", &M::CmdClientInputToServer, false,
                                             netfw::Channel::Unreliable};
  netfw::Command<M, CharacterSnapshotPtr> state{kType, "CmdClientSnapshotToServer", &M::CmdClientSnapshotToServer,
                                                false, netfw::Channel::Unreliable};
  // Any client: observers receive diffs too and may need a full state.
  netfw::Command<M> fullStateRequest{kType, "CmdClientRequestFullSnapshot", &M::CmdClientRequestFullSnapshot, true,
                                     netfw::Channel::Reliable};
  netfw::TargetRpc<M, CharacterSnapshotPtr> serverState{kType, "RpcServerSnapshotToClients",
                                                        &M::RpcServerSnapshotToClients, netfw::Channel::Unreliable};
  netfw::TargetRpc<M, CharacterDiffPtr> serverDiff{kType, "RpcSendServerDiffToClients", &M::RpcSendServerDiffToClients,
                                                   netfw::Channel::Unreliable};
};

// A function-local static is built once, on first use, even if several threads arrive together.
const Calls& TheCalls() {
  static const Calls calls;
  return calls;
}

// Checks the receiving side: server for commands, client for target calls. A call on the wrong
// side is logged and must not reach the listeners.
bool Accepts(const M& m, bool toServer, const char* call) {
  if (toServer ? m.isServer() : m.isClient()) return true;
  engine::Debug::LogError(fmt::format("{} arrived where no {} is active; dropped", call, toServer ? "server" : "client"),
                          &m);
  return false;
}

}  // namespace

void CharacterNetworkedStateManager::RegisterRemoteCalls() {
  static std::once_flag once;
  // Runs for every constructed manager, but the work happens once per process. Calling TheCalls()
  // here builds the table before any message needs it.
  std::call_once(once, [] {
    RegisterCharacterRecordCodecs();
    TheCalls();
  });
}

CharacterNetworkedStateManager::CharacterNetworkedStateManager() { RegisterRemoteCalls(); }

void M::SendClientInputToServer(const InputPtr& input) {
  if (input) TheCalls().input.Send(*this, input);
}
void M::SendClientSnapshotToServer(const StatePtr& snapshot) {
  if (snapshot) TheCalls().state.Send(*this, snapshot);
}
void M::SendRequestFullSnapshotToServer() { TheCalls().fullStateRequest.Send(*this); }
void M::SendServerSnapshotToClient(netfw::NetworkConnectionToClient& client, const StatePtr& snapshot) {
  if (snapshot) TheCalls().serverState.Send(*this, &client, snapshot);
}
void M::SendServerDiffToClient(netfw::NetworkConnectionToClient& client, const DiffPtr& diff) {
  if (diff) TheCalls().serverDiff.Send(*this, &client, diff);
}

void M::SendServerSnapshotToClients(std::span<netfw::NetworkConnectionToClient* const> clients,
                                    const StatePtr& snapshot) {
  if (!snapshot || clients.empty()) return;
  // One Prepare serves all the clients: for 20 of them the record is written once and sent 20
  // times. If it fails, nobody is sent anything. The pointers in clients are dereferenced, so none
  // may be null.
  if (!TheCalls().serverState.Prepare(*this, prepared_, snapshot)) return;
  for (netfw::NetworkConnectionToClient* c : clients) TheCalls().serverState.SendPrepared(*c, prepared_);
}
void M::SendServerDiffToClients(std::span<netfw::NetworkConnectionToClient* const> clients, const DiffPtr& diff) {
  if (!diff || clients.empty()) return;
  // Reuses the buffer of the snapshot path, so each Prepare must be followed by its own sends
  // before the next one.
  if (!TheCalls().serverDiff.Prepare(*this, prepared_, diff)) return;
  for (netfw::NetworkConnectionToClient* c : clients) TheCalls().serverDiff.SendPrepared(*c, prepared_);
}

void M::CmdClientInputToServer(CharacterInputPtr input) {
  // Accepts runs first, so a misplaced call is logged even when its record is null; a null record
  // on the right side is dropped silently.
  if (Accepts(*this, true, "CmdClientInputToServer") && input) OnServerReceiveInput.Raise(input);
}
void M::CmdClientSnapshotToServer(CharacterSnapshotPtr snapshot) {
  if (Accepts(*this, true, "CmdClientSnapshotToServer") && snapshot) OnServerReceiveSnapshot.Raise(snapshot);
}
void M::CmdClientRequestFullSnapshot(netfw::NetworkConnectionToClient* sender) {
  if (!Accepts(*this, true, "CmdClientRequestFullSnapshot") || sender == nullptr) return;
  // Listeners get the connection's id, not the connection itself.
  OnServerReceiveFullSnapshotRequest.Raise(sender->connectionId());
}
void M::RpcServerSnapshotToClients(CharacterSnapshotPtr snapshot) {
  if (Accepts(*this, false, "RpcServerSnapshotToClients") && snapshot) OnClientReceiveSnapshot.Raise(snapshot);
}
void M::RpcSendServerDiffToClients(CharacterDiffPtr diff) {
  if (Accepts(*this, false, "RpcSendServerDiffToClients") && diff) OnClientReceiveDiff.Raise(diff);
}

}  // namespace corvend::simulation
