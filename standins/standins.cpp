#include "standins/standins.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace corvend::standins {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char holding a byte above 127 can be.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

constexpr const char* kRedacted = "<redacted>";
// HEAD is absent because httplib sends HEAD requests to the GET handlers. Both the catch-all
// routes and the proxy's routes are registered from this list.
const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};

// The server's own bookkeeping headers, which no client sent.
bool IsServerHeader(const std::string& lowerName) {
  // httplib adds these to the request's headers itself, so they are kept out of the record and are
  // not forwarded by the proxy. The name must already be in lower case.
  return lowerName == "remote_addr" || lowerName == "remote_port" || lowerName == "local_addr" ||
         lowerName == "local_port";
}

// httplib has one registration call per method, so this maps the text to the call. A method not
// named here registers nothing.
void AddRoute(httplib::Server& server, const std::string& method, const std::string& pattern,
              httplib::Server::Handler handler) {
  if (method == "GET") server.Get(pattern, std::move(handler));
  else if (method == "POST") server.Post(pattern, std::move(handler));
  else if (method == "PUT") server.Put(pattern, std::move(handler));
  else if (method == "DELETE") server.Delete(pattern, std::move(handler));
  else if (method == "PATCH") server.Patch(pattern, std::move(handler));
  else if (method == "OPTIONS") server.Options(pattern, std::move(handler));
}

// Empty text leaves the response without a body or content type. It returns void so that handlers
// can write "return Answer(...)" as an early exit.
void Answer(httplib::Response& res, int status, const std::string& text = {}) {
  res.status = status;
  if (!text.empty()) res.set_content(text, "text/plain");
}

}  // namespace

// A missing header and one sent with an empty value both give "". The name is compared as given,
// so capitals in it find nothing.
std::string RecordedRequest::Header(const std::string& lowerName) const {
  const auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

// --- StandIn ---

StandIn::StandIn() = default;

StandIn::~StandIn() { Stop(); }

StandIn::Handler StandIn::Recorded(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    // The handler runs first so that the record can hold its status. A handler that sets none
    // leaves a value that is not positive, which is turned into 200 here.
    handler(req, res);
    if (res.status <= 0) res.status = 200;
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    // The query is rebuilt from the parsed parameters, so its escaping need not match the bytes
    // the client sent.
    r.query = httplib::detail::params_to_query_str(req.params);
    for (const auto& [name, value] : req.headers) {
      std::string lower = Lower(name);
      if (!IsServerHeader(lower)) r.headers[std::move(lower)] = value;
    }
    r.body = req.body;
    r.status = res.status;
    // Redaction comes before the push, so a reader of the record never sees the hidden value, not
    // even briefly. The lock covers just the push, and the handler has released its own lock by
    // then.
    Redact(r);
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
  };
}

// Everything is built in locals and moved into the members after the server is up, so a failed
// Start leaves the object stopped and it can be tried again.
bool StandIn::Start() {
  if (server_) return true;
  auto server = std::make_unique<httplib::Server>();
  server->set_keep_alive_max_count(100);
  Install(*server);
  // httplib takes the first registered pattern that matches, so these must come after Install;
  // registered earlier, they would swallow the real routes.
  for (const char* method : kMethods)  // everything else: recorded, then 404
    AddRoute(*server, method, ".*", Recorded([](const httplib::Request&, httplib::Response& res) { Answer(res, 404); }));
  const int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) return false;
  // Moving the unique_ptr later does not move the Server itself, so the thread's raw pointer stays
  // valid until Stop resets it.
  httplib::Server* raw = server.get();
  std::thread thread([raw] { raw->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Start returns true only once the loop is up, so running() holds for the caller straight away.
  // The wait polls every millisecond, for at most ten seconds.
  while (!raw->is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!raw->is_running()) {
    raw->stop();
    thread.join();
    return false;
  }
  server_ = std::move(server);
  thread_ = std::move(thread);
  port_ = port;
  return true;
}

// The order matters: stop ends the listening loop, join waits for the thread that uses the raw
// pointer, and only then is the server destroyed. The recorded requests stay readable afterwards,
// and a later Start adds to them.
void StandIn::Stop() {
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  port_ = 0;
}

bool StandIn::running() const { return server_ && server_->is_running(); }

std::string StandIn::url() const { return port_ > 0 ? "http://127.0.0.1:" + std::to_string(port_) : std::string(); }

// Returns a copy made under the lock, so the caller can walk it while new requests arrive.
std::vector<RecordedRequest> StandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// This compares plain text, not path segments: "/game" would match "/gamelist" as well as
// "/game/demo".
std::vector<RecordedRequest> StandIn::RequestsTo(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : requests_)
    if (r.path.starts_with(prefix)) out.push_back(r);
  return out;
}

void StandIn::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// --- ContentServer ---

ContentServer::ContentServer(fs::path root) : root_(std::move(root)) {}

// The path is compared with the decoded request path, so give it without percent-encoding. A
// second call for the same path replaces the status.
void ContentServer::FailPath(const std::string& path, int status) {
  std::lock_guard lock(mutex_);
  failures_[path] = status;
}

void ContentServer::ClearFailures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

void ContentServer::Install(httplib::Server& server) {
  // HEAD reaches the GET handler; the server leaves the body out and keeps its length.
  server.Get("/.*", Recorded([this](const httplib::Request& req, httplib::Response& res) {
    {
      // The lock ends with this block, so file reading does not hold up the setters. A set failure
      // wins before the disk is looked at, so it also works for a file that does not exist.
      std::lock_guard lock(mutex_);
      const auto failure = failures_.find(req.path);
      if (failure != failures_.end()) return Answer(res, failure->second);
    }
    // File system calls stop at a zero byte, so a path holding one would name a different file
    // from the one checked.
    if (req.path.find('\0') != std::string::npos) return Answer(res, 404);
    // The leading slash has to go, because joining an absolute path to the root would replace the
    // root. Normalising folds the dots: "/package/../../secret.txt" becomes "../secret.txt", which
    // the next line refuses.
    const fs::path relative = fs::path(req.path).relative_path().lexically_normal();
    if (relative.empty() || *relative.begin() == "..") return Answer(res, 404);
    std::error_code ec;
    // The root is resolved too, so that both sides of the comparison below are free of links. A
    // missing folder ends as a 404.
    const fs::path root = fs::canonical(root_, ec);
    if (ec) return Answer(res, 404);
    // canonical fails for a path that does not exist, so missing files leave through the next line
    // along with folders.
    const fs::path file = fs::canonical(root / relative, ec);  // symbolic links resolved
    if (ec || !fs::is_regular_file(file, ec)) return Answer(res, 404);
    // The comparison goes by path component, not by character, so with root "/tmp/cdn" a file in
    // "/tmp/cdn-old" does not count as inside.
    const auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (end != root.end()) return Answer(res, 404);  // a link out of the folder
    std::ifstream in(file, std::ios::binary);
    if (!in) return Answer(res, 404);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    res.status = 200;
    // A strong validator from the bytes (FNV-1a), as a CDN gives one: gear revalidates by it.
    std::uint64_t hash = 14695981039346656037ull;
    // The multiplication wraps at 64 bits, as the hash requires. The loop variable is unsigned so
    // that bytes above 127 are not sign-extended into the upper bits.
    for (unsigned char c : body) hash = (hash ^ c) * 1099511628211ull;
    // Needs 19 bytes: two quotes, 16 hex digits and the terminating zero.
    char etag[20];
    std::snprintf(etag, sizeof etag, "\"%016llx\"", static_cast<unsigned long long>(hash));
    res.set_header("ETag", etag);
    res.set_content(std::move(body), file.extension() == ".json" ? "application/json" : "application/octet-stream");
  }));
}

// --- GameCoordinator ---

GameCoordinator::GameCoordinator() { SetPlatformVersion(1, "1.0.0", 16); }

// The text is parsed again for each reply. The dump throws if player is not valid UTF-8.
void GameCoordinator::SetPlatformVersion(int core, std::string player, int minPlayerVersion) {
  std::lock_guard lock(mutex_);
  platformVersion_ = json{{"Core", core}, {"Player", std::move(player)}, {"MinPlayerVersion", minPlayerVersion}}.dump();
}

void GameCoordinator::ClearPlatformVersion() {
  std::lock_guard lock(mutex_);
  platformVersion_.reset();
}

// Any status but 200 takes precedence over the platform version, whether or not one is set.
void GameCoordinator::SetVersionsStatus(int status) {
  std::lock_guard lock(mutex_);
  versionsStatus_ = status;
}

void GameCoordinator::SetServerToken(std::string token) {
  std::lock_guard lock(mutex_);
  serverToken_ = std::move(token);
}

// Adding a token that is already known replaces its user.
void GameCoordinator::AddUser(std::string idToken, CoordinatorUser user) {
  std::lock_guard lock(mutex_);
  users_[std::move(idToken)] = std::move(user);
}

void GameCoordinator::RemoveUser(const std::string& idToken) {
  std::lock_guard lock(mutex_);
  users_.erase(idToken);
}

void GameCoordinator::Redact(RecordedRequest& r) const {
  // The check keeps operator[] from creating the entry, so a request sent without the header still
  // shows none.
  if (r.headers.contains("authorization")) r.headers["authorization"] = kRedacted;
}

void GameCoordinator::Install(httplib::Server& server) {
  server.Get("/versions/platform", Recorded([this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (versionsStatus_ != 200) return Answer(res, versionsStatus_);
    const json body = platformVersion_ ? json{{"platformVersion", json::parse(*platformVersion_)}} : json::object();
    res.status = 200;
    res.set_content(body.dump(), "application/json");
  }));
  server.Post("/transfers/transfer/validate", Recorded([this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // The token is checked before the body, so a bad token gets 401 whatever was posted. The empty
    // test is needed because a bare "Bearer " would otherwise match an unset token.
    if (serverToken_.empty() || req.get_header_value("Authorization") != "Bearer " + serverToken_)
      return Answer(res, 401, "Unauthorized");
    // With exceptions off, unreadable text, including an empty body, gives a discarded value
    // instead of a throw. The tests below run in order, so the member is read only when it exists
    // and is a string.
    const json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("userIdToken") || !body["userIdToken"].is_string())
      return Answer(res, 400, "Bad request");
    const auto user = users_.find(body["userIdToken"].get<std::string>());
    if (user == users_.end()) return Answer(res, 403, "Invalid user token");
    // The reference points into users_ and is valid only while the lock is held, which lasts until
    // the reply is built.
    const CoordinatorUser& u = user->second;
    const json reply{{"user",
                      {{"uid", u.uid},
                       {"username", u.username},
                       {"usernameLower", Lower(u.username)},
                       {"lastUsernameChangeTime", 0},
                       {"profileImageId", u.profileImageId}}},
                     {"orgRoleName", u.orgRoleName}};
    res.status = 200;
    res.set_content(reply.dump(), "application/json");
  }));
}

// --- DeploymentService ---

void DeploymentService::SetLatest(const std::string& packageId, Version version) {
  std::lock_guard lock(mutex_);
  // Lookups lower the requested id in the same way, so "@Vorn/Core" is stored and found as
  // "@vorn/core".
  latest_[Lower(packageId)] = version;
}

void DeploymentService::SetToken(std::string token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

void DeploymentService::Redact(RecordedRequest& r) const {
  if (r.headers.contains("authorization")) r.headers["authorization"] = kRedacted;
}

void DeploymentService::Install(httplib::Server& server) {
  // The group also takes slashes, so an id such as "@vorn/core" arrives whole.
  server.Get("/package-versions/packageSlug/(.+)", Recorded([this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // An empty token lets every request through, the opposite of the coordinator's empty server
    // token.
    if (!token_.empty() && req.get_header_value("Authorization") != "Bearer " + token_)
      return Answer(res, 401, "Unauthorized");
    const auto it = latest_.find(Lower(req.matches[1].str()));
    if (it == latest_.end()) return Answer(res, 404, "Package not found");
    const json reply{{"version",
                      {{"package",
                        {{"assetVersionNumber", it->second.asset},
                         {"codeVersionNumber", it->second.code},
                         {"publishNumber", it->second.publish}}}}}};
    res.status = 200;
    res.set_content(reply.dump(), "application/json");
  }));
}

// --- EgressProxy ---

EgressProxy::EgressProxy(std::string credentials) : credentials_(std::move(credentials)) {}

void EgressProxy::SetCredentials(std::string credentials) {
  std::lock_guard lock(mutex_);
  credentials_ = std::move(credentials);
}

bool EgressProxy::IsLoopback(const std::string& host) {
  if (Lower(host) == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;  // names are not resolved
  return (ntohl(address.s_addr) >> 24) == 127;
}

void EgressProxy::Redact(RecordedRequest& r) const {
  if (r.headers.contains("x-vornproxy-authorization")) r.headers["x-vornproxy-authorization"] = kRedacted;
}

void EgressProxy::Install(httplib::Server& server) {
  const auto forward = Recorded([this](const httplib::Request& req, httplib::Response& res) {
    {
      // The credentials are compared under the lock, which is released before the upstream call,
      // as that can take many seconds. Empty credentials refuse everyone.
      std::lock_guard lock(mutex_);
      if (credentials_.empty() || !req.has_header("x-vornproxy-authorization") ||
          req.get_header_value("x-vornproxy-authorization") != credentials_)
        return Answer(res, 407, "Proxy credentials refused");
    }
    std::string host = req.get_header_value("x-vornproxy-host");
    const std::string portText = req.get_header_value("x-vornproxy-port");
    const std::string proto = Lower(req.get_header_value("x-vornproxy-proto"));
    if (!IsLoopback(host)) return Answer(res, 403, "Only loopback hosts are reachable");
    if (!proto.empty() && proto != "http") return Answer(res, 403, "Only plain HTTP is forwarded");
    int port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The whole text must be a number: "80x" stops early, "" and overflowing values set an error,
    // and 70000 parses but is out of range.
    if (ec != std::errc() || end != portText.data() + portText.size() || port <= 0 || port > 65535)
      return Answer(res, 403, "Bad port");
    // Only the port is compared, so every loopback address with the proxy's own port is refused.
    // this-> is needed because the local port hides the method.
    if (port == this->port()) return Answer(res, 403, "The proxy does not forward to itself");
    if (Lower(host) == "localhost") host = "127.0.0.1";
    if (host == "[::1]") host = "::1";

    httplib::Request upstream;
    upstream.method = req.method;
    // "/proxy/versions/platform" becomes "/versions/platform", and a bare "/proxy" leaves the
    // group empty and becomes "/".
    upstream.path = req.matches[1].length() > 0 ? req.matches[1].str() : "/";
    if (!req.params.empty()) upstream.path += "?" + httplib::detail::params_to_query_str(req.params);
    for (const auto& [name, value] : req.headers) {
      const std::string lower = Lower(name);
      // The client writes its own host, length and connection headers for the upstream. The
      // caller's would describe the connection to the proxy instead.
      if (lower.starts_with("x-vornproxy-") || lower == "host" || lower == "content-length" || lower == "connection" ||
          lower == "accept-encoding" || IsServerHeader(lower))  // bodies travel as they are
        continue;
      upstream.headers.emplace(name, value);
    }
    upstream.body = req.body;
    httplib::Client client(host, port);
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    client.set_keep_alive(false);
    httplib::Result reply = client.send(upstream);
    // This covers only a call that got no HTTP reply. An upstream error status such as 404 is
    // passed on as it is.
    if (!reply) return Answer(res, 502, "Upstream unreachable: " + httplib::to_string(reply.error()));
    res.status = reply->status;
    for (const auto& [name, value] : reply->headers) {
      const std::string lower = Lower(name);
      // These describe how the upstream framed its reply, while this server frames the body anew.
      // The content type is set together with the body below.
      if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection" ||
          lower == "content-type" || lower == "keep-alive" || lower == "content-encoding")
        continue;
      res.headers.emplace(name, value);
    }
    const std::string type = reply->get_header_value("Content-Type");
    res.set_content(reply->body, type.empty() ? "application/octet-stream" : type.c_str());
  });
  for (const char* method : kMethods) AddRoute(server, method, "/proxy(/.*)?", forward);
}

}  // namespace corvend::standins
