#pragma once
// The voice options of `corvend client` and `corvend run`: --mic FILE.wav (a virtual
// capture device fed from the file, looped) and --voice-out DIR (what each voice output
// rendered, written at exit as DIR/peer-N.wav).

#include <span>
#include <string>
#include <string_view>

namespace corvend::cli {

struct VoiceOptions {
  std::string micFile;
  std::string voiceOutDir;
};

inline constexpr const char* kVoiceOptionsHelp =
    "  --mic FILE.wav    capture from FILE.wav (a virtual microphone, looped)\n"
    "  --voice-out DIR   at exit, write what each voice output played as DIR/peer-N.wav\n";

// Takes args[i] (and its value) when it is a voice option: true and i moved past the
// value; false when it is not one. A missing value fills `error`.
bool ParseVoiceOption(std::span<const std::string_view> args, std::size_t& i, VoiceOptions& o, std::string& error);
// After the engine starts: the capture device and the output tap. False (error filled)
// when the file is not a usable WAV file.
bool ApplyVoiceOptions(const VoiceOptions& o, std::string& error);
// Before the engine stops: writes the outputs and prints one line per file with `prefix`.
void FinishVoiceOptions(const VoiceOptions& o, std::string_view prefix);

}  // namespace corvend::cli
