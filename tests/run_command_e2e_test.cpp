// `corvend run` end to end: the sample under examples/run and a few scripts of our own,
// run by the real program with the real plugin.

#include <cstdint>

#include "tests/corvend_run_fixture.h"

namespace {

using corvend::e2e::Outcome;
using corvend::e2e::RunCommand;

TEST_F(RunCommand, SampleRequiresWaitsAndExitsZero) {
  const Outcome o = Run(Sample("main.luau") + " --frames 120");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Hello, Corvend!\ntick 1\ntick 2\ntick 3\ndone\n");
  EXPECT_EQ(o.err, "");

  // Frames are 1/60 s each: ten frames are too few for the first half-second wait.
  const Outcome shortRun = Run(Sample("main.luau") + " --frames 10");
  EXPECT_EQ(shortRun.code, 0) << shortRun.err;
  EXPECT_EQ(shortRun.out, "Hello, Corvend!\n");

  const Outcome protectedRun = Run(Sample("main.luau") + " --frames 120 --context protected");
  EXPECT_EQ(protectedRun.code, 0) << protectedRun.err;
  EXPECT_EQ(protectedRun.out, o.out);
}

TEST_F(RunCommand, FailingSampleReportsTheErrorWithItsTracebackAndExitsOne) {
  const Outcome o = Run(Sample("failing.luau") + " --frames 60");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "Hello, failing script!\n");
  EXPECT_EQ(o.err.rfind("greeter.lua:9: greeter gave up: on purpose\nstack traceback:", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("in function 'explode'"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("failing.lua:7"), std::string::npos) << o.err;
}

TEST_F(RunCommand, ErrorsWhileLoadingAndCompilingExitOne) {
  struct Case {
    const char* source;
    const char* expected;  // in stderr
  };
  const Case cases[] = {
      {"local x = = 1\n", "Failed to compile assets/main.lua: "},
      {"error('at load time')\n", "main.lua:1: at load time"},
      {"require('./nothere')\n", "Unable to find luau file: assets/nothere.lua"},
      {"require('./broken')\n", "Failed to compile assets/broken.lua"},
  };
  Write("broken.luau", "return = 1\n");
  for (const Case& c : cases) {
    Write("main.luau", c.source);
    const Outcome o = Run("'" + (dir_ / "main.luau").string() + "' --frames 2");
    EXPECT_EQ(o.code, 1) << c.source << o.err;
    EXPECT_NE(o.err.find(c.expected), std::string::npos) << c.source << o.err;
  }
}

// The script's folder is compiled as it is required: broken files nothing requires, beside
// it or in a sub-folder, neither fail the run nor print; a required file in a sub-folder
// (found whatever the case of its name) and one required twice each compile once.
TEST_F(RunCommand, SiblingsCompileWhenFirstRequired) {
  Write("main.luau",
        "local lib = require('./lib')\n"
        "print(lib.name, require('./lib') == lib, require('./sub/deep').depth)\n");
  Write("lib.luau", "print('lib loaded') return {name = 'lib'}\n");
  Write("Sub/Deep.luau", "return {depth = 2}\n");
  Write("unrelated.luau", "local = 1\n");
  Write("junk/more/bad.lua", "return = 1\n");
  Write("sub/also_bad.luau", "x = = 1\n");
  const Outcome o = Run("'" + (dir_ / "main.luau").string() + "' --frames 2");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "lib loaded\nlib\ttrue\t2\n");
  EXPECT_EQ(o.err, "");

  // A required file outside the folder is not reached through "..".
  Write("sub/main.luau", "require('../lib')\n");
  const Outcome up = Run("'" + (dir_ / "sub" / "main.luau").string() + "' --frames 2");
  EXPECT_EQ(up.code, 1);
  EXPECT_EQ(up.out, "");
}

TEST_F(RunCommand, BadArgumentsAreUsageErrors) {
  struct Case {
    std::string args;
    int code;
    const char* expected;
  };
  Write("ok.luau", "print('ok')\n");
  Write("notes.txt", "hello\n");
  const std::string ok = "'" + (dir_ / "ok.luau").string() + "'";
  const Case cases[] = {
      {"", 2, "no script file given"},
      {ok + " --frames", 2, "--frames needs a value"},
      {ok + " --frames ten", 2, "--frames needs a whole number"},
      {ok + " --frames -3", 2, "--frames needs a whole number"},
      {ok + " --context admin", 2, "--context is game or protected"},
      {ok + " --verbose", 2, "unknown option"},
      {ok + " " + ok, 2, "only one script file"},
      {"'" + (dir_ / "notes.txt").string() + "'", 2, "is not a .luau or .lua file"},
      {"'" + (dir_ / "missing.luau").string() + "'", 1, "cannot read"},
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.code, c.code) << c.args << "\n" << o.err;
    EXPECT_NE(o.err.find(c.expected), std::string::npos) << c.args << "\n" << o.err;
    EXPECT_EQ(o.out, "") << c.args;
  }
}

TEST_F(RunCommand, MicFileIsTheCaptureDevice) {
  // One second of a 16-bit mono 16 kHz ramp.
  std::string wav = "RIFF";
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) wav += static_cast<char>(v >> (8 * i)); };
  auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) wav += static_cast<char>(v >> (8 * i)); };
  u32(36 + 32000);
  wav += "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
  wav += "data";
  u32(32000);
  for (int i = 0; i < 16000; ++i) u16(static_cast<std::uint16_t>(i));
  std::ofstream(dir_ / "tone.wav", std::ios::binary) << wav;
  Write("mic.luau", R"(
print(`index {Bridge:GetCurrentMicDeviceIndex()}`)
Bridge:StartMicRecording(16000, 100)
task.wait(0.3)
print(`recording {Bridge:IsMicRecording()}`)
Bridge:StopMicRecording()
Bridge:StartMicRecording(16000, 5000)
print(`long segment {Bridge:IsMicRecording()}`)
)");
  const std::string script = "'" + (dir_ / "mic.luau").string() + "' --context protected --frames 60";
  Outcome o = Run(script + " --mic '" + (dir_ / "tone.wav").string() + "' --voice-out '" + (dir_ / "out").string() + "'");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "index 0\nrecording true\nlong segment false\n") << o.err;
  EXPECT_NE(o.err.find("segment 5000 ms refused"), std::string::npos) << o.err;
  o = Run(script);
  EXPECT_NE(o.out.find("index -1\n"), std::string::npos) << o.out << o.err;  // no device without --mic
  struct Case {
    std::string args;
    const char* expected;
  } cases[] = {
      {script + " --mic", "--mic needs a value"},
      {script + " --voice-out", "--voice-out needs a value"},
      {script + " --mic '" + (dir_ / "missing.wav").string() + "'", "--mic "},
      {script + " --mic '" + (dir_ / "mic.luau").string() + "'", "--mic "},
  };
  for (const Case& c : cases) {
    o = Run(c.args);
    EXPECT_EQ(o.code, 2) << c.args << "\n" << o.err;
    EXPECT_NE(o.err.find(c.expected), std::string::npos) << c.args << "\n" << o.err;
    EXPECT_EQ(o.out, "") << c.args;
  }
}

TEST_F(RunCommand, RealTimeRunStopsCleanlyOnInterrupt) {
  // The script is done long before the interrupt, even on a busy machine; the run itself
  // only ends on the interrupt.
  Write("main.luau", "task.spawn(function() for i = 1, 3 do task.wait(0.1) print(`tick {i}`) end print('done') end)\n");
  const Outcome o = Run("'" + (dir_ / "main.luau").string() + "'", "timeout --preserve-status -s INT 4");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "tick 1\ntick 2\ntick 3\ndone\n");
}

// Host members through the reflection bridge: static calls and "new" on script-visible
// program types, with the allow-list's context rule and the bridge's error texts.
TEST_F(RunCommand, ScriptsCallHostStaticMethodsAndConstructHostObjects) {
  Write("main.luau",
        "print('server', RunCore:IsServer(), 'client', RunCore:IsClient())\n"
        "local blob = BinaryBlob.new()\n"
        "print('made', typeof(blob))\n"
        "task.wait(0.05)\n"
        "print('still', RunCore:IsClient())\n");
  for (const char* context : {"game", "protected"}) {
    const Outcome o = Run("'" + (dir_ / "main.luau").string() + "' --frames 10 --context " + context);
    EXPECT_EQ(o.code, 0) << context << "\n" << o.err;
    EXPECT_EQ(o.out, "server\tfalse\tclient\ttrue\nmade\tBinaryBlob\nstill\ttrue\n") << context;
    EXPECT_EQ(o.err, "") << context;
  }
}

TEST_F(RunCommand, HostCallsThatCannotBeServedFailInTheScript) {
  struct Case {
    const char* call;
    const char* context;
    const char* expected;  // in stdout or stderr
  };
  const Case cases[] = {
      {"RunCore:Nope()", "game", "Error: Method Nope not found on RunCore"},
      {"RunCore:IsServer(1, 2)", "game", "Error: No version of IsServer on RunCore"},
      {"LuauScript.new()", "game", "Access denied when trying to call New on LuauScript from context Game"},
      {"NoSuchClass.new()", "protected", "attempt to index global 'NoSuchClass'"},
  };
  for (const Case& c : cases) {
    Write("main.luau", std::string("print('result', pcall(function() return ") + c.call + " end))\n");
    const Outcome o = Run("'" + (dir_ / "main.luau").string() + "' --frames 2 --context " + c.context);
    const std::string all = o.out + o.err;
    EXPECT_NE(all.find(c.expected), std::string::npos) << c.call << "\n" << all;
    EXPECT_EQ(o.out.rfind("result\t", 0), 0u) << c.call << "\n" << all;
  }
}

TEST_F(RunCommand, TheHostsOwnObjectsAreOutOfAGameScriptsReach) {
  // The host sits in the platform's core scene; the script runs in a game scene beside it,
  // where its own objects and the scenes it makes go, and the host outlives every attempt.
  Write("main.luau", R"luau(
print("in", SceneManager:GetActiveScene().name, SceneObject:Create("Mine").scene.name)
for _, name in {"LuauHelper", "AssetBridgeInjector", "LuauCore"} do
  local o = SceneObject:Find(name)
  print(name, pcall(function() SceneObject:Destroy(o) end))
  print(name, pcall(function() o.name = "Gone" end))
end
local extra = SceneManager:CreateScene("Extra")
SceneManager:MoveSceneObjectToScene(SceneObject:Create("Moved"), extra)
task.wait(0.05)
print("after", SceneObject:Find("LuauHelper") ~= nil, SceneObject:Find("Moved").scene.name, RunCore:IsClient())
)luau");
  const Outcome o = Run("'" + (dir_ / "main.luau").string() + "' --frames 10 --context game");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out.substr(0, o.out.find('\n')), "in\tEntry\tEntry") << o.out;
  for (const char* name : {"LuauHelper", "AssetBridgeInjector", "LuauCore"}) {
    EXPECT_NE(o.out.find(std::string(name) + "\tfalse\t[Corvend] Access denied when trying to destroy"),
              std::string::npos)
        << name << "\n" << o.out;
    EXPECT_NE(o.out.find(std::string(name) + "\tfalse\t"), o.out.rfind(std::string(name) + "\tfalse\t")) << o.out;
  }
  EXPECT_NE(o.out.find("after\ttrue\tExtra\ttrue\n"), std::string::npos) << o.out << o.err;
}

}  // namespace
