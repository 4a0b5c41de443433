/*
 * Runs both ends of a network link: a server and a client each wrap a transport, turn its
 * callbacks into connection state and dispatch packets to handlers by message id. Player-loop
 * hooks receive at the start of a frame and flush in late update. Between frames the transport is
 * still polled, but just handshake messages are handled at once; other packets, disconnects and
 * event raises are queued, and the next Receive drains them before it polls again. In host mode,
 * client and server share the process and swap packets through in-memory inboxes. Connections end
 * in NetworkServer::Remove or NetworkClient::Teardown, which close them before listeners are told.
 */
#include "platform/netfw/network.h"

#include <fmt/format.h>

#include <limits>

#include "platform/engine/debug.h"
#include "platform/engine/startup_hooks.h"
#include "platform/object/type.h"  // TypeOf for the connection types
#include "platform/engine/time.h"

namespace corvend::netfw {

using engine::Debug;
using engine::PlayerLoop;
using engine::PlayerLoopOrder;
using engine::PlayerLoopPhase;

namespace {
int g_nextConnectionId = kFirstConnectionId;

// Brings the process-wide state back to its starting point, so that connection ids begin again at
// kFirstConnectionId.
void ResetNetworkState() {
  ResetConnectionIds();
  ResetMemoryTransports();
  NetworkWriterPool::Reset();
}
const engine::StartupHook kReset{engine::StartupPhase::SubsystemRegistration, "Netfw.Reset", &ResetNetworkState};
// The constructors of server and client register the same codecs again, which is harmless because
// the registration is idempotent.
const engine::StartupHook kCodecs{engine::StartupPhase::SubsystemRegistration, "Netfw.RegisterCodecs",
                                  &RegisterFrameworkMessages};
}  // namespace

// Hands out the current value and then steps, so the first id after a reset is kFirstConnectionId
// itself. The host's local connection takes no number from here; it uses kLocalConnectionId.
int NextConnectionId() { return g_nextConnectionId++; }
void ResetConnectionIds() { g_nextConnectionId = kFirstConnectionId; }

// Counts from this process's start, so readings from two machines cannot be compared directly. The
// client's offset_ bridges that gap.
double NetworkLocalTime() { return engine::Time::realtimeSinceStartupAsDouble(); }

std::string NetworkConnection::ToString() const {
  return fmt::format("connection({})", connectionId_);
}

// --- connections ---

bool NetworkConnectionToClient::SendRaw(std::span<const std::uint8_t> packet, Channel channel, std::uint16_t id) {
  // A closed connection, or one with no server behind it, drops the packet and reports false.
  if (!isOpen() || !server_) return false;
  return server_->SendFromConnection(*this, packet, channel, id);
}
void NetworkConnectionToClient::Disconnect() {
  // For a remote client this asks the transport to end the link. The connection stays in the
  // server's map until the transport reports the disconnect.
  if (isOpen() && server_) server_->DisconnectConnection(*this);
}

bool NetworkConnectionToServer::SendRaw(std::span<const std::uint8_t> packet, Channel channel, std::uint16_t) {
  if (!isOpen() || !client_) return false;
  return client_->SendFromConnection(packet, channel);
}
void NetworkConnectionToServer::Disconnect() {
  if (isOpen() && client_) client_->Disconnect();
}

bool LocalConnectionToClient::SendRaw(std::span<const std::uint8_t> packet, Channel, std::uint16_t id) {
  if (!isOpen() || !client_) return false;
  // Local packets bypass NetworkServer::SendFromConnection, so the rule that a scene message ends
  // the ready state has to be repeated here.
  if (id == MessageId<SceneMessage>()) SetReady(false);
  // The span does not own its bytes and the packet waits until the client's next Receive, so it is
  // copied. True therefore means queued, not handled.
  client_->DeliverLocal({packet.begin(), packet.end()});
  return true;
}
void LocalConnectionToClient::Disconnect() {
  if (isOpen() && server_) server_->DisconnectConnection(*this);
}

bool LocalConnectionToServer::SendRaw(std::span<const std::uint8_t> packet, Channel, std::uint16_t) {
  if (!isOpen() || !server_) return false;
  server_->DeliverLocal({packet.begin(), packet.end()});
  return true;
}
void LocalConnectionToServer::Disconnect() {
  if (isOpen() && client_) client_->Disconnect();
}

// --- authenticator ---

void NetworkAuthenticator::ServerAccept(NetworkConnectionToClient& conn) {
  // AcceptAuthenticated ignores a connection that has closed or was accepted before, so a late or
  // repeated verdict does no harm.
  if (server) server->AcceptAuthenticated(conn);
}
// Rejecting sends no message of its own; the client just sees the link end.
void NetworkAuthenticator::ServerReject(NetworkConnectionToClient& conn) { conn.Disconnect(); }
void NetworkAuthenticator::ClientAccept() {
  if (client) client->AcceptAuthenticated();
}
void NetworkAuthenticator::ClientReject() {
  if (client) client->Disconnect();
}

// --- dispatch ---

detail::DispatchResult detail::Dispatch(const std::map<std::uint16_t, HandlerEntry>& handlers,
                                        NetworkConnection& conn, std::span<const std::uint8_t> packet,
                                        std::string* why, std::uint16_t* idOut) {
  // The reader is shared with the handler: after the id is taken it stands at the first byte of
  // the body.
  NetworkReader r(packet);
  std::uint16_t id;
  // If not even the id can be read, idOut is left untouched, so callers must initialise it.
  try {
    id = r.ReadUInt16();
  } catch (const NetworkReadError& e) {
    *why = e.what();
    return DispatchResult::Unreadable;
  }
  *idOut = id;
  auto it = handlers.find(id);
  if (it == handlers.end()) return DispatchResult::Unknown;
  // Checked before the body is decoded, so a peer that has not authenticated cannot reach the
  // handler. Here why carries just the message name.
  if (it->second.requireAuthentication && !conn.isAuthenticated()) {
    *why = it->second.name;
    return DispatchResult::Unauthenticated;
  }
  // A body that cannot be read counts as Unreadable, for which the server disconnects the peer.
  // Other standard exceptions count as HandlerFailed and leave the connection up.
  try {
    it->second.handler(conn, r);
  } catch (const NetworkReadError& e) {
    *why = fmt::format("{}: {}", it->second.name, e.what());
    return DispatchResult::Unreadable;
  } catch (const std::exception& e) {
    *why = fmt::format("{}: {}", it->second.name, e.what());
    return DispatchResult::HandlerFailed;
  }
  return DispatchResult::Handled;
}

namespace {
// These carry their own timestamps and do not depend on their order among other messages, so they
// may overtake queued packets.
bool IsTimeMessage(std::uint16_t id) {
  return id == MessageId<NetworkPingMessage>() || id == MessageId<NetworkPongMessage>() ||
         id == MessageId<TimeSnapshotMessage>();
}
// Reads the id without consuming the packet, low byte first: bytes 0x34 0x12 give 0x1234. A packet
// shorter than two bytes gives 0.
std::uint16_t PeekId(std::span<const std::uint8_t> packet) {
  return packet.size() >= 2 ? static_cast<std::uint16_t>(packet[0] | (packet[1] << 8)) : 0;
}
bool IsHandshake(const std::map<std::uint16_t, detail::HandlerEntry>& handlers, std::span<const std::uint8_t> packet) {
  // Without this check the 0 that PeekId returns for a short packet would be looked up as if it
  // were a real id.
  if (packet.size() < 2) return false;
  auto it = handlers.find(PeekId(packet));
  return it != handlers.end() && it->second.handshake;
}
bool BetweenFrames() { return engine::FrameWait::isServing(); }
// Copies the bytes, because the event outlives the callback that delivered the span. The client
// passes -1 as tid, since it has a single link.
detail::DeferredEvent DeferredData(int tid, Channel channel, std::span<const std::uint8_t> bytes) {
  detail::DeferredEvent e;
  e.kind = detail::DeferredEvent::Kind::Data;
  e.transportId = tid;
  e.channel = channel;
  e.bytes.assign(bytes.begin(), bytes.end());
  return e;
}
detail::DeferredEvent DeferredDisconnect(int tid) {
  detail::DeferredEvent e;
  e.kind = detail::DeferredEvent::Kind::Disconnected;
  e.transportId = tid;
  return e;
}
// Raises now in a frame; between frames keeps the raise for the next frame's receive.
void RaiseOrDefer(std::deque<detail::DeferredEvent>& deferred, std::function<void()> raise) {
  if (!BetweenFrames()) {
    raise();
    return;
  }
  // The kind is not set here, so this needs Raise to be the default kind; DrainDeferred picks its
  // action by it.
  detail::DeferredEvent e;
  e.raise = std::move(raise);
  deferred.push_back(std::move(e));
}
}  // namespace

// --- server ---

NetworkServer::NetworkServer(NetworkSettings settings, std::unique_ptr<ServerTransport> transport)
    : settings_(std::move(settings)), transport_(std::move(transport)) {
  RegisterFrameworkMessages();
  transport_->events.connected = [this](int tid) { OnTransportConnected(tid); };
  transport_->events.data = [this](int tid, Channel ch, std::span<const std::uint8_t> b) { OnTransportData(tid, ch, b); };
  transport_->events.disconnected = [this](int tid) { OnTransportDisconnected(tid); };
  transport_->events.error = [this](int tid, TransportError kind, const std::string& text) {
    // The connection is looked up when the error occurs, and the reference keeps it alive until a
    // deferred raise runs, even if it is removed meanwhile. An error with an unknown transport id
    // raises with a null connection.
    auto it = byTransport_.find(tid);
    object::Ref<NetworkConnectionToClient> c(it == byTransport_.end() ? nullptr : FindConnection(it->second));
    RaiseOrDefer([this, c, kind, text] {
      Debug::LogWarning(fmt::format("[NetworkServer] {}: {}", TransportErrorName(kind), text));
      onError.Raise(c.get(), kind, text);
    });
  };
  RegisterFrameworkHandlers();
  // The handle of -1 takes an inactive server out of the wait. The callbacks capture this, so the
  // destructor has to remove the source.
  waitSource_ = engine::FrameWait::AddSource([this] { return active_ ? transport_->waitHandle() : -1; },
                                             [this] { ServeBetweenFrames(); },
                                             [this] {
                                               if (active_) transport_->Flush();
                                             });
}

NetworkServer::~NetworkServer() {
  Shutdown();
  engine::FrameWait::RemoveSource(waitSource_);
}

void NetworkServer::ServeBetweenFrames() {
  if (active_) transport_->Poll();
}

void NetworkServer::RaiseOrDefer(std::function<void()> raise) { netfw::RaiseOrDefer(deferred_, std::move(raise)); }

// Each event is moved out and popped before it is acted on, so handlers may append to the queue or
// clear it through Shutdown without touching the event in hand.
void NetworkServer::DrainDeferred() {
  while (!deferred_.empty()) {
    detail::DeferredEvent e = std::move(deferred_.front());
    deferred_.pop_front();
    switch (e.kind) {
      case detail::DeferredEvent::Kind::Raise: e.raise(); break;
      case detail::DeferredEvent::Kind::Data: OnTransportData(e.transportId, e.channel, e.bytes); break;
      case detail::DeferredEvent::Kind::Disconnected: OnTransportDisconnected(e.transportId); break;
    }
  }
  // The marks mean that an earlier packet of this link is still waiting. With the queue empty,
  // handshake messages may be handled at once again.
  deferredTransportIds_.clear();
}

std::uint16_t NetworkServer::port() const { return transport_->port(); }

// Set it before Listen: OnStartServer is called there, on the authenticator known at that moment.
void NetworkServer::SetAuthenticator(NetworkAuthenticator* a) {
  authenticator_ = a;
  if (a) a->server = this;
}

// Shuts down a running server first, so it also serves as a restart. If the transport fails to
// start, the server stays inactive and no hooks are installed.
bool NetworkServer::Listen(std::uint16_t port) {
  Shutdown();
  std::string error;
  if (!transport_->Start(port, &error)) {
    Debug::LogError(fmt::format("[NetworkServer] {}", error));
    return false;
  }
  active_ = true;
  // Both timers start at the present, so the first send tick and the first ping come one full
  // interval later.
  lastSendTime_ = lastPingTime_ = NetworkLocalTime();
  receiveHook_ = PlayerLoop::AddHook(PlayerLoopPhase::FrameBegin, 0, "NetworkServer.Receive", [this] { Receive(); });
  sendHook_ = PlayerLoop::AddHook(PlayerLoopPhase::LateUpdate, PlayerLoopOrder::kNetworkSend, "NetworkServer.Send",
                                  [this] { Flush(); });
  if (authenticator_) authenticator_->OnStartServer();
  return true;
}

void NetworkServer::Shutdown() {
  if (!active_) return;
  // Disconnects are requested and flushed while the transport still runs, so they can go out.
  // Connections still in the map after the stop are then removed directly, which raises
  // onDisconnected for them too.
  DisconnectAll();
  transport_->Flush();
  transport_->Stop();
  // Loops over a copy, because Remove erases from connections_ and would invalidate the iterator.
  // The copy also keeps the references alive.
  for (auto& [id, c] : std::map(connections_)) Remove(*c);
  deferred_.clear();
  deferredTransportIds_.clear();
  active_ = false;
  PlayerLoop::RemoveHook(receiveHook_);
  PlayerLoop::RemoveHook(sendHook_);
  receiveHook_ = sendHook_ = 0;
  if (authenticator_) authenticator_->OnStopServer();
}

NetworkConnectionToClient* NetworkServer::FindConnection(int id) const {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

// Connections that are not ready are skipped, so a second call sends nothing until a client has
// reported ready again.
void NetworkServer::SetAllClientsNotReady() {
  for (auto& [id, c] : connections_) {
    if (!c->isReady()) continue;
    c->SetReady(false);
    c->Send(NotReadyMessage{});
  }
}

void NetworkServer::DisconnectAll() {
  // The copy is needed because disconnecting the local connection removes it from the map at once.
  for (auto& [id, c] : std::map(connections_)) c->Disconnect();
}

bool NetworkServer::SendFromConnection(NetworkConnectionToClient& c, std::span<const std::uint8_t> packet,
                                       Channel channel, std::uint16_t id) {
  // A scene change on the client ends its ready state until it reports ready again.
  if (id == MessageId<SceneMessage>()) c.SetReady(false);
  return transport_->Send(c.transportId(), channel, packet);
}

void NetworkServer::DisconnectConnection(NetworkConnectionToClient& c) {
  // The local connection has no transport link that could report its end, so it is removed here.
  // For a remote one, removal follows in OnTransportDisconnected.
  if (c.connectionId() == kLocalConnectionId) {
    Remove(c);
    return;
  }
  transport_->Disconnect(c.transportId());
}

void NetworkServer::AcceptAuthenticated(NetworkConnectionToClient& c) {
  // Keeps onConnected to one raise per connection, and refuses one that closed while its
  // authentication was running.
  if (!c.isOpen() || c.isAuthenticated()) return;
  c.SetAuthenticated(true);
  // The authenticated flag is already set even when the event has to wait, so handlers that need
  // authentication accept this client straight away.
  if (!BetweenFrames()) {
    onConnected.Raise(&c);
    return;
  }
  RaiseOrDefer([this, keep = object::Ref<NetworkConnectionToClient>(&c)] { onConnected.Raise(keep.get()); });
}

// Follows the same steps as a remote connection but gets no byTransport_ entry, since its packets
// arrive through DeliverLocal.
void NetworkServer::AddLocalConnection(object::Ref<LocalConnectionToClient> c) {
  c->connectedAt = NetworkLocalTime();
  connections_[kLocalConnectionId] = c;
  onTransportConnected.Raise(c.get());
  if (authenticator_) authenticator_->OnServerAuthenticate(*c);
  else AcceptAuthenticated(*c);
}

// Queued for the next Receive instead of handled here, so a send from inside a handler does not
// re-enter the other side's dispatch.
void NetworkServer::DeliverLocal(std::vector<std::uint8_t> packet) { localInbox_.push_back(std::move(packet)); }

void NetworkServer::RemoveLocalConnection() {
  if (auto* c = FindConnection(kLocalConnectionId)) Remove(*c);
}

void NetworkServer::OnTransportConnected(int tid) {
  // The local connection of a host counts too: with a limit of 4, a host has room for 3 remote
  // clients. A refused link gets no byTransport_ entry, so its later callbacks are ignored.
  if (connections_.size() >= settings_.transport.maxConnections) {
    Debug::LogWarning(fmt::format("[NetworkServer] connection limit of {} reached; refusing {}",
                                  settings_.transport.maxConnections, transport_->Address(tid)));
    transport_->Disconnect(tid);
    return;
  }
  auto c = object::MakeRef<NetworkConnectionToClient>(*this, NextConnectionId(), tid, transport_->Address(tid));
  c->connectedAt = NetworkLocalTime();
  c->SetBufferTime(settings_.sendInterval() * settings_.bufferTimeMultiplier);
  // Both maps are filled before events or authentication run, because those may already look the
  // connection up or disconnect it.
  connections_[c->connectionId()] = c;
  byTransport_[tid] = c->connectionId();
  // Raised or queued ahead of the authentication step, so listeners hear of the link before
  // onConnected.
  if (BetweenFrames()) RaiseOrDefer([this, c] { onTransportConnected.Raise(c.get()); });
  else onTransportConnected.Raise(c.get());
  if (authenticator_) authenticator_->OnServerAuthenticate(*c);
  else AcceptAuthenticated(*c);
}

void NetworkServer::OnTransportData(int tid, Channel channel, std::span<const std::uint8_t> bytes) {
  auto it = byTransport_.find(tid);
  if (it == byTransport_.end()) return;
  // Between frames a handshake message is handled at once, unless an earlier packet of the same
  // link is waiting. If an ordinary message A is kept and a handshake B follows, B is kept too and
  // runs after A.
  if (BetweenFrames() && (deferredTransportIds_.contains(tid) || !IsHandshake(handlers_, bytes))) {
    deferred_.push_back(DeferredData(tid, channel, bytes));
    // A kept ping holds nothing up: time messages keep no order with the rest.
    if (!IsTimeMessage(PeekId(bytes))) deferredTransportIds_.insert(tid);
    return;
  }
  if (auto* c = FindConnection(it->second)) Handle(*c, bytes);
}

void NetworkServer::OnTransportDisconnected(int tid) {
  auto it = byTransport_.find(tid);
  if (it == byTransport_.end()) return;
  if (BetweenFrames()) {
    // The link is gone: nothing more goes to it, and the frame hears of it in order.
    if (auto* c = FindConnection(it->second)) c->Close();
    // The byTransport_ entry stays until this event is drained; otherwise data kept earlier from
    // the same link would no longer find its connection.
    deferred_.push_back(DeferredDisconnect(tid));
    deferredTransportIds_.insert(tid);
    return;
  }
  // The id is copied first because erasing invalidates the iterator.
  int id = it->second;
  byTransport_.erase(it);
  if (auto* c = FindConnection(id)) Remove(*c);
}

void NetworkServer::Remove(NetworkConnectionToClient& conn) {
  // Erasing the map entry may drop the last other reference, and conn is used until the end of
  // this method.
  object::Ref<NetworkConnectionToClient> keep(&conn);
  connections_.erase(conn.connectionId());
  if (conn.transportId() >= 0) byTransport_.erase(conn.transportId());
  // Listeners of onDisconnected see a connection that is closed and not ready, but they are called
  // before it is detached from the server.
  conn.Close();
  conn.SetReady(false);
  onDisconnected.Raise(&conn);
  conn.Detach();
  if (auto* local = dynamic_cast<LocalConnectionToClient*>(&conn)) {
    // Fetched before DetachClient, then told that its server side is gone. If the client started
    // the disconnect itself, it has already cleared host_ and ignores the call.
    NetworkClient* hostClient = local->hostClient();
    local->DetachClient();
    if (hostClient) hostClient->HostServerStopped();
  }
}

void NetworkServer::Handle(NetworkConnectionToClient& c, std::span<const std::uint8_t> packet) {
  // A handler may disconnect and remove this connection, and the log lines below still use it.
  object::Ref<NetworkConnectionToClient> keep(&c);
  c.TouchMessageTime(NetworkLocalTime());
  std::string why;
  std::uint16_t id = 0;
  switch (detail::Dispatch(handlers_, c, packet, &why, &id)) {
    case detail::DispatchResult::Handled: break;
    case detail::DispatchResult::Unknown:
      Debug::LogWarning(fmt::format("[NetworkServer] unknown message id {} from {}; dropped", id, c.ToString()));
      break;
    case detail::DispatchResult::Unauthenticated:
      Debug::LogWarning(fmt::format("[NetworkServer] {} from unauthenticated {}; dropped", why, c.ToString()));
      break;
    case detail::DispatchResult::Unreadable:
      Debug::LogWarning(fmt::format("[NetworkServer] unreadable message from {} ({}); disconnecting it", c.ToString(), why));
      // An unreadable message is the one outcome that costs the peer its connection; in the other
      // failures the packet is just dropped.
      c.Disconnect();
      break;
    case detail::DispatchResult::HandlerFailed:
      Debug::LogError(fmt::format("[NetworkServer] handler failed for {}: {}", c.ToString(), why));
      break;
  }
}

void NetworkServer::RegisterFrameworkHandlers() {
  // A repeated ready message is ignored, so onReady is raised once for each change from not ready
  // to ready.
  RegisterHandler<ReadyMessage>([this](NetworkConnectionToClient& c, const ReadyMessage&) {
    if (c.isReady()) return;
    c.SetReady(true);
    onReady.Raise(&c);
  });
  // Echoes the sender's own time, so the sender can measure the round trip on its own clock alone.
  RegisterHandler<NetworkPingMessage>(
      [](NetworkConnectionToClient& c, const NetworkPingMessage& m) {
        c.Send(NetworkPongMessage{m.localTime, NetworkLocalTime()}, Channel::Unreliable);
      },
      false);
  RegisterHandler<NetworkPongMessage>(
      [](NetworkConnectionToClient& c, const NetworkPongMessage& m) {
        // A ping sent at 10.00 whose pong arrives at 10.08 gives a sample of 0.08 s. Negative
        // results are discarded.
        double rtt = NetworkLocalTime() - m.localTime;
        if (rtt >= 0) c.AddRttSample(rtt);
      },
      false);
}

void NetworkServer::Receive() {
  if (!active_) return;
  // Kept events are older than what the transport will deliver now, so they run first to preserve
  // arrival order.
  DrainDeferred();
  transport_->Poll();
  while (!localInbox_.empty()) {
    auto packet = std::move(localInbox_.front());
    localInbox_.pop_front();
    // If the local connection has gone, what is left in its inbox is discarded.
    if (auto* c = FindConnection(kLocalConnectionId)) Handle(*c, packet);
  }
  // Connections that never authenticate are dropped after the time-out.
  double now = NetworkLocalTime();
  // The copy guards the loop against removals caused by Disconnect. With connectedAt 5 and a
  // timeout of 10, the client is dropped at the first Receive after time 15. Setting connectedAt
  // to infinity makes the difference minus infinity, so the test cannot succeed twice.
  for (auto& [id, c] : std::map(connections_))
    if (!c->isAuthenticated() && now - c->connectedAt > settings_.authenticationTimeout) {
      Debug::LogWarning(fmt::format("[NetworkServer] {} did not authenticate within {} s; disconnecting",
                                    c->ToString(), settings_.authenticationTimeout));
      c->connectedAt = std::numeric_limits<double>::infinity();  // asked once; the drop follows
      c->Disconnect();
    }
}

void NetworkServer::Flush() {
  if (!active_) return;
  double now = NetworkLocalTime();
  double interval = settings_.sendInterval();
  // The timer is set to now, not advanced by one interval, so a long frame causes one tick and no
  // burst: at an interval of 0.05 s, a frame of 0.2 s still ticks once.
  if (now - lastSendTime_ >= interval) {
    lastSendTime_ = now;
    onSendTick.Raise();
    for (auto& [id, c] : connections_)
      if (c->isAuthenticated() && id != kLocalConnectionId) c->Send(TimeSnapshotMessage{now}, Channel::Unreliable);
  }
  if (now - lastPingTime_ >= settings_.pingInterval) {
    lastPingTime_ = now;
    // Unlike the snapshots, pings also go to connections that are not authenticated yet. The local
    // one is skipped, as it shares this clock.
    for (auto& [id, c] : connections_)
      if (id != kLocalConnectionId) c->Send(NetworkPingMessage{now}, Channel::Unreliable);
  }
  // Outside both timers, so messages sent between ticks leave with the current frame.
  transport_->Flush();
}

// --- client ---

NetworkClient::NetworkClient(NetworkSettings settings, std::unique_ptr<ClientTransport> transport)
    : settings_(std::move(settings)), transport_(std::move(transport)) {
  RegisterFrameworkMessages();
  // A client may be built without a transport; it can then join a host, while Connect reports an
  // error.
  if (transport_) {
    transport_->events.connected = [this] { OnTransportConnected(); };
    transport_->events.data = [this](Channel ch, std::span<const std::uint8_t> b) { OnTransportData(ch, b); };
    transport_->events.disconnected = [this] { OnTransportDisconnected(); };
    transport_->events.error = [this](TransportError kind, const std::string& text) {
      RaiseOrDefer([this, kind, text] {
        Debug::LogWarning(fmt::format("[NetworkClient] {}: {}", TransportErrorName(kind), text));
        onError.Raise(kind, text);
      });
    };
    waitSource_ = engine::FrameWait::AddSource(
        [this] { return connection_ && !host_ ? transport_->waitHandle() : -1; }, [this] { ServeBetweenFrames(); },
        [this] {
          if (connection_ && !host_) transport_->Flush();
        });
  }
  RegisterFrameworkHandlers();
}

NetworkClient::~NetworkClient() {
  // Removing the local connection calls back into HostServerStopped, which tears this client down.
  // The Teardown below then finds no connection and raises nothing again.
  if (host_) {
    host_->RemoveLocalConnection();
    host_ = nullptr;
  }
  Teardown();
  engine::FrameWait::RemoveSource(waitSource_);
}

void NetworkClient::ServeBetweenFrames() {
  if (!connection_ || host_ || !transport_) return;
  // A callback during the poll may release the last outside reference to this client.
  object::Ref<NetworkClient> keep(this);
  transport_->Poll();
}

void NetworkClient::RaiseOrDefer(std::function<void()> raise) { netfw::RaiseOrDefer(deferred_, std::move(raise)); }

void NetworkClient::DrainDeferred() {
  // A deferred disconnect tears the link down and clears what is left.
  while (!deferred_.empty()) {
    detail::DeferredEvent e = std::move(deferred_.front());
    deferred_.pop_front();
    switch (e.kind) {
      case detail::DeferredEvent::Kind::Raise: e.raise(); break;
      case detail::DeferredEvent::Kind::Data: OnTransportData(e.channel, e.bytes); break;
      case detail::DeferredEvent::Kind::Disconnected: OnTransportDisconnected(); break;
    }
  }
  deferredInput_ = false;
}

void NetworkClient::SetAuthenticator(NetworkAuthenticator* a) {
  authenticator_ = a;
  if (a) a->client = this;
}

void NetworkClient::InstallHooks() {
  // A nonzero hook id means the hooks are in place; RemoveHooks sets it back to 0.
  if (receiveHook_) return;
  receiveHook_ = PlayerLoop::AddHook(PlayerLoopPhase::FrameBegin, 0, "NetworkClient.Receive", [this] { Receive(); });
  sendHook_ = PlayerLoop::AddHook(PlayerLoopPhase::LateUpdate, PlayerLoopOrder::kNetworkSend, "NetworkClient.Send",
                                  [this] { Flush(); });
}
void NetworkClient::RemoveHooks() {
  PlayerLoop::RemoveHook(receiveHook_);
  PlayerLoop::RemoveHook(sendHook_);
  receiveHook_ = sendHook_ = 0;
}

void NetworkClient::Connect(std::string_view uri) {
  // Drops the previous link even if the new URI turns out to be invalid.
  Teardown();
  std::string error;
  auto target = ParseKcpUri(uri, &error);
  if (!target || !transport_) {
    if (error.empty()) error = "this client has no transport";
    Debug::LogWarning(fmt::format("[NetworkClient] {}", error));
    onError.Raise(TransportError::InvalidSend, error);
    return;
  }
  // Created before the transport connects, because the transport callbacks return early while
  // connection_ is null. isConnected_ turns true later, in OnTransportConnected.
  connection_ = object::MakeRef<NetworkConnectionToServer>(*this, std::string(uri));
  connection_->SetBufferTime(bufferTime());
  InstallHooks();
  if (authenticator_) authenticator_->OnStartClient();
  transport_->Connect(uri);
}

void NetworkClient::ConnectHost(NetworkServer& server) {
  Teardown();
  host_ = &server;
  connection_ = object::MakeRef<LocalConnectionToServer>(*this, server);
  InstallHooks();
  if (authenticator_) authenticator_->OnStartClient();
  // The client's state is complete before AddLocalConnection runs, since the server raises its own
  // events in there and listeners may already use this client. The client's onConnected comes
  // last.
  isConnected_ = true;
  onTransportConnected.Raise();
  // Host mode authenticates the local client itself: both ends are this process.
  connection_->SetAuthenticated(true);
  server.AddLocalConnection(object::MakeRef<LocalConnectionToClient>(server, *this));
  onConnected.Raise();
}

void NetworkClient::HostServerStopped() {
  if (host_) {
    host_ = nullptr;
    Teardown();
  }
}

void NetworkClient::Disconnect() {
  if (!connection_ || disconnecting_) return;
  if (host_) {
    NetworkServer* server = host_;
    // Cleared first, so the HostServerStopped call that comes back from the server does nothing
    // and the teardown happens once, below.
    host_ = nullptr;
    server->RemoveLocalConnection();
    Teardown();
    return;
  }
  // The rest waits for the transport's disconnected callback, which leads to Teardown. Until then
  // the flag turns further calls into no-ops.
  disconnecting_ = true;
  transport_->Disconnect();
}

void NetworkClient::Teardown() {
  // Remembered before the state is cleared, because the events are raised at the very end, when a
  // listener finds the client fully reset and may connect again. A link that was never established
  // stops the authenticator but raises no onDisconnected.
  bool had = connection_ != nullptr;
  if (connection_) {
    connection_->Close();
    connection_->SetReady(false);
    connection_->Detach();
  }
  connection_ = nullptr;
  bool wasConnected = isConnected_;
  isConnected_ = false;
  isLoadingScene_ = false;
  disconnecting_ = false;
  held_.clear();
  localInbox_.clear();
  deferred_.clear();
  deferredInput_ = false;
  offset_.Reset();
  // Far enough in the past that the first Flush after connecting sends a ping at once.
  lastPingTime_ = -1e9;
  RemoveHooks();
  if (had && authenticator_) authenticator_->OnStopClient();
  if (had && wasConnected) onDisconnected.Raise();
}

// Returns false when not connected or already ready. A scene or not-ready message clears the flag,
// after which it can be called again.
bool NetworkClient::Ready() {
  if (!connection_ || !isConnected_ || connection_->isReady()) return false;
  connection_->SetReady(true);
  return connection_->Send(ReadyMessage{});
}

bool NetworkClient::SendFromConnection(std::span<const std::uint8_t> packet, Channel channel) {
  return transport_ && transport_->Send(channel, packet);
}

void NetworkClient::AcceptAuthenticated() {
  if (!connection_ || connection_->isAuthenticated()) return;
  connection_->SetAuthenticated(true);
  if (BetweenFrames()) RaiseOrDefer([this] { onConnected.Raise(); });
  else onConnected.Raise();
}

void NetworkClient::DeliverLocal(std::vector<std::uint8_t> packet) { localInbox_.push_back(std::move(packet)); }

void NetworkClient::OnTransportConnected() {
  if (!connection_) return;
  isConnected_ = true;
  if (BetweenFrames()) RaiseOrDefer([this] { onTransportConnected.Raise(); });
  else onTransportConnected.Raise();
  if (authenticator_) authenticator_->OnClientAuthenticate();
  else AcceptAuthenticated();
}

void NetworkClient::OnTransportData(Channel channel, std::span<const std::uint8_t> bytes) {
  if (!connection_) return;
  // Here a handshake message also has to wait while a scene loads or held packets remain, so it
  // cannot overtake them.
  if (BetweenFrames() &&
      (deferredInput_ || isLoadingScene_ || !held_.empty() || !IsHandshake(handlers_, bytes))) {
    deferred_.push_back(DeferredData(-1, channel, bytes));
    if (!IsTimeMessage(PeekId(bytes))) deferredInput_ = true;
    return;
  }
  std::uint16_t id = PeekId(bytes);
  // A backlog keeps holding new packets even after loading has ended; otherwise they would
  // overtake older ones. Time messages pass, so loading does not inflate the measured round trip.
  if ((isLoadingScene_ || !held_.empty()) && !IsTimeMessage(id)) {
    held_.emplace_back(bytes.begin(), bytes.end());
    return;
  }
  Handle(bytes);
}

void NetworkClient::OnTransportDisconnected() {
  if (!connection_ || host_) return;
  if (BetweenFrames()) {
    // The link is gone: nothing more goes to it, and the frame hears of it in order.
    connection_->Close();
    deferred_.push_back(DeferredDisconnect(-1));
    deferredInput_ = true;
    return;
  }
  Teardown();
}

void NetworkClient::Handle(std::span<const std::uint8_t> packet) {
  if (!connection_) return;
  // A handler may tear the client down, which sets connection_ to null while the dispatch still
  // uses the object.
  object::Ref<NetworkConnectionToServer> keep = connection_;
  connection_->TouchMessageTime(NetworkLocalTime());
  std::string why;
  std::uint16_t id = 0;
  switch (detail::Dispatch(handlers_, *connection_, packet, &why, &id)) {
    case detail::DispatchResult::Handled: break;
    case detail::DispatchResult::Unknown:
      Debug::LogWarning(fmt::format("[NetworkClient] unknown message id {}; dropped", id));
      break;
    case detail::DispatchResult::Unauthenticated:
      Debug::LogWarning(fmt::format("[NetworkClient] {} before authentication; dropped", why));
      break;
    // Unlike the server, the client drops an unreadable packet and keeps the connection.
    case detail::DispatchResult::Unreadable:
      Debug::LogWarning(fmt::format("[NetworkClient] unreadable message ({}); dropped", why));
      break;
    case detail::DispatchResult::HandlerFailed:
      Debug::LogError(fmt::format("[NetworkClient] handler failed: {}", why));
      break;
  }
}

void NetworkClient::DispatchHeld() {
  // The conditions are tested again for each packet: a handled message may start another scene
  // load or end the connection, and the remaining packets must then wait or are gone.
  while (!held_.empty() && !isLoadingScene_ && connection_) {
    auto packet = std::move(held_.front());
    held_.pop_front();
    Handle(packet);
  }
}

void NetworkClient::RegisterFrameworkHandlers() {
  RegisterHandler<NotReadyMessage>([this](NetworkConnectionToServer& c, const NotReadyMessage&) {
    c.SetReady(false);
    onNotReady.Raise();
  });
  RegisterHandler<SceneMessage>([this](NetworkConnectionToServer& c, const SceneMessage& m) {
    c.SetReady(false);  // the server marked this connection not ready when it sent the scene
    onSceneMessage.Raise(m);
  });
  RegisterHandler<NetworkPingMessage>(
      [](NetworkConnectionToServer& c, const NetworkPingMessage& m) {
        c.Send(NetworkPongMessage{m.localTime, NetworkLocalTime()}, Channel::Unreliable);
      },
      false);
  RegisterHandler<NetworkPongMessage>(
      [this](NetworkConnectionToServer& c, const NetworkPongMessage& m) {
        // A ping sent at 100.0 and answered at server time 350.0 returns at 100.2. The round trip
        // is 0.2, so the offset sample is 350.0 + 0.1 - 100.2 = 249.9, which puts the server's
        // clock at 350.1 now.
        double now = NetworkLocalTime();
        double rtt = now - m.localTime;
        if (rtt < 0) return;
        c.AddRttSample(rtt);
        // The server answered about half a round trip ago.
        offset_.Add(m.remoteTime + rtt / 2 - now);
      },
      false);
  RegisterHandler<TimeSnapshotMessage>(
      [this](NetworkConnectionToServer& c, const TimeSnapshotMessage& m) {
        // Until a round trip is measured a snapshot only seeds the offset.
        if (!offset_.initialized() || c.rtt() > 0) offset_.Add(m.remoteTime + c.rtt() / 2 - NetworkLocalTime());
      },
      false);
}

double NetworkClient::serverTime() const {
  // A host reads the server's clock directly and needs no estimated offset.
  if (host_) return host_->time();
  return NetworkLocalTime() + offset_.value();
}

void NetworkClient::Receive() {
  if (!connection_) return;
  // A disconnect handler may stop the client (and drop the manager's reference) while
  // its transport is still polling.
  object::Ref<NetworkClient> keep(this);
  DrainDeferred();
  // The connection is tested again because a drained disconnect may just have torn it down.
  if (transport_ && !host_ && connection_) transport_->Poll();
  while (!localInbox_.empty() && connection_) {
    auto packet = std::move(localInbox_.front());
    localInbox_.pop_front();
    // Local packets take the same path as remote ones, so a host's client also holds messages
    // while a scene loads.
    OnTransportData(Channel::Reliable, packet);
  }
  DispatchHeld();
}

void NetworkClient::Flush() {
  // Past this check transport_ is not null: a connection without a host is made in Connect alone,
  // which refuses to go on without a transport.
  if (!connection_ || host_) return;
  double now = NetworkLocalTime();
  if (isConnected_ && now - lastPingTime_ >= settings_.pingInterval) {
    lastPingTime_ = now;
    connection_->Send(NetworkPingMessage{now}, Channel::Unreliable);
  }
  transport_->Flush();
}

}  // namespace corvend::netfw
