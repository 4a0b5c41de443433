// The developer console driven from the command line of `corvend run`.

#include "tests/corvend_run_fixture.h"

namespace {

using corvend::e2e::Outcome;
using corvend::e2e::RunCommand;
namespace fs = std::filesystem;

// Stdout is compared whole, so the script's own line has to come first and the console lines must
// run in command-line order.
TEST_F(RunCommand, ConsoleLinesRunAfterStartUpAndPrintTheConsolesOwnLines) {
  Write("ok.luau", "print('started')\n");
  const std::string ok = "'" + (dir_ / "ok.luau").string() + "'";
  // The second console line lists what the first one bound, hence one binding in the list. For the
  // third, the error quotes only the first word, "nothing", and drops "here".
  const Outcome o = Run(ok + " --frames 2 --console 'bind F1 clear' --console binds --console 'nothing here'");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out,
            "started\n"
            "<color=#B3E283>Successfully added a key binding for <i>F1</i>.</color>\n"
            "- <b>Key bindings (1)</b> -\n"
            "<i>F1</i>: \"clear\"\n"
            "\n"
            "<color=#E99497>Could not find the specified command: \"nothing\".</color>\n")
      << o.err;
  // With the flag last there is no value to take, which is a usage error (exit 2) rather than a
  // failed script.
  const Outcome missing = Run(ok + " --console");
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("--console needs a value"), std::string::npos) << missing.err;
}

TEST_F(RunCommand, RealKeysOpenTheConsoleCompleteRecallAndRunLinesAndCloseIt) {
  Write("ok.luau", "print('started')\n");
  // The numbers at the start of the lines rise to 16, so --frames 20 leaves room for the last
  // event to take effect. "pri" is completed by tab to "print", the next text supplies the
  // argument, and enter runs it. Up then brings the same line back for a second enter.
  Write("keys.txt",
        "2 key press f1\n"       // opens the window, the line takes the keyboard
        "5 text pri\n"
        "6 key press tab\n"      // completes to the first suggestion
        "7 text  hi\n"
        "8 key press enter\n"
        "10 key press up\n"      // the line just run
        "11 key press enter\n"
        "13 key press f1\n"      // an empty line: the window closes
        "15 text print no\n"     // nothing types into a closed console
        "16 key press enter\n");
  const Outcome o = Run("'" + (dir_ / "ok.luau").string() + "' --frames 20 --input '" + (dir_ / "keys.txt").string() +
                        "' --console 'print ready'");
  EXPECT_EQ(o.code, 0) << o.err;
  // "ready" comes from --console, the first "hi" from the typed line and the second from the
  // recalled one. A "no" here would mean the closed console still took keys.
  EXPECT_EQ(o.out, "started\nready\nhi\nhi\n") << o.err;
}

TEST_F(RunCommand, ScriptsOfBothContextsAddCommandsThatConsoleLinesRun) {
  // Of the two functions, the first runs when an argument is given and the second when there is
  // none: "twice ab" prints "ab" joined to itself, while the alias "tw" alone prints "no
  // argument". The name given as "Twice" reads back in lower case, and the help text adds the full
  // stops that these descriptions lack.
  Write("cmd.luau", R"(
local n = Parameter:Create("n", "a count")
local c = Command:Create("Twice", "tw", "Prints its argument twice", n, function(v) print(v .. v) end,
  function() print("no argument") end)
print("added", DevConsole:AddCommand(c), c.Name)
)");
  const std::string file = "'" + (dir_ / "cmd.luau").string() + "'";
  for (const char* context : {"game", "protected"}) {
    const Outcome o = Run(file + " --frames 2 --context " + context + " --console 'twice ab' --console tw " +
                          "--console 'help twice'");
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out,
              "added\ttrue\ttwice\n"
              "abab\n"
              "no argument\n"
              "- <b>twice</b> -\n"
              "Prints its argument twice.\n"
              "Aliases: <i>tw</i>.\n"
              "Syntax: <b>twice</b> <i>(String)</i><b>n</b>.\n"
              " <b>n</b>: a count.\n"
              "\n")
        << context << "\n" << o.err;
  }
}

TEST_F(RunCommand, BindingsAndFlagsSurviveARestart) {
  Write("ok.luau", "print('started')\n");
  const std::string ok = "'" + (dir_ / "ok.luau").string() + "'";
  // The single quotes are for the shell; the inner double quotes keep "print pressed" together as
  // one bound command.
  const Outcome first = Run(ok + " --frames 2 --console 'bind F5 \"print pressed\"' --console 'log_warnings false'");
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "data" / "corvend" / "devconsole.dat")) << first.out;
  // This run binds and sets nothing itself, so what it lists can only come from what the first run
  // stored. log_warnings without a value prints the current setting.
  const Outcome second = Run(ok + " --frames 2 --console binds --console log_warnings");
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.out.find("<i>F5</i>: \"print pressed\""), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find("There are no key bindings"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("Log engine warnings: False."), std::string::npos) << second.out;
}

}  // namespace
