/*
 * Runs the console from enabling to destruction: its log tabs, input line, key bindings and fps
 * figures. Engine messages and Log calls are queued under a mutex, and LateUpdate moves a batch
 * into the active tab's label fields while the window shows. Submitted lines and bound keys both
 * end in RunCommand. Enable has to come before Open, which does nothing on a disabled console
 * unless init_ is set. Fields are touched without the lock, so they belong to the engine's thread.
 */
#include "devconsole/dev_console_component.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "devconsole/declarations.h"
#include "devconsole/dev_console.h"
#include "platform/engine/application.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/ui/input_field.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/controls.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/layout.h"
#include "platform/engine/ui/scroll_rect.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/time.h"

namespace corvend::devconsole {

using engine::RectTransform;
using engine::SceneObject;

namespace {

// The cast is unchecked: the object must have been made with a RectTransform.
RectTransform* Rect(SceneObject* o) { return static_cast<RectTransform*>(o->transform()); }

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would never end.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Cuts every ` name="value"` out of the text; an attribute without its closing quote
// stays as it is.
void RemoveAttribute(std::string& s, std::string_view name) {
  // The leading space makes the name match whole: "line" does not hit `underline="1"`.
  const std::string opener = " " + std::string(name) + "=\"";
  size_t from = 0;
  for (size_t at = s.find(opener, from); at != std::string::npos; at = s.find(opener, from)) {
    const size_t close = s.find('"', at + opener.size());
    if (close == std::string::npos) return;
    s.erase(at, close + 1 - at);
    // Searching resumes at the cut itself, because the next match may now start right there.
    from = at;
  }
}

// Index of the queue and field list of a tab; the Memory tab has none.
int TabIndex(LogContext context) {
  switch (context) {
    case LogContext::Client: return 0;
    case LogContext::Server: return 1;
    default: return -1;
  }
}

}  // namespace

void DevConsoleComponent::Enable() {
  // While init_ is set the state check is skipped, so the steps below run whatever
  // ConsoleIsEnabled says.
  if (!init_ && ConsoleIsEnabled) return;
  if (!DevConsole::IsClientProcess()) return;
  // Disable leaves these hooks in place, so they are added once; a second set would queue each
  // engine message twice.
  if (!hooksRegistered_) {
    hooksRegistered_ = true;
    // The engine may log from any thread; queues are locked.
    logToken_ = engine::Application::logMessageReceivedThreaded().Add(
        [this](const std::string& text, const std::string& stack, engine::LogType type) {
          OnLogMessageReceived(text, stack, type);
        });
    // Switches logging back on when the main menu becomes active; until then a false
    // loggingEnabled drops engine messages.
    sceneToken_ = engine::Scene::activeSceneChanged().Add([this](engine::Scene, engine::Scene next) {
      if (next.name() == "MainMenu") loggingEnabled = true;
    });
  }
  ClearConsole();
  inputField->SetTextWithoutNotify("");
  inputField->SetCaretPosition(0);
  _screenSize = {engine::Screen::width(), engine::Screen::height()};
  ConsoleIsEnabled = true;
  SetEnabled(true);
  DevConsole::OnConsoleEnabled().Raise();
}

void DevConsoleComponent::Disable() {
  if (!init_ && !ConsoleIsEnabled) return;
  // Has to come before ConsoleIsEnabled turns false, since Close returns early on a disabled
  // console and its window would stay up.
  if (ConsoleIsShowing) Close();
  PlaceWindow(_initPosition, _initSize);
  ClearConsole();
  _commandHistory.clear();
  _commandHistoryIndex = -1;
  ConsoleIsEnabled = false;
  SetEnabled(false);
  DevConsole::OnConsoleDisabled().Raise();
}

void DevConsoleComponent::Open() {
  if (!init_ && (!ConsoleIsEnabled || ConsoleIsShowing)) return;
  // The input line takes keys through an event system; a process without one gets the
  // console's own.
  if (engine::EventSystem::current() == nullptr) sceneObject()->AddComponent<engine::EventSystem>();
  canvas->SetEnabled(true);
  ConsoleIsShowing = true;
  inputField->sceneObject()->SetActive(true);
  focusRequested_ = true;
  // Only the first opening empties the input line here; later ones leave its text alone.
  if (firstOpen) {
    firstOpen = false;
    inputField->SetTextWithoutNotify("");
    inputField->SetCaretPosition(0);
  }
  DevConsole::OnConsoleOpened().Raise(true);
}

void DevConsoleComponent::Close() {
  if (!init_ && (!ConsoleIsEnabled || !ConsoleIsShowing)) return;
  ConsoleIsShowing = false;
  canvas->SetEnabled(false);
  inputField->DeactivateInputField();
  inputField->sceneObject()->SetActive(false);
  _repositioning = false;
  _resizing = false;
  focusRequested_ = false;
  if (inputField->textComponent) inputField->textComponent->alignment = engine::TextAnchor::MiddleLeft;
  // PollBindings does nothing while an object is selected, so a selection left behind would block
  // the key bindings after closing.
  if (engine::EventSystem* events = engine::EventSystem::current()) events->ClearSelected();
  DevConsole::OnConsoleClosed().Raise(false);
}

void DevConsoleComponent::Toggle() {
  if (ConsoleIsShowing)
    Close();
  else
    Open();
}

// Builds one line such as "(12:30:05) <b>Log:</b> hello" and queues it. Each case checks its own
// display level first; a type without a case is shown as a plain log line with no level check.
void DevConsoleComponent::OnLogMessageReceived(std::string_view logString, std::string_view stackTrace,
                                               engine::LogType type, LogContext context, std::string_view time,
                                               bool prepend) {
  if (!loggingEnabled) return;
  const std::string when = time.empty() ? LocalTimeText() : std::string(time);
  const std::string head = "(" + when + ") ";
  std::string line;
  switch (type) {
    case engine::LogType::Error:
      if (!displayLevels[0]) return;
      line = head + "<color=" + std::string(kErrorColour) + "><b>Error:</b> </color>" + std::string(logString);
      break;
    case engine::LogType::Warning:
      if (!displayLevels[2]) return;
      line = head + "<color=" + std::string(kWarningColour) + "><b>Warning:</b> </color>" + std::string(logString);
      break;
    case engine::LogType::Log:
      if (!displayLevels[3]) return;
      line = head + "<b>Log:</b> " + std::string(logString);
      break;
    case engine::LogType::Exception:
      if (!displayLevels[4]) return;
      line = head + "<color=" + std::string(kErrorColour) + "><b>Exception:</b> </color>" + std::string(logString) +
             " " + std::string(stackTrace);
      break;
    default:
      line = head + "<b>Log:</b> " + std::string(logString);
      break;
  }
  Queue(line, context, prepend);
}

void DevConsoleComponent::Log(std::string_view text, LogContext context, bool prepend) {
  // The echo gets the text as passed in, before the queue's filter and outside its lock. Engine
  // messages skip it, as they go straight to Queue.
  if (echo) echo(text);
  Queue(text, context, prepend);
}

void DevConsoleComponent::Queue(std::string_view text, LogContext context, bool prepend) {
  // Applies to Log calls as well as engine messages, since both pass through here.
  if (text.find("The character with Unicode value") != std::string_view::npos) return;
  std::lock_guard lock(queueMutex_);
  Tab* tab = TabOf(context);
  if (tab == nullptr) return;
  // Flush runs only while the window shows, so the queue has to be bounded here: when it is full,
  // the oldest line makes room for the new one.
  if (tab->queue.size() >= kMaxQueuedLines) tab->queue.pop_front();
  // `prepend` only moves the line break from the front of the text to its end; the line still
  // joins the back of the queue.
  tab->queue.push_back(prepend ? std::string(text) + "\n" : "\n" + std::string(text));
}

void DevConsoleComponent::ClearConsole() {
  ClearConsole(LogContext::Client);
  ClearConsole(LogContext::Server);
}

void DevConsoleComponent::ClearConsole(LogContext context) {
  if (TabOf(context) == nullptr) return;
  ClearFields(context);
  {
    // The lock ends with this block because Queue takes the same mutex below.
    std::lock_guard lock(queueMutex_);
    TabOf(context)->queue.clear();
  }
  Queue(ClearLogText, context, false);
  _pretendScrollAtBottom = true;
}

void DevConsoleComponent::SubmitInput(const std::string& line) {
  // A blank line is not run, and a failed command does not ask for a scroll to the bottom. The
  // input is emptied in either case.
  if (line.find_first_not_of(" \t\r\n") != std::string::npos && RunCommand(line)) _scrollToBottomNextFrame = true;
  inputField->SetTextWithoutNotify("");
  RefreshCommandSuggestions();
}

void DevConsoleComponent::InitAttributes() {
  for (const DeclaredCommand& d : DevConsoleDeclarations::Commands()) {
    // Caught per entry, so one declaration that throws does not keep the later ones from being
    // added.
    try {
      AddCommand(d.make(), d.attribute.OnlyInDevBuild, true);  // a refused one is dropped
    } catch (const std::exception& e) {
      engine::Debug::LogError("Error whilst searching for developer console attributes in assembly(" +
                              d.attribute.Name + "): " + e.what() + ".");
    }
  }
  for (const DeclaredStat& d : DevConsoleDeclarations::Stats()) {
    const std::string name = d.attribute.Name.empty() ? d.memberName : d.attribute.Name;
    _stats[name] = Stat{{}, d.read, d.typeName};
    // A name in _persistStats overrides a hidden start: "health" declared with StartEnabled false
    // stays visible if it is listed there.
    const bool persisted = std::find(_persistStats.begin(), _persistStats.end(), name) != _persistStats.end();
    if (!d.attribute.StartEnabled && !persisted &&
        std::find(_hiddenStats.begin(), _hiddenStats.end(), name) == _hiddenStats.end())
      _hiddenStats.push_back(name);
  }
  // The list has served its purpose once the declared stats are merged.
  _persistStats.clear();
}

void DevConsoleComponent::PollInputKeys() {
  engine::Keyboard* keyboard = engine::Keyboard::current();
  if (keyboard == nullptr) return;
  if (_consoleToggleKey) {
    // A single character does not count as typing, so the toggle key still works if it has itself
    // just put a character into an empty line. From two characters on, the key belongs to the
    // text.
    const bool typing = ConsoleIsShowing && IsFocused() && inputField->text().size() > 1;
    if (!typing && (*keyboard)[*_consoleToggleKey].wasPressedThisFrame()) {
      Toggle();
      return;  // no arrow handling in the frame the window toggles
    }
  }
  if (!ConsoleIsShowing || !IsFocused()) return;
  // The keyboard types no character for Tab; completing twice (should one come too) is
  // the same as once.
  if ((*keyboard)[engine::Key::Tab].wasPressedThisFrame()) AutoComplete();
  const bool up = (*keyboard)[engine::Key::UpArrow].wasPressedThisFrame();
  const bool down = (*keyboard)[engine::Key::DownArrow].wasPressedThisFrame();
  if (!up && !down) return;
  // Open suggestions take the arrow keys before the history does.
  if (_commandStringSuggestions && !_commandStringSuggestions->empty()) {
    CycleCommandSuggestions(up ? 1 : -1);
    return;
  }
  // An emptied line restarts the walk through the history; -1 means that no entry is chosen.
  if (inputField->text().empty() && _commandHistoryIndex != -1) _commandHistoryIndex = -1;
  CycleCommandHistory(up ? 1 : -1);
}

// Runs the lines bound to keys pressed in this frame, even while the window is closed. It stands
// back when the input line has focus or a UI object is selected, so that typing does not trigger
// commands. An exception is logged and ends the walk for this frame.
void DevConsoleComponent::PollBindings() {
  if (!_isKeyBindingsEnabled || IsFocused()) return;
  engine::Keyboard* keyboard = engine::Keyboard::current();
  if (keyboard == nullptr) return;
  if (engine::EventSystem* events = engine::EventSystem::current(); events != nullptr && events->currentSelectedGameObject() != nullptr)
    return;
  try {
    // A command may change the map: walk a copy.
    const auto bindings = _consoleKeyBindings;
    for (const auto& [key, line] : bindings)
      if ((*keyboard)[key].wasPressedThisFrame()) RunCommand(line);
  } catch (const std::exception& e) {
    LogError(std::string("Checking bindings failed with an exception: ") + e.what());
  }
}

std::vector<std::string> DevConsoleComponent::FieldTexts(LogContext context) const {
  std::vector<std::string> out;
  if (const Tab* tab = TabOf(context))
    for (const engine::Text* field : tab->fields) out.push_back(field->text);
  return out;
}

std::vector<std::string> DevConsoleComponent::QueuedLines(LogContext context) const {
  // Other threads may be adding lines, so the copy is made under the lock.
  std::lock_guard lock(queueMutex_);
  const Tab* tab = TabOf(context);
  return tab == nullptr ? std::vector<std::string>{} : std::vector<std::string>(tab->queue.begin(), tab->queue.end());
}

bool DevConsoleComponent::IsFocused() const { return inputField != nullptr && inputField->isFocused(); }

std::string DevConsoleComponent::LocalTimeText() { return engine::LocalTimeText("%H:%M:%S"); }

std::string DevConsoleComponent::ProcessLogText(std::string text) {
  // The attributes go first because the replacement below looks for a bare tag: `<a href="x"
  // line="3">` must have become `<a>` to match.
  for (std::string_view name : {"href", "file", "line", "column"}) RemoveAttribute(text, name);
  // Links show in light blue.
  ReplaceAll(text, "<a>", "<color=#40a0ff>");
  ReplaceAll(text, "</a>", "</color>");
  return text;
}

void DevConsoleComponent::Update() {
  if (!ConsoleIsEnabled || !ConsoleIsShowing) return;
  UpdateWindow();
}

void DevConsoleComponent::LateUpdate() {
  if (!ConsoleIsEnabled) return;
  // Bindings run before Flush, so what they log can appear in the same frame. Window keys come
  // last and act on the state that the bindings left.
  PollBindings();
  if (ConsoleIsShowing) Flush();
  PollInputKeys();
  if (_isDisplayingFps) UpdateFps();
}

// A target of -1 means no target, and then 60 fps is green. Reaching the target wins over the low
// limits, so 5 fps with a target of 5 is green. With a target of 60, 45 is white, 25 yellow and 9
// red; with a target of 30, 25 is white.
engine::Color DevConsoleComponent::FpsColour(int32_t fps, int target) {
  const bool noTarget = target == -1;
  if ((noTarget && fps > 59) || (!noTarget && fps >= target)) return kFpsGreen;
  if (fps < 10) return kFpsRed;
  if (fps <= 29 && (noTarget || target > 30)) return kFpsYellow;
  return kFpsWhite;
}

void DevConsoleComponent::UpdateFps() {
  // Moves the running average by a fraction of its distance to the newest frame time, which damps
  // single slow frames.
  _fpsDeltaTime += (engine::Time::unscaledDeltaTime() - _fpsDeltaTime) * kFpsSmoothing;
  _fpsElapsed += engine::Time::deltaTime();
  if (!(_fpsElapsed > kFpsInterval)) return;
  _fpsMs = _fpsDeltaTime * 1000;
  // Headless frames can smooth to 0: keep the last value rather than divide by it.
  if (_fpsDeltaTime > 0) {
    // An average of 0.02 seconds gives 50. The value is capped before the cast, since converting a
    // double beyond the int32_t range is undefined.
    const double fps = std::nearbyint(1.0 / static_cast<double>(_fpsDeltaTime));  // halves to even
    _fps = fps >= static_cast<double>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                          : static_cast<int32_t>(fps);
  }
  // Subtracting keeps the surplus for the next interval, where setting 0 would make the updates
  // drift later.
  _fpsElapsed -= kFpsInterval;
  _fpsTextColour = FpsColour(_fps, engine::Application::targetFrameRate());
}

void DevConsoleComponent::OnDestroy() {
  if (guiPass_ != 0) engine::GUI::RemovePass(guiPass_);
  guiPass_ = 0;
  // The callbacks capture this object, so they must be removed before it goes; a token of 0 means
  // nothing was registered.
  if (logToken_ != 0) engine::Application::logMessageReceivedThreaded().Remove(logToken_);
  if (sceneToken_ != 0) engine::Scene::activeSceneChanged().Remove(sceneToken_);
  logToken_ = sceneToken_ = 0;
  if (DevConsole::console() == this) DevConsole::SetConsole(nullptr);
}

// Null for a context without a queue, such as the Memory tab, so callers must test the result or
// have ruled that case out.
DevConsoleComponent::Tab* DevConsoleComponent::TabOf(LogContext context) {
  const int i = TabIndex(context);
  return i < 0 ? nullptr : &tabs_[static_cast<size_t>(i)];
}

const DevConsoleComponent::Tab* DevConsoleComponent::TabOf(LogContext context) const {
  const int i = TabIndex(context);
  return i < 0 ? nullptr : &tabs_[static_cast<size_t>(i)];
}

// Anything but Server gives the client's content, so this does not reject the Memory tab; callers
// rely on TabOf for that.
RectTransform* DevConsoleComponent::ContentOf(LogContext context) const {
  return context == LogContext::Server ? serverLogContentTransform : clientLogContentTransform;
}

// Adds one label to the end of a tab, which must exist. The object stays inactive until its text,
// size and scroll target are set.
void DevConsoleComponent::AddField(LogContext context, const std::string& text) {
  object::Ref<SceneObject> field = SceneObject::CreateWithRectTransform("LogField");
  field->SetActive(false);
  field->transform()->SetParent(ContentOf(context), false);
  auto* label = field->AddComponent<engine::RichTextLabel>();
  // Removes the break that Queue put in front: "\nhealth: 7." shows as "health: 7.", and text made
  // of breaks alone becomes empty. A break at the end stays.
  const size_t start = text.find_first_not_of("\r\n");
  label->text = start == std::string::npos ? std::string() : text.substr(start);
  label->fontSize = static_cast<int>(std::lround(_logFieldTextSize));
  RectTransform* rect = Rect(field.get());
  rect->SetSizeDelta({_currentLogFieldWidth, rect->sizeDelta().y});
  TabOf(context)->fields.push_back(label);
  field->AddComponent<LogFieldInstance>()->redirectTarget = ScrollViewOf(context);
  field->SetActive(true);
}

void DevConsoleComponent::ClearFields(LogContext context) {
  Tab* tab = TabOf(context);
  // At once: the list is the fields on screen.
  for (engine::Text* field : tab->fields) engine::EngineObject::DestroyImmediate(field->sceneObject());
  tab->fields.clear();
  // A cleared tab keeps one empty field, so its list is not left empty.
  AddField(context, "");
}

// Moves up to kLinesPerFlush lines of the active tab from the queue to the screen; other tabs keep
// theirs queued until they are active. The scroll question is asked before fields are added, as
// they change the content's height.
void DevConsoleComponent::Flush() {
  Tab* tab = TabOf(activeContext);
  if (tab == nullptr) return;
  std::vector<std::string> lines;
  {
    std::lock_guard lock(queueMutex_);
    if (tab->queue.empty()) return;
  }
  // Only this thread takes lines out, so the queue stays non-empty meanwhile.
  if (NeedsScrollToBottom(activeContext)) _scrollToBottomNextFrame = true;
  {
    std::lock_guard lock(queueMutex_);
    // A burst shows over several frames.
    while (!tab->queue.empty() && lines.size() < kLinesPerFlush) {
      // Lines are moved out under the lock and turned into fields after it, so logging threads do
      // not wait for UI work.
      lines.push_back(std::move(tab->queue.front()));
      tab->queue.pop_front();
    }
  }
  for (std::string& line : lines) {
    std::string text = ProcessLogText(std::move(line));
    // Trimming comes before the new field, so a tab can hold one more than kMaxFields: with a
    // limit of 100, 101 fields lose the oldest and then gain one.
    if (tab->fields.size() > kMaxFields) {
      const size_t drop = tab->fields.size() - kMaxFields;
      for (size_t i = 0; i < drop; ++i) engine::EngineObject::DestroyImmediate(tab->fields[i]->sceneObject());
      tab->fields.erase(tab->fields.begin(), tab->fields.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    AddField(activeContext, text);
  }
  // Done once for the whole batch, not per line, because a layout rebuild covers all the content.
  engine::LayoutRebuilder::ForceRebuildLayoutImmediate(ContentOf(activeContext));
}

void DevConsoleCodeStrip::Start() {
  DevConsole::OnConsoleOpened().Add([](bool) {});
  DevConsole::OnConsoleClosed().Add([](bool) {});
  // IsOpen does not create a console, whereas CloseConsole would, so the test also avoids making a
  // window just to close it.
  if (DevConsole::IsOpen()) DevConsole::CloseConsole();
}

}  // namespace corvend::devconsole
