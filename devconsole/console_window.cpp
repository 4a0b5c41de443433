// The console's window, built in code: title bar (drag), tab buttons, one scroll view per
// log tab, the Memory panel, the input line with its suggestion text, the text-size and
// log-file buttons and the resize handle; and what those parts do each frame.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/cross_platform_file_api.h"
#include "devconsole/dev_console.h"
#include "devconsole/dev_console_component.h"
#include "devconsole/memory_dev_console.h"
#include "platform/engine/application.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/mathf.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/ui/button.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/dropdown.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/input_field.h"
#include "platform/engine/ui/layout.h"
#include "platform/engine/ui/scroll_rect.h"

namespace corvend::devconsole {

using engine::Color;
using engine::RectTransform;
using engine::SceneObject;
using engine::Vector2;

namespace {

// The window's anchor and pivot are both its top-left corner and y grows upwards, so -20 puts it
// 20 below the screen's top.
constexpr Vector2 kInitPosition{20, -20};  // from the screen's top-left corner
constexpr Vector2 kInitSize{720, 420};
constexpr float kTitleHeight = 26;
constexpr float kTabHeight = 24;
constexpr float kBottomHeight = 30;
constexpr float kMargin = 6;
// Also kept free at the right end of the input line, so the two never overlap.
constexpr float kHandleSize = 18;
// Taken off the field width along with both margins: 720 - 2 * 6 - 12 = 696 at the initial size.
constexpr float kScrollbarAllowance = 12;
// Counts twice for a wheel turn over a log field: once in LogFieldInstance::Update and again in
// the view's own OnScroll.
constexpr float kScrollSensitivity = 10;
constexpr float kInitLogTextSize = 16;

RectTransform* Rect(SceneObject* o) { return static_cast<RectTransform*>(o->transform()); }

// A child spanning `anchorMin`..`anchorMax` of its parent, its corners moved by the offsets.
SceneObject* Child(SceneObject* parent, const std::string& name, Vector2 anchorMin = {0, 0},
                   Vector2 anchorMax = {1, 1}, Vector2 offsetMin = {}, Vector2 offsetMax = {},
                   Vector2 pivot = {0.5f, 0.5f}) {
  // The local reference ends with this function, so the returned plain pointer is good only as
  // long as the scene holds the object.
  object::Ref<SceneObject> o = SceneObject::CreateWithRectTransform(name);
  RectTransform* rt = Rect(o.get());
  rt->SetParent(parent->transform(), false);
  rt->SetPivot(pivot);
  rt->SetAnchorMin(anchorMin);
  rt->SetAnchorMax(anchorMax);
  // Offsets are measured from the anchors, so they are set after them. Anchors {0, 1}..{1, 1} with
  // offsets {0, -26}..{0, 0} give a strip as wide as the parent and 26 high along its top edge.
  rt->SetOffsetMin(offsetMin);
  rt->SetOffsetMax(offsetMax);
  return o.get();
}

// Text filling its parent, inset by 4 at the left and right.
engine::Text* Label(SceneObject* parent, const std::string& text, int size, engine::TextAnchor alignment) {
  auto* label = Child(parent, "Text", {0, 0}, {1, 1}, {4, 0}, {-4, 0})->AddComponent<engine::Text>();
  label->text = text;
  label->fontSize = size;
  label->alignment = alignment;
  label->raycastTarget = false;  // the button or bar behind it takes the pointer
  return label;
}

// A button `width` wide whose right edge is `right` pixels from its parent's right edge
// (or whose left edge is `left` from the left when `fromLeft`).
SceneObject* MakeButton(SceneObject* parent, const std::string& name, const std::string& text, float edge,
                        float width, bool fromLeft, std::function<void()> onClick) {
  // Both cases leave 2 free above and below. From the right, edge 2 and width 60 give offsets -62
  // and -2; from the left, edge 98 and width 90 give 98 and 188.
  SceneObject* o = fromLeft ? Child(parent, name, {0, 0}, {0, 1}, {edge, 2}, {edge + width, -2})
                            : Child(parent, name, {1, 0}, {1, 1}, {-edge - width, 2}, {-edge, -2});
  auto* image = o->AddComponent<engine::Image>();
  image->color = Color(0.2f, 0.2f, 0.22f, 1);
  auto* button = o->AddComponent<engine::Button>();
  button->targetGraphic = image;
  button->onClick->AddListener(std::move(onClick));
  Label(o, text, 13, engine::TextAnchor::MiddleCenter);
  return o;
}

// One log tab: a clipped, vertically scrolling view whose content stacks the fields.
engine::ScrollRect* MakeScrollView(SceneObject* panel, RectTransform*& content) {
  auto* view = panel->AddComponent<engine::ScrollRect>();
  SceneObject* viewport = Child(panel, "Viewport");
  viewport->AddComponent<engine::RectMask2D>();
  viewport->AddComponent<engine::Image>()->color = Color(0, 0, 0, 0.25f);
  // Pinned to the viewport's top edge with its pivot there, so the content grows downwards as
  // fields are added.
  SceneObject* c = Child(viewport, "Content", {0, 1}, {1, 1}, {0, 0}, {0, 0}, {0, 1});
  auto* stack = c->AddComponent<engine::VerticalLayoutGroup>();
  stack->childControlWidth = false;  // every field has its own width
  stack->childForceExpandWidth = false;
  // The stack sets each field's height from the text's preferred height, so a line that wraps gets
  // the room it needs.
  stack->childControlHeight = true;
  stack->childForceExpandHeight = false;
  stack->spacing = 2;
  // Makes the content as high as its stacked fields; without this the view would have no height to
  // scroll through.
  c->AddComponent<engine::ContentSizeFitter>()->verticalFit = engine::ContentSizeFitter::FitMode::PreferredSize;
  view->content = Rect(c);
  view->viewport = Rect(viewport);
  view->horizontal = false;
  // The content stops at its ends instead of being pulled past them and springing back.
  view->movementType = engine::ScrollRect::MovementType::Clamped;
  view->scrollSensitivity = kScrollSensitivity;
  // The caller gets the content as well as the view, since new fields are parented to it.
  content = Rect(c);
  return view;
}

// A drop-down `width` wide that starts `left` from its parent's left edge. onChange receives the
// index of the chosen option, so the order of `options` is part of the contract with the handler.
engine::Dropdown* MakeDropdown(SceneObject* parent, const std::string& name, float left, float width,
                               const std::vector<std::string>& options, std::function<void(int)> onChange) {
  SceneObject* o = Child(parent, name, {0, 0}, {0, 1}, {left, 2}, {left + width, -2});
  auto* image = o->AddComponent<engine::Image>();
  image->color = Color(0.2f, 0.2f, 0.22f, 1);
  auto* dropdown = o->AddComponent<engine::Dropdown>();
  dropdown->targetGraphic = image;
  dropdown->captionText = Label(o, "", 13, engine::TextAnchor::MiddleLeft);
  dropdown->AddOptions(options);
  dropdown->RefreshShownValue();
  // Added after the options and caption are filled in, so that setting up cannot call onChange.
  dropdown->onValueChanged->AddListener(engine::UIEvent<int>::Action::Fn(std::move(onChange)));
  return dropdown;
}

// The Memory tab: context and environment drop-downs, the search box, the sort button,
// the total and engine-object labels over a scrolling list of pooled rows.
MemoryDevConsole* MakeMemoryTab(SceneObject* panel) {
  constexpr float kBarHeight = 26, kLabelsHeight = 22;
  // The component sits on the panel and the controls below it are the panel's children; their
  // callbacks keep a plain pointer to it and count on it living as long as they do.
  auto* memory = panel->AddComponent<MemoryDevConsole>();
  SceneObject* bar = Child(panel, "MemoryControls", {0, 1}, {1, 1}, {0, -kBarHeight}, {0, 0});
  MakeDropdown(bar, "ContextDropdown", 0, 110, {"Game", "Protected"},
               [memory](int i) { memory->OnContextDropdownSelected(i); });
  MakeDropdown(bar, "EnvironmentDropdown", 114, 100, {"Client", "Server"},
               [memory](int i) { memory->OnEnvironmentDropdownSelected(i); });
  // Fills the gap between the fixed controls: it starts 4 after the second drop-down (114 + 100 +
  // 4 = 218) and ends 4 before the 92 wide sort button (96 from the right). Changing either width
  // means changing these offsets.
  SceneObject* search = Child(bar, "SearchField", {0, 0}, {1, 1}, {218, 2}, {-96, -2});
  search->AddComponent<engine::Image>()->color = Color(0.14f, 0.14f, 0.15f, 1);
  memory->searchField = search->AddComponent<engine::InputField>();
  memory->searchField->textComponent = Label(search, "", 13, engine::TextAnchor::MiddleLeft);
  // Lies exactly over the typed text, so the hint and the first letters start at the same place.
  engine::Text* hint = Label(search, "Search", 13, engine::TextAnchor::MiddleLeft);
  hint->color = Color(1, 1, 1, 0.35f);
  memory->searchField->placeholder = hint;
  memory->searchField->onValueChanged->AddListener(
      engine::UIEvent<std::string>::Action::Fn([memory](std::string text) { memory->OnSearchFieldChanged(text); }));
  memory->sortedButton = MakeButton(bar, "SortButton", "Sort", 0, 92, false, [memory] { memory->OnSortedButtonClicked(); });

  SceneObject* labels = Child(panel, "MemoryTotals", {0, 1}, {1, 1}, {0, -kBarHeight - kLabelsHeight}, {0, -kBarHeight});
  memory->totalBytesLabel = Label(Child(labels, "Total", {0, 0}, {0.5f, 1}), "", 14, engine::TextAnchor::MiddleLeft);
  memory->engineObjectsLabel =
      Label(Child(labels, "EngineObjects", {0.5f, 0}, {1, 1}), "", 14, engine::TextAnchor::MiddleLeft);

  // Starts 2 below the labels, at 26 + 22 + 2 = 50 from the panel's top, and takes all the height
  // that is left.
  SceneObject* list = Child(panel, "MemoryList", {0, 0}, {1, 1}, {0, 0}, {0, -kBarHeight - kLabelsHeight - 2});
  RectTransform* content = nullptr;
  memory->scrollRect = MakeScrollView(list, content);
  memory->contentFrame = content;
  // The parent is inactive, so rows parked under it are neither drawn nor updated; moving a row to
  // the content frame brings it back.
  SceneObject* pool = Child(panel, "MemoryRowPool");
  pool->SetActive(false);
  memory->poolFrame = pool->transform();
  // Makes one new row under `parent`. It captures nothing, so it can be called at any time after
  // the build.
  memory->logInstance = [](engine::Transform* parent) -> engine::Text* {
    object::Ref<SceneObject> row = SceneObject::CreateWithRectTransform("MemoryRow");
    row->transform()->SetParent(parent, false);
    auto* label = row->AddComponent<engine::RichTextLabel>();
    label->fontSize = 14;
    // The width comes from the initial window size, not from the size the window has when the row
    // is made.
    Rect(row.get())->SetSizeDelta({kInitSize.x - 2 * kMargin - kScrollbarAllowance, 18});
    // No redirectTarget is set here, and until there is one the row passes neither drags nor wheel
    // turns on.
    row->AddComponent<LogFieldInstance>();
    return label;
  };
  return memory;
}

// Returns the object's event trigger, adding one on the first call, so that repeated calls for the
// same part register on a single component.
engine::EventTrigger& Trigger(SceneObject* o) {
  auto* t = o->GetComponent<engine::EventTrigger>();
  return t != nullptr ? *t : *o->AddComponent<engine::EventTrigger>();
}

// Gives the zero vector when there is no mouse. That is also a real screen position, so a caller
// that must tell the two apart checks for the mouse first, as UpdateWindow does.
Vector2 PointerPosition() {
  engine::Mouse* mouse = engine::Mouse::current();
  return mouse == nullptr ? Vector2() : mouse->position().ReadVector2();
}

// The normalised position is 0 at the end of the log and 1 at its top. The small tolerance absorbs
// rounding from the layout, and a negative value counts as the bottom too.
bool AtBottom(engine::ScrollRect* view) {
  const float v = view->verticalNormalizedPosition();
  return v < 0.001f || engine::Mathf::Approximately(v, 0.001f);
}

}  // namespace

// Builds the whole console in one go and returns it closed. The order matters: the parts come
// first, then the initial values that ResetConsole returns to, then the saved preferences, the
// commands and parsers, and last the on or off state, which needs all of these in place.
DevConsoleComponent* DevConsoleComponent::CreateWindow() {
  object::Ref<SceneObject> root = SceneObject::CreateWithRectTransform(std::string(kObjectName));
  // Keeps the console and its log when the game loads another scene.
  engine::EngineObject::DontDestroyOnLoad(root.get());
  auto* console = root->AddComponent<DevConsoleComponent>();
  // Stays set for the whole build and is cleared just before the return.
  console->init_ = true;
  console->canvas = root->AddComponent<engine::Canvas>();
  console->canvas->SetSortingOrder(32000);  // above every game canvas
  // Without a raycaster the pointer would not find any part of this canvas, and no button or drag
  // would react.
  root->AddComponent<engine::GraphicRaycaster>();
  engine::Canvas::ForceUpdateCanvases();  // the root spans the screen before its children are placed

  // With anchor and pivot at the top-left, a change of sizeDelta moves only the right and bottom
  // edges. The resizing in UpdateWindow measures from that fixed corner.
  SceneObject* window = Child(root.get(), "Window", {0, 1}, {0, 1}, {}, {}, {0, 1});
  console->_dynamicTransform = Rect(window);
  console->_dynamicTransform->SetSizeDelta(kInitSize);
  console->_dynamicTransform->SetAnchoredPosition(kInitPosition);
  window->AddComponent<engine::Image>()->color = Color(0.08f, 0.08f, 0.09f, 0.95f);

  SceneObject* title = Child(window, "TitleBar", {0, 1}, {1, 1}, {0, -kTitleHeight}, {0, 0});
  title->AddComponent<engine::Image>()->color = Color(0.16f, 0.16f, 0.18f, 1);
  Label(title, "Developer console", 14, engine::TextAnchor::MiddleLeft);
  Trigger(title).Add(engine::EventTriggerType::PointerDown).AddListener([console](engine::BaseEventData* e) {
    if (auto* p = dynamic_cast<engine::PointerEventData*>(e)) console->OnRepositionButtonPointerDown(*p);
  });
  Trigger(title).Add(engine::EventTriggerType::PointerUp).AddListener([console](engine::BaseEventData*) {
    console->OnRepositionButtonPointerUp();
  });
  // Distance from the bar's right edge, so the first button in the list is the rightmost. The
  // edges come out as 2, 64, 110, 168 and 198; the last button ends at 226, and the bar to the
  // left of that is free for dragging.
  float edge = 2;
  struct TitleButton {
    const char* name;
    const char* text;
    float width;
    void (DevConsoleComponent::*action)();
  };
  for (const TitleButton& b : {TitleButton{"ProfilesFolderButton", "Profiles", 60, &DevConsoleComponent::OpenProfilesFolder},
                               TitleButton{"LogsFolderButton", "Logs", 44, &DevConsoleComponent::OpenLogsFolder},
                               TitleButton{"LogFileButton", "Log file", 56, &DevConsoleComponent::OpenLogFile},
                               TitleButton{"IncreaseTextSizeButton", "A+", 28,
                                           &DevConsoleComponent::OnIncreaseTextSizeButtonPressed},
                               TitleButton{"DecreaseTextSizeButton", "A-", 28,
                                           &DevConsoleComponent::OnDecreaseTextSizeButtonPressed}}) {
    // The action is copied into the callback because `b` is gone once the loop moves on.
    MakeButton(title, b.name, b.text, edge, b.width, false, [console, a = b.action] { (console->*a)(); });
    edge += b.width + 2;
  }

  SceneObject* tabs = Child(window, "Tabs", {0, 1}, {1, 1}, {0, -kTitleHeight - kTabHeight}, {0, -kTitleHeight});
  // The three tabs are 90 wide with a gap of 2, starting at 6, 98 and 190.
  console->clientTabButton = MakeButton(tabs, "ClientTabButton", "Client", kMargin, 90, true,
                                        [console] { console->OnClientTabClick(); });
  console->serverTabButton = MakeButton(tabs, "ServerTabButton", "Server", kMargin + 92, 90, true,
                                        [console] { console->OnServerTabClick(); });
  console->memoryTabButton = MakeButton(tabs, "MemoryTabButton", "Memory", kMargin + 184, 90, true,
                                        [console] { console->OnMemoryTabClick(); });

  // All three panels share this rectangle and only the active one shows. It ends 36 above the
  // window's bottom and 26 + 24 + 3 = 53 below its top, which leaves 331 of the initial height of
  // 420.
  const Vector2 panelMin{kMargin, kBottomHeight + kMargin};
  const Vector2 panelMax{-kMargin, -kTitleHeight - kTabHeight - kMargin / 2};
  console->tabClient = Child(window, "TabClient", {0, 0}, {1, 1}, panelMin, panelMax);
  console->clientLogScrollView = MakeScrollView(console->tabClient, console->clientLogContentTransform);
  console->tabServer = Child(window, "TabServer", {0, 0}, {1, 1}, panelMin, panelMax);
  console->serverLogScrollView = MakeScrollView(console->tabServer, console->serverLogContentTransform);
  console->tabMemory = Child(window, "TabMemory", {0, 0}, {1, 1}, panelMin, panelMax);
  console->memoryConsole = MakeMemoryTab(console->tabMemory);
  // Only the Client panel stays active. This has to agree with the context activeContext starts
  // with, because SetActiveContext switches panels only when the context changes.
  console->tabServer->SetActive(false);
  console->tabMemory->SetActive(false);

  // The right end stops 6 + 18 = 24 short of the window's edge, leaving the corner to the resize
  // handle.
  console->bottom = Child(window, "Bottom", {0, 0}, {1, 0}, {kMargin, 4}, {-kMargin - kHandleSize, kBottomHeight});
  SceneObject* input = Child(console->bottom, "InputField");
  input->AddComponent<engine::Image>()->color = Color(0.14f, 0.14f, 0.15f, 1);
  console->inputField = input->AddComponent<engine::InputField>();
  console->inputField->textComponent = Label(input, "", 15, engine::TextAnchor::MiddleLeft);
  // Has the same rectangle, font size and alignment as the typed text, so that the faint
  // suggestion lines up with it. Change both labels together.
  console->suggestionText = Label(input, "", 15, engine::TextAnchor::MiddleLeft);
  console->suggestionText->color = Color(1, 1, 1, 0.4f);
  // Whether the console is showing is asked after the line has run, so a line that closes the
  // console does not pull the keyboard back to it. The focus itself is given later, in
  // UpdateWindow.
  console->inputField->onSubmit->AddListener(
      engine::UIEvent<std::string>::Action::Fn([console](std::string line) {
        console->SubmitInput(line);
        // The field lets go of the keyboard on Enter; the console keeps typing in it.
        if (console->ConsoleIsShowing) console->focusRequested_ = true;
      }));
  console->inputField->onValueChanged->AddListener(engine::UIEvent<std::string>::Action::Fn(
      [console](std::string text) { console->OnInputValueChanged(text); }));
  // A single function rather than a listener, because its result is the character that the field
  // goes on to use.
  console->inputField->onValidateInput = [console](const std::string& text, int at, char32_t c) {
    return console->OnValidateInput(text, at, c);
  };

  // A square of 18 in the window's bottom-right corner, anchored there so that it follows the
  // corner during a resize.
  SceneObject* handle = Child(window, "ResizeHandle", {1, 0}, {1, 0}, {-kHandleSize, 0}, {0, kHandleSize}, {1, 0});
  console->_resizeButtonImage = handle->AddComponent<engine::Image>();
  console->_resizeButtonImage->color = Color(0.45f, 0.45f, 0.5f, 1);
  engine::EventTrigger& handleEvents = Trigger(handle);
  handleEvents.Add(engine::EventTriggerType::PointerDown).AddListener([console](engine::BaseEventData*) {
    console->OnResizeButtonPointerDown();
  });
  handleEvents.Add(engine::EventTriggerType::PointerUp).AddListener([console](engine::BaseEventData*) {
    console->OnResizeButtonPointerUp();
  });
  handleEvents.Add(engine::EventTriggerType::PointerEnter).AddListener([console](engine::BaseEventData*) {
    console->OnResizeButtonPointerEnter();
  });
  handleEvents.Add(engine::EventTriggerType::PointerExit).AddListener([console](engine::BaseEventData*) {
    console->OnResizeButtonPointerExit();
  });

  // Read before LoadPreferences runs, so that these hold the built-in values whatever was saved.
  console->_initPosition = console->_dynamicTransform->anchoredPosition();
  console->_initSize = console->_dynamicTransform->sizeDelta();
  console->_initLogFieldWidth = kInitSize.x - 2 * kMargin - kScrollbarAllowance;
  console->_logFieldTextSize = kInitLogTextSize;
  console->_initLogTextSize = console->_logFieldTextSize;
  console->LoadPreferences();
  // The pass is registered outside the component and may run after it is destroyed, so it checks
  // that the console is alive before each call.
  console->guiPass_ = engine::GUI::AddPass([console] {
    if (engine::EngineObject::IsAlive(console)) console->OnGUIPass();
  });
  console->_currentLogFieldWidth = console->_initLogFieldWidth;
  // The colour to go back to after a hover or a resize; it has to be read before either can tint
  // the handle.
  console->_resizeButtonColour = console->_resizeButtonImage->color;
  console->RecolourTabs();

  console->InitBuiltInCommands();
  console->InitBuiltInParsers();
  console->InitAttributes();

  // Debug builds start with the console on; either way it starts closed and empty.
  if (engine::Debug::isDebugBuild())
    console->Enable();
  else
    console->Disable();
  // Clearing comes before the warning below, which would otherwise be wiped as soon as it was
  // logged.
  console->ClearConsole();
  console->Close();
  // There is no expression evaluator in this program.
  console->LogWarning("Some features may not be available: " + std::string(kNoEvaluator));
  console->init_ = false;
  return console;
}

// Sets all three buttons from activeContext each time, so no earlier state needs undoing. It
// relies on each button having an Image of its own and a Text below it, as MakeButton gives them.
void DevConsoleComponent::RecolourTabs() {
  const std::pair<SceneObject*, LogContext> buttons[] = {
      {clientTabButton, LogContext::Client}, {serverTabButton, LogContext::Server}, {memoryTabButton, LogContext::Memory}};
  for (const auto& [button, context] : buttons) {
    const bool active = context == activeContext;
    button->GetComponent<engine::Image>()->color = active ? backgroundColorActive : backgroundColorInactive;
    button->GetComponentInChildren<engine::Text>()->color = active ? textColorActive : textColorInactive;
  }
}

// Switches tabs. The input line shows only with the Client tab. Choosing the tab that is already
// active returns at once and leaves colours and panels untouched.
void DevConsoleComponent::SetActiveContext(LogContext context) {
  if (context == activeContext) return;
  activeContext = context;
  RecolourTabs();
  tabClient->SetActive(context == LogContext::Client);
  tabServer->SetActive(context == LogContext::Server);
  tabMemory->SetActive(context == LogContext::Memory);
  bottom->SetActive(context == LogContext::Client);
}

// Takes the position relative to the screen's top-left anchor, unlike the drag in UpdateWindow,
// which sets a world position.
void DevConsoleComponent::PlaceWindow(Vector2 position, Vector2 size) {
  _dynamicTransform->SetAnchoredPosition(position);
  _dynamicTransform->SetSizeDelta(size);
}

// Also resets the width for new fields, which would otherwise still match the size before the
// reset.
void DevConsoleComponent::ResetConsole() {
  PlaceWindow(_initPosition, _initSize);
  _currentLogFieldWidth = _initLogFieldWidth;
}

// Only stores the size; nothing here touches the fields that are already in the views.
void DevConsoleComponent::SetLogTextSize(float size) {
  if (size == _logFieldTextSize) return;
  _logFieldTextSize = size;
}

// Remembers where in the window it was grabbed, so that it does not jump to the pointer. With the
// corner at (20, 780) and the pointer at (80, 767) the offset is (60, -13); a pointer at (230,
// 667) then puts the corner at (170, 680).
void DevConsoleComponent::OnRepositionButtonPointerDown(const engine::PointerEventData& e) {
  _repositioning = true;
  const engine::Vector3 at = _dynamicTransform->position();
  _repositionOffset = e.position - Vector2(at.x, at.y);
}

// Goes back to the plain colour even if the pointer is still over the handle; the hover tint
// returns with the next enter event.
void DevConsoleComponent::OnResizeButtonPointerUp() {
  _resizing = false;
  _resizeButtonImage->color = _resizeButtonColour;
}

void DevConsoleComponent::OnResizeButtonPointerEnter() {
  _resizeButtonImage->color = _resizeButtonColour * _resizeButtonHoverColour;
}

void DevConsoleComponent::OnResizeButtonPointerExit() {
  // While resizing, the pointer often runs ahead of the handle or past the size limits, so the
  // tint is kept until the button is released.
  if (!_resizing) _resizeButtonImage->color = _resizeButtonColour;
}

void DevConsoleComponent::OpenLogFile() {
  const std::string path = engine::Application::consoleLogPath();
  // Logged before opening, so the path can be read in the console even if nothing opens.
  Log("Opening console log path: " + path);
  core::CrossPlatformFileAPI::OpenPath(path);
}

void DevConsoleComponent::OpenLogsFolder() {
  core::CrossPlatformFileAPI::OpenPath(std::filesystem::path(engine::Application::consoleLogPath()).parent_path().string());
}

void DevConsoleComponent::OpenProfilesFolder() {
  const std::filesystem::path folder =
      std::filesystem::path(engine::Application::persistentDataPath()) / std::string(kProfilesFolder);
  std::error_code ec;
  // The folder may not exist before the first profile is saved. The error code form does not
  // throw, and the folder is opened whatever the result.
  std::filesystem::create_directories(folder, ec);
  core::CrossPlatformFileAPI::OpenPath(folder.string());
}

// Every context other than Client, Memory included, gets the Server view.
engine::ScrollRect* DevConsoleComponent::ScrollViewOf(LogContext context) const {
  return context == LogContext::Client ? clientLogScrollView : serverLogScrollView;
}

// Tells whether the view should follow new lines: either it is at the end, or it is treated as
// such until UpdateWindow has really brought it there.
bool DevConsoleComponent::NeedsScrollToBottom(LogContext context) const {
  return _pretendScrollAtBottom || AtBottom(ScrollViewOf(context));
}

// Each frame while enabled and showing.
void DevConsoleComponent::UpdateWindow() {
  // The scroll waits for a later frame than the request, since the end of the log moves when new
  // fields are laid out. The position is set first, then the layout is rebuilt and the position
  // read back; the pretence ends only if the view truly arrived at the end.
  if (_scrollToBottomNextFrame) {
    engine::ScrollRect* view = ScrollViewOf(activeContext);
    view->SetVerticalNormalizedPosition(0);
    engine::LayoutRebuilder::ForceRebuildLayoutImmediate(Rect(view->sceneObject()));
    const float v = view->verticalNormalizedPosition();
    if (_pretendScrollAtBottom && (v < 0 || engine::Mathf::Approximately(v, 0))) _pretendScrollAtBottom = false;
    _scrollToBottomNextFrame = false;
  }
  // A window placed for the old screen could lie outside the new one, so any change of size puts
  // it back to its initial place.
  if (engine::Screen::width() != _screenSize[0] || engine::Screen::height() != _screenSize[1]) {
    _screenSize = {engine::Screen::width(), engine::Screen::height()};
    ResetConsole();
  }
  // Done here rather than in the submit callback, so that it comes after the field has let go of
  // the keyboard.
  if (focusRequested_) {
    if (engine::EventSystem* events = engine::EventSystem::current())
      events->SetSelectedGameObject(inputField->sceneObject());
    inputField->ActivateInputField();
    focusRequested_ = false;
  }
  // Raises an event only when the focus changes, not on each frame. It stands before the mouse
  // check so that it also works without a mouse.
  const bool focused = IsFocused();
  if (focused != oldFocus_) {
    oldFocus_ = focused;
    if (focused)
      DevConsole::OnConsoleFocused().Raise();
    else
      DevConsole::OnConsoleFocusLost().Raise();
  }
  if (engine::Mouse::current() == nullptr) return;  // without a mouse the window stays as it is
  const Vector2 pointer = PointerPosition();
  if (_repositioning) {
    const engine::Vector3 at = _dynamicTransform->position();
    const Vector2 to = pointer - _repositionOffset;
    // Only x and y follow the pointer; z keeps its value.
    _dynamicTransform->SetPosition({to.x, to.y, at.z});
  }
  if (_resizing) {
    Vector2 local;
    // The result is relative to the window's pivot, its top-left corner, so its absolute values
    // are the wanted width and height: a pointer 800 right of the corner and 300 below it gives
    // (800, -300), a size of 800 by 300. The limits are applied after that.
    engine::RectTransformUtility::ScreenPointToLocalPointInRectangle(*_dynamicTransform, pointer, nullptr, local);
    const Vector2 size{std::clamp(std::fabs(local.x), MinConsoleWidth, MaxConsoleWidth),
                       std::clamp(std::fabs(local.y), MinConsoleHeight, MaxConsoleHeight)};
    _dynamicTransform->SetSizeDelta(size);
    // Scaled from the initial width, so repeated resizing adds up no rounding: 696 * 800 / 720 is
    // about 773.3. Only the stored width changes here, not the fields themselves.
    _currentLogFieldWidth = _initLogFieldWidth * size.x / _initSize.x;
  }
}

// The field lies over the scroll view and receives the drag in its place, so the three drag
// handlers pass each event on. isDragging is kept up to date even when there is no target.
void LogFieldInstance::OnBeginDrag(engine::PointerEventData& e) {
  isDragging = true;
  if (redirectTarget != nullptr) redirectTarget->OnBeginDrag(e);
}

void LogFieldInstance::OnDrag(engine::PointerEventData& e) {
  if (redirectTarget != nullptr) redirectTarget->OnDrag(e);
}

void LogFieldInstance::OnEndDrag(engine::PointerEventData& e) {
  isDragging = false;
  if (redirectTarget != nullptr) redirectTarget->OnEndDrag(e);
}

// Reads the wheel each frame and hands it to the view as a scroll event, only while the pointer is
// over this field.
void LogFieldInstance::Update() {
  if (!isMouseOver || redirectTarget == nullptr) return;
  engine::Mouse* mouse = engine::Mouse::current();
  if (mouse == nullptr) return;
  const float axis = mouse->scroll().ReadVector2().y;
  if (axis == 0) return;
  engine::PointerEventData e(engine::EventSystem::current());
  e.position = mouse->position().ReadVector2();
  // The view multiplies by its sensitivity again, so with 10 a wheel value of 1 becomes a delta of
  // 10 here and moves the content by 100.
  e.scrollDelta = {0, axis * redirectTarget->scrollSensitivity};
  redirectTarget->OnScroll(e);
}

}  // namespace corvend::devconsole
