#pragma once
// The voice chat's hub on one machine and the interfaces it joins: an audio input that
// yields microphone segments, a chatroom network that carries segments between peers and
// a factory of per-peer audio outputs. The agent tracks the chatroom mode, keeps one
// output and one settings record per peer, sends local segments while connected and not
// self-muted, and feeds received segments to their sender's output unless muted.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/event.h"
#include "platform/object/object.h"

namespace corvend::engine {
class AudioSource;
}

namespace corvend::net {

struct ChatroomAudioSegment {
  std::int32_t segmentIndex = 0;
  std::int32_t frequency = 0;
  std::int32_t channelCount = 0;
  std::vector<float> samples;
  bool operator==(const ChatroomAudioSegment&) const = default;
};

enum class ChatroomAgentMode : std::int32_t { Unconnected = 0, Host = 1, Guest = 2 };

class IAudioInput {
 public:
  virtual ~IAudioInput() = default;
  // (segment index, samples); the array is valid only during the call.
  engine::Event<std::int32_t, const std::vector<float>&> OnSegmentReady;
  virtual std::int32_t Frequency() const = 0;
  virtual std::int32_t ChannelCount() const = 0;
  virtual std::int32_t SegmentRate() const = 0;
  virtual void Dispose() = 0;
};

class IAudioOutput {
 public:
  virtual ~IAudioOutput() = default;
  virtual std::string ID() const = 0;
  virtual void SetID(const std::string& id) = 0;
  virtual void Feed(std::int32_t index, std::int32_t frequency, std::int32_t channelCount,
                    const std::vector<float>& audioSamples) = 0;
  virtual void Feed(const ChatroomAudioSegment& segment) = 0;
  virtual void Dispose() = 0;
};

class IAudioOutputFactory {
 public:
  virtual ~IAudioOutputFactory() = default;
  // Null when no output can be made on that source.
  virtual std::shared_ptr<IAudioOutput> Create(std::int32_t frequency, std::int32_t channelCount,
                                               std::int32_t segmentLength, engine::AudioSource* audioSource) = 0;
};

class IChatroomNetwork {
 public:
  virtual ~IChatroomNetwork() = default;
  engine::Event<> OnCreatedChatroom;
  engine::Event<const std::exception&> OnChatroomCreationFailed;
  engine::Event<> OnClosedChatroom;
  engine::Event<std::int16_t> OnJoinedChatroom;
  engine::Event<const std::exception&> OnChatroomJoinFailed;
  engine::Event<> OnLeftChatroom;
  engine::Event<std::int16_t, std::int32_t, engine::AudioSource*> OnPeerJoinedChatroom;
  engine::Event<std::int16_t> OnPeerLeftChatroom;
  engine::Event<std::int16_t, const ChatroomAudioSegment&> OnAudioReceived;
  engine::Event<const ChatroomAudioSegment&> OnAudioBroadcasted;

  virtual std::int16_t LocalPeerId() const = 0;
  virtual const std::vector<std::int16_t>& PeerIDs() const = 0;
  virtual void HostChatroom() = 0;
  virtual void CloseChatroom() = 0;
  virtual void JoinChatroom() = 0;
  virtual void LeaveChatroom() = 0;
  virtual void BroadcastAudioSegment(const ChatroomAudioSegment& segment) = 0;
  virtual void Dispose() = 0;
};

class ChatroomPeerSettings final : public object::Object {
  CORVEND_OBJECT(ChatroomPeerSettings)

 public:
  bool muteThem = false;
  bool muteSelf = false;
};

class ChatroomAgent final : public object::Object {
  CORVEND_OBJECT(ChatroomAgent)

 public:
  // What every peer's output is made for, whatever the capture reports: 100 ms of
  // one-channel 16 kHz audio.
  static constexpr std::int32_t kOutputFrequency = 16000;
  static constexpr std::int32_t kOutputChannels = 1;
  static constexpr std::int32_t kOutputSegmentLength = 1600;

  // Throws std::invalid_argument naming the first missing argument, tested in the order
  // audioInput, chatroomNetwork, audioOutputFactory. The network is not owned.
  ChatroomAgent(IChatroomNetwork* chatroomNetwork, std::shared_ptr<IAudioInput> audioInput,
                std::shared_ptr<IAudioOutputFactory> audioOutputFactory);
  ~ChatroomAgent() override;

  IChatroomNetwork* Network() const { return network_; }
  IAudioInput* AudioInput() const { return input_.get(); }
  IAudioOutputFactory* AudioOutputFactory() const { return factory_.get(); }

  ChatroomAgentMode CurrentMode() const { return currentMode_; }
  std::map<std::int16_t, std::shared_ptr<IAudioOutput>> PeerOutputs;
  std::map<std::int16_t, object::Ref<ChatroomPeerSettings>> PeerSettings;
  engine::Event<ChatroomAgentMode> OnModeChanged;
  bool MuteOthers = false;
  bool MuteSelf = true;

  // Disposes the input, removes the network's peers, forgets every peer and disposes the
  // network. Later events of the network and input reach nothing.
  void Dispose();

  // Script-facing forms.
  std::int32_t CurrentModeValue() const { return static_cast<std::int32_t>(currentMode_); }
  object::Ref<ChatroomPeerSettings> GetPeerSettings(std::int32_t peerId) const;
  std::vector<std::int32_t> PeerIds() const;

 private:
  void SetCurrentMode(ChatroomAgentMode mode);
  void AddPeer(std::int16_t id, std::int32_t clientId, engine::AudioSource* audioSource);
  void RemovePeer(std::int16_t id);
  void RemoveAllPeers();
  bool AllowIncomingAudioFromPeer(std::int16_t id) const;
  bool AllowOutgoingAudioToPeer(std::int16_t id) const;
  void OnIncoming(std::int16_t sender, const ChatroomAudioSegment& segment);
  void OnOutgoing(std::int32_t index, const std::vector<float>& samples);
  void Unsubscribe();

  IChatroomNetwork* network_;
  std::shared_ptr<IAudioInput> input_;
  std::shared_ptr<IAudioOutputFactory> factory_;
  ChatroomAgentMode currentMode_ = ChatroomAgentMode::Unconnected;
  bool disposed_ = false;
  std::vector<engine::EventToken> networkTokens_;
  engine::EventToken inputToken_ = 0;
};

// Script-visible types (module "Corvend.Net.Voice"); idempotent.
void RegisterChatroomTypes();

}  // namespace corvend::net
