/*
 * Keeps the server's and the client's tables of spawned objects in step by netId. SpawnObject
 * numbers an object, runs its start hooks and sends it to the ready connections; a connection that
 * turns ready later gets the whole table as one batch. BroadcastChanges then sends dirty state on
 * each send tick, and Forget announces removals. The client answers a spawn by waking a
 * scene-placed object or copying a registered template. On a host both tables point at the same
 * identities, so the client side only runs hooks and leaves state and destruction to the server
 * side.
 */
#include "platform/netfw/network_objects.h"

#include <fmt/format.h>

#include <mutex>
#include <unordered_map>

#include "platform/engine/debug.h"
#include "platform/engine/scene/scene_manager.h"
#include "platform/engine/scene/instantiate.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/startup_hooks.h"
#include "platform/engine/transform.h"
#include "platform/netfw/remote_calls.h"
#include "platform/object/type.h"

namespace corvend::netfw {

using engine::Debug;
using engine::EngineObject;
using engine::SceneObject;

// --- messages ---

void RegisterObjectMessages() {
  // The startup hook and both table constructors call this, in whatever order; the flag lets the
  // registrations run once.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterFrameworkMessages();
    RegisterMessage<SpawnMessage>(
        [](NetworkWriter& w, const SpawnMessage& m) {
          // The fields go out without names or tags, so the reader below must take them in exactly
          // this order. A new field has to be added to both at the same place.
          w.WriteUInt32(m.netId);
          w.WriteBool(m.isLocalPlayer);
          w.WriteBool(m.isOwner);
          w.WriteUInt64(m.sceneId);
          w.WriteUInt32(m.assetId);
          w.WriteVector3(m.position);
          w.WriteQuaternion(m.rotation);
          w.WriteVector3(m.scale);
          w.WriteByteArray(m.payload);
        },
        [](NetworkReader& r) {
          SpawnMessage m;
          m.netId = r.ReadUInt32();
          m.isLocalPlayer = r.ReadBool();
          m.isOwner = r.ReadBool();
          m.sceneId = r.ReadUInt64();
          m.assetId = r.ReadUInt32();
          m.position = r.ReadVector3();
          m.rotation = r.ReadQuaternion();
          m.scale = r.ReadVector3();
          m.payload = r.ReadByteArray();
          return m;
        });
    RegisterMessage<ObjectDestroyMessage>([](NetworkWriter& w, const ObjectDestroyMessage& m) { w.WriteUInt32(m.netId); },
                                          [](NetworkReader& r) { return ObjectDestroyMessage{r.ReadUInt32()}; });
    // The started and finished messages have no body; their arrival is the whole signal.
    RegisterMessage<ObjectSpawnStartedMessage>([](NetworkWriter&, const ObjectSpawnStartedMessage&) {},
                                               [](NetworkReader&) { return ObjectSpawnStartedMessage{}; });
    RegisterMessage<ObjectSpawnFinishedMessage>([](NetworkWriter&, const ObjectSpawnFinishedMessage&) {},
                                                [](NetworkReader&) { return ObjectSpawnFinishedMessage{}; });
    RegisterMessage<EntityStateMessage>(
        [](NetworkWriter& w, const EntityStateMessage& m) {
          w.WriteUInt32(m.netId);
          w.WriteByteArray(m.payload);
        },
        [](NetworkReader& r) {
          EntityStateMessage m;
          m.netId = r.ReadUInt32();
          m.payload = r.ReadByteArray();
          return m;
        });
  });
}

// --- templates ---

namespace {
// A function-local static is built on first use, so the table is there even for a caller that runs
// during static initialisation. An entry can still point at a template that has been destroyed,
// which is why lookups test IsAlive.
std::unordered_map<std::uint32_t, object::Ref<SceneObject>>& TemplateTable() {
  static std::unordered_map<std::uint32_t, object::Ref<SceneObject>> table;
  return table;
}
const engine::StartupHook kResetTemplates{engine::StartupPhase::SubsystemRegistration, "Netfw.ResetTemplates",
                                          &NetworkTemplates::Clear};
const engine::StartupHook kObjectMessages{engine::StartupPhase::SubsystemRegistration, "Netfw.ObjectMessages",
                                          &RegisterObjectMessages};

// Pads to 16 digits, the full width of a scene id: 0x1A becomes 0x000000000000001A.
std::string HexId(std::uint64_t id) { return fmt::format("0x{:016X}", id); }
}  // namespace

bool NetworkTemplates::Register(SceneObject* tmpl, std::string_view assetPath) {
  return Register(tmpl, AssetIdOf(assetPath));
}

// Refuses an id that another living template holds. Registering the same template again is fine,
// and an entry whose template has died is replaced.
bool NetworkTemplates::Register(SceneObject* tmpl, std::uint32_t assetId) {
  if (!EngineObject::IsAlive(tmpl)) {
    Debug::LogError("NetworkTemplates.Register: the template is missing");
    return false;
  }
  auto* id = tmpl->GetComponent<NetworkIdentity>();
  if (!id) {
    Debug::LogError(fmt::format("NetworkTemplates.Register: {} has no NetworkIdentity", tmpl->name()));
    return false;
  }
  auto& table = TemplateTable();
  auto it = table.find(assetId);
  if (it != table.end() && EngineObject::IsAlive(it->second.get()) && it->second.get() != tmpl) {
    Debug::LogError(fmt::format("NetworkTemplates.Register: asset id {} of {} is already {}", assetId, tmpl->name(),
                                it->second->name()));
    return false;
  }
  // SendSpawn takes the assetId from the spawned object's identity and the client looks its
  // template up by it, so the template carries the id. A template registered under 5 and then 8
  // carries 8, while the table keeps both entries.
  id->SetAssetId(assetId);
  table[assetId] = object::Ref<SceneObject>(tmpl);
  return true;
}

void NetworkTemplates::Unregister(std::uint32_t assetId) { TemplateTable().erase(assetId); }

// Null both for an unknown id and for a template that no longer lives.
SceneObject* NetworkTemplates::Find(std::uint32_t assetId) {
  auto& table = TemplateTable();
  auto it = table.find(assetId);
  return it != table.end() && EngineObject::IsAlive(it->second.get()) ? it->second.get() : nullptr;
}

void NetworkTemplates::Clear() { TemplateTable().clear(); }

// --- server ---

NetworkServerObjects::NetworkServerObjects(NetworkServer& server) : server_(&server) {
  RegisterObjectMessages();
  // Each lambda captures this; the tokens let the destructor take them off again.
  readyToken_ = server.onReady += [this](NetworkConnectionToClient* c) { OnReady(*c); };
  disconnectToken_ = server.onDisconnected += [this](NetworkConnectionToClient* c) { OnDisconnected(*c); };
  tickToken_ = server.onSendTick += [this] { BroadcastChanges(); };
  // Scenes loaded while the server runs get their placed objects spawned as well.
  sceneToken_ = engine::Scene::sceneLoaded() += [this](engine::Scene, engine::LoadSceneMode) { SpawnSceneObjects(); };
  InstallServerCallHandlers(*this);
}

// Unsubscribes first, so that no event reaches a table that is being taken apart. The loop walks a
// copy because hooks run inside it, and a hook may destroy other objects and so change spawned_.
NetworkServerObjects::~NetworkServerObjects() {
  server_->onReady -= readyToken_;
  server_->onDisconnected -= disconnectToken_;
  server_->onSendTick -= tickToken_;
  engine::Scene::sceneLoaded() -= sceneToken_;
  server_->UnregisterHandler<CommandMessage>();
  server_->UnregisterHandler<RpcMessage>();
  // Objects the server made go with it; scene-placed ones stay with their scene.
  for (auto& [netId, id] : std::map(spawned_)) {
    if (!EngineObject::IsAlive(id)) continue;
    // Client stop hooks come before server stop hooks, the same order as in Forget.
    if (hostClient_) hostClient_->HostStop(*id);
    id->StopServerHooks();
    bool scenePlaced = id->sceneId() != 0;
    SceneObject* obj = id->sceneObject();
    id->ResetState();
    if (!scenePlaced) EngineObject::Destroy(obj);
  }
  // The host's client still holds raw pointers to these objects and to this table; this makes it
  // drop them.
  if (hostClient_) hostClient_->HostServerGone();
}

// Returns the entry as stored. It does not test IsAlive, so callers that go on to use the object
// do.
NetworkIdentity* NetworkServerObjects::Find(std::uint32_t netId) const {
  auto it = spawned_.find(netId);
  return it == spawned_.end() ? nullptr : it->second;
}

// Goes from connection id to netId to identity, so the result is null once the player object has
// left the spawned table.
NetworkIdentity* NetworkServerObjects::PlayerOf(const NetworkConnectionToClient& conn) const {
  auto it = players_.find(conn.connectionId());
  return it == players_.end() ? nullptr : Find(it->second);
}

bool NetworkServerObjects::Spawn(SceneObject* obj, NetworkConnectionToClient* owner) {
  return SpawnObject(obj, owner, false);
}

// Spawns in a fixed order: wake the object, give it a netId, enter it in the tables, run its start
// hooks, then send it. Each refused case returns false before the object has been touched.
bool NetworkServerObjects::SpawnObject(SceneObject* obj, NetworkConnectionToClient* owner, bool asPlayer) {
  if (!server_->active()) {
    Debug::LogError("Spawn: the server is not active");
    return false;
  }
  if (!EngineObject::IsAlive(obj)) {
    Debug::LogError("Spawn: the object is missing");
    return false;
  }
  if (engine::Templates::IsTemplate(obj)) {
    Debug::LogError(fmt::format("Spawn: {} is a template; instantiate it first", obj->name()));
    return false;
  }
  auto* id = obj->GetComponent<NetworkIdentity>();
  if (!id) {
    Debug::LogError(fmt::format("Spawn: {} has no NetworkIdentity", obj->name()));
    return false;
  }
  if (id->isServer() && id->netId() != 0) {
    Debug::LogWarning(fmt::format("Spawn: {} is already spawned (netId {})", obj->name(), id->netId()));
    return false;
  }
  // Waking runs the object's own code before it has a netId, and that code may destroy it; the
  // next line catches this before a number is used up.
  if (!obj->activeSelf()) obj->SetActive(true);
  if (!EngineObject::IsAlive(id)) return false;  // destroyed by its own activation
  id->ServerAssign(this, nextNetId_++, owner);
  // Entered before the start hooks, so that a hook can already find the object by its netId.
  spawned_[id->netId()] = id;
  // Has to be set before SendSpawn, which works out isLocalPlayer from this table.
  if (asPlayer && owner) players_[owner->connectionId()] = id->netId();
  // Runs before the sends, so values the hooks set are part of the full state clients receive.
  id->StartServerHooks();
  // Connections that are not ready are passed over; OnReady sends them the object later.
  for (auto& [cid, c] : server_->connections())
    if (c->isReady() && EngineObject::IsAlive(id)) SendSpawn(*id, *c);
  return true;
}

// One player per connection. Once the old player is unspawned or destroyed, Forget has removed its
// players_ entry and a new one is accepted.
bool NetworkServerObjects::AddPlayerForConnection(NetworkConnectionToClient& conn, SceneObject* player) {
  if (!conn.isOpen()) {
    Debug::LogError(fmt::format("AddPlayerForConnection: {} is closed", conn.ToString()));
    return false;
  }
  if (PlayerOf(conn)) {
    Debug::LogWarning(fmt::format("AddPlayerForConnection: {} already has a player", conn.ToString()));
    return false;
  }
  return SpawnObject(player, &conn, true);
}

// Builds the message separately for each receiver, because the two role flags depend on who gets
// it. If connection 3 owns netIds 7 and 9 and players_[3] is 7, then connection 3 gets 7 as owner
// and local player and 9 as owner only; connection 4 gets both flags false for both objects.
void NetworkServerObjects::SendSpawn(NetworkIdentity& id, NetworkConnectionToClient& conn) {
  SpawnMessage m;
  m.netId = id.netId();
  m.isOwner = id.connectionToClient() == &conn;
  auto pit = players_.find(conn.connectionId());
  m.isLocalPlayer = m.isOwner && pit != players_.end() && pit->second == id.netId();
  m.sceneId = id.sceneId();
  m.assetId = id.assetId();
  engine::Transform* t = id.transform();
  m.position = t->position();
  m.rotation = t->rotation();
  m.scale = t->localScale();
  // The host's client uses this very object, so its state needs no copy; OnSpawn does not read the
  // payload on a host.
  if (conn.connectionId() != kLocalConnectionId) {
    auto w = NetworkWriterPool::Get();
    id.SerializeState(*w, true);
    m.payload.assign(w->data().begin(), w->data().end());
  }
  conn.Send(m);
}

// The started and finished messages bracket the batch: between them the client creates objects but
// holds back their start hooks. A connection that becomes ready again gets the whole batch again.
void NetworkServerObjects::OnReady(NetworkConnectionToClient& conn) {
  // A connection that turns ready observes every spawned object.
  conn.Send(ObjectSpawnStartedMessage{});
  for (auto& [netId, id] : std::map(spawned_))
    if (EngineObject::IsAlive(id)) SendSpawn(*id, conn);
  conn.Send(ObjectSpawnFinishedMessage{});
}

// Destroys everything the connection owned, not just its player. Destroy erases from spawned_, so
// the loop walks a copy.
void NetworkServerObjects::OnDisconnected(NetworkConnectionToClient& conn) {
  players_.erase(conn.connectionId());
  for (auto& [netId, id] : std::map(spawned_)) {
    if (!EngineObject::IsAlive(id) || id->connectionToClient() != &conn) continue;
    Destroy(id->sceneObject());
  }
}

// Takes the object out of the server's tables and runs its stop hooks, but neither resets nor
// destroys it; that is left to the callers. The identity must still have its netId here, because
// HostStop looks it up by that number.
void NetworkServerObjects::Forget(NetworkIdentity& id, bool tellObservers) {
  std::uint32_t netId = id.netId();
  // Erasing first makes a nested call for the same object, such as one from a stop hook, return
  // here, so the hooks and the messages are not repeated.
  if (!spawned_.erase(netId)) return;
  // players_ is keyed by connection, so the netId has to be searched for by value. erase returns
  // the next iterator, which keeps the walk valid.
  for (auto it = players_.begin(); it != players_.end();)
    it = it->second == netId ? players_.erase(it) : std::next(it);
  if (tellObservers)
    for (auto& [cid, c] : server_->connections())
      if (c->isReady() && cid != kLocalConnectionId) c->Send(ObjectDestroyMessage{netId});
  // The host's client shares the object: its stop hooks run now, not a frame later.
  if (hostClient_) hostClient_->HostStop(id);
  id.StopServerHooks();
}

// Takes the object off the network but keeps it, inactive; a later Spawn wakes it again and gives
// it a new netId.
void NetworkServerObjects::UnSpawn(SceneObject* obj) {
  if (!EngineObject::IsAlive(obj)) return;
  auto* id = obj->GetComponent<NetworkIdentity>();
  // The entry must be this very identity: one with the same number that is not in this table, for
  // instance one numbered by another server, is left alone.
  if (!id || !spawned_.count(id->netId()) || spawned_[id->netId()] != id) return;
  Forget(*id, true);
  // The stop hooks in Forget may have destroyed the object, so it is tested again before each
  // further use.
  if (EngineObject::IsAlive(id)) id->ResetState();
  if (EngineObject::IsAlive(obj)) obj->SetActive(false);
}

// An object that is not spawned here is destroyed all the same, just without messages or hooks.
void NetworkServerObjects::Destroy(SceneObject* obj) {
  if (!EngineObject::IsAlive(obj)) return;
  auto* id = obj->GetComponent<NetworkIdentity>();
  if (id && spawned_.count(id->netId()) && spawned_[id->netId()] == id) {
    Forget(*id, true);
    if (EngineObject::IsAlive(id)) id->ResetState();
  }
  if (EngineObject::IsAlive(obj)) EngineObject::Destroy(obj);
}

// Covers an object that goes away without UnSpawn or Destroy. After those two the entry is already
// gone, and nothing happens here.
void NetworkServerObjects::OnIdentityDestroyed(NetworkIdentity& id) {
  auto it = spawned_.find(id.netId());
  if (it != spawned_.end() && it->second == &id) Forget(id, true);
}

// Runs at server start and after each scene load, going through all loaded scenes every time; the
// netId test passes over objects spawned earlier. IsAlive is tested inside the loop because
// spawning one object can destroy another.
void NetworkServerObjects::SpawnSceneObjects() {
  if (!server_->active()) return;
  for (int i = 0; i < engine::SceneManager::sceneCount(); ++i) {
    engine::Scene scene = engine::SceneManager::GetSceneAt(i);
    if (!scene.isLoaded()) continue;
    for (SceneObject* root : scene.GetRootSceneObjects())
      for (auto* id : root->GetComponentsInChildren<NetworkIdentity>(true))
        if (EngineObject::IsAlive(id) && id->sceneId() != 0 && id->netId() == 0) Spawn(id->sceneObject());
  }
}

// Each dirty object is serialised once and the same message goes to every ready remote connection.
// The host's own client is left out, as it shares the object.
void NetworkServerObjects::BroadcastChanges() {
  for (auto& [netId, id] : std::map(spawned_)) {
    if (!EngineObject::IsAlive(id) || !id->AnyDirty()) continue;
    EntityStateMessage m;
    m.netId = netId;
    {
      auto w = NetworkWriterPool::Get();
      id->SerializeState(*w, false);
      m.payload.assign(w->data().begin(), w->data().end());
    }
    // Cleared only after the changes are written, and also when no connection was ready. Nothing
    // is lost by that, since a connection that turns ready later gets the full state.
    id->ClearAllDirtyBits();
    for (auto& [cid, c] : server_->connections())
      if (c->isReady() && cid != kLocalConnectionId) c->Send(m);
  }
}

// --- client ---

NetworkClientObjects::NetworkClientObjects(NetworkClient& client, NetworkServerObjects* hostServer)
    : client_(&client), hostServer_(hostServer) {
  RegisterObjectMessages();
  // Lets the server side call HostStop directly when an object goes away.
  if (hostServer_) hostServer_->SetHostClient(this);
  client.RegisterHandler<SpawnMessage>([this](NetworkConnectionToServer&, const SpawnMessage& m) { OnSpawn(m); });
  client.RegisterHandler<ObjectDestroyMessage>(
      [this](NetworkConnectionToServer&, const ObjectDestroyMessage& m) { OnDestroyMessage(m); });
  client.RegisterHandler<ObjectSpawnStartedMessage>(
      [this](NetworkConnectionToServer&, const ObjectSpawnStartedMessage&) {
        // Start hooks wait from here until the finished message. Scene objects are collected again
        // so that those in the current scenes can be matched by the spawns that follow.
        inInitialBatch_ = true;
        PrepareSceneObjects();
      });
  client.RegisterHandler<ObjectSpawnFinishedMessage>(
      [this](NetworkConnectionToServer&, const ObjectSpawnFinishedMessage&) { OnSpawnFinished(); });
  client.RegisterHandler<EntityStateMessage>(
      [this](NetworkConnectionToServer&, const EntityStateMessage& m) { OnState(m); });
  sceneToken_ = engine::Scene::sceneLoaded() += [this](engine::Scene, engine::LoadSceneMode) { PrepareSceneObjects(); };
  disconnectToken_ = client.onDisconnected += [this] { DestroyAll(); };
  InstallClientCallHandlers(*this);
  // The scene event covers later loads only; this call takes in the scenes that are already
  // loaded.
  PrepareSceneObjects();
}

NetworkClientObjects::~NetworkClientObjects() {
  engine::Scene::sceneLoaded() -= sceneToken_;
  client_->onDisconnected -= disconnectToken_;
  client_->UnregisterHandler<SpawnMessage>();
  client_->UnregisterHandler<ObjectDestroyMessage>();
  client_->UnregisterHandler<ObjectSpawnStartedMessage>();
  client_->UnregisterHandler<ObjectSpawnFinishedMessage>();
  client_->UnregisterHandler<EntityStateMessage>();
  client_->UnregisterHandler<RpcMessage>();
  client_->UnregisterHandler<CommandMessage>();
  // Another client table may have registered itself since; only its own entry is taken back.
  if (hostServer_ && hostServer_->hostClient() == this) hostServer_->SetHostClient(nullptr);
  // On a host the objects belong to the server side, so they get their client stop hooks and live
  // on. Otherwise they go with this table.
  if (isHost()) {
    for (auto& [netId, id] : std::map(spawned_))
      if (EngineObject::IsAlive(id)) id->StopClientHooks();
  } else {
    DestroyAll();
  }
}

// Called at the end of the server table's destructor, which has already stopped the objects; only
// the pointers are left to drop.
void NetworkClientObjects::HostServerGone() {
  hostServer_ = nullptr;
  spawned_.clear();
  localPlayer_ = nullptr;
}

NetworkIdentity* NetworkClientObjects::Find(std::uint32_t netId) const {
  auto it = spawned_.find(netId);
  return it == spawned_.end() ? nullptr : it->second;
}

// Puts scene-placed objects to sleep and files them by sceneId until the server spawns them.
// Objects that already have a netId are passed over, so a further scene load does not switch off
// running ones.
void NetworkClientObjects::PrepareSceneObjects() {
  if (isHost()) return;  // the server's scene objects are these
  for (int i = 0; i < engine::SceneManager::sceneCount(); ++i) {
    engine::Scene scene = engine::SceneManager::GetSceneAt(i);
    if (!scene.isLoaded()) continue;
    for (SceneObject* root : scene.GetRootSceneObjects())
      for (auto* id : root->GetComponentsInChildren<NetworkIdentity>(true)) {
        if (!EngineObject::IsAlive(id) || id->sceneId() == 0 || id->netId() != 0) continue;
        sceneObjects_[id->sceneId()] = id;
        id->sceneObject()->SetActive(false);
      }
  }
}

// Takes one of three ways: on a host it adopts the server's object, for an unknown netId it finds
// or copies one and fills it, and for a known netId it applies the fresh state only, leaving the
// transform and role flags as they are.
void NetworkClientObjects::OnSpawn(const SpawnMessage& m) {
  if (m.netId == 0) {
    Debug::LogError("spawn message with netId 0; dropped");
    return;
  }
  if (isHost()) {
    NetworkIdentity* id = hostServer_->Find(m.netId);
    if (!id) return;  // destroyed before the message arrived
    id->ClientAssign(this, m.netId, m.isOwner, m.isLocalPlayer);
    spawned_[m.netId] = id;
    if (m.isLocalPlayer) localPlayer_ = id;
    if (inInitialBatch_) pendingStarts_.push_back(m.netId);
    else StartObject(*id);
    return;
  }
  NetworkIdentity* id = Find(m.netId);
  // A leftover entry for an object that has since been destroyed counts as unknown, so the object
  // is made anew.
  if (id && !EngineObject::IsAlive(id)) {
    spawned_.erase(m.netId);
    id = nullptr;
  }
  if (!id) {
    SceneObject* obj = nullptr;
    if (m.sceneId != 0) {
      auto it = sceneObjects_.find(m.sceneId);
      if (it == sceneObjects_.end() || !EngineObject::IsAlive(it->second)) {
        Debug::LogError(fmt::format("spawn of netId {}: no scene object with scene id {}", m.netId, HexId(m.sceneId)));
        return;
      }
      id = it->second;
      // Claimed objects leave the waiting table; OnDestroyMessage puts them back.
      sceneObjects_.erase(it);
      obj = id->sceneObject();
    } else {
      SceneObject* tmpl = NetworkTemplates::Find(m.assetId);
      if (!tmpl) {
        Debug::LogError(fmt::format("spawn of netId {}: no template with asset id {}", m.netId, m.assetId));
        return;
      }
      // The copy stays inactive until SetActive below, which leaves time to set its transform,
      // roles and state.
      obj = engine::detail::CopyTreeAsleep(tmpl);
      if (!obj) return;
      if (spawnScene.IsValid() && spawnScene.isLoaded()) engine::Scene::MoveSceneObjectToScene(obj, spawnScene);
      id = obj->GetComponent<NetworkIdentity>();
    }
    obj->transform()->SetPositionAndRotation(m.position, m.rotation);
    obj->transform()->SetLocalScale(m.scale);
    // Roles and netId come before the state, so change hooks that run while it is read already see
    // them.
    id->ClientAssign(this, m.netId, m.isOwner, m.isLocalPlayer);
    spawned_[m.netId] = id;
    // The state is in before the object wakes, so Awake and the hooks see it.
    if (!m.payload.empty()) {
      NetworkReader r(m.payload);
      try {
        id->DeserializeState(r, true);
      } catch (const NetworkReadError& e) {
        // Only the unread state is given up: the object keeps what was applied so far, wakes and
        // starts.
        Debug::LogError(fmt::format("spawn of netId {}: unreadable state: {}", m.netId, e.what()));
      }
    }
    obj->SetActive(true);
    if (!EngineObject::IsAlive(id)) return;
  } else if (!m.payload.empty()) {
    // Spawned again (a ready again after a scene change): a fresh full state.
    NetworkReader r(m.payload);
    try {
      id->DeserializeState(r, true);
    } catch (const NetworkReadError& e) {
      Debug::LogError(fmt::format("spawn of netId {}: unreadable state: {}", m.netId, e.what()));
    }
  }
  if (m.isLocalPlayer) localPlayer_ = id;
  // The batch keeps netIds instead of pointers, since an object may be gone by the time the batch
  // finishes.
  if (inInitialBatch_) pendingStarts_.push_back(m.netId);
  else StartObject(*id);
}

void NetworkClientObjects::StartObject(NetworkIdentity& id) { id.StartClientHooks(); }

void NetworkClientObjects::OnSpawnFinished() {
  inInitialBatch_ = false;
  // Every object of the batch exists before any of them starts.
  auto pending = std::move(pendingStarts_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly before a start hook
  // can run.
  pendingStarts_.clear();
  // Each netId is looked up afresh. If 2, 5 and 6 are pending and the start hook of 2 destroys 5,
  // then 5 is passed over and 6 still starts.
  for (std::uint32_t netId : pending)
    if (auto* id = Find(netId); EngineObject::IsAlive(id)) StartObject(*id);
}

// Applies changes on top of the state the spawn brought. A host skips this, because its objects
// already hold the server's values.
void NetworkClientObjects::OnState(const EntityStateMessage& m) {
  if (isHost()) return;
  NetworkIdentity* id = Find(m.netId);
  if (!EngineObject::IsAlive(id)) {
    Debug::LogWarning(fmt::format("state for unknown netId {}; dropped", m.netId));
    return;
  }
  NetworkReader r(m.payload);
  id->DeserializeState(r, false);
}

void NetworkClientObjects::OnDestroyMessage(const ObjectDestroyMessage& m) {
  auto it = spawned_.find(m.netId);
  if (it == spawned_.end()) return;
  NetworkIdentity* id = it->second;
  // Removed before the stop hooks run, so they can no longer find the object by its netId.
  spawned_.erase(it);
  if (!EngineObject::IsAlive(id)) return;
  if (localPlayer_ == id) localPlayer_ = nullptr;
  id->StopClientHooks();
  if (isHost()) return;
  SceneObject* obj = id->sceneObject();
  // Decides what follows: a copy made from a template is destroyed, while a scene-placed object
  // belongs to its scene and can be spawned again.
  bool scenePlaced = id->sceneId() != 0;
  id->ResetState();
  if (scenePlaced) {
    // Kept for a later spawn of the same scene object.
    obj->SetActive(false);
    sceneObjects_[id->sceneId()] = id;
  } else {
    EngineObject::Destroy(obj);
  }
}

// The server side's direct way to end an object on the host's client. It does nothing when the
// spawn message has not been handled yet, since the object is then not in this table.
void NetworkClientObjects::HostStop(NetworkIdentity& id) {
  auto it = spawned_.find(id.netId());
  if (it == spawned_.end() || it->second != &id) return;
  spawned_.erase(it);
  if (localPlayer_ == &id) localPlayer_ = nullptr;
  id.StopClientHooks();
}

// An object can be in either table, spawned or waiting in its scene, so both are checked.
// Comparing the pointer keeps another identity's entry under the same id in place.
void NetworkClientObjects::OnIdentityDestroyed(NetworkIdentity& id) {
  auto it = spawned_.find(id.netId());
  if (it != spawned_.end() && it->second == &id) {
    spawned_.erase(it);
    if (localPlayer_ == &id) localPlayer_ = nullptr;
    id.StopClientHooks();
  }
  if (id.sceneId() != 0) {
    auto s = sceneObjects_.find(id.sceneId());
    if (s != sceneObjects_.end() && s->second == &id) sceneObjects_.erase(s);
  }
}

// Runs on disconnect and again from the destructor; the second run finds an empty table.
// Scene-placed objects are stopped and reset but stay in their scene.
void NetworkClientObjects::DestroyAll() {
  if (isHost()) return;
  localPlayer_ = nullptr;
  for (auto& [netId, id] : std::map(spawned_)) {
    // Erased one at a time before the stop hooks, so that OnIdentityDestroyed for this object
    // finds no entry and does not run them twice.
    spawned_.erase(netId);
    if (!EngineObject::IsAlive(id)) continue;
    id->StopClientHooks();
    bool scenePlaced = id->sceneId() != 0;
    SceneObject* obj = id->sceneObject();
    id->ResetState();
    if (!scenePlaced) EngineObject::Destroy(obj);
  }
}

}  // namespace corvend::netfw
