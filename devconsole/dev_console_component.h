#pragma once

// The developer console's window: a canvas shown only while the console is open, the
// command input line, and the log tabs whose lines the engine's log feeds. Lines are
// queued (from any thread) and turned into log fields late in the frame, a few per frame,
// only for the tab on screen.

#include <algorithm>
#include <any>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "devconsole/command.h"
#include "platform/engine/input/key.h"

#include "platform/engine/component.h"
#include "platform/engine/debug.h"
#include "platform/engine/event.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/immediate_gui.h"
#include "platform/engine/ui/linked.h"
#include "platform/engine/vector.h"
#include "platform/engine/color.h"

namespace corvend::engine {
class Canvas;
class Image;
class InputField;
class PointerEventData;
class RectTransform;
class SceneObject;
class ScrollRect;
class Text;
}  // namespace corvend::engine

namespace corvend::devconsole {

enum class LogContext : int32_t { Client = 0, Server = 1, Memory = 2 };

class MemoryDevConsole;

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
  static constexpr float MinConsoleWidth = 650, MaxConsoleWidth = 1600;
  static constexpr float MinConsoleHeight = 200, MaxConsoleHeight = 900;
  static constexpr float MinLogTextSize = 14, MaxLogTextSize = 35;
  static constexpr std::string_view kProfilesFolder = "ClientProfiles";
  static constexpr std::string_view ClearLogText = "";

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
  // Queues one of the console's own lines as it is (rich text allowed).
  void Log(std::string_view text, LogContext context = LogContext::Client, bool prepend = false);
  // Where the console's own lines also go (headless runs print them); none by default.
  static inline std::function<void(std::string_view)> echo;
  void ClearConsole();
  void ClearConsole(LogContext context);
  void SetActiveContext(LogContext context);
  // Runs the typed line as a command; the line is emptied in every case.
  void SubmitInput(const std::string& line);

  // The command registry (in the order commands were added).
  bool AddCommand(std::shared_ptr<Command> command, bool onlyInDevBuild, bool isCustomCommand);
  bool RemoveCommand(std::string_view name);
  // Takes out exactly this command object (whatever its name), permanent names aside; false
  // when it is not registered.
  bool DropCommand(const std::shared_ptr<Command>& command);
  std::shared_ptr<Command> GetCommand(std::string_view name) const;
  bool GetCommand(std::string_view name, std::shared_ptr<Command>& command) const;
  // Splits, converts and runs one line; every failure is an error line in the Client log.
  bool RunCommand(std::string_view rawInput);
  const std::vector<std::shared_ptr<Command>>& Commands() const { return _commands; }
  static constexpr std::array<std::string_view, 9> kPermanentCommands{
      "devconsole", "commands", "help", "print", "clear", "reset", "bind", "unbind", "binds"};

  // Tokens of a line: split at single spaces, double-quoted runs joined.
  static std::vector<std::string> GetInput(std::string_view rawInput);
  // At most one token more than `parameterCount`: the surplus joins the last one.
  static std::vector<std::string> ConvertInput(const std::vector<std::string>& input, size_t parameterCount);

  // One argument token as a value of `type` (empty for none); throws when it does not convert.
  std::any ParseParameter(const std::string& input, const ParamType& type) const;
  using ParseFunc = std::function<std::any(const std::string&)>;
  bool AddParameterType(std::type_index type, ParseFunc parser);

  // History and suggestions.
  void AddToCommandHistory(std::string_view name, std::string_view rawInput);
  void CycleCommandHistory(int direction);
  void CycleCommandSuggestions(int direction);
  void AutoComplete();
  void RefreshCommandSuggestions();
  void RefreshCommandParameterSuggestions();
  std::vector<std::string> GetCommandSuggestions(std::string_view text,
                                                 std::vector<std::shared_ptr<Command>>& commands) const;
  void OnInputValueChanged(const std::string& text);
  char32_t OnValidateInput(const std::string& text, int charIndex, char32_t addedChar);
  const std::vector<std::string>& CommandHistory() const { return _commandHistory; }
  int CommandHistoryIndex() const { return _commandHistoryIndex; }
  const std::string& PreviousCommand() const { return _previousCommand; }
  std::string SuggestionText() const;
  std::string InputText() const;
  void SetInputText(std::string text);
  int InputCaretPosition() const;

  // Key bindings: a bound key runs its line once per press while the console allows it.
  std::map<engine::Key, std::string> _consoleKeyBindings;
  bool _isKeyBindingsEnabled = true;
  // The key that opens and closes the console; none when disabled.
  std::optional<engine::Key> _consoleToggleKey = engine::Key::F1;
  // Tracked stats: an expression (no evaluator here) or a function a subsystem gave.
  struct Stat {
    std::string expression;
    std::function<std::any()> func;
    std::string typeName;  // of a declared static value; empty for a function stat
    bool IsEvaluated() const { return !func; }
    std::string ToString() const {
      return IsEvaluated() ? expression : typeName.empty() ? "Cannot be viewed" : typeName;
    }
    std::string Desc() const { return IsEvaluated() ? "Evaluated" : typeName.empty() ? "Lambda" : "Reflected"; }
  };
  static constexpr std::string_view kNoEvaluator = "Expression evaluation is not supported on this platform.";
  static constexpr int StatDefaultFontSize = 18;
  std::map<std::string, Stat> _stats;
  std::vector<std::string> _hiddenStats;
  bool _isDisplayingStats = true;
  bool _isDisplayingFps = false;
  int _statFontSize = StatDefaultFontSize;
  // Names of the expression evaluator's namespaces (kept for the stored preferences).
  static inline const std::vector<std::string> kDefaultIncludedUsings{"System", "System.Linq", "Corvend",
                                                                      "Corvend.Engine", "Corvend.Engine.UI"};
  std::vector<std::string> _includedUsings = kDefaultIncludedUsings;
  // Function and member stats shown even when declared hidden; read once at creation.
  std::vector<std::string> _persistStats;

  // The fps counter: a smoothed frame time, turned into fps and a colour every 0.25 s of game time.
  static constexpr float kFpsSmoothing = 0.1f;
  static constexpr float kFpsInterval = 0.25f;
  static constexpr engine::Color kFpsGreen{0, 1, 0, 1};
  static constexpr engine::Color kFpsRed{1, 0, 0, 1};
  static constexpr engine::Color kFpsYellow{1, 0.92156863f, 0.015686275f, 1};
  static constexpr engine::Color kFpsWhite{1, 1, 1, 1};
  float _fpsDeltaTime = 0;
  int32_t _fps = 0;
  float _fpsMs = 0;
  float _fpsElapsed = 0;
  engine::Color _fpsTextColour = kFpsWhite;
  // The colour of `fps` against a target frame rate (-1: none).
  static engine::Color FpsColour(int32_t fps, int target);
  int32_t AverageFps() const { return _isDisplayingFps ? _fps : -1; }
  float AverageMs() const { return _isDisplayingFps ? _fpsMs : -1.0f; }

  // The overlay: an fps box and one box per shown stat, drawn by the immediate-mode pass.
  static constexpr std::string_view kStatError = "ERROR";
  static constexpr float kStatRefreshInterval = 0.1f;
  std::optional<engine::GUIStyle> _fpsStyle;
  engine::Vector2 _fpsLabelSize;
  std::optional<engine::GUIStyle> _statStyle;
  // Last values of expression stats (none: the stat gave no value).
  std::map<std::string, std::optional<std::string>> _cachedStats;
  float _statUpdateTime = 0;
  void OnGUIPass();
  // A stat's value as text; none for no value, "ERROR" when it throws.
  static std::optional<std::string> ComputeStat(const Stat& stat);
  static std::string StatValueText(const std::any& value);

  // Preferences: read from the store once at creation (the store is then emptied), written
  // into it and saved at application quit.
  void LoadPreferences();
  void SavePreferences();

  // Logging operations of the facade, each one queued line.
  void LogError(std::string_view message, LogContext context = LogContext::Client, bool prepend = false);
  void LogWarning(std::string_view message, LogContext context = LogContext::Client, bool prepend = false);
  void LogSuccess(std::string_view message, LogContext context = LogContext::Client);
  void LogSeperator(std::string_view message = {}, LogContext context = LogContext::Client);
  void LogVariable(std::string_view name, std::string_view value, std::string_view suffix = {});
  void LogException(const std::exception& e, LogContext context = LogContext::Client, bool prepend = false);
  void LogCollection(const std::vector<std::string>& items, std::string_view prefix = {},
                     std::string_view suffix = {});
  void LogCommand();
  void LogCommand(std::string_view name);

  std::atomic<bool> ConsoleIsEnabled = false;
  std::atomic<bool> ConsoleIsShowing = false;
  // Read by the log capture on any thread.
  std::atomic<bool> loggingEnabled = true;
  bool firstOpen = true;
  LogContext activeContext = LogContext::Client;
  std::array<std::atomic<bool>, 5> displayLevels{true, true, true, true, true};  // by engine log level

  // The window's parts (built in code by CreateWindow).
  engine::Canvas* canvas = nullptr;
  engine::InputField* inputField = nullptr;
  engine::Text* suggestionText = nullptr;
  engine::RectTransform* clientLogContentTransform = nullptr;
  engine::RectTransform* serverLogContentTransform = nullptr;
  engine::ScrollRect* clientLogScrollView = nullptr;
  engine::ScrollRect* serverLogScrollView = nullptr;
  // The movable, resizable window; its pivot is its top-left corner, the one opposite the
  // resize handle.
  engine::RectTransform* _dynamicTransform = nullptr;
  engine::Image* _resizeButtonImage = nullptr;
  engine::SceneObject* clientTabButton = nullptr;
  engine::SceneObject* serverTabButton = nullptr;
  engine::SceneObject* memoryTabButton = nullptr;
  engine::Color backgroundColorActive{0.22f, 0.22f, 0.24f, 1};
  engine::Color backgroundColorInactive{0.12f, 0.12f, 0.13f, 1};
  engine::Color textColorActive{1, 1, 1, 1};
  engine::Color textColorInactive{0.6f, 0.6f, 0.6f, 1};
  engine::SceneObject* tabClient = nullptr;
  engine::SceneObject* tabServer = nullptr;
  engine::SceneObject* tabMemory = nullptr;
  MemoryDevConsole* memoryConsole = nullptr;  // on tabMemory
  engine::SceneObject* bottom = nullptr;
  engine::Color _resizeButtonHoverColour{0.7f, 0.85f, 1, 1};

  // The texts of a tab's log fields, oldest first, and its lines not yet shown.
  std::vector<std::string> FieldTexts(LogContext context) const;
  std::vector<std::string> QueuedLines(LogContext context) const;
  bool IsFocused() const;

  // Text size of log fields made from now on.
  float LogTextSize() const { return _logFieldTextSize; }
  void SetLogTextSize(float size);
  void OnIncreaseTextSizeButtonPressed() { SetLogTextSize(std::min(MaxLogTextSize, LogTextSize() + 4)); }
  void OnDecreaseTextSizeButtonPressed() { SetLogTextSize(std::max(MinLogTextSize, LogTextSize() - 4)); }

  // The window's buttons and handles.
  void OnClientTabClick() { SetActiveContext(LogContext::Client); }
  void OnServerTabClick() { SetActiveContext(LogContext::Server); }
  void OnMemoryTabClick() { SetActiveContext(LogContext::Memory); }
  void OnRepositionButtonPointerDown(const engine::PointerEventData& e);
  void OnRepositionButtonPointerUp() { _repositioning = false; }
  void OnResizeButtonPointerDown() { _resizing = true; }
  void OnResizeButtonPointerUp();
  void OnResizeButtonPointerEnter();
  void OnResizeButtonPointerExit();
  void OpenLogFile();
  void OpenLogsFolder();
  void OpenProfilesFolder();
  // Back to the size and place the window was made with; fields shown keep their width.
  void ResetConsole();
  float CurrentLogFieldWidth() const { return _currentLogFieldWidth; }
  bool IsRepositioning() const { return _repositioning; }
  bool IsResizing() const { return _resizing; }

  // The rich-text clean-up a line goes through on its way into a field.
  static std::string ProcessLogText(std::string text);
  // The local wall-clock time as "HH:MM:SS", as lines are stamped.
  static std::string LocalTimeText();

 protected:
  void Update() override;
  void LateUpdate() override;
  void OnDestroy() override;
  void OnApplicationQuit() override;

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
  void Queue(std::string_view text, LogContext context, bool prepend);
  void InitBuiltInCommands();
  void ObjectInfo(const std::string& name);
  void SystemInformation();
  void InitBuiltInParsers();
  void InitAttributes();
  void PollBindings();
  void PollInputKeys();
  void UpdateFps();
  void HelpCommand(const std::string& name);
  void PlaceWindow(engine::Vector2 position, engine::Vector2 size);
  engine::ScrollRect* ScrollViewOf(LogContext context) const;
  bool NeedsScrollToBottom(LogContext context) const;
  void RecolourTabs();
  void UpdateWindow();

  bool init_ = false;
  std::uint64_t guiPass_ = 0;
  std::vector<std::string> _statNames;  // the overlay's scratch list
  bool focusRequested_ = false;
  bool oldFocus_ = false;
  bool hooksRegistered_ = false;
  engine::EventToken logToken_ = 0;
  engine::EventToken sceneToken_ = 0;
  mutable std::mutex queueMutex_;
  std::array<Tab, 2> tabs_;

  std::vector<std::shared_ptr<Command>> _commands;
  std::unordered_map<std::type_index, ParseFunc> _parameterParseFuncs;
  std::vector<std::string> _commandHistory;
  std::string _currentCommand;
  std::string _previousCommand;
  int _commandHistoryIndex = -1;
  std::optional<std::vector<std::string>> _commandStringSuggestions;
  std::optional<std::vector<std::shared_ptr<Command>>> _commandSuggestions;
  int _commandSuggestionIndex = 0;
  bool _ignoreCtrlBackspace = false;

  // The window's state: where and how large it was made, drag and resize.
  float _logFieldTextSize = 16;  // the log-field template's text size
  float _initLogTextSize = 16;
  bool _pretendScrollAtBottom = false;
  bool _scrollToBottomNextFrame = false;
  bool _repositioning = false;
  engine::Vector2 _initPosition;
  engine::Vector2 _repositionOffset;
  bool _resizing = false;
  engine::Vector2 _initSize;
  engine::Color _resizeButtonColour;
  float _initLogFieldWidth = 0;
  float _currentLogFieldWidth = 0;
  std::array<int, 2> _screenSize{0, 0};
};

// On each log field: hands its drags and the mouse wheel to the tab's scroll view, so a
// page of selectable fields scrolls like one view.
class LogFieldInstance final : public engine::Behaviour,
                               public engine::IBeginDragHandler,
                               public engine::IDragHandler,
                               public engine::IEndDragHandler,
                               public engine::IScrollHandler,
                               public engine::IPointerEnterHandler,
                               public engine::IPointerExitHandler {
  CORVEND_OBJECT(LogFieldInstance)

 public:
  bool isDragging = false;
  engine::Linked<engine::ScrollRect> redirectTarget;
  bool isMouseOver = false;

  void OnBeginDrag(engine::PointerEventData& e) override;
  void OnDrag(engine::PointerEventData& e) override;
  void OnEndDrag(engine::PointerEventData& e) override;
  // The field takes the wheel event itself; Update forwards the wheel once.
  void OnScroll(engine::PointerEventData&) override {}
  void OnPointerEnter(engine::PointerEventData&) override { isMouseOver = true; }
  void OnPointerExit(engine::PointerEventData&) override { isMouseOver = false; }

 protected:
  void Update() override;
};

// Put in a scene, it makes sure the console is closed when that scene starts (and keeps
// the facade's events and IsOpen referenced, so builds that strip unused code keep them).
class DevConsoleCodeStrip final : public engine::Behaviour {
  CORVEND_OBJECT(DevConsoleCodeStrip)

 protected:
  void Start() override;
};

}  // namespace corvend::devconsole
