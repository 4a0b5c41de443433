#include "services/testing/mosquitto_broker.h"
#include "services/testing/test_certificates.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace corvend::services::testing {

namespace fs = std::filesystem;

namespace {

std::string Base64(const unsigned char* data, int size) {
  std::string out(static_cast<std::size_t>(4 * ((size + 2) / 3)) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, size);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string MosquittoBroker::Missing() {
  if (!fs::exists(kBrokerPath)) return std::string(kBrokerPath) + " (package mosquitto)";
  if (!fs::exists(kPluginPath)) return std::string(kPluginPath) + " (the dynamic-security plugin)";
  if (!HaveOpensslTool()) return "the openssl tool";
  return {};
}

MosquittoBroker::MosquittoBroker(std::vector<Client> clients) : clients_(std::move(clients)) {
  static std::atomic<int> counter{0};
  folder_ = (fs::temp_directory_path() /
             ("corvend-mosquitto-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                .string();
}

MosquittoBroker::~MosquittoBroker() {
  Stop();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

bool MosquittoBroker::WriteConfig() {
  // The plugin's own file: each client's password as PBKDF2-SHA512 over a random salt.
  nlohmann::json clients = nlohmann::json::array(), roles = nlohmann::json::array();
  int n = 0;
  for (const Client& c : clients_) {
    unsigned char salt[12];
    unsigned char hash[64];
    constexpr int kIterations = 101;
    RAND_bytes(salt, sizeof salt);
    PKCS5_PBKDF2_HMAC(c.password.data(), static_cast<int>(c.password.size()), salt, sizeof salt, kIterations,
                      EVP_sha512(), sizeof hash, hash);
    const std::string role = "role" + std::to_string(n++);
    clients.push_back({{"username", c.username},
                       {"password", Base64(hash, sizeof hash)},
                       {"salt", Base64(salt, sizeof salt)},
                       {"iterations", kIterations},
                       {"roles", {{{"rolename", role}}}}});
    nlohmann::json acls = nlohmann::json::array();
    for (const char* type : {"publishClientSend", "publishClientReceive", "subscribePattern", "unsubscribePattern"})
      acls.push_back({{"acltype", type}, {"topic", c.topicPattern}, {"allow", true}});
    roles.push_back({{"rolename", role}, {"acls", acls}});
  }
  const nlohmann::json dynsec = {
      {"defaultACLAccess",
       {{"publishClientSend", false}, {"publishClientReceive", false}, {"subscribe", false}, {"unsubscribe", false}}},
      {"clients", clients},
      {"groups", nlohmann::json::array()},
      {"roles", roles}};
  std::ofstream(folder_ + "/dynamic-security.json") << dynsec.dump(2);
  std::ofstream conf(folder_ + "/mosquitto.conf");
  // Run as root, the broker would switch to its own user, who cannot read this folder.
  const passwd* me = ::getpwuid(::getuid());
  conf << "user " << (me != nullptr ? me->pw_name : "root") << "\n"
       << "per_listener_settings false\n"
       << "allow_anonymous false\n"
       << "persistence false\n"
       << "log_dest file " << folder_ << "/broker.log\n"
       << "log_type all\n"
       << "plugin " << kPluginPath << "\n"
       << "plugin_opt_config_file " << folder_ << "/dynamic-security.json\n"
       << "listener " << port_ << " 127.0.0.1\n"
       << "cafile " << caFile() << "\n"
       << "certfile " << folder_ << "/server.crt\n"
       << "keyfile " << folder_ << "/server.key\n"
       << "tls_version tlsv1.2\n";
  return static_cast<bool>(conf);
}

bool MosquittoBroker::Start() {
  if (pid_ > 0) return true;
  if (!prepared_) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (!MakeTestCertificates(folder_, error_)) return false;
    prepared_ = true;
  }
  const bool fixedPort = port_ != 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!fixedPort) port_ = FreePort();
    if (!WriteConfig()) {
      error_ = "cannot write the broker's configuration";
      return false;
    }
    const std::string conf = folder_ + "/mosquitto.conf";
    const std::string output = folder_ + "/broker.out";
    pid_ = ::fork();
    if (pid_ == 0) {  // only async-signal-safe calls until exec
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execl(kBrokerPath, kBrokerPath, "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Generous: a loaded machine starts it slowly.
    for (int i = 0; i < 600; ++i) {
      if (Accepts(port_)) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) Stop();
    // The port may have been taken meanwhile (or, on a restart, not yet released).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  error_ = "the broker did not start; its log:\n" + Log();
  return false;
}

void MosquittoBroker::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string MosquittoBroker::Log() const {
  std::ostringstream s;
  for (const char* name : {"/broker.out", "/broker.log"}) {
    std::ifstream in(folder_ + name);
    if (in) s << in.rdbuf();
  }
  return s.str();
}

}  // namespace corvend::services::testing
