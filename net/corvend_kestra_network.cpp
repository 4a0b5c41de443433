/*
 * Carries voice chat over a networked scene object: clients send encoded segments to the server,
 * which relays them tagged with the speaker's peer id. A client that is ready sends a command, and
 * the server answers with a peer id and the current peers, then tells the other connections. Both
 * sides keep a map from peer id to connection id and raise the joined event once the player's
 * record exists. The agent made by EnsureAgent listens to these events and hands microphone
 * segments back to BroadcastAudioSegment, so it must exist before the first event is raised.
 */
#include "net/corvend_kestra_network.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "bridge/bridge_hooks.h"
#include "core/luau_context.h"
#include "core/run_core.h"
#include "net/kestra_audio_source_output.h"
#include "net/mic.h"
#include "net/player_info.h"
#include "net/voice_segment.h"
#include "platform/engine/debug.h"
#include "platform/engine/media/audio_source.h"
#include "platform/engine/scene_object.h"
#include "platform/netfw/network.h"
#include "platform/netfw/network_manager.h"
#include "platform/netfw/remote_calls.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::net {

using engine::Debug;
using netfw::NetworkConnectionToClient;
using Bytes = std::optional<std::vector<std::uint8_t>>;
using K = CorvendKestraNetwork;

namespace {

constexpr const char* kTypeName = "Pellor.Kestra.CorvendKestraNetwork";

// Like the other call accessors here, this builds its object on first use and keeps it for the
// life of the process.
const netfw::Command<K>& ReadyCall() {
  static const netfw::Command<K> call(kTypeName, "OnReadyCommand", &K::OnReadyCommand, true);
  return call;
}
const netfw::Command<K, const Bytes&>& AudioToServerCall() {
  static const netfw::Command<K, const Bytes&> call(kTypeName, "RpcSendAudioToServer", &K::RpcSendAudioToServer, true);
  return call;
}
const netfw::TargetRpc<K, std::int16_t, std::optional<std::vector<std::int16_t>>, std::optional<std::vector<std::int32_t>>>&
NewClientInitCall() {
  static const netfw::TargetRpc<K, std::int16_t, std::optional<std::vector<std::int16_t>>,
                                std::optional<std::vector<std::int32_t>>>
      call(kTypeName, "TargetNewClientInit", &K::TargetNewClientInit);
  return call;
}
const netfw::TargetRpc<K, std::int32_t, std::int32_t>& ClientJoinedCall() {
  static const netfw::TargetRpc<K, std::int32_t, std::int32_t> call(kTypeName, "TargetClientJoined",
                                                                    &K::TargetClientJoined);
  return call;
}
const netfw::ClientRpc<K, std::int32_t, std::int32_t>& ClientLeftCall() {
  static const netfw::ClientRpc<K, std::int32_t, std::int32_t> call(kTypeName, "ObserversClientLeft",
                                                                    &K::ObserversClientLeft);
  return call;
}
const netfw::ClientRpc<K, std::int16_t, const Bytes&, std::uint32_t>& AudioToClientCall() {
  static const netfw::ClientRpc<K, std::int16_t, const Bytes&, std::uint32_t> call(kTypeName, "RpcSendAudioToClient",
                                                                            &K::RpcSendAudioToClient);
  return call;
}

netfw::NetworkClient* Client() {
  netfw::NetworkManager* m = netfw::NetworkManager::singleton();
  return m ? m->client() : nullptr;
}

bool ClientConnected() {
  netfw::NetworkClient* c = Client();
  return c && c->isConnected();
}

}  // namespace

engine::SceneObject* CorvendKestraNetwork::CreateSceneObject(bool client) {
  object::Ref<engine::SceneObject> o = engine::SceneObject::Create("CorvendKestraNetwork");
  // Made inactive before the components are added, so they do not start until the object is
  // activated.
  if (client) o->SetActive(false);
  auto* identity = o->AddComponent<netfw::NetworkIdentity>();
  // The id is derived from fixed scene constants, so both ends arrive at the same one without
  // exchanging it.
  identity->SetSceneId(netfw::SceneIdOf(kScenePath, kSceneFileId));
  o->AddComponent<CorvendKestraNetwork>();
  return o.get();
}

// --- samples ---

std::vector<std::uint8_t> CorvendKestraNetwork::ToByteArray(const ChatroomAudioSegment& segment) {
  return VoiceSegmentCodec::Encode(segment);
}

std::optional<ChatroomAudioSegment> CorvendKestraNetwork::FromByteArray(std::span<const std::uint8_t> bytes) {
  return VoiceSegmentCodec::Decode(bytes);
}

// Amplifies in place, then scales the whole segment down if its loudest sample passes kPeak.
// Scaling everything by one factor keeps the wave's shape, which clipping single samples would
// not: if the boosted peak is twice kPeak, the factor is 0.5 and every sample is halved. The peak
// is known only after the first pass, hence the second loop.
void CorvendKestraNetwork::BoostAndLimit(std::vector<float>& samples) {
  float peak = 0;
  for (float& s : samples) {
    s *= kBoost;
    peak = std::max(peak, std::fabs(s));
  }
  if (peak <= kPeak) return;
  const float scale = kPeak / peak;
  for (float& s : samples) s *= scale;
}

float CorvendKestraNetwork::SpeakingLevel(const std::vector<float>& samples) {
  // Avoids a division by zero below.
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  // For the samples 0.5 and -0.5 the squares sum to 0.5, their mean is 0.25 and the root is 0.5,
  // which is then multiplied by kLevelScale and held between 0 and 1.
  const double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  return static_cast<float>(std::clamp(rms * kLevelScale, 0.0, 1.0));
}

// --- life ---

void CorvendKestraNetwork::EnsureAgent() {
  // Start and OnStartServer both call this, and whichever comes first does the work. A second pass
  // would wipe peers already recorded and replace the agent.
  if (started_) return;
  started_ = true;
  peerIds_.clear();
  peerIdToConnectionIdMap_.clear();
  agent = object::MakeRef<ChatroomAgent>(this, std::make_shared<KestraMirelInput>(),
                                         std::make_shared<KestraAudioSourceOutput::Factory>());
}

void CorvendKestraNetwork::Start() {
  EnsureAgent();
  if (core::RunCore::IsClient()) StartRoutine(ReadyWait());
  if (bridge::IDevConsole* console = bridge::BridgeHooks::console) {
    // The counted reference keeps the object's memory valid for the liveness test, even if the
    // command runs after the component was destroyed.
    object::Ref<CorvendKestraNetwork> self(this);
    commandAdded_ = console->AddCommand({kCommand, kCommandAlias, "", [self] {
                                           if (!IsAlive(self.get())) return;
                                           for (const std::string& line : self->CommandLines()) Debug::Log(line);
                                         }});
  }
}

engine::Routine CorvendKestraNetwork::ReadyWait() {
  while (true) {
    // Looked up anew each frame, because the manager or its client may not exist yet when the wait
    // begins.
    netfw::NetworkClient* c = Client();
    if (c && c->ready()) break;
    co_await engine::NextFrame{};
  }
  ReadyCall().Send(*this);
}

std::vector<std::string> CorvendKestraNetwork::CommandLines() const {
  std::vector<std::string> lines;
  PlayerManagerBridge* list = PlayerManagerBridge::Existing();
  const std::vector<object::Ref<PlayerInfoDto>> players = list ? list->GetPlayers() : std::vector<object::Ref<PlayerInfoDto>>{};
  lines.push_back(fmt::format("VoiceChat Players ({0}):", players.size()));
  int n = 0;
  for (const auto& p : players) {
    // A player whose connection has no peer id is listed as disconnected from voice, even though
    // it is in the player list.
    const std::int16_t peer = PeerOfConnection(p->connectionId);
    const std::string state = peer < 0 ? "<color=red>disconnected</color>"
                                       : "<color=green>connected</color>, peerId: " + std::to_string(peer);
    lines.push_back(fmt::format("  {0}. {1} - {2}, connectionId: {3}", ++n, p->username, state, p->connectionId));
  }
  return lines;
}

void CorvendKestraNetwork::OnStartServer() {
  EnsureAgent();
  // The agent has to be listening by now, since this event is what puts it into Host mode.
  OnCreatedChatroom.Raise();
  if (netfw::NetworkIdentity* id = netIdentity(); id && id->serverObjects()) {
    netfw::NetworkServer& server = id->serverObjects()->server();
    // Held so that OnStopServer can still reach the server to remove the handler without going
    // through the identity.
    serverRef_ = object::Ref<object::Object>(&server);
    disconnectToken_ = server.onDisconnected.Add([this](NetworkConnectionToClient* c) { NetworkServer_OnDisconnected(c); });
  }
}

void CorvendKestraNetwork::OnStopServer() {
  if (auto* server = static_cast<netfw::NetworkServer*>(serverRef_.get()); server && disconnectToken_)
    server->onDisconnected.Remove(disconnectToken_);
  // Clearing the token and the reference makes a second call harmless; OnDestroy calls this again
  // whether or not the server was stopped before.
  disconnectToken_ = 0;
  serverRef_.reset();
}

void CorvendKestraNetwork::OnDisable() {
  if (agent) agent->Dispose();
}

void CorvendKestraNetwork::OnDestroy() {
  // An id of -1 means none is assigned, so the end is reported as a failed join rather than as
  // leaving.
  if (localPeerId_ == -1) {
    OnChatroomJoinFailed.Raise(std::runtime_error("Could not join chatroom"));
  } else {
    // The state is reset before the event, so a handler that asks this object finds no local id
    // and no peers.
    localPeerId_ = -1;
    peerIds_.clear();
    peerIdToConnectionIdMap_.clear();
    OnLeftChatroom.Raise();
  }
  OnStopServer();
  // An agent a script still holds must not reach this transport once it is gone.
  if (agent) agent->Dispose();
  if (commandAdded_)
    if (bridge::IDevConsole* console = bridge::BridgeHooks::console) console->RemoveCommand(kCommand);
  commandAdded_ = false;
}

// --- server ---

std::int16_t CorvendKestraNetwork::PeerOfConnection(std::int32_t connectionId) const {
  // A linear search, as the map is keyed by peer. Callers read the -1 below as "not in the
  // chatroom".
  for (const auto& [peer, conn] : peerIdToConnectionIdMap_)
    if (conn == connectionId) return peer;
  return -1;
}

std::int16_t CorvendKestraNetwork::NextPeerId(std::int16_t& peerCount,
                                              const std::map<std::int16_t, std::int32_t>& taken) {
  // While the counter is below kMaxPeerId it just moves on, so an id freed by a leaving peer is
  // not handed out again until the counter has run to its end.
  if (peerCount < kMaxPeerId) return ++peerCount;
  // With ids 1, 2 and 4 taken, id moves from 1 to 2 to 3, then meets 4 and stops, giving 3. If all
  // are taken it ends one past kMaxPeerId, which becomes -1; an int is used so that this value can
  // be held.
  int id = 1;
  for (const auto& [used, conn] : taken) {  // in id order: the first gap
    if (used > id) break;
    if (used == id) ++id;
  }
  return id <= kMaxPeerId ? static_cast<std::int16_t>(id) : std::int16_t{-1};
}

void CorvendKestraNetwork::OnReadyCommand(NetworkConnectionToClient* sender) {
  if (!sender || !sender->isAuthenticated()) return;
  const std::int32_t cid = sender->connectionId();
  // Keeps the map at one peer id per connection; a repeated command would otherwise use up another
  // id and announce the player twice.
  if (PeerOfConnection(cid) >= 0) {
    Debug::LogWarning(fmt::format("Voice chat: {} sent its ready command again; ignored", sender->ToString()));
    return;
  }
  const std::int16_t peer = NextPeerId(peerCount_, peerIdToConnectionIdMap_);
  if (peer < 0) {
    Debug::LogError("Voice chat: every peer id is taken; " + sender->ToString() + " gets none");
    return;
  }
  // Recorded before the lists are built, so the newcomer finds itself among the existing peers it
  // is sent.
  peerIdToConnectionIdMap_[peer] = cid;
  peerIds_.push_back(peer);
  netfw::NetworkServer& server = netIdentity()->serverObjects()->server();
  std::vector<std::int16_t> existingPeers;
  std::vector<std::int32_t> existingConnections;
  for (std::int16_t id : peerIds_) {
    auto it = peerIdToConnectionIdMap_.find(id);
    NetworkConnectionToClient* c = it == peerIdToConnectionIdMap_.end() ? nullptr : server.FindConnection(it->second);
    if (!c) {
      Debug::LogError("Unable to find NetworkConnection for PeerId: " + std::to_string(id));
      continue;
    }
    // Both lists grow together or not at all, because the client pairs them up by index.
    existingPeers.push_back(id);
    existingConnections.push_back(c->connectionId());
  }
  NewClientInitCall().Send(*this, sender, peer, existingPeers, existingConnections);
  // The newcomer is left out, as the message above already told it about itself.
  for (const auto& [id, c] : server.connections())
    if (c.get() != sender) ClientJoinedCall().Send(*this, c.get(), static_cast<std::int32_t>(peer), cid);
  // The server announces the peer to its own listeners too. Each newcomer gets a routine of its
  // own, so one slow player record does not hold up the next newcomer.
  StartRoutine(AnnouncePeers({{peer, cid}}));
}

bool CorvendKestraNetwork::AllowSegment(std::int32_t connectionId) {
  const double now = netfw::NetworkLocalTime();
  // A token bucket per connection: a new one starts full, with kSegmentsPerSecond tokens, and an
  // existing one is left as it is.
  auto [it, fresh] = buckets_.try_emplace(connectionId, kSegmentsPerSecond, now);
  auto& [tokens, last] = it->second;
  if (!fresh) {
    // Half a second adds half of kSegmentsPerSecond. The cap means a long silence saves up one
    // second's worth at the most. Fractions are kept, so frequent calls lose no refill.
    tokens = std::min(kSegmentsPerSecond, tokens + (now - last) * kSegmentsPerSecond);
    last = now;
  }
  if (tokens < 1.0) return false;
  tokens -= 1.0;
  return true;
}

void CorvendKestraNetwork::RpcSendAudioToServer(NetworkConnectionToClient* sender, const Bytes& bytes) {
  if (!sender || !sender->isAuthenticated()) return;
  const std::int16_t peer = PeerOfConnection(sender->connectionId());
  if (peer < 0) return;  // not in the chatroom
  // Tested before AllowSegment, so an oversized payload costs the sender no token.
  if (bytes && bytes->size() > maxPayloadBytes) return;
  if (!AllowSegment(sender->connectionId())) return;
  ++audioNonce_;
  AudioToClientCall().Send(*this, peer, bytes, audioNonce_);
}

void CorvendKestraNetwork::NetworkServer_OnDisconnected(NetworkConnectionToClient* connection) {
  if (!connection) return;
  const std::int32_t cid = connection->connectionId();
  // Looked up before the map entry is erased, since the messages below still need the id.
  const std::int16_t peer = PeerOfConnection(cid);
  buckets_.erase(cid);
  if (peer >= 0) {
    std::erase(peerIds_, peer);
    peerIdToConnectionIdMap_.erase(peer);
  }
  // Also sent for a connection that never got a peer id, with -1 as the peer; ObserversClientLeft
  // lets that value through.
  ClientLeftCall().Send(*this, static_cast<std::int32_t>(peer), cid);
  OnPeerLeftChatroom.Raise(peer);
}

// Raises OnPeerJoinedChatroom for each pair once its player record exists, one after the
// other; a pair whose peer or connection went in the meantime is skipped.
engine::Routine CorvendKestraNetwork::AnnouncePeers(std::vector<std::pair<std::int16_t, std::int32_t>> peers) {
  // The list is a by-value parameter and so lives in the routine's own frame, which keeps these
  // references valid across the waits.
  for (const auto& [peer, cid] : peers) {
    PlayerManagerBridge* list = PlayerManagerBridge::Existing();
    if (!list) co_return;
    object::Ref<object::TaskOf<object::Ref<PlayerInfo>>> task;
    try {
      task = list->GetPlayerInfoFromConnectionIdAsync(cid);
    } catch (const std::exception& e) {
      Debug::LogWarning(std::string("Voice chat: ") + e.what());
      // A lookup that throws costs this pair its announcement but not the pairs after it.
      continue;
    }
    auto stillThere = [&, peer = peer, cid = cid] {
      auto it = peerIdToConnectionIdMap_.find(peer);
      // The connection is compared too, because a freed peer id can be given to someone else
      // during the wait.
      return it != peerIdToConnectionIdMap_.end() && it->second == cid;
    };
    while (!task->IsCompleted() && stillThere()) co_await engine::NextFrame{};
    // The wait can end because the pair went, because the lookup failed, or with a record that
    // arrived just as the pair went; none of these is announced.
    if (!task->IsCompleted() || task->Status() != object::TaskStatus::Completed || !stillThere()) continue;
    object::Ref<PlayerInfo> record = task->Result();
    if (!record) continue;
    OnPeerJoinedChatroom.Raise(peer, cid, record->voiceChatAudioSource());
  }
}

// --- client ---

void CorvendKestraNetwork::TargetNewClientInit(std::int16_t assignedPeerId,
                                               std::optional<std::vector<std::int16_t>> existingPeers,
                                               std::optional<std::vector<std::int32_t>> existingPeerConnectionIds) {
  // Set before the event, so a handler can already read the local id.
  localPeerId_ = assignedPeerId;
  OnJoinedChatroom.Raise(assignedPeerId);
  const std::vector<std::int16_t> ids = existingPeers.value_or(std::vector<std::int16_t>{});
  const std::vector<std::int32_t> conns = existingPeerConnectionIds.value_or(std::vector<std::int32_t>{});
  std::vector<std::pair<std::int16_t, std::int32_t>> pairs;
  // The shorter list decides: three ids with two connections give two pairs. A missing list counts
  // as empty.
  for (std::size_t i = 0; i < std::min(ids.size(), conns.size()); ++i) {
    // The entry must be in place before AnnouncePeers runs, which skips any pair it does not find
    // in the map.
    peerIdToConnectionIdMap_[ids[i]] = conns[i];
    pairs.emplace_back(ids[i], conns[i]);
  }
  StartRoutine(AnnouncePeers(std::move(pairs)));
}

void CorvendKestraNetwork::TargetClientJoined(std::int32_t peerId, std::int32_t connectionId) {
  // Checked before narrowing to 16 bits, where 70000 would turn into the valid-looking id 4464.
  if (peerId < 0 || peerId > kMaxPeerId) return;
  const auto peer = static_cast<std::int16_t>(peerId);
  if (std::find(peerIds_.begin(), peerIds_.end(), peer) == peerIds_.end()) peerIds_.push_back(peer);
  // An existing entry wins. If it names another connection, the announcement started below does
  // not match it and ends without an event.
  peerIdToConnectionIdMap_.try_emplace(peer, connectionId);
  StartRoutine(AnnouncePeers({{peer, connectionId}}));
}

void CorvendKestraNetwork::ObserversClientLeft(std::int32_t peerId, std::int32_t /*connectionId*/) {
  if (peerId < -1 || peerId > kMaxPeerId) return;
  const auto peer = static_cast<std::int16_t>(peerId);
  std::erase(peerIds_, peer);
  peerIdToConnectionIdMap_.erase(peer);  // ends a wait for its record
  OnPeerLeftChatroom.Raise(peer);
}

void CorvendKestraNetwork::RpcSendAudioToClient(std::int16_t senderPeerId, const Bytes& bytes,
                                                std::uint32_t /*nonce*/) {
  Receive(senderPeerId, bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>());
}

void CorvendKestraNetwork::Receive(std::int16_t senderPeerId, std::span<const std::uint8_t> bytes) {
  // Deafening also stops the local speaking level, since the player's own segments pass through
  // here; it does not stop them from being sent.
  if (deafened_) return;
  std::optional<ChatroomAudioSegment> segment = FromByteArray(bytes);
  if (!segment || segment->samples.empty()) return;
  // Done before any level is measured, so the level shown matches the loudness that is played.
  BoostAndLimit(segment->samples);
  // The player's own voice drives only the level display and is never passed on for playback.
  if (senderPeerId == localPeerId_ && core::RunCore::IsClient() && ClientConnected()) {
    onLocalSpeakingLevel.Raise(object::Value(SpeakingLevel(segment->samples)));
    return;
  }
  // A sender missing from the map raises no level and cannot be matched to a mute, but its audio
  // is still passed on; the agent then drops it if it has no settings for that peer.
  if (auto it = peerIdToConnectionIdMap_.find(senderPeerId); it != peerIdToConnectionIdMap_.end()) {
    if (mutedConnectionIds_.count(it->second)) return;
    onPlayerSpeakingLevel.Raise(object::Value(it->second), object::Value(SpeakingLevel(segment->samples)));
  }
  OnAudioReceived.Raise(senderPeerId, *segment);
}

void CorvendKestraNetwork::BroadcastAudioSegment(const ChatroomAudioSegment& segment) {
  if (!ClientConnected()) return;
  if (netfw::NetworkIdentity* id = netIdentity(); id && id->isClient()) {
    const std::vector<std::uint8_t> bytes = ToByteArray(segment);
    // Passing the encoded bytes through Receive shows the speaker a level for the same data that
    // is sent, without waiting for the server.
    Receive(localPeerId_, bytes);
    AudioToServerCall().Send(*this, bytes);
  }
  OnAudioBroadcasted.Raise(segment);
}

void CorvendKestraNetwork::SetConnectionMuted(std::int32_t connectionId, bool muted) {
  // Mutes are kept by connection id, so one can be set before that connection has a peer id, and
  // repeating it changes nothing.
  if (muted)
    mutedConnectionIds_.insert(connectionId);
  else
    mutedConnectionIds_.erase(connectionId);
}

void RegisterVoiceTypes() {
  RegisterChatroomTypes();
  netfw::RegisterNetfwTypes();
  netfw::RegisterRemoteCallMessages();
  static std::once_flag once;
  std::call_once(once, [] {
    // Calling the six accessors builds the remote calls now, rather than at the first send, so
    // they exist before a message for one of them can arrive.
    ReadyCall();
    AudioToServerCall();
    NewClientInitCall();
    ClientJoinedCall();
    ClientLeftCall();
    AudioToClientCall();
    const object::LuauAPIAttribute protectedOnly(core::ToInt(core::LuauContext::Protected));
    object::Module& m = object::DefineModule("Corvend.Net.VoiceTransport");
    object::Register<CorvendKestraNetwork>(m, "Pellor.Kestra", "CorvendKestraNetwork")
        .Attribute(protectedOnly)
        .Method<&CorvendKestraNetwork::SetConnectionMuted>("SetConnectionMuted",
                                                           {object::Arg("connectionId"), object::Arg("muted")})
        .Method<&CorvendKestraNetwork::SetDeafened>("SetDeafened", {object::Arg("deafened")})
        .Property<&CorvendKestraNetwork::LocalPeerIdValue>("LocalPeerId")
        .Property<&CorvendKestraNetwork::PeerIDsValue>("PeerIDs")
        .Property<&CorvendKestraNetwork::agentRef>("agent")
        .Event<&CorvendKestraNetwork::onPlayerSpeakingLevel>("onPlayerSpeakingLevel", {"connectionId", "level"})
        .Event<&CorvendKestraNetwork::onLocalSpeakingLevel>("onLocalSpeakingLevel", {"level"});
  });
}

}  // namespace corvend::net
