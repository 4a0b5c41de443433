/*
 * Connects the hook slots of DiagnosticsHooks to the HTTP services, settings, scene objects and
 * network manager, so the devconsole code reaches them through plain callbacks. InstallDiagnostics
 * assigns the slots, and they have these implementations only once it has run. The HTTP and
 * analytics hooks start a call and pass it to Deliver, which turns the response into a
 * ServiceReply for the caller's handler. Profile messages go through one ProfileNetwork object,
 * which sends on the manager's current client or server and moves its receive handlers when that
 * instance changes.
 */
#include "content/startup/diagnostics_wiring.h"

#include "content/corvend_package.h"
#include "content/server_bootstrap.h"
#include "content/server_context.h"
#include "content/web_request_proxy_helper.h"
#include "devconsole/diagnostics_hooks.h"
#include "net/network_codecs.h"
#include "net/player_info.h"
#include "platform/engine/debug.h"
#include "platform/engine/player_loop.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_manager.h"
#include "services/http_manager.h"
#include "services/internal_http_manager.h"
#include "services/platform_settings.h"
#include "services/service_clients.h"

namespace corvend::content {

namespace {

using devconsole::DiagnosticsHooks;
using devconsole::ReplyHandler;
using devconsole::ServiceReply;

// Flattens the optional data and error to plain strings, so a missing value and an empty one look
// the same afterwards. Callers have to judge the outcome by success and statusCode, not by whether
// error is empty.
ServiceReply ToReply(const services::HttpResponse& r) {
  ServiceReply out;
  out.success = r.success;
  out.statusCode = r.statusCode;
  out.data = r.data.value_or("");
  out.error = r.error.value_or("");
  return out;
}

// Handles the three states a call can be in: never created, already finished, or still running. In
// the first two, done runs before Deliver returns, so a caller must be ready for its handler to
// run inside the request call itself.
void Deliver(const engine::Ref<services::HttpCall>& call, ReplyHandler done) {
  if (!call) {
    // Only error is filled in here; the other fields keep the defaults of ServiceReply, as there
    // is no response to copy from.
    ServiceReply r;
    r.error = "the request could not be made";
    done(r);
    return;
  }
  // A finished call is answered from its stored response instead of waiting on onDone.
  if (call->isDone()) {
    done(ToReply(call->response()));
    return;
  }
  // The handler is moved into the callback because it has to outlive this function. The assignment
  // replaces any onDone set earlier on the same call.
  call->onDone = [done = std::move(done)](const services::HttpResponse& r) { done(ToReply(r)); };
}

// Turns a null string from a network record or message into an empty one, so the devconsole side
// needs no null checks.
std::string Text(const net::NullableString& s) { return s.value_or(""); }

// Accepts either of two unrelated StartupConfig types, the content one with plain strings and the
// net one with nullable fields. The pointer form of any_cast yields null on a type mismatch
// instead of throwing, so each type can be tried in turn. An empty any, or one holding another
// type, gives nullopt.
std::optional<devconsole::AnalyticsGame> DescribeGame(const std::any& config) {
  devconsole::AnalyticsGame game;
  if (const auto* c = std::any_cast<StartupConfig>(&config)) {
    game.gameBundleId = c->GameBundleId;
    game.gameAssetVersion = c->GameAssetVersion;
    game.gamePublishVersion = c->GamePublishVersion;
    for (const CorvendPackageDocument& p : c->packages) game.packages.push_back({p.id, p.publishVersionNumber, p.game});
    return game;
  }
  if (const auto* c = std::any_cast<net::StartupConfig>(&config)) {
    game.gameBundleId = Text(c->GameBundleId);
    game.gameAssetVersion = Text(c->GameAssetVersion);
    game.gamePublishVersion = Text(c->GamePublishVersion);
    // Both the list and its entries may be null. A null list leaves packages empty, and null
    // entries are dropped: a list of A, null, B yields two packages, A then B.
    if (c->packages)
      for (const net::PackageDocumentRecord& p : *c->packages)
        if (p) game.packages.push_back({Text(p->id), Text(p->publishVersionNumber), p->game});
    return game;
  }
  return std::nullopt;
}

std::vector<services::ReportableError> Errors(const devconsole::AnalyticsBatch& b) {
  std::vector<services::ReportableError> out;
  for (const devconsole::AnalyticsErrorReport& e : b.errors) out.push_back({e.timestamp, e.stackTrace, e.message});
  return out;
}

std::vector<services::ActivePackage> Packages(const devconsole::AnalyticsBatch& b) {
  std::vector<services::ActivePackage> out;
  for (const devconsole::ActivePackage& p : b.activePackages) out.push_back({p.name, p.version});
  return out;
}

// The server flag picks both the payload type and the service that receives it. The server payload
// takes no gameId or serverId from the batch, while the client payload carries both.
void SendAnalytics(const devconsole::AnalyticsBatch& b, bool server, ReplyHandler done) {
  if (server) {
    services::CorvendAnalyticsServerDto dto;
    dto.gameVersionId = b.gameVersionId;
    dto.playerVersionId = b.playerVersionId;
    dto.activePackages = Packages(b);
    dto.errors = Errors(b);
    Deliver(services::AnalyticsServiceServerBackend::SendServerAnalytics(dto), std::move(done));
    return;
  }
  services::CorvendAnalyticsClientDto dto;
  dto.gameId = b.gameId;
  dto.gameVersionId = b.gameVersionId;
  dto.serverId = b.serverId;
  dto.playerVersionId = b.playerVersionId;
  dto.activePackages = Packages(b);
  dto.errors = Errors(b);
  Deliver(services::AnalyticsServiceClient::SendClientAnalytics(dto), std::move(done));
}

// The four profile messages on the network manager's server or client. The manager
// starts its server or client after "CoreScene" is built, so the handlers are put on
// whichever one runs at the start of each frame (a pointer compare when nothing changed).
class ProfileNetwork final : public devconsole::IProfileNetwork {
 public:
  // The callbacks are stored before Attach runs. The registered lambdas read them through this
  // object at message time, so calling again with new callbacks takes effect even when the same
  // server or client is still attached.
  void RegisterHandlers(bool server, Handlers handlers) override {
    (server ? serverHandlers_ : clientHandlers_) = std::move(handlers);
    (server ? wantServer_ : wantClient_) = true;
    EnsureHook();
    // Attaches at once if the server or client already exists, without waiting for the next frame.
    Attach();
  }
  void UnregisterHandlers(bool server) override {
    if (server) {
      // Clearing the want flag keeps the frame hook from registering the handlers again.
      wantServer_ = false;
      if (server_) {
        server_->UnregisterHandler<net::StartServerProfileMessage>();
        server_->UnregisterHandler<net::ClientProfileUploadRequest>();
      }
      // Forgetting the instance lets a later RegisterHandlers see a difference in Attach and
      // register again, even on the same server.
      server_ = nullptr;
    } else {
      wantClient_ = false;
      if (client_) {
        client_->UnregisterHandler<net::ClientProfileUploadResponse>();
        client_->UnregisterHandler<net::ServerProfileCompleteMessage>();
      }
      client_ = nullptr;
    }
  }
  // Returns false without sending when there is no client or it is not ready; otherwise the result
  // is that of Send.
  bool SendStartServerProfile(std::int32_t durationSecs, bool callstacks) override {
    netfw::NetworkClient* c = Client();
    if (c == nullptr || !c->ready()) return false;
    net::StartServerProfileMessage m;
    m.DurationSecs = durationSecs;
    m.CallstacksEnabled = callstacks;
    return c->Send(m);
  }
  bool SendUploadRequest(const std::string& logLocation, const std::string& fileName,
                         std::int64_t contentSize) override {
    netfw::NetworkClient* c = Client();
    if (c == nullptr || !c->ready()) return false;
    net::ClientProfileUploadRequest m;
    m.logLocation = logLocation;
    m.fileName = fileName;
    m.duration = 0;
    m.contentSize = contentSize;
    return c->Send(m);
  }
  // Answers one connection. An id that is unknown or not ready gives false, so a player who left
  // before the reply was prepared is reported as a failed send.
  bool SendUploadResponse(int connectionId, const std::string& logLocation, const std::string& id,
                          const std::string& url) override {
    netfw::NetworkConnectionToClient* conn = ReadyConnection(connectionId);
    if (conn == nullptr) return false;
    net::ClientProfileUploadResponse m;
    m.logLocation = logLocation;
    m.id = id;
    m.url = url;
    return conn->Send(m);
  }
  bool SendProfileComplete(int connectionId, const std::string& gameId, const std::string& artifactId) override {
    netfw::NetworkConnectionToClient* conn = ReadyConnection(connectionId);
    if (conn == nullptr) return false;
    net::ServerProfileCompleteMessage m;
    m.gameId = gameId;
    m.artifactId = artifactId;
    return conn->Send(m);
  }
  // Keeps "not known" apart from "no": nullopt means that the player manager or the player's
  // record was not found, and false comes only from the record itself.
  std::optional<bool> IsInGameOrg(int connectionId) override {
    auto* players = engine::EngineObject::FindFirstObjectByType<net::PlayerManagerBridge>();
    if (players == nullptr) return std::nullopt;
    const net::PlayerInfo* info = players->GetPlayerInfoByConnectionId(connectionId);
    if (info == nullptr) return std::nullopt;
    return info->IsInGameOrg();
  }
  // Prefers the bootstrap's own gameId and falls back to the GameBundleId of its startup config.
  // Without a bootstrap the result is empty.
  std::string GameId() override {
    const ServerBootstrap* b = ServerBootstrap::Find();
    if (b == nullptr) return {};
    return !b->gameId.empty() ? b->gameId : b->startupConfig.GameBundleId;
  }

 private:
  static netfw::NetworkManager* Manager() { return netfw::NetworkManager::singleton(); }
  static netfw::NetworkClient* Client() {
    netfw::NetworkManager* m = Manager();
    return m != nullptr ? m->client() : nullptr;
  }
  // Gathers the checks that the server-side sends share, so a null result covers no manager, no
  // server, an unknown id and a connection that is not ready.
  static netfw::NetworkConnectionToClient* ReadyConnection(int connectionId) {
    netfw::NetworkManager* m = Manager();
    if (m == nullptr || m->server() == nullptr) return nullptr;
    netfw::NetworkConnectionToClient* conn = m->server()->FindConnection(connectionId);
    return conn != nullptr && conn->isReady() ? conn : nullptr;
  }
  // Adds the frame hook once, however often handlers are registered. The hook is not removed in
  // this class and captures this, so the object must outlive the player loop's use of it.
  void EnsureHook() {
    if (hooked_) return;
    hooked_ = true;
    engine::PlayerLoop::AddEngineHook(engine::PlayerLoopPhase::FrameBegin, engine::PlayerLoopOrder::kDeliverLogs + 10,
                                      "Diagnostics.ProfileMessages", [this] { Attach(); });
  }
  // Compares the instance that should have the handlers with the one that last got them, and
  // registers only on a difference. For example, null then server A registers on A, later frames
  // with A do nothing, and a restart as server B registers on B. If the manager or server goes
  // away, the remembered pointer becomes null and nothing is registered.
  void Attach() {
    netfw::NetworkManager* m = Manager();
    netfw::NetworkServer* server = wantServer_ && m != nullptr ? m->server() : nullptr;
    if (server != server_.get()) {
      server_ = object::Ref<netfw::NetworkServer>(server);
      if (server != nullptr) {
        server->RegisterHandler<net::StartServerProfileMessage>(
            [this](netfw::NetworkConnectionToClient& c, const net::StartServerProfileMessage& msg) {
              // A callback may be left empty, in which case the message is ignored.
              if (serverHandlers_.onStartServerProfile)
                serverHandlers_.onStartServerProfile(c.connectionId(), msg.DurationSecs, msg.CallstacksEnabled);
            },
            true);
        server->RegisterHandler<net::ClientProfileUploadRequest>(
            [this](netfw::NetworkConnectionToClient& c, const net::ClientProfileUploadRequest& msg) {
              if (serverHandlers_.onUploadRequest)
                serverHandlers_.onUploadRequest(c.connectionId(), Text(msg.logLocation), Text(msg.fileName),
                                                msg.contentSize);
            },
            true);
      }
    }
    // The client side is tracked separately from the server side, so a process running both gets
    // both sets of handlers.
    netfw::NetworkClient* client = wantClient_ && m != nullptr ? m->client() : nullptr;
    if (client != client_.get()) {
      client_ = object::Ref<netfw::NetworkClient>(client);
      if (client != nullptr) {
        client->RegisterHandler<net::ClientProfileUploadResponse>(
            [this](netfw::NetworkConnectionToServer&, const net::ClientProfileUploadResponse& msg) {
              if (clientHandlers_.onUploadResponse)
                clientHandlers_.onUploadResponse(Text(msg.logLocation), Text(msg.id), Text(msg.url));
            },
            true);
        client->RegisterHandler<net::ServerProfileCompleteMessage>(
            [this](netfw::NetworkConnectionToServer&, const net::ServerProfileCompleteMessage& msg) {
              if (clientHandlers_.onProfileComplete)
                clientHandlers_.onProfileComplete(Text(msg.gameId), Text(msg.artifactId));
            },
            true);
      }
    }
  }

  Handlers serverHandlers_, clientHandlers_;
  bool wantServer_ = false, wantClient_ = false, hooked_ = false;
  object::Ref<netfw::NetworkServer> server_;
  object::Ref<netfw::NetworkClient> client_;
};

// Looks the context up on each call, so the id follows the current scene; it is empty when no
// ServerContext exists.
std::string ServerIdOfScene() {
  auto* context = engine::EngineObject::FindFirstObjectByType<ServerContext>();
  return context != nullptr ? context->serverId() : std::string();
}

}  // namespace

void InstallDiagnostics() {
  // Settings are read when the hook is called, not when it is installed, so later changes to them
  // are picked up.
  DiagnosticsHooks::contentServiceUrl = [] { return services::CurrentSettings()->contentService; };
  DiagnosticsHooks::dashboardArtifactsUrl = [] {
    const auto s = services::CurrentSettings();
    // A configured address wins; otherwise the path is appended to mainWeb, which should therefore
    // have no trailing slash.
    return !s->dashboardArtifacts.empty() ? s->dashboardArtifacts : s->mainWeb + "/dashboard/artifacts";
  };
  DiagnosticsHooks::postWithToken = [](const std::string& url, const std::string& body, ReplyHandler done) {
    Deliver(services::InternalHttpManager::PostAsync(url, body), std::move(done));
  };
  DiagnosticsHooks::getWithToken = [](const std::string& url, ReplyHandler done) {
    Deliver(services::InternalHttpManager::GetAsync(url), std::move(done));
  };
  DiagnosticsHooks::hasAuthToken = [] { return !services::InternalHttpManager::AuthToken().empty(); };
  DiagnosticsHooks::post = [](const std::string& url, const std::string& body, const std::string& headers,
                              ReplyHandler done) {
    Deliver(services::HttpManager::PostAsync(url, body, headers), std::move(done));
  };
  DiagnosticsHooks::put = [](const std::string& url, const std::string& body, const std::string& headers,
                             ReplyHandler done) {
    Deliver(services::HttpManager::PutAsync(url, body, headers), std::move(done));
  };
  DiagnosticsHooks::sendAnalytics = &SendAnalytics;
  DiagnosticsHooks::describeGame = &DescribeGame;
  DiagnosticsHooks::serverId = &ServerIdOfScene;
  DiagnosticsHooks::versionHash = &CorvendVersion::GetVersionHash;
  DiagnosticsHooks::applyProxy = [](engine::WebRequest* r) { return WebRequestProxyHelper::ApplyProxySettings(r); };
  // Static because the hook slot keeps a bare pointer and the frame hook captures the object. A
  // second call of InstallDiagnostics reuses the same instance along with its registered handlers.
  static ProfileNetwork network;
  DiagnosticsHooks::profileNetwork = &network;
}

}  // namespace corvend::content
