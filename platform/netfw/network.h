#pragma once
// The client/server networking framework: connections, the server, the client, the
// authenticator hook and network time.
//
// Connection ids are never reused in a process: remote connections count from
// kFirstConnectionId (lower ids are for bots); a host's local connection is 0.
// A connection outlives its link: once the link is gone it is closed and sends to it
// are dropped.
//
// Inbound dispatch: a packet is a message id (u16) and the message's fields. Messages
// with unknown ids, for handlers that require authentication from unauthenticated
// senders, and with unreadable payloads are dropped with a warning; a client whose
// message cannot be read is disconnected.
//
// Receive runs in the player loop's FrameBegin, sends go out at LateUpdate's network-send
// point (PlayerLoopOrder::kNetworkSend), where the server also sends time snapshots and
// both sides ping at their intervals. Main thread only.
//
// Between frames (engine::FrameWait) the login handshake does not wait for a frame: a
// transport's connect and the messages of handshake handlers (RegisterHandshakeHandler)
// are handled as they arrive and their answers flushed at once. Everything else that
// arrives then (game messages, disconnects, errors), and the events the handshake raises
// (onTransportConnected, onConnected), is kept in arrival order for the next frame's
// receive, before what the transport brings then. A connection with something kept has
// its later handshake messages kept behind it too (time messages excepted: they keep no
// order with the rest).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/event.h"
#include "platform/engine/player_loop.h"
#include "platform/netfw/messages.h"
#include "platform/netfw/transport.h"
#include "platform/object/object.h"

namespace corvend::netfw {

inline constexpr int kFirstConnectionId = 1048576;
inline constexpr int kLocalConnectionId = 0;
inline constexpr double kAuthenticationTimeout = 30.0;
inline constexpr int kDefaultSendRate = 30;
inline constexpr double kDefaultPingInterval = 2.0;
inline constexpr double kDefaultBufferTimeMultiplier = 2.0;
inline constexpr int kRttSmoothing = 10;

// Exponential moving average over about n samples; the first sample is taken as is.
class ExponentialMovingAverage {
 public:
  explicit ExponentialMovingAverage(int n) : alpha_(2.0 / (n + 1)) {}
  void Add(double v) {
    value_ = initialized_ ? value_ + alpha_ * (v - value_) : v;
    initialized_ = true;
  }
  double value() const { return value_; }
  bool initialized() const { return initialized_; }
  void Reset() { value_ = 0; initialized_ = false; }

 private:
  double alpha_;
  double value_ = 0;
  bool initialized_ = false;
};

class NetworkServer;
class NetworkClient;

class NetworkConnection : public object::Object {
  CORVEND_OBJECT(NetworkConnection)

 public:
  int connectionId() const { return connectionId_; }
  bool isAuthenticated() const { return isAuthenticated_; }
  void SetAuthenticated(bool v) { isAuthenticated_ = v; }
  bool isReady() const { return isReady_; }
  void SetReady(bool v) { isReady_ = v; }
  // False once the link is gone; sends are dropped from then on.
  bool isOpen() const { return open_; }
  std::string address() const { return address_; }
  // Smoothed round-trip time in seconds (0 until measured).
  double rtt() const { return rtt_.value(); }
  // How far behind the sender's time this side shows its states (seconds).
  double bufferTime() const { return bufferTime_; }
  double lastMessageTime() const { return lastMessageTime_; }
  std::string ToString() const override;

  // Queues a message; false when the connection is closed or the transport refuses it.
  template <class T>
  bool Send(const T& message, Channel channel = Channel::Reliable) {
    auto w = NetworkWriterPool::Get();
    WriteMessage(*w, message);
    return SendRaw(w->data(), channel, MessageId<T>());
  }
  virtual bool SendRaw(std::span<const std::uint8_t> packet, Channel channel, std::uint16_t id) = 0;
  // Graceful: queued reliable messages arrive before the drop.
  virtual void Disconnect() = 0;

  // Framework-internal.
  void Close() { open_ = false; }
  void AddRttSample(double rtt) { rtt_.Add(rtt); }
  void SetBufferTime(double t) { bufferTime_ = t; }
  void TouchMessageTime(double t) { lastMessageTime_ = t; }
  double connectedAt = 0;

 protected:
  NetworkConnection(int id, std::string address) : connectionId_(id), address_(std::move(address)) {}

 private:
  int connectionId_;
  std::string address_;
  bool isAuthenticated_ = false;
  bool isReady_ = false;
  bool open_ = true;
  ExponentialMovingAverage rtt_{kRttSmoothing};
  double bufferTime_ = 0;
  double lastMessageTime_ = 0;
};

// Server side of a remote client.
class NetworkConnectionToClient : public NetworkConnection {
  CORVEND_OBJECT(NetworkConnectionToClient)

 public:
  NetworkConnectionToClient(NetworkServer& server, int connectionId, int transportId, std::string address)
      : NetworkConnection(connectionId, std::move(address)), server_(&server), transportId_(transportId) {}
  bool SendRaw(std::span<const std::uint8_t> packet, Channel channel, std::uint16_t id) override;
  void Disconnect() override;
  int transportId() const { return transportId_; }
  void Detach() { server_ = nullptr; }

 protected:
  NetworkServer* server_;
  int transportId_;
};

// Client side of its server link.
class NetworkConnectionToServer : public NetworkConnection {
  CORVEND_OBJECT(NetworkConnectionToServer)

 public:
  explicit NetworkConnectionToServer(NetworkClient& client, std::string address)
      : NetworkConnection(0, std::move(address)), client_(&client) {}
  bool SendRaw(std::span<const std::uint8_t> packet, Channel channel, std::uint16_t id) override;
  void Disconnect() override;
  void Detach() { client_ = nullptr; }

 protected:
  NetworkClient* client_;
};

// A host's in-process pair: the server's connection 0 and the host client's link.
class LocalConnectionToClient final : public NetworkConnectionToClient {
  CORVEND_OBJECT(LocalConnectionToClient)

 public:
  LocalConnectionToClient(NetworkServer& server, NetworkClient& client)
      : NetworkConnectionToClient(server, kLocalConnectionId, -1, "localhost"), client_(&client) {}
  bool SendRaw(std::span<const std::uint8_t> packet, Channel channel, std::uint16_t id) override;
  void Disconnect() override;
  void DetachClient() { client_ = nullptr; }
  NetworkClient* hostClient() const { return client_; }

 private:
  NetworkClient* client_;
};

class LocalConnectionToServer final : public NetworkConnectionToServer {
  CORVEND_OBJECT(LocalConnectionToServer)

 public:
  LocalConnectionToServer(NetworkClient& client, NetworkServer& server)
      : NetworkConnectionToServer(client, "localhost"), server_(&server) {}
  bool SendRaw(std::span<const std::uint8_t> packet, Channel channel, std::uint16_t id) override;
  void Disconnect() override;
  void DetachServer() { server_ = nullptr; }

 private:
  NetworkServer* server_;
};

// Next id of a remote connection; never reused within the process.
int NextConnectionId();
// Reset hook: connection ids count from kFirstConnectionId again.
void ResetConnectionIds();

// The authenticator hook: the framework calls OnServerAuthenticate when a client's
// transport connects and OnClientAuthenticate when the client's transport is up; the
// authenticator answers with ServerAccept/ServerReject and ClientAccept/ClientReject.
class NetworkAuthenticator : public object::Object {
  CORVEND_OBJECT(NetworkAuthenticator)

 public:
  virtual void OnStartServer() {}
  virtual void OnStopServer() {}
  virtual void OnStartClient() {}
  virtual void OnStopClient() {}
  virtual void OnServerAuthenticate(NetworkConnectionToClient& conn) { ServerAccept(conn); }
  virtual void OnClientAuthenticate() { ClientAccept(); }

  void ServerAccept(NetworkConnectionToClient& conn);
  void ServerReject(NetworkConnectionToClient& conn);
  void ClientAccept();
  void ClientReject();

  // Set by the server and client that use this authenticator.
  NetworkServer* server = nullptr;
  NetworkClient* client = nullptr;
};

struct NetworkSettings {
  TransportSettings transport;
  int sendRate = kDefaultSendRate;  // sends per second
  double pingInterval = kDefaultPingInterval;
  double bufferTimeMultiplier = kDefaultBufferTimeMultiplier;
  double authenticationTimeout = kAuthenticationTimeout;
  double sendInterval() const { return sendRate > 0 ? 1.0 / sendRate : 0.0; }
};

// Local time of the framework: the engine's real time.
double NetworkLocalTime();

namespace detail {
using RawHandler = std::function<void(NetworkConnection&, NetworkReader&)>;
struct HandlerEntry {
  RawHandler handler;
  bool requireAuthentication = true;
  std::string name;
  bool handshake = false;  // handled between frames too
};
// What arrived between frames for the next frame: a transport event, or an event raise.
struct DeferredEvent {
  enum class Kind : std::uint8_t { Raise, Data, Disconnected };
  Kind kind = Kind::Raise;
  int transportId = -1;
  Channel channel = Channel::Reliable;
  std::vector<std::uint8_t> bytes;
  std::function<void()> raise;
};
// Dispatches one packet to a handler table; returns false (with the reason in *why)
// when the packet could not be read.
enum class DispatchResult { Handled, Unknown, Unauthenticated, Unreadable, HandlerFailed };
DispatchResult Dispatch(const std::map<std::uint16_t, HandlerEntry>& handlers, NetworkConnection& conn,
                        std::span<const std::uint8_t> packet, std::string* why, std::uint16_t* id);
template <class C, class T>
RawHandler MakeHandler(std::function<void(C&, const T&)> h) {
  return [h = std::move(h)](NetworkConnection& conn, NetworkReader& r) {
    T message = Read<T>(r);
    r.ExpectEnd(T::kTypeName);
    h(static_cast<C&>(conn), message);
  };
}
}  // namespace detail

class NetworkServer : public object::Object {
  CORVEND_OBJECT(NetworkServer)

 public:
  NetworkServer(NetworkSettings settings, std::unique_ptr<ServerTransport> transport);
  ~NetworkServer() override;

  // Opens the listener (port 0 picks one). False, logged, when it cannot.
  bool Listen(std::uint16_t port);
  void Shutdown();
  bool active() const { return active_; }
  std::uint16_t port() const;
  const NetworkSettings& settings() const { return settings_; }
  const ServerTransport& transport() const { return *transport_; }
  void SetAuthenticator(NetworkAuthenticator* a);
  NetworkAuthenticator* authenticator() const { return authenticator_; }
  std::size_t maxConnections() const { return settings_.transport.maxConnections; }

  template <class T>
  void RegisterHandler(std::function<void(NetworkConnectionToClient&, const T&)> h,
                       bool requireAuthentication = true) {
    handlers_[MessageId<T>()] = {detail::MakeHandler<NetworkConnectionToClient, T>(std::move(h)),
                                 requireAuthentication, std::string(T::kTypeName)};
  }
  template <class T>
  void UnregisterHandler() {
    handlers_.erase(MessageId<T>());
  }
  // A handler of the login handshake (no authentication required): between frames it
  // runs as the message arrives (see the top of this file).
  template <class T>
  void RegisterHandshakeHandler(std::function<void(NetworkConnectionToClient&, const T&)> h) {
    handlers_[MessageId<T>()] = {detail::MakeHandler<NetworkConnectionToClient, T>(std::move(h)), false,
                                 std::string(T::kTypeName), true};
  }

  // Connections by id (remote ones and the host's local connection 0).
  const std::map<int, object::Ref<NetworkConnectionToClient>>& connections() const { return connections_; }
  NetworkConnectionToClient* FindConnection(int id) const;
  template <class T>
  void SendToAll(const T& message, Channel channel = Channel::Reliable) {
    for (auto& [id, c] : connections_) c->Send(message, channel);
  }
  // Only to connections that are ready.
  template <class T>
  void SendToReady(const T& message, Channel channel = Channel::Reliable) {
    for (auto& [id, c] : connections_)
      if (c->isReady()) c->Send(message, channel);
  }
  void SetAllClientsNotReady();
  void DisconnectAll();
  // The server's time (its local time).
  double time() const { return NetworkLocalTime(); }

  // Events.
  engine::Event<NetworkConnectionToClient*> onConnected;     // after authentication
  engine::Event<NetworkConnectionToClient*> onDisconnected;
  engine::Event<NetworkConnectionToClient*> onReady;
  engine::Event<NetworkConnectionToClient*, TransportError, std::string> onError;
  engine::Event<NetworkConnectionToClient*> onTransportConnected;  // before authentication
  // Each send interval, before the transport flushes (object state goes out here).
  engine::Event<> onSendTick;

  // Receive and send (the player-loop hooks call these; tests may too).
  void Receive();
  void Flush();

  // Framework-internal.
  bool SendFromConnection(NetworkConnectionToClient& c, std::span<const std::uint8_t> packet, Channel channel,
                          std::uint16_t id);
  void DisconnectConnection(NetworkConnectionToClient& c);
  void AcceptAuthenticated(NetworkConnectionToClient& c);
  void AddLocalConnection(object::Ref<LocalConnectionToClient> c);
  void DeliverLocal(std::vector<std::uint8_t> packet);  // from the host client
  void RemoveLocalConnection();

 private:
  void OnTransportConnected(int tid);
  void OnTransportData(int tid, Channel channel, std::span<const std::uint8_t> bytes);
  void OnTransportDisconnected(int tid);
  void Handle(NetworkConnectionToClient& c, std::span<const std::uint8_t> packet);
  void Remove(NetworkConnectionToClient& c);
  void RegisterFrameworkHandlers();
  // Between frames: the transport's handshake traffic (engine::FrameWait serves it).
  void ServeBetweenFrames();
  // Raises now in a frame; between frames keeps the raise for the next frame's receive.
  void RaiseOrDefer(std::function<void()> raise);
  void DrainDeferred();

  NetworkSettings settings_;
  std::unique_ptr<ServerTransport> transport_;
  NetworkAuthenticator* authenticator_ = nullptr;
  std::map<std::uint16_t, detail::HandlerEntry> handlers_;
  std::map<int, object::Ref<NetworkConnectionToClient>> connections_;
  std::map<int, int> byTransport_;
  std::deque<std::vector<std::uint8_t>> localInbox_;
  std::deque<detail::DeferredEvent> deferred_;
  std::set<int> deferredTransportIds_;  // transport ids with events in deferred_
  bool active_ = false;
  double lastSendTime_ = 0, lastPingTime_ = 0;
  engine::PlayerLoopHookId receiveHook_ = 0, sendHook_ = 0;
  engine::FrameWait::SourceId waitSource_ = 0;
};

class NetworkClient : public object::Object {
  CORVEND_OBJECT(NetworkClient)

 public:
  NetworkClient(NetworkSettings settings, std::unique_ptr<ClientTransport> transport);
  ~NetworkClient() override;

  // Dials "kcp://host:port". The outcome arrives as onConnected / onError + onDisconnected.
  void Connect(std::string_view uri);
  // Host mode: joins the server of this process through the local connection 0.
  void ConnectHost(NetworkServer& server);
  void Disconnect();
  bool active() const { return connection_ != nullptr; }
  bool isConnected() const { return isConnected_; }
  bool isHost() const { return host_ != nullptr; }
  NetworkConnectionToServer* connection() const { return connection_.get(); }
  const NetworkSettings& settings() const { return settings_; }
  void SetAuthenticator(NetworkAuthenticator* a);

  bool ready() const { return connection_ && connection_->isReady(); }
  // Sends the ready message once; false when not connected or already ready.
  bool Ready();

  // The client's scene-loading flag: while set, incoming messages are held (except the
  // time messages) and dispatched once it clears.
  bool isLoadingScene() const { return isLoadingScene_; }
  void SetLoadingScene(bool loading) { isLoadingScene_ = loading; }

  template <class T>
  void RegisterHandler(std::function<void(NetworkConnectionToServer&, const T&)> h,
                       bool requireAuthentication = true) {
    handlers_[MessageId<T>()] = {detail::MakeHandler<NetworkConnectionToServer, T>(std::move(h)),
                                 requireAuthentication, std::string(T::kTypeName)};
  }
  template <class T>
  void UnregisterHandler() {
    handlers_.erase(MessageId<T>());
  }
  // A handler of the login handshake (no authentication required): between frames it
  // runs as the message arrives, unless the scene is loading or messages are held.
  template <class T>
  void RegisterHandshakeHandler(std::function<void(NetworkConnectionToServer&, const T&)> h) {
    handlers_[MessageId<T>()] = {detail::MakeHandler<NetworkConnectionToServer, T>(std::move(h)), false,
                                 std::string(T::kTypeName), true};
  }
  template <class T>
  bool Send(const T& message, Channel channel = Channel::Reliable) {
    return connection_ && connection_->Send(message, channel);
  }

  // Network time (seconds). serverTime(): this client's estimate of the server's time
  // now; time(): the client's timeline, which follows the server's stamps as they arrive
  // (half a round trip old) behind by bufferTime(): serverTime() - rtt() / 2 -
  // bufferTime(). States stamped on the server are then in hand when shown.
  double serverTime() const;
  double time() const { return serverTime() - rtt() / 2 - bufferTime(); }
  double bufferTime() const { return settings_.sendInterval() * settings_.bufferTimeMultiplier; }
  double rtt() const { return connection_ ? connection_->rtt() : 0.0; }
  bool timeSynchronized() const { return offset_.initialized(); }

  engine::Event<> onConnected;  // after authentication
  engine::Event<> onDisconnected;
  engine::Event<TransportError, std::string> onError;
  engine::Event<> onTransportConnected;
  engine::Event<> onNotReady;
  engine::Event<const SceneMessage&> onSceneMessage;

  void Receive();
  void Flush();

  // Framework-internal.
  bool SendFromConnection(std::span<const std::uint8_t> packet, Channel channel);
  void AcceptAuthenticated();
  void DeliverLocal(std::vector<std::uint8_t> packet);  // from the host's server
  void HostServerStopped();

 private:
  void OnTransportConnected();
  void OnTransportData(Channel channel, std::span<const std::uint8_t> bytes);
  void OnTransportDisconnected();
  void Handle(std::span<const std::uint8_t> packet);
  void DispatchHeld();
  void RegisterFrameworkHandlers();
  void Teardown();
  void InstallHooks();
  void RemoveHooks();
  void ServeBetweenFrames();
  void RaiseOrDefer(std::function<void()> raise);
  void DrainDeferred();

  NetworkSettings settings_;
  std::unique_ptr<ClientTransport> transport_;
  NetworkAuthenticator* authenticator_ = nullptr;
  std::map<std::uint16_t, detail::HandlerEntry> handlers_;
  object::Ref<NetworkConnectionToServer> connection_;
  NetworkServer* host_ = nullptr;
  std::deque<std::vector<std::uint8_t>> held_;
  std::deque<std::vector<std::uint8_t>> localInbox_;
  std::deque<detail::DeferredEvent> deferred_;
  bool deferredInput_ = false;  // deferred_ holds transport events
  bool isConnected_ = false;
  bool isLoadingScene_ = false;
  bool disconnecting_ = false;
  ExponentialMovingAverage offset_{kRttSmoothing};
  double lastPingTime_ = -1e9;
  engine::PlayerLoopHookId receiveHook_ = 0, sendHook_ = 0;
  engine::FrameWait::SourceId waitSource_ = 0;
};

}  // namespace corvend::netfw
