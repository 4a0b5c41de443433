#pragma once

// The developer console's static facade and its command registry. The window itself is
// DevConsoleComponent; the facade forwards to the one console, made at start-up (or on
// first use).

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "devconsole/command.h"
#include "devconsole/dev_console_component.h"
#include "platform/engine/event.h"
#include "platform/engine/routine.h"

namespace corvend::devconsole {

class DevConsole {
 public:
  // Throws std::invalid_argument naming "command" for a null command; false when the
  // command is development-only outside a debug build, its fixed name is empty or taken,
  // or one of its aliases is already some command's alias.
  static bool AddCommand(std::shared_ptr<Command> command, bool onlyInDevBuild = false) {
    if (!command) throw std::invalid_argument("command");
    return console()->AddCommand(std::move(command), onlyInDevBuild, true);
  }
  // False for the console's permanent commands; true when nothing has the name.
  static bool RemoveCommand(std::string_view name) {
    if (name.empty()) throw std::invalid_argument("name");
    return console()->RemoveCommand(name);
  }
  // Runs a whole typed line; false, with an error line in the console, when it fails.
  static bool RunCommand(std::string_view input) {
    if (input.empty()) throw std::invalid_argument("input");
    return console()->RunCommand(input);
  }
  // The command of that lower-cased name, else the first whose aliases hold it.
  static std::shared_ptr<Command> GetCommand(std::string_view name) {
    if (name.empty()) throw std::invalid_argument("name");
    return console()->GetCommand(name);
  }
  static bool GetCommand(std::string_view name, std::shared_ptr<Command>& command) {
    if (name.empty()) throw std::invalid_argument("name");
    return console()->GetCommand(name, command);
  }
  static const std::vector<std::shared_ptr<Command>>& Commands() { return console()->Commands(); }
  template <class T>
  static bool AddParameterType(std::function<T(const std::string&)> parseFunc) {
    if (!parseFunc) throw std::invalid_argument("parseFunc");
    return console()->AddParameterType(
        typeid(T), [f = std::move(parseFunc)](const std::string& s) { return std::any(f(s)); });
  }
  static std::string GetFriendlyName(const ParamType& type) { return type.friendlyName; }

  // The client's game loader clears both logs on each server connection while this is set.
  static inline std::atomic<bool> clearConsoleOnServerConnect = true;

  // Key bindings and the toggle key.
  static bool IsKeyBindingsEnabled() { return console()->_isKeyBindingsEnabled; }
  static void SetKeyBindingsEnabled(bool enabled) { console()->_isKeyBindingsEnabled = enabled; }
  static std::optional<engine::Key> ToggleKey() { return console()->_consoleToggleKey; }
  static void SetToggleKey(std::optional<engine::Key> key) { console()->_consoleToggleKey = key; }
  static void DisableToggleKey() { console()->_consoleToggleKey.reset(); }

  // A stat computed by `func`; a hidden start when `startEnabled` is false.
  static void SetTrackedStat(std::string_view name, std::function<std::any()> func, bool startEnabled = true);
  static bool RemoveTrackedStat(std::string_view name);

  // The one console; made with its window when missing.
  static DevConsoleComponent* console();
  static void SetConsole(DevConsoleComponent* c) { console_ = c; }
  // The console when one exists, without making it.
  static DevConsoleComponent* ExistingConsole();
  // Start-up hook (before the first scene loads): makes the console.
  static void Init();
  // The fps counter's last values while its box is on, else -1.
  static int32_t AverageFps() { return console()->AverageFps(); }
  static float AverageMs() { return console()->AverageMs(); }
  // Writes the console's preferences to "devconsole.dat" (when a console exists).
  static void SavePreferences() {
    if (DevConsoleComponent* c = ExistingConsole()) c->SavePreferences();
  }
  // The console only runs in a client process; the program sets the test.
  static inline bool (*IsClientProcess)() = [] { return true; };

  static void EnableConsole() { console()->Enable(); }
  static void DisableConsole() { console()->Disable(); }
  static void OpenConsole() { console()->Open(); }
  static void CloseConsole() { console()->Close(); }
  static void ClearConsole() { console()->ClearConsole(); }
  // Work spread over frames on the console's object.
  static engine::RoutineHandle InvokeRoutine(engine::Routine routine);
  // Runs `action` once `delay` seconds of game time have passed.
  static engine::RoutineHandle InvokeDelayed(std::function<void()> action, float delay);
  static void ClearActiveConsoleContext() { console()->ClearConsole(console()->activeContext); }
  static bool IsEnabled() { return console_ != nullptr && console_->ConsoleIsEnabled; }
  static void SetIsEnabled(bool enabled) { enabled ? EnableConsole() : DisableConsole(); }
  static bool IsOpen() { return console_ != nullptr && console_->ConsoleIsShowing; }
  static void SetIsOpen(bool open) { open ? OpenConsole() : CloseConsole(); }
  static bool IsOpenAndFocused() { return IsOpen() && console_->IsFocused(); }
  static void Log(std::string_view text, LogContext context = LogContext::Client, bool prepend = false) {
    console()->Log(text, context, prepend);
  }
  // The message in the colour's tag, "#" and eight hexadecimal digits RRGGBBAA.
  static void Log(std::string_view message, engine::Color colour, LogContext context, bool prepend = false) {
    const engine::Color32 c = colour;
    console()->Log(fmt::format("<color=#{:02X}{:02X}{:02X}{:02X}>{}</color>", c.r, c.g, c.b, c.a, message), context,
                   prepend);
  }
  static void LogError(std::string_view m, LogContext c = LogContext::Client, bool prepend = false) {
    console()->LogError(m, c, prepend);
  }
  static void LogWarning(std::string_view m, LogContext c = LogContext::Client, bool prepend = false) {
    console()->LogWarning(m, c, prepend);
  }
  static void LogSuccess(std::string_view m, LogContext c = LogContext::Client) { console()->LogSuccess(m, c); }
  static void LogSeperator(std::string_view m = {}) { console()->LogSeperator(m); }
  static void LogVariable(std::string_view name, std::string_view value, std::string_view suffix = {}) {
    console()->LogVariable(name, value, suffix);
  }
  static void LogException(const std::exception& e, LogContext c = LogContext::Client, bool prepend = false) {
    console()->LogException(e, c, prepend);
  }
  static void LogCollection(const std::vector<std::string>& items, std::string_view prefix = {},
                            std::string_view suffix = {}) {
    console()->LogCollection(items, prefix, suffix);
  }
  // Each item's text from `text` (its own text form where `text` is missing or gives none).
  template <class T>
  static void LogCollection(const std::vector<T>& items, std::function<std::optional<std::string>(const T&)> text,
                            std::string_view prefix = {}, std::string_view suffix = {}) {
    std::vector<std::string> lines;
    lines.reserve(items.size());
    for (const T& item : items) {
      std::optional<std::string> t = text ? text(item) : std::nullopt;
      if (!t) {
        if constexpr (std::is_convertible_v<const T&, std::string_view>)
          t = std::string(std::string_view(item));
        else
          t = fmt::format("{}", item);
      }
      lines.push_back(std::move(*t));
    }
    console()->LogCollection(lines, prefix, suffix);
  }
  static void LogCommand() { console()->LogCommand(); }
  static void LogCommand(std::string_view name) { console()->LogCommand(name); }

  static engine::SharedEvent<>& OnConsoleEnabled() { return onConsoleEnabled_; }
  static engine::SharedEvent<>& OnConsoleDisabled() { return onConsoleDisabled_; }
  static engine::SharedEvent<bool>& OnConsoleOpened() { return onConsoleOpened_; }
  static engine::SharedEvent<bool>& OnConsoleClosed() { return onConsoleClosed_; }
  static engine::SharedEvent<>& OnConsoleFocused() { return onConsoleFocused_; }
  static engine::SharedEvent<>& OnConsoleFocusLost() { return onConsoleFocusLost_; }

  // Destroys the console and forgets commands and subscribers (process reset and tests).
  static void Reset();

 private:
  static inline DevConsoleComponent* console_ = nullptr;
  static inline engine::SharedEvent<> onConsoleEnabled_;
  static inline engine::SharedEvent<> onConsoleDisabled_;
  static inline engine::SharedEvent<bool> onConsoleOpened_;
  static inline engine::SharedEvent<bool> onConsoleClosed_;
  static inline engine::SharedEvent<> onConsoleFocused_;
  static inline engine::SharedEvent<> onConsoleFocusLost_;
};

}  // namespace corvend::devconsole
