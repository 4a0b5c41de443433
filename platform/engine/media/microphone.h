#pragma once
// Microphone capture from virtual devices. There is no sound card: a device is fed from a
// sample buffer or a WAV file (looped), and a capture writes that feed into a clip at the
// recording frequency as time passes: the engine's real time by default (which a
// ManualClock drives in tests), or a clock of its own moved by hand.

#include <string>
#include <vector>

#include "platform/engine/media/audio_clip.h"

namespace corvend::engine {

class Microphone {
 public:
  // Adds or replaces a device whose feed is `samples` (one channel) at `frequency` Hz.
  static bool AddVirtualDevice(const std::string& name, std::vector<float> samples, int frequency,
                               std::string* error = nullptr);
  // The file's channels are mixed down to one.
  static bool AddVirtualDeviceFromWav(const std::string& name, const std::string& wavPath,
                                      std::string* error = nullptr);
  static void RemoveVirtualDevice(const std::string& name);

  // Device names in the order they were added. "" below means the first device.
  static std::vector<std::string> devices();

  // A one-channel clip of lengthSec seconds at `frequency` that the capture fills; null when
  // there is no such device or the arguments make no clip. Restarts a running capture.
  static Ref<AudioClip> Start(const std::string& deviceName, bool loop, int lengthSec, int frequency,
                              std::string* error = nullptr);
  static void End(const std::string& deviceName);
  static bool IsRecording(const std::string& deviceName);
  // The write position in the clip, in sample frames (0 when not recording).
  static int GetPosition(const std::string& deviceName);
  // Virtual devices take any frequency, which the engine reports as 0 and 0.
  static void GetDeviceCaps(const std::string& deviceName, int& minFreq, int& maxFreq);

  // The clock captures advance with. Manual time only moves by AdvanceManualClock.
  static void UseManualClock(bool manual);
  // Also writes the captured frames into every capture clip.
  static void AdvanceManualClock(double seconds);
  // Brings every capture clip up to the clock (the engine calls it once per frame; the
  // position and recording queries bring their own device up to date).
  static void Update();

  // Drops every device and capture and returns to the real clock.
  static void Reset();
};

}  // namespace corvend::engine
