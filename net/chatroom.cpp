/*
 * Ties a microphone input, a voice network and one audio output per peer together through event
 * handlers that the constructor installs. Network events set the mode and add or remove peers, a
 * received segment goes to its sender's output if the mute rules allow it, and a captured segment
 * is broadcast while a chatroom is joined or hosted. The handlers hold a bare pointer to the
 * agent, so they have to come off before it goes: both Dispose and the destructor see to that.
 */
#include "net/chatroom.h"

#include <mutex>

#include "core/luau_context.h"
#include "platform/object/attributes.h"
#include "platform/object/registration.h"

namespace corvend::net {

ChatroomAgent::ChatroomAgent(IChatroomNetwork* chatroomNetwork, std::shared_ptr<IAudioInput> audioInput,
                             std::shared_ptr<IAudioOutputFactory> audioOutputFactory)
    : network_(chatroomNetwork), input_(std::move(audioInput)), factory_(std::move(audioOutputFactory)) {
  // The members are tested because the shared pointers have already been moved out of the
  // parameters. A throw here leaves nothing subscribed.
  if (!input_) throw std::invalid_argument("audioInput");
  if (!network_) throw std::invalid_argument("chatroomNetwork");
  if (!factory_) throw std::invalid_argument("audioOutputFactory");
  IChatroomNetwork& n = *network_;
  // The order matters: Unsubscribe matches these tokens to their events by index. A new handler
  // needs the same position there and a change to the count of 7.
  networkTokens_ = {
      n.OnCreatedChatroom.Add([this] { SetCurrentMode(ChatroomAgentMode::Host); }),
      n.OnClosedChatroom.Add([this] {
        RemoveAllPeers();
        SetCurrentMode(ChatroomAgentMode::Unconnected);
      }),
      n.OnJoinedChatroom.Add([this](std::int16_t) { SetCurrentMode(ChatroomAgentMode::Guest); }),
      n.OnLeftChatroom.Add([this] {
        RemoveAllPeers();
        SetCurrentMode(ChatroomAgentMode::Unconnected);
      }),
      n.OnPeerJoinedChatroom.Add(
          [this](std::int16_t id, std::int32_t clientId, engine::AudioSource* source) { AddPeer(id, clientId, source); }),
      n.OnPeerLeftChatroom.Add([this](std::int16_t id) { RemovePeer(id); }),
      n.OnAudioReceived.Add(
          [this](std::int16_t sender, const ChatroomAudioSegment& segment) { OnIncoming(sender, segment); }),
  };
  inputToken_ = input_->OnSegmentReady.Add(
      [this](std::int32_t index, const std::vector<float>& samples) { OnOutgoing(index, samples); });
}

// Without an earlier Dispose the network must still be alive here, since its handlers are removed
// through a pointer that is not owned. After Dispose the token list is empty and the network is
// not touched.
ChatroomAgent::~ChatroomAgent() { Unsubscribe(); }

void ChatroomAgent::Unsubscribe() {
  if (network_ && networkTokens_.size() == 7) {
    IChatroomNetwork& n = *network_;
    n.OnCreatedChatroom.Remove(networkTokens_[0]);
    n.OnClosedChatroom.Remove(networkTokens_[1]);
    n.OnJoinedChatroom.Remove(networkTokens_[2]);
    n.OnLeftChatroom.Remove(networkTokens_[3]);
    n.OnPeerJoinedChatroom.Remove(networkTokens_[4]);
    n.OnPeerLeftChatroom.Remove(networkTokens_[5]);
    n.OnAudioReceived.Remove(networkTokens_[6]);
  }
  networkTokens_.clear();
  if (input_ && inputToken_ != 0) input_->OnSegmentReady.Remove(inputToken_);
  inputToken_ = 0;
}

void ChatroomAgent::SetCurrentMode(ChatroomAgentMode mode) {
  if (mode == currentMode_) return;
  // Stored before the event, so a handler that reads CurrentMode sees the new mode.
  currentMode_ = mode;
  OnModeChanged.Raise(mode);
}

void ChatroomAgent::AddPeer(std::int16_t id, std::int32_t /*clientId*/, engine::AudioSource* audioSource) {
  RemovePeer(id);  // a re-announced peer starts afresh
  PeerSettings[id] = object::MakeRef<ChatroomPeerSettings>();
  std::shared_ptr<IAudioOutput> output =
      factory_->Create(kOutputFrequency, kOutputChannels, kOutputSegmentLength, audioSource);
  // The settings stay even without an output: the peer is listed and can be muted, but OnIncoming
  // finds nowhere to feed its audio.
  if (!output) return;
  output->SetID(std::to_string(id));
  PeerOutputs[id] = std::move(output);
}

void ChatroomAgent::RemovePeer(std::int16_t id) {
  PeerSettings.erase(id);
  auto it = PeerOutputs.find(id);
  if (it == PeerOutputs.end()) return;
  // Taken out of the map before disposal, so the map never holds an output that is being disposed.
  std::shared_ptr<IAudioOutput> output = std::move(it->second);
  PeerOutputs.erase(it);
  output->Dispose();
}

void ChatroomAgent::RemoveAllPeers() {
  // A copy: removing cannot change the network's list, but a handler might.
  const std::vector<std::int16_t> ids = network_->PeerIDs();
  for (std::int16_t id : ids) RemovePeer(id);
}

bool ChatroomAgent::AllowIncomingAudioFromPeer(std::int16_t id) const {
  auto it = PeerSettings.find(id);
  // A peer without settings counts as blocked, so audio from an unknown sender is dropped.
  return it != PeerSettings.end() && !it->second->muteThem;
}

bool ChatroomAgent::AllowOutgoingAudioToPeer(std::int16_t id) const {
  auto it = PeerSettings.find(id);
  return it != PeerSettings.end() && !it->second->muteSelf;
}

void ChatroomAgent::OnIncoming(std::int16_t sender, const ChatroomAudioSegment& segment) {
  if (MuteOthers || !AllowIncomingAudioFromPeer(sender)) return;
  auto it = PeerOutputs.find(sender);
  if (it != PeerOutputs.end()) it->second->Feed(segment);
}

void ChatroomAgent::OnOutgoing(std::int32_t index, const std::vector<float>& samples) {
  // MuteSelf starts as true, so a new agent sends nothing until it is cleared, even inside a
  // chatroom.
  if (currentMode_ == ChatroomAgentMode::Unconnected || MuteSelf) return;
  // The segment copies the samples, because the input's array is valid only during this call.
  ChatroomAudioSegment segment{index, input_->Frequency(), input_->ChannelCount(), samples};
  network_->BroadcastAudioSegment(segment);
}

void ChatroomAgent::Dispose() {
  if (disposed_) return;
  // Set first, so a second or nested call returns at once. The input stops before the peers go,
  // and the network is disposed last because the steps in between still use it.
  disposed_ = true;
  input_->Dispose();
  RemoveAllPeers();
  // RemoveAllPeers goes by the network's list, so outputs whose ids have already left that list
  // are disposed here.
  for (auto& [id, output] : PeerOutputs) output->Dispose();
  PeerSettings.clear();
  PeerOutputs.clear();
  Unsubscribe();
  network_->Dispose();
}

object::Ref<ChatroomPeerSettings> ChatroomAgent::GetPeerSettings(std::int32_t peerId) const {
  auto it = PeerSettings.find(static_cast<std::int16_t>(peerId));
  return it == PeerSettings.end() ? nullptr : it->second;
}

std::vector<std::int32_t> ChatroomAgent::PeerIds() const {
  std::vector<std::int32_t> ids;
  // Map order makes the ids ascending.
  for (const auto& [id, settings] : PeerSettings) ids.push_back(id);
  return ids;
}

void RegisterChatroomTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    object::Module& m = object::DefineModule("Corvend.Net.Voice");
    const object::LuauAPIAttribute protectedOnly(core::ToInt(core::LuauContext::Protected));
    object::Register<ChatroomPeerSettings>(m, "Pellor.Kestra", "ChatroomPeerSettings")
        .Attribute(protectedOnly)
        .Field<&ChatroomPeerSettings::muteThem>("muteThem")
        .Field<&ChatroomPeerSettings::muteSelf>("muteSelf");
    object::Register<ChatroomAgent>(m, "Pellor.Kestra", "ChatroomAgent")
        .Attribute(protectedOnly)
        .Field<&ChatroomAgent::MuteOthers>("MuteOthers")
        .Field<&ChatroomAgent::MuteSelf>("MuteSelf")
        .Property<&ChatroomAgent::CurrentModeValue>("CurrentMode")
        .Method<&ChatroomAgent::GetPeerSettings>("GetPeerSettings", {object::Arg("peerId")})
        .Method<&ChatroomAgent::PeerIds>("GetPeerIds");
  });
}

}  // namespace corvend::net
