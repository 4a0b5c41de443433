#pragma once

// The developer console's window: a canvas shown only while the console is open, the
// command input line, and the log tabs whose lines the engine's log feeds. Lines are
// queued (from any thread) and turned into log fields late in the frame, a few per frame,
// only for the tab on screen.

#include <array>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/component.h"
#include "platform/engine/debug.h"
#include "platform/engine/event.h"

namespace corvend::engine {
class Canvas;
class InputField;
class RectTransform;
class SceneObject;
class Text;
}  // namespace corvend::engine

namespace corvend::devconsole {

enum class LogContext : int32_t { Client = 0, Server = 1, Memory = 2 };

class DevConsoleComponent final : public engine::Behaviour {
  CORVEND_OBJECT(DevConsoleComponent)

 public:
  static constexpr std::string_view kObjectName = "DevConsoleInstance";
  static constexpr std::string_view kErrorColour = "#E99497";
  static constexpr std::string_view kWarningColour = "#DEBF1F";
  static constexpr std::string_view kSuccessColour = "#B3E283";
  static constexpr size_t kMaxQueuedLines = 100;
  static constexpr size_t kMaxFields = 120;
  static constexpr size_t kLinesPerFlush = 5;

  // Builds the window on a new object that survives scene loads and initialises it:
  // closed, both logs cleared, enabled in debug builds only.
  static DevConsoleComponent* CreateWindow();

  void Enable();
  void Disable();
  void Open();
  void Close();
  void Toggle();

  // One engine log line (any thread): formatted by level and queued for `context`.
  void OnLogMessageReceived(std::string_view logString, std::string_view stackTrace, engine::LogType type,
                            LogContext context = LogContext::Client, std::string_view time = {},
                            bool prepend = false);
  // Queues a line as it is (rich text allowed).
  void Log(std::string_view text, LogContext context = LogContext::Client, bool prepend = false);
  void ClearConsole();
  void ClearConsole(LogContext context);
  void SetActiveContext(LogContext context);
  // Runs the typed line as a command; the line is emptied in every case.
  void SubmitInput(const std::string& line);

  bool ConsoleIsEnabled = false;
  bool ConsoleIsShowing = false;
  bool loggingEnabled = true;
  bool firstOpen = true;
  LogContext activeContext = LogContext::Client;
  std::array<bool, 5> displayLevels{true, true, true, true, true};  // by engine log level

  engine::Canvas* canvas = nullptr;
  engine::InputField* inputField = nullptr;
  engine::RectTransform* clientLogContent = nullptr;
  engine::RectTransform* serverLogContent = nullptr;

  // The texts of a tab's log fields, oldest first, and its lines not yet shown.
  std::vector<std::string> FieldTexts(LogContext context) const;
  std::vector<std::string> QueuedLines(LogContext context) const;
  bool IsFocused() const;

  // The rich-text clean-up a line goes through on its way into a field.
  static std::string ProcessLogText(std::string text);

 protected:
  void Update() override;
  void LateUpdate() override;
  void OnDestroy() override;

 private:
  struct Tab {
    std::deque<std::string> queue;
    std::vector<engine::Text*> fields;
  };
  Tab* TabOf(LogContext context);
  const Tab* TabOf(LogContext context) const;
  engine::RectTransform* ContentOf(LogContext context) const;
  void AddField(LogContext context, const std::string& text);
  void ClearFields(LogContext context);
  void Flush();

  bool init_ = false;
  bool focusRequested_ = false;
  bool oldFocus_ = false;
  bool hooksRegistered_ = false;
  engine::EventToken logToken_ = 0;
  engine::EventToken sceneToken_ = 0;
  mutable std::mutex queueMutex_;
  std::array<Tab, 2> tabs_;
};

}  // namespace corvend::devconsole
