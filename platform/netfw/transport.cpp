/*
 * Holds the socket-free helpers of the transports: address parsing, size checks, error names, link
 * simulation and the clock. LinkConditioner carries state from one Schedule call to the next,
 * namely its random generator and the rest of a loss burst, so results depend on the order of
 * calls. Schedule returns delays relative to `now`, while ReliableDue returns a point in time on
 * the same clock.
 */
#include "platform/netfw/transport.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>

namespace corvend::netfw {

std::string_view TransportErrorName(TransportError e) {
  switch (e) {
    case TransportError::DnsResolve: return "DnsResolve";
    case TransportError::Refused: return "Refused";
    case TransportError::Timeout: return "Timeout";
    case TransportError::Congestion: return "Congestion";
    case TransportError::InvalidReceive: return "InvalidReceive";
    case TransportError::InvalidSend: return "InvalidSend";
    case TransportError::ConnectionClosed: return "ConnectionClosed";
    case TransportError::Unexpected: return "Unexpected";
  }
  // Reached only by a value outside the enum, such as one cast from a number.
  return "Unexpected";
}

std::optional<KcpAddress> ParseKcpUri(std::string_view uri, std::string* error) {
  auto fail = [&](std::string_view why) -> std::optional<KcpAddress> {
    if (error) *error = fmt::format("cannot dial \"{}\": {}", uri, why);
    return std::nullopt;
  };
  constexpr std::string_view kScheme = "kcp://";
  if (uri.substr(0, kScheme.size()) != kScheme) return fail("expected kcp://host:port");
  std::string_view rest = uri.substr(kScheme.size());
  auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return fail("no port");
  std::string_view host = rest.substr(0, colon), port = rest.substr(colon + 1);
  if (host.empty()) return fail("no host");
  if (host.find_first_of("/[]@ ") != std::string_view::npos || host.find(':') != std::string_view::npos)
    return fail("the host must be an IPv4 address or a name");
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The end check refuses trailing text such as "7777/", and the range check catches 65536, which
  // still fits in an unsigned.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
    return fail("the port must be a number from 1 to 65535");
  return KcpAddress{std::string(host), static_cast<std::uint16_t>(value)};
}

// The limits are inclusive: with a maximum of 1200, 1200 bytes pass and 1201 are refused.
std::string CheckSendSize(const TransportSettings& s, Channel channel, std::size_t size) {
  if (channel == Channel::Reliable) {
    if (size > s.maxReliableSize)
      return fmt::format("message of {} bytes exceeds the reliable channel's limit of {} bytes", size,
                         s.maxReliableSize);
    return {};
  }
  if (channel == Channel::Unreliable) {
    if (size > s.maxUnreliableSize)
      return fmt::format("message of {} bytes exceeds the unreliable channel's limit of {} bytes", size,
                         s.maxUnreliableSize);
    return {};
  }
  return fmt::format("unknown channel {}", static_cast<int>(channel));
}

namespace {
// Leaves *end untouched outside an outage, which ReliableDue relies on. The first matching window
// in list order wins.
bool InOutage(const LinkConditionerSettings& s, double now, double* end) {
  for (const auto& [from, to] : s.outages)
    if (now >= from && now < to) {
      if (end) *end = to;
      return true;
    }
  return false;
}
}  // namespace

std::vector<double> LinkConditioner::Schedule(double now) {
  std::vector<double> out;
  // Draw every number each time so one setting does not shift the others' sequence.
  double lost = Uniform(), dup = Uniform(), reorder = Uniform(), jitter = Uniform(), jitter2 = Uniform();
  // Returns before the burst counter is touched, so an outage does not use up a running burst.
  if (InOutage(settings_, now, nullptr)) return out;
  if (now >= settings_.calmFrom) {
    out.push_back(settings_.latencyMs / 1000.0);
    return out;
  }
  if (burstLeft_ > 0) {
    --burstLeft_;
    return out;
  }
  if (settings_.burstLength > 1) {
    // A run of L starts with probability q per datagram outside runs; the share lost is
    // qL / (qL + 1 - q), which q = loss / (L (1 - loss) + loss) makes equal to loss.
    const double L = settings_.burstLength;
    // With loss 0.1 and L = 4, q is 0.1 / 3.7, about 0.027; the share lost is then 0.108 / 1.081,
    // or 0.1.
    const double q = settings_.loss / (L * (1.0 - settings_.loss) + settings_.loss);
    if (lost < q) {
      // The current datagram is the first of the run, so one fewer remains.
      burstLeft_ = settings_.burstLength - 1;
      return out;
    }
  } else if (lost < settings_.loss) {
    return out;
  }
  double base = settings_.latencyMs / 1000.0;
  double delay = base + jitter * settings_.jitterMs / 1000.0;
  // With 50 ms latency, no jitter and a 20 ms hold, this one arrives after 70 ms, behind one sent
  // 10 ms later that arrives at 60.
  if (reorder < settings_.reorder) delay += settings_.reorderDelayMs / 1000.0;
  out.push_back(delay);
  // The copy has its own jitter and no hold, so it may be due before the first; the list is not
  // sorted.
  if (dup < settings_.duplicate) out.push_back(base + jitter2 * settings_.jitterMs / 1000.0);
  return out;
}

// For an outage from 10 to 12 and 50 ms latency, a send at 11 is due at 12.05; without the outage,
// at 11.05.
double LinkConditioner::ReliableDue(double now) const {
  double end = now;
  InOutage(settings_, now, &end);
  return end + settings_.latencyMs / 1000.0;
}

double TransportClock() {
  using namespace std::chrono;
  // Set on the first call, so times count from then and not from process start.
  static const auto start = steady_clock::now();
  return duration<double>(steady_clock::now() - start).count();
}

}  // namespace corvend::netfw
