// Child processes as the demo runs them: an argument vector with no shell between, the
// environment changed per child, both output streams in the log and the lines, the way it
// ended, and stopping by pid (a child that ignores SIGTERM is killed).
#include "apps/corvend/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets a folder of its own, named after the process id and the test, so parallel runs do
// not share a log. It is emptied before use, in case an earlier run with the same pid left files.
class ChildProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvend-child-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // /bin/sh running `script` with `args` as its positional parameters.
    ChildProcess::Launch Shell(const std::string& script, std::vector<std::string> args = {},
                             std::vector<std::string> env = {}) {
        ChildProcess::Launch launch;
        launch.executable = "/bin/sh";
        // With sh -c, the first word after the script becomes $0; the extra "sh" fills that place
        // so that args starts at $1 and "$@" holds just args.
        launch.args = {"-c", script, "sh"};
        launch.args.insert(launch.args.end(), args.begin(), args.end());
        launch.env = std::move(env);
        launch.log = dir_ / "child.log";
        return launch;
    }

    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
};

// Sets two variables in the parent: one is removed for the child by a bare name, the other must
// come through unchanged. The script's exit code 3 shows that a non-zero code is kept and does not
// count as success.
TEST_F(ChildProcessTest, ArgumentsArriveVerbatimWithTheChangedEnvironmentAndBothStreamsAreRead) {
    ::setenv("CORVEND_CHILD_TEST_DROPPED", "parent", 1);
    ::setenv("CORVEND_CHILD_TEST_KEPT", "parent", 1);
    ChildProcess child;
    std::string error;
    // Quotes, a glob, a semicolon and a variable reach the child as plain text.
    ASSERT_TRUE(child.Start(
        Shell("for a in \"$@\"; do echo \"arg<$a>\"; done; echo \"set<$CORVEND_CHILD_TEST_SET>\";"
              "echo \"dropped<${CORVEND_CHILD_TEST_DROPPED-unset}>\";"
              "echo \"kept<$CORVEND_CHILD_TEST_KEPT>\"; echo to-stderr >&2; printf no-newline;"
              "exit 3",
              {"two words", "$HOME;*", "'q'"}, {"CORVEND_CHILD_TEST_SET=a=b", "CORVEND_CHILD_TEST_DROPPED"}),
        &error))
        << error;
    EXPECT_GT(child.pid(), 0);
    // Lines and log are complete from here on, because WaitUntil returns true only after the
    // reader was joined.
    ASSERT_TRUE(child.WaitUntil(ChildProcess::Clock::now() + 60s));
    ::unsetenv("CORVEND_CHILD_TEST_DROPPED");
    ::unsetenv("CORVEND_CHILD_TEST_KEPT");

    ASSERT_TRUE(child.exit());
    EXPECT_TRUE(child.exit()->exited);
    EXPECT_EQ(child.exit()->code, 3);
    EXPECT_FALSE(child.exit()->Success());
    EXPECT_EQ(child.exit()->Describe(), "exit code 3");
    std::vector<std::string> texts;
    for (const ChildProcess::Line& l : child.lines()) texts.push_back(l.text);
    // The stderr line has a fixed place among the others because both streams share one pipe.
    // "set<a=b>" shows that only the first '=' separates name from value.
    const std::vector<std::string> expected{"arg<two words>", "arg<$HOME;*>", "arg<'q'>",  "set<a=b>",
                                            "dropped<unset>", "kept<parent>", "to-stderr", "no-newline"};
    EXPECT_EQ(texts, expected);
    // The log holds the raw bytes, so it ends without a line break, while the line list still has
    // "no-newline" as its last entry.
    EXPECT_EQ(
        Slurp(dir_ / "child.log"),
        "arg<two "
        "words>\narg<$HOME;*>\narg<'q'>\nset<a=b>\ndropped<unset>\nkept<parent>\nto-stderr\nno-newline");
    ASSERT_TRUE(child.FindLine("kept<"));
    EXPECT_GE(child.FindLine("kept<")->at, child.startedAt());
    EXPECT_EQ(child.CountLines("arg<"), 3);
    EXPECT_EQ(child.Tail(2), (std::vector<std::string>{"to-stderr", "no-newline"}));
}

TEST_F(ChildProcessTest, EchoesEachLineWithItsPrefixAndTheLogKeepsEarlierRuns) {
    // Text already in the log before the start must survive, since the log is opened for
    // appending.
    std::fstream(dir_ / "child.log", std::ios::out) << "earlier\n";
    const fs::path echoed = dir_ / "echo.txt";
    std::FILE* echo = std::fopen(echoed.c_str(), "w");
    ASSERT_NE(echo, nullptr);
    {
        // The inner scope ends the child object, and with it the reader thread, before fclose: the
        // reader writes to echo.
        ChildProcess child;
        ChildProcess::Launch launch = Shell("echo one; echo two");
        launch.echo = echo;
        launch.echoPrefix = "server | ";
        ASSERT_TRUE(child.Start(launch, nullptr));
        ASSERT_TRUE(child.WaitUntil(ChildProcess::Clock::now() + 60s));
        EXPECT_TRUE(child.exit()->Success());
    }
    std::fclose(echo);
    EXPECT_EQ(Slurp(echoed), "server | one\nserver | two\n");
    EXPECT_EQ(Slurp(dir_ / "child.log"), "earlier\none\ntwo\n");
}

TEST_F(ChildProcessTest, StopEndsAChildByItsPidAndKillsOneThatIgnoresTheRequest) {
    // kill chooses between Kill and Stop; signal is the one expected to have ended the child. In
    // the second case Stop's SIGTERM is ignored, so after 300 ms SIGKILL does it.
    struct Case {
        const char* script;
        bool kill;
        int signal;
    } cases[] = {
        {"echo up; exec sleep 600", false, SIGTERM},
        {"trap '' TERM; echo up; exec sleep 600", false,
         SIGKILL},  // the ignored SIGTERM stays ignored in sleep
        {"echo up; exec sleep 600", true, SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess child;
        ASSERT_TRUE(child.Start(Shell(c.script), nullptr));
        // Past the trap, so the signal meets the state the case describes.
        const auto deadline = ChildProcess::Clock::now() + 60s;
        while (!child.FindLine("up") && ChildProcess::Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(child.FindLine("up"));
        EXPECT_FALSE(child.Poll());
        const pid_t pid = child.pid();
        if (c.kill)
            child.Kill();
        else
            child.Stop(300ms);
        ASSERT_TRUE(child.exit());
        EXPECT_FALSE(child.exit()->exited);
        EXPECT_EQ(child.exit()->code, c.signal);
        EXPECT_NE(child.exit()->Describe().find("killed by signal " + std::to_string(c.signal)),
                  std::string::npos);
        // Reaped: the pid names no process of ours any more.
        EXPECT_EQ(::kill(pid, 0), -1);
        // Signal 0 sends nothing and just tests whether the pid exists; a zombie would still count
        // as existing, so ESRCH shows that it was reaped.
        EXPECT_EQ(errno, ESRCH);
        child.Stop();  // a second stop does nothing
    }
}

TEST_F(ChildProcessTest, AMissingProgramOrLogFolderFailsAtStartWithTheReason) {
    ChildProcess missing;
    ChildProcess::Launch launch = Shell("true");
    launch.executable = (dir_ / "no-such-program").string();
    std::string error;
    EXPECT_FALSE(missing.Start(launch, &error));
    EXPECT_NE(error.find("no-such-program"), std::string::npos) << error;
    // The pid is set only after a successful spawn, so Poll has nothing to wait for and says
    // false.
    EXPECT_EQ(missing.pid(), -1);
    EXPECT_FALSE(missing.Poll());

    ChildProcess noLog;
    launch = Shell("true");
    // Opening the log creates the file but no folders, so a missing parent folder makes Start fail
    // before anything is spawned.
    launch.log = dir_ / "missing-folder" / "child.log";
    error.clear();
    EXPECT_FALSE(noLog.Start(launch, &error));
    EXPECT_NE(error.find("missing-folder"), std::string::npos) << error;
}

TEST_F(ChildProcessTest, WaitUntilGivesUpAtTheDeadlineAndTheDestructorStopsTheChild) {
    pid_t pid = -1;
    {
        ChildProcess child;
        ASSERT_TRUE(child.Start(Shell("exec sleep 600"), nullptr));
        pid = child.pid();
        // 100 ms against a sleep of 600 s: the wait gives up and leaves the child running, so the
        // outcome stays empty.
        EXPECT_FALSE(child.WaitUntil(ChildProcess::Clock::now() + 100ms));
        EXPECT_FALSE(child.exit());
    }
    // Leaving the scope ran the destructor, which must have stopped and reaped the child.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace corvend::cli
