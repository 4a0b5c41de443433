// `corvend luau`: a standalone script runner on the script plugin, like a Luau
// command-line interpreter. It is a small host of its own: it loads libLuauPlugin.so from
// beside the executable and answers the plugin's print and require callbacks.

#include "apps/corvend/luau_command.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/corvend/commands.h"
#include "plugin/luau_plugin.h"

namespace corvend::cli {
namespace {

namespace fs = std::filesystem;

// Every state, thread and scheduler call below uses this one context.
constexpr int32_t kContext = LuauContext_Game;

// One list of entry points drives both the declarations here and the binding in LoadPlugin, so a
// name added to it is declared and looked up together.
struct Plugin {
#define CORVEND_RUNNER_ENTRY_POINTS(X)                                                            \
    X(SubsystemRegistration) X(InitializePrintCallback) X(Startup) X(OpenState) X(CloseState)    \
    X(Reset) X(Shutdown) X(CompileCode) X(CreateThread) X(RunThread) X(RunTaskScheduler)         \
    X(ResetTimeCache) X(RunEndFrameLogic) X(DebugCountAllRegistryItems) X(DebugPrintStack)       \
    X(LuaGetTop) X(LuaPushString) X(DestroyThread) X(SetScriptTimeoutDuration)
// decltype takes each signature from the plugin's header without needing the symbol at link time.
#define CORVEND_DECLARE(name) decltype(&::name) name = nullptr;
    CORVEND_RUNNER_ENTRY_POINTS(CORVEND_DECLARE)
#undef CORVEND_DECLARE
    void* library = nullptr;
};

Plugin g_plugin;
// Set from callbacks that have no way to return an error, and kept across files: one failure makes
// the whole run exit with 1.
bool g_failed = false;
std::chrono::steady_clock::time_point g_start;

// Follows the link to the running executable, so the result does not depend on the current
// directory; if the link cannot be read, it falls back to that directory.
std::string ExecutableDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

bool LoadPlugin(std::string* error) {
    // library is assigned after the last entry point is bound, so a non-null value means that the
    // whole table is usable.
    if (g_plugin.library != nullptr) return true;
    std::string path = ExecutableDir() + "/libLuauPlugin.so";
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a script, and
    // RTLD_LOCAL keeps the plugin's symbols out of later lookups by other libraries.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        *error = std::string("cannot load the script plugin: ") + dlerror();
        return false;
    }
#define CORVEND_BIND(name)                                                            \
    g_plugin.name = reinterpret_cast<decltype(g_plugin.name)>(dlsym(lib, #name));     \
    if (g_plugin.name == nullptr) {                                                   \
        *error = "the script plugin lacks the entry point " #name;                    \
        return false;                                                                 \
    }
    CORVEND_RUNNER_ENTRY_POINTS(CORVEND_BIND)
#undef CORVEND_BIND
    g_plugin.library = lib;
    return true;
}

// A path that opens but cannot be read (a directory) fails here rather than running as an
// empty script.
bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The last, short read fails but still delivers bytes, which is why the loop also tests
    // gcount: 70000 bytes arrive as 65536 and then 4464. out is assigned after the error check, so
    // a failure leaves it alone.
    std::string data;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) data.append(buffer, static_cast<size_t>(in.gcount()));
    if (in.bad()) return false;
    *out = std::move(data);
    return true;
}

// Compiles Luau source; the container bytes, or empty with the error text in `error`.
std::string Compile(const std::string& source, const std::string& name, std::string* error) {
    CompilationResult* r = g_plugin.CompileCode(source.data(), static_cast<int32_t>(source.size()), name.data(),
                                                static_cast<int32_t>(name.size()), LuauOptimizationLevel_Max);
    // Data holds the bytecode or, when Compiled is false, the error text. It is copied by length
    // because bytecode may contain zero bytes.
    std::string bytes(r->Data, r->DataSize);
    if (!r->Compiled) {
        *error = bytes;
        return {};
    }
    return bytes;
}

// Serves both the files on the command line and OnRequire. Each failure is printed here and
// recorded in g_failed, so callers have just a null to handle.
void* MakeThread(const std::string& path) {
    std::string source, error;
    if (!ReadFile(path, &source)) {
        std::fprintf(stderr, "%s: cannot read file\n", path.c_str());
        g_failed = true;
        return nullptr;
    }
    std::string bytecode = Compile(source, path, &error);
    if (bytecode.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        g_failed = true;
        return nullptr;
    }
    return g_plugin.CreateThread(kContext, bytecode.data(), static_cast<int32_t>(bytecode.size()), path.data(),
                                 static_cast<int32_t>(path.size()), -1, 0);
}

// The text is printed by its length, with no terminator assumed. Style 2 goes to stderr and fails
// the run, style 1 goes to stderr without failing it, and the rest goes to stdout.
void OnPrint(int32_t, void*, int32_t style, int32_t, const char* text, int32_t len) {
    if (style == 2) {
        g_failed = true;
        std::fprintf(stderr, "%.*s\n", len, text);
    } else if (style == 1) {
        std::fprintf(stderr, "%.*s\n", len, text);
    } else {
        std::fprintf(stdout, "%.*s\n", len, text);
    }
}

// Relative names resolve against the requiring file; ".luau" then ".lua" is tried when
// the name has no extension of its own.
void OnRequirePath(int32_t, void* thread, const char* from, int32_t fromLen, const char* name, int32_t nameLen) {
    std::string n(name, static_cast<size_t>(nameLen));
    fs::path base = fs::path(std::string(from, static_cast<size_t>(fromLen))).parent_path();
    // Names that start with neither "./" nor "../" are left relative to the current directory.
    // "./util" required from "a/main.luau" becomes "a/./util", which normalizes to "a/util".
    fs::path p = (n.rfind("./", 0) == 0 || n.rfind("../", 0) == 0) ? base / n : fs::path(n);
    p = p.lexically_normal();
    std::string resolved = p.string();
    // Any other extension is treated as part of the name, so "mod.test" is tried as
    // "mod.test.luau" and then "mod.test.lua". If neither exists, the name is passed on unchanged.
    if (!p.has_extension() || (p.extension() != ".luau" && p.extension() != ".lua")) {
        for (const char* ext : {".luau", ".lua"}) {
            if (fs::exists(resolved + ext)) {
                resolved += ext;
                break;
            }
        }
    }
    // The callback returns nothing; the resolved path is its answer, left on the stack of the
    // requiring thread.
    g_plugin.LuaPushString(thread, resolved.data(), static_cast<int32_t>(resolved.size()));
}

void* OnRequire(int32_t, void*, const char* name, int32_t len) {
    return MakeThread(std::string(name, static_cast<size_t>(len)));
}

// Seconds since g_start, which LuauMain must set before the first task runs. The steady clock
// keeps waits unaffected by changes to the system time.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count(); }

// "key=value" lines of the plugin's registry summary.
double SummaryValue(const std::string& text, const std::string& key) {
    // An absent key reads as 0, which RunTasksUntilIdle takes as no tasks of that kind.
    size_t at = text.find(key + "=");
    if (at == std::string::npos) return 0;
    return std::strtod(text.c_str() + at + key.size() + 1, nullptr);
}

// Runs the scheduler until the plugin's summary shows no scheduled tasks. A script that keeps
// rescheduling itself therefore keeps this loop going.
void RunTasksUntilIdle() {
    for (;;) {
        double now = Now();
        g_plugin.ResetTimeCache(kContext, 0);
        // A non-null result is an exception: it is printed and ends the loop for this file, with
        // any remaining tasks not run.
        if (PluginException* e = g_plugin.RunTaskScheduler(kContext, now, now)) {
            std::fprintf(stderr, "%.*s\n", e->Len, e->Data);
            g_failed = true;
            return;
        }
        g_plugin.RunEndFrameLogic();
        const char* text = nullptr;
        int32_t len = g_plugin.DebugCountAllRegistryItems(kContext, &text);
        std::string summary(text ? text : "", len > 0 ? static_cast<size_t>(len) : 0);
        if (SummaryValue(summary, "scheduledTasks") <= 0) return;
        // Deferred tasks are ready now, so the next pass starts without sleeping.
        if (SummaryValue(summary, "deferredTasks") > 0) continue;
        // Sleeps towards the next wake time in steps of at most 0.05 s. With nextWake at 2.0 and
        // the clock at 1.5, the wait of 0.5 is cut to 0.05 and the summary is read again.
        double wait = SummaryValue(summary, "nextWake") - Now();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait < 0.05 ? wait : 0.05));
    }
}

// Returns the usage exit code so that callers can return it directly; the help option ignores it
// and returns 0.
int Usage() {
    std::fprintf(stderr,
                 "usage: corvend luau [--time-limit=SECONDS] FILE... [-- ARGS...]\n"
                 "       corvend luau --compile FILE...\n");
    return kExitUsage;
}

// Carries on after a bad file, so one run reports the errors of all files. The bytecode is
// discarded; what counts is whether it compiled.
int CompileOnly(std::span<const std::string_view> files) {
    int rc = 0;
    for (std::string_view f : files) {
        std::string path(f), source, error;
        if (!ReadFile(path, &source)) {
            std::fprintf(stderr, "%s: cannot read file\n", path.c_str());
            rc = 1;
            continue;
        }
        if (Compile(source, path, &error).empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            rc = 1;
        }
    }
    return rc;
}

}  // namespace

// Options are recognized up to "--"; everything after it goes to the scripts untouched, even words
// that look like options. Each file then runs in turn with the same arguments.
int LuauMain(std::span<const std::string_view> args) {
    bool compileOnly = false;
    double timeLimit = 0;  // a command-line run has no time limit unless asked for one
    std::vector<std::string_view> files, scriptArgs;
    bool afterDashes = false;
    for (std::string_view a : args) {
        if (afterDashes) scriptArgs.push_back(a);
        else if (a == "--") afterDashes = true;
        else if (a == "--compile") compileOnly = true;
        else if (a.starts_with("--time-limit=")) {
            // The prefix is 13 characters long. An empty value fails because strtod consumes
            // nothing, and "2s" fails because the s is left over.
            std::string v(a.substr(13));
            char* end = nullptr;
            timeLimit = std::strtod(v.c_str(), &end);
            if (end == v.c_str() || *end != '\0' || timeLimit < 0) return Usage();
        }
        else if (a == "--help" || a == "-h") {
            Usage();
            return 0;
        }
        else if (a.starts_with("-")) return Usage();
        else files.push_back(a);
    }
    if (files.empty()) return Usage();

    std::string error;
    if (!LoadPlugin(&error)) {
        std::fprintf(stderr, "corvend luau: %s\n", error.c_str());
        return 1;
    }
    // Compiling needs the bound entry points but no script state, so it returns before the startup
    // calls.
    if (compileOnly) return CompileOnly(files);

    g_start = std::chrono::steady_clock::now();
    g_failed = false;
    g_plugin.SubsystemRegistration();
    g_plugin.InitializePrintCallback(OnPrint);
    g_plugin.SetScriptTimeoutDuration(timeLimit);
    // Value initialization leaves the fields not set below zero or null.
    LuauPluginStartup startup{};
    startup.requireCallback = OnRequire;
    startup.requirePathCallback = OnRequirePath;
    g_plugin.Startup(startup);
    bool first = true;
    for (std::string_view f : files) {
        // Each file gets a fresh state.
        if (first) g_plugin.OpenState(kContext);
        else g_plugin.Reset(kContext);
        first = false;
        void* thread = MakeThread(std::string(f));
        if (thread == nullptr) {
            g_failed = true;
            continue;
        }
        for (std::string_view a : scriptArgs)
            g_plugin.LuaPushString(thread, a.data(), static_cast<int32_t>(a.size()));
        // After a run, status 0 prints whatever values the script left on its stack, status 1 is
        // accepted silently, and any other value fails the run.
        int32_t status = -1;
        if (PluginException* e = g_plugin.RunThread(thread, static_cast<int32_t>(scriptArgs.size()), &status)) {
            std::fprintf(stderr, "%.*s\n", e->Len, e->Data);
            g_failed = true;
            continue;
        }
        if (status == 0) {
            int32_t top = 0;
            if (g_plugin.LuaGetTop(thread, &top) == nullptr && top > 0) g_plugin.DebugPrintStack(thread);
        } else if (status != 1) {
            g_failed = true;
        }
        // Flushed before the tasks run, because the scheduler loop may sleep and would hold back
        // output already printed.
        std::fflush(stdout);
        RunTasksUntilIdle();
        // The thread is kept until its tasks are done, then released before the next file resets
        // the state.
        g_plugin.DestroyThread(thread);
        std::fflush(stdout);
    }
    // The state is closed before the plugin that owns it shuts down.
    g_plugin.CloseState(kContext);
    g_plugin.Shutdown();
    std::fflush(stdout);
    return g_failed ? 1 : 0;
}

}  // namespace corvend::cli
