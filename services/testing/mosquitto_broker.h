#pragma once
// A real mosquitto broker for tests and benchmarks: a loopback TLS listener whose CA and
// server certificate (for the name "localhost" only) are made with OpenSSL in a folder of
// the process's own, and clients kept by the dynamic-security plugin (whose user names
// may hold ":", which a password file cannot), each allowed only its topic pattern.

#include <sys/types.h>

#include <string>
#include <vector>

namespace corvend::services::testing {

class MosquittoBroker {
 public:
  struct Client {
    std::string username, password;
    std::string topicPattern;  // e.g. "org/o/game/g/#"
  };

  static constexpr const char* kBrokerPath = "/usr/sbin/mosquitto";
  static constexpr const char* kPluginPath = "/usr/lib/x86_64-linux-gnu/mosquitto_dynamic_security.so";
  // Empty when the broker, its plugin and the openssl tool are all here; else what is missing.
  static std::string Missing();

  explicit MosquittoBroker(std::vector<Client> clients);
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Starts the broker (on the port of the previous start, when there was one) and waits
  // until it accepts connections. False with the reason in error().
  bool Start();
  // Stops it (SIGTERM by pid, then waits for it).
  void Stop();

  int port() const { return port_; }
  const std::string& folder() const { return folder_; }
  // The CA that signed the broker's certificate, and one that did not.
  std::string caFile() const { return folder_ + "/ca.crt"; }
  std::string otherCaFile() const { return folder_ + "/other-ca.crt"; }
  std::string Log() const;
  const std::string& error() const { return error_; }

 private:
  bool WriteConfig();

  std::vector<Client> clients_;
  std::string folder_;
  std::string error_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool prepared_ = false;
};

}  // namespace corvend::services::testing
