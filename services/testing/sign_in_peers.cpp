#include "services/testing/sign_in_peers.h"

#include <algorithm>
#include <chrono>

#include "services/loopback_redirect.h"

namespace corvend::services::testing {

SignInPeers::SignInPeers() {
  // The provider's authorization endpoint: sends the browser back with a code.
  server_.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
    Record(req);
    {
      std::lock_guard lock(mutex_);
      challenge_ = req.get_param_value("code_challenge");
    }
    const std::string target = req.get_param_value("redirect_uri") + "/?code=auth-code-1&state=" +
                               httplib::detail::encode_query_param(req.get_param_value("state"));
    res.status = 302;
    res.set_header("Location", target);
  });
  server_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
    Record(req);
    std::string challenge;
    {
      std::lock_guard lock(mutex_);
      challenge = challenge_;
    }
    verifierMatched_ = !challenge.empty() && Pkce::ChallengeOf(req.get_param_value("code_verifier")) == challenge;
    if (!verifierMatched_ || req.get_param_value("client_secret") != kClientSecret ||
        req.get_param_value("code") != "auth-code-1" || req.get_param_value("grant_type") != "authorization_code") {
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant"})", "application/json");
      return;
    }
    res.set_content(grantEmptyAccessToken ? R"({"access_token":""})" : R"({"access_token":"google-access-1"})",
                    "application/json");
  });
  server_.Post(R"(/v1/accounts:(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
    Record(req);
    if (refuseIdentity || req.get_param_value("key") != kApiKey) {
      res.status = 400;
      res.set_content(R"({"error":{"message":"INVALID_IDP_RESPONSE"}})", "application/json");
      return;
    }
    res.set_content(R"({"idToken":"id-token-1","refreshToken":"refresh-token-1","localId":"u-1"})", "application/json");
  });
  server_.Get("/users/self", [this](const httplib::Request& req, httplib::Response& res) {
    Record(req);
    res.set_content(selfBody, "application/json");
  });
  server_.Post("/users/self", [this](const httplib::Request& req, httplib::Response& res) {
    Record(req);
    res.set_content("{}", "application/json");
  });
  server_.Get("/users/availability", [this](const httplib::Request& req, httplib::Response& res) {
    Record(req);
    const std::string name = req.get_param_value("username");
    if (std::find(heldNames.begin(), heldNames.end(), name) != heldNames.end()) {
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, std::chrono::seconds(30), [this] { return release_; });
    }
    const bool taken = std::find(takenNames.begin(), takenNames.end(), name) != takenNames.end();
    res.set_content(taken ? R"({"available":false})" : R"({"available":true})", "application/json");
    ++answered_;
  });
  server_.Get("/auth/steam/in-game", [this](const httplib::Request& req, httplib::Response& res) {
    Record(req);
    res.set_content(R"({"firebaseToken":"custom-1"})", "application/json");
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SignInPeers::~SignInPeers() {
  Release();
  JoinBrowsers();
  server_.stop();
  thread_.join();
}

void SignInPeers::Release() {
  {
    std::lock_guard lock(mutex_);
    release_ = true;
  }
  released_.notify_all();
}

PlatformSettings SignInPeers::Settings() const {
  PlatformSettings s;
  s.googleClientId = kClientId;
  s.googleClientSecret = kClientSecret;
  s.googleAuthEndpoint = Origin() + "/authorize";
  s.googleTokenEndpoint = Origin() + "/token";
  s.googleRedirectPort = 0;
  s.identityAccountService = Origin();
  s.identityTokenService = Origin();
  s.firebaseApiKey = kApiKey;
  s.gameCoordinator = Origin();
  s.mainWeb = "https://corvend.example";
  return s;
}

void SignInPeers::Record(const httplib::Request& req) {
  Seen s{req.method, req.path, req.target, req.body, req.get_header_value("Authorization"),
         req.get_header_value("steam-token"), {}};
  for (const auto& [k, v] : req.params) s.params[k] = v;
  std::lock_guard lock(mutex_);
  seen_.push_back(std::move(s));
}

std::vector<SignInPeers::Seen> SignInPeers::Received(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<Seen> out;
  for (const Seen& s : seen_)
    if (s.path == path) out.push_back(s);
  return out;
}

std::string SignInPeers::lastChallenge() const {
  std::lock_guard lock(mutex_);
  return challenge_;
}

void SignInPeers::Browse(const std::string& url, std::function<std::string(std::string)> rewrite) {
  browsers_.emplace_back([url, rewrite] {
    // The authorization server, then its Location by hand (the rewrite plays an attacker).
    const std::size_t pathAt = url.find('/', url.find("//") + 2);
    httplib::Client provider(url.substr(0, pathAt));
    const auto first = provider.Get(url.substr(pathAt));
    if (!first || first->status != 302) return;
    std::string location = first->get_header_value("Location");
    if (rewrite) location = rewrite(location);
    const std::size_t at = location.find('/', location.find("//") + 2);
    httplib::Client loopback(location.substr(0, at));
    loopback.set_read_timeout(10, 0);
    (void)loopback.Get(location.substr(at));
  });
}

void SignInPeers::JoinBrowsers() {
  for (std::thread& t : browsers_)
    if (t.joinable()) t.join();
  browsers_.clear();
}

}  // namespace corvend::services::testing
