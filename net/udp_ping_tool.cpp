#include "net/udp_ping_tool.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>

namespace corvend::net {

namespace {

using Clock = std::chrono::steady_clock;
using Payload = std::array<unsigned char, UdpPingTool::kPayloadSize>;

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kWhiteSpace) - first + 1);
}

// A 32-bit integer as the format "IP:Port" has always taken it (white space around it and
// a sign allowed), then held to the ports that exist: a larger one would wrap to another.
bool ParsePort(std::string_view text, std::uint16_t& port) {
  text = Trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  if (value < kLowestPort || value > kHighestPort) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Exactly "a.b.c.d" in decimal (inet_pton's IPv4 form): no shorthand, no octal or hex
// parts, no host names and no IPv6 (which the split at ":" refuses anyway).
bool ParseServerUrl(const std::string& serverUrl, sockaddr_in& address) {
  const size_t colon = serverUrl.find(':');
  if (colon == std::string::npos || serverUrl.find(':', colon + 1) != std::string::npos) return false;
  const std::string ip = serverUrl.substr(0, colon);
  std::uint16_t port = 0;
  if (!ParsePort(std::string_view(serverUrl).substr(colon + 1), port)) return false;
  address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  return ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) == 1;
}

std::string SystemMessage(int error) { return std::system_category().message(error); }

// The 16 bytes of a random (version 4) GUID as it is laid out on the wire.
Payload NewGuidBytes() {
  Payload bytes{};
  if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::random_device device;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0F) | 0x40);  // version 4 (third field is little-endian)
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

void Ping(const object::Ref<object::TaskOf<std::int64_t>>& task, const sockaddr_in& address,
          std::int32_t timeoutMilliseconds) {
  Socket socket;  // on any local port, closed on every way out
  if (socket.fd() < 0) {
    task->SetFaulted(SystemMessage(errno));
    return;
  }
  const Payload payload = NewGuidBytes();
  ssize_t sent = 0;
  do {
    sent = ::sendto(socket.fd(), payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                    sizeof address);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    task->SetFaulted(SystemMessage(errno));
    return;
  }
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMilliseconds);
  // One byte more than a ping, so that a longer echo does not read as equal.
  std::array<unsigned char, UdpPingTool::kPayloadSize + 1> reply{};
  for (;;) {
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      task->SetFaulted(UdpPingTool::kTimedOut);
      return;
    }
    pollfd waiting{socket.fd(), POLLIN, 0};
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    const int ready = ::poll(&waiting, 1, static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) {
      task->SetFaulted(SystemMessage(errno));
      return;
    }
    if (ready <= 0) continue;
    const ssize_t received = ::recv(socket.fd(), reply.data(), reply.size(), MSG_DONTWAIT);
    if (received < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      task->SetFaulted(SystemMessage(errno));
      return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Whoever sent it: only the bytes count.
    if (static_cast<size_t>(received) != payload.size() ||
        std::memcmp(reply.data(), payload.data(), payload.size()) != 0) {
      task->SetFaulted(UdpPingTool::kInvalidResponse);
      return;
    }
    task->SetResult(static_cast<std::int64_t>(elapsed));
    return;
  }
}

}  // namespace

std::string UdpPingTool::CheckArguments(const std::string& serverUrl, std::int32_t timeoutMilliseconds) {
  if (Trim(serverUrl).empty()) return kEmptyUrl;
  sockaddr_in address{};
  if (!ParseServerUrl(serverUrl, address)) return kBadUrlFormat;
  // Zero or less would never end.
  if (timeoutMilliseconds <= 0) return kBadTimeout;
  return {};
}

object::Ref<object::TaskOf<std::int64_t>> UdpPingTool::GetPing(const std::string& serverUrl,
                                                               std::int32_t timeoutMilliseconds) {
  auto task = object::MakeRef<object::TaskOf<std::int64_t>>();
  if (std::string error = CheckArguments(serverUrl, timeoutMilliseconds); !error.empty()) {
    task->SetFaulted(std::move(error));
    return task;
  }
  sockaddr_in address{};
  ParseServerUrl(serverUrl, address);
  try {
    // The thread ends within the time-out; it holds the task until then.
    std::thread([task, address, timeoutMilliseconds] { Ping(task, address, timeoutMilliseconds); }).detach();
  } catch (const std::system_error& e) {
    task->SetFaulted(e.what());
  }
  return task;
}

}  // namespace corvend::net
