#pragma once
// Voice playback: one jitter-buffered output per remote speaker. Received segments are
// written into a ring of equal slots inside one looping clip that plays on the speaker's
// voice audio source; playback starts once enough segments wait, each slot is silenced
// after the play head has left it, and segments that arrive twice, too late or into the
// slot being played are dropped.
//
// A segment waits from the moment it is written until the play head leaves its slot.
// When nothing waits the source is muted and paused; it starts (or resumes) once
// MinSegCount segments wait, so a stream whose timing shifted buffers again.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/chatroom.h"
#include "platform/engine/component.h"
#include "platform/engine/media/audio_clip.h"

namespace corvend::engine {
class AudioSource;
}

namespace corvend::net {

class CircularAudioClip {
 public:
  CircularAudioClip(std::int32_t frequency, std::int32_t channels, std::int32_t segDataLen, std::int32_t segCount,
                    const std::string& clipName = "");

  // Null when the sizes make no clip.
  const object::Ref<engine::AudioClip>& AudioClip() const { return clip_; }
  std::int32_t SegCount() const { return segCount_; }
  std::int32_t SegDataLen() const { return segDataLen_; }
  std::int32_t firstIndex() const { return firstIndex_; }

  // False for a negative index, a wrong length or an index below the origin; the first
  // segment only fixes the origin (its samples are not stored).
  bool Write(std::int32_t absoluteIndex, const std::vector<float>& audioSegment);
  // -1 before the first write or at or below the origin, else the slot.
  std::int32_t GetNormalizedIndex(std::int32_t absoluteIndex) const;
  // k < SegCount: slot k; else the slot of absolute index k. False for k < 0.
  bool Clear(std::int32_t index);
  void Clear();

 private:
  object::Ref<engine::AudioClip> clip_;
  std::int32_t segCount_;
  std::int32_t segDataLen_;
  std::int32_t firstIndex_ = -1;
};

class KestraAudioSourceOutput final : public engine::Behaviour, public IAudioOutput {
  CORVEND_OBJECT(KestraAudioSourceOutput)

 public:
  enum class Status : std::int32_t { Ahead = 0, Current = 1, Behind = 2 };

  class Factory final : public IAudioOutputFactory {
   public:
    Factory() = default;
    Factory(std::int32_t bufferSegCount, std::int32_t minSegCount)
        : BufferSegCount(bufferSegCount), MinSegCount(minSegCount) {}
    std::shared_ptr<IAudioOutput> Create(std::int32_t samplingRate, std::int32_t channelCount,
                                         std::int32_t segmentLength, engine::AudioSource* audioSource) override;
    std::int32_t BufferSegCount = 10;
    std::int32_t MinSegCount = 5;
  };

  // Segments are forgotten (and later copies dropped as too late) this many ring lengths
  // behind the newest one.
  static constexpr std::int32_t kHistoryRings = 4;

  // Adds an output to the source's object, makes the source loop on the ring's clip (not
  // playing). minSegCount 0 waits for a full ring; others are clamped to 1..SegCount.
  // Null when the source is missing or the ring has no clip.
  static KestraAudioSourceOutput* New(std::unique_ptr<CircularAudioClip> buffer, engine::AudioSource* source,
                                      std::int32_t minSegCount);

  std::string ID() const override;
  void SetID(const std::string& id) override;
  void Feed(std::int32_t index, std::int32_t frequency, std::int32_t channelCount,
            const std::vector<float>& audioSamples) override;
  void Feed(const ChatroomAudioSegment& segment) override;
  // The output stays on its object until that object is destroyed.
  void Dispose() override {}

  engine::AudioSource* AudioSource() const;
  std::int32_t MinSegCount() const { return minSegCount_; }
  const CircularAudioClip* circularAudioClip() const { return ring_.get(); }
  const std::map<std::int32_t, Status>& segments() const { return segments_; }
  std::int32_t WaitingCount() const;

  // When set (before outputs are made), every new output taps its source, so that what
  // each peer's output rendered can be written out (WriteVoiceOutputs).
  static inline bool tapOutputs = false;

 protected:
  void Update() override;
  void OnDestroy() override;

 private:
  std::int32_t PlayingSlot() const;
  void Forget(std::int32_t index);

  // By absolute segment index, the last kHistoryRings rings' worth.
  std::map<std::int32_t, Status> segments_;
  object::Ref<engine::Behaviour> source_;
  std::int32_t minSegCount_ = 1;
  std::unique_ptr<CircularAudioClip> ring_;
  std::int32_t lastIndex_ = -1;
  // The waiting segment of each slot (-1: none).
  std::vector<std::int32_t> slotSegment_;
  std::int32_t newest_ = -1;
};

// Writes what each voice output rendered, live ones and those already gone, as
// DIR/peer-N.wav (N the peer id; 16-bit PCM). Answers the files written; a file that
// cannot be written is logged as an error.
std::vector<std::string> WriteVoiceOutputs(const std::string& dir);
// Reset hook: forgets the audio of outputs already gone.
void ResetVoiceOutputRecordings();

// GetCurrentNormPosition: the play position as a share of the clip (0 <= value < 1).
float GetCurrentNormPosition(const engine::AudioSource& source);
// Adds the pair only when the key is absent.
template <class M, class K, class V>
void EnsureKey(M& map, const K& key, const V& value) {
  map.try_emplace(key, value);
}

}  // namespace corvend::net
