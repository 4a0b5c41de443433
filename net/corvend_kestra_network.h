#pragma once
// The voice transport between the players of one game server: a scene-placed networked
// object on the server and every client. The server gives each client that becomes ready
// a 16-bit voice peer id, tells every client which peer id belongs to which connection
// and relays each client's encoded segments, unchanged, to every ready client; each
// client decodes, boosts and limits the samples, reports speaking levels, applies its
// mutes and hands the segment to the chatroom agent, which it creates when it starts.
//
// The server holds each connection to one peer id, drops audio from connections without
// one, payloads above maxPayloadBytes and segments beyond kSegmentsPerSecond a second
// per connection, so no client can make it flood everyone.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "net/chatroom.h"
#include "platform/engine/routine.h"
#include "platform/netfw/network_identity.h"
#include "platform/object/event.h"
#include "platform/object/value.h"

namespace corvend::netfw {
class NetworkConnectionToClient;
}
namespace corvend::engine {
class SceneObject;
}

namespace corvend::net {

class CorvendKestraNetwork final : public netfw::NetworkBehaviour, public IChatroomNetwork {
  CORVEND_OBJECT(CorvendKestraNetwork)

 public:
  static constexpr const char* kCommand = "voicechat";
  static constexpr const char* kCommandAlias = "vc";
  static constexpr float kBoost = 1.4f;
  static constexpr float kPeak = 0.25f;
  static constexpr float kLevelScale = 10.0f;
  static constexpr std::size_t kDefaultMaxPayloadBytes = 16 * 1024;
  // Speech is 10 segments a second; the bucket holds a second's worth at twice that.
  static constexpr double kSegmentsPerSecond = 20.0;
  static constexpr std::int16_t kMaxPeerId = 32767;
  // The transport's place in "CoreScene": its scene id is made from these on every side.
  static constexpr const char* kScenePath = "CoreScene";
  static constexpr std::int64_t kSceneFileId = 5111;

  // The scene object of "CoreScene" carrying the transport. A client's is held inactive
  // until the server spawns it.
  static engine::SceneObject* CreateSceneObject(bool client);

  // Voice segments from a client above this size are dropped by the server.
  std::size_t maxPayloadBytes = kDefaultMaxPayloadBytes;

  // IChatroomNetwork.
  std::int16_t LocalPeerId() const override { return localPeerId_; }
  const std::vector<std::int16_t>& PeerIDs() const override { return peerIds_; }
  void HostChatroom() override {}
  void CloseChatroom() override {}
  void JoinChatroom() override {}
  void LeaveChatroom() override {}
  void BroadcastAudioSegment(const ChatroomAudioSegment& segment) override;
  void Dispose() override {}

  static std::vector<std::uint8_t> ToByteArray(const ChatroomAudioSegment& segment);
  // Nullopt when the bytes are not a voice segment; no bytes give an empty segment.
  static std::optional<ChatroomAudioSegment> FromByteArray(std::span<const std::uint8_t> bytes);
  // In place: times 1.4, then the peak limited to 0.25.
  static void BoostAndLimit(std::vector<float>& samples);
  // The next peer id after `peerCount` (which it advances) up to kMaxPeerId, then the
  // lowest id `taken` lacks; -1 when every id is taken.
  static std::int16_t NextPeerId(std::int16_t& peerCount, const std::map<std::int16_t, std::int32_t>& taken);
  // Root mean square times 10, clamped to 0..1.
  static float SpeakingLevel(const std::vector<float>& samples);

  // Script members (Protected only).
  void SetConnectionMuted(std::int32_t connectionId, bool muted);
  void SetDeafened(bool deafened) { deafened_ = deafened; }
  bool deafened() const { return deafened_; }
  std::int32_t LocalPeerIdValue() const { return localPeerId_; }
  std::vector<std::int32_t> PeerIDsValue() const { return {peerIds_.begin(), peerIds_.end()}; }
  object::Ref<ChatroomAgent> agentRef() const { return agent; }
  // (connection id, level), (level).
  object::Event<object::Value, object::Value> onPlayerSpeakingLevel;
  object::Event<object::Value> onLocalSpeakingLevel;

  object::Ref<ChatroomAgent> agent;
  const std::map<std::int16_t, std::int32_t>& peerIdToConnectionIdMap() const { return peerIdToConnectionIdMap_; }
  const std::set<std::int32_t>& mutedConnectionIds() const { return mutedConnectionIds_; }
  std::uint32_t audioNonce() const { return audioNonce_; }
  // The "voicechat" command's lines.
  std::vector<std::string> CommandLines() const;

  // Remote-call bodies (the framework calls them).
  void OnReadyCommand(netfw::NetworkConnectionToClient* sender);
  void RpcSendAudioToServer(netfw::NetworkConnectionToClient* sender,
                            const std::optional<std::vector<std::uint8_t>>& bytes);
  void TargetNewClientInit(std::int16_t assignedPeerId, std::optional<std::vector<std::int16_t>> existingPeers,
                           std::optional<std::vector<std::int32_t>> existingPeerConnectionIds);
  void TargetClientJoined(std::int32_t peerId, std::int32_t connectionId);
  void ObserversClientLeft(std::int32_t peerId, std::int32_t connectionId);
  void RpcSendAudioToClient(std::int16_t senderPeerId, const std::optional<std::vector<std::uint8_t>>& bytes,
                            std::uint32_t nonce);

  // The receive path, also run locally for the own segments.
  void Receive(std::int16_t senderPeerId, std::span<const std::uint8_t> bytes);

  void OnStartServer() override;
  void OnStopServer() override;

 protected:
  void Start() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  void EnsureAgent();
  void NetworkServer_OnDisconnected(netfw::NetworkConnectionToClient* connection);
  std::int16_t PeerOfConnection(std::int32_t connectionId) const;
  engine::Routine ReadyWait();
  engine::Routine AnnouncePeers(std::vector<std::pair<std::int16_t, std::int32_t>> peers);
  bool AllowSegment(std::int32_t connectionId);

  std::int16_t localPeerId_ = -1;
  std::vector<std::int16_t> peerIds_;
  std::int16_t peerCount_ = 0;
  std::map<std::int16_t, std::int32_t> peerIdToConnectionIdMap_;
  std::set<std::int32_t> mutedConnectionIds_;
  std::uint32_t audioNonce_ = 0;
  bool deafened_ = false;
  // Server: the token bucket of each connection (tokens, time of the last fill).
  std::map<std::int32_t, std::pair<double, double>> buckets_;
  engine::EventToken disconnectToken_ = 0;
  object::Ref<object::Object> serverRef_;
  bool started_ = false;
  bool commandAdded_ = false;
};

// Script-visible types and the remote calls; idempotent.
void RegisterVoiceTypes();

}  // namespace corvend::net
