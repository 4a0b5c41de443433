#pragma once

// What the bridge reaches in later subsystems. Each subsystem fills its part from its own
// registration function; an empty slot means the process has no such subsystem.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvend::bridge {

// One typed parameter of a console command.
struct ConsoleParameter {
  std::string name;
  std::string typeName;  // as the console shows it ("string", "bool")
  std::string help;
};

// A console command; `aliases` is split at every ",". Without a parameter `run` runs it;
// with one, `runWith` gets the argument's text and `run`, when set, runs it when it is
// typed without an argument (else the argument is required).
struct ConsoleCommand {
  std::string name;
  std::string aliases;
  std::string help;
  std::function<void()> run;
  bool onlyInDevBuild = false;
  std::optional<ConsoleParameter> parameter = std::nullopt;
  std::function<void(const std::string&)> runWith = nullptr;
};

// The developer console, as the bridge and the script API use it.
class IDevConsole {
 public:
  virtual ~IDevConsole() = default;
  virtual void Enable() = 0;
  virtual void Open() = 0;
  // False when the console refuses it (a taken name, a development-only command).
  virtual bool AddCommand(const ConsoleCommand& command) = 0;
  // Removes the command of that name or alias; false when the console refuses it.
  virtual bool RemoveCommand(const std::string& name) = 0;
};

// The diagnostics' analytics recorder, as the subsystems that end a game session reach it.
class IAnalyticsRecorder {
 public:
  virtual ~IAnalyticsRecorder() = default;
  // Forgets the buffered error reports and the stored start-up configuration.
  virtual void Reset() = 0;
};

struct BridgeHooks {
  static inline IDevConsole* console = nullptr;
  static inline IAnalyticsRecorder* analytics = nullptr;
  // The commands the subsystems offer; the console gets them when the script host's helper
  // is enabled.
  static std::vector<ConsoleCommand>& ConsoleCommands() {
    static std::vector<ConsoleCommand> commands;
    return commands;
  }
  // Adds a command once: a second registration under the same name is ignored.
  static void AddConsoleCommand(ConsoleCommand command) {
    for (const ConsoleCommand& c : ConsoleCommands())
      if (c.name == command.name) return;
    ConsoleCommands().push_back(std::move(command));
  }
};

}  // namespace corvend::bridge
