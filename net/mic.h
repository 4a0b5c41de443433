#pragma once

// Microphone capture as a stream of fixed-length segments: the selected device records
// into a looping one-second clip, and every segment the capture has moved past is read
// out and raised as an event, several in one frame after a stall.

#include <cstdint>
#include <string>
#include <vector>

#include "net/chatroom.h"
#include "platform/engine/component.h"
#include "platform/engine/event.h"
#include "platform/engine/media/audio_clip.h"
#include "platform/engine/routine.h"

namespace corvend::net {

class Mic final : public engine::Behaviour {
  CORVEND_OBJECT(Mic)

 public:
  static constexpr const char* kObjectName = "Mirel.Mic";

  // The existing one, else the first in the loaded scenes, else a new one on an object
  // that survives scene loads.
  static Mic* Instance();
  static Mic* GetInstanceWithoutCreate();
  static Mic* Instantiate() { return Instance(); }

  // Capture settings a recording accepts; others are refused with an error line.
  static constexpr int32_t kMinFrequency = 1;
  static constexpr int32_t kMaxFrequency = 384000;
  // A segment must fit the one-second ring, or it would read audio already overwritten.
  static constexpr int32_t kMinSegmentMS = 1;
  static constexpr int32_t kMaxSegmentMS = 1000;

  std::vector<std::string> Devices() const;
  std::string CurrentDeviceName() const;
  int32_t CurrentDeviceIndex() const { return currentDeviceIndex_; }
  bool IsRecording() const { return isRecording_; }
  int32_t SampleLength() const { return Frequency * SampleDurationMS / 1000; }
  const engine::AudioClip* AudioClip() const { return clip_.get(); }

  void StartRecording(int32_t frequency, int32_t sampleDurationMS);
  void StopRecording();
  void ResumeRecording() { StartRecording(Frequency, SampleDurationMS); }
  void SetDeviceIndex(int32_t index);
  void ChangeDevice(int32_t index) { SetDeviceIndex(index); }
  // Devices are listed afresh on every read.
  void UpdateDevices() {}

  int32_t Frequency = 0;
  int32_t SampleDurationMS = 0;
  std::vector<float> Sample;

  engine::Event<> OnStartRecording;
  engine::Event<int32_t, const std::vector<float>&> OnSampleReady;
  engine::Event<int64_t, const std::vector<float>&> OnTimestampedSampleReady;
  engine::Event<> OnStopRecording;

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  engine::Routine ReadAudio();

  bool isRecording_ = false;
  int32_t currentDeviceIndex_ = -1;
  int32_t sampleCount_ = 0;
  object::Ref<engine::AudioClip> clip_;
  engine::RoutineHandle readAudioRoutine_;
  bool reading_ = false;
  static inline Mic* instance_ = nullptr;
};

// The microphone's segments as the voice chat's audio input.
class KestraMirelInput final : public IAudioInput {
 public:
  // Makes the microphone when there is none; does not start capture.
  KestraMirelInput();
  ~KestraMirelInput() override;
  int32_t Frequency() const override;
  // 0 while there is no capture clip.
  int32_t ChannelCount() const override;
  int32_t SegmentRate() const override;
  void Dispose() override;

 private:
  engine::EventToken token_ = 0;
};

// Plays every captured segment back through the audio source on its own object.
class MicAudioSource final : public engine::Behaviour {
  CORVEND_OBJECT(MicAudioSource)

 public:
  bool startRecordingAutomatically = true;
  int32_t recordingFrequency = 44000;
  int32_t sampleDurationMS = 100;

 protected:
  void Start() override;
  void OnDestroy() override;

 private:
  void Play(const std::vector<float>& samples);
  object::Ref<engine::Behaviour> source_;
  engine::EventToken token_ = 0;
};

}  // namespace corvend::net
