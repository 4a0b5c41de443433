#pragma once

// Local stand-ins for the platform's back-end services, for the demo and the end-to-end
// tests: each is an HTTP server on 127.0.0.1 at a free port, started and stopped by its
// owner, that answers the few paths the program calls and records every request it got.
// The orchestrator's local agent is orchestrator_agent.h's OrchestratorAgent.
//
// Handlers run on the server's own threads; the setters and the record may be used from
// any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace corvend::standins {

struct RecordedRequest {
  std::string method;
  std::string path;   // as sent, without the query
  std::string query;  // "a=1&b=2" (decoded pairs joined in order), "" when none
  std::map<std::string, std::string> headers;  // names in lower case; the last value of a repeated name
  std::string body;
  int status = 0;  // what the stand-in answered

  std::string Header(const std::string& lowerName) const;
};

class StandIn {
 public:
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  // Each stand-in stops in its own destructor, before its state goes while a handler runs.
  virtual ~StandIn();

  // Binds 127.0.0.1 at a free port and serves on a thread of its own; false when the
  // socket cannot be bound or the server does not come up within a few seconds. A second
  // call while running does nothing and returns true.
  bool Start();
  // Stops serving and joins the thread; safe to call twice, and from the destructor.
  void Stop();
  bool running() const;
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" (empty before Start).
  std::string url() const;

  std::vector<RecordedRequest> requests() const;
  // The recorded requests whose path starts with `prefix`.
  std::vector<RecordedRequest> RequestsTo(const std::string& prefix) const;
  void ClearRequests();

 protected:
  StandIn();
  // Adds the routes; called once by Start before binding.
  virtual void Install(httplib::Server& server) = 0;
  // Lets a stand-in hide a header's value in the record (credentials).
  virtual void Redact(RecordedRequest&) const {}
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  // The handler, recording the request and its answer before the answer is sent.
  Handler Recorded(Handler handler);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

// The content server: GET and HEAD answer the file at the request's path under `root`
// (the folder laid out as the content server lays packages out: package/<id>/assets/...,
// game/<id>/code/<v>/gameConfig.json, ...); anything else, and any path leaving the
// folder, is a 404. Each file carries a strong ETag made from its bytes.
class ContentServer final : public StandIn {
 public:
  explicit ContentServer(std::filesystem::path root);
  ~ContentServer() override { Stop(); }
  // Answers `status` with no body for this exact path from now on (a failing file).
  void FailPath(const std::string& path, int status);
  void ClearFailures();

 private:
  void Install(httplib::Server& server) override;
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::map<std::string, int> failures_;
};

// The coordinator's identity record for one user (the reply of the transfer validation).
struct CoordinatorUser {
  std::string uid;
  std::string username;
  std::string profileImageId;
  std::string orgRoleName = "Member";
};

// The game coordinator: GET /versions/platform answers {"platformVersion": {"Core",
// "Player", "MinPlayerVersion"}} (or a reply without it, or an error status);
// POST /transfers/transfer/validate answers the user's TransferData when the header
// "Authorization" is "Bearer " + the server token (else 401) and the JSON body's
// "userIdToken" names a known user (else 403; an unreadable body 400).
class GameCoordinator final : public StandIn {
 public:
  GameCoordinator();
  ~GameCoordinator() override { Stop(); }
  void SetPlatformVersion(int core, std::string player, int minPlayerVersion);
  // The reply holds no "platformVersion" member.
  void ClearPlatformVersion();
  // A status other than 200 answers that status with no body.
  void SetVersionsStatus(int status);
  // The bearer token the game server must send; empty refuses every validation.
  void SetServerToken(std::string token);
  void AddUser(std::string idToken, CoordinatorUser user);
  void RemoveUser(const std::string& idToken);

 private:
  void Install(httplib::Server& server) override;
  void Redact(RecordedRequest& r) const override;
  mutable std::mutex mutex_;
  std::optional<std::string> platformVersion_;  // the member's JSON text
  int versionsStatus_ = 200;
  std::string serverToken_;
  std::map<std::string, CoordinatorUser> users_;
};

// The deployment service: GET /package-versions/packageSlug/<id> answers
// {"version": {"package": {"assetVersionNumber", "codeVersionNumber", "publishNumber"}}}
// for a known package (ids compared ignoring case), else 404. With a token set, a request
// without "Authorization: Bearer <token>" gets 401.
class DeploymentService final : public StandIn {
 public:
  struct Version {
    int32_t asset = 0, code = 0, publish = 0;
  };
  DeploymentService() = default;
  ~DeploymentService() override { Stop(); }
  void SetLatest(const std::string& packageId, Version version);
  void SetToken(std::string token);

 private:
  void Install(httplib::Server& server) override;
  void Redact(RecordedRequest& r) const override;
  mutable std::mutex mutex_;
  std::map<std::string, Version> latest_;  // key: the id in lower case
  std::string token_;
};

// The egress proxy: any method on /proxy/<path> carrying "x-vornproxy-authorization" equal
// to the credentials is forwarded to x-vornproxy-host:x-vornproxy-port over plain HTTP
// (the same method, path, query, body and headers, without the proxy's own) and answered
// with the upstream's reply. Refused: wrong or missing credentials (407), a host that is
// not loopback, a bad port or a scheme other than http (403); an upstream that cannot be
// reached is a 502. The record shows the credentials header as "<redacted>".
class EgressProxy final : public StandIn {
 public:
  explicit EgressProxy(std::string credentials);
  ~EgressProxy() override { Stop(); }
  void SetCredentials(std::string credentials);
  // Whether the host text names this machine's loopback (127.0.0.0/8, "localhost", "::1").
  static bool IsLoopback(const std::string& host);

 private:
  void Install(httplib::Server& server) override;
  void Redact(RecordedRequest& r) const override;
  mutable std::mutex mutex_;
  std::string credentials_;
};

}  // namespace corvend::standins
