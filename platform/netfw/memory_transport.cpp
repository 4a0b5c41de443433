// In-memory transport: links between a client and a server of the same process.

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>

#include "platform/netfw/transport.h"

namespace corvend::netfw {

namespace {

// An empty function means no override, and Now falls back to TransportClock.
std::function<double()>& ClockOverride() {
  static std::function<double()> clock;
  return clock;
}

double Now() { return ClockOverride() ? ClockOverride()() : TransportClock(); }

// One message or close request in transit. Senders fill it by position and leave due and seq at 0,
// since Lane::Push sets both.
struct Item {
  enum Kind { Data, Close } kind = Data;
  double due = 0;
  std::uint64_t seq = 0;
  Channel channel = Channel::Reliable;
  std::vector<std::uint8_t> bytes;
};

// One direction of a link.
struct Lane {
  // Held in push order, which need not be due order; TakeDue sorts what it hands out.
  std::vector<Item> items;
  double lastReliableDue = 0;
  std::uint64_t seq = 0;
  std::optional<LinkConditioner> conditioner;
  std::shared_ptr<MemoryLinkStats> stats;
  int direction = 0;

  // The base delay counts only when the lane has no conditioner; otherwise the conditioner alone
  // decides the delay.
  void Push(Item item, double now, double baseDelay) {
    item.seq = seq++;
    // Counted before the conditioner decides how many copies travel, so a message counts once
    // whatever happens to it. Close items are left out.
    if (stats && item.kind == Item::Data) {
      const int ch = item.channel == Channel::Reliable ? 0 : 1;
      stats->bytes[direction][ch] += item.bytes.size();
      stats->datagrams[direction][ch] += 1;
    }
    if (item.kind == Item::Close || item.channel == Channel::Reliable) {
      double due = now + baseDelay;
      if (conditioner) due = conditioner->ReliableDue(now);
      // A reliable item never becomes due before the one ahead of it: after one due at 5.08, a
      // computed 5.05 is raised to 5.08, and seq settles the tie in TakeDue. Close takes the same
      // path, so it cannot overtake reliable data.
      item.due = std::max(due, lastReliableDue);
      lastReliableDue = item.due;
      items.push_back(std::move(item));
      return;
    }
    if (!conditioner) {
      item.due = now + baseDelay;
      items.push_back(std::move(item));
      return;
    }
    // One copy for each delay returned: an empty list loses the message, two entries duplicate it,
    // and unequal delays can reorder it.
    for (double d : conditioner->Schedule(now)) {
      Item copy = item;
      copy.due = now + d;
      items.push_back(std::move(copy));
    }
  }
  std::vector<Item> TakeDue(double now) {
    // One pass, keeping the order of both parts (erasing one item at a time from the
    // vector was quadratic in a queue thousands of items long).
    std::vector<Item> due, later;
    for (Item& item : items) (item.due <= now ? due : later).push_back(std::move(item));
    items = std::move(later);
    std::stable_sort(due.begin(), due.end(), [](const Item& a, const Item& b) {
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    return due;
  }
};

// Shared by both ends. Each end stamps its own polled time and reads the other's to notice a dead
// peer. The fields have no lock, so both ends must run on one thread.
struct Link {
  Lane toServer, toClient;
  double clientPolled = 0, serverPolled = 0;
  bool closed = false;
  double connectDue = 0;
};

class MemoryServer;
// Running servers by port. The pointers do not own; a server removes itself in Stop, which its
// destructor also calls.
std::map<std::uint16_t, MemoryServer*>& Listeners() {
  static std::map<std::uint16_t, MemoryServer*> table;
  return table;
}

class MemoryServer final : public ServerTransport {
 public:
  explicit MemoryServer(TransportSettings s) : settings_(std::move(s)) {}
  ~MemoryServer() override {
    // Handlers go first, so the Stop below cannot call back into an owner while the server is
    // being destroyed.
    events = {};
    Stop();
  }

  bool Start(std::uint16_t port, std::string* error) override {
    Stop();
    auto& table = Listeners();
    // Port 0 picks the first free port from 40000 up: with 40000 and 40001 taken, it gets 40002.
    if (port == 0) {
      port = 40000;
      while (table.count(port)) ++port;
    }
    if (table.count(port)) {
      if (error) *error = fmt::format("in-memory port {} is already in use", port);
      return false;
    }
    table[port] = this;
    port_ = port;
    return true;
  }
  std::uint16_t port() const override { return port_; }
  bool active() const override { return port_ != 0; }

  // Called by a dialling client.
  bool Accept(const std::shared_ptr<Link>& link, std::string* error) {
    if (peers_.size() >= settings_.maxConnections) {
      if (error) *error = fmt::format("the server's limit of {} connections is reached", settings_.maxConnections);
      return false;
    }
    // Stop does not reset the counter, so a restarted server does not hand out ids from its
    // earlier run.
    int id = nextId_++;
    peers_[id] = Peer{link, false};
    return true;
  }

  bool Send(int id, Channel channel, std::span<const std::uint8_t> bytes) override {
    std::string refusal = CheckSendSize(settings_, channel, bytes.size());
    auto it = peers_.find(id);
    if (refusal.empty() && (it == peers_.end() || it->second.closing)) refusal = fmt::format("connection {} is not open", id);
    if (!refusal.empty()) {
      if (events.error) events.error(id, TransportError::InvalidSend, refusal);
      return false;
    }
    // Nothing reaches the link until Flush, which stamps the whole batch with one time.
    staged_.push_back({id, Item{Item::Data, 0, 0, channel, {bytes.begin(), bytes.end()}}});
    return true;
  }
  void Disconnect(int id) override {
    auto it = peers_.find(id);
    if (it == peers_.end() || it->second.closing) return;
    // Further sends are refused from here on, while data already staged still goes out ahead of
    // the Close item.
    it->second.closing = true;
    staged_.push_back({id, Item{Item::Close, 0, 0, Channel::Reliable, {}}});
  }
  std::string Address(int id) const override { return fmt::format("memory:{}", id); }

  void Stop() override {
    if (!port_) return;
    for (auto& [id, peer] : peers_) peer.link->closed = true;
    // The ids are copied and all state cleared before any handler runs, so a handler finds the
    // server already stopped.
    std::vector<int> ids;
    for (auto& [id, peer] : peers_) ids.push_back(id);
    peers_.clear();
    staged_.clear();
    Listeners().erase(port_);
    port_ = 0;
    for (int id : ids)
      if (events.disconnected) events.disconnected(id);
  }

  void Poll() override {
    double now = Now();
    // Handlers may remove peers during the loop, so it walks a copy of the ids and looks each one
    // up again.
    std::vector<int> ids;
    for (auto& [id, peer] : peers_) ids.push_back(id);
    for (int id : ids) {
      auto it = peers_.find(id);
      if (it == peers_.end()) continue;
      auto link = it->second.link;
      // Stamped even before the connection is announced, so a client still waiting out its latency
      // does not see a silent server.
      link->serverPolled = now;
      if (!it->second.announced) {
        if (now < link->connectDue) continue;
        it->second.announced = true;
        if (events.connected) events.connected(id);
      }
      for (Item& item : link->toServer.TakeDue(now)) {
        // A data handler may have dropped this peer; the rest of its batch is then discarded.
        if (!peers_.count(id)) break;
        if (item.kind == Item::Close) {
          // The link stays open here: the client closes it itself once it sees that its lane has
          // been emptied.
          Drop(id, false);
          break;
        }
        if (events.data) events.data(id, item.channel, item.bytes);
      }
      it = peers_.find(id);
      if (it == peers_.end()) continue;
      // The client went away without a Close item reaching us, for example because it was
      // destroyed.
      if (link->closed && !it->second.closing) {
        Drop(id, false);
      } else if (now - link->clientPolled > settings_.deadPeerTimeoutMs / 1000.0) {
        if (events.error)
          events.error(id, TransportError::Timeout,
                       fmt::format("connection {} timed out (no answer for {} ms)", id, settings_.deadPeerTimeoutMs));
        Drop(id, true);
      } else if (it->second.closeFlushed && link->toClient.items.empty()) {
        // Our own close ends only when the client has taken everything, the Close item included.
        // Waiting for closeFlushed matters because the lane can be empty while the Close is still
        // staged.
        Drop(id, true);
      }
    }
  }

  void Flush() override {
    double now = Now();
    for (auto& [id, item] : staged_) {
      auto it = peers_.find(id);
      if (it == peers_.end()) continue;
      // Read before the item is moved into the lane on the next line.
      if (item.kind == Item::Close) it->second.closeFlushed = true;
      it->second.link->toClient.Push(std::move(item), now, 0.0);
    }
    staged_.clear();
  }

 private:
  struct Peer {
    std::shared_ptr<Link> link;
    bool closing = false;
    bool announced = false;
    bool closeFlushed = false;
  };
  // Erases the peer before calling the handler, and reports a disconnect only for a peer whose
  // connect was reported.
  void Drop(int id, bool closeLink) {
    auto it = peers_.find(id);
    if (it == peers_.end()) return;
    if (closeLink) it->second.link->closed = true;
    bool announced = it->second.announced;
    peers_.erase(it);
    if (announced && events.disconnected) events.disconnected(id);
  }

  TransportSettings settings_;
  std::uint16_t port_ = 0;
  int nextId_ = 1;
  std::map<int, Peer> peers_;
  std::vector<std::pair<int, Item>> staged_;
};

class MemoryClient final : public ClientTransport {
 public:
  MemoryClient(TransportSettings s, std::optional<LinkConditionerSettings> c) : settings_(std::move(s)) {
    if (c) {
      linkSettings_.up = *c;
      auto down = *c;
      // The down direction gets its own seed, derived from the given one, so the two directions
      // differ yet a run can be repeated.
      down.seed = c->seed * 6364136223846793005ull + 1442695040888963407ull;
      linkSettings_.down = down;
    }
  }
  MemoryClient(TransportSettings s, MemoryLinkSettings link) : settings_(std::move(s)), linkSettings_(std::move(link)) {}
  ~MemoryClient() override {
    if (link_) link_->closed = true;
  }

  void Connect(std::string_view uri) override {
    // Ends any earlier connection without a disconnected event.
    Reset();
    std::string error;
    auto target = ParseKcpUri(uri, &error);
    if (!target) return Fail(TransportError::InvalidSend, error);
    auto it = Listeners().find(target->port);
    if (it == Listeners().end())
      return Fail(TransportError::Refused, fmt::format("nothing listens on {} (in-memory)", uri));
    auto link = std::make_shared<Link>();
    double now = Now();
    // Both stamps start at the dial time, so timeouts count from here and not from zero.
    link->clientPolled = link->serverPolled = now;
    const double upDelay = linkSettings_.up ? linkSettings_.up->latencyMs / 1000.0 : 0.0;
    const double downDelay = linkSettings_.down ? linkSettings_.down->latencyMs / 1000.0 : 0.0;
    if (linkSettings_.up) link->toServer.conditioner.emplace(*linkSettings_.up);
    if (linkSettings_.down) link->toClient.conditioner.emplace(*linkSettings_.down);
    link->toServer.stats = link->toClient.stats = linkSettings_.stats;
    link->toServer.direction = 0;
    link->toClient.direction = 1;
    link->connectDue = now + upDelay;
    if (!it->second->Accept(link, &error)) return Fail(TransportError::Refused, error);
    link_ = link;
    // With 30 ms up and 50 ms down, the server announces the client 0.03 s after the dial and the
    // client reports connected at 0.08 s.
    connectDue_ = now + upDelay + downDelay;
  }
  bool connected() const override { return connected_; }

  bool Send(Channel channel, std::span<const std::uint8_t> bytes) override {
    std::string refusal = CheckSendSize(settings_, channel, bytes.size());
    if (refusal.empty() && (!connected_ || closing_)) refusal = "not connected";
    if (!refusal.empty()) {
      if (events.error) events.error(TransportError::InvalidSend, refusal);
      return false;
    }
    staged_.push_back(Item{Item::Data, 0, 0, channel, {bytes.begin(), bytes.end()}});
    return true;
  }
  void Disconnect() override {
    if (!link_ || closing_) return;
    closing_ = true;
    staged_.push_back(Item{Item::Close, 0, 0, Channel::Reliable, {}});
  }

  void Poll() override {
    if (!link_) return;
    // This copy keeps the link alive and shows whether a handler has reset or redialled: link_
    // then differs and the old link's remaining items are skipped.
    auto link = link_;
    double now = Now();
    link->clientPolled = now;
    if (!connected_) {
      if (link->closed) return Close(false);
      if (now < connectDue_) return;
      connected_ = true;
      if (events.connected) events.connected();
    }
    for (Item& item : link->toClient.TakeDue(now)) {
      if (link_ != link) return;
      if (item.kind == Item::Close) return Close(false);
      if (events.data) events.data(item.channel, item.bytes);
    }
    if (link_ != link) return;
    // Both checks are needed: Disconnect only stages the Close, and after Flush it sits in the
    // lane until the server takes it.
    if (closing_ && link->toServer.items.empty() && staged_.empty()) return Close(true);
    // Data already in the lane is delivered before the server's closing is reported.
    if (link->closed && link->toClient.items.empty()) return Close(false);
    if (now - link->serverPolled > settings_.deadPeerTimeoutMs / 1000.0) {
      // Reset comes before the events, so a handler may call Connect without its new link being
      // torn down here.
      Reset();
      if (events.error) events.error(TransportError::Timeout, "the server stopped answering (in-memory)");
      if (events.disconnected) events.disconnected();
    }
  }
  void Flush() override {
    if (!link_) return;
    double now = Now();
    for (Item& item : staged_) link_->toServer.Push(std::move(item), now, 0.0);
    staged_.clear();
  }

 private:
  void Close(bool ours) {
    if (ours && link_) link_->closed = true;
    Reset();
    if (events.disconnected) events.disconnected();
  }
  // Marking the link closed is how the server learns of it at its next Poll. No event is raised;
  // callers do that.
  void Reset() {
    if (link_) link_->closed = true;
    link_.reset();
    staged_.clear();
    connected_ = closing_ = false;
  }
  void Fail(TransportError kind, const std::string& text) {
    Reset();
    if (events.error) events.error(kind, text);
    if (events.disconnected) events.disconnected();
  }

  TransportSettings settings_;
  MemoryLinkSettings linkSettings_;
  std::shared_ptr<Link> link_;
  std::vector<Item> staged_;
  bool connected_ = false, closing_ = false;
  double connectDue_ = 0;
};

}  // namespace

std::unique_ptr<ServerTransport> MakeMemoryServerTransport(const TransportSettings& s) {
  return std::make_unique<MemoryServer>(s);
}
std::unique_ptr<ClientTransport> MakeMemoryClientTransport(const TransportSettings& s,
                                                           std::optional<LinkConditionerSettings> link) {
  return std::make_unique<MemoryClient>(s, link);
}
std::unique_ptr<ClientTransport> MakeMemoryClientTransport(const TransportSettings& s, MemoryLinkSettings link) {
  return std::make_unique<MemoryClient>(s, std::move(link));
}
// Servers are neither stopped nor told; new dials just no longer find them.
void ResetMemoryTransports() {
  Listeners().clear();
  ClockOverride() = nullptr;
}

// Set it before connecting: due times already stored on a link keep the old clock's values.
void SetMemoryTransportClock(std::function<double()> clock) { ClockOverride() = std::move(clock); }

}  // namespace corvend::netfw
