/*
 * Turns a looping capture clip into numbered segments and hands them to listeners through events.
 * StartRecording sizes the segment and starts a routine, which compares the capture position with
 * what it has already read and raises the segments lying wholly behind it. One shared microphone
 * object serves both consumers, the chat input and the playback component. Their handlers capture
 * this, so they must unsubscribe before they go.
 */
#include "net/mic.h"

#include <chrono>

#include <fmt/format.h>

#include <algorithm>

#include "platform/engine/debug.h"
#include "platform/engine/engine_object.h"
#include "platform/engine/media/audio_source.h"
#include "platform/engine/media/microphone.h"
#include "platform/engine/scene_object.h"

namespace corvend::net {

// A pointer to a destroyed object comes back as null. Teardown code calls this rather than
// Instance(), which would create a new microphone.
Mic* Mic::GetInstanceWithoutCreate() {
  return engine::EngineObject::IsAlive(instance_) ? instance_ : nullptr;
}

Mic* Mic::Instance() {
  if (Mic* m = GetInstanceWithoutCreate()) return m;
  if (Mic* found = engine::EngineObject::FindFirstObjectByType<Mic>()) return instance_ = found;
  object::Ref<engine::SceneObject> holder = engine::SceneObject::Create(kObjectName);
  Mic* m = holder->AddComponent<Mic>();
  engine::EngineObject::DontDestroyOnLoad(holder.get());
  return instance_ = m;
}

void Mic::Awake() {
  // The first to wake becomes the shared one; a later duplicate leaves the pointer alone, and
  // OnDestroy clears it only for its holder.
  if (instance_ == nullptr) instance_ = this;
  if (currentDeviceIndex_ < 0 && !engine::Microphone::devices().empty()) currentDeviceIndex_ = 0;
}

void Mic::OnDestroy() {
  if (instance_ == this) instance_ = nullptr;
}

std::vector<std::string> Mic::Devices() const { return engine::Microphone::devices(); }

std::string Mic::CurrentDeviceName() const {
  const std::vector<std::string> devices = Devices();
  return currentDeviceIndex_ >= 0 && static_cast<size_t>(currentDeviceIndex_) < devices.size()
             ? devices[static_cast<size_t>(currentDeviceIndex_)]
             : std::string();
}

void Mic::StartRecording(int32_t frequency, int32_t sampleDurationMS) {
  if (frequency < kMinFrequency || frequency > kMaxFrequency || sampleDurationMS < kMinSegmentMS ||
      sampleDurationMS > kMaxSegmentMS) {
    engine::Debug::LogError(fmt::format(
        "Mic.StartRecording: frequency {} Hz and segment {} ms refused (frequency {}-{} Hz, segment {}-{} ms)",
        frequency, sampleDurationMS, kMinFrequency, kMaxFrequency, kMinSegmentMS, kMaxSegmentMS));
    return;
  }
  // Comes after the range check, so a refused request leaves a running capture as it was.
  StopRecording();
  Frequency = frequency;
  SampleDurationMS = sampleDurationMS;
  isRecording_ = true;
  clip_ = engine::Microphone::Start(CurrentDeviceName(), true, 1, Frequency);
  const int channels = clip_ ? clip_->channels() : 1;
  // Whole samples per millisecond times the duration: 44000 Hz and 100 ms give 44 * 100 = 4400 per
  // channel. Below 1000 Hz the division yields 0 and the segment is empty.
  const int64_t length = static_cast<int64_t>(Frequency / 1000) * SampleDurationMS * channels;
  Sample.assign(static_cast<size_t>(length > 0 ? length : 0), 0.0f);
  // Set before the routine starts, because the routine clears it on ending.
  reading_ = true;
  readAudioRoutine_ = StartRoutine(ReadAudio());
  OnStartRecording.Raise();
}

void Mic::StopRecording() {
  if (reading_) {
    StopRoutine(readAudioRoutine_);
    reading_ = false;
  }
  const std::string device = CurrentDeviceName();
  if (!engine::Microphone::IsRecording(device)) return;
  isRecording_ = false;
  engine::Microphone::End(device);
  if (clip_) engine::EngineObject::Destroy(clip_.get());
  clip_.reset();
  OnStopRecording.Raise();
}

void Mic::SetDeviceIndex(int32_t index) {
  // Must run while the index still names the old device. isRecording_ stays true, so capture
  // restarts on the new device with the same settings.
  engine::Microphone::End(CurrentDeviceName());
  currentDeviceIndex_ = index;
  if (isRecording_) StartRecording(Frequency, SampleDurationMS);
}

engine::Routine Mic::ReadAudio() {
  int64_t loops = 0, readAbsPos = 0;
  int prevPos = 0;
  std::vector<float> temp(Sample.size());
  const std::string device = CurrentDeviceName();
  while (clip_ && engine::Microphone::IsRecording(device)) {
    const int p = engine::Microphone::GetPosition(device);
    // A position behind the last one means the ring wrapped. One wrap is counted per look, so
    // looks must come less than a ring length apart.
    if (p < prevPos) ++loops;
    prevPos = p;
    const std::span<const float> ring = clip_->data();
    const int64_t ringLength = static_cast<int64_t>(ring.size());
    const int64_t absPos = loops * ringLength + p;
    const int64_t end = readAbsPos + static_cast<int64_t>(temp.size());
    // A segment ending exactly at the capture position waits. An empty one must not enter: end
    // would equal readAbsPos and the loop would never yield.
    if (!temp.empty() && ringLength > 0 && end < absPos) {
      for (size_t i = 0; i < temp.size(); ++i)
        temp[i] = ring[static_cast<size_t>((readAbsPos + static_cast<int64_t>(i)) % ringLength)];
      // Listeners get a reference to Sample, which the next segment overwrites, so keeping the
      // data means copying it.
      Sample = temp;
      // Not reset by a new recording, so numbers start at 1 and run on across restarts.
      ++sampleCount_;
      OnSampleReady.Raise(sampleCount_, Sample);
      // Wall-clock time of the read-out, not of the capture; segments drained together after a
      // stall get nearly equal stamps.
      const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch());
      OnTimestampedSampleReady.Raise(now.count(), Sample);
      readAbsPos = end;
      continue;
    }
    co_await engine::NextFrame{};
  }
  reading_ = false;
}

// --- KestraMirelInput ---

KestraMirelInput::KestraMirelInput() {
  if (Mic* mic = Mic::Instance())
    token_ = mic->OnSampleReady.Add([this](int32_t index, const std::vector<float>& samples) {
      OnSegmentReady.Raise(index, samples);
    });
}

KestraMirelInput::~KestraMirelInput() { Dispose(); }

int32_t KestraMirelInput::Frequency() const {
  Mic* mic = Mic::Instance();
  return mic ? mic->Frequency : 0;
}

int32_t KestraMirelInput::ChannelCount() const {
  Mic* mic = Mic::Instance();
  return mic && mic->AudioClip() ? mic->AudioClip()->channels() : 0;
}

int32_t KestraMirelInput::SegmentRate() const {
  Mic* mic = Mic::Instance();
  // Whole segments per second, rounded down: 100 ms gives 10, 300 ms gives 3. The duration is 0
  // until a recording has been started.
  return mic && mic->SampleDurationMS != 0 ? 1000 / mic->SampleDurationMS : 0;
}

void KestraMirelInput::Dispose() {
  // A zero token means not subscribed, which lets the destructor follow an explicit Dispose.
  if (token_ == 0) return;
  if (Mic* mic = Mic::GetInstanceWithoutCreate()) mic->OnSampleReady.Remove(token_);
  token_ = 0;
}

// --- MicAudioSource ---

void MicAudioSource::Start() {
  source_ = object::Ref<engine::Behaviour>(GetComponent<engine::AudioSource>());
  Mic* mic = Mic::Instance();
  if (!mic) return;
  // Restarts a capture that is already running, with this component's settings.
  if (startRecordingAutomatically) mic->StartRecording(recordingFrequency, sampleDurationMS);
  token_ = mic->OnTimestampedSampleReady.Add([this](int64_t, const std::vector<float>& s) { Play(s); });
}

void MicAudioSource::OnDestroy() {
  if (token_ == 0) return;
  if (Mic* mic = Mic::GetInstanceWithoutCreate()) mic->OnTimestampedSampleReady.Remove(token_);
  token_ = 0;
}

void MicAudioSource::Play(const std::vector<float>& samples) {
  auto* source = static_cast<engine::AudioSource*>(source_.get());
  Mic* mic = Mic::GetInstanceWithoutCreate();
  if (!engine::EngineObject::IsAlive(source) || !mic || !mic->AudioClip()) return;
  const engine::AudioClip& capture = *mic->AudioClip();
  const int64_t frames = static_cast<int64_t>(mic->Frequency) * mic->SampleDurationMS / 1000;
  object::Ref<engine::AudioClip> clip =
      engine::AudioClip::Create("clip", static_cast<int>(frames), capture.channels(), capture.frequency(), false);
  if (!clip) return;
  // The two lengths round differently: at 44100 Hz and 100 ms in mono the clip has 4410 frames,
  // the segment 4400 samples. The smaller count keeps the copy within both.
  const size_t n = std::min(samples.size(), static_cast<size_t>(frames) * static_cast<size_t>(capture.channels()));
  clip->SetData(std::span<const float>(samples.data(), n), 0);
  source->SetClip(clip);
  // The segment repeats until the next one replaces the clip.
  source->loop = true;
  source->Play();
}

}  // namespace corvend::net
