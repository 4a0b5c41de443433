#pragma once

// The developer console's static facade and its command registry. The window itself is
// DevConsoleComponent; the facade forwards to the one console, made at start-up (or on
// first use).

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "devconsole/command.h"
#include "devconsole/dev_console_component.h"
#include "platform/engine/event.h"

namespace corvend::devconsole {

class DevConsole {
 public:
  // Throws std::invalid_argument naming "command" for a null command; false when the
  // command is development-only outside a debug build, its fixed name is empty or taken,
  // or one of its aliases is already some command's alias.
  static bool AddCommand(std::shared_ptr<Command> command, bool onlyInDevBuild = false);
  // The command of that lower-cased name, else the first whose aliases hold it.
  static std::shared_ptr<Command> GetCommand(std::string_view name);
  static const std::vector<std::shared_ptr<Command>>& Commands() { return commands_; }

  // Runs a typed line: the first word names the command, the rest are its arguments (as
  // text). False, with the reason, when no command matches or the count is wrong.
  static bool RunCommand(std::string_view line, std::string& error);

  // The one console; made with its window when missing.
  static DevConsoleComponent* console();
  static void SetConsole(DevConsoleComponent* c) { console_ = c; }
  // Start-up hook (before the first scene loads): makes the console.
  static void Init();
  // The console only runs in a client process; the program sets the test.
  static inline bool (*IsClientProcess)() = [] { return true; };

  static void EnableConsole() { console()->Enable(); }
  static void DisableConsole() { console()->Disable(); }
  static void OpenConsole() { console()->Open(); }
  static void CloseConsole() { console()->Close(); }
  static void ClearConsole() { console()->ClearConsole(); }
  static bool IsEnabled() { return console_ != nullptr && console_->ConsoleIsEnabled; }
  static bool IsOpen() { return console_ != nullptr && console_->ConsoleIsShowing; }
  static bool IsOpenAndFocused() { return IsOpen() && console_->IsFocused(); }
  static void Log(std::string_view text, LogContext context = LogContext::Client, bool prepend = false) {
    console()->Log(text, context, prepend);
  }

  static engine::Event<>& OnConsoleEnabled() { return onConsoleEnabled_; }
  static engine::Event<>& OnConsoleDisabled() { return onConsoleDisabled_; }
  static engine::Event<bool>& OnConsoleOpened() { return onConsoleOpened_; }
  static engine::Event<bool>& OnConsoleClosed() { return onConsoleClosed_; }
  static engine::Event<>& OnConsoleFocused() { return onConsoleFocused_; }
  static engine::Event<>& OnConsoleFocusLost() { return onConsoleFocusLost_; }

  // Destroys the console and forgets commands and subscribers (process reset and tests).
  static void Reset();

 private:
  static inline std::vector<std::shared_ptr<Command>> commands_;
  static inline DevConsoleComponent* console_ = nullptr;
  static inline engine::Event<> onConsoleEnabled_;
  static inline engine::Event<> onConsoleDisabled_;
  static inline engine::Event<bool> onConsoleOpened_;
  static inline engine::Event<bool> onConsoleClosed_;
  static inline engine::Event<> onConsoleFocused_;
  static inline engine::Event<> onConsoleFocusLost_;
};

}  // namespace corvend::devconsole
