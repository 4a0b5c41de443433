#pragma once
// Remote calls on networked behaviours: commands (client to server), target calls
// (server to one client) and client calls (server to every ready observer).
//
// A call is registered by behaviour type and name; its id is a 16-bit hash of the full
// signature ("Type.Name(ArgType,...)"), and two signatures with one id fail
// registration (std::logic_error). The wire form is the object's netId (varuint32),
// the behaviour's index on it (byte), the call id (u16) and the arguments, which run to
// the end of the packet: a call message is always a packet of its own.
//
// Rules: a command runs on the server only, and, unless registered for any client,
// only when the sender owns the object (the body may take the sender's connection).
// A target call goes to the given connection, else the object's owner; with neither it
// is an error and nothing is sent. A client call reaches every ready observer,
// optionally not the owner. Calls that arrive on the wrong side are logged
// ("Command {0} called on client." / "TargetRPC {0} called on server.") and dropped.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <vector>

#include "platform/netfw/network_identity.h"
#include "platform/netfw/network_objects.h"

namespace corvend::netfw {

struct CommandMessage {
  static constexpr std::string_view kTypeName = "Corvend.Netfw.CommandMessage";
  std::uint32_t netId = 0;
  std::uint8_t componentIndex = 0;
  std::uint16_t functionHash = 0;
  std::vector<std::uint8_t> payload;
};
struct RpcMessage {
  static constexpr std::string_view kTypeName = "Corvend.Netfw.RpcMessage";
  std::uint32_t netId = 0;
  std::uint8_t componentIndex = 0;
  std::uint16_t functionHash = 0;
  std::vector<std::uint8_t> payload;
};

enum class RemoteCallKind { Command, TargetRpc, ClientRpc };

struct RemoteCall {
  std::uint16_t id = 0;
  RemoteCallKind kind = RemoteCallKind::Command;
  std::string name;       // "Type.Name"
  std::string signature;  // "Type.Name(ArgType,...)"
  bool requiresAuthority = true;
  // Commands and target calls may travel unreliably; client calls are reliable.
  Channel channel = Channel::Reliable;
  // Reads the arguments and calls the body; false when the behaviour is not of the
  // registered type.
  std::function<bool(NetworkBehaviour&, NetworkConnectionToClient*, NetworkReader&)> invoke;
};

namespace detail {
const RemoteCall& AddRemoteCall(RemoteCall call);
// Both ends are built alike, so the compiler's type name is stable between them.
template <class T>
std::string ArgName() {
  return typeid(std::decay_t<T>).name();
}
template <class... A>
std::string ArgList() {
  std::string s;
  ((s += (s.empty() ? "" : ","), s += ArgName<A>()), ...);
  return s;
}
template <class B, class... A, class F>
std::function<bool(NetworkBehaviour&, NetworkConnectionToClient*, NetworkReader&)> MakeInvoker(F call) {
  return [call](NetworkBehaviour& b, NetworkConnectionToClient* sender, NetworkReader& r) {
    auto* self = dynamic_cast<B*>(&b);
    if (!self) return false;
    // Braced init keeps the reads in argument order.
    std::tuple<std::decay_t<A>...> args{Read<std::decay_t<A>>(r)...};
    r.ExpectEnd("remote call arguments");
    std::apply([&](auto&... a) { call(*self, sender, a...); }, args);
    return true;
  };
}
void SendCommand(NetworkBehaviour& b, const RemoteCall& call, const NetworkWriter& args);
// A copy of `call` on another channel.
inline RemoteCall OnChannel(RemoteCall call, Channel channel) {
  call.channel = channel;
  return call;
}
void SendTargetRpc(NetworkBehaviour& b, const RemoteCall& call, NetworkConnection* target, const NetworkWriter& args);
struct PreparedCallAccess;
void SendClientRpc(NetworkBehaviour& b, const RemoteCall& call, bool includeOwner, const NetworkWriter& args);
}  // namespace detail

// The registered call with an id, or null.
const RemoteCall* FindRemoteCall(std::uint16_t id);
// Reset hook for tests: forgets calls registered after start-up.
void ResetRemoteCalls();

// A target call's message written once, for the same arguments to many connections:
// the very bytes Send queues for each. Reused, it keeps its buffer.
class PreparedCall {
 public:
  bool ready() const { return ready_; }
  std::span<const std::uint8_t> packet() const { return packet_; }

 private:
  friend struct detail::PreparedCallAccess;
  std::vector<std::uint8_t> packet_;
  Channel channel_ = Channel::Reliable;
  bool ready_ = false;
};

namespace detail {
struct PreparedCallAccess {
  // False (logged as Send logs it) where no server is active.
  static bool Prepare(NetworkBehaviour& b, const RemoteCall& call, const NetworkWriter& args, PreparedCall& out);
  static bool Send(NetworkConnection& target, const PreparedCall& call);
};
}  // namespace detail

// Registration handles; call Send* to make the call.
template <class B, class... A>
class Command {
 public:
  // anyClient: any client may call it (the body can take the sender's connection).
  Command(std::string_view typeName, std::string_view name, void (B::*body)(A...), bool anyClient = false,
          Channel channel = Channel::Reliable)
      : call_(&detail::AddRemoteCall(detail::OnChannel(
            Make(typeName, name, anyClient, [body](B& b, NetworkConnectionToClient*, auto&... a) { (b.*body)(a...); }),
            channel))) {}
  Command(std::string_view typeName, std::string_view name, void (B::*body)(NetworkConnectionToClient*, A...),
          bool anyClient = false, Channel channel = Channel::Reliable)
      : call_(&detail::AddRemoteCall(detail::OnChannel(
            Make(typeName, name, anyClient,
                 [body](B& b, NetworkConnectionToClient* sender, auto&... a) { (b.*body)(sender, a...); }),
            channel))) {}
  void Send(B& self, const A&... args) const {
    NetworkWriter w;
    (Write(w, args), ...);
    detail::SendCommand(self, *call_, w);
  }
  const RemoteCall& call() const { return *call_; }

 private:
  template <class F>
  static RemoteCall Make(std::string_view typeName, std::string_view name, bool anyClient, F f) {
    RemoteCall c;
    c.kind = RemoteCallKind::Command;
    c.name = std::string(typeName) + "." + std::string(name);
    c.signature = c.name + "(" + detail::ArgList<A...>() + ")";
    c.requiresAuthority = !anyClient;
    c.invoke = detail::MakeInvoker<B, A...>(std::move(f));
    return c;
  }
  const RemoteCall* call_;
};

template <class B, class... A>
class TargetRpc {
 public:
  TargetRpc(std::string_view typeName, std::string_view name, void (B::*body)(A...),
            Channel channel = Channel::Reliable) {
    RemoteCall c;
    c.kind = RemoteCallKind::TargetRpc;
    c.channel = channel;
    c.name = std::string(typeName) + "." + std::string(name);
    c.signature = c.name + "(" + detail::ArgList<A...>() + ")";
    c.invoke = detail::MakeInvoker<B, A...>([body](B& b, NetworkConnectionToClient*, auto&... a) { (b.*body)(a...); });
    call_ = &detail::AddRemoteCall(std::move(c));
  }
  // To `target`, else to the object's owner.
  void Send(B& self, NetworkConnection* target, const A&... args) const {
    NetworkWriter w;
    (Write(w, args), ...);
    detail::SendTargetRpc(self, *call_, target, w);
  }
  // Writes the call once into `out` (see PreparedCall); false where no server is active.
  bool Prepare(B& self, PreparedCall& out, const A&... args) const {
    auto w = NetworkWriterPool::Get();
    (Write(*w, args), ...);
    return detail::PreparedCallAccess::Prepare(self, *call_, *w, out);
  }
  // To `target`, exactly as Send with the prepared arguments; false when the connection
  // refuses it or `call` was not prepared.
  bool SendPrepared(NetworkConnection& target, const PreparedCall& call) const {
    return detail::PreparedCallAccess::Send(target, call);
  }
  const RemoteCall& call() const { return *call_; }

 private:
  const RemoteCall* call_;
};

template <class B, class... A>
class ClientRpc {
 public:
  ClientRpc(std::string_view typeName, std::string_view name, void (B::*body)(A...), bool includeOwner = true)
      : includeOwner_(includeOwner) {
    RemoteCall c;
    c.kind = RemoteCallKind::ClientRpc;
    c.name = std::string(typeName) + "." + std::string(name);
    c.signature = c.name + "(" + detail::ArgList<A...>() + ")";
    c.invoke = detail::MakeInvoker<B, A...>([body](B& b, NetworkConnectionToClient*, auto&... a) { (b.*body)(a...); });
    call_ = &detail::AddRemoteCall(std::move(c));
  }
  void Send(B& self, const A&... args) const {
    NetworkWriter w;
    (Write(w, args), ...);
    detail::SendClientRpc(self, *call_, includeOwner_, w);
  }
  const RemoteCall& call() const { return *call_; }

 private:
  bool includeOwner_;
  const RemoteCall* call_;
};

// Registers the call messages' codecs; idempotent.
void RegisterRemoteCallMessages();
// Installs the inbound handlers (the object tables call these).
void InstallServerCallHandlers(NetworkServerObjects& objects);
void InstallClientCallHandlers(NetworkClientObjects& objects);

}  // namespace corvend::netfw
