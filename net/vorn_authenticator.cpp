/*
 * Carries out the login handshake for both ends of a connection. On the server a LoginMessage
 * normally passes from the passkey check to the coordinator's token check, then to the reservation
 * check, and ends in Conclude, which accepts or refuses; a lookup that fails stores its error in
 * the shared Lookup and moves on to the same end. Two id sets guard this path: connections being
 * checked, and refused ones waiting to be dropped. The client obtains a token, sends its
 * LoginMessage, and on refusal saves the text and loads another scene. Waits run as routines on
 * one host object.
 */
#include "net/vorn_authenticator.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/cross_scene_state.h"
#include "net/login_services.h"
#include "net/network_interfaces.h"
#include "net/player_info.h"
#include "net/state_manager.h"
#include "net/transfer_manager.h"
#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/scene/resources.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene/text_asset.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/web/web_request.h"
#include "platform/object/registration.h"

#ifndef CORVEND_DEFAULT_PASSKEY
#error "CORVEND_DEFAULT_PASSKEY is set by the build (CMake cache)"
#endif

namespace corvend::net {

using engine::Debug;
using netfw::NetworkConnectionToClient;
using netfw::NetworkConnectionToServer;

namespace {

// Runs the authenticator's routines; survives scene loads with the authenticator.
class LoginRoutineHost final : public engine::Behaviour {
  CORVEND_OBJECT(LoginRoutineHost)
};

#ifndef NDEBUG
// The development login: only in development builds, only when switched on.
constexpr const char* kDevLoginVariable = "CORVEND_DEV_LOGIN";
constexpr const char* kDevPlaceholderToken = "quail";
#endif

// The whole text must be a positive int: 30 is taken, while 30s, 0, an empty value or one too
// large for an int logs a warning and gives the default.
int CoordinatorTimeout() {
  const char* env = std::getenv(VornAuthenticator::kCoordinatorTimeoutVariable);
  if (env == nullptr) return VornAuthenticator::kCoordinatorTimeoutSeconds;
  int v = 0;
  const std::string_view s(env);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v <= 0) {
    Debug::LogWarning(fmt::format("[Authenticator] {}='{}' is not a positive number of seconds; using {}",
                                  VornAuthenticator::kCoordinatorTimeoutVariable, s,
                                  VornAuthenticator::kCoordinatorTimeoutSeconds));
    return VornAuthenticator::kCoordinatorTimeoutSeconds;
  }
  return v;
}

// Decides from the text alone and resolves no names, so a host name other than localhost is
// refused. Brackets come off first because inet_pton does not accept them around an IPv6 literal.
bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  std::string h = host;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// The server's bearer token goes only where no one on the path can read it.
bool BearerAllowed(const std::string& url) {
  engine::Uri uri;
  if (!engine::Uri::Parse(url, uri)) return false;
  if (uri.scheme == "https") return true;
  return uri.scheme == "http" && IsLoopbackHost(uri.host);
}

// A coordinator's error text must not carry the server's token into the log.
std::string Scrub(std::string text, const std::string& secret) {
  // An empty search text is found at position 0 every time, so the loop would never end.
  if (secret.empty()) return text;
  for (std::size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "[token]");
  return text;
}

// Missing and null count the same: an error if required, otherwise an empty string. A value of
// another type throws even when optional, and a required string may still be empty, which is why
// ReadReply tests uid again.
std::string StringMember(const nlohmann::json& o, const char* name, bool required) {
  auto it = o.find(name);
  if (it == o.end() || it->is_null()) {
    if (required) throw std::runtime_error(fmt::format("the reply has no '{}'", name));
    return {};
  }
  if (!it->is_string()) throw std::runtime_error(fmt::format("the reply's '{}' is not a string", name));
  return it->get<std::string>();
}

}  // namespace

// Result handed from step to step: a set user means the lookup succeeded, otherwise error tells
// Conclude why not. It is shared because callbacks and routines outlive the function that created
// it.
struct VornAuthenticator::Lookup {
  object::Ref<UserData> user;
  std::string error;
};

// The passkey is read once, here, and serves both roles: the client sends it and the server
// compares against it. It comes from the resource if that loads, else from the build.
VornAuthenticator::VornAuthenticator() {
  if (auto text = engine::Resources::Load<engine::TextAsset>(kPasskeyResource)) passkey_ = text->text();
  else passkey_ = DefaultPasskey();
}

// Routines on the host run member functions of this object, so the host must not stay behind. The
// engine may already have destroyed it, hence the IsAlive test.
VornAuthenticator::~VornAuthenticator() {
  if (host_ && engine::EngineObject::IsAlive(host_.get())) engine::EngineObject::DestroyImmediate(host_.get());
}

const char* VornAuthenticator::DefaultPasskey() { return CORVEND_DEFAULT_PASSKEY; }

bool VornAuthenticator::DevLoginEnabled() {
#ifndef NDEBUG
  const char* v = std::getenv(kDevLoginVariable);
  return v != nullptr && std::string_view(v) == "1";
#else
  return false;
#endif
}

bool VornAuthenticator::LocalDevelopmentMode() const {
  return DevLoginEnabled() && core::CrossSceneState::IsLocalServer();
}

// Created on first use and again if the engine has destroyed it; the Ref can be non-null while the
// object is dead, so both are tested.
engine::Behaviour& VornAuthenticator::RoutineHost() {
  if (!host_ || !engine::EngineObject::IsAlive(host_.get())) {
    host_ = engine::SceneObject::Create("VornAuthenticator");
    engine::EngineObject::DontDestroyOnLoad(host_.get());
    host_->AddComponent<LoginRoutineHost>();
  }
  return *host_->GetComponent<LoginRoutineHost>();
}

LoginMessage VornAuthenticator::MakeLoginMessage(NullableString authToken) const {
  LoginMessage m;
  m.authToken = std::move(authToken);
  m.playerVersion = kPlayerVersion;
  m.passkey = passkey_;
  return m;
}

// --- server ---

void VornAuthenticator::OnStartServer() {
  connectionCounter_ = 0;
  // Ids left from an earlier run would make OnLoginMessage ignore a new connection that has the
  // same id.
  connectionsPendingDisconnect_.clear();
  connectionsChecking_.clear();
  if (server)
    server->RegisterHandshakeHandler<LoginMessage>(
        [this](NetworkConnectionToClient& c, const LoginMessage& m) { OnLoginMessage(c, m); });
}

void VornAuthenticator::OnStopServer() {
  if (server) server->UnregisterHandler<LoginMessage>();
}

// Only the local connection is accepted here; for a remote one nothing happens until its
// LoginMessage arrives.
void VornAuthenticator::OnServerAuthenticate(NetworkConnectionToClient& conn) {
  if (conn.connectionId() == netfw::kLocalConnectionId) ServerAccept(conn);
}

// Admits at most one running check per connection. A refused connection stays open for a moment,
// so its further logins are dropped without a word.
void VornAuthenticator::OnLoginMessage(NetworkConnectionToClient& conn, const LoginMessage& message) {
  const int id = conn.connectionId();
  if (connectionsPendingDisconnect_.contains(id)) return;
  if (connectionsChecking_.contains(id) || conn.isAuthenticated()) {
    Debug::LogWarning(fmt::format("[Authenticator] {} sent another login while {}; ignored", conn.ToString(),
                                  conn.isAuthenticated() ? "already accepted" : "its login is being checked"));
    return;
  }
  if (message.passkey != passkey_) {
    RejectConnection(conn, kInvalidPasskey, true);
    return;
  }
  // Inserted before the lookup starts, because LookUpUser can reach Conclude before it returns,
  // and Conclude removes the id; inserted afterwards, it would stay in the set and block later
  // logins.
  connectionsChecking_.insert(id);
  LookUpUser(object::Ref<NetworkConnectionToClient>(&conn), message);
}

// The login's steps run as their inputs arrive (the coordinator's reply between frames
// too); only the rare waits (an allocation check, a reservation lookup) use routines.
void VornAuthenticator::LookUpUser(object::Ref<NetworkConnectionToClient> conn, const LoginMessage& message) {
  auto lookup = std::make_shared<Lookup>();
  const LoginServices& services = GetLoginServices();
#ifndef NDEBUG
  if (LocalDevelopmentMode()) {
    // n is the count before this login and count the number after it: the first login has n 0 and
    // uid 1, the second has uid 2. Only the first can take the editor's names from the message.
    const std::int32_t n = connectionCounter_++;
    const std::string count = std::to_string(connectionCounter_);
    auto user = object::MakeRef<UserData>();
    user->orgRoleName = "Owner";
    if (n == 0 && message.editorUserId) {
      user->uid = count;  // no editor here to name its user
      user->username = message.editorUsername.value_or("");
      user->profileImageId = message.editorProfileImageId.value_or("");
    } else {
      user->uid = count;
      user->username = "Player" + count;
      user->fullTransferPacket = "{}";
    }
    Debug::LogWarning("[Authenticator] development login (" + std::string(kDevLoginVariable) + "): " +
                      user->username + " joins unchecked");
    lookup->user = user;
    CheckReservation(std::move(conn), message, lookup);
    return;
  }
#endif
  const ServerAllocation allocation = services.serverAllocation ? services.serverAllocation() : ServerAllocation{};
  // Found but not yet allocated: ask for a check now. While the check is still running a routine
  // waits for it; otherwise the allocation is read again, since the copy above predates the check.
  if (allocation.found && !allocation.allocated) {
    Debug::Log("Tried to authenticate before server was allocated. Checking allocation now...");
    if (services.checkAllocationNow) {
      object::Ref<engine::AsyncOperation> check = services.checkAllocationNow();
      if (check && !check->isDone()) {
        RoutineHost().StartRoutine(AwaitAllocation(std::move(conn), message, lookup, check));
        return;
      }
      ValidateToken(std::move(conn), message, lookup, services.serverAllocation());
      return;
    }
  }
  ValidateToken(std::move(conn), message, lookup, allocation);
}

// Takes its arguments by value so that they live in the coroutine's frame and do not depend on the
// caller's message during the wait. The allocation is read only after the wait.
engine::Routine VornAuthenticator::AwaitAllocation(object::Ref<NetworkConnectionToClient> conn, LoginMessage message,
                                                   std::shared_ptr<Lookup> lookup,
                                                   object::Ref<engine::AsyncOperation> check) {
  co_await check.get();
  const LoginServices& services = GetLoginServices();
  ValidateToken(std::move(conn), message, lookup,
                services.serverAllocation ? services.serverAllocation() : ServerAllocation{});
}

void VornAuthenticator::ValidateToken(object::Ref<NetworkConnectionToClient> conn, const LoginMessage& message,
                                      std::shared_ptr<Lookup> lookup, const ServerAllocation& allocation) {
  const LoginServices& services = GetLoginServices();
  // A failure still goes through CheckReservation to Conclude, which clears the id from the
  // checking set and answers the client. The lambda moves conn away, so each use has to return at
  // once.
  const auto fail = [&](std::string error) {
    lookup->error = std::move(error);
    CheckReservation(std::move(conn), message, lookup);
  };
  if (!allocation.allocated || allocation.corvendJWT.empty())
    return fail("the server has not taken its allocation, so it holds no coordinator token");
  const std::string base = services.CoordinatorUrl();
  if (base.empty())
    return fail("no game coordinator URL is set (gameCoordinator in the platform settings, or CORVEND_GAME_COORDINATOR)");
  const std::string url = (base.ends_with('/') ? base.substr(0, base.size() - 1) : base) + kValidatePath;
  if (!BearerAllowed(url))
    return fail(fmt::format("the coordinator URL {} is neither https nor loopback; the server's token is not sent", url));
  std::string body;
  object::Ref<engine::WebRequest> request;
  // dump throws on text that is not UTF-8, and the identity token comes from the client, so a bad
  // one has to end as a failed login and not escape the message handler.
  try {
    nlohmann::json j = nlohmann::json::object();
    j["userIdToken"] = message.authToken ? nlohmann::json(*message.authToken) : nlohmann::json(nullptr);
    body = j.dump();
    request = engine::WebRequest::Post(url, body, "application/json");
    request->SetRequestHeader("Authorization", "Bearer " + allocation.corvendJWT);
  } catch (const nlohmann::json::exception&) {
    return fail("the identity token is not valid UTF-8");
  } catch (const std::invalid_argument&) {
    return fail("the server's coordinator token holds a line break");
  }
  request->timeout = CoordinatorTimeout();
  request->SetDownloadHandler(new engine::DownloadHandlerBuffer(kMaxReplyBytes));
  if (services.applyProxySettings) services.applyProxySettings(*request);
  // The reply may arrive after this object is destroyed. The weak pointer expires with alive_, so
  // the callback tests it before touching a member; message and token are captured as copies
  // because the references may end with this call.
  std::weak_ptr<int> alive = alive_;
  request->SendWebRequestWithCallback([this, alive, conn, message, lookup, jwt = allocation.corvendJWT](engine::WebRequest& r) {
    if (alive.expired()) return;  // the authenticator is gone
    ReadReply(r, *lookup, jwt);
    CheckReservation(conn, message, lookup);
  });
}

// Sets out.user last, after each field has been read, so a bad reply leaves it null with only an
// error behind. uid and username are required; orgRoleName comes from the top level of the reply,
// not from user, and the whole text is kept as fullTransferPacket.
void VornAuthenticator::ReadReply(engine::WebRequest& request, Lookup& out, const std::string& jwt) {
  const std::string text = request.downloadHandler()->text();
  if (request.result() == engine::WebRequest::Result::Success) {
    try {
      const nlohmann::json reply = nlohmann::json::parse(text);
      if (!reply.is_object()) throw std::runtime_error("the reply is not an object");
      auto user = reply.find("user");
      if (user == reply.end() || !user->is_object()) throw std::runtime_error("the reply has no 'user' object");
      auto data = object::MakeRef<UserData>();
      data->uid = StringMember(*user, "uid", true);
      data->username = StringMember(*user, "username", true);
      data->profileImageId = StringMember(*user, "profileImageId", false);
      data->orgRoleName = StringMember(reply, "orgRoleName", false);
      data->fullTransferPacket = text;
      if (data->uid.empty()) throw std::runtime_error("the reply's 'uid' is empty");
      out.user = data;
      return;
    } catch (const std::exception& e) {
      out.error = fmt::format("unreadable reply: {}", e.what());
    }
  } else {
    out.error = request.error();
  }
  constexpr std::size_t kLoggedReplyBytes = 2000;
  const std::string shown = text.size() > kLoggedReplyBytes ? text.substr(0, kLoggedReplyBytes) + "..." : text;
  Debug::LogError(Scrub(fmt::format("Failed transfer validation: {} {}", out.error, shown), jwt));
}

// Asks for the reservation only with a known user, a player list and an open connection; in the
// other cases Conclude gets a null reservation and works out the reason. A task that is already
// finished goes on without a routine.
void VornAuthenticator::CheckReservation(object::Ref<NetworkConnectionToClient> conn, const LoginMessage& message,
                                         std::shared_ptr<Lookup> lookup) {
  PlayerManagerBridge* players = PlayerManagerBridge::Instance();
  object::Ref<object::TaskOf<bool>> reservation;
  if (lookup->user && players != nullptr && conn->isOpen()) {
    reservation = players->ValidateAgonesReservation(lookup->user->uid);
    if (reservation && !reservation->IsCompleted()) {
      RoutineHost().StartRoutine(AwaitReservation(std::move(conn), message, lookup, reservation));
      return;
    }
  }
  Conclude(*conn, message, *lookup, reservation.get());
}

engine::Routine VornAuthenticator::AwaitReservation(object::Ref<NetworkConnectionToClient> conn, LoginMessage message,
                                                    std::shared_ptr<Lookup> lookup,
                                                    object::Ref<object::TaskOf<bool>> reservation) {
  // The wait captures no Ref (g++ 12 destroys one captured in a co_await's temporary twice).
  object::TaskOf<bool>* pending = reservation.get();
  co_await engine::WaitUntil([pending] { return pending->IsCompleted(); });
  Conclude(*conn, message, *lookup, reservation.get());
}

// End of each login that passed the passkey check. Failures are thrown to the catch below, which
// logs the detail and sends the client only the general kAuthError text.
void VornAuthenticator::Conclude(NetworkConnectionToClient& conn, const LoginMessage& message, const Lookup& lookup,
                                 object::TaskOf<bool>* reservation) {
  const int id = conn.connectionId();
  // Removed before the first return, so no outcome leaves the connection marked as being checked.
  connectionsChecking_.erase(id);
  if (!conn.isOpen() || server == nullptr || !server->active()) {
    Debug::Log(fmt::format("[Authenticator] {} closed while its login was checked; nothing stored", conn.ToString()));
    return;
  }
  try {
    if (!lookup.user) throw std::runtime_error(lookup.error);
    if (!reservation) throw std::runtime_error("there is no player list to check the reservation with");
    // IsCompleted only says that the task has ended, so the status is tested before Result is
    // read.
    if (reservation->Status() != object::TaskStatus::Completed)
      throw std::runtime_error("the reservation check failed: " + reservation->ErrorMessage());
    // Fetched again because frames may have passed since CheckReservation looked.
    PlayerManagerBridge* players = PlayerManagerBridge::Instance();
    if (players == nullptr) throw std::runtime_error("the player list is gone");
    // The slot is tested before the version, so a player who lacks both is told about the
    // reservation.
    if (!reservation->Result()) {
      Debug::LogError("No reserved agones slot for player " + lookup.user->username);
      RejectConnection(conn, kNoReservation, false);
    } else if (message.playerVersion < kMinimumPlayerVersion) {
      RejectConnection(conn, kOutdated, true);
    } else {
      // The user data goes in before the connection is accepted, so code that reacts to the
      // acceptance can find it.
      players->AddUserData(id, lookup.user.get());
      conn.Send(LoginResponseMessage{true, std::nullopt, false});
      ServerAccept(conn);
    }
  } catch (const std::exception& e) {
    Debug::LogError(fmt::format("[Authenticator] login of {} failed: {}", conn.ToString(), e.what()));
    RejectConnection(conn, kAuthError, false);
  }
}

// Marks the id first so that OnLoginMessage ignores the connection from now on. The drop is
// delayed to give the refusal text time to reach the client.
void VornAuthenticator::RejectConnection(NetworkConnectionToClient& conn, const std::string& message,
                                         bool updateRequired) {
  connectionsPendingDisconnect_.insert(conn.connectionId());
  conn.Send(LoginResponseMessage{false, message, updateRequired});
  RoutineHost().StartRoutine(DropLater(object::Ref<NetworkConnectionToClient>(&conn)));
}

engine::Routine VornAuthenticator::DropLater(object::Ref<NetworkConnectionToClient> conn) {
  co_await engine::WaitForSeconds(kRefusalDropDelay);
  ServerReject(*conn);
  // The id stays marked for one more frame after the rejection, so a login still arriving with it
  // is ignored.
  co_await engine::NextFrame{};
  connectionsPendingDisconnect_.erase(conn->connectionId());
}

// --- client ---

void VornAuthenticator::OnStartClient() {
  if (!client) return;
  client->RegisterHandler<KickMessage>(
      [](NetworkConnectionToServer&, const KickMessage& m) {
        const std::string reason = m.reason.value_or("");
        Debug::Log("Received kick with reason: " + reason);
        if (TransferManager* tm = TransferManager::Instance()) tm->Disconnect(true, reason);
      },
      false);
  client->RegisterHandler<ServerStartupFailureMessage>(
      [](NetworkConnectionToServer&, const ServerStartupFailureMessage& m) {
        if (TransferManager* tm = TransferManager::Instance()) tm->Disconnect(true, m.reason.value_or(""));
      },
      false);
  // This handler uses this object, unlike the two above, so OnStopClient has to remove it.
  client->RegisterHandshakeHandler<LoginResponseMessage>(
      [this](NetworkConnectionToServer&, const LoginResponseMessage& m) { OnLoginResponse(m); });
}

void VornAuthenticator::OnStopClient() {
  if (!client) return;
  client->UnregisterHandler<KickMessage>();
  client->UnregisterHandler<ServerStartupFailureMessage>();
  client->UnregisterHandler<LoginResponseMessage>();
}

void VornAuthenticator::OnClientAuthenticate() {
  if (!client || !client->connection()) return;
  RoutineHost().StartRoutine(ClientLogin(object::Ref<NetworkConnectionToServer>(client->connection())));
}

// Tries the stored token, then a refresh. If neither gives one, the login is still sent with a
// null token, leaving the decision to the server.
engine::Routine VornAuthenticator::ClientLogin(object::Ref<NetworkConnectionToServer> conn) {
  const LoginServices& services = GetLoginServices();
  NullableString token = StateManager::GetString(StateManager::kIdTokenKey);
#ifndef NDEBUG
  // Being non-null, the placeholder also skips the refresh below.
  if (LocalDevelopmentMode()) token = kDevPlaceholderToken;
#endif
  // The frame's locals live at its top scope and the waits capture no Ref: g++ 12
  // destroys a Ref captured in a co_await's temporary twice.
  object::Ref<object::TaskOf<std::string>> task;
  if (!token) {
    Debug::Log("[Authenticator] StateManager is missing firebase_idToken. Refreshing...");
    std::optional<std::string> refresh = services.savedRefreshToken ? services.savedRefreshToken() : std::nullopt;
    if (refresh && services.exchangeRefreshToken) {
      const auto started = std::chrono::steady_clock::now();
      task = services.exchangeRefreshToken(*refresh);
      if (task) {
        object::TaskOf<std::string>* pending = task.get();
        co_await engine::WaitUntil([pending] { return pending->IsCompleted(); });
        if (task->Status() == object::TaskStatus::Completed) {
          const auto ms =
              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
          Debug::Log(fmt::format("[Authenticator] Fetched auth token in {} ms.", ms.count()));
          token = task->Result();
        }
      }
    }
  }
  // The link may have gone (or been replaced) while the token was fetched.
  if (!client || client->connection() != conn.get() || !conn->isOpen()) co_return;
  conn->Send(MakeLoginMessage(std::move(token)));
}

// On refusal the order matters: the text is stored before the scene changes, and the disconnect is
// marked as expected before ClientReject, so that closing the link is not taken for a lost
// connection. A null or empty text gives kDefaultRefusal.
void VornAuthenticator::OnLoginResponse(const LoginResponseMessage& message) {
  if (message.passed) {
    ClientAccept();
    return;
  }
  const std::string text = message.disconnectMessage && !message.disconnectMessage->empty()
                               ? *message.disconnectMessage
                               : std::string(kDefaultRefusal);
  core::CrossSceneState::kickMessage = text;
  // A refused client must not redial.
  if (IClientNetworkConnector* connector = FindClientNetworkConnector()) connector->expectingDisconnect = true;
  ClientReject();
  RoutineHost().StartRoutine(LoadDisconnectedScene());
}

engine::Routine VornAuthenticator::LoadDisconnectedScene() {
  // Not from inside the message dispatch: the load replaces the scenes it runs in.
  co_await engine::NextFrame{};
  engine::SceneManager::LoadScene(kDisconnectedScene, engine::LoadSceneMode::Single);
}

// The once_flag lets this be called repeatedly while the type is registered a single time.
void RegisterVornAuthenticator() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& m = object::DefineModule("Corvend.Net.Login");
    object::Register<LoginRoutineHost>(m, "Code.Authentication", "LoginRoutineHost").Base<engine::Behaviour>();
  });
}

}  // namespace corvend::net
