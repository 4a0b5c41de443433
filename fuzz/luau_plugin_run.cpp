// Untrusted scripts against the plugin's sandbox: the input is LuaJIT source as a
// container from a server may carry it (first byte 'L'), a subject, pattern and
// replacement for the string pattern functions, separated by NUL bytes (first byte 'P'),
// or Luau source for the front end (anything else). Each runs in the Game state under a
// time and a memory limit, with a few scheduler rounds; nothing may crash, hang or escape.

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "plugin/compiler/compiler.h"
#include "plugin/luau_plugin.h"

namespace {

struct Plugin {
#define FUZZ_ENTRY_POINTS(X)                                                                        \
    X(SubsystemRegistration) X(InitializePrintCallback) X(Startup) X(OpenState) X(Reset)             \
    X(CreateThread) X(RunThread) X(DestroyThread) X(RunTaskScheduler) X(RunEndFrameLogic)           \
    X(SetScriptTimeoutDuration) X(CompileCode)
#define FUZZ_DECLARE(name) decltype(&::name) name = nullptr;
    FUZZ_ENTRY_POINTS(FUZZ_DECLARE)
#undef FUZZ_DECLARE
};

Plugin g;
int g_runs = 0;

void Quiet(int32_t, void*, int32_t, int32_t, const char*, int32_t) {}

void Load() {
    setenv("CORVEND_SCRIPT_MEMORY_LIMIT_MB", "64", 1);
    void* lib = dlopen(LUAU_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) throw std::runtime_error(dlerror());
#define FUZZ_BIND(name) g.name = reinterpret_cast<decltype(g.name)>(dlsym(lib, #name));
    FUZZ_ENTRY_POINTS(FUZZ_BIND)
#undef FUZZ_BIND
    g.SubsystemRegistration();
    g.InitializePrintCallback(Quiet);
    LuauPluginStartup s{};
    g.Startup(s);
    g.SetScriptTimeoutDuration(0.2);
    g.OpenState(LuauContext_Game);
}

// Every pattern function on the three NUL-separated pieces, each as a string literal of
// decimal escapes (so any byte reaches the matcher as it is).
std::string PatternCalls(const std::string& text) {
    std::string pieces[3];
    size_t at = 0;
    for (std::string& piece : pieces) {
        const size_t end = std::min(text.find('\0', at), text.size());
        for (size_t i = at; i < end; ++i) piece += "\\" + std::to_string(static_cast<unsigned char>(text[i]));
        at = end < text.size() ? end + 1 : end;
    }
    return "local s, p, r = '" + pieces[0] + "', '" + pieces[1] + "', '" + pieces[2] + "' "
           "pcall(string.find, s, p) pcall(string.find, s, p, 2, true) pcall(string.match, s, p, -3) "
           "pcall(string.gsub, s, p, r) pcall(string.gsub, s, p, {a = 1}, 3) "
           "pcall(string.gsub, s, p, function(...) return select('#', ...) end) "
           "pcall(function() for a, b in string.gmatch(s, p) do end end) pcall(string.split, s, p)";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool loaded = (Load(), true);
    (void)loaded;
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string container;
    if (data[0] == 'L') {
        container = corvend::luau::WriteContainer("fuzz.lua", "return function(rt, ...) " + text + "\nend");
    } else if (data[0] == 'P') {
        container = corvend::luau::WriteContainer("fuzz.lua", "return function(rt, ...) " + PatternCalls(text) + "\nend");
    } else {
        CompilationResult* r = g.CompileCode(text.data(), static_cast<int32_t>(text.size()), "fuzz.luau", 9, 1);
        if (!r->Compiled) return 0;
        container.assign(r->Data, r->DataSize);
    }
    void* t = g.CreateThread(LuauContext_Game, container.data(), static_cast<int32_t>(container.size()), "fuzz", 4,
                             -1, 0);
    if (t == nullptr) return 0;
    int32_t result = 0;
    g.RunThread(t, 0, &result);
    for (int frame = 1; frame <= 3; ++frame) g.RunTaskScheduler(LuauContext_Game, frame * 0.5, frame * 0.5);
    g.RunEndFrameLogic();
    g.DestroyThread(t);
    if (++g_runs % 200 == 0) g.Reset(LuauContext_Game);  // keep leftovers of earlier inputs bounded
    return 0;
}
