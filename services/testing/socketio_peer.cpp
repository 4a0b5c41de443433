#include "services/testing/socketio_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#ifndef CORVEND_SOCKETIO_PEER_DIR
#error "CORVEND_SOCKETIO_PEER_DIR names the peer's folder"
#endif

namespace corvend::services::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPeerDir = CORVEND_SOCKETIO_PEER_DIR;

std::string NodePath() {
  for (const char* p : {"/usr/bin/node", "/usr/bin/nodejs", "/usr/local/bin/node"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

}  // namespace

std::string SocketIoPeer::Missing() {
  if (NodePath().empty()) return "node (package nodejs)";
  if (!fs::exists(fs::path(kPeerDir) / "node_modules" / "socket.io" / "package.json"))
    return std::string("the peer's packages (npm ci in ") + kPeerDir + ")";
  return {};
}

SocketIoPeer::~SocketIoPeer() {
  Stop();
  if (!logFile_.empty()) {
    std::error_code ec;
    fs::remove(logFile_, ec);
  }
}

bool SocketIoPeer::Start(const Options& o) {
  Stop();
  ::signal(SIGPIPE, SIG_IGN);  // a peer that died must fail the write, not end the test
  static std::atomic<int> counter{0};
  logFile_ = (fs::temp_directory_path() /
              ("corvend-socketio-peer-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".log"))
                 .string();
  const std::string node = NodePath();
  std::vector<std::string> args = {node,
                                   std::string(kPeerDir) + "/peer.js",
                                   "--token",
                                   o.token,
                                   "--ping-interval",
                                   std::to_string(o.pingIntervalMs),
                                   "--ping-timeout",
                                   std::to_string(o.pingTimeoutMs),
                                   "--max-payload",
                                   std::to_string(o.maxPayload)};
  const bool tls = !o.certFile.empty() && !o.keyFile.empty();
  if (tls) args.insert(args.end(), {"--cert", o.certFile, "--key", o.keyFile});
  // Everything the child needs is built before the fork: it only calls exec.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
    error_ = "cannot make pipes";
    return false;
  }
  const int log = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    if (log >= 0) ::dup2(log, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (log >= 0) ::close(log);
  in_ = toChild[1];
  out_ = fromChild[0];
  if (pid_ < 0) {
    error_ = "cannot fork";
    return false;
  }
  std::string line;
  if (!ReadLine(line, std::chrono::seconds(60))) {
    error_ = "the peer did not start; its log:\n" + Log();
    Stop();
    return false;
  }
  const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("port")) {
    error_ = "the peer said: " + line + "\n" + Log();
    Stop();
    return false;
  }
  port_ = j["port"].get<int>();
  origin_ = (tls ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_);
  return true;
}

void SocketIoPeer::Stop() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  in_ = out_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  pending_.clear();
}

bool SocketIoPeer::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (const std::size_t nl = pending_.find('\n'); nl != std::string::npos) {
      line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

nlohmann::json SocketIoPeer::Command(const nlohmann::json& command, std::chrono::milliseconds timeout) {
  if (in_ < 0) return {{"error", "not running"}};
  const std::string text = command.dump() + "\n";
  if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {{"error", "write failed"}};
  std::string line;
  if (!ReadLine(line, timeout)) return {{"error", "no answer"}};
  nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded()) return {{"error", "bad answer: " + line}};
  return j;
}

std::string SocketIoPeer::Log() const {
  std::ifstream in(logFile_);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace corvend::services::testing
