// The scripts' pattern functions (the plugin's own, which watch the script time limit)
// against LuaJIT's, both called from Lua on the same workloads. Goal: ours at least as
// fast on each (compare BM_Script/<workload> with BM_LuaJIT/<workload>).

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <stdexcept>
#include <string>

#include "bench/plugin_library.h"
#include "plugin/compiler/compiler.h"
#include "plugin/luau_plugin.h"

namespace {

// The texts every workload sees: `line` (one sentence), `record` (a key and a number
// among other text), `padded` (a sentence between runs of spaces) and `text` (64 KiB of
// such sentences).
constexpr const char* kTexts =
    "local line = 'the quick brown fox jumps over the lazy dog, then sleeps until noon' "
    "local record = '  item: 17, weight = 2048 grams; colour = red' "
    "local padded = string.rep(' ', 24) .. line .. string.rep(' ', 24) "
    "local text = string.rep(line .. '. ', math.floor(65536 / (#line + 2))) ";

struct Workload {
    const char* name;
    const char* body;
};

constexpr Workload kWorkloads[] = {
    // Only the texts: what each run costs besides the pattern functions (a script run
    // also makes a thread and loads its chunk).
    {"Baseline", "local n = 0"},
    // Every occurrence of a word in the text, found one after the other.
    {"PlainFind", "local n = 0 for i = 1, 100 do local at = 1 while true do "
                  "local a, b = string.find(text, 'noon', at, true) if not a then break end at = b + 1 n = n + 1 end end"},
    {"FindWithoutSpecials", "local n = 0 for i = 1, 100 do local at = 1 while true do "
                            "local a, b = string.find(text, 'noon', at) if not a then break end at = b + 1 n = n + 1 end end"},
    {"ClassAndCaptureMatch",
     "local n = 0 for i = 1, 20000 do local k, v = string.match(record, '(%a+)%s*=%s*(%d+)') n = n + #k end"},
    {"TrimMatch", "local n = 0 for i = 1, 20000 do n = n + #string.match(padded, '^%s*(.-)%s*$') end"},
    {"Gsub64KiB", "local n = 0 for i = 1, 20 do local r, c = string.gsub(text, '%s+', '_') n = n + c end"},
    {"GsubFunction64KiB",
     "local n = 0 for i = 1, 10 do local r, c = string.gsub(text, '%a+', function(w) return #w end) n = n + c end"},
    {"GmatchWords64KiB", "local n = 0 for i = 1, 20 do for w in string.gmatch(text, '%a+') do n = n + 1 end end"},
};

void BM_LuaJIT(benchmark::State& state, const Workload& w) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const std::string source = std::string("local string = ... ") + kTexts + w.body;
    if (luaL_loadstring(L, source.c_str()) != 0) throw std::runtime_error(lua_tostring(L, -1));
    int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        lua_getglobal(L, "string");
        if (lua_pcall(L, 1, 0, 0) != 0) throw std::runtime_error(lua_tostring(L, -1));
    }
    lua_close(L);
}

using Plugin = corvend::bench::PluginLibrary;
Plugin g_plugin;

void LoadPlugin() {
    static bool loaded = false;
    if (loaded) return;
    g_plugin = Plugin::Open();
    g_plugin.SubsystemRegistration();
    g_plugin.Startup(LuauPluginStartup{});
    // As Game scripts run: with the time limit (and so the profiler) on.
    g_plugin.SetScriptTimeoutDuration(10);
    g_plugin.OpenState(LuauContext_Game);
    loaded = true;
}

// The same workload as a Game script, where `string` is the scripts' library.
void BM_Script(benchmark::State& state, const Workload& w) {
    LoadPlugin();
    const std::string body = std::string("return function(rt) ") + kTexts + w.body + " end";
    const std::string container = corvend::luau::WriteContainer("patterns.lua", body);
    for (auto _ : state) {
        void* t = g_plugin.CreateThread(LuauContext_Game, container.data(), static_cast<int32_t>(container.size()),
                                        "patterns.lua", 12, -1, 0);
        int32_t result = -1;
        g_plugin.RunThread(t, 0, &result);
        if (result != 0) throw std::runtime_error(std::string("workload failed: ") + w.name);
        g_plugin.DestroyThread(t);
    }
}

[[maybe_unused]] const bool kRegistered = [] {
    for (const Workload& w : kWorkloads) {
        benchmark::RegisterBenchmark((std::string("BM_LuaJIT/") + w.name).c_str(), BM_LuaJIT, w)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("BM_Script/") + w.name).c_str(), BM_Script, w)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
