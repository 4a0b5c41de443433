/*
 * Simulates sound capture by working out, from elapsed clock time, which feed frames a clip should
 * hold by now. One function-local static holds the state: the devices, each with its feed and at
 * most one capture, and the choice of clock. Nothing records in the background: Sync does the
 * writing, and Update, End, IsRecording and GetPosition call it to catch up. A device must be
 * added before Start can pair it with a new clip.
 */
#include "platform/engine/media/microphone.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/engine/media/detail/media_frame.h"
#include "platform/engine/media/wav_file.h"
#include "platform/engine/time.h"

namespace corvend::engine {
namespace {

// A default-constructed Capture means idle: no clip and not recording. The remainder of written by
// the clip length is the write position.
struct Capture {
  Ref<AudioClip> clip;
  bool loop = true;
  double startTime = 0;
  long long written = 0;  // frames written since the start; 64-bit so long captures do not wrap
  bool recording = false;
};

struct Device {
  std::string name;
  std::vector<float> feed;
  int feedFrequency = 0;
  Capture capture;
};

struct MicrophoneState {
  std::vector<Device> devices;
  bool manualClock = false;
  double manualTime = 0;

  // The engine's real time: the steady clock in a running player, and the test clock
  // (which moves real time with its frames) under a ManualClock.
  double Now() const { return manualClock ? manualTime : Time::realtimeSinceStartupAsDouble(); }

  // The result points into the devices vector, so adding or removing a device can invalidate it.
  Device* Find(const std::string& name) {
    if (name.empty()) return devices.empty() ? nullptr : &devices.front();
    for (auto& d : devices)
      if (d.name == name) return &d;
    return nullptr;
  }
};

MicrophoneState& State() {
  static MicrophoneState state;
  return state;
}

// The feed sample heard at absolute capture frame `frame` of a capture at `rate` Hz.
float FeedSample(const Device& device, long long frame, int rate) {
  if (device.feed.empty()) return 0.0f;
  const std::size_t n = device.feed.size();
  if (rate == device.feedFrequency) return device.feed[static_cast<std::size_t>(frame % static_cast<long long>(n))];
  // The frame maps to a fractional feed position, and its two neighbours are blended. With a feed
  // of 0, 0.2, 0.4, 0.6 at 8000 Hz captured at 16000 Hz, frame 3 falls at 1.5 and gives 0.3. The
  // neighbour index wraps, so the last sample blends into the first.
  const double position = static_cast<double>(frame) * device.feedFrequency / rate;
  const double whole = std::floor(position);
  const double t = position - whole;
  const std::size_t i = static_cast<std::size_t>(std::fmod(whole, static_cast<double>(n)));
  return static_cast<float>(device.feed[i] * (1.0 - t) + device.feed[(i + 1) % n] * t);
}

// Brings a capture up to the clock: writes the frames that the device produced since the
// last look. A stall longer than the clip only keeps its last clip-length of frames.
void Sync(Device& device) {
  Capture& c = device.capture;
  if (!c.recording || !c.clip) return;
  const int clipFrames = c.clip->samples();
  const int rate = c.clip->frequency();
  // The tolerance keeps sums of decimal steps (0.1 s ten times) on whole frames.
  long long target = static_cast<long long>(std::floor((State().Now() - c.startTime) * rate + 1e-3));
  if (!c.loop) target = std::min<long long>(target, clipFrames);
  if (target <= c.written) return;
  // With a looping 16000-frame clip, 1600 frames written and a target of 40000, this starts at
  // frame 24000, which is clip frame 8000.
  long long from = std::max(c.written, target - clipFrames);
  std::vector<float> chunk;
  chunk.reserve(static_cast<std::size_t>(std::min<long long>(target - from, clipFrames)));
  for (long long f = from; f < target; ++f) chunk.push_back(FeedSample(device, f, rate));
  c.clip->SetData(chunk, static_cast<int>(from % clipFrames));
  c.written = target;
  if (!c.loop && c.written >= clipFrames) c.recording = false;
}

}  // namespace

bool Microphone::AddVirtualDevice(const std::string& name, std::vector<float> samples, int frequency,
                                  std::string* error) {
  // An empty name must be refused before Find, which would take it as the first device and so
  // replace that one.
  if (name.empty() || frequency < 1 || frequency > AudioClip::kMaxFrequency) {
    if (error) *error = "Microphone: a device needs a name and a frequency of 1 to 384000 Hz";
    return false;
  }
  auto& state = State();
  Device* existing = state.Find(name);
  // A replaced device keeps its place in the list and any running capture, which goes on from the
  // same absolute frame with the new feed.
  Device& device = existing ? *existing : state.devices.emplace_back();
  device.name = name;
  device.feed = std::move(samples);
  device.feedFrequency = frequency;
  return true;
}

bool Microphone::AddVirtualDeviceFromWav(const std::string& name, const std::string& wavPath,
                                         std::string* error) {
  WavReadResult wav = WavFile::ReadFile(wavPath);
  if (!wav.ok) {
    if (error) *error = wav.error;
    return false;
  }
  std::vector<float> mono(wav.data.Frames());
  const int channels = wav.data.channels;
  for (std::size_t f = 0; f < mono.size(); ++f) {
    float sum = 0;
    // Samples are interleaved by channel; a stereo frame of 0.5 and 0.0 averages to 0.25.
    for (int c = 0; c < channels; ++c) sum += wav.data.samples[f * channels + c];
    mono[f] = sum / channels;
  }
  return AddVirtualDevice(name, std::move(mono), wav.data.frequency, error);
}

void Microphone::RemoveVirtualDevice(const std::string& name) {
  auto& list = State().devices;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Device& d) { return d.name == name; }), list.end());
}

std::vector<std::string> Microphone::devices() {
  std::vector<std::string> names;
  for (const auto& d : State().devices) names.push_back(d.name);
  return names;
}

Ref<AudioClip> Microphone::Start(const std::string& deviceName, bool loop, int lengthSec, int frequency,
                                 std::string* error) {
  Device* device = State().Find(deviceName);
  if (!device) {
    if (error) *error = "Microphone: no capture device \"" + deviceName + "\"";
    return nullptr;
  }
  if (lengthSec < 1 || lengthSec > 3600) {
    if (error) *error = "Microphone: a capture lasts 1 to 3600 seconds, not " + std::to_string(lengthSec);
    return nullptr;
  }
  auto clip = AudioClip::Create("Microphone", lengthSec * frequency, 1, frequency, false, error);
  if (!clip) return nullptr;
  detail::EnsureMediaFrameHooks();
  // Assigned last, so a Start that fails leaves a running capture as it was.
  device->capture = Capture{clip, loop, State().Now(), 0, true};
  return clip;
}

void Microphone::End(const std::string& deviceName) {
  if (Device* device = State().Find(deviceName)) {
    // Writes the frames up to this moment before the capture lets go of its clip.
    Sync(*device);
    device->capture = Capture{};
  }
}

bool Microphone::IsRecording(const std::string& deviceName) {
  Device* device = State().Find(deviceName);
  if (!device) return false;
  Sync(*device);
  return device->capture.recording;
}

int Microphone::GetPosition(const std::string& deviceName) {
  Device* device = State().Find(deviceName);
  if (!device || !device->capture.recording) return 0;
  Sync(*device);
  // Sync may just have ended a capture that does not loop, so the flag is tested again.
  if (!device->capture.recording) return 0;
  return static_cast<int>(device->capture.written % device->capture.clip->samples());
}

void Microphone::GetDeviceCaps(const std::string&, int& minFreq, int& maxFreq) {
  minFreq = 0;
  maxFreq = 0;
}

void Microphone::UseManualClock(bool manual) {
  auto& state = State();
  if (state.manualClock == manual) return;
  // Keep running captures continuous across the switch.
  const double now = state.Now();
  state.manualClock = manual;
  // Moving each start by the jump between clocks leaves the elapsed time unchanged: a capture
  // begun at 48 with real time at 50 and manual time at 0 gets a start of -2, still 2 seconds ago.
  const double shift = state.Now() - now;
  for (auto& d : state.devices) d.capture.startTime += shift;
}

void Microphone::AdvanceManualClock(double seconds) {
  // Manual time adds up even while the real clock is in use, but Now ignores it until the switch.
  if (seconds > 0) State().manualTime += seconds;
  Update();
}

void Microphone::Update() {
  for (auto& d : State().devices) Sync(d);
}

void Microphone::Reset() {
  auto& state = State();
  state.devices.clear();
  state.manualClock = false;
  state.manualTime = 0;
}

}  // namespace corvend::engine
