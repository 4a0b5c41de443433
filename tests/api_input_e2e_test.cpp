// Script utility functions and script input end to end: Luau scripts run by the real
// program, with timed input injected by `corvend run --input`.

#include "tests/corvend_run_fixture.h"

namespace {

using corvend::e2e::Outcome;
using corvend::e2e::RunCommand;

// Each test writes a Luau script into the fixture's directory, runs the real program on it for a
// set number of frames, and checks the exit code, the printed output or the error text. Tests of
// input also write a timed event file and pass it with --input, so the frame numbers in that file
// decide when the script prints. The last test takes the failing path, where the run must end
// before the script prints anything.
TEST_F(RunCommand, BridgeUtilitiesAnswerAndProtectedOnesAreRefusedToGame) {
  // pcall turns a refusal into a value, so the script goes on to its next line. The fourth
  // argument of string.find asks for plain text instead of a pattern.
  Write("main.luau",
        "print(Bridge:RemoveRichText('<color=#f00>Red</color> <b>Bold</b>'))\n"
        "print(#Bridge:MakeIntArray(4))\n"
        "local ok, err = pcall(function() return Bridge:IsLowEndDevice() end)\n"
        "print(ok, string.find(tostring(err), 'Access denied', 1, true) ~= nil)\n"
        "local okBig = pcall(function() return Bridge:MakeFloatArray(100000000) end)\n"
        "print('huge array', okBig)\n");
  const Outcome game = Run("'" + (dir_ / "main.luau").string() + "' --frames 2");
  EXPECT_EQ(game.out, "Red Bold\n4\nfalse\ttrue\nhuge array\tfalse\n") << game.err;

  // The type is printed and not the value, because the answer itself depends on the machine the
  // test runs on.
  Write("main.luau", "print(type(Bridge:IsLowEndDevice()))\n");
  const Outcome platform = Run("'" + (dir_ / "main.luau").string() + "' --frames 2 --context protected");
  EXPECT_EQ(platform.code, 0) << platform.err;
  EXPECT_EQ(platform.out, "boolean\n");
}

TEST_F(RunCommand, InjectedInputReachesAGameScriptInItsFrame) {
  // The loop's first pass runs as the script loads; pass i + 1 runs in frame i.
  Write("main.luau",
        "for i = 0, 10 do\n"
        "  if Input:GetKeyDown('w') then print('w down', i - 1) end\n"
        "  if Input:GetKeyUp('w') then print('w up', i - 1) end\n"
        "  if Input:GetMouseButtonDown(0) then print('left down', i - 1) end\n"
        "  if Input:GetKey('left shift') then print('shift held', i - 1) end\n"
        "  task.wait()\n"
        "end\n");
  // A press is a down and an up together, so at 7 GetKey finds nothing held. The separate down at
  // 8 and up at 9 leave shift held for 8 alone.
  Write("input.txt",
        "# frame event\n"
        "2 key down w\n"
        "4 key up w\n"
        "5 mouse move 120 80\n"
        "5 mouse down left\n"
        "7 key press left shift\n"
        "8 key down left shift\n"
        "9 key up left shift\n");
  const Outcome o = Run("'" + (dir_ / "main.luau").string() + "' --frames 20 --input '" +
                        (dir_ / "input.txt").string() + "'");
  EXPECT_EQ(o.code, 0) << o.err;
  // The loop prints i - 1 to match the numbers in input.txt: the pass with i = 3 prints "w down
  // 2".
  EXPECT_EQ(o.out, "w down\t2\nw up\t4\nleft down\t5\nshift held\t8\n") << o.err;
}

TEST_F(RunCommand, AGameScriptGetsInputBridgeEventsAndState) {
  // The key handler also polls IsKeyDown, so the output shows that the state has already changed
  // when the event arrives. The wait must end after the last event at frame 9 and before the run
  // stops at frame 20.
  Write("main.luau",
        "local input = InputBridge.Instance\n"
        "print(input:GetScheme())\n"
        "local W = 37\n"
        "input.keyPressEvent:Connect(function(key, down) print('key', key, down, input:IsKeyDown(W)) end)\n"
        "input:onleftMouseButtonPressEvent(function(down) print('left', down) end)\n"
        "input.mouseScrollEvent:Connect(function(amount) print('wheel', amount) end)\n"
        "task.wait(0.25)\n"
        "local p = input:GetMousePosition()\n"
        "print('mouse', p.x, p.y, input:IsLeftMouseButtonDown(), input:IsRightMouseButtonDown())\n");
  // The last mouse down has no matching up, so the left button still counts as held when the
  // script prints its final line.
  Write("input.txt",
        "2 key down w\n"
        "4 key up w\n"
        "5 mouse move 120 80\n"
        "5 mouse down left\n"
        "6 mouse up left\n"
        "7 scroll 0 3\n"
        "9 mouse down left\n");
  const Outcome o = Run("'" + (dir_ / "main.luau").string() + "' --frames 20 --input '" +
                        (dir_ / "input.txt").string() + "'");
  EXPECT_EQ(o.code, 0) << o.err;
  // The wheel reports each trigger of its action: the turn starts and goes on, then rests.
  EXPECT_EQ(o.out,
            "MouseKeyboard\n"
            "key\t37\ttrue\ttrue\n"
            "key\t37\tfalse\tfalse\n"
            "left\ttrue\n"
            "left\tfalse\n"
            "wheel\t3\nwheel\t3\nwheel\t0\n"
            "left\ttrue\n"
            "mouse\t120\t80\ttrue\tfalse\n")
      << o.err;
}

TEST_F(RunCommand, ADisconnectedHandlerHearsNoMore) {
  // The id returned for the first handler is what DisconnectEvent takes. The short wait has to end
  // between the presses at frames 1 and 6.
  Write("main.luau",
        "local input = InputBridge.Instance\n"
        "local id = input:onkeyPressEvent(function(key, down) print('first', key, down) end)\n"
        "input:onkeyPressEvent(function(key, down) print('second', key, down) end)\n"
        "task.wait(0.05)\n"
        "Bridge:DisconnectEvent(id)\n"
        "task.wait(0.2)\n");
  Write("input.txt", "1 key press space\n6 key press space\n");
  const Outcome o = Run("'" + (dir_ / "main.luau").string() + "' --frames 30 --input '" +
                        (dir_ / "input.txt").string() + "'");
  EXPECT_EQ(o.code, 0) << o.err;
  // The first press gives four lines: both handlers hear the down, in the order they were
  // connected, and then both hear the up. The second press gives two, from the handler that is
  // left.
  EXPECT_EQ(o.out,
            "first\t1\ttrue\nsecond\t1\ttrue\nfirst\t1\tfalse\nsecond\t1\tfalse\n"
            "second\t1\ttrue\nsecond\t1\tfalse\n")
      << o.err;
}

TEST_F(RunCommand, ABadInputScriptIsAUsageError) {
  Write("main.luau", "print('never')\n");
  const std::string script = "'" + (dir_ / "main.luau").string() + "'";
  const std::pair<const char*, const char*> cases[] = {
      {"0 key down nosuchkey\n", "line 1: unknown key 'nosuchkey'"},
      {"# ok\n\nx mouse move 1 2\n", "line 3: expected FRAME and an event"},
      {"3 mouse down thumb\n", "unknown mouse button 'thumb'"},
  };
  for (const auto& [input, expected] : cases) {
    Write("input.txt", input);
    const Outcome o = Run(script + " --frames 2 --input '" + (dir_ / "input.txt").string() + "'");
    EXPECT_EQ(o.code, 2) << input;
    EXPECT_NE(o.err.find(expected), std::string::npos) << o.err;
    // Empty output proves that the input file is checked before the script starts, since the
    // script would print "never".
    EXPECT_EQ(o.out, "");
  }
  const Outcome missing = Run(script + " --frames 2 --input '" + (dir_ / "none.txt").string() + "'");
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
  // A folder opens but reads nothing: refused, not played as an empty script.
  std::filesystem::create_directories(dir_ / "folder.txt");
  const Outcome folder = Run(script + " --frames 2 --input '" + (dir_ / "folder.txt").string() + "'");
  EXPECT_EQ(folder.code, 2) << folder.err;
  EXPECT_NE(folder.err.find("cannot read"), std::string::npos) << folder.err;
  EXPECT_EQ(folder.out, "");
}

}  // namespace
