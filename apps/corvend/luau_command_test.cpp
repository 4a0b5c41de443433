// `corvend luau` end to end: the real executable, the real plugin beside it, real files.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Result of one child run. The code is -1 when the shell itself did not exit normally, which no
// expected exit code in these tests matches.
struct Outcome {
    int code;
    std::string out;
    std::string err;
};

class LuauRunner : public ::testing::Test {
protected:
    fs::path dir;

    // The process id keeps test processes running at the same time apart, and the test name does
    // the same for tests within one process, so scripts left by one test cannot be found by
    // another.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("corvend_luau_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // An ofstream does not create folders, so the parent comes first: "lib/util.luau" needs lib.
    // The temporary stream closes at the end of its statement, so the text is on disk before Run
    // starts the child.
    void Write(const std::string& name, const std::string& text) {
        fs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name) << text;
    }

    // A file that cannot be opened gives an empty string, the same as an empty file.
    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // The shell splits args into words, so one string can hold several files and options. The
    // child runs inside dir, which is why scripts are named by relative paths and the expected
    // messages begin with the bare file name. Each run overwrites out.txt and err.txt.
    Outcome Run(const std::string& args) {
        // LeakSanitizer (dev builds) misreads a dlopen'ed library's TLS at exit: the options skip
        // that scan and suppress the OpenSSL thread state it then takes for leaks (lsan.supp).
        std::string cmd = "cd '" + dir.string() + "' && " CORVEND_CHILD_LSAN " '" CORVEND_EXE "' luau " + args +
                          " > out.txt 2> err.txt";
        int status = std::system(cmd.c_str());
        // std::system returns a wait status, not the exit code, so the code has to be extracted
        // with the wait macros.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir / "out.txt"), Slurp(dir / "err.txt")};
    }
};

TEST_F(LuauRunner, RunsFilesWithRequireTasksArgumentsAndPrintsReturnedValues) {
    Write("lib/util.luau", "local M = {}\nfunction M.twice(x: number): number return x * 2 end\nreturn M\n");
    Write("main.luau",
          "local util = require('./lib/util')\n"
          "task.delay(0.02, function() print('later', task.wait(0.01) > 0) end)\n"
          "print('sum', util.twice(21), 0.1 + 0.2, ...)\n"
          "return 1, 'two', nil\n");
    Write("second.luau", "print(util == nil, 'second')\n");
    Outcome o = Run("main.luau second.luau -- a b");
    EXPECT_EQ(o.code, 0) << o.err;
    // The order is the point here. The returned values follow the main chunk's own print, the
    // delayed task prints after them, and second.luau starts only once that task has finished.
    EXPECT_EQ(o.out, "sum\t42\t0.30000000000000004\ta\tb\n1\ttwo\tnil\nlater\ttrue\ntrue\tsecond\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(LuauRunner, ErrorsGoToStderrWithLineAndTracebackAndExitOne) {
    Write("bad.luau", "local function f()\n  error('bad thing')\nend\nf()\n");
    Outcome o = Run("bad.luau");
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err.rfind("bad.luau:2: bad thing\n", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("bad.luau:4"), std::string::npos) << o.err;

    // The deferred task fails after the main chunk has printed and ended, yet the run must still
    // exit with 1.
    Write("task_error.luau", "task.defer(function() error('in a task') end)\nprint('main done')\n");
    o = Run("task_error.luau");
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "main done\n");
    EXPECT_NE(o.err.find("task_error.luau:1: in a task"), std::string::npos) << o.err;
}

TEST_F(LuauRunner, CompileOnlyReportsSyntaxErrors) {
    Write("ok.luau", "local x: number = 1\nprint(x)\n");
    Write("syntax.luau", "local x = \n");
    Outcome ok = Run("--compile ok.luau");
    EXPECT_EQ(ok.code, 0);
    // Running ok.luau would print 1, so empty output shows that it was compiled without being run.
    EXPECT_EQ(ok.out + ok.err, "");
    Outcome bad = Run("--compile syntax.luau");
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err.rfind("syntax.luau:", 0), 0u) << bad.err;
    EXPECT_EQ(Run("missing.luau").code, 1);
    // A path that opens but cannot be read is refused, not run as an empty script.
    fs::create_directories(dir / "folder.luau");
    for (const char* args : {"folder.luau", "--compile folder.luau"}) {
        Outcome folder = Run(args);
        EXPECT_EQ(folder.code, 1) << args;
        EXPECT_NE(folder.err.find("folder.luau: cannot read file"), std::string::npos) << folder.err;
    }
    // A call without files exits with 2, which sets wrong usage apart from a script or file that
    // failed with 1.
    EXPECT_EQ(Run("").code, 2);
}

TEST_F(LuauRunner, TimeLimitIsOptional) {
    // The loop is busy for 0.3 s and does not yield, so the 0.1 s limit has to interrupt running
    // code, not just a waiting task.
    Write("spin.luau", "local t = os.clock() while os.clock() - t < 0.3 do end print('done')\n");
    EXPECT_EQ(Run("spin.luau").out, "done\n");
    Outcome limited = Run("--time-limit=0.1 spin.luau");
    EXPECT_EQ(limited.code, 1);
    EXPECT_NE(limited.err.find("timed out"), std::string::npos) << limited.err;
}

}  // namespace
