#pragma once

// Microphone capture as a stream of fixed-length segments: the selected device records
// into a looping one-second clip, and every segment the capture has moved past is read
// out and raised as an event, several in one frame after a stall.

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace corvend::net
