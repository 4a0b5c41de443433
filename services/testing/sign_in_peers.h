#pragma once
// Loopback stand-ins for a sign-in: the provider's authorization and token endpoints,
// the identity service's accounts endpoint and the game coordinator's user calls, on one
// cpp-httplib server; and a "browser" that follows the authorization URL to the
// loopback redirect. Each records what it received.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/platform_settings.h"

namespace corvend::services::testing {

class SignInPeers {
 public:
  static constexpr const char* kClientId = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.example";
  static constexpr const char* kClientSecret = "GOCSPX-test-secret-0123456789abcdef";
  static constexpr const char* kApiKey = "AIzaTestKey_0123456789abcdefghijklmnopq";

  SignInPeers();
  ~SignInPeers();

  // Settings pointing every endpoint here, the redirect on a free port.
  PlatformSettings Settings() const;
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The provider's behaviour.
  std::atomic<bool> grantEmptyAccessToken{false};
  std::atomic<bool> refuseIdentity{false};
  // The coordinator's /users/self body (GET).
  std::string selfBody = "{}";
  // Names the coordinator calls taken; a name in `held` waits for Release().
  std::vector<std::string> takenNames;
  std::vector<std::string> heldNames;
  void Release();

  // What arrived.
  struct Seen {
    std::string method, path, target, body, authorization, steamToken;
    std::map<std::string, std::string> params;
  };
  std::vector<Seen> Received(const std::string& path) const;
  std::size_t Count(const std::string& path) const { return Received(path).size(); }
  std::size_t availabilityAnswered() const { return answered_.load(); }
  // The challenge the authorization request carried, and whether the token request's
  // verifier matched it.
  std::string lastChallenge() const;
  bool verifierMatched() const { return verifierMatched_.load(); }

  // Plays the browser: GET `url` and follow the redirect to the loopback listener;
  // `rewrite` may change the redirect target first. Off the calling thread.
  void Browse(const std::string& url, std::function<std::string(std::string)> rewrite = nullptr);
  void JoinBrowsers();

 private:
  void Record(const httplib::Request& req);
  httplib::Server server_;
  std::thread thread_;
  std::vector<std::thread> browsers_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::vector<Seen> seen_;
  std::string challenge_;
  std::atomic<bool> verifierMatched_{false};
  std::atomic<std::size_t> answered_{0};
};

}  // namespace corvend::services::testing
