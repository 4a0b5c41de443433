#pragma once
// The end-to-end tests' handle on a test peer process: started with its arguments, its
// stdout read line by line (stderr goes to the test's own), stopped or killed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvend::net::testing {

using Clock = std::chrono::steady_clock;

// Generous: three sanitized processes start the plugin on a shared machine. Each peer
// lives longer than the test waits, and ends by itself after that.
inline constexpr auto kDeadline = std::chrono::seconds(120);
inline constexpr const char* kPeerSeconds = "240";

// A child process whose stdout is read line by line (stderr goes to the test's own).
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(CORVEND_NET_TEST_PEER));
      args.push_back("--seconds");
      args.push_back(kPeerSeconds);
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(CORVEND_NET_TEST_PEER, argv.data());
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Peer() {
    Stop();
    close(fd_);
  }
  // Its process ends at once, as a crash would end it: no goodbye reaches anyone.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    Pump(std::chrono::milliseconds(0));
    pid_ = -1;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      Pump(std::chrono::milliseconds(20));
    }
    Pump(std::chrono::milliseconds(0));
    pid_ = -1;
  }
  // Reads what is there (waiting at most `wait`).
  void Pump(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
      partial_.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
    }
  }
  const std::vector<std::string>& lines() const { return lines_; }
  int Count(const std::string& needle) const {
    int n = 0;
    for (const std::string& l : lines_) n += l.find(needle) != std::string::npos;
    return n;
  }
  std::string Find(const std::string& needle) const {
    for (const std::string& l : lines_)
      if (l.find(needle) != std::string::npos) return l;
    return "";
  }
  std::string Text() const {
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

// Pumps every peer until `done` holds or the deadline passes.
inline bool WaitFor(std::vector<Peer*> peers, const std::function<bool()>& done) {
  const auto until = Clock::now() + kDeadline;
  while (!done()) {
    if (Clock::now() > until) return false;
    for (Peer* p : peers) p->Pump(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}


}  // namespace corvend::net::testing
