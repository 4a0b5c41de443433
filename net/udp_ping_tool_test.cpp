// The ping against real UDP peers on loopback: a faithful echo, echoes of other bytes, and
// a peer that never answers; and the refused arguments.
#include "net/udp_ping_tool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvend::net {
namespace {

using Bytes = std::vector<unsigned char>;

// The zeroed address leaves the port at 0, so the kernel picks a free one and concurrent test runs
// do not collide. The caller owns the descriptor and must close it. The bind check is an EXPECT
// because the ASSERT macros need a function returning void.
int BoundSocket() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// A UDP peer on 127.0.0.1 (port 0) answering each datagram with `answer(datagram)`,
// from its own socket or from a second one; a null `answer` never replies.
class UdpPeer {
 public:
  // The initialisers rely on `fd_` being declared before `replyFd_`, which may copy it. The thread
  // starts last, once the port is known and each member it uses is built.
  explicit UdpPeer(std::function<Bytes(Bytes)> answer, bool fromOtherSocket = false)
      : fd_(BoundSocket()), replyFd_(fromOtherSocket ? BoundSocket() : fd_), answer_(std::move(answer)) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The port the kernel chose is known only after the bind; it comes back in network byte order.
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: the flag ends the loop, the join waits for it, and only then are the
  // descriptors closed, so `Serve` never polls a closed or reused number. With a single socket
  // both members hold the same descriptor, which must be closed once.
  ~UdpPeer() {
    stop_ = true;
    thread_.join();
    if (replyFd_ != fd_) ::close(replyFd_);
    ::close(fd_);
  }
  std::string url() const { return "127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, since the peer's thread may be appending meanwhile.
  std::vector<Bytes> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit lets the loop look at `stop_` again when nothing arrives; a bare blocking
      // receive would leave the destructor stuck in its join.
      if (::poll(&p, 1, 20) <= 0) continue;
      Bytes in(2048);
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, in.data(), in.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      // A length of 0 is a valid empty datagram and is recorded like the others.
      in.resize(static_cast<size_t>(n));
      {
        // Recorded before the reply goes out, so a test that has seen its ping completed by the
        // echo will find the datagram in `received()`. The lock is released before `answer_` runs.
        std::lock_guard lock(mutex_);
        received_.push_back(in);
      }
      if (!answer_) continue;
      const Bytes out = answer_(in);
      ::sendto(replyFd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int fd_, replyFd_;
  std::function<Bytes(Bytes)> answer_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Bytes> received_;
  std::thread thread_;
};

// Generous: the result comes from the ping's own clock; this only keeps a broken run from hanging.
constexpr std::int32_t kEchoTimeoutMs = 20000;

void Finish(const object::Ref<object::TaskOf<std::int64_t>>& task) { task->Wait(); }

TEST(UdpPingToolTest, AnEchoOfTheSameBytesFromAnySourceGivesTheRoundTrip) {
  // With `true` the echo comes from a different port than the one pinged, so this pass needs a
  // ping that accepts a matching payload whatever its source.
  for (const bool fromOther : {false, true}) {
    UdpPeer echo([](Bytes in) { return in; }, fromOther);
    auto task = UdpPingTool::GetPing(echo.url(), kEchoTimeoutMs);
    Finish(task);
    ASSERT_EQ(task->Status(), object::TaskStatus::Completed) << task->ErrorMessage();
    EXPECT_GE(task->Result(), 0);
    EXPECT_LT(task->Result(), kEchoTimeoutMs);
    ASSERT_EQ(echo.received().size(), 1u);
    const Bytes seen = echo.received()[0];
    ASSERT_EQ(seen.size(), UdpPingTool::kPayloadSize);
    // The version is the high half of byte 7, not 6, because the GUID's third field is laid out
    // low byte first: 0x4A >> 4 is 4.
    EXPECT_EQ(seen[7] >> 4, 4) << "a version 4 GUID";
    // The top two bits of byte 8 are the variant and must be binary 10, so the byte lies in 0x80
    // to 0xBF.
    EXPECT_EQ(seen[8] & 0xC0, 0x80);
  }
  // A fresh payload each call.
  UdpPeer echo([](Bytes in) { return in; });
  for (int i = 0; i < 2; ++i) Finish(UdpPingTool::GetPing(echo.url(), kEchoTimeoutMs));
  const std::vector<Bytes> payloads = echo.received();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_NE(payloads[0], payloads[1]);
}

TEST(UdpPingToolTest, AnEchoOfOtherBytesIsAnInvalidResponse) {
  // Each lambda changes its own by-value copy, then the comma operator yields that copy as the
  // result. The first one needs a payload of at least 16 bytes.
  const std::function<Bytes(Bytes)> wrong[] = {
      [](Bytes in) { return in[15] ^= 1, in; },       // one bit changed
      [](Bytes in) { return in.push_back(0), in; },   // one byte more
      [](Bytes in) { return in.pop_back(), in; },     // one byte less
      [](Bytes) { return Bytes{}; },                  // empty datagram
  };
  for (size_t i = 0; i < std::size(wrong); ++i) {
    UdpPeer peer(wrong[i]);
    auto task = UdpPingTool::GetPing(peer.url(), kEchoTimeoutMs);
    Finish(task);
    EXPECT_TRUE(task->IsFaulted()) << i;
    EXPECT_EQ(task->ErrorMessage(), UdpPingTool::kInvalidResponse) << i;
  }
}

TEST(UdpPingToolTest, SilenceTimesOutWithoutBlockingTheCaller) {
  UdpPeer silent(nullptr);
  constexpr std::int32_t kTimeoutMs = 1000;  // long enough that the check below cannot race it
  // Taken before the call, so the measured time includes the whole wait and the lower bound below
  // holds even if the ping's thread starts late.
  const auto start = std::chrono::steady_clock::now();
  auto task = UdpPingTool::GetPing(silent.url(), kTimeoutMs);
  EXPECT_FALSE(task->IsCompleted()) << "the wait is on the ping's own thread";
  Finish(task);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(task->IsFaulted());
  EXPECT_EQ(task->ErrorMessage(), UdpPingTool::kTimedOut);
  EXPECT_GE(waited, std::chrono::milliseconds(kTimeoutMs));
  // The peer's thread may come to the datagram late on a loaded machine.
  for (int i = 0; i < 1000 && silent.received().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Exactly one datagram: the ping does not resend while it waits.
  EXPECT_EQ(silent.received().size(), 1u);
}

TEST(UdpPingToolTest, BadArgumentsFailAtOnceWithoutSending) {
  UdpPeer echo([](Bytes in) { return in; });
  const std::string port = echo.url().substr(echo.url().find(':') + 1);
  struct Case {
    std::string url;
    std::int32_t timeout;
    const char* error;  // null: the ping goes out
  };
  // The wrapping case adds 65536 to the real port: 40000 becomes 105536, which cut to 16 bits is
  // 40000 again, so a parser that narrowed before checking the range would reach the live peer.
  const Case cases[] = {
      {"", 1000, UdpPingTool::kEmptyUrl},
      {" \t\n", 1000, UdpPingTool::kEmptyUrl},
      {"127.0.0.1", 1000, UdpPingTool::kBadUrlFormat},
      {"127.0.0.1:" + port + ":1", 1000, UdpPingTool::kBadUrlFormat},
      {"localhost:" + port, 1000, UdpPingTool::kBadUrlFormat},
      {"127.0.0.1:abc", 1000, UdpPingTool::kBadUrlFormat},
      {"127.0.0.1:", 1000, UdpPingTool::kBadUrlFormat},
      {":" + port, 1000, UdpPingTool::kBadUrlFormat},
      {"127.0.0.1:0", 1000, UdpPingTool::kBadUrlFormat},
      {"127.0.0.1:-1", 1000, UdpPingTool::kBadUrlFormat},
      {"127.0.0.1:65536", 1000, UdpPingTool::kBadUrlFormat},
      {"127.0.0.1:" + std::to_string(65536 + std::stoi(port)), 1000, UdpPingTool::kBadUrlFormat},  // would wrap
      {"127.0.0.1:99999999999", 1000, UdpPingTool::kBadUrlFormat},
      {"127.0.0.1:1.5", 1000, UdpPingTool::kBadUrlFormat},
      {"127.1:" + port, 1000, UdpPingTool::kBadUrlFormat},
      {"2130706433:" + port, 1000, UdpPingTool::kBadUrlFormat},
      {"0x7f.0.0.1:" + port, 1000, UdpPingTool::kBadUrlFormat},
      {"127.000.0.1:" + port, 1000, UdpPingTool::kBadUrlFormat},
      {"256.0.0.1:" + port, 1000, UdpPingTool::kBadUrlFormat},
      {" 127.0.0.1:" + port, 1000, UdpPingTool::kBadUrlFormat},
      {"::1:" + port, 1000, UdpPingTool::kBadUrlFormat},
      {"[::1]:" + port, 1000, UdpPingTool::kBadUrlFormat},
      {"127.0.0.1:" + port, 0, UdpPingTool::kBadTimeout},
      {"127.0.0.1:" + port, -5, UdpPingTool::kBadTimeout},
      {"127.0.0.1:" + port, kEchoTimeoutMs, nullptr},
      {"127.0.0.1: +" + port + " ", kEchoTimeoutMs, nullptr},  // the port as a number is read
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    // An accepted pair gives an empty message, which is why a null `error` is compared as "".
    EXPECT_EQ(UdpPingTool::CheckArguments(c.url, c.timeout), c.error ? c.error : "") << c.url;
    auto task = UdpPingTool::GetPing(c.url, c.timeout);
    if (c.error) {
      // There is no wait here on purpose: a refused call must hand back a task that has already
      // faulted.
      ASSERT_TRUE(task->IsFaulted()) << c.url;
      EXPECT_EQ(task->ErrorMessage(), c.error) << c.url;
    } else {
      Finish(task);
      EXPECT_EQ(task->Status(), object::TaskStatus::Completed) << c.url << ": " << task->ErrorMessage();
      ++sent;
    }
  }
  // Only the accepted cases may reach the peer, two in this table; a refused case that still sent
  // its datagram would raise the count.
  EXPECT_EQ(echo.received().size(), sent);
}

}  // namespace
}  // namespace corvend::net
