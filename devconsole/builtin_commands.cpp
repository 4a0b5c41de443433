// The console's own commands, added when the console is made, in the order suggestions
// list them.

#include <algorithm>

#include "devconsole/dev_console.h"
#include "devconsole/dev_console_component.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene_object.h"

namespace corvend::devconsole {

namespace {

const char* TrueFalse(bool b) { return b ? "True" : "False"; }
const char* EnabledDisabled(bool b) { return b ? "Enabled" : "Disabled"; }

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : std::string(sep)) + items[i];
  return out;
}

std::string KeyName(engine::Key key) {
  return object::TypeOf<engine::Key>().EnumName(static_cast<std::int64_t>(key));
}

}  // namespace

void DevConsoleComponent::HelpCommand(const std::string& name) {
  std::shared_ptr<Command> c = GetCommand(name);
  if (!c) {
    LogError("Unknown command name specified: \"" + name + "\". Use <b>commands</b> for a list of all commands.");
    return;
  }
  LogSeperator(c->Name);
  if (!c->HelpText.empty()) Log(c->HelpText + ".");
  if (!c->Aliases.empty() && !c->Aliases[0].empty()) {
    std::vector<std::string> aliases;
    for (const std::string& a : c->Aliases) aliases.push_back("<i>" + a + "</i>");
    Log("Aliases: " + Join(aliases, ", ") + ".");
  }
  if (!c->Parameters.empty()) Log("Syntax: " + c->ToFormattedString() + ".");
  for (const Parameter& p : c->Parameters)
    if (!p.HelpText.empty()) Log(" <b>" + p.Name + "</b>: " + p.HelpText + ".");
  LogSeperator();
}

void DevConsoleComponent::InitBuiltInCommands() {
  auto add = [this](std::shared_ptr<Command> c) { AddCommand(std::move(c), false, false); };
  using P = Parameter;
  using OptBool = std::optional<bool>;

  add(Command::Create("devconsole", "", "Display instructions on how to use the developer console", [this] {
    LogSeperator("Corvend Console");
    Log("Use <b>commands</b> to display a list of available commands.");
    const auto help = GetCommand("help");
    Log("Use " + (help ? help->ToFormattedString() : std::string("<b>help</b>")) +
        " to display information about a specific command.");
    Log("Use UP / DOWN to cycle through command history or suggested commands.");
    Log("Use TAB to autocomplete a suggested command.\n");
    LogSeperator();
  }));
  add(Command::Create<std::string>("print", "echo", "Display a message in the developer console",
                                   {P::Create("message", "Message to display")},
                                   [this](const std::string& message) { Log(message); }));
  add(Command::Create("clear", "", "Clear the developer console", [this] { ClearConsole(); }));
  add(Command::Create("reset", "", "Reset the position and size of the developer console",
                      [this] { ResetConsole(); }));
  add(Command::Create("closeconsole", "hideconsole", "Close the developer console window", [this] { Close(); }));
  add(Command::Create<std::string>(
      "help", "info", "Display information about a specified command",
      {P::Create("commandName", "Name of the command to get information about")},
      [this](const std::string& name) { HelpCommand(name); },
      [this] {
        std::string previous = _previousCommand;
        const bool blank = previous.find_first_not_of(" \t\r\n") == std::string::npos;
        std::string lower = previous;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        RunCommand(blank || lower == "help" ? "help help" : "help " + previous);
      }));
  add(Command::Create("enable", "", "Enables console logging. Console logging may cause lag.", [this] {
    loggingEnabled = true;
    Log("<color=green>Console logging has been enabled.</color> Disable by typing \"disable\"");
  }));
  add(Command::Create("disable", "", "Disables console logging", [this] {
    loggingEnabled = false;
    Log("<color=red>Console logging has been disabled.</color>");
  }));
  add(Command::Create("commands", "", "Display a sorted list of all available commands", [this] {
    std::vector<std::string> names;
    for (const auto& c : _commands) names.push_back(c->Name);
    std::sort(names.begin(), names.end());
    LogSeperator("Commands");
    Log(Join(names, ", "));
    LogSeperator();
  }));
  add(Command::Create("customcommands", "", "Display a sorted list of all available custom commands", [this] {
    std::vector<std::string> names;
    for (const auto& c : _commands)
      if (c->IsCustomCommand) names.push_back(c->Name);
    if (names.empty()) {
      Log("There are no custom commands defined.");
      return;
    }
    std::sort(names.begin(), names.end());
    LogSeperator("Custom commands");
    Log(Join(names, ", "));
    LogSeperator();
  }));
  add(Command::Create("consoleversion", "", "Display the developer console version",
                      [this] { Log("Developer console version: 1.0.5."); }));

  add(Command::Create<engine::Key, std::string>(
      "bind", "addbind", "Add a key binding for a command",
      {P::Create("Key", "Key to bind the command to"),
       P::Create("Command", "Command to execute when the key bind is pressed")},
      [this](engine::Key key, const std::string& line) {
        if (_consoleKeyBindings.contains(key)) {
          const auto unbind = GetCommand("unbind");
          LogError("A key binding already exists for <i>" + KeyName(key) + "</i>. Use " +
                   (unbind ? unbind->ToFormattedString() : std::string("unbind")) + " to remove the key binding.");
          return;
        }
        _consoleKeyBindings.emplace(key, line);
        LogSuccess("Successfully added a key binding for <i>" + KeyName(key) + "</i>.");
      }));
  add(Command::Create<engine::Key>("unbind", "removebind", "Remove a key binding",
                                   {P::Create("Key", "Key binding to remove")}, [this](engine::Key key) {
                                     if (_consoleKeyBindings.erase(key) == 0) {
                                       LogError("A key binding doesn't exist for <i>" + KeyName(key) + "</i>.");
                                       return;
                                     }
                                     LogSuccess("Successfully removed a key binding for <i>" + KeyName(key) +
                                                "</i>.");
                                   }));
  add(Command::Create("binds", "", "List all the key bindings", [this] {
    if (_consoleKeyBindings.empty()) {
      const auto bind = GetCommand("bind");
      Log("There are no key bindings. Use " + (bind ? bind->GetFormattedName() : std::string("bind")) +
          " to add a key binding.");
      return;
    }
    std::vector<std::string> lines;
    for (const auto& [key, line] : _consoleKeyBindings) lines.push_back("<i>" + KeyName(key) + "</i>: \"" + line + "\"");
    LogSeperator("Key bindings (" + std::to_string(_consoleKeyBindings.size()) + ")");
    Log(Join(lines, "\n"));
    LogSeperator();
  }));
  add(Command::Create<bool>(
      "serverlogclear", "", "Clears the console when connecting to a new server.",
      {P::Create("enabled", "True if the server console should be cleared when connecting to a new server.")},
      [](bool enabled) { DevConsole::clearConsoleOnServerConnect = enabled; },
      [] { engine::Debug::Log(std::string("serverlogclear: ") + TrueFalse(DevConsole::clearConsoleOnServerConnect)); }));

  // Which engine log entries show: error = 0, warning = 2, log = 3, exception = 4.
  struct LogFlag {
    const char* name;
    size_t level;
    const char* what;
    const char* label;
  };
  for (const LogFlag& f : {LogFlag{"log_logs", 3, "logs", "Log engine logs"},
                           LogFlag{"log_errors", 0, "errors", "Log engine errors"},
                           LogFlag{"log_exceptions", 4, "exceptions", "Log engine exceptions"},
                           LogFlag{"log_warnings", 2, "warnings", "Log engine warnings"}}) {
    const std::string what = f.what;
    std::atomic<bool>& flag = displayLevels[f.level];
    const std::string label = f.label;
    add(Command::Create<OptBool>(
        f.name, "", "Query, enable or disable displaying engine " + what + " in the developer console",
        {P::Create("enabled", "Whether engine " + what +
                                  " should be displayed in the developer console (use \"NULL\" to toggle)")},
        [this, &flag, what](OptBool enabled) {
          const bool value = enabled.value_or(!flag.load());
          flag = value;
          LogSuccess(std::string(EnabledDisabled(value)) + " displaying engine " + what + " in the developer console.");
        },
        [this, &flag, label] { LogVariable(label, TrueFalse(flag.load())); }));
  }
}

}  // namespace corvend::devconsole
