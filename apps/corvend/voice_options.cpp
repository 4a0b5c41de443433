/*
 * Carries the two voice flags from the command line to the engine: parsing fills a VoiceOptions,
 * applying it adds the microphone and sets the static output tap, and finishing writes what was
 * tapped and clears the tap again.
 */
#include "apps/corvend/voice_options.h"

#include <cstdio>

#include "net/kestra_audio_source_output.h"
#include "platform/engine/media/microphone.h"

namespace corvend::cli {

namespace {
constexpr const char* kMicDevice = "corvend --mic";
}

bool ParseVoiceOption(std::span<const std::string_view> args, std::size_t& i, VoiceOptions& o, std::string& error) {
  const std::string_view a = args[i];
  if (a != "--mic" && a != "--voice-out") return false;
  if (i + 1 >= args.size() || args[i + 1].empty()) {
    error = std::string(a) + " needs a value";
    // Still true, because the word was a voice option; the caller notices the failure by the
    // filled error.
    return true;
  }
  (a == "--mic" ? o.micFile : o.voiceOutDir) = std::string(args[++i]);
  return true;
}

bool ApplyVoiceOptions(const VoiceOptions& o, std::string& error) {
  if (!o.micFile.empty()) {
    std::string why;
    if (!engine::Microphone::AddVirtualDeviceFromWav(kMicDevice, o.micFile, &why)) {
      error = "--mic " + o.micFile + ": " + why;
      return false;
    }
  }
  // Assigned either way, so a tap left on earlier is switched off.
  net::KestraAudioSourceOutput::tapOutputs = !o.voiceOutDir.empty();
  return true;
}

void FinishVoiceOptions(const VoiceOptions& o, std::string_view prefix) {
  if (o.voiceOutDir.empty()) return;
  for (const std::string& file : net::WriteVoiceOutputs(o.voiceOutDir))
    std::printf("%.*svoice output %s\n", static_cast<int>(prefix.size()), prefix.data(), file.c_str());
  std::fflush(stdout);
  net::KestraAudioSourceOutput::tapOutputs = false;
}

}  // namespace corvend::cli
