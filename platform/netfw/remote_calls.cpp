/*
 * Carries method calls between server and clients as messages holding a netId, a component index,
 * a function id and the argument bytes. AddRemoteCall stores each call in a process-wide table
 * under an id derived from its signature, so both ends must register the same signature to agree
 * on the id. The send functions check the local role, build a message and pass it to a connection.
 * On arrival, the handlers set up by the two Install functions look up the id, find the behaviour
 * and run the call through Invoke.
 */
#include "platform/netfw/remote_calls.h"

#include <fmt/format.h>

#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"

namespace corvend::netfw {

using engine::Debug;
using engine::EngineObject;

namespace {
// A deque keeps its elements in place when it grows at the end. The pointers in ById() and the
// references AddRemoteCall returns depend on that, so a vector would not do here.
std::deque<RemoteCall>& Calls() {
  static std::deque<RemoteCall> calls;
  return calls;
}
std::map<std::uint16_t, const RemoteCall*>& ById() {
  static std::map<std::uint16_t, const RemoteCall*> byId;
  return byId;
}
const char* KindName(RemoteCallKind k) {
  switch (k) {
    case RemoteCallKind::Command: return "Command";
    case RemoteCallKind::TargetRpc: return "TargetRPC";
    case RemoteCallKind::ClientRpc: return "ClientRpc";
  }
  return "?";
}

// The arguments run to the end of the packet: a transport delivers each message whole
// and alone, so a length would repeat what the packet already says.
void WriteCallFields(NetworkWriter& w, std::uint32_t netId, std::uint8_t componentIndex, std::uint16_t functionHash,
                     std::span<const std::uint8_t> payload) {
  // ReadCall takes the fields back in this order. PreparedCallAccess::Prepare also writes through
  // here, so a layout change covers both ways of sending but needs ReadCall changed with it.
  w.WriteVarUInt32(netId);
  w.WriteByte(componentIndex);
  w.WriteUInt16(functionHash);
  w.WriteBytes(payload.data(), payload.size());
}
template <class M>
void WriteCall(NetworkWriter& w, const M& m) {
  WriteCallFields(w, m.netId, m.componentIndex, m.functionHash, m.payload);
}
template <class M>
M ReadCall(NetworkReader& r) {
  M m;
  m.netId = r.ReadVarUInt32();
  m.componentIndex = r.ReadByte();
  m.functionHash = r.ReadUInt16();
  // With nothing left to read the payload is empty, as for a call without arguments. The bytes are
  // copied, so the message does not depend on the reader's buffer.
  const auto payload = r.ReadSpan(r.remaining(), "Byte[]");
  m.payload.assign(payload.begin(), payload.end());
  return m;
}

// The behaviour a call is for, or null (logged).
NetworkBehaviour* Target(NetworkIdentity* id, std::uint32_t netId, std::uint8_t index, const RemoteCall& call) {
  if (!EngineObject::IsAlive(id)) {
    Debug::LogWarning(fmt::format("{} {} for unknown netId {}; dropped", KindName(call.kind), call.name, netId));
    return nullptr;
  }
  const auto& list = id->behaviours();
  // The index comes from the packet, so the range test has to run before list[index]. With two
  // behaviours, 0 and 1 pass and 2 is dropped.
  if (index >= list.size() || !EngineObject::IsAlive(list[index])) {
    Debug::LogWarning(fmt::format("{} {} for behaviour {} of netId {}, which has {}; dropped", KindName(call.kind),
                                  call.name, index, netId, list.size()));
    return nullptr;
  }
  return list[index];
}

void Invoke(const RemoteCall& call, NetworkBehaviour& b, NetworkConnectionToClient* sender,
            std::span<const std::uint8_t> payload) {
  NetworkReader r(payload);
  // Left unset because both catch blocks leave the function; past them it has been assigned.
  bool matched;
  try {
    matched = call.invoke(b, sender, r);
  } catch (const NetworkReadError&) {
    throw;  // unreadable: the dispatcher drops it (and a client sender with it)
  } catch (const std::exception& e) {
    // An exception from the called method ends here, so it costs this one call and does not reach
    // the dispatcher.
    Debug::LogError(fmt::format("{} {} failed: {}", KindName(call.kind), call.name, e.what()));
    return;
  }
  if (!matched)
    Debug::LogWarning(fmt::format("{} {} is not a call of {}; dropped", KindName(call.kind), call.name, b.ToString()));
}

template <class M>
M Build(NetworkBehaviour& b, const RemoteCall& call, const NetworkWriter& args) {
  M m;
  m.netId = b.netId();
  // The index travels as one byte, so a behaviour has to sit at index 0 to 255 to be addressed.
  m.componentIndex = static_cast<std::uint8_t>(b.componentIndex());
  m.functionHash = call.id;
  m.payload.assign(args.data().begin(), args.data().end());
  return m;
}
}  // namespace

const RemoteCall& detail::AddRemoteCall(RemoteCall call) {
  // The id has 16 bits, so two different signatures can share one. That case throws below, while
  // registering the same signature again returns the entry already stored.
  call.id = StableMessageId(call.signature);
  auto& byId = ById();
  auto it = byId.find(call.id);
  if (it != byId.end()) {
    if (it->second->signature == call.signature) return *it->second;  // the same call again
    throw std::logic_error(
        fmt::format("remote call id {} of {} collides with {}", call.id, call.signature, it->second->signature));
  }
  Calls().push_back(std::move(call));
  // Read from the stored element, since call has been moved from by now.
  byId[Calls().back().id] = &Calls().back();
  return Calls().back();
}

const RemoteCall* FindRemoteCall(std::uint16_t id) {
  auto it = ById().find(id);
  return it == ById().end() ? nullptr : it->second;
}

void ResetRemoteCalls() {
  // Calls are held by handles with static lifetime; forgetting them would leave those
  // dangling, so only the id index is rebuilt.
  ById().clear();
  // AddRemoteCall stores a call only if its id was free, so this loop overwrites nothing.
  for (auto& c : Calls()) ById()[c.id] = &c;
}

void RegisterRemoteCallMessages() {
  static std::once_flag once;
  // Both Install functions come through here, so a process that is server and client at once still
  // registers the messages once.
  std::call_once(once, [] {
    RegisterFrameworkMessages();
    RegisterMessage<CommandMessage>(&WriteCall<CommandMessage>, &ReadCall<CommandMessage>);
    RegisterMessage<RpcMessage>(&WriteCall<RpcMessage>, &ReadCall<RpcMessage>);
  });
}

// --- sending ---

void detail::SendCommand(NetworkBehaviour& b, const RemoteCall& call, const NetworkWriter& args) {
  NetworkIdentity* id = b.netIdentity();
  // Stays null without an identity, and the next test then reports both cases with one error.
  NetworkClientObjects* client = id ? id->clientObjects() : nullptr;
  if (!id || !id->isClient() || !client) {
    Debug::LogError(fmt::format("Command {} called on server without an active client.", call.name));
    return;
  }
  // The server's handler tests ownership again, by comparing the object's connection with the
  // sender.
  if (call.requiresAuthority && !id->isOwned()) {
    Debug::LogWarning(fmt::format("Command {} called on {} without authority.", call.name, b.ToString()));
    return;
  }
  if (!client->client().ready()) {
    Debug::LogWarning(fmt::format("Command {} sent while not ready; dropped", call.name));
    return;
  }
  client->client().Send(Build<CommandMessage>(b, call, args), call.channel);
}

void detail::SendTargetRpc(NetworkBehaviour& b, const RemoteCall& call, NetworkConnection* target,
                           const NetworkWriter& args) {
  NetworkIdentity* id = b.netIdentity();
  if (!id || !id->isServer()) {
    Debug::LogError(fmt::format("TargetRPC {} was called when the server was not active.", call.name));
    return;
  }
  // A connection passed in wins over the owner; the owner is used when target is null. With
  // neither, the call is logged and not sent.
  if (!target) target = id->connectionToClient();
  if (!target) {
    Debug::LogError(fmt::format("TargetRPC {} was given a null connection, make sure the object {} has an owner or you "
                                "pass in the target connection",
                                call.name, id->sceneObject()->name()));
    return;
  }
  target->Send(Build<RpcMessage>(b, call, args), call.channel);
}

bool detail::PreparedCallAccess::Prepare(NetworkBehaviour& b, const RemoteCall& call, const NetworkWriter& args,
                                         PreparedCall& out) {
  // Cleared first, so that an out reused after an earlier success cannot send its old packet if
  // this attempt fails.
  out.ready_ = false;
  NetworkIdentity* id = b.netIdentity();
  if (!id || !id->isServer()) {
    Debug::LogError(fmt::format("TargetRPC {} was called when the server was not active.", call.name));
    return false;
  }
  // As WriteMessage writes the RpcMessage Build would make, without copying the payload.
  auto w = NetworkWriterPool::Get();
  // The message id leads the packet and the call fields follow, because SendRaw gets finished
  // bytes.
  w->WriteUInt16(MessageId<RpcMessage>());
  WriteCallFields(*w, b.netId(), static_cast<std::uint8_t>(b.componentIndex()), call.id, args.data());
  // Copied out, so the prepared call can be sent many times after the pooled writer is gone.
  out.packet_.assign(w->data().begin(), w->data().end());
  out.channel_ = call.channel;
  out.ready_ = true;
  return true;
}

bool detail::PreparedCallAccess::Send(NetworkConnection& target, const PreparedCall& call) {
  // If the last Prepare failed, this returns false without touching target.
  return call.ready_ && target.SendRaw(call.packet_, call.channel_, MessageId<RpcMessage>());
}

void detail::SendClientRpc(NetworkBehaviour& b, const RemoteCall& call, bool includeOwner, const NetworkWriter& args) {
  NetworkIdentity* id = b.netIdentity();
  NetworkServerObjects* server = id ? id->serverObjects() : nullptr;
  if (!id || !id->isServer() || !server) {
    Debug::LogError(fmt::format("ClientRpc {} called on un-spawned object or without an active server.", call.name));
    return;
  }
  // Built once and reused for each connection in the loop.
  RpcMessage m = Build<RpcMessage>(b, call, args);
  for (auto& [cid, c] : server->server().connections()) {
    if (!c->isReady()) continue;
    // With three ready connections, one of them the owner, includeOwner false gives two sends. An
    // object without an owner matches no connection, so nobody is left out.
    if (!includeOwner && c.get() == id->connectionToClient()) continue;
    c->Send(m);
  }
}

// --- receiving ---

void InstallServerCallHandlers(NetworkServerObjects& objects) {
  RegisterRemoteCallMessages();
  // The handler keeps this pointer, so objects must outlive the handler's registration.
  NetworkServerObjects* so = &objects;
  objects.server().RegisterHandler<CommandMessage>([so](NetworkConnectionToClient& conn, const CommandMessage& m) {
    const RemoteCall* call = FindRemoteCall(m.functionHash);
    if (!call) {
      Debug::LogWarning(fmt::format("unknown remote call id {} from {}; dropped", m.functionHash, conn.ToString()));
      return;
    }
    // The function id is independent of the message type, so a CommandMessage can name a call of
    // another kind. Those are refused before any object is looked up.
    if (call->kind == RemoteCallKind::TargetRpc) {
      Debug::LogWarning(fmt::format("TargetRPC {} called on server.", call->name));
      return;
    }
    if (call->kind != RemoteCallKind::Command) {
      Debug::LogWarning(fmt::format("ClientRpc {} called on server.", call->name));
      return;
    }
    NetworkBehaviour* b = Target(so->Find(m.netId), m.netId, m.componentIndex, *call);
    if (!b) return;
    if (!conn.isReady()) {
      Debug::LogWarning(fmt::format("Command {} from {}, which is not ready; dropped", call->name, conn.ToString()));
      return;
    }
    // An object without an owner has no connection to match, so it refuses each Command that
    // requires authority.
    if (call->requiresAuthority && b->connectionToClient() != &conn) {
      Debug::LogWarning(fmt::format("Command {} from {} for {}, which it does not own; dropped", call->name,
                                    conn.ToString(), b->ToString()));
      return;
    }
    // The sender is the connection the message arrived on, not something read from the packet.
    Invoke(*call, *b, &conn, m.payload);
  });
  // Calls meant for clients that reach the server are refused by name.
  objects.server().RegisterHandler<RpcMessage>([](NetworkConnectionToClient&, const RpcMessage& m) {
    const RemoteCall* call = FindRemoteCall(m.functionHash);
    // An unknown id is passed over without a log line here, unlike in the Command handler.
    if (!call) return;
    Debug::LogWarning(fmt::format("{} {} called on server.", KindName(call->kind), call->name));
  });
}

void InstallClientCallHandlers(NetworkClientObjects& objects) {
  RegisterRemoteCallMessages();
  NetworkClientObjects* co = &objects;
  objects.client().RegisterHandler<RpcMessage>([co](NetworkConnectionToServer&, const RpcMessage& m) {
    const RemoteCall* call = FindRemoteCall(m.functionHash);
    if (!call) {
      Debug::LogWarning(fmt::format("unknown remote call id {}; dropped", m.functionHash));
      return;
    }
    if (call->kind == RemoteCallKind::Command) {
      Debug::LogWarning(fmt::format("Command {} called on client.", call->name));
      return;
    }
    NetworkBehaviour* b = Target(co->Find(m.netId), m.netId, m.componentIndex, *call);
    if (!b) return;
    // There is no client connection on this side, so the called method gets a null sender.
    Invoke(*call, *b, nullptr, m.payload);
  });
  // The mirror of the server's RpcMessage handler: it logs the call's name and runs nothing.
  objects.client().RegisterHandler<CommandMessage>([](NetworkConnectionToServer&, const CommandMessage& m) {
    const RemoteCall* call = FindRemoteCall(m.functionHash);
    if (!call) return;
    Debug::LogWarning(fmt::format("{} {} called on client.", KindName(call->kind), call->name));
  });
}

}  // namespace corvend::netfw
