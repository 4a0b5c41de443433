// `corvend ping` in-process against UDP peers on 127.0.0.1: what it prints and its exit codes.
#include "apps/corvend/ping_command.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "apps/corvend/commands.h"

namespace corvend::cli {
namespace {

// A UDP socket on 127.0.0.1 (port 0) that echoes each datagram, echoes it with its last
// byte flipped, or keeps silent.
class Peer {
 public:
  enum Mode { Echo, Corrupt, Silent };
  // The zeroed address leaves the port at 0, so the system picks a free one and getsockname reads
  // it back for url_. The thread starts last, once the socket is bound and every member it reads
  // has been initialised.
  explicit Peer(Mode mode) : mode_(mode), fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    url_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    thread_ = std::thread([this] { Serve(); });
  }
  // The thread is joined before the socket is closed, so Serve never polls a descriptor that is
  // gone or has been reused. Joining can take about one poll interval.
  ~Peer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  const std::string& url() const { return url_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit lets the loop see stop_ even when no datagram arrives; a blocking receive
      // would hang the destructor's join.
      if (::poll(&p, 1, 20) <= 0) continue;
      unsigned char buf[64];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // A silent peer still reads the datagram, so the next poll waits for a new one instead of
      // returning at once.
      if (n <= 0 || mode_ == Silent) continue;
      if (mode_ == Corrupt) buf[n - 1] ^= 0xFF;
      ::sendto(fd_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  Mode mode_;
  int fd_;
  std::string url_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(PingCommand, PrintsTheLatencyOrTheFailureWithItsExitCode) {
  const Peer echo(Peer::Echo), corrupt(Peer::Corrupt), silent(Peer::Silent);
  struct Case {
    // These views point into the peers' url_ strings and into literals, so the peers must outlive
    // the table.
    std::vector<std::string_view> args;
    int exitCode;
    std::string out;  // expected in stdout on 0, in stderr otherwise
  };
  // The 20000 ms limits leave a slow machine ample time to answer, while the silent peer gets 100
  // ms because that case has to wait its limit out. That row also puts the option before the
  // address, to cover both orders.
  const Case cases[] = {
      {{echo.url(), "--timeout", "20000"}, 0, "Latency to " + echo.url() + " is "},
      {{corrupt.url(), "--timeout", "20000"}, 1, "Invalid response received from server."},
      {{"--timeout", "100", silent.url()}, 1, "Ping request timed out."},
      {{"127.0.0.1:0"}, kExitUsage, "Invalid server URL format. Expected format: IP:Port"},
      {{"localhost:7777"}, kExitUsage, "Invalid server URL format. Expected format: IP:Port"},
      {{" "}, kExitUsage, "Server URL cannot be null or empty."},
      {{echo.url(), "--timeout", "0"}, kExitUsage, "Time-out must be a positive number of milliseconds."},
      {{echo.url(), "--timeout", "-1"}, kExitUsage, "Time-out must be a positive number of milliseconds."},
      {{echo.url(), "--timeout", "1s"}, kExitUsage, "usage: corvend ping"},
      {{echo.url(), "--timeout"}, kExitUsage, "usage: corvend ping"},
      {{echo.url(), echo.url()}, kExitUsage, "usage: corvend ping"},
      {{echo.url(), "--count", "3"}, kExitUsage, "usage: corvend ping"},
      {{}, kExitUsage, "usage: corvend ping"},
      {{"--help"}, 0, "usage: corvend ping"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = PingMain(c.args);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string label = c.args.empty() ? "(no args)" : std::string(c.args[0]);
    EXPECT_EQ(code, c.exitCode) << label << "\n" << err;
    EXPECT_NE((code == 0 ? out : err).find(c.out), std::string::npos) << label << "\nout: " << out << "\nerr: " << err;
    // A failed run must leave stdout empty, so a caller reading it never mistakes an error for a
    // result.
    if (code != 0) {
      EXPECT_TRUE(out.empty()) << label;
    }
  }
  // Whole milliseconds after "is ", then "ms".
  testing::internal::CaptureStdout();
  // This run goes through the program's own command dispatch rather than PingMain, so it also
  // checks that the name "ping" is registered. The strings are named because the views below refer
  // to them.
  const std::string args[] = {"ping", echo.url()};
  const std::vector<std::string_view> viaTable(std::begin(args), std::end(args));
  EXPECT_EQ(cli::Run(viaTable), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string prefix = "Latency to " + echo.url() + " is ";
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
  const std::string rest = out.substr(prefix.size());
  // The shortest valid remainder is one digit followed by "ms" and a newline, four characters.
  ASSERT_GE(rest.size(), 4u) << out;
  EXPECT_EQ(rest.substr(rest.size() - 3), "ms\n");
  // The first character that is not a digit must be the m of "ms": for "12ms" and a newline the
  // size is 5 and the index is 2. A sign or a decimal point would be found earlier and fail.
  EXPECT_EQ(rest.find_first_not_of("0123456789"), rest.size() - 3) << out;
}

}  // namespace
}  // namespace corvend::cli
