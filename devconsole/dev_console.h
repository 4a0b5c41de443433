#pragma once

// The developer console's static facade and its command registry. The console window
// (canvas, input field, log tabs on screen) is not built yet: enabling hooks the engine
// log into the Client tab's lines, opening marks the console shown and raises its event.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "devconsole/command.h"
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

  static void EnableConsole();
  static void DisableConsole();
  static void OpenConsole();
  static void CloseConsole();
  static bool IsEnabled() { return enabled_; }
  static bool IsOpen() { return open_; }

  static engine::Event<>& OnConsoleEnabled() { return onConsoleEnabled_; }
  static engine::Event<>& OnConsoleOpened() { return onConsoleOpened_; }

  // Lines of the log tabs, oldest first.
  static const std::vector<std::string>& ClientLog() { return clientLog_; }
  static const std::vector<std::string>& ServerLog() { return serverLog_; }
  static void AddServerLogLine(std::string line) { serverLog_.push_back(std::move(line)); }

  // Forgets commands, logs and state (process reset and tests).
  static void Reset();

 private:
  static inline std::vector<std::shared_ptr<Command>> commands_;
  static inline std::vector<std::string> clientLog_;
  static inline std::vector<std::string> serverLog_;
  static inline bool enabled_ = false;
  static inline bool open_ = false;
  static inline bool openedBefore_ = false;
  static inline engine::EventToken logToken_ = 0;
  static inline engine::Event<> onConsoleEnabled_;
  static inline engine::Event<> onConsoleOpened_;
};

}  // namespace corvend::devconsole
