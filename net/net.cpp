/*
 * Moves script blobs between server and clients as NetBroadcast messages and hands received ones
 * to script events. A send checks the connection state first, then builds one checked packet, then
 * passes the same bytes to each ready target, so an error found before the sends leaves nobody
 * with a partial broadcast. A received message passes from the registered handler to
 * HandleFromClient or HandleFromServer, which raises the matching event. Handlers exist from the
 * start of the server or client until the component is disabled, and NetworkCore holds the one Net
 * that scripts look up.
 */
#include "net/net.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "bridge/luau_protection.h"
#include "core/run_core.h"
#include "net/network_codecs.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/transform.h"
#include "platform/netfw/network_manager.h"
#include "platform/object/registration.h"

namespace corvend::net {

namespace {

// The wire carries one bit, so a context other than Protected arrives as Game. Packet writes the
// same bit and must stay the mirror of this.
constexpr core::LuauContext ContextOf(const NetBroadcast& m) {
  return m.FromProtectedContext ? core::LuauContext::Protected : core::LuauContext::Game;
}

// A message without a blob is still delivered: subscribers get a null value, which a script sees
// as nil.
object::Value BlobValue(const NetBroadcast& m) { return m.Blob ? object::Value(*m.Blob) : object::Value(); }

netfw::NetworkManager* Manager() { return netfw::NetworkManager::singleton(); }

}  // namespace

engine::SceneObject* Net::GameReadAccess() {
  // Looks at root objects only. An object of that name deeper in the scene does not count, and a
  // new one is made beside it.
  const engine::Scene scene = engine::SceneManager::GetActiveScene();
  for (engine::SceneObject* root : scene.GetRootSceneObjects())
    if (root->name() == kGameReadAccessName) return root;
  return engine::SceneObject::Create(kGameReadAccessName).get();
}

Net* Net::CreateUnderGameReadAccess() {
  engine::SceneObject* parent = GameReadAccess();
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create(kObjectName);
  // The parent is set before the component is added, so Net is already in its final place when it
  // comes to life.
  holder->transform()->SetParent(parent->transform(), false);
  return holder->AddComponent<Net>();
}

// A Net of a game's own scene takes the place only while the platform's is missing: a
// game script cannot put its component between the platform's scripts and the network.
void Net::OnEnable() {
  Net* current = NetworkCore::GetNet();
  // With the current Net in a protected scene and this one in a game scene, all four tests fail
  // and the current one stays. Between two game-scene Nets the one enabled later wins. The null
  // test has to come first because the last test dereferences current.
  if (current == nullptr || current == this || bridge::LuauProtection::IsProtectedScene(sceneObject()->scene()) ||
      !bridge::LuauProtection::IsProtectedScene(current->sceneObject()->scene()))
    NetworkCore::SetNet(this);
}

// Only the handlers go here; the place in NetworkCore is kept until OnDestroy. Clearing the
// references makes a second call do nothing. OnEnable does not register again: that takes another
// OnStartServer or OnStartClient.
void Net::OnDisable() {
  if (handlerServer_) handlerServer_->UnregisterHandler<NetBroadcast>();
  if (handlerClient_) handlerClient_->UnregisterHandler<NetBroadcast>();
  handlerServer_ = nullptr;
  handlerClient_ = nullptr;
}

// Forget clears the place only if this Net still holds it, so destroying a Net that was replaced
// leaves its successor alone.
void Net::OnDestroy() { NetworkCore::Forget(this); }

// Both handlers take NetBroadcast only from connections that passed the login (the
// framework drops the rest).
void Net::OnStartServer() {
  netfw::NetworkManager* m = Manager();
  if (!core::RunCore::IsServer() || m == nullptr || m->server() == nullptr) return;
  handlerServer_ = object::Ref<netfw::NetworkServer>(m->server());
  // The lambda holds a raw this, so the handler must not outlive the component. OnDisable takes it
  // off through the reference stored just above.
  handlerServer_->RegisterHandler<NetBroadcast>(
      [this](netfw::NetworkConnectionToClient& conn, const NetBroadcast& message) { HandleFromClient(conn, message); },
      true);
}

void Net::OnStartClient() {
  netfw::NetworkManager* m = Manager();
  if (!core::RunCore::IsClient() || m == nullptr || m->client() == nullptr) return;
  handlerClient_ = object::Ref<netfw::NetworkClient>(m->client());
  handlerClient_->RegisterHandler<NetBroadcast>(
      [this](netfw::NetworkConnectionToServer&, const NetBroadcast& message) { HandleFromServer(message); }, true);
}

// FromProtectedContext only picks which context's subscribers get the blob. It proves
// nothing: a modified client can set it, so server code must treat every client blob as
// client input, whichever context receives it.
void Net::HandleFromClient(netfw::NetworkConnectionToClient& conn, const NetBroadcast& message) {
  // Nothing is queued: a blob that arrives before a script has subscribed is dropped.
  if (broadcastFromClientAction.HandlerCount() == 0) return;
  // The id comes from the connection and not from the message, so a client cannot name another one
  // as the sender.
  broadcastFromClientAction.Raise(object::Value(ContextOf(message)), object::Value(conn.connectionId()),
                                  BlobValue(message));
}

void Net::HandleFromServer(const NetBroadcast& message) {
  if (broadcastFromServerAction.HandlerCount() == 0) return;
  broadcastFromServerAction.Raise(object::Value(ContextOf(message)), BlobValue(message));
}

// Throws before anything is sent, and serialises once however many clients are to receive the
// bytes. Callers keep the returned handle in a local until their last send, since it owns the
// pooled buffer.
netfw::NetworkWriterPool::Handle Net::Packet(core::LuauContext context, const object::Value& blob,
                                             netfw::Channel channel) const {
  NetBroadcast message;
  message.FromProtectedContext = context == core::LuauContext::Protected;
  if (!blob.IsNull()) {
    const core::BinaryBlob* b = blob.TryGet<core::BinaryBlob>();
    if (b == nullptr) throw std::runtime_error("the blob must be a BinaryBlob or nil");
    message.Blob = *b;
  }
  netfw::NetworkWriterPool::Handle w = netfw::NetworkWriterPool::Get();
  netfw::WriteMessage(*w, message);
  netfw::NetworkManager* m = Manager();
  static const netfw::TransportSettings kDefaultLimits;
  const netfw::TransportSettings& limits = m ? m->settings.transport : kDefaultLimits;
  // The size is that of the written message, not of the blob alone. A 1300-byte blob on the
  // unreliable channel fails with a reason that names the limit of 1200; an empty reason means it
  // fits.
  if (std::string why = netfw::CheckSendSize(limits, channel, w->size()); !why.empty())
    throw std::runtime_error("the blob cannot be sent: " + why);
  return w;
}

netfw::NetworkServer& Net::Server() const {
  netfw::NetworkManager* m = Manager();
  // A server object can exist without running, so its presence alone is not enough.
  if (m == nullptr || m->server() == nullptr || !m->server()->active())
    throw std::runtime_error("no server is running");
  return *m->server();
}

namespace {
netfw::Channel ChannelOf(bool reliable) { return reliable ? netfw::Channel::Reliable : netfw::Channel::Unreliable; }
// SendRaw gets this id next to bytes that are already written, so it must belong to the type
// Packet writes.
const std::uint16_t kNetBroadcastId = netfw::MessageId<NetBroadcast>();
}  // namespace

// The exceptions are how a script learns that it is too early to send; it can catch them and try
// again until the login is done.
void Net::BroadcastToServer(core::LuauContext context, const object::Value& blob, bool reliable) {
  netfw::NetworkManager* m = Manager();
  netfw::NetworkClient* client = m ? m->client() : nullptr;
  if (client == nullptr || !client->isConnected())
    throw std::runtime_error("not connected to a server");
  // The server drops blobs of connections that have not passed the login.
  if (!client->connection()->isAuthenticated())
    throw std::runtime_error("not connected to a server: the login has not completed");
  const netfw::Channel channel = ChannelOf(reliable);
  const netfw::NetworkWriterPool::Handle packet = Packet(context, blob, channel);
  client->connection()->SendRaw(packet->data(), channel, kNetBroadcastId);
}

void Net::BroadcastToAllClients(core::LuauContext context, const object::Value& blob, bool reliable) {
  netfw::NetworkServer& server = Server();
  const netfw::Channel channel = ChannelOf(reliable);
  const netfw::NetworkWriterPool::Handle packet = Packet(context, blob, channel);
  // Clients that are not ready are skipped without an error, and with no clients the call simply
  // succeeds.
  for (const auto& [id, conn] : server.connections())
    if (conn->isReady()) conn->SendRaw(packet->data(), channel, kNetBroadcastId);
}

void Net::BroadcastToClient(core::LuauContext context, std::int32_t clientId, const object::Value& blob,
                            bool reliable) {
  netfw::NetworkServer& server = Server();
  // An unknown id throws, while a known client that is not ready yet is passed over silently.
  netfw::NetworkConnectionToClient* conn = server.FindConnection(clientId);
  if (conn == nullptr) throw std::runtime_error(kNotConnectedError + std::to_string(clientId));
  const netfw::Channel channel = ChannelOf(reliable);
  const netfw::NetworkWriterPool::Handle packet = Packet(context, blob, channel);
  if (conn->isReady()) conn->SendRaw(packet->data(), channel, kNetBroadcastId);
}

void Net::BroadcastToClients(core::LuauContext context, const std::vector<std::int32_t>& clientIds,
                             const object::Value& blob, bool reliable) {
  netfw::NetworkServer& server = Server();
  // Every id first: one that is missing sends nothing to anyone. An id listed twice is
  // sent to once.
  std::set<netfw::NetworkConnectionToClient*> targets;
  // For the ids {5, 5} the set ends up with one connection. It is ordered by pointer, so clients
  // are not served in the order of the list.
  for (std::int32_t id : clientIds) {
    netfw::NetworkConnectionToClient* conn = server.FindConnection(id);
    if (conn == nullptr) throw std::runtime_error(kNotConnectedError + std::to_string(id));
    targets.insert(conn);
  }
  const netfw::Channel channel = ChannelOf(reliable);
  // Built even for an empty list, so a wrong or oversized blob still throws when there is nobody
  // to send to.
  const netfw::NetworkWriterPool::Handle packet = Packet(context, blob, channel);
  for (netfw::NetworkConnectionToClient* conn : targets)
    if (conn->isReady()) conn->SendRaw(packet->data(), channel, kNetBroadcastId);
}

void Net::BroadcastToAllExceptClient(core::LuauContext context, std::int32_t ignoredClientId,
                                     const object::Value& blob, bool reliable) {
  netfw::NetworkServer& server = Server();
  const netfw::Channel channel = ChannelOf(reliable);
  const netfw::NetworkWriterPool::Handle packet = Packet(context, blob, channel);
  // The ignored id is compared but never looked up, so one that no client has, such as -1,
  // excludes nobody and raises no error.
  for (const auto& [id, conn] : server.connections())
    if (id != ignoredClientId && conn->isReady()) conn->SendRaw(packet->data(), channel, kNetBroadcastId);
}

void RegisterNetBlobTypes() {
  static std::once_flag once;
  // Repeated calls register nothing twice. If the registration throws, the flag stays unset and
  // the next call tries again.
  std::call_once(once, [] {
    using object::AttachContext;
    using object::LuauAPIAttribute;
    // The listed names follow the order of the C++ parameters. In the methods marked with
    // AttachContext, scripts leave out the context: they call BroadcastToClient with clientId,
    // blob and reliable.
    object::Module& m = object::DefineModule("Corvend.Net.Blobs");
    // No constructor: scripts cannot add a Net of their own.
    object::Register<Net>(m, "Assets.Luau.Network", "Net")
        .Base<engine::Behaviour>()
        .Event<&Net::broadcastFromServerAction>("broadcastFromServerAction", {"context", "blob"})
        .MemberAttribute(AttachContext())
        .Event<&Net::broadcastFromClientAction>("broadcastFromClientAction", {"context", "clientId", "blob"})
        .MemberAttribute(AttachContext())
        .Method<&Net::BroadcastToServer>("BroadcastToServer", {"context", "blob", "reliable"})
        .MemberAttribute(AttachContext())
        .Method<&Net::BroadcastToAllClients>("BroadcastToAllClients", {"context", "blob", "reliable"})
        .MemberAttribute(AttachContext())
        .Method<&Net::BroadcastToClient>("BroadcastToClient", {"context", "clientId", "blob", "reliable"})
        .MemberAttribute(AttachContext())
        .Method<&Net::BroadcastToClients>("BroadcastToClients", {"context", "clientIds", "blob", "reliable"})
        .MemberAttribute(AttachContext())
        .Method<&Net::BroadcastToAllExceptClient>("BroadcastToAllExceptClient",
                                                   {"context", "ignoredClientId", "blob", "reliable"})
        .MemberAttribute(AttachContext())
        .Attribute(LuauAPIAttribute());
    // SetNet carries an attribute naming the Protected context while reading Net does not, in line
    // with the rule in OnEnable about who may take the place.
    object::Register<NetworkCore>(m, "Assets.Luau.Network", "NetworkCore")
        .Static()
        .Property<&NetworkCore::GetNet>("Net")
        .Method<&NetworkCore::SetNet>("SetNet", {"net"})
        .MemberAttribute(LuauAPIAttribute(core::ToInt(core::LuauContext::Protected)))
        .Attribute(LuauAPIAttribute());
  });
}

}  // namespace corvend::net
