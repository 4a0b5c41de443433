/*
 * Adapts the developer console and the analytics recorder to the bridge's interfaces and publishes
 * both through static slots. A command crosses the bridge as a plain description; the console
 * parses any argument, and the command's callback gets it back as text. Registration fills the
 * slots first, then installs the script console and the diagnostics types.
 */
#include "devconsole/devconsole_registration.h"

#include "bridge/bridge_hooks.h"
#include "devconsole/analytics_recorder.h"
#include "devconsole/dev_console.h"
#include "devconsole/script_console.h"

namespace corvend::devconsole {

namespace {

class ConsoleService final : public bridge::IDevConsole {
 public:
  void Enable() override { DevConsole::EnableConsole(); }
  void Open() override { DevConsole::OpenConsole(); }
  bool AddCommand(const bridge::ConsoleCommand& c) override {
    std::shared_ptr<Command> command;
    if (!c.parameter) {
      command = Command::Create(c.name, c.aliases, c.help, c.run);
    } else if (c.parameter->typeName == "bool") {
      // Parsed as the console parses a bool, handed on as its text.
      command = Command::Create<bool>(
          c.name, c.aliases, c.help, {Parameter::Create(c.parameter->name, c.parameter->help)},
          [runWith = c.runWith](bool value) {
            // A description may carry no runWith; calling an empty std::function would throw, so
            // the argument is then ignored.
            if (runWith) runWith(value ? "true" : "false");
          },
          c.run);
    } else {
      command = Command::Create<std::string>(
          c.name, c.aliases, c.help, {Parameter::Create(c.parameter->name, c.parameter->help)},
          [runWith = c.runWith](const std::string& value) {
            if (runWith) runWith(value);
          },
          c.run);
    }
    return DevConsole::AddCommand(std::move(command), c.onlyInDevBuild);
  }
  // Never makes a console (removals come while scenes are torn down): one that is gone
  // holds no commands.
  bool RemoveCommand(const std::string& name) override {
    if (name.empty()) return false;
    DevConsoleComponent* console = DevConsole::ExistingConsole();
    // With no console the removal counts as done and returns true; only an empty name or the
    // console's own refusal gives false.
    return console == nullptr || console->RemoveCommand(name);
  }
};

class AnalyticsService final : public bridge::IAnalyticsRecorder {
 public:
  void Reset() override { AnalyticsRecorder::Reset(); }
};

}  // namespace

void RegisterDevConsole() {
  // Static, because the bridge keeps a bare pointer; a repeated call stores the same address
  // again.
  static ConsoleService service;
  bridge::BridgeHooks::console = &service;
  static AnalyticsService analytics;
  bridge::BridgeHooks::analytics = &analytics;
  ScriptConsole::Install();
  RegisterDiagnosticsTypes();
}

}  // namespace corvend::devconsole
