/*
 * Runs one child process with its output captured through a pipe. Start opens the log, spawns the
 * program and launches a reader thread; Read copies the pipe to the log and cuts it into lines
 * that lines, FindLine, CountLines and Tail read under the mutex. Poll reaps the child, records
 * the outcome once and joins the reader, so the line list is complete when it returns true.
 * WaitUntil, Stop and Kill are built on Poll and belong, like it, on the caller's thread, since
 * pid_ and exit_ have no lock.
 */
#include "apps/corvend/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace corvend::cli {
namespace {

constexpr auto kPollStep = std::chrono::milliseconds(20);
// What the reader waits for more output once the child ended (a grandchild may hold the pipe).
constexpr int kDrainMs = 100;

// Without a '=', find gives npos and the whole entry is the name, which is how a bare "NAME"
// matches.
std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// The parent's environment with `extra` applied: "NAME=VALUE" sets, a bare "NAME" removes.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = NameOf(entry);
        // Inherited entries named in extra are dropped first, then those with a value are added:
        // A=1, B=2 with extra A=x=y, B leaves just A=x=y.
        bool replaced = false;
        for (const std::string& x : extra) replaced = replaced || NameOf(x) == name;
        if (!replaced) out.push_back(entry);
    }
    for (const std::string& x : extra)
        if (x.find('=') != std::string::npos) out.push_back(x);
    return out;
}

}  // namespace

std::string ChildProcess::Exit::Describe() const {
    if (exited) return "exit code " + std::to_string(code);
    const char* name = ::strsignal(code);
    return "killed by signal " + std::to_string(code) +
           (name != nullptr ? std::string(" (") + name + ")" : "");
}

ChildProcess::~ChildProcess() {
    Stop(std::chrono::seconds(2));
    // Needed even after Stop: destroying a std::thread that is still joinable ends the program.
    Finish();
}

bool ChildProcess::Start(Launch launch, std::string* error) {
    auto fail = [&](std::string why) {
        if (error != nullptr) *error = std::move(why);
        return false;
    };
    // pid_ keeps its value after the child ended, so an object runs at most one child; a failed
    // Start leaves it at -1 and may be repeated.
    if (pid_ > 0) return fail("already started");
    launch_ = std::move(launch);
    const int logFd = ::open(launch_.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) return fail("cannot open the log " + launch_.log.string() + ": " + std::strerror(errno));
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ::close(logFd);
        return fail(std::string("cannot make a pipe: ") + std::strerror(errno));
    }

    std::vector<std::string> argStrings;
    argStrings.push_back(launch_.executable);
    argStrings.insert(argStrings.end(), launch_.args.begin(), launch_.args.end());
    // These pointers lead into argStrings, and envp's into envStrings, so neither vector may
    // change before the spawn.
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = MergedEnvironment(launch_.env);
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, launch_.executable.c_str(), &actions, nullptr, argv.data(), envp.data());
    // The parent's write end is closed next; if it stayed open, the reader would not see end of
    // file when the child ends.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // posix_spawn returns the error number itself and does not rely on errno.
    if (rc != 0) {
        ::close(fds[0]);
        ::close(logFd);
        return fail("cannot start " + launch_.executable + ": " + std::strerror(rc));
    }
    pid_ = pid;
    startedAt_ = Clock::now();
    reader_ = std::thread([this, fd = fds[0], logFd] {
        Read(fd, logFd);
        ::close(fd);
        ::close(logFd);
    });
    return true;
}

void ChildProcess::Read(int fd, int logFd) {
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const bool ended = readerStop_.load();
        const int ready = ::poll(&p, 1, ended ? kDrainMs : 100);
        if (ready < 0 && errno == EINTR) continue;
        // Silence ends the loop only after Finish has set the flag; before that it just means the
        // child is quiet.
        if (ready <= 0) {
            if (readerStop_.load()) break;
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(logFd, buffer + written, static_cast<size_t>(n - written));
            if (w <= 0) break;
            written += w;
        }
        // The log is written before the lock is taken, so slow disk writes do not hold up FindLine
        // and the others.
        std::lock_guard lock(mutex_);
        partial_.append(buffer, static_cast<size_t>(n));
        // Several lines may come in one read, or a line in several: "ab\ncd" adds "ab" and keeps
        // "cd" for the next read.
        for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            AddLine(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
    }
    std::lock_guard lock(mutex_);
    if (!partial_.empty()) AddLine(std::move(partial_));
    partial_.clear();
}

// Called with the mutex held.
void ChildProcess::AddLine(std::string text) {
    if (launch_.echo != nullptr) {
        std::fprintf(launch_.echo, "%s%s\n", launch_.echoPrefix.c_str(), text.c_str());
        std::fflush(launch_.echo);
    }
    lines_.push_back({std::move(text), Clock::now()});
}

void ChildProcess::Finish() {
    readerStop_ = true;
    if (reader_.joinable()) reader_.join();
}

bool ChildProcess::Poll() {
    if (exit_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0) return false;
    if (got < 0) {
        exit_ = Exit{false, 0};  // not ours any more (reaped elsewhere)
    } else if (WIFEXITED(status)) {
        exit_ = Exit{true, WEXITSTATUS(status)};
    } else if (WIFSIGNALED(status)) {
        exit_ = Exit{false, WTERMSIG(status)};
    } else {
        return false;  // stopped or continued: still there
    }
    Finish();  // the rest of its output, then the reader ends
    return true;
}

bool ChildProcess::WaitUntil(Clock::time_point deadline) {
    // Poll comes before the deadline test, so a deadline already past still notices a child that
    // has ended.
    while (!Poll()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
    // Polling first keeps a signal from going to a pid that was already reaped and may name
    // another process.
    if (pid_ <= 0 || Poll()) return;
    ::kill(pid_, SIGTERM);
    if (WaitUntil(Clock::now() + grace)) return;
    Kill();
}

void ChildProcess::Kill() {
    if (pid_ <= 0 || Poll()) return;
    ::kill(pid_, SIGKILL);
    WaitUntil(Clock::now() + std::chrono::seconds(30));
}

std::vector<ChildProcess::Line> ChildProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::optional<ChildProcess::Line> ChildProcess::FindLine(const std::string& needle) const {
    std::lock_guard lock(mutex_);
    for (const Line& l : lines_)
        if (l.text.find(needle) != std::string::npos) return l;
    return std::nullopt;
}

int ChildProcess::CountLines(const std::string& needle) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Line& l : lines_) n += l.text.find(needle) != std::string::npos;
    return n;
}

std::vector<std::string> ChildProcess::Tail(std::size_t count) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    const std::size_t from = lines_.size() > count ? lines_.size() - count : 0;
    for (std::size_t i = from; i < lines_.size(); ++i) out.push_back(lines_[i].text);
    return out;
}

}  // namespace corvend::cli
