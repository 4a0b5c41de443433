#pragma once
// Transports: the datagram links under the framework. Channel 0 is reliable, ordered and
// fragmented up to maxReliableSize; channel 1 is unreliable and unfragmented, at most
// maxUnreliableSize bytes. A send over the limit fails naming both sizes (it is never
// truncated or moved to the reliable channel). Two kinds: ENet over UDP (IPv4) and an
// in-memory transport for one process, both dialled as "kcp://host:port".
//
// Events are raised from Poll (receive); sends are queued and go out at Flush.
// Main thread only.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvend::netfw {

enum class Channel : std::uint8_t { Reliable = 0, Unreliable = 1 };

enum class TransportError : std::uint8_t {
  DnsResolve,      // the host name did not resolve
  Refused,         // the peer refused or the connection limit was reached
  Timeout,         // connect or dead-peer time-out
  Congestion,      // the send queue could not take the message
  InvalidReceive,  // the peer sent something that cannot be a packet
  InvalidSend,     // a send that cannot be made (size, closed link, bad channel)
  ConnectionClosed,
  Unexpected,
};
std::string_view TransportErrorName(TransportError e);

struct TransportSettings {
  std::size_t maxReliableSize = 16 * 1024 * 1024;
  std::size_t maxUnreliableSize = 1200;
  std::uint32_t connectTimeoutMs = 5000;
  std::uint32_t deadPeerTimeoutMs = 10000;
  std::size_t maxConnections = 1024;
  // Where a server listens; a process that serves players sets "0.0.0.0".
  std::string bindAddress = "127.0.0.1";
};

struct KcpAddress {
  std::string host;
  std::uint16_t port = 0;
};
// Parses "kcp://host:port"; nullopt (with the reason in *error) for any other form.
std::optional<KcpAddress> ParseKcpUri(std::string_view uri, std::string* error);

// The reason a send of `size` bytes on `channel` is refused, or "" when it is allowed.
std::string CheckSendSize(const TransportSettings& s, Channel channel, std::size_t size);

struct ServerTransportEvents {
  std::function<void(int id)> connected;
  std::function<void(int id, Channel, std::span<const std::uint8_t>)> data;
  std::function<void(int id)> disconnected;
  std::function<void(int id, TransportError, const std::string&)> error;
};
struct ClientTransportEvents {
  std::function<void()> connected;
  std::function<void(Channel, std::span<const std::uint8_t>)> data;
  std::function<void()> disconnected;
  std::function<void(TransportError, const std::string&)> error;
};

class ServerTransport {
 public:
  virtual ~ServerTransport() = default;
  ServerTransportEvents events;
  // False (and an error text in *error) when the port cannot be opened. Port 0 picks one.
  virtual bool Start(std::uint16_t port, std::string* error) = 0;
  virtual std::uint16_t port() const = 0;
  virtual bool active() const = 0;
  // False, with an error event, when refused.
  virtual bool Send(int id, Channel channel, std::span<const std::uint8_t> bytes) = 0;
  // Graceful: queued reliable data is delivered first, then the peer is dropped.
  virtual void Disconnect(int id) = 0;
  virtual std::string Address(int id) const = 0;
  virtual void Stop() = 0;
  virtual void Poll() = 0;
  virtual void Flush() = 0;
  // A descriptor that turns readable when Poll has something to do (-1: none).
  virtual int waitHandle() const { return -1; }
  // UDP payload bytes sent and received so far (0 where not counted).
  virtual std::uint64_t bytesSent() const { return 0; }
  virtual std::uint64_t bytesReceived() const { return 0; }
};

class ClientTransport {
 public:
  virtual ~ClientTransport() = default;
  ClientTransportEvents events;
  // Starts connecting; the outcome arrives as events from Poll.
  virtual void Connect(std::string_view uri) = 0;
  virtual bool connected() const = 0;
  virtual bool Send(Channel channel, std::span<const std::uint8_t> bytes) = 0;
  virtual void Disconnect() = 0;
  virtual void Poll() = 0;
  virtual void Flush() = 0;
  // A descriptor that turns readable when Poll has something to do (-1: none).
  virtual int waitHandle() const { return -1; }
};

// A seeded, deterministic link conditioner: decides for each datagram whether it is
// dropped, duplicated, reordered and how long it is delayed.
struct LinkConditionerSettings {
  double loss = 0.0;        // probability of dropping a datagram
  double latencyMs = 0.0;   // one-way delay
  double jitterMs = 0.0;    // uniform extra delay in [0, jitter]
  double duplicate = 0.0;   // probability of sending a second copy
  double reorder = 0.0;     // probability of holding a datagram back behind later ones
  double reorderDelayMs = 20.0;
  std::uint64_t seed = 1;
  // Losses come in runs of this many datagrams; `loss` stays the long-run share lost.
  int burstLength = 1;
  // Windows [from, to) of the transport clock in which the link is down: unreliable
  // datagrams are lost, reliable ones wait for the window's end.
  std::vector<std::pair<double, double>> outages;
  // From this transport time on the link only delays (no jitter, loss, copies or
  // reordering): a test's calm after a storm.
  double calmFrom = std::numeric_limits<double>::infinity();
};

class LinkConditioner {
 public:
  explicit LinkConditioner(LinkConditionerSettings s) : settings_(s), rng_(s.seed) {}
  // Delivery delays (seconds) of the copies of one datagram sent at `now` (the
  // transport clock): none when it is lost.
  std::vector<double> Schedule(double now = 0.0);
  // When a reliable datagram sent at `now` may leave: after the outage it falls in.
  double ReliableDue(double now) const;
  const LinkConditionerSettings& settings() const { return settings_; }

 private:
  double Uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }
  LinkConditionerSettings settings_;
  std::mt19937_64 rng_;
  int burstLeft_ = 0;
};

// Bytes and datagrams a memory link was given to carry, by direction (0 client to
// server, 1 server to client) and channel, counted as sent (before any loss).
struct MemoryLinkStats {
  std::uint64_t bytes[2][2] = {};
  std::uint64_t datagrams[2][2] = {};
};

// One memory link's conditions, each direction its own (none: delivered at once).
struct MemoryLinkSettings {
  std::optional<LinkConditionerSettings> up;
  std::optional<LinkConditionerSettings> down;
  std::shared_ptr<MemoryLinkStats> stats;
};

std::unique_ptr<ServerTransport> MakeEnetServerTransport(const TransportSettings& s);
std::unique_ptr<ClientTransport> MakeEnetClientTransport(const TransportSettings& s);

// In-memory transport: servers listen on a port of a process-wide table. The
// conditioner, when given, delays both channels and drops, duplicates and reorders the
// unreliable one (the reliable channel keeps its guarantees).
std::unique_ptr<ServerTransport> MakeMemoryServerTransport(const TransportSettings& s);
std::unique_ptr<ClientTransport> MakeMemoryClientTransport(const TransportSettings& s,
                                                           std::optional<LinkConditionerSettings> link = {});
std::unique_ptr<ClientTransport> MakeMemoryClientTransport(const TransportSettings& s, MemoryLinkSettings link);
// Reset hook: forgets every in-memory listener and the clock below.
void ResetMemoryTransports();
// The clock in-memory links time their delays with (TransportClock when unset), so a
// test can drive latency with a manual clock instead of the loaded machine's.
void SetMemoryTransportClock(std::function<double()> clock);

// A UDP relay on 127.0.0.1 that passes datagrams between clients and one server port
// through a conditioner (each direction its own), for loss, latency and reordering
// under a real ENet link. Pump it as often as the peers.
class ConditionedUdpRelay {
 public:
  ConditionedUdpRelay(std::uint16_t serverPort, LinkConditionerSettings settings);
  ~ConditionedUdpRelay();
  ConditionedUdpRelay(const ConditionedUdpRelay&) = delete;
  ConditionedUdpRelay& operator=(const ConditionedUdpRelay&) = delete;
  std::uint16_t port() const;
  void Pump();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Monotonic seconds used by transports for time-outs and delays.
double TransportClock();

}  // namespace corvend::netfw
