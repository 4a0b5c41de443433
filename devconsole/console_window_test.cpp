// The console window driven through the event system with real mouse input.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "devconsole/dev_console.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/controls.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/scroll_rect.h"
#include "platform/engine/ui/ui_registration.h"

namespace corvend::devconsole {
namespace {

using engine::Rect;
using engine::RectTransform;
using engine::SceneObject;
using engine::Vector2;

// Gives each test a fresh console that is enabled, open and laid out. The mouse helpers queue
// input and then step a frame, because the event system acts on input only when a frame runs.
class ConsoleWindowTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    engine::RegisterUITypes();
    EngineTest::SetUp();
    // A known screen size fixes the pixel positions: the window's top-left corner starts at (20,
    // 780).
    engine::Screen::SetResolution(1280, 800, engine::FullScreenMode::Windowed);
    DevConsole::Reset();
    // Has to exist before any mouse input is injected; it turns that input into pointer events.
    engine::SceneObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
    console = DevConsole::console();
    console->loggingEnabled = false;  // only the lines a test logs
    // A new console starts on or off depending on the build type. Turning it off and on again
    // gives the same start in each, now with loggingEnabled already changed.
    DevConsole::DisableConsole();
    DevConsole::EnableConsole();
    DevConsole::OpenConsole();
    // Lets the layout settle, so that the first test line can read positions.
    Frame();
  }
  void TearDown() override {
    DevConsole::Reset();
    EngineTest::TearDown();
  }
  void Frame() { clock_.StepFrame(1.0 / 60); }
  void MoveTo(Vector2 p) {
    engine::InputInjection::MouseMove(p);
    Frame();
  }
  // The move and the press fall in the same frame, so the button goes down at `p` and not where
  // the pointer was before.
  void Press(Vector2 p) {
    engine::InputInjection::MouseMove(p);
    engine::InputInjection::MouseButton(engine::MouseButton::Left, true);
    Frame();
  }
  void Release() {
    engine::InputInjection::MouseButton(engine::MouseButton::Left, false);
    Frame();
  }
  // The button goes down and up in separate frames, so a click steps two frames.
  void Click(Vector2 p) {
    Press(p);
    Release();
  }
  // The path starts at the window, as in "TitleBar/LogFileButton". It must exist, as the result of
  // Find is used unchecked.
  SceneObject* Part(const std::string& path) const {
    return console->_dynamicTransform->Find(path)->sceneObject();
  }
  // Corner 0 is the bottom-left and corner 2 the top-right. On this canvas world units are screen
  // pixels, so the results serve directly as mouse positions.
  static Rect WorldRect(SceneObject* o) {
    engine::Vector3 c[4];
    static_cast<RectTransform*>(o->transform())->GetWorldCorners(c);
    return Rect::MinMaxRect(c[0].x, c[0].y, c[2].x, c[2].y);
  }
  static Vector2 Centre(SceneObject* o) { return WorldRect(o).center(); }
  Vector2 Position() const { return console->_dynamicTransform->anchoredPosition(); }
  Vector2 Size() const { return console->_dynamicTransform->sizeDelta(); }
  // The fields in the order of the content's children, with the newest last. Any context but
  // Client reads the Server view.
  std::vector<SceneObject*> Fields(LogContext context) const {
    std::vector<SceneObject*> out;
    RectTransform* content =
        context == LogContext::Client ? console->clientLogContentTransform : console->serverLogContentTransform;
    for (int i = 0; i < content->childCount(); ++i) out.push_back(content->GetChild(i)->sceneObject());
    return out;
  }

  DevConsoleComponent* console = nullptr;
  engine::ManualClock clock_;
};

TEST_F(ConsoleWindowTest, TheTitleBarDragsTheWindowAndTheHandleResizesItWithinItsLimits) {
  const Vector2 start = Position();
  const Vector2 initSize = Size();
  const float initFieldWidth = console->CurrentLogFieldWidth();
  const Rect title = WorldRect(Part("TitleBar"));
  const Vector2 grip{title.xMin() + 60, title.center().y};  // left of the title's buttons
  Press(grip);
  // The drag goes in two steps to show that each is measured from the press: the window ends 150
  // to the right, not 40 + 150.
  MoveTo(grip + Vector2{40, -20});
  MoveTo(grip + Vector2{150, -100});
  EXPECT_TRUE(console->IsRepositioning());
  Release();
  EXPECT_FALSE(console->IsRepositioning());
  EXPECT_EQ(Position(), start + Vector2(150, -100));
  MoveTo(grip + Vector2{400, -300});
  EXPECT_EQ(Position(), start + Vector2(150, -100)) << "the window stays once released";

  SceneObject* handle = Part("ResizeHandle");
  auto* handleImage = handle->GetComponent<engine::Image>();
  // Read before the pointer reaches the handle, while it still has its plain colour.
  const engine::Color base = handleImage->color;
  MoveTo(Centre(handle));
  EXPECT_EQ(handleImage->color, base * console->_resizeButtonHoverColour);
  Press(Centre(handle));
  // Far beyond both limits, so the size stops at its maximum.
  MoveTo(Centre(handle) + Vector2{5000, -5000});
  EXPECT_EQ(Size(), Vector2(1600, 900));
  // Resizing leaves this corner where it is, so it serves as the origin for the positions that
  // follow.
  const Rect window = WorldRect(console->_dynamicTransform->sceneObject());
  const Vector2 topLeft{window.xMin(), window.yMax()};
  // Only 10 by 10 from the corner, so both sides stop at their minimum.
  MoveTo(topLeft + Vector2{10, -10});
  EXPECT_EQ(Size(), Vector2(650, 200));
  MoveTo(topLeft + Vector2{-900, 400});  // past the fixed corner: the distance counts
  EXPECT_EQ(Size(), Vector2(900, 400));
  MoveTo(topLeft + Vector2{800, -300});
  EXPECT_EQ(Size(), Vector2(800, 300));
  EXPECT_FLOAT_EQ(console->CurrentLogFieldWidth(), initFieldWidth * 800 / initSize.x);
  EXPECT_EQ(handleImage->color, base * console->_resizeButtonHoverColour) << "hover colour while resizing";
  Release();
  // The pointer has not left the handle's side of the drag with an exit event of its own to rely
  // on; the release alone restores the colour.
  EXPECT_EQ(handleImage->color, base);
  EXPECT_FALSE(console->IsResizing());

  // New fields take the new width; those already there keep theirs.
  const float oldWidth = static_cast<RectTransform*>(Fields(LogContext::Client).front()->transform())->sizeDelta().x;
  console->Log("after the resize");
  Frame();
  const auto fields = Fields(LogContext::Client);
  EXPECT_FLOAT_EQ(static_cast<RectTransform*>(fields.back()->transform())->sizeDelta().x,
                  initFieldWidth * 800 / initSize.x);
  EXPECT_FLOAT_EQ(static_cast<RectTransform*>(fields.front()->transform())->sizeDelta().x, oldWidth);

  // A new screen size puts the window back.
  engine::Screen::SetResolution(1024, 768, engine::FullScreenMode::Windowed);
  // The console compares screen sizes once per frame, so the reset shows after this step.
  Frame();
  EXPECT_EQ(Position(), start);
  EXPECT_EQ(Size(), initSize);
  EXPECT_FLOAT_EQ(console->CurrentLogFieldWidth(), initFieldWidth);
}

// Of 250 lines logged while closed, the queue keeps the latest 100, which are 151 to 250. At five
// per frame they take 20 frames, and after frame n the newest line shown is 150 + 5 * n: 155 after
// the first and 250 after the last.
TEST_F(ConsoleWindowTest, ABurstOfHiddenLinesShowsItsLatestHundredFivePerFrameFollowingTheBottom) {
  DevConsole::CloseConsole();
  for (int i = 1; i <= 250; ++i) console->Log("line " + std::to_string(i));
  ASSERT_EQ(console->QueuedLines(LogContext::Client).size(), 100u);
  DevConsole::OpenConsole();
  // Fields from before the burst stay in the view, so the counts below start from here.
  const size_t shownBefore = Fields(LogContext::Client).size();
  engine::ScrollRect* view = console->clientLogScrollView;
  const Rect viewport = WorldRect(view->viewport->sceneObject());
  for (int frame = 1; frame <= 20; ++frame) {
    Frame();
    const auto fields = Fields(LogContext::Client);
    ASSERT_EQ(fields.size(), shownBefore + 5u * static_cast<size_t>(frame)) << frame;
    EXPECT_EQ(console->FieldTexts(LogContext::Client).back(), "line " + std::to_string(150 + 5 * frame));
    // The last five fields arrived in this frame, so size() - 6 is the newest one of the frame
    // before. It must lie inside the viewport, with half a pixel allowed for rounding.
    if (frame > 1) {
      // The view was scrolled to the end before this frame's five arrived below it.
      const Rect previousNewest = WorldRect(fields[fields.size() - 6]);
      EXPECT_GE(previousNewest.yMin(), viewport.yMin() - 0.5f) << frame;
      EXPECT_LE(previousNewest.yMax(), viewport.yMax() + 0.5f) << frame;
    }
  }
  const auto texts = console->FieldTexts(LogContext::Client);
  EXPECT_EQ(texts[shownBefore], "line 151");
  // The last five lines arrived in the frame before; this one scrolls down to them.
  Frame();
  EXPECT_NEAR(view->verticalNormalizedPosition(), 0, 1e-3);
  EXPECT_GT(WorldRect(view->content->sceneObject()).height, viewport.height * 2) << "the view really scrolls";

  // The wheel over a field scrolls the view once (the field hands it on; nothing else does).
  const auto fields = Fields(LogContext::Client);
  MoveTo(Centre(fields[fields.size() - 2]));
  // The content hangs from the top, so scrolling towards older lines lowers its anchored y. One
  // unit of wheel moves it by 1 * 10 * 10 = 100, the sensitivity being applied by the field and by
  // the view.
  const float before = view->content->anchoredPosition().y;
  engine::InputInjection::Scroll({0, 1});
  Frame();
  EXPECT_FLOAT_EQ(view->content->anchoredPosition().y,
                  before - 1 * view->scrollSensitivity * view->scrollSensitivity);
  EXPECT_TRUE(fields[fields.size() - 2]->GetComponent<LogFieldInstance>()->isMouseOver);

  // Dragging a field drags the view.
  const float atDrag = view->content->anchoredPosition().y;
  // The wheel has just moved the end of the log down by 100, so this takes a field further from
  // the end.
  SceneObject* grabbed = Fields(LogContext::Client)[Fields(LogContext::Client).size() - 8];
  Press(Centre(grabbed));
  // Centre is read anew for each step and the field moves with the view, so the total distance is
  // not fixed. The check at the end therefore asks only that the view moved.
  MoveTo(Centre(grabbed) + Vector2{0, 30});
  MoveTo(Centre(grabbed) + Vector2{0, 60});
  EXPECT_TRUE(grabbed->GetComponent<LogFieldInstance>()->isDragging);
  Release();
  EXPECT_FALSE(grabbed->GetComponent<LogFieldInstance>()->isDragging);
  EXPECT_NE(view->content->anchoredPosition().y, atDrag);
}

TEST_F(ConsoleWindowTest, TabButtonsSwitchPanelsAndColoursAndTheActiveTabChangesNothing) {
  auto imageOf = [](SceneObject* button) { return button->GetComponent<engine::Image>(); };
  auto textOf = [](SceneObject* button) { return button->GetComponentInChildren<engine::Text>(); };
  EXPECT_EQ(imageOf(console->clientTabButton)->color, console->backgroundColorActive);
  EXPECT_EQ(textOf(console->serverTabButton)->color, console->textColorInactive);

  // A colour the console does not use itself: any recolouring, even to the right colour, would
  // overwrite it and show.
  const engine::Color marked(1, 0, 1, 1);
  imageOf(console->clientTabButton)->color = marked;
  Click(Centre(console->clientTabButton));
  EXPECT_EQ(imageOf(console->clientTabButton)->color, marked) << "no recolouring for the active tab";

  // Logged while the Client tab is up, and looked for only after the Server tab has been open for
  // a frame.
  console->Log("for the server", LogContext::Server);
  Click(Centre(console->serverTabButton));
  EXPECT_EQ(console->activeContext, LogContext::Server);
  EXPECT_EQ(imageOf(console->serverTabButton)->color, console->backgroundColorActive);
  EXPECT_EQ(textOf(console->serverTabButton)->color, console->textColorActive);
  EXPECT_EQ(imageOf(console->clientTabButton)->color, console->backgroundColorInactive);
  EXPECT_EQ(textOf(console->clientTabButton)->color, console->textColorInactive);
  EXPECT_TRUE(console->tabServer->activeSelf());
  EXPECT_FALSE(console->tabClient->activeSelf());
  EXPECT_FALSE(console->bottom->activeSelf()) << "the input line belongs to the Client tab";
  Frame();
  EXPECT_EQ(console->FieldTexts(LogContext::Server).back(), "for the server");

  Click(Centre(console->memoryTabButton));
  EXPECT_EQ(console->activeContext, LogContext::Memory);
  EXPECT_TRUE(console->tabMemory->activeSelf());
  EXPECT_FALSE(console->tabServer->activeSelf());
  // The Server view is the one that any context but Client maps to, so its count would reveal a
  // clear that went ahead on the Memory tab.
  const size_t serverFields = console->FieldTexts(LogContext::Server).size();
  DevConsole::ClearActiveConsoleContext();  // nothing to clear on the Memory tab
  EXPECT_EQ(console->FieldTexts(LogContext::Server).size(), serverFields);

  Click(Centre(console->clientTabButton));
  EXPECT_TRUE(console->tabClient->activeSelf());
  EXPECT_TRUE(console->bottom->activeSelf());
}

TEST_F(ConsoleWindowTest, ButtonsOfTheTitleBarSizeTheTextAndNameTheLogFile) {
  // Set explicitly, since saved preferences could have left another size. One step up gives 20,
  // and two steps down take off 6 in all, which gives 14.
  console->SetLogTextSize(16);
  Click(Centre(Part("TitleBar/IncreaseTextSizeButton")));
  EXPECT_EQ(console->LogTextSize(), 20);
  Click(Centre(Part("TitleBar/DecreaseTextSizeButton")));
  Click(Centre(Part("TitleBar/DecreaseTextSizeButton")));
  EXPECT_EQ(console->LogTextSize(), 14);
  // The size is checked on a field made after the change.
  console->Log("small");
  Frame();
  EXPECT_EQ(Fields(LogContext::Client).back()->GetComponent<engine::Text>()->fontSize, 14);

  // The click steps two frames, enough for the line it logs to get from the queue into the view.
  Click(Centre(Part("TitleBar/LogFileButton")));
  ASSERT_FALSE(console->FieldTexts(LogContext::Client).empty());
  EXPECT_EQ(console->FieldTexts(LogContext::Client).back(),
            "Opening console log path: " + engine::Application::consoleLogPath());
  EXPECT_EQ(std::filesystem::path(engine::Application::consoleLogPath()).filename(), "Player.log");
}

// If turning the console off left its log handler in place, each further enable would add another
// and the line would show more than once.
TEST_F(ConsoleWindowTest, DisablingAndEnablingAgainShowsEachLaterEngineLineOnce) {
  // The fixture turns engine lines off; this has to be on before the console is enabled again.
  console->loggingEnabled = true;
  DevConsole::DisableConsole();
  DevConsole::EnableConsole();
  DevConsole::DisableConsole();
  DevConsole::EnableConsole();
  DevConsole::OpenConsole();
  engine::Debug::Log("logged after the enable");
  Frame();
  Frame();
  int shown = 0;
  for (const std::string& t : console->FieldTexts(LogContext::Client))
    shown += t.find("logged after the enable") != std::string::npos;
  EXPECT_EQ(shown, 1);
}

// The first half closes the console in the middle of a drag. The second shows that a view scrolled
// to the top stays there when lines arrive, but follows the end again after a clear.
TEST_F(ConsoleWindowTest, ClosingEndsADragAndAfterAClearTheViewCountsAsAtTheBottom) {
  const Rect title = WorldRect(Part("TitleBar"));
  Press({title.xMin() + 60, title.center().y});
  MoveTo({title.xMin() + 90, title.center().y - 30});
  DevConsole::CloseConsole();
  EXPECT_FALSE(console->IsRepositioning());
  // Lets go of the injected button, so that it is not still held when the console opens again.
  Release();

  DevConsole::OpenConsole();
  // At five per frame, 60 lines need 12 frames; the other two let the view reach the end.
  for (int i = 0; i < 60; ++i) console->Log("x" + std::to_string(i));
  for (int i = 0; i < 14; ++i) Frame();
  engine::ScrollRect* view = console->clientLogScrollView;
  view->SetVerticalNormalizedPosition(1);  // the user scrolled to the top
  Frame();
  console->Log("while at the top");
  Frame();
  Frame();
  EXPECT_NEAR(view->verticalNormalizedPosition(), 1, 1e-3) << "a view not at the bottom stays where it is";

  console->ClearConsole();
  // Read without a frame in between: the clear removes the old fields at once and leaves a single
  // empty one. The next frame adds a second.
  const auto afterClear = console->FieldTexts(LogContext::Client);
  EXPECT_EQ(afterClear, std::vector<std::string>{""});
  Frame();
  EXPECT_EQ(console->FieldTexts(LogContext::Client), (std::vector<std::string>{"", ""}));
  // 40 lines need 8 of the 10 frames. The view stood at the top before the clear, so ending at 0
  // shows that the clear made it follow the log again.
  for (int i = 0; i < 40; ++i) console->Log("y" + std::to_string(i));
  for (int i = 0; i < 10; ++i) Frame();
  EXPECT_NEAR(view->verticalNormalizedPosition(), 0, 1e-3) << "after a clear the view follows the end";
}

}  // namespace
}  // namespace corvend::devconsole
