/*
 * Tests the static DevConsole calls together with the component behind them: commands, opening and
 * closing, logging, input, text size and the on-screen fps and stat boxes. The fixture resets the
 * console before and after each test and moves time by hand, so work left to a frame, such as
 * showing log lines, taking focus or refreshing a stat, happens only when the clock is stepped. A
 * logged line first waits in its tab's queue and becomes a text field once that tab is on screen,
 * so tests look at the queue or the fields depending on the stage they check. Many tests disable
 * and then enable the console first, because the build type decides its starting state.
 */
#include "devconsole/dev_console.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "platform/engine/application.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/time.h"
#include "platform/engine/ui/immediate_gui.h"

#include <cstdio>
#include "platform/engine/scene_object.h"
#include "platform/engine/ui/canvas.h"
#include "platform/engine/ui/controls.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/ui_registration.h"

namespace corvend::devconsole {
namespace {

using engine::GUIStyle;

// Gives each test a fresh console, an event system and a manual clock. Nothing advances between
// calls to Frame, each of which is one sixtieth of a second.
class DevConsoleTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    engine::RegisterUITypes();
    EngineTest::SetUp();
    DevConsole::Reset();
    engine::SceneObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
  }
  void Frame() { clock_.StepFrame(1.0 / 60); }
  engine::ManualClock clock_;
  void TearDown() override {
    DevConsole::Reset();
    EngineTest::TearDown();
  }
};

// Create only splits at the commas: "a,b,,c" keeps its empty third part, and an empty text gives
// one empty alias. The cleaning is a separate step, done by FixName and FixAliases.
TEST(CommandTest, CreateSplitsAliasesAndRunsTheCallback) {
  int runs = 0;
  // The callback is given as a function without parameters, yet it is called below with an
  // argument list, so Create has to wrap it.
  auto c = Command::Create("Stats Set", "a,b,,c", "help", [&] { ++runs; });
  EXPECT_EQ(c->Aliases, (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Command::Create("x", "", "", nullptr)->Aliases, std::vector<std::string>{""});
  c->callback({});
  EXPECT_EQ(runs, 1);
  // The name loses its space and capitals, "Stats Set" becoming "statsset", and the empty alias is
  // dropped.
  c->FixName();
  c->FixAliases();
  EXPECT_EQ(c->Name, "statsset");
  EXPECT_EQ(c->Aliases, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(DevConsoleTest, AddCommandRules) {
  // Empty names and a null command are caller errors and throw. A name that is taken or becomes
  // empty once fixed is an ordinary refusal, reported by returning false.
  EXPECT_THROW(DevConsole::GetCommand(""), std::invalid_argument);
  EXPECT_THROW(DevConsole::RemoveCommand(""), std::invalid_argument);
  EXPECT_THROW(DevConsole::RunCommand(""), std::invalid_argument);
  EXPECT_THROW(DevConsole::AddCommand(nullptr), std::invalid_argument);
  // AddCommand applies the fixes itself: "Fly" is found as "fly", and the alias after the comma
  // loses its leading space. It also marks the command as custom.
  EXPECT_TRUE(DevConsole::AddCommand(Command::Create("Fly", "F, soar", "", nullptr)));
  EXPECT_TRUE(DevConsole::GetCommand("fly")->IsCustomCommand);
  struct Case {
    const char* name;
    const char* aliases;
    bool added;
  };
  // The rows share one registry and run in order, so they build on "fly" and its aliases "f" and
  // "soar" from above. Names are compared with names and aliases with aliases, not across the two.
  for (const Case& c : std::vector<Case>{
           {"fly", "", false},        // name taken
           {"  ", "", false},         // empty once fixed
           {"hover", "SOAR", false},  // alias clash, any case
           {"f", "", true},           // a name may equal an alias
           {"walk", "fly", true},     // an alias may equal a name
       })
    EXPECT_EQ(DevConsole::AddCommand(Command::Create(c.name, c.aliases, "", nullptr)), c.added) << c.name;
  // Still "fly": the refused "hover" did not take the alias over. The lookup ignores case and
  // falls back to aliases when no name matches.
  EXPECT_EQ(DevConsole::GetCommand("Soar")->Name, "fly");
  EXPECT_EQ(DevConsole::GetCommand("nothing"), nullptr);
  // The second argument restricts the command to debug builds, so the expected result depends on
  // how the test was built.
  EXPECT_EQ(DevConsole::AddCommand(Command::Create("devonly", "", "", nullptr), true),
            engine::Debug::isDebugBuild());
}

TEST_F(DevConsoleTest, EnableOpenAndCloseFollowTheirRulesAndShowTheWindowOnlyWhileOpen) {
  DevConsole::DisableConsole();  // from whatever the build type started with
  DevConsoleComponent* console = DevConsole::console();
  // The handlers are added after the first DisableConsole, so that call is not counted. Both
  // window events write to one list, true for opened and false for closed, which also records
  // their order.
  int enabled = 0, disabled = 0;
  std::vector<bool> shown;
  DevConsole::OnConsoleEnabled().Add([&] { ++enabled; });
  DevConsole::OnConsoleDisabled().Add([&] { ++disabled; });
  DevConsole::OnConsoleOpened().Add([&](bool open) { shown.push_back(open); });
  DevConsole::OnConsoleClosed().Add([&](bool open) { shown.push_back(open); });
  EXPECT_EQ(console->sceneObject()->name(), "DevConsoleInstance");
  EXPECT_EQ(console->sceneObject()->scene().name(), "DontDestroyOnLoad");

  DevConsole::OpenConsole();  // refused while disabled
  EXPECT_FALSE(DevConsole::IsOpen());
  DevConsole::EnableConsole();
  // Repeating a state change does nothing and raises no second event. The same holds for the
  // second OpenConsole below.
  DevConsole::EnableConsole();
  EXPECT_EQ(enabled, 1);
  EXPECT_FALSE(console->canvas->enabled());
  DevConsole::OpenConsole();
  DevConsole::OpenConsole();
  EXPECT_TRUE(DevConsole::IsOpen());
  EXPECT_TRUE(console->canvas->enabled());
  DevConsole::CloseConsole();
  EXPECT_FALSE(console->canvas->enabled());
  EXPECT_EQ(shown, (std::vector<bool>{true, false}));
  DevConsole::OpenConsole();
  DevConsole::DisableConsole();  // closes first
  EXPECT_FALSE(DevConsole::IsOpen());
  EXPECT_EQ(shown, (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(disabled, 1);
}

TEST_F(DevConsoleTest, EngineLogLinesQueueWhileHiddenAndShowAFewPerFrameWhenOpen) {
  // Going through disable and enable leaves just the clear's empty line in the queue, whatever was
  // logged at start-up, so the sizes below are exact.
  DevConsole::DisableConsole();
  DevConsole::EnableConsole();
  DevConsoleComponent* console = DevConsole::console();
  engine::Debug::Log("hello console");
  engine::Debug::LogWarning("careful");
  const auto queued = console->QueuedLines(LogContext::Client);
  ASSERT_EQ(queued.size(), 3u);  // the clear's empty line, then the two
  // The prefix holds the time of day, so only its opening bracket and the text after it can be
  // compared.
  EXPECT_EQ(queued[1].substr(0, 2), "\n(");
  EXPECT_NE(queued[1].find(") <b>Log:</b> hello console"), std::string::npos) << queued[1];
  EXPECT_NE(queued[2].find(") <color=#DEBF1F><b>Warning:</b> </color>careful"), std::string::npos) << queued[2];
  Frame();
  EXPECT_EQ(console->FieldTexts(LogContext::Client).size(), 1u) << "nothing is shown while closed";

  // With the three lines still waiting this makes twelve. At most five are shown per frame, so
  // three frames show 5, 5 and 2, on top of the one field the tab starts with.
  for (int i = 0; i < 9; ++i) console->Log("line " + std::to_string(i));
  DevConsole::OpenConsole();
  Frame();
  EXPECT_EQ(console->FieldTexts(LogContext::Client).size(), 1u + 5u);
  Frame();
  Frame();
  const auto fields = console->FieldTexts(LogContext::Client);
  ASSERT_EQ(fields.size(), 1u + 12u);
  // The queue stores a line break before each line; it is gone once the line has a field of its
  // own.
  EXPECT_EQ(fields.back(), "line 8");
  EXPECT_TRUE(console->QueuedLines(LogContext::Client).empty());
  EXPECT_EQ(console->FieldTexts(LogContext::Server).size(), 1u) << "the Server tab is not on screen";
  EXPECT_EQ(console->QueuedLines(LogContext::Server).size(), 1u);

  // A hidden tab keeps only its latest 100 lines.
  for (int i = 0; i < 150; ++i) console->Log("s" + std::to_string(i), LogContext::Server);
  const auto server = console->QueuedLines(LogContext::Server);
  // The oldest lines are dropped first: after s0 to s149 the queue holds s50 to s149, and the
  // clear's empty line is gone too.
  ASSERT_EQ(server.size(), 100u);
  EXPECT_EQ(server.front(), "\ns50");
}

TEST_F(DevConsoleTest, LoggingOperationsQueueTheirTexts) {
  DevConsoleComponent* console = DevConsole::console();
  EXPECT_EQ(console->QueuedLines(LogContext::Client).back(),
            "\n<color=#DEBF1F>Some features may not be available: Expression evaluation is not supported on this "
            "platform.</color>")
      << "the start-up warning";
  // Lines logged through DevConsole itself are queued even with this switched off, as the cases
  // below show.
  console->loggingEnabled = false;
  struct Case {
    std::function<void()> log;
    std::vector<std::string> client;  // the queued lines after the clear's empty one
  };
  // Each expected text carries its own line break, normally in front; the second case asks for it
  // at the end. A colour is written as hex bytes, so 0.5 becomes 127.5, rounded to 80. An empty
  // list, an unknown command name and the missing-character message queue nothing.
  const std::vector<Case> cases{
      {[] { DevConsole::Log("plain"); }, {"\nplain"}},
      {[] { DevConsole::Log("first", LogContext::Client, true); }, {"first\n"}},
      {[] { DevConsole::Log("tinted", engine::Color(1, 0, 0.5f, 1), LogContext::Client); },
       {"\n<color=#FF0080FF>tinted</color>"}},
      {[] { DevConsole::LogError("bad"); }, {"\n<color=#E99497>bad</color>"}},
      {[] { DevConsole::LogWarning("hmm"); }, {"\n<color=#DEBF1F>hmm</color>"}},
      {[] { DevConsole::LogSeperator("Head"); }, {"\n- <b>Head</b> -"}},
      {[] { DevConsole::LogSeperator(); }, {"\n"}},
      {[] { DevConsole::LogVariable("Size", "3", " megabytes"); }, {"\nSize: 3 megabytes."}},
      {[] {
         DevConsole::LogCollection<int>({1, 2, 3},
                                        [](const int& i) -> std::optional<std::string> {
                                          // An item for which the function returns no text is
                                          // printed as itself, so 2 appears as "[2]" without the
                                          // "#".
                                          if (i == 2) return std::nullopt;
                                          return "#" + std::to_string(i);
                                        },
                                        "[", "]");
       },
       {"\n[#1]\n[2]\n[#3]"}},
      {[] { DevConsole::LogCollection(std::vector<std::string>{}); }, {}},
      {[] { DevConsole::LogCommand("echo"); }, {"\n>> <b>print</b> <i>(String)</i><b>message</b>."}},
      {[] { DevConsole::LogCommand("nothing"); }, {}},
      {[] { DevConsole::Log("The character with Unicode value 0x1 was not found"); }, {}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Clearing leaves one empty line at the front of the queue. It is erased below so that each
    // case lists only what its own call added.
    console->ClearConsole();
    cases[i].log();
    auto queued = console->QueuedLines(LogContext::Client);
    queued.erase(queued.begin());
    EXPECT_EQ(queued, cases[i].client) << "case " << i;
  }
  console->ClearConsole();
  // Each tab has its own queue: the line goes to the Server one, while the Client queue keeps only
  // the empty line from the clear.
  DevConsole::LogSuccess("to the server", LogContext::Server);
  EXPECT_EQ(console->QueuedLines(LogContext::Server).back(), "\n<color=#B3E283>to the server</color>");
  EXPECT_EQ(console->QueuedLines(LogContext::Client).size(), 1u);

  console->ClearConsole();
  DevConsole::LogException(std::runtime_error("it broke"));
  const std::string line = console->QueuedLines(LogContext::Client).back();
  // The time varies, so the line is compared in parts. The total length is checked against a
  // sample time, then the text from position 10 on, which is past the line break, the bracket and
  // the eight characters of the time.
  ASSERT_EQ(line.size(), std::string("\n(00:00:00) <color=#E99497><b>Exception:</b> </color>it broke").size()) << line;
  EXPECT_EQ(line.substr(0, 2), "\n(");
  EXPECT_EQ(line.substr(10), ") <color=#E99497><b>Exception:</b> </color>it broke");
}

TEST_F(DevConsoleTest, LogTextLosesLinkAttributesAndLinksTurnBlue) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Attributes are removed even when their value is empty, and the bare link tags then become
  // colour tags. A quote that is never closed matches nothing, so that text passes through
  // unchanged.
  const Case cases[] = {
      {"<a href=\"x.cs\" line=\"3\">go</a>", "<color=#40a0ff>go</color>"},
      {"at <a file=\"\">f</a>", "at <color=#40a0ff>f</color>"},
      {"broken <b href=\"x>tail", "broken <b href=\"x>tail"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(DevConsoleComponent::ProcessLogText(c.in), c.out) << c.in;
}

TEST_F(DevConsoleTest, SubmittedLinesRunCommandsAndAreEmptied) {
  int flown = 0;
  ASSERT_TRUE(DevConsole::AddCommand(Command::Create("fly", "", "", [&] { ++flown; })));
  DevConsole::DisableConsole();
  DevConsole::EnableConsole();
  DevConsoleComponent* console = DevConsole::console();
  // The field is filled by hand because SubmitInput is given the line as an argument; without
  // this, the check that the field was emptied would prove nothing.
  console->inputField->SetTextWithoutNotify("fly");
  console->SubmitInput("fly");
  EXPECT_EQ(flown, 1);
  EXPECT_EQ(console->inputField->text(), "");
  console->SubmitInput("   ");
  console->SubmitInput("walk");
  EXPECT_EQ(flown, 1);
  const auto queued = console->QueuedLines(LogContext::Client);
  EXPECT_EQ(queued.back(), "\n<color=#E99497>Could not find the specified command: \"walk\".</color>");
  // The history has the newest line first, and a line is recorded even when no such command
  // exists.
  EXPECT_EQ(console->CommandHistory(), (std::vector<std::string>{"walk", "fly"})) << "a blank line is not run";
}

TEST_F(DevConsoleTest, ACodeStripClosesTheConsoleWhenItsSceneStarts) {
  DevConsole::DisableConsole();
  DevConsole::EnableConsole();
  DevConsole::OpenConsole();
  // The component acts when it starts, which happens in the next frame and not when it is added.
  engine::SceneObject::Create("strip")->AddComponent<DevConsoleCodeStrip>();
  Frame();
  EXPECT_FALSE(DevConsole::IsOpen());
}

TEST_F(DevConsoleTest, TextSizeButtonsStepByFourWithinFourteenAndThirtyFive) {
  DevConsoleComponent* console = DevConsole::console();
  struct Case {
    int from;
    bool increase;
    int to;
  };
  // The step is 4 and the result is clamped, not refused: 33 + 4 = 37 gives 35, and 16 - 4 = 12
  // gives 14. The other two rows stay within the range.
  for (const Case& c : std::vector<Case>{{33, true, 35}, {16, false, 14}, {20, true, 24}, {20, false, 16}}) {
    console->SetLogTextSize(c.from);
    c.increase ? console->OnIncreaseTextSizeButtonPressed() : console->OnDecreaseTextSizeButtonPressed();
    EXPECT_EQ(console->LogTextSize(), c.to) << c.from;
  }
}

TEST_F(DevConsoleTest, OpeningFocusesTheInputLine) {
  int focused = 0;
  DevConsole::OnConsoleFocused().Add([&] { ++focused; });
  DevConsole::DisableConsole();
  DevConsole::EnableConsole();
  DevConsole::OpenConsole();
  EXPECT_FALSE(DevConsole::IsOpenAndFocused()) << "focus is taken on the next frame";
  // The event count below is taken after both frames, so it also shows that focus is reported once
  // and not again on each frame the console stays open.
  Frame();
  Frame();
  EXPECT_TRUE(DevConsole::IsOpenAndFocused());
  EXPECT_EQ(focused, 1);
  DevConsole::CloseConsole();
  EXPECT_FALSE(DevConsole::IsOpenAndFocused());
}

TEST_F(DevConsoleTest, FpsCounterValuesAndColours) {
  DevConsoleComponent* c = DevConsole::console();
  c->Enable();
  // While the box is off both values are -1, a number no real measurement can give.
  EXPECT_EQ(DevConsole::AverageFps(), -1);  // box off
  EXPECT_EQ(DevConsole::AverageMs(), -1.0f);
  c->_isDisplayingFps = true;
  struct Case {
    int fps, target;
    engine::Color colour;
  };
  // A target of -1 means none is set. The colour depends on the rate relative to the target: 25
  // fps is white against 30 (about 83%), but yellow against 60 (about 42%) and also when there is
  // no target.
  for (const Case& k : std::vector<Case>{{60, -1, DevConsoleComponent::kFpsGreen},
                                        {45, -1, DevConsoleComponent::kFpsWhite},
                                        {25, -1, DevConsoleComponent::kFpsYellow},
                                        {8, -1, DevConsoleComponent::kFpsRed},
                                        {30, 30, DevConsoleComponent::kFpsGreen},
                                        {25, 30, DevConsoleComponent::kFpsWhite},
                                        {25, 60, DevConsoleComponent::kFpsYellow}}) {
    SCOPED_TRACE(std::to_string(k.fps) + " fps, target " + std::to_string(k.target));
    engine::Application::SetTargetFrameRate(k.target);
    // 40 times the rate is 40 seconds of game time in every case, enough for the average to forget
    // the rate of the case before it.
    for (int i = 0; i < 40 * k.fps; ++i) clock_.StepFrame(1.0 / k.fps);  // the smoothing settles
    EXPECT_EQ(DevConsole::AverageFps(), k.fps);
    EXPECT_NEAR(DevConsole::AverageMs(), 1000.0f / static_cast<float>(k.fps), 0.05f);
    EXPECT_TRUE(c->_fpsTextColour == k.colour);
    // The box drawn with it.
    const auto& drawn = engine::GUI::DrawList();
    ASSERT_FALSE(drawn.empty());
    char expected[64];
    // The box text is built from the exact rate, for example "16.67 ms (60 fps)", so the smoothed
    // value must have settled to two decimals.
    std::snprintf(expected, sizeof expected, "%.2f ms (%d fps)", 1000.0 / k.fps, k.fps);
    EXPECT_EQ(drawn[0].text, expected);
    EXPECT_TRUE(drawn[0].contentColor == k.colour);
    EXPECT_TRUE(drawn[0].backgroundColor == engine::Color(0, 0, 0, 0.75f));
    EXPECT_EQ(drawn[0].position.x, 50);
    EXPECT_EQ(drawn[0].style.fontSize, c->_statFontSize);
  }
  // With game time stopped the values stay whatever the frames take.
  engine::Time::SetTimeScale(0);
  // These frames run at 60 fps, but the average must stay at the 25 of the last case, because
  // measuring follows game time and that is stopped.
  for (int i = 0; i < 100; ++i) clock_.StepFrame(1.0 / 60);
  EXPECT_EQ(DevConsole::AverageFps(), 25);
  engine::Time::SetTimeScale(1);
  engine::Application::SetTargetFrameRate(-1);
  c->_isDisplayingFps = false;
  EXPECT_EQ(DevConsole::AverageFps(), -1);
}

TEST_F(DevConsoleTest, StatBoxesShowValuesInTheirColoursAndRefreshOnTheirSchedule) {
  DevConsoleComponent* c = DevConsole::console();
  c->Enable();
  int calls = 0;
  // The function counts its own calls, which later shows how many passes evaluated it.
  DevConsole::SetTrackedStat("a_count", [&] { return std::any(++calls); });
  // An empty result is shown as NULL in yellow and a thrown exception as ERROR in red. Neither
  // stops the boxes that follow.
  DevConsole::SetTrackedStat("b_none", [] { return std::any(); });
  DevConsole::SetTrackedStat("c_throws", []() -> std::any { throw std::runtime_error("boom"); });
  // The last argument registers the stat as hidden, so it has no box and is missing from the
  // expected list.
  DevConsole::SetTrackedStat("d_hidden", [] { return std::any(1); }, false);
  // Placed in the map directly as an expression. No evaluator exists here, so its value is the
  // fixed kNoEvaluator text in red.
  c->_stats["e_expr"] = DevConsoleComponent::Stat{"player.speed", nullptr, {}};
  // One removing another while the pass runs.
  DevConsole::SetTrackedStat("f_remover", [] {
    DevConsole::RemoveTrackedStat("g_removed");
    return std::any(std::string("ok"));
  });
  // Added after the stat that removes it, so it is still registered when the pass begins but gone
  // before its turn. The pass must survive the change and draw no box for it.
  DevConsole::SetTrackedStat("g_removed", [] { return std::any(2); });
  Frame();
  const auto& drawn = engine::GUI::DrawList();
  struct Want {
    std::string text;
    engine::Color colour;
  };
  const std::vector<Want> want{{"a_count: 1", DevConsoleComponent::kFpsWhite},
                               {"b_none: NULL", DevConsoleComponent::kFpsYellow},
                               {"c_throws: ERROR", DevConsoleComponent::kFpsRed},
                               {"e_expr: " + std::string(DevConsoleComponent::kNoEvaluator), DevConsoleComponent::kFpsRed},
                               {"f_remover: ok", DevConsoleComponent::kFpsWhite}};
  // Stops the test on a mismatch, since the loop uses the same index for both lists.
  ASSERT_EQ(drawn.size(), want.size());
  const GUIStyle& style = *c->_statStyle;
  // The first box starts at 15, and each next one lies a text height plus 15 lower: with text 20
  // high, the boxes would be at 15, 50 and 85. A box is 10 wider than its text.
  float y = 10 + 5;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].text);
    EXPECT_EQ(drawn[i].text, want[i].text);
    EXPECT_TRUE(drawn[i].contentColor == want[i].colour);
    const engine::Vector2 size = style.CalcSize(want[i].text);
    EXPECT_EQ(drawn[i].position.x, 10);
    EXPECT_FLOAT_EQ(drawn[i].position.y, y);
    EXPECT_FLOAT_EQ(drawn[i].position.width, size.x + 10);
    y += size.y + 15;
  }
  // Function stats every pass; the expression stat's cached value until 0.1 s have passed.
  c->_cachedStats["e_expr"] = std::string("cached");
  Frame();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(engine::GUI::DrawList()[3].text, "e_expr: cached");
  // One frame after the first pass only about 0.017 s have gone by, so the cached text stays.
  // Eight more make it 0.15 s, past the 0.1 s limit. The function stat ran in all ten passes,
  // hence 10 calls.
  for (int i = 0; i < 8; ++i) Frame();
  EXPECT_EQ(calls, 10);
  EXPECT_EQ(engine::GUI::DrawList()[3].text, "e_expr: " + std::string(DevConsoleComponent::kNoEvaluator));
  // Off and disabled: nothing drawn, the stats kept.
  c->_isDisplayingStats = false;
  Frame();
  EXPECT_TRUE(engine::GUI::DrawList().empty());
  c->_isDisplayingStats = true;
  // The fps box is switched on as well, so the empty draw list shows that disabling the console
  // hides both kinds of box, whatever their own switches say.
  c->_isDisplayingFps = true;
  c->Disable();
  Frame();
  EXPECT_TRUE(engine::GUI::DrawList().empty());
  // Removal works while the console is disabled and takes the cached value with it, so a later
  // stat of the same name cannot show the old one.
  EXPECT_TRUE(DevConsole::RemoveTrackedStat("e_expr"));
  EXPECT_FALSE(c->_cachedStats.contains("e_expr"));
}

}  // namespace
}  // namespace corvend::devconsole
