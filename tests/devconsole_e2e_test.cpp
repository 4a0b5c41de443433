// The developer console driven from the command line of `corvend run`.

#include "tests/corvend_run_fixture.h"

namespace {

using corvend::e2e::Outcome;
using corvend::e2e::RunCommand;

TEST_F(RunCommand, ConsoleLinesRunAfterStartUpAndPrintTheConsolesOwnLines) {
  Write("ok.luau", "print('started')\n");
  const std::string ok = "'" + (dir_ / "ok.luau").string() + "'";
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
  const Outcome missing = Run(ok + " --console");
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("--console needs a value"), std::string::npos) << missing.err;
}

}  // namespace
