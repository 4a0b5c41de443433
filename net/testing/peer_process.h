#pragma once
// The end-to-end tests' handle on a test peer process: started with its arguments, its
// stdout read line by line (stderr goes to the test's own), stopped or killed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace corvend::net::testing {

using Clock = std::chrono::steady_clock;

// Generous: three sanitized processes start the plugin on a shared machine. Each peer
// lives longer than the test waits, and ends by itself after that.
inline constexpr auto kDeadline = std::chrono::seconds(120);
inline constexpr const char* kPeerSeconds = "240";

class PeerProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // `env` changes the test's environment for the child: "NAME=value" sets, a bare "NAME"
  // removes. `withStderr` reads the child's stderr into the same lines.
  PeerProcess(const char* executable, std::vector<std::string> args, const std::vector<std::string>& env = {},
              bool withStderr = false) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    for (const std::string& e : env) {
      const bool set = e.find('=') != std::string::npos;
      const std::string key = set ? e.substr(0, e.find('=') + 1) : e + "=";
      std::erase_if(envStrings, [&](const std::string& x) { return x.starts_with(key); });
      if (set) envStrings.push_back(e);
    }
    // Everything the child needs is built before the fork: the test process has threads
    // (web workers, stand-in servers), and one holding the allocator's lock at the fork
    // would leave a child that allocates stuck before it ever runs the peer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable));
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      if (withStderr) dup2(fds[1], STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
      execve(executable, argv.data(), envp.data());
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~PeerProcess() {
    Stop();
    close(fd_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // SIGTERM, then SIGKILL after `stopGrace`.
  void Stop() { End(SIGTERM); }
  // Gone at once, as a crashed process.
  void Kill() { End(SIGKILL); }
  // Sends `signal` to a child still running and leaves it to end by itself.
  void Signal(int signal) {
    if (Running()) kill(pid_, signal);
  }

  // Reads what is there (waiting at most `wait`) and notes whether the child has ended.
  void Pump(std::chrono::milliseconds wait) {
    Read(wait);
    Reap(WNOHANG);
  }
  // The exit status once the child has ended by itself (-1 for a signal).
  std::optional<int> exitCode() const { return code_; }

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
  // The index of the first line holding `needle`, or -1.
  int IndexOf(const std::string& needle) const {
    for (size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].find(needle) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  std::string Text() const {
    std::string all;
    for (const std::string& l : lines_) all += l + "\n";
    return all;
  }

  std::chrono::seconds stopGrace{10};

 private:
  bool Running() const { return pid_ > 0 && !code_; }

  void Read(std::chrono::milliseconds wait) {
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

  // Once reaped the pid is never signalled again: it may belong to another process by then.
  bool Reap(int flags) {
    if (!Running()) return true;
    int status = 0;
    if (waitpid(pid_, &status, flags) != pid_) return false;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  void End(int signal) {
    if (!Running()) return;
    kill(pid_, signal);
    const auto until = Clock::now() + stopGrace;
    while (!Reap(WNOHANG)) {
      if (Clock::now() > until) {
        kill(pid_, SIGKILL);
        Reap(0);
        break;
      }
      Read(std::chrono::milliseconds(20));
    }
    Read(std::chrono::milliseconds(0));
  }

  pid_t pid_ = -1;
  std::optional<int> code_;
  int fd_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

#ifdef CORVEND_NET_TEST_PEER
// The networking test peer (net/testing/net_test_peer.cpp), ending by itself after
// kPeerSeconds.
class Peer : public PeerProcess {
 public:
  explicit Peer(std::vector<std::string> args) : PeerProcess(CORVEND_NET_TEST_PEER, WithSeconds(std::move(args))) {}

 private:
  static std::vector<std::string> WithSeconds(std::vector<std::string> args) {
    args.push_back("--seconds");
    args.push_back(kPeerSeconds);
    return args;
  }
};
#endif

// Pumps every peer until `done` holds or `deadline` passes.
inline bool WaitFor(const std::vector<PeerProcess*>& peers, const std::function<bool()>& done,
                    std::chrono::seconds deadline = kDeadline) {
  const auto until = PeerProcess::Clock::now() + deadline;
  while (!done()) {
    if (PeerProcess::Clock::now() > until) return false;
    for (PeerProcess* p : peers) p->Pump(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at; (at = s.find(from)) != std::string::npos;) s.replace(at, from.size(), to);
  return s;
}

}  // namespace corvend::net::testing
