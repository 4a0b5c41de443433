#pragma once

// The package loader's developer-console commands, and what they reach of the scene's
// script diagnostics (a networking component, filled in by whoever provides it).

#include <cstdint>
#include <functional>
#include <string>

#include "core/luau_context.h"
#include "plugin/luau_plugin.h"

namespace corvend::content {

// The scene's networked script diagnostics: the server's versions as synchronised to this
// process, and the request for a listing of a server context's objects (its answer is
// logged when it arrives).
class IServerDiagnostics {
 public:
  virtual ~IServerDiagnostics() = default;
  virtual std::string luauPluginVersion() = 0;
  virtual LuauBytecodeVersion bytecodeVersion() = 0;
  virtual std::string serverPlayerVersion() = 0;
  virtual void FetchServerLuauInstanceIds(core::LuauContext context) = 0;

  // The scene's diagnostics component, or null when the scene has none.
  static inline std::function<IServerDiagnostics*()> find;
};

class LoaderCommands {
 public:
  static constexpr const char* kNoServerDiagnostics = "No server diagnostics in this scene.";

  // Offers every command to the console (once per process).
  static void Register();
  // The engine objects a context's VM references, by "[type] name", most frequent first.
  static std::string FetchLuauEngineInstanceIds(core::LuauContext context);
};

}  // namespace corvend::content
