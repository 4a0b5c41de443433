/*
 * Keeps what a networked object knows about itself (ids, roles, owner) and moves the state of its
 * behaviours to and from byte streams. The identity caches an ordered list of behaviours, and a
 * behaviour's place in it is its bit in a 64-bit mask, so writer and reader must hold the same
 * list in the same order. Roles are assigned first, then the start hooks run, and the stop hooks
 * must run before ResetState wipes the roles. Behaviours look up their identity on demand and
 * answer role questions through it.
 */
#include "platform/netfw/network_identity.h"

#include <fmt/format.h>

#include "platform/engine/debug.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network_objects.h"
#include "platform/object/type.h"

namespace corvend::netfw {

using engine::Debug;

// --- identity ---

void NetworkIdentity::Awake() {
  // A scene-placed object is named by its scene and its id in the scene's file.
  engine::SceneObject* obj = sceneObject();
  // An id that is already set is kept, and an object whose file id is 0 gets none here.
  if (sceneId_ == 0 && obj->sceneFileId() != 0) {
    engine::Scene scene = obj->scene();
    std::string path = scene.path();
    if (path.empty()) path = scene.name();
    sceneId_ = SceneIdOf(path, obj->sceneFileId());
  }
}

// Both pointers can be set at once, so each side is told; after ResetState both are null and
// nobody is.
void NetworkIdentity::OnDestroy() {
  if (server_) server_->OnIdentityDestroyed(*this);
  if (client_) client_->OnIdentityDestroyed(*this);
}

// The search runs once and its result is kept, so a behaviour added later gets no index and is not
// synced.
const std::vector<NetworkBehaviour*>& NetworkIdentity::behaviours() {
  if (!behavioursFound_ && EngineObject::IsAlive(this)) {
    behaviours_ = sceneObject()->GetComponents<NetworkBehaviour>();
    if (behaviours_.size() > 64) {
      Debug::LogError(fmt::format("{} has {} networked behaviours; only the first 64 are synced", ToString(),
                                  behaviours_.size()));
      // The masks have 64 bits, and shifting by 64 or more would be undefined.
      behaviours_.resize(64);
    }
    behavioursFound_ = true;
  }
  return behaviours_;
}

bool NetworkIdentity::AnyDirty() {
  for (auto* b : behaviours())
    if (b->IsDirty()) return true;
  return false;
}

void NetworkIdentity::ServerAssign(NetworkServerObjects* server, std::uint32_t netId, NetworkConnectionToClient* owner) {
  server_ = server;
  netId_ = netId;
  isServer_ = true;
  owner_ = owner;
}

// Server and client roles share one netId_, so an identity that holds both must be given the same
// id by each.
void NetworkIdentity::ClientAssign(NetworkClientObjects* client, std::uint32_t netId, bool isOwned,
                                   bool isLocalPlayer) {
  client_ = client;
  netId_ = netId;
  isClient_ = true;
  isOwned_ = isOwned;
  isLocalPlayer_ = isLocalPlayer;
}

// Clears the started flags without running any stop hook; sceneId_ is kept.
void NetworkIdentity::ResetState() {
  netId_ = 0;
  isServer_ = isClient_ = isLocalPlayer_ = isOwned_ = false;
  owner_ = nullptr;
  server_ = nullptr;
  client_ = nullptr;
  clientStarted = serverStarted = false;
}

namespace {
template <class F>
void EachBehaviour(NetworkIdentity& id, const char* hook, F&& f) {
  // Walks a copy, and checks each entry is alive, because a hook may destroy behaviours that come
  // later. A throwing hook is logged and the rest still run.
  for (auto* b : std::vector<NetworkBehaviour*>(id.behaviours())) {
    if (!engine::EngineObject::IsAlive(b)) continue;
    try {
      f(*b);
    } catch (const std::exception& e) {
      Debug::LogError(fmt::format("{} in {}: {}", hook, b->ToString(), e.what()));
    }
  }
}
}  // namespace

void NetworkIdentity::StartServerHooks() {
  if (serverStarted) return;
  // Set before the hooks run, so a nested call from a hook returns at once.
  serverStarted = true;
  EachBehaviour(*this, "OnStartServer", [](NetworkBehaviour& b) { b.OnStartServer(); });
}
void NetworkIdentity::StopServerHooks() {
  if (!serverStarted) return;
  serverStarted = false;
  EachBehaviour(*this, "OnStopServer", [](NetworkBehaviour& b) { b.OnStopServer(); });
}
void NetworkIdentity::StartClientHooks() {
  if (clientStarted) return;
  clientStarted = true;
  EachBehaviour(*this, "OnStartClient", [](NetworkBehaviour& b) { b.OnStartClient(); });
  if (isOwned_) EachBehaviour(*this, "OnStartAuthority", [](NetworkBehaviour& b) { b.OnStartAuthority(); });
  if (isLocalPlayer_) EachBehaviour(*this, "OnStartLocalPlayer", [](NetworkBehaviour& b) { b.OnStartLocalPlayer(); });
}
void NetworkIdentity::StopClientHooks() {
  if (!clientStarted) return;
  clientStarted = false;
  // Stops in the reverse order of StartClientHooks.
  if (isLocalPlayer_) EachBehaviour(*this, "OnStopLocalPlayer", [](NetworkBehaviour& b) { b.OnStopLocalPlayer(); });
  if (isOwned_) EachBehaviour(*this, "OnStopAuthority", [](NetworkBehaviour& b) { b.OnStopAuthority(); });
  EachBehaviour(*this, "OnStopClient", [](NetworkBehaviour& b) { b.OnStopClient(); });
}

// Writes the mask, then one length-prefixed part per set bit: with behaviours 0 and 2 of three
// dirty, the mask is 5 and two parts follow. Dirty bits are left set; clearing them is a separate
// call.
void NetworkIdentity::SerializeState(NetworkWriter& w, bool initial) {
  const auto& list = behaviours();
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (initial || list[i]->IsDirty()) mask |= std::uint64_t{1} << i;
  w.WriteUInt64(mask);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!(mask & (std::uint64_t{1} << i))) continue;
    std::size_t at = w.size();
    w.WriteUInt32(0);  // length, patched below
    list[i]->OnSerialize(w, initial);
    // The length leaves out its own 4 bytes: with at = 8 and a 10-byte part, the size is 22 and 22
    // - 8 - 4 = 10.
    w.PatchUInt32(at, static_cast<std::uint32_t>(w.size() - at - 4));
  }
}

void NetworkIdentity::DeserializeState(NetworkReader& r, bool initial) {
  const auto& list = behaviours();
  std::uint64_t mask = r.ReadUInt64();
  // Testing i < 64 first keeps the shift defined; a mask of 5 ends the loop at i = 3.
  for (std::size_t i = 0; i < 64 && mask >> i; ++i) {
    if (!(mask & (std::uint64_t{1} << i))) continue;
    std::uint32_t length = r.ReadUInt32();
    std::span<const std::uint8_t> part = r.ReadSpan(length, "behaviour state");
    if (i >= list.size()) {
      Debug::LogError(fmt::format("state for networked behaviour {} of {}, which has {}; skipped", i, ToString(),
                                  list.size()));
      continue;
    }
    NetworkReader partReader(part);
    try {
      list[i]->OnDeserialize(partReader, initial);
      partReader.ExpectEnd(list[i]->GetType().FullName());
    } catch (const std::exception& e) {
      // The part's length keeps the other behaviours' parts in place.
      Debug::LogError(fmt::format("could not read the state of {} (netId {}): {}", list[i]->ToString(), netId_,
                                  e.what()));
    }
  }
}

void NetworkIdentity::ClearAllDirtyBits() {
  for (auto* b : behaviours()) b->ClearAllDirtyBits();
}

// --- behaviour ---

NetworkIdentity* NetworkBehaviour::netIdentity() const {
  // Looks again when the cached identity has died or none was found yet; a dead behaviour gets
  // null.
  if (!engine::EngineObject::IsAlive(identity_)) {
    identity_ = nullptr;
    if (engine::EngineObject::IsAlive(this)) identity_ = sceneObject()->GetComponentInParent<NetworkIdentity>(true);
  }
  return identity_;
}
std::uint32_t NetworkBehaviour::netId() const {
  auto* id = netIdentity();
  return id ? id->netId() : 0;
}
bool NetworkBehaviour::isServer() const {
  auto* id = netIdentity();
  return id && id->isServer();
}
bool NetworkBehaviour::isClient() const {
  auto* id = netIdentity();
  return id && id->isClient();
}
bool NetworkBehaviour::isLocalPlayer() const {
  auto* id = netIdentity();
  return id && id->isLocalPlayer();
}
bool NetworkBehaviour::isOwned() const {
  auto* id = netIdentity();
  return id && id->isOwned();
}
// False when the identity has both roles, as is isClientOnly.
bool NetworkBehaviour::isServerOnly() const { return isServer() && !isClient(); }
bool NetworkBehaviour::isClientOnly() const { return isClient() && !isServer(); }
NetworkConnectionToClient* NetworkBehaviour::connectionToClient() const {
  auto* id = netIdentity();
  return id ? id->connectionToClient() : nullptr;
}
// Matches the behaviour's bit in the identity's mask; -1 without an identity or when it is not in
// the cached list.
int NetworkBehaviour::componentIndex() const {
  auto* id = netIdentity();
  if (!id) return -1;
  const auto& list = id->behaviours();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i] == this) return static_cast<int>(i);
  return -1;
}

void NetworkBehaviour::ClearAllDirtyBits() {
  dirtyBits_ = 0;
  for (auto* o : syncObjects_) o->ClearChanges();
}

void NetworkBehaviour::OnSerialize(NetworkWriter& w, bool initialState) {
  // Only a delta carries the mask, so the reader must be given the same initialState or it
  // misreads the bytes that follow.
  if (!initialState) w.WriteUInt64(dirtyBits_);
  SyncWriter s(w, initialState, dirtyBits_);
  SerializeSyncVars(s);
}

void NetworkBehaviour::OnDeserialize(NetworkReader& r, bool initialState) {
  // Initial state has no mask on the wire, so all bits are set to stand for every variable.
  std::uint64_t mask = initialState ? ~std::uint64_t{0} : r.ReadUInt64();
  SyncReader s(r, initialState, mask);
  DeserializeSyncVars(s);
}

}  // namespace corvend::netfw
