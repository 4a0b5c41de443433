// Transport on ENet: channel 0 reliable (sequenced, fragmented), channel 1 unsequenced.

#include <enet/enet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "platform/netfw/transport.h"

namespace corvend::netfw {

namespace {

// Disconnect data of a graceful disconnect; a time-out arrives with 0.
constexpr enet_uint32 kGracefulDisconnect = 0x4E46;
// ENet applies this retry limit only once the minimum time-out has passed. The calls below give
// the same value for minimum and maximum, so the elapsed time decides.
constexpr enet_uint32 kTimeoutLimit = 32;
// Channel enumerators are cast straight to ENet channel numbers, so their values must stay below
// this count.
constexpr std::size_t kChannelCount = 2;

// Called by each constructor that needs ENet. If initialising throws, the once flag stays unset
// and the next call tries again; the matching shutdown is registered only after success.
void EnsureEnet() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (enet_initialize() != 0) throw std::runtime_error("ENet failed to initialise");
    std::atexit(enet_deinitialize);
  });
}

std::string PeerAddress(const ENetAddress& a) {
  char ip[64] = {};
  if (enet_address_get_host_ip(&a, ip, sizeof ip) != 0) return "?";
  return fmt::format("{}:{}", ip, a.port);
}

// ENet copies the bytes, so the span need only live through this call. The packet belongs to the
// caller until enet_peer_send accepts it.
ENetPacket* MakePacket(Channel channel, std::span<const std::uint8_t> bytes) {
  enet_uint32 flags = channel == Channel::Reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED;
  return enet_packet_create(bytes.data(), bytes.size(), flags);
}

// Maps ENet peers to integer connection ids. Poll assigns an id on connect and retires it on
// disconnect; Send and Disconnect look peers up by it. Ids are not reused after a restart, because
// Destroy leaves the counter alone, so an old id cannot reach a new peer.
class EnetServer final : public ServerTransport {
 public:
  explicit EnetServer(TransportSettings s) : settings_(std::move(s)) { EnsureEnet(); }
  ~EnetServer() override { Destroy(); }

  // Stops a running host first, which reports its connections as disconnected. The bind address
  // must be numeric, as no name lookup is done. On failure the transport stays inactive, and the
  // reason is written if error is not null.
  bool Start(std::uint16_t port, std::string* error) override {
    Stop();
    ENetAddress addr{};
    if (enet_address_set_host_ip(&addr, settings_.bindAddress.c_str()) != 0) {
      if (error) *error = fmt::format("cannot listen on {}: not an IPv4 address", settings_.bindAddress);
      return false;
    }
    addr.port = port;
    host_ = enet_host_create(&addr, settings_.maxConnections, kChannelCount, 0, 0);
    if (!host_) {
      if (error) *error = fmt::format("cannot listen on {}:{}", settings_.bindAddress, port);
      return false;
    }
    // ENet applies this cap to packets in both directions, including those rebuilt from fragments.
    host_->maximumPacketSize = settings_.maxReliableSize;
    // Port 0 lets the system choose a port, so the real one is read back from the socket.
    ENetAddress bound{};
    enet_socket_get_address(host_->socket, &bound);
    port_ = bound.port;
    return true;
  }
  std::uint16_t port() const override { return port_; }
  bool active() const override { return host_ != nullptr; }

  bool Send(int id, Channel channel, std::span<const std::uint8_t> bytes) override {
    // Dropping a peer waits for its queue; ENet refuses new sends meanwhile, and they are
    // no fault (the time snapshots of every send interval would each report one).
    if (closing_.contains(id)) return false;
    std::string refusal = CheckSendSize(settings_, channel, bytes.size());
    ENetPeer* peer = Find(id);
    if (refusal.empty() && !peer) refusal = fmt::format("connection {} is not open", id);
    if (!refusal.empty()) {
      if (events.error) events.error(id, TransportError::InvalidSend, refusal);
      return false;
    }
    ENetPacket* p = MakePacket(channel, bytes);
    // On success ENet owns the packet and frees it later; on refusal it is still ours and would
    // leak without the destroy.
    if (enet_peer_send(peer, static_cast<enet_uint8>(channel), p) != 0) {
      enet_packet_destroy(p);
      if (events.error) events.error(id, TransportError::Congestion, "the send queue refused the message");
      return false;
    }
    return true;
  }

  // Lets queued packets go out before the link closes. The peer stays in peers_ until Poll sees
  // its disconnect event, and the mark in closing_ keeps that event from being reported as a
  // time-out. Unknown ids are ignored.
  void Disconnect(int id) override {
    if (ENetPeer* peer = Find(id)) {
      closing_.insert(id);
      enet_peer_disconnect_later(peer, kGracefulDisconnect);
    }
  }
  std::string Address(int id) const override {
    auto it = peers_.find(id);
    return it == peers_.end() ? std::string() : PeerAddress(it->second->address);
  }

  // An immediate disconnect raises no local ENet event, so the ids are saved before Destroy clears
  // the map and reported by hand. The handlers run when the host is already gone and find the
  // transport inactive.
  void Stop() override {
    if (!host_) return;
    for (auto& [id, peer] : peers_) enet_peer_disconnect_now(peer, kGracefulDisconnect);
    enet_host_flush(host_);
    std::vector<int> ids;
    for (auto& [id, peer] : peers_) ids.push_back(id);
    Destroy();
    for (int id : ids)
      if (events.disconnected) events.disconnected(id);
  }

  // Dispatches what is waiting without blocking, since the service time-out is 0. Handlers run
  // inside this call, on the caller's thread.
  void Poll() override {
    if (!host_) return;
    ENetEvent e;
    // A handler may stop the transport; check the host each time round.
    while (host_ && enet_host_service(host_, &e, 0) > 0) {
      switch (e.type) {
        case ENET_EVENT_TYPE_CONNECT: {
          int id = nextId_++;
          // The id is stored in the pointer itself, not behind it. Ids start at 1, so a null data
          // field can mean "no connection".
          e.peer->data = reinterpret_cast<void*>(static_cast<std::intptr_t>(id));
          enet_peer_timeout(e.peer, kTimeoutLimit, settings_.deadPeerTimeoutMs, settings_.deadPeerTimeoutMs);
          peers_[id] = e.peer;
          if (events.connected) events.connected(id);
          break;
        }
        case ENET_EVENT_TYPE_RECEIVE: {
          int id = IdOf(e.peer);
          // Borrows the packet's memory, which is freed right after the handler returns; a handler
          // that keeps the bytes must copy them.
          std::span<const std::uint8_t> bytes(e.packet->data, e.packet->dataLength);
          if (id >= 0 && e.channelID < kChannelCount && events.data)
            events.data(id, static_cast<Channel>(e.channelID), bytes);
          enet_packet_destroy(e.packet);
          break;
        }
        case ENET_EVENT_TYPE_DISCONNECT: {
          int id = IdOf(e.peer);
          if (id < 0) break;
          // erase both forgets the mark and tells whether this side asked for the disconnect. Both
          // containers are updated before the handlers run, so a Send from inside one finds the
          // connection closed.
          bool ours = closing_.erase(id) > 0;
          peers_.erase(id);
          // ENet reuses peer slots, so a stale id must not remain for the next connection.
          e.peer->data = nullptr;
          // An error is reported only when neither side closed on purpose; the disconnected event
          // follows in either case.
          if (!ours && e.data != kGracefulDisconnect && events.error)
            events.error(id, TransportError::Timeout,
                         fmt::format("connection {} timed out (no answer for {} ms)", id, settings_.deadPeerTimeoutMs));
          if (events.disconnected) events.disconnected(id);
          break;
        }
        case ENET_EVENT_TYPE_NONE: break;
      }
    }
  }
  // Sends what is queued now without dispatching events, so no handler runs from here.
  void Flush() override {
    if (host_) enet_host_flush(host_);
  }
  int waitHandle() const override { return host_ ? static_cast<int>(host_->socket) : -1; }

 private:
  static int IdOf(ENetPeer* p) { return p->data ? static_cast<int>(reinterpret_cast<std::intptr_t>(p->data)) : -1; }
  ENetPeer* Find(int id) const {
    auto it = peers_.find(id);
    return it == peers_.end() ? nullptr : it->second;
  }
  // Raises no events and may be called repeatedly. The maps must be cleared along with the host,
  // because it owns the memory their peers live in.
  void Destroy() {
    if (host_) enet_host_destroy(host_);
    host_ = nullptr;
    peers_.clear();
    closing_.clear();
    port_ = 0;
  }

  TransportSettings settings_;
  // Both totals belong to the current host and read 0 once it is stopped.
  std::uint64_t bytesSent() const override { return host_ ? host_->totalSentData : 0; }
  std::uint64_t bytesReceived() const override { return host_ ? host_->totalReceivedData : 0; }

  ENetHost* host_ = nullptr;
  std::uint16_t port_ = 0;
  int nextId_ = 1;
  // Borrowed pointers into the host, valid only until it is destroyed.
  std::map<int, ENetPeer*> peers_;
  std::set<int> closing_;
};

// Holds a single peer. Connect only starts the handshake, and Poll later reports its success or
// failure. A failed link yields an error and then disconnected, while a graceful close through
// Poll yields disconnected alone.
class EnetClient final : public ClientTransport {
 public:
  explicit EnetClient(TransportSettings s) : settings_(std::move(s)) { EnsureEnet(); }
  ~EnetClient() override { Destroy(); }

  // Drops an existing link without an event, then dials. Failures found here reach the handlers
  // before the call returns, and looking up a host name may block.
  void Connect(std::string_view uri) override {
    Destroy();
    std::string error;
    auto target = ParseKcpUri(uri, &error);
    if (!target) return Fail(TransportError::InvalidSend, error);
    ENetAddress addr{};
    if (enet_address_set_host(&addr, target->host.c_str()) != 0)
      return Fail(TransportError::DnsResolve, fmt::format("cannot resolve \"{}\" (dialling {})", target->host, uri));
    addr.port = target->port;
    target_ = std::string(uri);
    // No address and one peer slot make this an outgoing-only host on a port the system picks.
    host_ = enet_host_create(nullptr, 1, kChannelCount, 0, 0);
    if (!host_) return Fail(TransportError::Unexpected, "cannot open a UDP socket");
    host_->maximumPacketSize = settings_.maxReliableSize;
    peer_ = enet_host_connect(host_, &addr, kChannelCount, 0);
    if (!peer_) return Fail(TransportError::Unexpected, "cannot start the connection");
    enet_peer_timeout(peer_, kTimeoutLimit, settings_.connectTimeoutMs, settings_.connectTimeoutMs);
    // The clock counts in seconds: a setting of 5000 ms puts the deadline 5.0 ahead. Poll checks
    // it besides ENet's own time-out.
    connectDeadline_ = TransportClock() + settings_.connectTimeoutMs / 1000.0;
  }
  bool connected() const override { return connected_; }

  bool Send(Channel channel, std::span<const std::uint8_t> bytes) override {
    // Size and connection are checked before the peer is touched: connected_ is true only while
    // peer_ is set, which the state check below relies on.
    std::string refusal = CheckSendSize(settings_, channel, bytes.size());
    if (refusal.empty() && !connected_) refusal = "not connected";
    if (!refusal.empty()) {
      if (events.error) events.error(TransportError::InvalidSend, refusal);
      return false;
    }
    // A link being closed, by us or by the server (its disconnect event not polled yet),
    // refuses new sends: no fault of the send, as on the server's side; the disconnect
    // that follows ends the connection.
    if (closing_ || peer_->state != ENET_PEER_STATE_CONNECTED) return false;
    ENetPacket* p = MakePacket(channel, bytes);
    if (enet_peer_send(peer_, static_cast<enet_uint8>(channel), p) != 0) {
      enet_packet_destroy(p);
      if (events.error) events.error(TransportError::Congestion, "the send queue refused the message");
      return false;
    }
    return true;
  }

  // An open link closes once its queue is sent, and Poll then reports it. An attempt still in
  // progress is dropped at once, with no event.
  void Disconnect() override {
    if (!peer_) return;
    if (connected_) {
      closing_ = true;
      enet_peer_disconnect_later(peer_, kGracefulDisconnect);
    } else {
      Destroy();
    }
  }

  void Poll() override {
    if (!host_) return;
    ENetEvent e;
    while (host_ && enet_host_service(host_, &e, 0) > 0) {
      switch (e.type) {
        case ENET_EVENT_TYPE_CONNECT:
          connected_ = true;
          // Replaces the connect time-out with the one for an established link.
          enet_peer_timeout(peer_, kTimeoutLimit, settings_.deadPeerTimeoutMs, settings_.deadPeerTimeoutMs);
          if (events.connected) events.connected();
          break;
        case ENET_EVENT_TYPE_RECEIVE: {
          std::span<const std::uint8_t> bytes(e.packet->data, e.packet->dataLength);
          if (e.channelID < kChannelCount && events.data) events.data(static_cast<Channel>(e.channelID), bytes);
          enet_packet_destroy(e.packet);
          break;
        }
        case ENET_EVENT_TYPE_DISCONNECT: {
          // Both flags are saved because Destroy resets them, and they decide between a lost link,
          // a failed attempt and a plain close.
          bool wasConnected = connected_, ours = closing_;
          Destroy();
          if (!ours && e.data != kGracefulDisconnect)
            Fail(TransportError::Timeout,
                 wasConnected ? fmt::format("{} stopped answering ({} ms)", target_, settings_.deadPeerTimeoutMs)
                              : fmt::format("cannot connect to {} within {} ms", target_, settings_.connectTimeoutMs),
                 wasConnected);
          else if (events.disconnected)
            events.disconnected();
          // The host that raised the event is gone, and a handler may have dialled again; a new
          // link waits for the next Poll.
          return;
        }
        case ENET_EVENT_TYPE_NONE: break;
      }
    }
    // Catches an attempt that outlives its deadline without ENet having reported it. host_ is
    // tested again because a handler may have closed the link.
    if (host_ && !connected_ && TransportClock() > connectDeadline_) {
      Destroy();
      Fail(TransportError::Timeout, fmt::format("cannot connect to {} within {} ms", target_, settings_.connectTimeoutMs));
    }
  }
  void Flush() override {
    if (host_) enet_host_flush(host_);
  }
  int waitHandle() const override { return host_ ? static_cast<int>(host_->socket) : -1; }

 private:
  // Reports the error, then the end of the link.
  void Fail(TransportError kind, const std::string& text, bool = false) {
    Destroy();
    if (events.error) events.error(kind, text);
    if (events.disconnected) events.disconnected();
  }
  // Raises no events, so callers report the end themselves where needed. The goodbye is sent only
  // on an established link.
  void Destroy() {
    if (host_) {
      // Also when a graceful disconnect is still waiting for its queue: the server would
      // otherwise see this client only at its dead-peer time-out.
      if (peer_ && connected_) {
        enet_host_flush(host_);  // a disconnect already queued goes out first
        enet_peer_disconnect_now(peer_, kGracefulDisconnect);
        enet_host_flush(host_);
      }
      enet_host_destroy(host_);
    }
    host_ = nullptr;
    peer_ = nullptr;
    connected_ = closing_ = false;
  }

  TransportSettings settings_;
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  bool connected_ = false, closing_ = false;
  // In TransportClock seconds; it matters only until the link is up.
  double connectDeadline_ = 0;
  std::string target_;
};

}  // namespace

// Only prepares the transport; no socket is opened until Start.
std::unique_ptr<ServerTransport> MakeEnetServerTransport(const TransportSettings& s) {
  return std::make_unique<EnetServer>(s);
}
std::unique_ptr<ClientTransport> MakeEnetClientTransport(const TransportSettings& s) {
  return std::make_unique<EnetClient>(s);
}

// --- relay ---

struct ConditionedUdpRelay::Impl {
  // One datagram waiting for its release time. client is the sender when toServer is set and the
  // destination otherwise.
  struct Pending {
    double due;
    std::uint64_t seq;
    bool toServer;
    ENetAddress client;
    std::vector<std::uint8_t> bytes;
  };
  // With a socket per client, the server sees each client at its own port, and the socket a reply
  // arrives on tells whom it is for.
  struct Leg {
    ENetSocket socket;  // towards the server, one per client address
    ENetAddress client;
  };
  ENetSocket listen = ENET_SOCKET_NULL;
  ENetAddress server{};
  std::uint16_t port = 0;
  LinkConditioner up, down;
  std::vector<Leg> legs;
  std::vector<Pending> pending;
  std::uint64_t seq = 0;

  // Both directions share the settings, but down gets a seed derived from the given one so the two
  // do not start from the same seed. Seed 0 becomes 1442695040888963407; larger products wrap in
  // unsigned arithmetic.
  Impl(std::uint16_t serverPort, LinkConditionerSettings s) : up(s), down([&] {
    auto d = s;
    d.seed = s.seed * 6364136223846793005ull + 1442695040888963407ull;
    return d;
  }()) {
    EnsureEnet();
    enet_address_set_host_ip(&server, "127.0.0.1");
    server.port = serverPort;
    listen = OpenSocket(&port);
  }
  ~Impl() {
    if (listen != ENET_SOCKET_NULL) enet_socket_destroy(listen);
    for (auto& l : legs) enet_socket_destroy(l.socket);
  }
  // Binds to loopback on a port the system picks. Non-blocking mode is essential: Drain reads
  // until nothing is left and would otherwise hang there.
  static ENetSocket OpenSocket(std::uint16_t* boundPort) {
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (s == ENET_SOCKET_NULL) throw std::runtime_error("relay: cannot open a UDP socket");
    ENetAddress a{};
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = 0;
    enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
    if (enet_socket_bind(s, &a) != 0) throw std::runtime_error("relay: cannot bind on 127.0.0.1");
    ENetAddress bound{};
    enet_socket_get_address(s, &bound);
    if (boundPort) *boundPort = bound.port;
    return s;
  }
  // Finds the client's socket by host and port, or opens one. The reference is good only until
  // another leg is added, since the vector may move its elements.
  Leg& LegFor(const ENetAddress& client) {
    for (auto& l : legs)
      if (l.client.host == client.host && l.client.port == client.port) return l;
    legs.push_back({OpenSocket(nullptr), client});
    return legs.back();
  }
  // Stores one copy per delay returned by Schedule: an empty result drops the datagram and two
  // delays duplicate it. seq records the arrival order.
  void Queue(bool toServer, const ENetAddress& client, const std::uint8_t* p, std::size_t n) {
    double now = TransportClock();
    for (double delay : (toServer ? up : down).Schedule())
      pending.push_back({now + delay, seq++, toServer, client, std::vector<std::uint8_t>(p, p + n)});
  }
  // legClient may be null only when toServer is set, because the client is then the sender itself.
  // On a leg the sender is the server, so the client has to be passed in.
  void Drain(ENetSocket s, bool toServer, const ENetAddress* legClient) {
    // Larger than the biggest UDP payload, so a datagram is not cut.
    std::uint8_t buf[65536];
    for (;;) {
      ENetAddress from{};
      ENetBuffer b;
      b.data = buf;
      b.dataLength = sizeof buf;
      int n = enet_socket_receive(s, &from, &b, 1);
      if (n <= 0) return;
      Queue(toServer, toServer ? from : *legClient, buf, static_cast<std::size_t>(n));
    }
  }
  // Reads everything first and sends afterwards, so a datagram with no delay leaves in the same
  // call.
  void Pump() {
    Drain(listen, true, nullptr);
    for (std::size_t i = 0; i < legs.size(); ++i) {
      ENetAddress c = legs[i].client;
      Drain(legs[i].socket, false, &c);
    }
    double now = TransportClock();
    std::vector<Pending> due;
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->due <= now) {
        due.push_back(std::move(*it));
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    // Release time decides the order and arrival breaks ties. Given (due 2.0, seq 3), (1.5, 7) and
    // (2.0, 5), the sequence sent is 7, 3, 5, so unequal delays reorder traffic.
    std::sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    for (auto& d : due) {
      ENetBuffer b;
      b.data = d.bytes.data();
      b.dataLength = d.bytes.size();
      // The client's first forwarded datagram opens its leg here; replies on it are read by a
      // later Pump. Replies leave through the listening socket, so the client sees them come from
      // the address it dialled.
      if (d.toServer)
        enet_socket_send(LegFor(d.client).socket, &server, &b, 1);
      else
        enet_socket_send(listen, &d.client, &b, 1);
    }
  }
};

ConditionedUdpRelay::ConditionedUdpRelay(std::uint16_t serverPort, LinkConditionerSettings settings)
    : impl_(std::make_unique<Impl>(serverPort, settings)) {}
// Defined here, where Impl is complete, as unique_ptr needs to delete it.
ConditionedUdpRelay::~ConditionedUdpRelay() = default;
std::uint16_t ConditionedUdpRelay::port() const { return impl_->port; }
// The relay has no thread of its own: traffic moves only during this call, so the gap between
// calls adds to the delays.
void ConditionedUdpRelay::Pump() { impl_->Pump(); }

}  // namespace corvend::netfw
