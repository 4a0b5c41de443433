#pragma once
// The login handshake on both roles. The client sends one LoginMessage (identity token,
// player version, connection passkey) once its transport is up; the server checks the
// passkey, has the game coordinator validate the token, checks the orchestrator's
// reservation and the player version, and answers with LoginResponseMessage. A refused
// connection gets the verdict and is dropped 1 s later; an accepted one's user data goes
// to the player list.
//
// A connection logs in once: a LoginMessage while its login is being checked, after it
// was accepted or after it was refused is logged and ignored. A check that ends after its
// connection closed stores and sends nothing.
//
// Development builds have a local login (every user "Owner", no token checked) behind
// CORVEND_DEV_LOGIN=1 with a local target; release builds hold neither it nor its token.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "net/login_services.h"
#include "net/network_codecs.h"
#include "platform/engine/component.h"
#include "platform/engine/routine.h"
#include "platform/netfw/network.h"

namespace corvend::net {

class VornAuthenticator : public netfw::NetworkAuthenticator {
  CORVEND_OBJECT(VornAuthenticator)

 public:
  static constexpr std::int32_t kPlayerVersion = 16;
  static constexpr std::int32_t kMinimumPlayerVersion = 15;
  static constexpr const char* kPasskeyResource = "ConnectPassKey";
  static constexpr const char* kValidatePath = "/transfers/transfer/validate";
  // Whole-request time limit of the coordinator call (seconds); the setting overrides it.
  static constexpr int kCoordinatorTimeoutSeconds = 10;
  static constexpr const char* kCoordinatorTimeoutVariable = "CORVEND_COORDINATOR_TIMEOUT";
  static constexpr std::size_t kMaxReplyBytes = 1u << 20;
  static constexpr float kRefusalDropDelay = 1.0f;

  static constexpr const char* kInvalidPasskey = "Invalid passkey.";
  static constexpr const char* kNoReservation = "Failed to authenticate. No reservation.";
  static constexpr const char* kOutdated = "Please update your Corvend App. Your version is outdated.";
  static constexpr const char* kAuthError = "An error occured while authenticating.";
  static constexpr const char* kDefaultRefusal = "Kicked from server: Failed to authenticate.";
  static constexpr const char* kDisconnectedScene = "Disconnected";

  // Reads the passkey: the "ConnectPassKey" key resource, else the build's default.
  VornAuthenticator();
  ~VornAuthenticator() override;

  void OnStartServer() override;
  void OnStopServer() override;
  void OnStartClient() override;
  void OnStopClient() override;
  // The server side waits for the client's LoginMessage; a host's own client (connection
  // 0, this process) is accepted at once.
  void OnServerAuthenticate(netfw::NetworkConnectionToClient& conn) override;
  void OnClientAuthenticate() override;

  // The client's login for that token (this build's version and passkey).
  LoginMessage MakeLoginMessage(NullableString authToken) const;
  // Sends the verdict and drops the connection 1 s later.
  void RejectConnection(netfw::NetworkConnectionToClient& conn, const std::string& message, bool updateRequired);

  const std::string& passkey() const { return passkey_; }
  std::int32_t connectionCounter() const { return connectionCounter_; }
  bool IsPendingDisconnect(int connectionId) const { return connectionsPendingDisconnect_.contains(connectionId); }
  // The build's default passkey (when the key resource is absent).
  static const char* DefaultPasskey();
  // Whether this build has the development login and it is switched on.
  static bool DevLoginEnabled();

 private:
  struct Lookup;
  void OnLoginMessage(netfw::NetworkConnectionToClient& conn, const LoginMessage& message);
  void OnLoginResponse(const LoginResponseMessage& message);
  engine::Routine ClientLogin(object::Ref<netfw::NetworkConnectionToServer> conn);
  void LookUpUser(object::Ref<netfw::NetworkConnectionToClient> conn, const LoginMessage& message);
  engine::Routine AwaitAllocation(object::Ref<netfw::NetworkConnectionToClient> conn, LoginMessage message,
                                  std::shared_ptr<Lookup> lookup, object::Ref<engine::AsyncOperation> check);
  void ValidateToken(object::Ref<netfw::NetworkConnectionToClient> conn, const LoginMessage& message,
                     std::shared_ptr<Lookup> lookup, const ServerAllocation& allocation);
  static void ReadReply(engine::WebRequest& request, Lookup& out, const std::string& jwt);
  void CheckReservation(object::Ref<netfw::NetworkConnectionToClient> conn, const LoginMessage& message,
                        std::shared_ptr<Lookup> lookup);
  engine::Routine AwaitReservation(object::Ref<netfw::NetworkConnectionToClient> conn, LoginMessage message,
                                   std::shared_ptr<Lookup> lookup, object::Ref<object::TaskOf<bool>> reservation);
  void Conclude(netfw::NetworkConnectionToClient& conn, const LoginMessage& message, const Lookup& lookup,
                object::TaskOf<bool>* reservation);
  engine::Routine DropLater(object::Ref<netfw::NetworkConnectionToClient> conn);
  engine::Routine LoadDisconnectedScene();
  bool LocalDevelopmentMode() const;
  engine::Behaviour& RoutineHost();

  std::string passkey_;
  std::set<int> connectionsPendingDisconnect_;
  std::set<int> connectionsChecking_;
  std::int32_t connectionCounter_ = 0;
  object::Ref<engine::SceneObject> host_;
  // Callbacks of requests in flight check it: the authenticator may go first.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

void RegisterVornAuthenticator();

}  // namespace corvend::net
