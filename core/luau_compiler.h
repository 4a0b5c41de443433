#pragma once

#include <array>
#include <string>
#include <string_view>

namespace corvend::core {

class CorvendScript;

// The run-time compiler front end: Luau source in, a filled script asset out.
class LuauCompiler {
 public:
  // Globals the plugin's compiler must never fold or cache: scripts see them change.
  static inline const std::array<std::string, 6> MutableGlobals{
      "Time", "NetworkTime", "Physics", "Screen", "Input", "CorvendSimulationManager"};

  // Compiles `data` into `corvendScript`. The outcome is in the asset: m_compiled, and
  // m_compilationError ("none", or the compiler's text, which is also logged).
  static void RuntimeCompile(std::string_view path, std::string_view data,
                             CorvendScript& corvendScript, bool corvendBehaviour);
  // Start-up hook: the next compile hands the mutable globals to the plugin again.
  static void OnSubsystemRegistration() { _mutableGlobalsSet = false; }
  static bool mutableGlobalsSet() { return _mutableGlobalsSet; }

 private:
  static inline bool _mutableGlobalsSet = false;
};

}  // namespace corvend::core
