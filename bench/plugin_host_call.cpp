// A script calling a host method with no arguments and getting one number back, against
// a bare C function called from plain LuaJIT. Goal: the host call costs at most 3 times
// the bare call (compare the time per call of the two benchmarks).

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <stdexcept>
#include <string>

#include "bench/plugin_library.h"
#include "plugin/compiler/compiler.h"
#include "plugin/luau_plugin.h"

namespace {

constexpr int kCallsPerRun = 100000;

int BareFunction(lua_State* L) {
    lua_pushnumber(L, 1.5);
    return 1;
}

// The function is made once: a compiled loop checks the identity of the function it
// calls, so a new function object per run would send every call of later runs through a
// side exit, and the benchmark would measure the exits rather than the call.
void BM_BareCFunctionFromLua(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const std::string loop = "local f = ... local s = 0 for i = 1, " + std::to_string(kCallsPerRun) +
                             " do s = s + f() end return s";
    luaL_loadstring(L, loop.c_str());
    int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, BareFunction);
    int function = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        lua_rawgeti(L, LUA_REGISTRYINDEX, function);
        if (lua_pcall(L, 1, 1, 0) != 0) throw std::runtime_error(lua_tostring(L, -1));
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerRun);
    lua_close(L);
}
BENCHMARK(BM_BareCFunctionFromLua);

// The floor of a script's host call: the prelude's way to the C function (a vararg
// `namecall` checking the metatable, a vararg `host_call` passing the arguments one by
// one and checking the answer; for reads its __index), in plain LuaJIT, to a C function
// that only answers 1.5. What the host call and read benchmarks cost beyond this is the
// plugin's own work (and the host's).
const char* const kPreludeShape = R"(
local NONE, MORE, OBJECT_MT = {}, {}, {}
local raw_getmetatable, raw_select = debug.getmetatable, select
local function host_call(call, target, k, ...)
    local n = raw_select("#", ...)
    local r
    if n == 0 then r = call(target, k)
    elseif n == 1 then r = call(target, k, (...))
    elseif n == 2 then
        local a, b = ...
        r = call(target, k, a, b)
    elseif n == 3 then
        local a, b, c = ...
        r = call(target, k, a, b, c)
    else
        r = call(target, k, ...)
    end
    if r == NONE then return end
    if r == MORE then return nil end
    return r
end
local hostcall = ...
local function namecall(o, k, ...)
    local mt = raw_getmetatable(o)
    if mt == OBJECT_MT then return host_call(hostcall, o, k, ...) end
    return nil
end
local function flat_value(v) return v end
OBJECT_MT.__index = function(o, k)
    local v, a, b, c, d = hostcall(o, k)
    if a == nil then return v end
    local t = flat_value(v, a, b, c, d)
    return t
end
local o = newproxy(true)
debug.setmetatable(o, OBJECT_MT)
return namecall, o
)";

void PreludeShapeLoop(benchmark::State& state, const std::string& call) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_loadstring(L, kPreludeShape);
    lua_pushcfunction(L, BareFunction);
    if (lua_pcall(L, 1, 2, 0) != 0) throw std::runtime_error(lua_tostring(L, -1));
    const int object = luaL_ref(L, LUA_REGISTRYINDEX);
    const int namecall = luaL_ref(L, LUA_REGISTRYINDEX);
    const std::string loop = "local nc, o = ... local s = 0 for i = 1, " + std::to_string(kCallsPerRun) + " do s = s + " +
                             call + " end return s";
    for (auto _ : state) {
        // A new chunk per run, as the plugin benchmarks load their script anew.
        luaL_loadstring(L, loop.c_str());
        lua_rawgeti(L, LUA_REGISTRYINDEX, namecall);
        lua_rawgeti(L, LUA_REGISTRYINDEX, object);
        if (lua_pcall(L, 2, 1, 0) != 0) throw std::runtime_error(lua_tostring(L, -1));
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerRun);
    lua_close(L);
}
void BM_BareCallInPreludeShape(benchmark::State& state) { PreludeShapeLoop(state, "nc(o, 'Get')"); }
BENCHMARK(BM_BareCallInPreludeShape);
void BM_BareCallInPreludeShapeTwoNumbers(benchmark::State& state) { PreludeShapeLoop(state, "nc(o, 'Get', i, 2)"); }
BENCHMARK(BM_BareCallInPreludeShapeTwoNumbers);
void BM_BareCallInPreludeShapeThreeNumbers(benchmark::State& state) {
    PreludeShapeLoop(state, "nc(o, 'Get', i, 2, 3)");
}
BENCHMARK(BM_BareCallInPreludeShapeThreeNumbers);
// A member read the way the prelude's __index makes it, answered by the same function.
void BM_BareReadInPreludeShape(benchmark::State& state) { PreludeShapeLoop(state, "o.speed"); }
BENCHMARK(BM_BareReadInPreludeShape);

using Plugin = corvend::bench::PluginLibrary;
Plugin g_plugin;

int32_t HostMethod(int32_t, void* thread, int32_t, const char*, int32_t, const char*, int32_t, int32_t, int32_t,
                   const int32_t*, const void* const*, const int32_t*, const int32_t*, int32_t*) {
    static const double kValue = 1.5;
    g_plugin.PushValueToThread(thread, POD_DOUBLE, &kValue, 0, -1);
    return 1;
}

// Member reads answer a number, or a 3-vector for names starting with 'v'.
int32_t HostProperty(int32_t, void* thread, int32_t, const char*, int32_t, const char* name, int32_t, int32_t) {
    static const double kValue = 1.5;
    static const float kVector[3] = {1, 2, 3};
    if (name[0] == 'v') g_plugin.PushValueToThread(thread, POD_VECTOR3, kVector, sizeof kVector, -1);
    else g_plugin.PushValueToThread(thread, POD_DOUBLE, &kValue, 0, -1);
    return 1;
}

// Member writes are taken as they come.
int32_t HostSetProperty(int32_t, void*, int32_t, const char*, int32_t, const char*, int32_t, int32_t, int32_t,
                        const void*, uint64_t, uint8_t) {
    return 0;
}

void LoadPlugin() {
    static bool loaded = false;
    if (loaded) return;
    g_plugin = Plugin::Open();
    g_plugin.SubsystemRegistration();
    LuauPluginStartup s{};
    s.callMethodCallback = HostMethod;
    s.getPropertyCallback = HostProperty;
    s.setPropertyCallback = HostSetProperty;
    g_plugin.Startup(s);
    loaded = true;
}

// Runs `loop` (a loop body over the host object `o`, kCallsPerRun times) in a new thread
// per iteration.
void RunLoop(benchmark::State& state, double timeLimit, const std::string& loop) {
    LoadPlugin();
    g_plugin.SetScriptTimeoutDuration(timeLimit);
    g_plugin.OpenState(LuauContext_Game);
    const std::string body = "return function(rt, o) local nc = rt.namecall local s, x = 0, nil local v = Vector3.new(1, 2, 3) "
                             "for i = 1, " +
                             std::to_string(kCallsPerRun) + " do " + loop + " end return s end";
    const std::string container = corvend::luau::WriteContainer("hostcall.lua", body);
    const int32_t object = 1;
    for (auto _ : state) {
        void* t = g_plugin.CreateThread(LuauContext_Game, container.data(), static_cast<int32_t>(container.size()),
                                        "hostcall.lua", 12, -1, 0);
        g_plugin.PushValueToThread(t, POD_OBJECT, &object, 0, -1);
        int32_t result = -1;
        g_plugin.RunThread(t, 1, &result);
        if (result != 0) throw std::runtime_error("host call loop failed");
        g_plugin.DestroyThread(t);
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerRun);
}

// The loop of the bare benchmark, with the host method reached the way compiled scripts
// call methods on host objects.
void BM_HostMethodCallFromScript(benchmark::State& state) { RunLoop(state, 0, "s = s + nc(o, 'Get')"); }
BENCHMARK(BM_HostMethodCallFromScript);

// The same with the Game state's time limit on (the profiler in line mode).
void BM_HostMethodCallFromScriptTimeLimited(benchmark::State& state) { RunLoop(state, 10, "s = s + nc(o, 'Get')"); }
BENCHMARK(BM_HostMethodCallFromScriptTimeLimited);

// Number arguments, as most engine calls take them (the time limit on).
void BM_HostMethodCallTwoNumbers(benchmark::State& state) { RunLoop(state, 10, "s = s + nc(o, 'Get', i, 2)"); }
BENCHMARK(BM_HostMethodCallTwoNumbers);
void BM_HostMethodCallThreeNumbers(benchmark::State& state) {
    RunLoop(state, 10, "s = s + nc(o, 'Get', i, 2, 3)");
}
BENCHMARK(BM_HostMethodCallThreeNumbers);

// The plugin's half of member reads (the host answers at once), with the time limit on
// as in the Game state: a number, and a fresh 3-vector per read.
void BM_NumberReadFromScript(benchmark::State& state) { RunLoop(state, 10, "s = s + o.speed"); }
BENCHMARK(BM_NumberReadFromScript);
void BM_Vector3ReadFromScript(benchmark::State& state) { RunLoop(state, 10, "x = o.value"); }
BENCHMARK(BM_Vector3ReadFromScript);

// The plugin's half of a 3-vector member write (the host takes it at once).
void BM_Vector3WriteFromScript(benchmark::State& state) { RunLoop(state, 10, "o.value = v"); }
BENCHMARK(BM_Vector3WriteFromScript);

}  // namespace
