// The networking framework's types as scripts see them. State is readable by every
// context; members that act (start, stop, disconnect, send, ready) are kept to the
// platform's own scripts, but for Spawn, with which a game puts its own objects on the network.

#include <fmt/format.h>

#include <mutex>

#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/lag_compensator.h"
#include "platform/netfw/network_manager.h"
#include "platform/netfw/network_objects.h"
#include "platform/engine/startup_hooks.h"
#include "platform/object/registration.h"

namespace corvend::netfw {

namespace {

constexpr std::string_view kModule = "Corvend.Netfw";
constexpr std::string_view kNamespace = "Corvend.Netfw";
// Passed to LuauAPIAttribute on the members that start, stop, disconnect or ready something, and
// on the manager's networkSceneName and networkAddress fields. Each MemberAttribute call comes
// straight after the member it marks, so keep the pair together when adding or moving members.
constexpr std::int32_t kProtectedOnly = 2;

using object::Arg;
using object::LuauAPIAttribute;

// A host's local connection sits in the same map as the remote ones, so a host with two remote
// clients reports 3.
int ConnectionCount(const NetworkServer& s) { return static_cast<int>(s.connections().size()); }
// An id that is not in the server's map gives null. The pointer is borrowed: the server drops its
// own reference when the connection is removed.
NetworkConnectionToClient* GetConnection(const NetworkServer& s, int id) { return s.FindConnection(id); }
// A game spawns its own networked objects (copies of registered templates) on the running
// server, owned by one of its connections (by id) or, with -1, by none; the framework
// refuses templates, objects without an identity and objects already spawned.
bool ServerSpawn(engine::SceneObject* obj, int ownerConnectionId) {
  // A server-side spawn needs the manager, its server and the server's object table; if one of
  // them is null, the call logs an error and returns false.
  NetworkManager* m = NetworkManager::singleton();
  if (m == nullptr || m->server() == nullptr || m->serverObjects() == nullptr) {
    engine::Debug::LogError("Spawn: no server is running");
    return false;
  }
  // Stays null for -1, which spawns the object without an owner. An id that matches no connection
  // is refused instead of falling back to no owner, so a stale id cannot quietly produce an
  // unowned object.
  NetworkConnectionToClient* owner = nullptr;
  if (ownerConnectionId != -1) {
    owner = m->server()->FindConnection(ownerConnectionId);
    if (owner == nullptr) {
      engine::Debug::LogError(fmt::format("Spawn: no connection has the id {}", ownerConnectionId));
      return false;
    }
  }
  return m->serverObjects()->Spawn(obj, owner);
}
int ManagerMode(const NetworkManager& m) { return static_cast<int>(m.mode()); }
NetworkManager* Singleton() { return NetworkManager::singleton(); }
// StartClient is called both with and without a URI. One wrapper for each form gives the
// registration below two distinct functions to bind under the same script name.
void StartClientDefault(NetworkManager& m) { m.StartClient(); }
void StartClientUri(NetworkManager& m, std::string uri) { m.StartClient(uri); }
void ServerChangeScene(NetworkManager& m, std::string name) { m.ServerChangeScene(name); }
// The id reaches scripts as a double, which holds whole numbers exactly up to 2^53.
double IdentityNetId(const NetworkIdentity& i) { return i.netId(); }
// Stored with the object, so that copies of a template keep the template's asset id.
std::int64_t IdentityAssetId(const NetworkIdentity& i) { return i.assetId(); }
// Once the identity is spawned a write is silently ignored, so the asset id stays fixed for the
// object's networked life. Before that the low 32 bits are kept: -1 is stored as 4294967295.
void SetIdentityAssetId(NetworkIdentity& i, std::int64_t v) {
  if (!i.isSpawned()) i.SetAssetId(static_cast<std::uint32_t>(v));
}
// Gives upper-case hex padded to 16 digits, so 255 becomes "00000000000000FF". As text the id
// keeps all its digits, whereas a double would round values beyond 2^53.
std::string IdentitySceneId(const NetworkIdentity& i) { return fmt::format("{:016X}", i.sceneId()); }
double BehaviourNetId(const NetworkBehaviour& b) { return b.netId(); }
// From the shooter's origin toward the point it reports hitting, a little past it
// (tolerancePercent of the distance), at the pose the viewer saw.
bool LagRaycastCheck(const LagCompensator& lag, NetworkConnection* viewer, engine::Vector3 origin,
                     engine::Vector3 hitPoint, float tolerancePercent) {
  // Without a viewer there is no past pose to test against, so the check counts as a miss.
  if (!viewer) return false;
  engine::Vector3 d = hitPoint - origin;
  float distance = d.magnitude();
  // When both points coincide there is no direction for a ray, so this is a miss as well.
  if (distance == 0) return false;
  // With origin (0,0,0), hit point (3,0,4) and a tolerance of 10, the distance is 5 and the ray is
  // tested out to 5.5.
  return lag.RaycastCheck(*viewer, engine::Ray(origin, d), distance * (1 + tolerancePercent / 100));
}

}  // namespace

// A connected client's clock comes first, then the server's, then the plain local clock. A client
// that exists but is still connecting falls through to the later choices.
double NetworkTime::time() {
  auto* m = NetworkManager::singleton();
  if (!m) return NetworkLocalTime();
  if (m->client() && m->client()->isConnected()) return m->client()->time();
  return m->server() ? m->server()->time() : NetworkLocalTime();
}
// Zero means there is no manager or no client; it is not a measured delay.
double NetworkTime::rtt() {
  auto* m = NetworkManager::singleton();
  return m && m->client() ? m->client()->rtt() : 0.0;
}
// The same product is given to each remote connection when the server accepts it. An interval of
// 0.05 s and a multiplier of 2 give 0.1 s.
double NetworkTime::bufferTime() {
  auto* m = NetworkManager::singleton();
  return m ? m->settings.sendInterval() * m->settings.bufferTimeMultiplier : 0.0;
}
// Without a manager the default rate is turned into an interval: 20 sends per second would give
// 0.05 s.
double NetworkTime::sendInterval() {
  auto* m = NetworkManager::singleton();
  return m ? m->settings.sendInterval() : 1.0 / kDefaultSendRate;
}

// The once-flag makes further calls harmless, also from several threads, so a caller need not know
// whether the start-up hook has already run.
void RegisterNetfwTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& m = object::DefineModule(kModule);
    object::Register<NetworkConnection>(m, kNamespace, "NetworkConnection")
        .Property<&NetworkConnection::connectionId>("connectionId")
        .Property<&NetworkConnection::isAuthenticated>("isAuthenticated")
        .Property<&NetworkConnection::isReady>("isReady")
        .Property<&NetworkConnection::isOpen>("isOpen")
        .Property<&NetworkConnection::address>("address")
        .Property<&NetworkConnection::rtt>("rtt")
        .Property<&NetworkConnection::bufferTime>("bufferTime")
        .Method<&NetworkConnection::ToString>("ToString")
        .Method<&NetworkConnection::Disconnect>("Disconnect")
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly));
    // These four add no members of their own. Base links them into a chain, so a
    // LocalConnectionToClient is a NetworkConnectionToClient and, through that, a
    // NetworkConnection. Each base is registered before the type that names it.
    object::Register<NetworkConnectionToClient>(m, kNamespace, "NetworkConnectionToClient").Base<NetworkConnection>();
    object::Register<NetworkConnectionToServer>(m, kNamespace, "NetworkConnectionToServer").Base<NetworkConnection>();
    object::Register<LocalConnectionToClient>(m, kNamespace, "LocalConnectionToClient")
        .Base<NetworkConnectionToClient>();
    object::Register<LocalConnectionToServer>(m, kNamespace, "LocalConnectionToServer")
        .Base<NetworkConnectionToServer>();
    // GetConnection takes the server as its first parameter and is bound with InstanceMethod.
    // ServerSpawn has no such parameter and is bound with Method; it finds the running server
    // through the manager's singleton. Its ownerConnectionId defaults to -1, meaning no owner.
    object::Register<NetworkServer>(m, kNamespace, "NetworkServer")
        .Property<&NetworkServer::active>("active")
        .Property<&NetworkServer::port>("port")
        .Property<&ConnectionCount>("connectionCount")
        .Property<&NetworkServer::time>("time")
        .InstanceMethod<&GetConnection>("GetConnection", {Arg("connectionId")})
        .Method<&ServerSpawn>("Spawn", {Arg("sceneObject"), Arg("ownerConnectionId", -1)})
        .Method<&NetworkServer::SetAllClientsNotReady>("SetAllClientsNotReady")
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly))
        .Method<&NetworkServer::DisconnectAll>("DisconnectAll")
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly))
        .Method<&NetworkServer::Shutdown>("Shutdown")
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly));
    object::Register<NetworkClient>(m, kNamespace, "NetworkClient")
        .Property<&NetworkClient::active>("active")
        .Property<&NetworkClient::isConnected>("isConnected")
        .Property<&NetworkClient::isHost>("isHost")
        .Property<&NetworkClient::ready>("ready")
        .Property<&NetworkClient::isLoadingScene>("isLoadingScene")
        .Property<&NetworkClient::connection>("connection")
        .Property<&NetworkClient::serverTime>("serverTime")
        .Property<&NetworkClient::time>("time")
        .Property<&NetworkClient::bufferTime>("bufferTime")
        .Property<&NetworkClient::rtt>("rtt")
        .Method<&NetworkClient::Ready>("Ready")
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly))
        .Method<&NetworkClient::Disconnect>("Disconnect")
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly));
    // There is no instance to read from: the getters defined above look up the manager's singleton
    // on each call, so the values follow whichever client or server is running.
    object::Register<NetworkTime>(m, kNamespace, "NetworkTime")
        .Static()
        .Property<&NetworkTime::time>("time")
        .Property<&NetworkTime::localTime>("localTime")
        .Property<&NetworkTime::rtt>("rtt")
        .Property<&NetworkTime::bufferTime>("bufferTime")
        .Property<&NetworkTime::sendInterval>("sendInterval");
    object::Register<NetworkAuthenticator>(m, kNamespace, "NetworkAuthenticator");
    // assetId is the one property here with a setter, and SetIdentityAssetId stops accepting
    // writes after spawning. The two ids above 32 bits of risk, netId and sceneId, go through the
    // converting wrappers.
    object::Register<NetworkIdentity>(m, kNamespace, "NetworkIdentity")
        .Base<engine::Behaviour>()
        .Constructor<>()
        .Property<&IdentityNetId>("netId")
        .Property<&IdentityAssetId, &SetIdentityAssetId>("assetId")
        .Property<&IdentitySceneId>("sceneId")
        .Property<&NetworkIdentity::isServer>("isServer")
        .Property<&NetworkIdentity::isClient>("isClient")
        .Property<&NetworkIdentity::isLocalPlayer>("isLocalPlayer")
        .Property<&NetworkIdentity::isOwned>("isOwned")
        .Property<&NetworkIdentity::isServerOnly>("isServerOnly")
        .Property<&NetworkIdentity::isClientOnly>("isClientOnly")
        .Property<&NetworkIdentity::connectionToClient>("connectionToClient");
    // Scripts see the string, not the C++ name, so componentIndex appears to them as
    // ComponentIndex. Renaming a string here changes what scripts must write.
    object::Register<NetworkBehaviour>(m, kNamespace, "NetworkBehaviour")
        .Base<engine::Behaviour>()
        .Property<&NetworkBehaviour::netIdentity>("netIdentity")
        .Property<&BehaviourNetId>("netId")
        .Property<&NetworkBehaviour::isServer>("isServer")
        .Property<&NetworkBehaviour::isClient>("isClient")
        .Property<&NetworkBehaviour::isLocalPlayer>("isLocalPlayer")
        .Property<&NetworkBehaviour::isOwned>("isOwned")
        .Property<&NetworkBehaviour::isServerOnly>("isServerOnly")
        .Property<&NetworkBehaviour::isClientOnly>("isClientOnly")
        .Property<&NetworkBehaviour::connectionToClient>("connectionToClient")
        .Property<&NetworkBehaviour::componentIndex>("ComponentIndex");
    // tolerancePercent defaults to 0, which ends the ray exactly at the reported hit distance.
    object::Register<LagCompensator>(m, kNamespace, "LagCompensator")
        .Base<NetworkBehaviour>()
        .Constructor<>()
        .Field<&LagCompensator::center>("center")
        .Field<&LagCompensator::size>("size")
        .Field<&LagCompensator::historyDuration>("historyDuration")
        .InstanceMethod<&LagRaycastCheck>("RaycastCheck", {Arg("viewer"), Arg("originPoint"), Arg("hitPoint"),
                                                           Arg("tolerancePercent", 0.0f)});
    // StartClient is registered twice under one name, without arguments and with a URI. The mode
    // is exposed as an integer through ManagerMode, so the enum's numeric values are part of what
    // scripts depend on.
    object::Register<NetworkManager>(m, kNamespace, "NetworkManager")
        .Property<&Singleton>("singleton")
        .Property<&ManagerMode>("mode")
        .Property<&NetworkManager::isNetworkActive>("isNetworkActive")
        .Field<&NetworkManager::networkSceneName>("networkSceneName")
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly))
        .Field<&NetworkManager::networkAddress>("networkAddress")
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly))
        .Property<&NetworkManager::server>("server")
        .Property<&NetworkManager::client>("client")
        .Method<&NetworkManager::StartServer>("StartServer")
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly))
        .InstanceMethod<&StartClientDefault>("StartClient")
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly))
        .InstanceMethod<&StartClientUri>("StartClient", {Arg("uri")})
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly))
        .Method<&NetworkManager::StartHost>("StartHost")
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly))
        .Method<&NetworkManager::StopServer>("StopServer")
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly))
        .Method<&NetworkManager::StopClient>("StopClient")
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly))
        .Method<&NetworkManager::StopHost>("StopHost")
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly))
        .InstanceMethod<&ServerChangeScene>("ServerChangeScene", {Arg("newSceneName")})
        .MemberAttribute(LuauAPIAttribute(kProtectedOnly));
  });
}

namespace {
// Constructing this constant during static initialisation puts the registration into the
// SubsystemRegistration phase; nothing has to call it by hand.
const engine::StartupHook kRegister{engine::StartupPhase::SubsystemRegistration, "Netfw.RegisterTypes",
                                    &RegisterNetfwTypes};
}  // namespace

}  // namespace corvend::netfw
