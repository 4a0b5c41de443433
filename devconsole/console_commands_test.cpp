/*
 * Drives the developer console through its public entry points and compares the exact lines it
 * writes, colour markup included. The fixture builds a fresh engine and console for each test, and
 * most checks pass a typed line to RunCommand and read back what was queued for the Client
 * context. Keyboard behaviour is tested by injecting key events and stepping a manual clock,
 * because input and delayed actions take effect as frames pass. The console and several engine
 * settings are static state, so rows within a test run in order and build on the effects of
 * earlier rows. The battery test at the end reads small files from a temporary folder and needs no
 * console.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "devconsole/dev_console.h"
#include "platform/engine/application.h"
#include "platform/engine/debug.h"
#include "platform/engine/media/render_settings.h"
#include "platform/engine/media/system_info.h"
#include "platform/engine/rect_transform.h"
#include "platform/engine/transform.h"
#include "platform/engine/detail/engine_test_support.h"
#include "platform/engine/input/devices.h"
#include "platform/engine/scene_object.h"
#include "platform/engine/screen/screen.h"
#include "platform/engine/ui/controls.h"
#include "platform/engine/ui/event_system.h"
#include "platform/engine/ui/input_field.h"
#include "platform/engine/ui/ui_registration.h"

namespace corvend::devconsole {
namespace {

using Lines = std::vector<std::string>;

// Expected answers carry their colour tags, so a row fails when the wording is right but a failure
// is coloured as a success.
std::string Err(const std::string& s) { return "<color=#E99497>" + s + "</color>"; }
std::string Ok(const std::string& s) { return "<color=#B3E283>" + s + "</color>"; }

// Gives each test a reset console, an EventSystem and a clock moved by hand. Run and RunTable
// cover commands by their output; Frame and Tap cover what depends on passing frames.
class ConsoleCommandsTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    engine::RegisterUITypes();
    EngineTest::SetUp();
    // Console state is static and would otherwise leak in from the previous test. The component
    // pointer is fetched after this reset, so it belongs to the state the test works on.
    DevConsole::Reset();
    engine::SceneObject::Create("EventSystem")->AddComponent<engine::EventSystem>();
    console = DevConsole::console();
    // Only the console's own lines: the engine's log is not captured here.
    console->loggingEnabled = false;
  }
  void TearDown() override {
    // The console is reset while the engine is still up, the reverse of the order in SetUp.
    DevConsole::Reset();
    EngineTest::TearDown();
  }
  // One step is a sixtieth of a second of game time, so 20 calls make about 0.33 s. Tests of
  // delays count on this.
  void Frame() { clock_.StepFrame(1.0 / 60); }
  // Press and release get a frame each, so the console sees the key go down and a following Tap
  // counts as a new press.
  void Tap(engine::Key k) {
    engine::InputInjection::KeyDown(k);
    Frame();
    engine::InputInjection::KeyUp(k);
    Frame();
  }

  // The Client lines a run writes.
  Lines Run(const std::string& line, bool* result = nullptr) {
    // Clearing first limits the result to this run. It also empties what earlier runs queued, so a
    // test that needs older output must read it before calling Run again.
    console->ClearConsole(LogContext::Client);
    const bool r = DevConsole::RunCommand(line);
    if (result != nullptr) *result = r;
    Lines out;
    const Lines queued = console->QueuedLines(LogContext::Client);
    // The entry at index 0 is what a cleared console already holds, so it is skipped. Later
    // entries begin with a line break, which substr drops: "\nhello" becomes "hello".
    for (size_t i = 1; i < queued.size(); ++i) out.push_back(queued[i].substr(1));
    return out;
  }

  // One typed line and the Client lines it must produce, in order. An empty list means the command
  // answers nothing.
  struct Case {
    std::string line;
    Lines want;
  };
  // Rows share one console and run top to bottom, so a row may rely on bindings, settings or
  // history left by those above it. Moving a row can change the right answer of another.
  void RunTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), c.want) << c.line;
  }

  // Not owned; set in SetUp and valid until the console is reset.
  DevConsoleComponent* console = nullptr;
  engine::ManualClock clock_;
};

TEST_F(ConsoleCommandsTest, RunCommandSplitsConvertsAndAnswersEveryFailureWithItsLine) {
  ASSERT_TRUE(DevConsole::AddCommand(Command::Create("boom", "", "", [] { throw std::runtime_error("bang"); })));
  // Has a callback for one parameter and a default callback for a line without arguments. Typed
  // bare, it must run the second one, whose failure has its own message.
  ASSERT_TRUE(DevConsole::AddCommand(Command::Create<std::int32_t>(
      "boomd", "", "", {Parameter::Create("n", "")}, [](std::int32_t) {},
      [] { throw std::runtime_error("bang"); })));
  std::vector<std::int32_t> sums;
  // Mixes three types so that one command can show splitting, conversion and the rest of the line
  // going to the last parameter. It records the numbers and logs the text, so both can be checked.
  ASSERT_TRUE(DevConsole::AddCommand(Command::Create<std::int32_t, float, std::string>(
      "sum", "", "", {Parameter::Create("a", ""), Parameter::Create("b", ""), Parameter::Create("c", "")},
      [&](std::int32_t a, float b, const std::string& c) {
        sums.push_back(a + static_cast<std::int32_t>(b));
        DevConsole::Log(c);
      })));
  // The last parameter takes the rest of the line, so "sum 1 2.5 x y" passes "x y" as c. Only one
  // blank separates command and argument, hence "print  x" keeps a blank. Quotes are dropped when
  // they group words or more text follows, but a lone quoted word keeps them. Extra text after a
  // command without parameters is ignored. 99999999999 fails because it exceeds the Int32 maximum
  // of 2147483647.
  RunTable({
      {"PRINT hello", {"hello"}},
      {"echo hello", {"hello"}},
      {"print", {Err("Invalid number of parameters: <b>print</b> <i>(String)</i><b>message</b>.")}},
      {"print hello world", {"hello world"}},
      {"print \"a b\" c", {"a b c"}},
      {"print \"hello\"", {"\"hello\""}},
      {"print \"hello\" there", {"hello there"}},
      {"print  x", {" x"}},
      {"print \"a", {"\"a"}},
      {"print \"a b", {"a b"}},
      {"print \" x", {" x"}},
      {"print \"\" x", {" x"}},
      {"clear now", {}},
      {"bind a",
       {Err("Invalid number of parameters: <b>bind</b> <i>(Key)</i><b>Key</b> <i>(String)</i><b>Command</b>.")}},
      {"nothing", {Err("Could not find the specified command: \"nothing\".")}},
      {"log_logs maybe", {Err("Invalid parameter type: \"maybe\". Expected <i>(Boolean?)</i><b>enabled</b>.")}},
      {"boom", {Err("Command callback threw an exception.")}},
      {"boom and more", {Err("Command callback threw an exception.")}},
      {"boomd", {Err("Command default callback threw an exception.")}},
      {"sum 1 2.5 x y", {"x y"}},
      {"sum 1 2.5", {Err("Invalid number of parameters: <b>sum</b> <i>(Int32)</i><b>a</b> <i>(Single)</i><b>b</b> "
                         "<i>(String)</i><b>c</b>.")}},
      {"sum 1.5 2 x", {Err("Invalid parameter type: \"1.5\". Expected <i>(Int32)</i><b>a</b>.")}},
      {"sum 99999999999 2 x", {Err("Invalid parameter type: \"99999999999\". Expected <i>(Int32)</i><b>a</b>.")}},
      {"sum 3 nan x", {Err("Invalid parameter type: \"nan\". Expected <i>(Single)</i><b>b</b>.")}},
      {"sum default ~ ~", {""}},
  });
  // Two rows reached the callback: 1 with 2.5 cut to 2 gives 3, and "default" with "~" gives 0 +
  // 0. The rows with too few or unconvertible arguments left no entry.
  EXPECT_EQ(sums, (std::vector<std::int32_t>{3, 0}));
  // Starts as true so that the first check can't pass without Run storing the result. A throwing
  // callback counts as a failed run, just like an unknown name.
  bool ran = true;
  Run("nothing", &ran);
  EXPECT_FALSE(ran);
  Run("print x", &ran);
  EXPECT_TRUE(ran);
  Run("boom", &ran);
  EXPECT_FALSE(ran);
  // The newest line is at the front. The last three runs were "nothing", "print x" and "boom",
  // which puts "nothing" at index 2.
  EXPECT_EQ(console->CommandHistory().front(), "boom");
  EXPECT_EQ(console->CommandHistory()[2], "nothing") << "a line naming no command enters the history too";
}

TEST_F(ConsoleCommandsTest, TheRegistryFixesNamesAndKeepsItsPermanentCommands) {
  // The command list is not alphabetical: "devconsole" leads it, although "appversion" would sort
  // first.
  ASSERT_EQ(console->Commands().front()->Name, "devconsole");
  for (const auto& c : console->Commands()) EXPECT_FALSE(c->IsCustomCommand) << c->Name;
  // Names lose their blanks and capitals, so " My Cmd " is registered as "mycmd". The alias text
  // is split at commas and treated the same way. A null callback is accepted.
  auto mine = Command::Create(" My Cmd ", " A, b ", "", nullptr);
  EXPECT_TRUE(DevConsole::AddCommand(mine));
  EXPECT_EQ(mine->Name, "mycmd");
  EXPECT_EQ(mine->Aliases, (Lines{"a", "b"}));
  EXPECT_TRUE(mine->IsCustomCommand);
  // Here removed is the value RemoveCommand returns, and stillThere tells whether the same name
  // can be looked up afterwards.
  struct Case {
    const char* name;
    bool removed;
    bool stillThere;
  };
  // RemoveCommand answers whether the name is free afterwards, not whether something was removed:
  // an unknown name gives true. False marks a permanent command. Being built in does not make a
  // command permanent, as "closeconsole" can go.
  for (const Case& c : std::vector<Case>{{"binds", false, true},
                                        {"help", false, true},
                                        {"echo", false, true},  // the alias finds print
                                        {"nobody", true, false},
                                        {"B", true, false},  // by its alias
                                        {"closeconsole", true, false}}) {
    EXPECT_EQ(DevConsole::RemoveCommand(c.name), c.removed) << c.name;
    EXPECT_EQ(DevConsole::GetCommand(c.name) != nullptr, c.stillThere) << c.name;
  }
  std::shared_ptr<Command> found;
  EXPECT_TRUE(DevConsole::GetCommand("ECHO", found));
  EXPECT_EQ(found->Name, "print");
  // Removing "B" took the whole command with it, not just the alias. The failed lookup must also
  // clear the pointer, which still held "print" from the call before.
  EXPECT_FALSE(DevConsole::GetCommand("mycmd", found));
  EXPECT_EQ(found, nullptr);
  // A new name may be another command's alias; lookup then finds the new one by name.
  EXPECT_TRUE(DevConsole::AddCommand(Command::Create("info", "", "", nullptr)));
  // "info" is an alias of "help", whose help text is not empty. An empty text therefore proves
  // that the new command was found.
  EXPECT_EQ(DevConsole::GetCommand("info")->HelpText, "");
  // Aliases are stricter than names: "removebind" already belongs to "unbind", so the whole
  // command is refused.
  EXPECT_FALSE(DevConsole::AddCommand(Command::Create("other", "removebind", "", nullptr)));
}

TEST_F(ConsoleCommandsTest, ParametersShowFriendlyTypesAndSmallEnumerationsListTheirMembers) {
  Parameter mode = Parameter::Create("mode", "");
  // SetType fills in the friendly name and, for a small enumeration, writes its members and their
  // numbers into the help text, which was empty here.
  mode.SetType<engine::FullScreenMode>();
  EXPECT_EQ(mode.FriendlyTypeName, "FullScreenMode");
  EXPECT_EQ(mode.HelpText, "(ExclusiveFullScreen=0, FullScreenWindow=1, MaximizedWindow=2, Windowed=3)");
  Parameter key = Parameter::Create("Key", "Key to bind");
  key.SetType<engine::Key>();
  EXPECT_EQ(key.HelpText, "Key to bind") << "a large enumeration is not listed";
  EXPECT_EQ(key.ToString(), "(Key)Key");
  Parameter flag = Parameter::Create("on", "Whether");
  // An optional type shows as its inner type with a question mark, which tells the user that a
  // null token is accepted.
  flag.SetType<std::optional<bool>>();
  EXPECT_EQ(flag.ToFormattedString(), "<i>(Boolean?)</i><b>on</b>");
  // Friendly names are not the C++ spellings: float shows as Single and a vector as List. Nested
  // types are named from the inside out, so an optional 64-bit integer inside a map becomes
  // "Int64?".
  EXPECT_EQ(DevConsole::GetFriendlyName(ParamTypeOf<std::int32_t>()), "Int32");
  EXPECT_EQ(DevConsole::GetFriendlyName(ParamTypeOf<engine::Color>()), "Color");
  EXPECT_EQ(DevConsole::GetFriendlyName(ParamTypeOf<std::string>()), "String");
  EXPECT_EQ(DevConsole::GetFriendlyName(ParamTypeOf<std::optional<float>>()), "Single?");
  EXPECT_EQ(DevConsole::GetFriendlyName(ParamTypeOf<engine::Vector3>()), "Vector3");
  EXPECT_EQ(DevConsole::GetFriendlyName(ParamTypeOf<std::vector<std::string>>()), "List<String>");
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // template types.
  EXPECT_EQ((DevConsole::GetFriendlyName(ParamTypeOf<std::map<std::string, std::optional<std::int64_t>>>())),
            "Dictionary<String, Int64?>");
}

// A parsed value as text: "none", "fail", or the value.
template <class T>
std::string Parsed(DevConsoleComponent* console, const std::string& token) {
  std::any v;
  try {
    // A token that doesn't fit the type is reported by an exception, while a null token comes back
    // as an empty any. The two must stay distinct in the result.
    v = console->ParseParameter(token, ParamTypeOf<T>());
  } catch (const std::exception&) {
    return "fail";
  }
  if (!v.has_value()) return "none";
  if constexpr (std::is_same_v<T, engine::Color>) {
    const auto c = std::any_cast<engine::Color>(v);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f,%.2f,%.2f,%.2f", c.r, c.g, c.b, c.a);
    return text;
  } else if constexpr (std::is_enum_v<T>) {
    // Enumerations are shown by number, so a name and its number can be compared directly.
    return std::to_string(static_cast<int>(std::any_cast<T>(v)));
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Quotes round the text tell an empty string from no value, and the word "none" from a null.
    return "'" + std::any_cast<std::string>(v) + "'";
  } else {
    const T t = ArgAs<T>(v);
    // A value may be present and still hold an empty optional, which also counts as "none". The
    // rest is shown by its truth, so this branch suits bool and its optional.
    if constexpr (IsOptional<T>::value) return t ? (*t ? "true" : "false") : "none";
    else return t ? "true" : "false";
  }
}

TEST_F(ConsoleCommandsTest, ParseParameterByType) {
  struct Case {
    std::string token, want;
  };
  // For an optional, "default" is the empty optional, so it gives the same result as the null
  // tokens. Numbers other than 0 and 1 are refused instead of counting as true.
  for (const Case& c : std::vector<Case>{{"NULL", "none"}, {"null", "none"}, {"~", "none"}, {"1", "true"},
                                         {"true", "true"}, {"TRUE", "true"}, {"0", "false"}, {"false", "false"},
                                         {"default", "none"}, {"2", "fail"}})
    EXPECT_EQ(Parsed<std::optional<bool>>(console, c.token), c.want) << "bool? " << c.token;
  // Without the optional, "~" and "default" give false but "null" is an error. Blanks round the
  // word and its case don't matter.
  for (const Case& c : std::vector<Case>{{"~", "false"}, {"default", "false"}, {"yes", "fail"}, {" True ", "true"},
                                         {"null", "fail"}, {"-1", "fail"}})
    EXPECT_EQ(Parsed<bool>(console, c.token), c.want) << "bool " << c.token;
  // For strings "default" is ordinary text, unlike for the other types here, while "null" and "~"
  // still mean no value.
  for (const Case& c : std::vector<Case>{{"null", "none"}, {"~", "none"}, {"default", "'default'"}, {"", "''"}})
    EXPECT_EQ(Parsed<std::string>(console, c.token), c.want) << "String " << c.token;
  // Comma lists are read on a scale of 0 to 1 unless a part is larger: "1,0.5,0" stays as it is,
  // while "255,0,0" is divided by 255. A missing alpha means opaque and a fifth part is ignored.
  // Hex 80 is 128, and 128 / 255 shows as 0.50. "default" is the all-zero colour, which is
  // transparent.
  for (const Case& c : std::vector<Case>{{"#FF000080", "1.00,0.00,0.00,0.50"},
                                         {"#00FF00", "0.00,1.00,0.00,1.00"},
                                         {"red", "1.00,0.00,0.00,1.00"},
                                         {"Yellow", "1.00,1.00,0.00,1.00"},
                                         {"255,0,0", "1.00,0.00,0.00,1.00"},
                                         {"0.5,0.5,0.5", "0.50,0.50,0.50,1.00"},
                                         {"1,0.5,0", "1.00,0.50,0.00,1.00"},
                                         {"255,0,0,255,9", "1.00,0.00,0.00,1.00"},
                                         {"default", "0.00,0.00,0.00,0.00"},
                                         {"abc", "fail"},
                                         {"1,x", "fail"},
                                         {"#GG0000", "fail"}})
    EXPECT_EQ(Parsed<engine::Color>(console, c.token), c.want) << "Color " << c.token;
  // Taken from the enumeration so that the test doesn't depend on the number behind Space. Names
  // match in any case, whole numbers are taken as they are, and "default" gives 0.
  const std::string space = std::to_string(static_cast<int>(engine::Key::Space));
  for (const Case& c : std::vector<Case>{{"space", space}, {"Space", space}, {"SPACE", space}, {"15", "15"},
                                         {"default", "0"}, {"nokey", "fail"}, {"1.5", "fail"}})
    EXPECT_EQ(Parsed<engine::Key>(console, c.token), c.want) << "Key " << c.token;

  // A registered parser wins over the standard conversion; the first one stays.
  EXPECT_TRUE(DevConsole::AddParameterType<std::int32_t>([](const std::string& s) {
    return static_cast<std::int32_t>(s.size());
  }));
  EXPECT_FALSE(DevConsole::AddParameterType<std::int32_t>([](const std::string&) { return 0; }));
  // The standard conversion would refuse "abcd". The result 4 is its length, so the first parser
  // ran; the rejected second one would have given 0.
  EXPECT_EQ(std::any_cast<std::int32_t>(console->ParseParameter("abcd", ParamTypeOf<std::int32_t>())), 4);
  // A null parser is a programming error and throws, whereas a second parser for the same type
  // just returns false.
  EXPECT_THROW(DevConsole::AddParameterType<float>(nullptr), std::invalid_argument);
}

TEST_F(ConsoleCommandsTest, HistoryKeepsTheNewestNineAndCyclesThroughTheInputLine) {
  // Twelve runs against room for nine: 1 to 3 drop out, and 12 down to 4 remain with the newest
  // first.
  for (int i = 1; i <= 12; ++i) Run("print " + std::to_string(i));
  Lines want;
  for (int i = 12; i >= 4; --i) want.push_back("print " + std::to_string(i));
  EXPECT_EQ(console->CommandHistory(), want);
  // The index starts at -1, meaning no entry is shown, and a positive step goes to older lines.
  // The caret lands at the end of the text, 8 for "print 12".
  console->CycleCommandHistory(1);
  EXPECT_EQ(console->InputText(), "print 12");
  EXPECT_EQ(console->InputCaretPosition(), 8);
  console->CycleCommandHistory(1);
  EXPECT_EQ(console->InputText(), "print 11");
  // Two steps back from index 1 pass the newest entry at 0 and reach -1, which empties the input
  // line again.
  console->CycleCommandHistory(-1);
  console->CycleCommandHistory(-1);
  EXPECT_EQ(console->InputText(), "");
  EXPECT_EQ(console->CommandHistoryIndex(), -1);
  console->CycleCommandHistory(-1);
  EXPECT_EQ(console->InputText(), "") << "newer than the newest does nothing";
  // Twelve steps from -1 would reach index 11, but the last entry is at 8, so the walk stops at
  // "print 4" without wrapping. Suggestions, in contrast, do wrap.
  for (int i = 0; i < 12; ++i) console->CycleCommandHistory(1);
  EXPECT_EQ(console->InputText(), "print 4") << "older than the oldest stops";
}

TEST_F(ConsoleCommandsTest, SuggestionsNameCommandsThenAliasesAndHintTheParametersStillToType) {
  ASSERT_TRUE(DevConsole::AddCommand(Command::Create("prefab", "", "", nullptr)));
  ASSERT_TRUE(DevConsole::AddCommand(Command::Create("go", "proceed", "", nullptr)));
  std::vector<std::shared_ptr<Command>> commands;
  // Names come before aliases, so "proceed" is last. Names aren't sorted, since "print" precedes
  // "prefab". The matching commands are returned in the same order, which is why entry 2 is "go",
  // the owner of the alias.
  EXPECT_EQ(console->GetCommandSuggestions("pr", commands), (Lines{"print", "prefab", "proceed"}));
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[2]->Name, "go");
  // The typed letters are kept as typed and only the rest is filled in, so the suggestion
  // continues the user's own text.
  EXPECT_EQ(console->GetCommandSuggestions("PR", commands), (Lines{"PRint", "PRefab", "PRoceed"}));

  struct Case {
    std::string typed, shown;
  };
  // Once the command name is complete, the hint replaces typed text with blanks so that it lines
  // up behind it. "bind a" has 6 characters, so the hint starts after 7 blanks, one of them for
  // the separator. With both parameters started nothing is left to show.
  for (const Case& c : std::vector<Case>{
           {"pr", "print (String)message"},
           {"PR", "PRint (String)message"},
           {"bind ", "     (Key)Key (String)Command"},
           {"bind a", "       (String)Command"},
           {"bind a b", ""},
           {"zz", ""},
           {"zz ", ""},
       }) {
    console->SetInputText(c.typed);
    EXPECT_EQ(console->SuggestionText(), c.shown) << "'" << c.typed << "'";
  }
  console->SetInputText("pr");
  // The candidates are "print", "prefab" and "proceed". One step forward gives the second, and two
  // steps back pass the first and wrap to the last.
  console->CycleCommandSuggestions(1);
  EXPECT_EQ(console->SuggestionText(), "prefab ");
  console->CycleCommandSuggestions(-1);
  console->CycleCommandSuggestions(-1);
  EXPECT_EQ(console->SuggestionText(), "proceed ") << "wraps to the last";
  // Completion writes the name without the trailing blank that the suggestion shows, and puts the
  // caret behind its 7 letters.
  console->AutoComplete();
  EXPECT_EQ(console->InputText(), "proceed");
  EXPECT_EQ(console->InputCaretPosition(), 7);
}

TEST_F(ConsoleCommandsTest, KeysOfTheInputLine) {
  DevConsole::DisableConsole();
  DevConsole::EnableConsole();
  DevConsole::OpenConsole();
  // The input line gets its focus over the next frames, so keys sent straight after opening could
  // miss it. The assertion stops the test if focus is not there.
  Frame();
  Frame();
  ASSERT_TRUE(DevConsole::IsOpenAndFocused());
  // Ctrl+Backspace deletes the word before the caret.
  console->SetInputText("print hello wor");
  // 15 is the length of the text, which puts the caret right behind "wor".
  console->inputField->SetCaretPosition(15);
  // Ctrl stays down across the whole Tap, so Backspace is pressed while it is held. The blank
  // before the deleted word remains.
  engine::InputInjection::KeyDown(engine::Key::LeftCtrl);
  Tap(engine::Key::Backspace);
  engine::InputInjection::KeyUp(engine::Key::LeftCtrl);
  Frame();
  EXPECT_EQ(console->InputText(), "print hello ");
  // The toggle key's character never starts a line, but is typed after text; the key
  // toggles the window unless two or more characters are typed.
  console->SetInputText("");
  // The key and its character are injected before the same frame, as one keystroke would deliver
  // them. The console has to drop the character and still act on the key.
  engine::InputInjection::KeyDown(engine::Key::F1);
  engine::InputInjection::Text("`");
  Frame();
  engine::InputInjection::KeyUp(engine::Key::F1);
  EXPECT_EQ(console->InputText(), "");
  EXPECT_FALSE(DevConsole::IsOpen());
  Tap(engine::Key::F1);
  EXPECT_TRUE(DevConsole::IsOpen());
  Frame();
  ASSERT_TRUE(DevConsole::IsOpenAndFocused());
  // With two characters in the line the same keystroke is treated as typing, so the character is
  // added and the window stays open.
  console->SetInputText("ab");
  console->inputField->SetCaretPosition(2);
  engine::InputInjection::KeyDown(engine::Key::F1);
  engine::InputInjection::Text("`");
  Frame();
  engine::InputInjection::KeyUp(engine::Key::F1);
  Frame();
  EXPECT_EQ(console->InputText(), "ab`");
  EXPECT_TRUE(DevConsole::IsOpen()) << "two typed characters keep the window open";
  console->SetInputText("a");
  Tap(engine::Key::F1);
  EXPECT_FALSE(DevConsole::IsOpen()) << "one character does not";
  Tap(engine::Key::F1);
  Frame();
  ASSERT_TRUE(DevConsole::IsOpenAndFocused());
  // Tab completes, Enter submits.
  console->SetInputText("consolev");
  // Validation returns 0 for a character the console handles itself, so no tab or line break
  // enters the text. Completing or submitting the line is a side effect of the call.
  EXPECT_EQ(console->OnValidateInput("consolev", 8, U'\t'), 0u);
  EXPECT_EQ(console->InputText(), "consoleversion");
  console->ClearConsole(LogContext::Client);
  EXPECT_EQ(console->OnValidateInput("consoleversion", 14, U'\n'), 0u);
  EXPECT_EQ(console->InputText(), "");
  // Queued lines are read directly here, not through Run, so the leading line break is still
  // present.
  EXPECT_EQ(console->QueuedLines(LogContext::Client).back(), "\nDeveloper console version: 1.0.5.");
  // Up and Down walk the history while the line is empty.
  Run("print one");
  Run("print two");
  // Enter left the line empty, which lets Up start the walk. It goes on while the line shows an
  // unchanged history entry.
  Tap(engine::Key::UpArrow);
  EXPECT_EQ(console->InputText(), "print two");
  Tap(engine::Key::UpArrow);
  EXPECT_EQ(console->InputText(), "print one");
  Tap(engine::Key::DownArrow);
  EXPECT_EQ(console->InputText(), "print two");
}

TEST_F(ConsoleCommandsTest, BuiltInCommands) {
  // The final empty string is a closing blank line, which the multi-line reports end with.
  const Lines helpOfHelp{"- <b>help</b> -",
                         "Display information about a specified command.",
                         "Aliases: <i>info</i>.",
                         "Syntax: <b>help</b> <i>(String)</i><b>commandName</b>.",
                         " <b>commandName</b>: Name of the command to get information about.",
                         ""};
  const std::string unbindSyntax = "<b>unbind</b> <i>(Key)</i><b>Key</b>";
  // Row order matters. A bare "help" describes the command run before it, or itself when there is
  // none, so it answers differently after "binds". "~" and "NULL" flip a setting, while leaving
  // out the argument shows it: "log_logs" goes from True to disabled and back. The binding list
  // puts Space before F1, although F1 was bound first.
  RunTable({
      {"help", helpOfHelp},
      {"customcommands", {"There are no custom commands defined."}},
      {"binds", {"There are no key bindings. Use <b>bind</b> to add a key binding."}},
      {"help", {"- <b>binds</b> -", "List all the key bindings.", ""}},
      {"help", helpOfHelp},
      {"help info", helpOfHelp},
      {"help nothing",
       {Err("Unknown command name specified: \"nothing\". Use <b>commands</b> for a list of all commands.")}},
      {"bind F1 clear", {Ok("Successfully added a key binding for <i>F1</i>.")}},
      {"bind f1 clear",
       {Err("A key binding already exists for <i>F1</i>. Use " + unbindSyntax + " to remove the key binding.")}},
      {"addbind Space print hi there", {Ok("Successfully added a key binding for <i>Space</i>.")}},
      {"binds", {"- <b>Key bindings (2)</b> -", "<i>Space</i>: \"print hi there\"\n<i>F1</i>: \"clear\"", ""}},
      {"unbind F1", {Ok("Successfully removed a key binding for <i>F1</i>.")}},
      {"removebind F1", {Err("A key binding doesn't exist for <i>F1</i>.")}},
      {"log_logs", {"Log engine logs: True."}},
      {"log_logs ~", {Ok("Disabled displaying engine logs in the developer console.")}},
      {"log_logs", {"Log engine logs: False."}},
      {"log_logs NULL", {Ok("Enabled displaying engine logs in the developer console.")}},
      {"log_errors false", {Ok("Disabled displaying engine errors in the developer console.")}},
      {"log_errors 1", {Ok("Enabled displaying engine errors in the developer console.")}},
      {"log_exceptions", {"Log engine exceptions: True."}},
      {"log_warnings 0", {Ok("Disabled displaying engine warnings in the developer console.")}},
      {"consoleversion", {"Developer console version: 1.0.5."}},
      {"disable", {"<color=red>Console logging has been disabled.</color>"}},
      {"enable", {"<color=green>Console logging has been enabled.</color> Disable by typing \"disable\""}},
      {"serverlogclear false", {}},
      {"devconsole",
       {"- <b>Corvend Console</b> -", "Use <b>commands</b> to display a list of available commands.",
        "Use <b>help</b> <i>(String)</i><b>commandName</b> to display information about a specific command.",
        "Use UP / DOWN to cycle through command history or suggested commands.",
        "Use TAB to autocomplete a suggested command.\n", ""}},
      {"closeconsole", {}},
  });
  // "serverlogclear false" answers nothing, so its effect can be seen only in the setting itself.
  EXPECT_FALSE(DevConsole::clearConsoleOnServerConnect);
  // "log_warnings 0" was the one level switch left off by the table, and it is kept at index 2.
  EXPECT_FALSE(console->displayLevels[2].load());
  // SetUp turned logging off, so true here comes from the "enable" row.
  EXPECT_TRUE(console->loggingEnabled.load());

  // Added as "fly" and then "dig" to show that the listings are sorted. "commands" mixes custom
  // and built-in names and leaves out aliases such as "echo".
  ASSERT_TRUE(DevConsole::AddCommand(Command::Create("fly", "", "", nullptr)));
  ASSERT_TRUE(DevConsole::AddCommand(Command::Create("dig", "", "", nullptr)));
  RunTable({
      {"customcommands", {"- <b>Custom commands</b> -", "dig, fly", ""}},
      {"commands",
       {"- <b>Commands</b> -",
        "appversion, bind, binds, clear, closeconsole, colour, commands, consoleversion, customcommands, "
        "datapath, devconsole, dig, disable, enable, engineinput, engineversion, fly, fullscreen, fullscreen_mode, "
        "help, lighting, log_errors, log_exceptions, log_logs, log_warnings, monitor_size, obj_info, obj_list, "
        "path, print, quit, reset, serverlogclear, stats_display, stats_evaluate, stats_fontsize, stats_help, "
        "stats_list, stats_remove, stats_set, stats_showfps, stats_toggle, sys_info, targetfps, time, unbind, "
        "vsync, window_size",
        ""}},
  });
}

TEST_F(ConsoleCommandsTest, BuiltInDisplaySceneAndStatsCommands) {
  // Fixes the size and mode that the "fullscreen" and "window_size" rows expect to find.
  engine::Screen::SetResolution(1280, 720, engine::FullScreenMode::Windowed);
  auto a = engine::SceneObject::Create("A");
  auto b = engine::SceneObject::Create("B");
  auto c = engine::SceneObject::Create("C");
  // A, B and C form a chain, so "obj_list" has to show two levels of nesting, with one "| " per
  // level.
  b->transform()->SetParent(a->transform(), false);
  c->transform()->SetParent(b->transform(), false);
  const std::string scene = engine::Scene::GetActive().name();
  // "hp" has a value and "none" returns an empty any, which must be shown as NULL and not fail.
  DevConsole::SetTrackedStat("hp", [] { return std::any(7); });
  DevConsole::SetTrackedStat("none", [] { return std::any(); });
  const std::string displaySyntax = "<b>stats_display</b>";
  // Later rows read what earlier ones set. Toggling a stat takes a typed "~" or "null", since
  // "stats_toggle a" lacks its second argument and is an error. "stats_toggle hp false" explains
  // the [Disabled] mark in the list. In the colour row hex 80 is 128, and 128 / 255 gives 0.502.
  RunTable({
      {"vsync 5", {Err("Provided VSyncCount is not an accepted value: \"5\".")}},
      {"vsync -1", {Err("Provided VSyncCount is not an accepted value: \"-1\".")}},
      {"vsync 0", {Ok("VSyncCount set to 0.")}},
      {"vsync", {"VSync count: 0."}},
      {"fullscreen", {"Full screen: False."}},
      {"fullscreen null", {Ok("Enabled fullscreen mode.")}},
      {"fullscreen ~", {Ok("Disabled fullscreen mode.")}},
      {"fullscreen_mode 1", {Ok("Full screen mode set to FullScreenWindow.")}},
      {"fullscreen_mode windowed", {Ok("Full screen mode set to Windowed.")}},
      {"fullscreen_mode bogus",
       {Err("Invalid parameter type: \"bogus\". Expected <i>(FullScreenMode)</i><b>mode</b>.")}},
      {"window_size", {"Window size: 1280 x 720."}},
      {"targetfps 30", {Ok("Target frame rate set to 30.")}},
      {"targetfps", {"Target frame rate: 30."}},
      {"engineinput", {"The new input system package is currently being used."}},
      {"obj_list", {"- <b>Hierarchy (" + scene + ")</b> -", "EventSystem.\nA.\n| B.\n| | C.", ""}},
      {"stats_fontsize 0", {Err("Font size must be non-zero and positive.")}},
      {"stats_fontsize 24", {Ok("Set the stats font size to 24 (was 18).")}},
      {"stats_fontsize", {"Stats font size: 24."}},
      {"stats_set a 1+1", {Ok("Successfully set a as a developer console stat.")}},
      {"stats_set a null", {Err("Parameters cannot be null.")}},
      {"stats_evaluate a", {"a: Expression evaluation is not supported on this platform.."}},
      {"stats_eval hp", {"hp: 7."}},
      {"stats_evaluate none", {"none: NULL."}},
      {"stats_evaluate zz",
       {Err("Could not find zz. Use " + displaySyntax + " to display a list of all developer console stats.")}},
      {"stats_toggle a", {Err("Invalid number of parameters: <b>stats_toggle</b> <i>(String)</i><b>name</b> "
                              "<i>(Boolean?)</i><b>display</b>.")}},
      {"stats_toggle a ~", {Ok("Disabled the on-screen developer console stats display for a.")}},
      {"stats_toggle a null", {Ok("Enabled the on-screen developer console stats display for a.")}},
      {"stats_toggle hp false", {Ok("Disabled the on-screen developer console stats display for hp.")}},
      {"stats_list",
       {"- <b>Tracked developer console stats</b> -",
        "<b>a:</b> 1+1; (Evaluated).\n<b>hp:</b> Cannot be viewed (Lambda) <i>[Disabled]</i>.\n"
        "<b>none:</b> Cannot be viewed (Lambda).",
        ""}},
      {"stats_remove hp", {Ok("Successfully removed hp from the developer console stats.")}},
      {"stats_remove hp",
       {Err("Could not remove hp. Use " + displaySyntax + " to display a list of all developer console stats.")}},
      {"stats_display", {"Display on-screen developer console stats: True."}},
      {"stats_display false", {Ok("Disabled the on-screen developer console stats display.")}},
      {"showfps", {"Show fps: False."}},
      {"showfps ~", {Ok("Enabled the on-screen fps.")}},
      {"colour #FF000080", {"<color=#FF000080>Colour</color>: RGBA(1.000, 0.000, 0.000, 0.502)."}},
      {"color",
       {"Supported formats: #RRGGBBAA (hex), #RRGGBB (hex), name (red,yellow,etc.), R.R,G.G,B.B (0.0-1.0), "
        "RRR,GGG,BBB (0-255)."}},
  });
  // The refused "bogus" mode must not have changed the one set just before it.
  EXPECT_EQ(engine::Screen::fullScreenMode(), engine::FullScreenMode::Windowed);
  // "hp" was hidden by "stats_toggle hp false" before it was removed. A mark left behind would
  // hide a later stat of the same name.
  EXPECT_EQ(console->_hiddenStats, Lines{}) << "removing a stat drops its hidden mark";
  // "stats_remove" already took "hp". These two have to go as well before the list reports that
  // there are no stats.
  DevConsole::RemoveTrackedStat("none");
  DevConsole::RemoveTrackedStat("a");
  EXPECT_EQ(Run("stats_list"),
            Lines{"There are no tracked developer console stats. Use <b>stats_set</b> to set one up."});
  // The time differs between runs, so only the 14 characters before it are compared.
  EXPECT_EQ(Run("time").front().substr(0, 14), "Current time: ");
}

TEST_F(ConsoleCommandsTest, BuiltInsThatReportEngineFacts) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::string data = "/tmp/corvend-console-" + std::to_string(::getpid());
  engine::Application::SetPersistentDataPath(data);
  auto a = engine::SceneObject::Create("A");
  a->transform()->SetPosition(engine::Vector3(1, 2, 3));
  a->transform()->SetLocalScale(engine::Vector3(2, 2, 2));
  a->AddComponent<engine::Button>()->SetEnabled(false);
  // B keeps its local values under A, so it sits at A's position (1, 2, 3). "obj_info" shows that
  // world position but the local scale, which is 1 and not A's 2.
  auto b = engine::SceneObject::Create("B");
  b->transform()->SetParent(a->transform(), false);
  auto c = engine::SceneObject::Create("C");
  c->transform()->SetParent(a->transform(), false);
  // An inactive object still appears among its parent's children as disabled, but can't be looked
  // up by name.
  c->SetActive(false);
  auto canvas = engine::SceneObject::Create("Panel");
  // With a RectTransform the report shows anchored position, size and pivot in place of position,
  // rotation and scale.
  auto* rect = canvas->AddComponent<engine::RectTransform>();
  rect->SetSizeDelta(engine::Vector2(100, 50));
  // Sections without content are left out, as for B, which has no components or children to list.
  // Components are numbered from 1 and children from 0.
  RunTable({
      {"engineversion", {"Engine version: " + engine::Application::engineVersion() + "."}},
      {"obj_info A",
       {"- <b>A (enabled)</b> -", "Transform:", " Position: (1.00, 2.00, 3.00).",
        " Rotation: (0.00000, 0.00000, 0.00000, 1.00000).", " Scale: (2.00, 2.00, 2.00).", "Tag: Untagged.",
        "Physics layer: Default.", "Components:", " 1: Button (disabled).", "Children:", " 0: B (enabled).",
        " 1: C (disabled).", ""}},
      {"obj_info B", {"- <b>B (enabled)</b> -", "Transform:", " Position: (1.00, 2.00, 3.00).",
                      " Rotation: (0.00000, 0.00000, 0.00000, 1.00000).", " Scale: (1.00, 1.00, 1.00).",
                      "Tag: Untagged.", "Physics layer: Default.", ""}},
      {"obj_info Panel", {"- <b>Panel (enabled)</b> -", "RectTransform:", " Anchored position: (0.00, 0.00).",
                          " Size: (100.00, 50.00).", " Pivot: (0.50, 0.50).", "Tag: Untagged.",
                          "Physics layer: Default.", ""}},
      {"obj_info C", {Err("Could not find game object: \"C\".")}},  // inactive objects are not found
      {"obj_info", {Err("Invalid number of parameters: <b>obj_info</b> <i>(String)</i><b>name</b>.")}},
      {"datapath", {"- <b>Data paths</b> -", "Data path: " + engine::Application::dataPath() + ".",
                    "Persistent data path: " + data + ".", "Developer console data path: " + data + "/devconsole.dat.",
                    ""}},
  });

  // Without a battery no battery line; the rest is the machine's, in its fixed shape.
  engine::SystemInfo::SetPowerSupplyFolder(data + "/no-such-folder");
  const Lines info = Run("sys_info");
  // 17 labelled lines and the closing blank one.
  ASSERT_EQ(info.size(), 18u);
  EXPECT_EQ(info.back(), "");
  const std::vector<std::string> labels{"- <b>System information</b> -", "Name: ", "Model: ", "Type: Desktop (Linux).",
                                        "OS: ", "", "CPU: ", " Memory size: ", " Processors: ", " Frequency: ", "",
                                        "GPU: ", " Type: Null.", " Vendor: ", " Version: ", " Memory size: ",
                                        " Multi threaded: False."};
  // Names, sizes and versions depend on the machine, so only the start of each line is compared.
  for (size_t i = 0; i < labels.size(); ++i) EXPECT_TRUE(info[i].starts_with(labels[i])) << info[i];
  EXPECT_TRUE(info[7].ends_with(" megabytes.")) << info[7];
  EXPECT_TRUE(info[9].ends_with(" MHz.")) << info[9];
  const std::filesystem::path battery = std::filesystem::path(data) / "power" / "BAT1";
  std::filesystem::create_directories(battery);
  // The temporary stream closes at the end of the statement, so the text is in the file before
  // "sys_info" reads it.
  std::ofstream(battery / "type") << "Battery\n";
  std::ofstream(battery / "capacity") << "80\n";
  std::ofstream(battery / "status") << "Charging\n";
  engine::SystemInfo::SetPowerSupplyFolder(data + "/power");
  const Lines withBattery = Run("sys_info");
  // One line more than without a battery. It goes in at index 5, after the operating system, and
  // moves the blank line to 6.
  ASSERT_EQ(withBattery.size(), 19u);
  EXPECT_EQ(withBattery[5], "Battery status: Charging (80%).");
  EXPECT_EQ(withBattery[6], "");
  engine::SystemInfo::Reset();
  std::filesystem::remove_all(data);

  std::vector<std::string> logged;
  // The sink refers to a local vector, so it has to be removed before the test returns, or a later
  // log line would write to a dead object.
  engine::Debug::SetSink([&](engine::LogType, const std::string& text) { logged.push_back(text); });
  EXPECT_EQ(Run("lighting"), Lines{}) << "lighting writes to the engine's log only";
  engine::LightmapSettings::SetLightmapCount(3);
  engine::LightmapSettings::SetLightProbeCount(12);
  Run("lighting");
  engine::Debug::SetSink(nullptr);
  engine::LightmapSettings::Reset();
  // The first pair comes from the run before the counts were set: lightmaps read 0, while the
  // probe count is left blank. The second pair shows 3 and 12.
  EXPECT_EQ(logged, (Lines{"Lightmaps: 0", "Probes: ", "Lightmaps: 3", "Probes: 12"}));
}

TEST(SystemInfoBattery, TheFirstBatteryOfThePowerSuppliesGivesLevelAndState) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("corvend-power-" + std::to_string(::getpid()));
  // Clears anything left by an earlier process with the same id, since the first check needs the
  // folder to be absent.
  fs::remove_all(dir);
  // Writes one power supply as a folder of small text files. A null capacity or status leaves that
  // file out, as for the mains supply.
  auto supply = [&](const char* name, const char* type, const char* capacity, const char* status) {
    fs::create_directories(dir / name);
    std::ofstream(dir / name / "type") << type << "\n";
    if (capacity) std::ofstream(dir / name / "capacity") << capacity << "\n";
    if (status) std::ofstream(dir / name / "status") << status << "\n";
  };
  using engine::BatteryStatus;
  using engine::SystemInfo;
  SystemInfo::SetPowerSupplyFolder(dir.string());
  EXPECT_EQ(SystemInfo::batteryLevel(), -1) << "no folder";
  // A supply that isn't a battery must be passed over, so the level stays at -1, the value for no
  // reading.
  supply("AC", "Mains", nullptr, nullptr);
  EXPECT_EQ(SystemInfo::batteryLevel(), -1) << "mains only";
  EXPECT_EQ(SystemInfo::batteryStatus(), BatteryStatus::Unknown);
  supply("BAT0", "Battery", "57", "Discharging");
  // The file holds a percentage and the level is a fraction, so 57 becomes 0.57.
  EXPECT_FLOAT_EQ(SystemInfo::batteryLevel(), 0.57f);
  EXPECT_EQ(SystemInfo::batteryStatus(), BatteryStatus::Discharging);
  // Opening the stream empties the file, so each bad text replaces the last. Empty text, values
  // outside 0 to 100 and trailing letters give -1 and are not clamped or cut short.
  for (const char* bad : {"", "101", "-3", "5x"}) {
    std::ofstream(dir / "BAT0" / "capacity") << bad;
    EXPECT_EQ(SystemInfo::batteryLevel(), -1) << bad;
  }
  // The status file ends with a line break, so the parser has to accept one. Unrecognised words
  // give Unknown.
  EXPECT_EQ(SystemInfo::ParseBatteryStatus("Not charging\n"), BatteryStatus::NotCharging);
  EXPECT_EQ(SystemInfo::ParseBatteryStatus("Full"), BatteryStatus::Full);
  EXPECT_EQ(SystemInfo::ParseBatteryStatus("Charging"), BatteryStatus::Charging);
  EXPECT_EQ(SystemInfo::ParseBatteryStatus("weird"), BatteryStatus::Unknown);
  SystemInfo::Reset();
  fs::remove_all(dir);
}

TEST_F(ConsoleCommandsTest, BoundKeysRunTheirLineOncePerPressUnlessTheInputLineOrTheUIHasFocus) {
  int runs = 0;
  ASSERT_TRUE(DevConsole::AddCommand(Command::Create("count", "", "", [&] { ++runs; })));
  ASSERT_TRUE(DevConsole::AddCommand(Command::Create("boom", "", "", [] { throw std::runtime_error("bang"); })));
  Run("bind G count");
  DevConsole::DisableConsole();
  DevConsole::EnableConsole();
  // The key is held for three frames, yet the bound line must run once.
  engine::InputInjection::KeyDown(engine::Key::G);
  Frame();
  Frame();
  Frame();
  engine::InputInjection::KeyUp(engine::Key::G);
  Frame();
  EXPECT_EQ(runs, 1) << "once per press, not per frame held";
  DevConsole::OpenConsole();
  Frame();
  Frame();
  ASSERT_TRUE(DevConsole::IsOpenAndFocused());
  // The same key now belongs to the focused input line, so the binding must not fire.
  Tap(engine::Key::G);
  EXPECT_EQ(runs, 1) << "typing in the input line";
  DevConsole::CloseConsole();
  // Selecting a scene object is enough to block bindings, even with the console closed. Clearing
  // the selection below brings them back.
  auto selected = engine::SceneObject::Create("Button");
  engine::EventSystem::current()->SetSelectedGameObject(selected.get());
  Tap(engine::Key::G);
  EXPECT_EQ(runs, 1) << "a UI element is selected";
  engine::EventSystem::current()->SetSelectedGameObject(nullptr);
  Tap(engine::Key::G);
  EXPECT_EQ(runs, 2);
  // This switch suspends bindings without deleting them. It is turned on again because the next
  // check binds another key.
  DevConsole::SetKeyBindingsEnabled(false);
  Tap(engine::Key::G);
  EXPECT_EQ(runs, 2);
  DevConsole::SetKeyBindingsEnabled(true);

  // A bound line whose command throws answers like a typed one.
  Run("bind H boom");
  console->ClearConsole(LogContext::Client);
  Tap(engine::Key::H);
  // Compares the last line only, as the callback's failure is the answer that ends the run.
  EXPECT_EQ(console->QueuedLines(LogContext::Client).back(), "\n" + Err("Command callback threw an exception."));

  DevConsole::DisableToggleKey();
  EXPECT_FALSE(DevConsole::ToggleKey().has_value());
  // The window was closed further up, so it staying closed shows that F1 no longer opens it.
  Tap(engine::Key::F1);
  EXPECT_FALSE(DevConsole::IsOpen());
}

TEST_F(ConsoleCommandsTest, DelayedActionsRunOnceTheirGameTimeHasPassed) {
  int runs = 0;
  const engine::RoutineHandle h = DevConsole::InvokeDelayed([&] { ++runs; }, 0.5f);
  // A null action is accepted. Its 0.1 s pass within the first 20 frames, so the test also shows
  // that its turn comes without a failure.
  DevConsole::InvokeDelayed(nullptr, 0.1f);
  // 20 frames are about 0.33 s, short of the 0.5 s delay. The second 20 bring it to about 0.67 s,
  // so the action has run, and just once.
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(h.isDone());
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(h.isDone());
}

TEST_F(ConsoleCommandsTest, TrackedStatsAreSetReplacedAndRemoved) {
  // An empty name or a null function is refused by an exception, before the first valid stat is
  // set.
  EXPECT_THROW(DevConsole::SetTrackedStat("", [] { return std::any(1); }), std::invalid_argument);
  EXPECT_THROW(DevConsole::SetTrackedStat("x", nullptr), std::invalid_argument);
  DevConsole::SetTrackedStat("hp", [] { return std::any(1); });
  EXPECT_TRUE(console->_hiddenStats.empty());
  // Setting the same name again replaces the function, so the stat now yields 2. The false
  // argument hides the stat from the screen but keeps it tracked.
  DevConsole::SetTrackedStat("hp", [] { return std::any(2); }, false);
  EXPECT_EQ(console->_hiddenStats, Lines{"hp"});
  EXPECT_EQ(std::any_cast<int>(console->_stats.at("hp").func()), 2);
  EXPECT_TRUE(DevConsole::RemoveTrackedStat("hp"));
  // Removal has to drop the hidden mark along with the stat. A second removal finds nothing and
  // returns false, unlike RemoveCommand, which returns true for an unknown name.
  EXPECT_TRUE(console->_hiddenStats.empty());
  EXPECT_FALSE(DevConsole::RemoveTrackedStat("hp"));
}

}  // namespace
}  // namespace corvend::devconsole
