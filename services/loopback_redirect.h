#pragma once
// The browser half of a desktop OAuth sign-in (RFC 8252): a listener on 127.0.0.1 that
// takes exactly one request, the provider's redirect (the first complete request on any
// of its connections), answers a short page and closes;
// and the PKCE pair (RFC 7636, S256) that binds the code to this process.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace corvend::services {

std::string Base64Url(std::string_view bytes);
// `bytes` random bytes from the system's generator, as base64url text.
std::string RandomUrlToken(std::size_t bytes);

struct Pkce {
  std::string verifier, challenge;
  static Pkce Make();
  static std::string ChallengeOf(std::string_view verifier);
};

// Decodes a query component ("+" is a space); false on a malformed escape.
bool PercentDecode(std::string_view in, std::string& out);

// The request line of the redirect, parsed: "GET /path?query HTTP/1.x".
struct LoopbackRequest {
  std::string method, path;
  std::map<std::string, std::string> query;
};
// nullopt with `error` for anything but a GET with an origin-form target and a
// well-formed query (a repeated key is refused: one of them would be ignored).
std::optional<LoopbackRequest> ParseLoopbackRequest(std::string_view head, std::string* error = nullptr);

// What the redirect brought back: the authorization code, or why there is none.
struct RedirectOutcome {
  std::optional<std::string> code;
  bool cancelled = false;  // the player declined, or nobody answered in time
  std::string error;       // set when neither code nor cancelled
};

// Decides an outcome from a parsed redirect.
RedirectOutcome ReadRedirect(const LoopbackRequest& request, const std::string& expectedState);

class LoopbackRedirectListener {
 public:
  static constexpr std::size_t kMaxRequestBytes = 16 * 1024;
  // Connections held open at once while waiting for the request.
  static constexpr std::size_t kMaxConnections = 8;

  LoopbackRedirectListener() = default;
  LoopbackRedirectListener(const LoopbackRedirectListener&) = delete;
  LoopbackRedirectListener& operator=(const LoopbackRedirectListener&) = delete;
  ~LoopbackRedirectListener();

  // Listens on 127.0.0.1:`port` (0: a free port). False with `error` when it cannot,
  // a busy port among them.
  bool Bind(int port, std::string& error);
  int port() const { return port_; }
  // Takes one request, or gives up (cancelled) after `timeout` without one.
  void Start(std::string expectedState, std::chrono::milliseconds timeout);
  bool Done() const { return done_.load(); }
  // The outcome once Done().
  RedirectOutcome Outcome() const;
  // Stops waiting; the outcome is cancelled unless one was already in.
  void Stop();

 private:
  void Run(std::string expectedState, std::chrono::steady_clock::time_point deadline);
  void Finish(RedirectOutcome o);

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  mutable std::mutex mutex_;
  RedirectOutcome outcome_;
};

}  // namespace corvend::services
