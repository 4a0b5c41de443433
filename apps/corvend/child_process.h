#pragma once
// A child process of the program (the demo's game server and clients): started from an
// executable and an argument vector with no shell, its stdout and stderr appended to a log
// file (and, when asked, echoed line by line), stopped or killed by its own pid only.
//
// One reader thread per child copies its output; everything else runs on the caller's
// thread.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvend::cli {

class ChildProcess {
  public:
    using Clock = std::chrono::steady_clock;

    struct Launch {
        std::string executable;
        std::vector<std::string> args;  // after argv[0], which is the executable
        // Changes to the parent's environment: "NAME=VALUE" sets NAME, a bare "NAME" removes it.
        std::vector<std::string> env;
        std::filesystem::path log;  // stdout and stderr are appended here
        std::FILE* echo = nullptr;  // also copy each line here, after `echoPrefix`
        std::string echoPrefix;
    };

    // How it ended.
    struct Exit {
        bool exited = false;  // by itself (else by a signal)
        int code = 0;         // the exit code, or the signal number
        // "exit code 1", "killed by signal 9 (Killed)".
        std::string Describe() const;
        bool Success() const { return exited && code == 0; }
    };

    struct Line {
        std::string text;
        Clock::time_point at;  // when the parent read it
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False, with the reason in `error`, when the log cannot be opened or the program not
    // started (a missing executable is found here, not as an exit code).
    bool Start(Launch launch, std::string* error);

    pid_t pid() const { return pid_; }
    Clock::time_point startedAt() const { return startedAt_; }
    const Launch& launch() const { return launch_; }

    // Reaps it if it has ended; true once it has.
    bool Poll();
    // Waits until it ends or `deadline` passes; true when it ended.
    bool WaitUntil(Clock::time_point deadline);
    // The outcome once it ended.
    std::optional<Exit> exit() const { return exit_; }

    // SIGTERM, then SIGKILL after `grace`; waits for it. Does nothing once it ended.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // SIGKILL, as a crash would end it; waits for it.
    void Kill();

    // The output so far (a last line without its line break included once the child ended).
    std::vector<Line> lines() const;
    // The first line holding `needle`, if one arrived.
    std::optional<Line> FindLine(const std::string& needle) const;
    int CountLines(const std::string& needle) const;
    // The last `count` lines.
    std::vector<std::string> Tail(std::size_t count) const;

  private:
    void Read(int fd, int logFd);
    void Finish();
    void AddLine(std::string text);

    Launch launch_;
    pid_t pid_ = -1;
    Clock::time_point startedAt_{};
    std::optional<Exit> exit_;
    std::thread reader_;
    std::atomic<bool> readerStop_{false};  // the child ended: drain what is left, then end
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    std::string partial_;
};

}  // namespace corvend::cli
