// The demo's driver and back end. The driver runs stand-in programs in place of the game
// server and clients here: a script that plays both roles against the real back end (the
// whole flow passes, and each check of the driver finds the fault it is for), and shell
// scripts that fail or hang (how a failed step is reported). The real programs' flow is
// the end-to-end test's. The back end's allocation is checked against the packed demo: its
// URLs answer, its packages parse, the coordinator knows its user.
#include "apps/corvend/demo_command.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "apps/corvend/commands.h"
#include "apps/corvend/demo_backend.h"
#include "content/server_bootstrap.h"

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Gives a test its own folder and runs the driver with its output caught in files there.
class DemoCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time, in one process
        // or several, out of each other's folders.
        dir_ = fs::temp_directory_path() / ("corvend-demo-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by a test that crashed may have this very name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // An executable shell script standing in for the program the demo starts.
    std::string FakeProgram(const std::string& body) {
        // The name is fixed, so a second call in the same test replaces the first program.
        const fs::path path = dir_ / "fake-corvend";
        // The stream is a temporary and closes at the end of this statement. That has to happen
        // before the script is started, as Linux refuses to execute a file that is still open for
        // writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path.string();
    }

    struct Result {
        int code;
        std::string out, err;
    };
    // Takes the options by value, as it puts its own files in place of `out` and `err`. Both are
    // opened with "w", so in a test that calls this repeatedly each result holds one run's text
    // only.
    Result Demo(DemoOptions options) {
        const fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
        options.out = std::fopen(out.c_str(), "w");
        options.err = std::fopen(err.c_str(), "w");
        const int code = RunDemo(options);
        // Closed before they are read back, so that buffered text has reached the files.
        std::fclose(options.out);
        std::fclose(options.err);
        return {code, Slurp(out), Slurp(err)};
    }

    // A file that doesn't exist gives an empty string; the interrupt test counts on this while it
    // waits for the pid file to appear.
    static std::string Slurp(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
};

// One table drives the good run and the faulty ones. A fault is meant to get through the earlier
// steps and fail at the named one, so a wrong step name shows that a check fired too early or too
// late.
TEST_F(DemoCommand, EveryStepPassesWithProgramsThatPlayTheirRolesAndEachCheckFindsItsFault) {
    // `why` is only the start of the expected message; the rest may vary.
    const struct Case {
        const char* fault;
        const char* step;  // nullptr: passes
        const char* why;
    } cases[] = {
        {"", nullptr, nullptr},
        {"server-fails", "start the game server",
         "the game server ended (exit code 1) before it told the agent"},
        {"no-proxy", "allocate the game server", "the game server sent nothing through the egress proxy"},
        {"client-fails", "first join", "client 1 ended with exit code 3, not exit code 0"},
        {"no-validation", "first join", "the coordinator validated no login of client 1"},
        {"client-redownloads", "second join from the caches",
         "client 2 downloaded 1 files again instead of using its cache"},
        {"no-exit-handler", "shut down the game server", "the game's exit handler did not run"},
        {"double-shutdown", "shut down the game server", "the agent got 2 shutdown calls, not one"},
        {"handler-twice", "shut down the game server", "the game's exit handler ran 2 times"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // A separate folder per case, so that nothing one case leaves there can affect the next.
        const fs::path shared = dir_ / (std::string("shared-") + c.fault);
        fs::create_directories(shared);
        ::setenv("FAKE_DIR", shared.c_str(), 1);
        ::setenv("FAKE_FAULT", c.fault, 1);
        DemoOptions options;
        options.content = CORVEND_DEMO_DIR;
        options.executable = CORVEND_DEMO_FAKE;
        const Result r = Demo(options);
        ::unsetenv("FAKE_DIR");
        ::unsetenv("FAKE_FAULT");
        if (c.step == nullptr) {
            EXPECT_EQ(r.code, 0) << r.out << r.err;
            // Progress goes to `out` alone, so a run that passes leaves `err` empty.
            EXPECT_EQ(r.err, "");
            for (const char* line :
                 {"game server (pid ",
                  "allocated to corvend-demo v1 with @Vorn/Core v1, a reservation for DemoPlayer; "
                  "4 downloads through the egress proxy, scene \"Arena\" running ",
                  "  server prints: [demo] Corvend demo awake; [demo] starting scene running\n",
                  "client 1: joined as DemoPlayer, downloaded 1 files, got the scripts from the server, "
                  "first game frame ",
                  " s after connecting, left after 120 frames\n",
                  "  client 1 prints: [demo] starting scene running; [demo] hud ready\n",
                  "client 2: joined as DemoPlayer from its caches (no download, no script transfer), first "
                  "game frame ",
                  "label \"MarkedForShutdown\": the game's exit handler called Shutdown, one SDK shutdown, "
                  "server exit code 0\n",
                  "; timings: allocation to ready "})
                EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 9) << r.out;
        } else {
            EXPECT_EQ(r.code, 1) << r.out;
            // Step and reason are joined as Fail prints them, so the right reason under the wrong
            // step doesn't match.
            const std::string expected = std::string("step \"") + c.step + "\" failed: " + c.why;
            EXPECT_NE(r.err.find(expected), std::string::npos) << expected << "\n" << r.err;
            // Shows that the report also included a child's output.
            EXPECT_NE(r.err.find("last "), std::string::npos) << r.err;
        }
    }
}

TEST_F(DemoCommand, AServerThatExitsNamesTheStepItsExitCodeAndItsLastTwentyLines) {
    DemoOptions options;
    options.content = CORVEND_DEMO_DIR;
    // The arguments are also written to a file in the test's folder, because the demo deletes its
    // own folder and the log in it.
    options.executable =
        FakeProgram("echo \"args: $*\"; echo \"$*\" > '" + (dir_ / "args.txt").string() +
                    "'\n"
                    "i=1; while [ $i -le 25 ]; do printf 'line %02d\\n' $i; i=$((i+1)); done; exit 1");
    const Result r = Demo(options);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("step \"start the game server\" failed: the game server ended (exit code 1)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("last 20 lines of server.log:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  line 06\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  line 25\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("line 05"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("args:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("run with --keep"), std::string::npos) << r.err;
    // The stand-ins came up first and were named.
    EXPECT_NE(r.out.find("stand-ins on 127.0.0.1: content server :"), std::string::npos) << r.out;
    // The temporary folder (the server's data folder's parent) is gone.
    const std::string args = Slurp(dir_ / "args.txt");
    // "--data " is seven characters long, hence the 7s: the path starts there and runs to the end
    // of the line.
    const std::size_t at = args.find("--data ");
    ASSERT_NE(at, std::string::npos) << args;
    const fs::path data = args.substr(at + 7, args.find('\n', at) - at - 7);
    EXPECT_EQ(data.filename(), "server-data");
    // The parent of the server's data folder is the run's temporary folder, which must go after a
    // failure too.
    EXPECT_FALSE(fs::exists(data.parent_path())) << data;
}

// The kept folder's path is read from the error report, and the same path must have been announced
// on `out` at the start.
TEST_F(DemoCommand, KeepKeepsTheLogsWithTheServersCommandLine) {
    DemoOptions options;
    options.content = CORVEND_DEMO_DIR;
    options.keep = true;
    // Exit code 4 is used so that the report can be seen to carry the program's own code.
    options.executable = FakeProgram("echo \"args: $*\"; echo \"agent: $AGONES_SDK_HTTP_PORT\"; exit 4");
    const Result r = Demo(options);
    EXPECT_EQ(r.code, 1);
    const std::string prefix = "logs and data kept in ";
    const std::size_t at = r.err.find(prefix);
    ASSERT_NE(at, std::string::npos) << r.err;
    const fs::path kept = r.err.substr(at + prefix.size(), r.err.find('\n', at) - at - prefix.size());
    const std::string log = Slurp(kept / "server.log");
    // The demo makes this folder outside the test's own, so TearDown would not remove it. The log
    // has been read by now.
    fs::remove_all(kept);
    EXPECT_NE(r.out.find("logs and data folders in " + kept.string()), std::string::npos) << r.out;
    // The server's arguments, no shell, and the agent's port in its environment.
    EXPECT_NE(log.find("args: server --port "), std::string::npos) << log;
    EXPECT_NE(log.find(" --data " + (kept / "server-data").string()), std::string::npos) << log;
    EXPECT_NE(log.find("agent: "), std::string::npos);
    // An unset or empty variable would print the label with nothing after it, so this line must
    // not occur.
    EXPECT_EQ(log.find("agent: \n"), std::string::npos) << log;
    EXPECT_NE(r.err.find("(exit code 4)"), std::string::npos) << r.err;
}

// The limit is cut to 2 s to reach the timeout quickly, against a program that would sleep for ten
// minutes.
TEST_F(DemoCommand, AServerThatHangsIsStoppedByItsPidAtTheTimeLimit) {
    DemoOptions options;
    options.content = CORVEND_DEMO_DIR;
    options.limit = std::chrono::seconds(2);
    options.verbose = true;  // its output streams to err as it comes
    // exec replaces the shell with sleep under the same pid, so the printed number is that of the
    // process that hangs. Without it sleep would be a child of the shell with a pid of its own.
    options.executable = FakeProgram("echo \"pid $$\"; exec sleep 600");
    const Result r = Demo(options);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("step \"start the game server\" failed: not done within the 2 s limit"),
              std::string::npos)
        << r.err;
    const std::string prefix = "server | pid ";
    const std::size_t at = r.err.find(prefix);
    ASSERT_NE(at, std::string::npos) << r.err;
    // stoi stops at the first character that isn't a digit, so the rest of the report does no
    // harm.
    const pid_t pid = std::stoi(r.err.substr(at + prefix.size()));
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH also shows that it
    // was reaped, since a zombie would still be found.
    EXPECT_EQ(::kill(pid, 0), -1) << "still running: " << pid;
    EXPECT_EQ(errno, ESRCH);
}

// The signal goes to the test process itself, where it only ends the run and not the test program
// because RunDemo has its handler in place.
TEST_F(DemoCommand, AnInterruptStopsTheChildrenAndNamesTheStep) {
    DemoOptions options;
    options.content = CORVEND_DEMO_DIR;
    const fs::path pidFile = dir_ / "pid.txt";
    options.executable = FakeProgram("echo $$ > '" + pidFile.string() + "'; exec sleep 600");
    // Waits at most 6000 times 10 ms, about 60 s, which is below the default limit of 90 s. It
    // looks for the newline, so the pid is complete when the signal is sent.
    std::thread interrupter([&] {
        // Once the stand-in server runs (its pid written).
        for (int i = 0; i < 6000 && Slurp(pidFile).find('\n') == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(::getpid(), SIGINT);
    });
    const Result r = Demo(options);
    interrupter.join();
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("step \"start the game server\" failed: interrupted"), std::string::npos) << r.err;
    const pid_t pid = std::stoi(Slurp(pidFile));
    EXPECT_EQ(::kill(pid, 0), -1) << "still running: " << pid;
    // The handler was only the run's: the default one is back.
    struct sigaction now {};
    // With a null new action the call changes nothing and only reports the current one.
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// The back end fails before anything is spawned, so the fake program, which would exit with 0,
// never gets to run.
TEST_F(DemoCommand, WithoutThePackedDemoTheStandInsStepFails) {
    DemoOptions options;
    options.content = dir_ / "nothing-here";
    options.executable = FakeProgram("exit 0");
    const Result r = Demo(options);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("step \"start the stand-ins\" failed: no packed demo at"), std::string::npos)
        << r.err;
}

// Goes through the program's top-level command lookup, so the arguments begin with the command's
// name. The cli:: is needed because an unqualified Run would find the test base class's own
// member.
TEST_F(DemoCommand, HelpAndUnknownArguments) {
    const std::string_view help[] = {"demo", "--help"};
    EXPECT_EQ(cli::Run(help), 0);
    const std::string_view unknown[] = {"demo", "--fast"};
    EXPECT_EQ(cli::Run(unknown), kExitUsage);
}

TEST_F(DemoCommand, TheAllocationNamesPackedFilesAndTheStandInsKnowItsTokens) {
    DemoBackEnd backEnd(CORVEND_DEMO_DIR, dir_);
    std::string error;
    ASSERT_TRUE(backEnd.Start(&error)) << error;
    // No server has reported to the agent, so readiness must start out false.
    EXPECT_FALSE(backEnd.ServerMarkedReady());
    backEnd.Allocate();

    // Kept in a local because `annotations` below refers into it.
    const json record = backEnd.agent().record();
    const json& annotations = record["object_meta"]["annotations"];
    EXPECT_EQ(annotations["GameId"], DemoContent::kGameId);
    EXPECT_EQ(annotations["JWT"], backEnd.serverToken());
    EXPECT_EQ(annotations["GameSceneId"], "Arena");
    // Read with the content library's own parser, so a format that it can't take fails here and
    // not in a full run.
    const std::vector<content::RequiredPackageDto> required =
        content::ServerBootstrap::ParseRequiredPackages(annotations["RequiredPackages"].get<std::string>());
    // Stops the test on a wrong size, since the next lines index the first element.
    ASSERT_EQ(required.size(), 1u);
    EXPECT_EQ(required[0].packageSlug, "@Vorn/Core");
    EXPECT_EQ(required[0].assetVersionNumber, 1);
    EXPECT_EQ(backEnd.agent().ListValues("reservations"), std::vector<std::string>{DemoBackEnd::kUserId});

    // Every URL of the allocation names a file the content server has.
    httplib::Client cdn("127.0.0.1", backEnd.content().port());
    // The annotation names are the game's id plus a suffix, for instance "corvend-demo_code".
    for (const char* suffix : {"_code", "_resources", "_scenes"}) {
        const std::string url = annotations[std::string(DemoContent::kGameId) + suffix];
        ASSERT_TRUE(url.starts_with(backEnd.content().url())) << url;
        // The client already holds host and port, so the server's base URL is cut off and only the
        // path is requested. The check before it makes the cut valid.
        const auto got = cdn.Get(url.substr(backEnd.content().url().size()));
        ASSERT_TRUE(got) << url;
        EXPECT_EQ(got->status, 200) << url;
    }
    // The same path as DemoContent::kMarker with a leading slash.
    const auto config = cdn.Get("/game/corvend-demo/code/1/gameConfig.json");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->status, 200);

    // The coordinator validates the demo user for the server's token, and only for it.
    httplib::Client coordinator("127.0.0.1", backEnd.coordinator().port());
    const std::string body = json{{"userIdToken", backEnd.userToken()}}.dump();
    const auto valid =
        coordinator.Post("/transfers/transfer/validate",
                         {{"Authorization", "Bearer " + backEnd.serverToken()}}, body, "application/json");
    // A result without a response is false and must not be dereferenced, so this check comes
    // before the status.
    ASSERT_TRUE(valid);
    EXPECT_EQ(valid->status, 200);
    EXPECT_EQ(json::parse(valid->body)["user"]["uid"], DemoBackEnd::kUserId);
    // The body is the same as in the accepted request, so the refusal can only come from the
    // bearer token.
    const auto wrong = coordinator.Post("/transfers/transfer/validate", {{"Authorization", "Bearer nope"}},
                                        body, "application/json");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);

    // The tokens are fresh per run; the settings file names the stand-ins.
    DemoBackEnd other(CORVEND_DEMO_DIR, dir_);
    // `other` is never started, so its tokens must exist from construction on.
    EXPECT_NE(other.serverToken(), backEnd.serverToken());
    EXPECT_NE(other.userToken(), backEnd.userToken());
    // `other` shares this folder, but only Start writes the settings, so the file still holds the
    // first back end's addresses.
    const json settings = json::parse(Slurp(dir_ / "platform.json"));
    EXPECT_EQ(settings["gameCdn"], backEnd.content().url());
    EXPECT_EQ(settings["gameCoordinator"], backEnd.coordinator().url());

    backEnd.MarkForShutdown();
    // Only the label's presence is checked, not its value.
    EXPECT_TRUE(backEnd.agent().record()["object_meta"]["labels"].contains(DemoBackEnd::kShutdownLabel));
}

}  // namespace
}  // namespace corvend::cli
