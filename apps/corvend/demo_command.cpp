#include "apps/corvend/demo_command.h"

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "apps/corvend/child_process.h"
#include "apps/corvend/commands.h"
#include "apps/corvend/demo_backend.h"

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;
using Clock = ChildProcess::Clock;

constexpr std::size_t kTailLines = 20;
// Handed to the Stop of one child at a time, so it is a grace per child and not for the whole
// cleanup.
constexpr auto kStopGrace = std::chrono::seconds(5);
// Printed by the demo game's scene script when it starts (on the server and on each client).
constexpr const char* kSceneRunningLine = "[demo] starting scene running";
// The programs' own progress lines: the server once its game's scene runs, a client as it dials.
constexpr const char* kServerReadyLine = "server: ready on port";
// Starts the clock of a join; its time runs from this line to kSceneRunningLine in the same
// client's output.
constexpr const char* kClientConnectingLine = "client: connecting to";
// Printed by the demo game's exit handler before it calls Shutdown.
constexpr const char* kExitHandlerLine = "[demo] exit handler";
// The script delivery's own log lines.
constexpr const char* kScriptsSentLine = "script dtos to";
// Looked for in both joins with opposite meaning: the first client must print it, the second must
// not.
constexpr const char* kScriptsRequestedLine = "Requesting scripts from server";

// The 120 here is plain text that mirrors the default of DemoOptions::frames, so a change to one
// needs a change to the other.
constexpr const char* kUsage =
    "usage: corvend demo [--keep] [--verbose]\n"
    "\n"
    "Runs the demo game end to end on this machine: local stand-ins for the platform's\n"
    "services and the orchestrator's agent (in this process, on 127.0.0.1), a game server\n"
    "started under the agent and allocated to the demo game, a client that joins, downloads\n"
    "the game, receives its scripts, plays 120 frames and leaves, a second join that uses\n"
    "the client's caches, and the orchestrator's shutdown label ending the server.\n"
    "Children's logs go to a temporary folder; a failed step shows their last lines.\n"
    "\n"
    "options:\n"
    "  --keep       keep the folder of logs and data folders (its path is printed)\n"
    "  --verbose    stream the game server's and clients' output\n"
    "  --help       show this text\n";

// Set by SIGINT or SIGTERM while a demo runs: it then stops its children and cleans up.
volatile sig_atomic_t interrupted = 0;
// Only sets a flag, since little else is allowed in a signal handler. WaitFor reads the flag, so a
// signal that lands between two waits is noticed at the next one.
extern "C" void OnInterrupt(int) {
    interrupted = 1;
}

// Installs the handler for the life of one run.
class InterruptGuard {
  public:
    // The flag is cleared before the handlers go in. One process can run several demos, and a flag
    // left over from an interrupted run would end the next at its first unfinished wait.
    InterruptGuard() {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    // Puts back whatever was installed before, so that an interrupt after the run has its earlier
    // effect again.
    ~InterruptGuard() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    // A copy would restore the old handlers a second time, perhaps while another run still needs
    // its own.
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

  private:
    struct sigaction oldInt_ {
    }, oldTerm_{};
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Two decimals for the printed timings: 1.234 gives "1.23".
std::string Fixed(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

// One demo run: its folder, back end, children and deadline.
class Demo {
  public:
    // The deadline is fixed once, here, and not per step. With a limit of 90 s, a server that
    // takes 60 s to get ready leaves 30 s for everything after it.
    explicit Demo(const DemoOptions& options) : options_(options), deadline_(Clock::now() + options.limit) {}
    // The order is needed: the children use the back end and write into the folder, so they stop
    // first, then the back end, and the folder goes last. The folder is still empty when the run
    // failed before making one. Removal takes an error code because an exception must not leave a
    // destructor.
    ~Demo() {
        StopChildren();
        if (backEnd_) backEnd_->Stop();
        if (!folder_.empty() && !options_.keep) {
            std::error_code ec;
            fs::remove_all(folder_, ec);
        }
    }

    int Run();

  private:
    // kEnded means the watched process ended with the condition still unmet; whether that is a
    // failure is up to the caller, and at shutdown it is the wanted result.
    enum class Wait { kDone, kEnded, kTimedOut };

    // Waits until `done` answers true, `watched` ends or the run's time is up (or the run is
    // interrupted, which counts as its time being up).
    Wait WaitFor(const std::function<bool()>& done, ChildProcess* watched) {
        for (;;) {
            // The condition is asked before the clock, so one that came true during the last pause
            // counts even if the deadline has just passed.
            if (done()) return Wait::kDone;
            // A process can meet the condition and end between two looks, so the condition is
            // asked once more before its end is reported. Without that, a quick finish would look
            // like a failure.
            if (watched != nullptr && watched->Poll()) return done() ? Wait::kDone : Wait::kEnded;
            if (Clock::now() >= deadline_ || interrupted) return Wait::kTimedOut;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Flushed line by line, so that progress shows at once even when the output is a file or a
    // pipe.
    void Say(const std::string& line) {
        std::fprintf(options_.out, "%s\n", line.c_str());
        std::fflush(options_.out);
    }

    // Reports the failed step with the last lines of `involved`, stops every child, and
    // gives the exit code.
    int Fail(const std::string& why, std::initializer_list<ChildProcess*> involved = {}) {
        // `involved` only chooses whose output is shown; all the children are stopped, whichever
        // of them failed.
        StopChildren();
        std::fprintf(options_.err, "corvend demo: step \"%s\" failed: %s\n", step_.c_str(), why.c_str());
        for (ChildProcess* child : involved) {
            // Skips a slot with no process behind it, which has no output to show.
            if (child == nullptr || child->pid() <= 0) continue;
            const std::vector<std::string> tail = child->Tail(kTailLines);
            std::fprintf(options_.err, "last %zu lines of %s:\n", tail.size(),
                         child->launch().log.filename().c_str());
            for (const std::string& line : tail) std::fprintf(options_.err, "  %s\n", line.c_str());
        }
        // Without a folder the run failed before any log existed, so there is nothing to point to.
        // The joined path is a temporary that lives until the fprintf call is over, which keeps
        // its c_str valid.
        if (!folder_.empty())
            std::fprintf(options_.err, "%s\n",
                         options_.keep ? ("logs and data kept in " + folder_.string()).c_str()
                                       : "run with --keep to keep the logs and data folders");
        std::fflush(options_.err);
        return 1;
    }

    // WaitFor gives kTimedOut for both causes, and the flag tells them apart. With a 2 s limit the
    // text starts "not done within the 2 s limit"; an interrupt wins if both hold.
    std::string TimeUp(const std::string& waitingFor) const {
        if (interrupted) return "interrupted (" + waitingFor + ")";
        return "not done within the " + std::to_string(options_.limit.count()) + " s limit (" + waitingFor +
               ")";
    }

    // Call it only for a child that has ended, because exit() is dereferenced unchecked. An exit
    // code of 1 reads "the game server ended (exit code 1)".
    std::string Ended(const ChildProcess& child, const std::string& what) const {
        return what + " ended (" + child.exit()->Describe() + ")";
    }

    // A failed run comes through here twice, from Fail and again from the destructor, so Stop has
    // to accept a child that was already stopped. Slots not yet filled are null.
    void StopChildren() {
        // Clients first: a server stopped under them would only make them wait.
        for (ChildProcess* child : {client2_.get(), client1_.get(), server_.get()})
            if (child != nullptr) child->Stop(kStopGrace);
    }

    // Needs executable_ and folder_ to be set, so it can't be used before the prepare step is
    // done. Server and clients are the same program and differ only in arguments and environment.
    // Null means the start failed, with the reason in `error`.
    std::unique_ptr<ChildProcess> Spawn(const std::string& logName, const std::string& echoName,
                                        std::vector<std::string> args, std::vector<std::string> env,
                                        std::string* error) {
        auto child = std::make_unique<ChildProcess>();
        ChildProcess::Launch launch;
        launch.executable = executable_;
        launch.args = std::move(args);
        launch.env = std::move(env);
        launch.log = folder_ / logName;
        // The echo goes to `err`, which leaves the progress lines on `out` unmixed. The prefix
        // tells the processes apart, as in "server | ".
        if (options_.verbose) {
            launch.echo = options_.err;
            launch.echoPrefix = echoName + " | ";
        }
        if (!child->Start(std::move(launch), error)) return nullptr;
        return child;
    }

    // Runs one client from start to exit and checks what it did; gives 0, or the code from Fail,
    // which has then already reported. `client` is the member that will own the process, so that
    // StopChildren reaches it while it runs. `cold` chooses between demanding downloads and
    // forbidding them.
    int Join(std::unique_ptr<ChildProcess>& client, const std::string& name, bool cold);
    // The coordinator's successful validations of a login so far.
    std::size_t Validations() const {
        // Refused logins are left out. The total covers the whole run, so Join compares it before
        // and after a client.
        std::size_t n = 0;
        for (const standins::RecordedRequest& r :
             backEnd_->coordinator().RequestsTo("/transfers/transfer/validate"))
            n += r.status == 200;
        return n;
    }
    // The game's and the core's prints in `child`'s output, joined.
    static std::string ScriptPrints(const ChildProcess& child) {
        // Cuts off whatever stands before the tag, such as a log prefix, and joins the rest: two
        // prints become "[demo] starting scene running; [demo] hud ready".
        std::string out;
        for (const ChildProcess::Line& line : child.lines()) {
            const std::size_t at = line.text.find("[demo] ") != std::string::npos ? line.text.find("[demo] ")
                                                                                  : line.text.find("[core] ");
            // The exit handler's line is checked by its own count at shutdown, so it is kept out
            // of this summary.
            if (at == std::string::npos || line.text.find(kExitHandlerLine) != std::string::npos) continue;
            out += (out.empty() ? "" : "; ") + line.text.substr(at);
        }
        return out.empty() ? "(none)" : out;
    }

    // A reference, so the caller's options must outlive the Demo; RunDemo uses the object within a
    // single statement.
    const DemoOptions& options_;
    const Clock::time_point deadline_;
    // Set before the work of a step begins, because Fail quotes it.
    std::string step_;
    std::string executable_;
    fs::path folder_;
    std::unique_ptr<DemoBackEnd> backEnd_;
    int port_ = 0;
    // Null until spawned. Both clients stay here after they end, so their output can still be
    // read.
    std::unique_ptr<ChildProcess> server_, client1_, client2_;
    double coldJoin_ = 0, warmJoin_ = 0;
};

// Each failure returns through Fail, and the destructor does the cleanup whichever way the run
// ends.
int Demo::Run() {
    const Clock::time_point began = Clock::now();
    step_ = "prepare";
    executable_ = options_.executable;
    if (executable_.empty()) {
        std::error_code ec;
        // On Linux this link names the running program, so the children run the same build as the
        // demo itself.
        executable_ = fs::read_symlink("/proc/self/exe", ec).string();
        if (ec) return Fail("cannot find this executable: " + ec.message());
    }
    // mkdtemp replaces the six X's in this very string with a unique suffix. folder_ is assigned
    // only after it succeeds, so the destructor never deletes a path this run did not create.
    std::string pattern = (fs::temp_directory_path() / "corvend-demo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return Fail("cannot make a temporary folder: " + std::string(std::strerror(errno)));
    folder_ = pattern;
    if (options_.keep) Say("logs and data folders in " + folder_.string());

    step_ = "start the stand-ins";
    const fs::path content = options_.content.empty() ? DemoContent::BesideExecutable() : options_.content;
    // Comes before any child, as the children's command lines and environments are taken from it.
    // If Start fails, the destructor still calls Stop on it.
    backEnd_ = std::make_unique<DemoBackEnd>(content, folder_);
    std::string error;
    if (!backEnd_->Start(&error)) return Fail(error);
    Say("stand-ins on 127.0.0.1: content server :" + std::to_string(backEnd_->content().port()) +
        ", game coordinator :" + std::to_string(backEnd_->coordinator().port()) +
        ", deployment service :" + std::to_string(backEnd_->deployment().port()) + ", egress proxy :" +
        std::to_string(backEnd_->egress().port()) + ", orchestrator agent :" + backEnd_->agent().portText());

    step_ = "start the game server";
    port_ = DemoBackEnd::PickFreePort();
    if (port_ == 0) return Fail("no free port on 127.0.0.1");
    server_ = Spawn("server.log", "server", backEnd_->ServerArgs(port_, folder_ / "server-data"),
                    backEnd_->ServerEnvironment(), &error);
    if (!server_) return Fail(error);
    // The server is watched as well as waited for, so one that dies early is reported at once with
    // its exit code instead of using up the time limit.
    switch (WaitFor([&] { return backEnd_->ServerMarkedReady(); }, server_.get())) {
        case Wait::kDone:
            break;
        case Wait::kEnded:
            return Fail(Ended(*server_, "the game server") + " before it told the agent it was ready",
                        {server_.get()});
        case Wait::kTimedOut:
            return Fail(TimeUp("waiting for the game server's Ready"), {server_.get()});
    }
    Say("game server (pid " + std::to_string(server_->pid()) + ") on 127.0.0.1:" + std::to_string(port_) +
        " ready for an allocation after " + Fixed(Seconds(Clock::now() - server_->startedAt())) + " s");

    step_ = "allocate the game server";
    // Read before the allocation is pushed, so the reported time includes the push.
    const Clock::time_point allocatedAt = Clock::now();
    backEnd_->Allocate();
    switch (WaitFor([&] { return server_->FindLine(kServerReadyLine).has_value(); }, server_.get())) {
        case Wait::kDone:
            break;
        case Wait::kEnded:
            return Fail(Ended(*server_, "the game server") + " while loading the game", {server_.get()});
        case Wait::kTimedOut:
            return Fail(TimeUp("waiting for the game's starting scene on the server"), {server_.get()});
    }
    // Takes the time stored with the line, not the moment the wait noticed it. The lookup can't
    // come back empty, since the wait above ended on finding it.
    const double allocationToReady = Seconds(server_->FindLine(kServerReadyLine)->at - allocatedAt);
    // An allocated server sends its web requests through the egress proxy with its token.
    int proxied = 0;
    // No client has been started yet, so these requests can't be a client's. Only answers with
    // status 200 count.
    for (const standins::RecordedRequest& r : backEnd_->egress().requests()) proxied += r.status == 200;
    if (proxied == 0) return Fail("the game server sent nothing through the egress proxy", {server_.get()});
    Say(std::string("allocated to ") + DemoContent::kGameId + " v" + std::to_string(DemoContent::kGameAsset) +
        " with " + DemoContent::kCoreId + " v" + std::to_string(DemoContent::kCoreAsset) +
        ", a reservation for " + DemoBackEnd::kUsername + "; " + std::to_string(proxied) +
        " downloads through the egress proxy, scene \"" + DemoContent::kStartingScene + "\" running " +
        Fixed(allocationToReady) + " s later");
    Say("  server prints: " + ScriptPrints(*server_));

    // One after the other, never at once: the second client reuses the data folder the first one
    // leaves behind. A nonzero code has been reported already and is just passed on.
    if (int failed = Join(client1_, "client 1", true); failed != 0) return failed;
    if (int failed = Join(client2_, "client 2", false); failed != 0) return failed;

    step_ = "shut down the game server";
    backEnd_->MarkForShutdown();
    // The condition never comes true, so only the server's exit or the deadline ends this wait.
    // kDone is listed to complete the switch.
    switch (WaitFor([] { return false; }, server_.get())) {
        case Wait::kDone:
        case Wait::kEnded:
            break;
        case Wait::kTimedOut:
            return Fail(TimeUp("waiting for the game server to exit after the shutdown label"),
                        {server_.get()});
    }
    if (!server_->exit()->Success())
        return Fail("the game server ended with " + server_->exit()->Describe() + ", not exit code 0",
                    {server_.get()});
    // Both none and more than one are failures: a clean exit code alone would not show that the
    // handler was skipped or ran twice.
    if (const int runs = server_->CountLines(kExitHandlerLine); runs != 1)
        return Fail(runs == 0 ? std::string("the game's exit handler did not run")
                              : "the game's exit handler ran " + std::to_string(runs) + " times",
                    {server_.get()});
    if (const std::size_t calls = backEnd_->ShutdownCalls(); calls != 1)
        return Fail("the agent got " + std::to_string(calls) + " shutdown calls, not one", {server_.get()});
    Say(std::string("label \"") + DemoBackEnd::kShutdownLabel +
        "\": the game's exit handler called Shutdown, one SDK shutdown, server exit code 0");

    Say("demo passed in " + Fixed(Seconds(Clock::now() - began)) + " s; timings: allocation to ready " +
        Fixed(allocationToReady) + " s, connect to first game frame " + Fixed(coldJoin_) + " s cold, " +
        Fixed(warmJoin_) + " s warm");
    return 0;
}

// Takes counts first, runs the client to its end, then judges the differences, because the
// server's output and the coordinator's records run on across both joins.
int Demo::Join(std::unique_ptr<ChildProcess>& client, const std::string& name, bool cold) {
    step_ = cold ? "first join" : "second join from the caches";
    // The first join goes from 0 to 1, a difference of 1; the second finds 1 and must still find
    // 1, a difference of 0.
    const int scriptsSentBefore = server_->CountLines(kScriptsSentLine);
    const std::size_t validatedBefore = Validations();
    // Downloads are counted from zero for each client, otherwise the first client's files would be
    // held against the second.
    backEnd_->content().ClearRequests();
    std::string error;
    // The logs differ but the data folder is the same for both joins; that is what gives the
    // second client its caches.
    client = Spawn(cold ? "client-1.log" : "client-2.log", name,
                   backEnd_->ClientArgs(port_, folder_ / "client-data", options_.frames),
                   backEnd_->ClientEnvironment(), &error);
    if (!client) return Fail(error);
    ChildProcess* c = client.get();
    ChildProcess* s = server_.get();
    // Here the client's exit is the condition and the server is the watched process, so a server
    // lost in the middle of play is told apart from a client that is done.
    switch (WaitFor([&] { return c->Poll(); }, s)) {
        case Wait::kDone:
            break;
        case Wait::kEnded:
            return Fail(Ended(*s, "the game server") + " while " + name + " played", {c, s});
        case Wait::kTimedOut:
            return Fail(TimeUp("waiting for " + name + " to play and leave"), {c, s});
    }
    if (!c->exit()->Success())
        return Fail(name + " ended with " + c->exit()->Describe() + ", not exit code 0", {c, s});
    const std::optional<ChildProcess::Line> firstFrame = c->FindLine(kSceneRunningLine);
    if (!firstFrame) return Fail(name + " left without running the game's scene", {c, s});
    // From its dialling (from its start if it never said so) to the game scene's first frame.
    const std::optional<ChildProcess::Line> connecting = c->FindLine(kClientConnectingLine);
    const double join = Seconds(firstFrame->at - (connecting ? connecting->at : c->startedAt()));
    (cold ? coldJoin_ : warmJoin_) = join;

    if (Validations() == validatedBefore)
        return Fail("the coordinator validated no login of " + name, {c, s});
    int downloads = 0;
    // Failed or other kinds of requests are not downloads, so they neither satisfy the first join
    // nor spoil the second.
    for (const standins::RecordedRequest& r : backEnd_->content().requests())
        downloads += r.method == "GET" && r.status == 200;
    const int scriptsSent = server_->CountLines(kScriptsSentLine) - scriptsSentBefore;
    const bool requested = c->FindLine(kScriptsRequestedLine).has_value();
    if (cold) {
        if (downloads == 0) return Fail(name + " downloaded nothing from the content server", {c, s});
        // Both sides must agree: one send in the server's output and the request in the client's.
        if (scriptsSent != 1 || !requested)
            return Fail(name + " did not get the game's scripts from the server (" +
                            std::to_string(scriptsSent) + " sends)",
                        {c, s});
        Say(name + ": joined as " + DemoBackEnd::kUsername + ", downloaded " + std::to_string(downloads) +
            " files, got the scripts from the server, first game frame " + Fixed(join) +
            " s after connecting, left after " + std::to_string(options_.frames) + " frames");
    } else {
        // A single file fetched again fails the step, since the cache should have held them all.
        if (downloads != 0)
            return Fail(
                name + " downloaded " + std::to_string(downloads) + " files again instead of using its cache",
                {c, s});
        if (scriptsSent != 0 || requested)
            return Fail(name + " asked for the scripts again instead of using its cache", {c, s});
        Say(name + ": joined as " + DemoBackEnd::kUsername +
            " from its caches (no download, no script transfer), first game frame " + Fixed(join) +
            " s after connecting, left after " + std::to_string(options_.frames) + " frames");
    }
    if (cold) Say("  " + name + " prints: " + ScriptPrints(*c));
    return 0;
}

}  // namespace

// The guard is made first and so outlives the Demo, whose destructor runs within the return
// statement. A further Ctrl-C during cleanup therefore only sets the flag, and the children and
// the folder are still dealt with.
int RunDemo(const DemoOptions& options) {
    InterruptGuard guard;
    return Demo(options).Run();
}

// Expects the arguments after the word "demo", which would itself be refused as unknown. They are
// taken in order, so "--keep --help" prints the help while "--fast --help" is a usage error.
int DemoMain(std::span<const std::string_view> args) {
    DemoOptions options;
    for (const std::string_view arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else {
            // The length is passed along because a string_view need not end in a null character.
            std::fprintf(stderr, "corvend demo: unknown argument '%.*s'\n\n%s", static_cast<int>(arg.size()),
                         arg.data(), kUsage);
            return kExitUsage;
        }
    }
    return RunDemo(options);
}

}  // namespace corvend::cli
