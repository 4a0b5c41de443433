#pragma once
// Spawning networked objects and sending their state.
//
// The server spawns objects (from a template registered under its asset id, or placed
// in a scene) and every ready connection observes every spawned object: a connection
// that turns ready gets the full state of each, later changes go out each send
// interval as the dirty behaviours' parts. Destroying an object reaches every observer;
// a connection's disconnect destroys the objects it owns.
//
// The client makes each spawned object from its template (by asset id) or binds it to
// the scene object with the same scene id (held inactive until the server spawns it);
// ids it does not know are logged by name and the message dropped. In host mode the
// client shares the server's objects and only gains the client flags and hooks.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/quaternion.h"
#include "platform/engine/scene.h"
#include "platform/engine/vector.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_identity.h"

namespace corvend::engine {
class SceneObject;
}

namespace corvend::netfw {

struct SpawnMessage {
  static constexpr std::string_view kTypeName = "Corvend.Netfw.SpawnMessage";
  std::uint32_t netId = 0;
  bool isLocalPlayer = false;
  bool isOwner = false;
  std::uint64_t sceneId = 0;
  std::uint32_t assetId = 0;
  engine::Vector3 position;
  engine::Quaternion rotation{0, 0, 0, 1};
  engine::Vector3 scale{1, 1, 1};
  std::vector<std::uint8_t> payload;
};
struct ObjectDestroyMessage {
  static constexpr std::string_view kTypeName = "Corvend.Netfw.ObjectDestroyMessage";
  std::uint32_t netId = 0;
};
struct ObjectSpawnStartedMessage {
  static constexpr std::string_view kTypeName = "Corvend.Netfw.ObjectSpawnStartedMessage";
};
struct ObjectSpawnFinishedMessage {
  static constexpr std::string_view kTypeName = "Corvend.Netfw.ObjectSpawnFinishedMessage";
};
struct EntityStateMessage {
  static constexpr std::string_view kTypeName = "Corvend.Netfw.EntityStateMessage";
  std::uint32_t netId = 0;
  std::vector<std::uint8_t> payload;
};

// Registers the object messages' codecs; idempotent.
void RegisterObjectMessages();

// Templates by asset id, process-wide. A template's identity gets the asset id.
class NetworkTemplates {
 public:
  // Registers under the hash of the asset path; false (logged) when the object has no
  // NetworkIdentity or another template holds the id.
  static bool Register(engine::SceneObject* tmpl, std::string_view assetPath);
  static bool Register(engine::SceneObject* tmpl, std::uint32_t assetId);
  static void Unregister(std::uint32_t assetId);
  static engine::SceneObject* Find(std::uint32_t assetId);
  // Reset hook.
  static void Clear();
};

class NetworkServerObjects {
 public:
  explicit NetworkServerObjects(NetworkServer& server);
  ~NetworkServerObjects();
  NetworkServerObjects(const NetworkServerObjects&) = delete;
  NetworkServerObjects& operator=(const NetworkServerObjects&) = delete;

  NetworkServer& server() const { return *server_; }
  // Spawns an object with a NetworkIdentity (activating it); false, logged, otherwise.
  bool Spawn(engine::SceneObject* obj, NetworkConnectionToClient* owner = nullptr);
  // Makes the object the connection's player and spawns it owned by the connection.
  bool AddPlayerForConnection(NetworkConnectionToClient& conn, engine::SceneObject* player);
  // Tells every observer, runs the stop hooks and destroys the object.
  void Destroy(engine::SceneObject* obj);
  // Tells every observer and runs the stop hooks; the object stays (inactive).
  void UnSpawn(engine::SceneObject* obj);
  // Spawns the scene-placed objects of loaded scenes that are not yet spawned.
  void SpawnSceneObjects();

  NetworkIdentity* Find(std::uint32_t netId) const;
  const std::map<std::uint32_t, NetworkIdentity*>& spawned() const { return spawned_; }
  NetworkIdentity* PlayerOf(const NetworkConnectionToClient& conn) const;
  // Sends every dirty object's changes to the ready observers and clears the masks.
  void BroadcastChanges();
  // Host mode: the client objects that share these.
  void SetHostClient(NetworkClientObjects* c) { hostClient_ = c; }
  NetworkClientObjects* hostClient() const { return hostClient_; }

  // Framework-internal: an identity destroyed without Destroy (scene unload, engine).
  void OnIdentityDestroyed(NetworkIdentity& id);

 private:
  bool SpawnObject(engine::SceneObject* obj, NetworkConnectionToClient* owner, bool asPlayer);
  void SendSpawn(NetworkIdentity& id, NetworkConnectionToClient& conn);
  void OnReady(NetworkConnectionToClient& conn);
  void OnDisconnected(NetworkConnectionToClient& conn);
  void Forget(NetworkIdentity& id, bool tellObservers);

  NetworkServer* server_;
  std::map<std::uint32_t, NetworkIdentity*> spawned_;
  std::map<int, std::uint32_t> players_;
  std::uint32_t nextNetId_ = 1;
  NetworkClientObjects* hostClient_ = nullptr;
  engine::EventToken readyToken_{}, disconnectToken_{}, tickToken_{}, sceneToken_{};
};

class NetworkClientObjects {
 public:
  explicit NetworkClientObjects(NetworkClient& client, NetworkServerObjects* hostServer = nullptr);
  ~NetworkClientObjects();
  NetworkClientObjects(const NetworkClientObjects&) = delete;
  NetworkClientObjects& operator=(const NetworkClientObjects&) = delete;

  NetworkClient& client() const { return *client_; }
  NetworkIdentity* Find(std::uint32_t netId) const;
  const std::map<std::uint32_t, NetworkIdentity*>& spawned() const { return spawned_; }
  NetworkIdentity* localPlayer() const { return localPlayer_; }
  // Holds the scene-placed objects of loaded scenes inactive until the server spawns
  // them (the scene-loaded hook does this for later loads).
  void PrepareSceneObjects();
  bool isHost() const { return hostServer_ != nullptr; }
  // Where copies of templates go (the active scene when unset): several clients of one
  // process keep their objects, and so their physics worlds, apart.
  engine::Scene spawnScene;

  // Framework-internal.
  void OnIdentityDestroyed(NetworkIdentity& id);
  void HostStop(NetworkIdentity& id);
  void HostServerGone();

 private:
  void OnSpawn(const SpawnMessage& m);
  void OnDestroyMessage(const ObjectDestroyMessage& m);
  void OnState(const EntityStateMessage& m);
  void OnSpawnFinished();
  void StartObject(NetworkIdentity& id);
  void DestroyAll();

  NetworkClient* client_;
  NetworkServerObjects* hostServer_;
  std::map<std::uint32_t, NetworkIdentity*> spawned_;
  std::map<std::uint64_t, NetworkIdentity*> sceneObjects_;
  std::vector<std::uint32_t> pendingStarts_;
  bool inInitialBatch_ = false;
  NetworkIdentity* localPlayer_ = nullptr;
  engine::EventToken sceneToken_{}, disconnectToken_{}, notReadyToken_{};
};

}  // namespace corvend::netfw
