#pragma once
// Script blobs between server and clients: Net sends a blob as one NetBroadcast to the
// server, or from the server to one, several, all or all but one client, and raises an
// event on the receiving side, for the subscribers of the sender's context only.
// NetworkCore.Net is the scene's Net, for scripts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/binary_blob.h"
#include "core/luau_context.h"
#include "platform/engine/component.h"
#include "platform/netfw/network.h"
#include "platform/object/event.h"
#include "platform/object/value.h"

namespace corvend::engine {
class SceneObject;
}

namespace corvend::net {

struct NetBroadcast;

class Net final : public engine::Behaviour {
  CORVEND_OBJECT(Net)

 public:
  // The protected scene's opening: objects below one of this name are open to Game
  // scripts.
  static constexpr const char* kGameReadAccessName = "GameReadAccess";
  static constexpr const char* kObjectName = "Net";
  static constexpr const char* kNotConnectedError =
      "Tried to send send network packet to a client that isn't connected to the server. ClientId: ";

  // Makes the Net object below "GameReadAccess" in the active scene (the core scene when
  // it is called while that scene is built), making that object when it is missing.
  static Net* CreateUnderGameReadAccess();
  // The "GameReadAccess" object of the active scene, made when missing.
  static engine::SceneObject* GameReadAccess();

  // Raised on a client for every blob from the server: (context, blob); on the server
  // for every blob from a client: (context, clientId, blob). The context (a boxed
  // LuauContext) picks the subscribers: each raise reaches only scripts of that context.
  object::Event<object::Value, object::Value> broadcastFromServerAction;
  object::Event<object::Value, object::Value, object::Value> broadcastFromClientAction;

  // The network manager calls these when its server or client starts.
  void OnStartServer();
  void OnStartClient();

  // `context` is the calling script's own (the bridge fills it); `blob` is a BinaryBlob
  // or null. Each throws std::runtime_error with the reason when the blob cannot be sent.
  void BroadcastToServer(core::LuauContext context, const object::Value& blob, bool reliable);
  void BroadcastToAllClients(core::LuauContext context, const object::Value& blob, bool reliable);
  void BroadcastToClient(core::LuauContext context, std::int32_t clientId, const object::Value& blob,
                         bool reliable);
  void BroadcastToClients(core::LuauContext context, const std::vector<std::int32_t>& clientIds,
                          const object::Value& blob, bool reliable);
  void BroadcastToAllExceptClient(core::LuauContext context, std::int32_t ignoredClientId,
                                  const object::Value& blob, bool reliable);

  // Framework-facing: what the handlers do with a received message.
  void HandleFromClient(netfw::NetworkConnectionToClient& conn, const NetBroadcast& message);
  void HandleFromServer(const NetBroadcast& message);

 protected:
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  // The packet of one blob, checked against the transport's limit for its channel.
  netfw::NetworkWriterPool::Handle Packet(core::LuauContext context, const object::Value& blob,
                                          netfw::Channel channel) const;
  netfw::NetworkServer& Server() const;

  // Held so that the handlers can be taken off whatever stopped first.
  object::Ref<netfw::NetworkServer> handlerServer_;
  object::Ref<netfw::NetworkClient> handlerClient_;
};

class NetworkCore final : public object::Object {
  CORVEND_OBJECT(NetworkCore)

 public:
  static Net* GetNet() { return net_; }
  static void SetNet(Net* net) { net_ = net; }
  // Forgets a Net that is going away.
  static void Forget(Net* net) {
    if (net_ == net) net_ = nullptr;
  }

 private:
  static inline Net* net_ = nullptr;
};

void RegisterNetBlobTypes();

}  // namespace corvend::net
