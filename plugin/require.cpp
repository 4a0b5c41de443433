// require: the host resolves the path (RequirePathCallback) and makes the module thread
// (RequireCallback); the module's first return value is the require result. The Lua side
// (prelude/require.lua) keeps the per-state module cache and refuses cyclic requires among the
// modules it is loading and the waits on modules that would never end; the primitives
// here refuse the cycles that lead back to a script whose body is still running but that
// was not itself loaded by require (the main module).

#include <string>
#include <vector>

#include "plugin/runtime.h"

namespace corvend::plugin {
namespace {

// A require in progress: the path of the body that is running on the requiring side
// (empty when none is), innermost last.
struct RequiringBody {
    VmState* vm;
    std::string path;
};
std::vector<RequiringBody> g_requiringBodies;

// Keeps the requiring side's body on the list while its require runs.
class RequiringScope {
public:
    RequiringScope(VmState* vm, std::string path) { g_requiringBodies.push_back({vm, std::move(path)}); }
    ~RequiringScope() { g_requiringBodies.pop_back(); }
    RequiringScope(const RequiringScope&) = delete;
    RequiringScope& operator=(const RequiringScope&) = delete;
};

// The script whose body L runs. A thread the host made for a script runs nothing but
// that body and is inside it for as long as it runs at all; other threads (tasks,
// coroutines, event handlers, component workers) run functions and give none.
std::string RunningBodyChunk(VmState& vm, lua_State* L) {
    ThreadRecord* record = nullptr;
    HandleOf(vm, L, &record);
    return record != nullptr && !record->worker ? record->chunkName : std::string();
}

// The require path of a script known by `chunk`: the host resolves the chunk name as a
// path from the root, which names the script itself (without a resolver names are
// paths). Empty when the host pushes none.
std::string PathOfChunk(VmState& vm, lua_State* L, const std::string& chunk) {
    RequirePathCallback cb = P().startup.requirePathCallback;
    if (cb == nullptr || chunk.empty()) return chunk;
    const int base = lua_gettop(L);
    {
        LimitPause pause(vm);
        cb(vm.context, reinterpret_cast<void*>(HandleOf(vm, L)), chunk.data(), static_cast<int32_t>(chunk.size()),
           chunk.data(), static_cast<int32_t>(chunk.size()));
    }
    std::string path;
    if (lua_gettop(L) > base && lua_type(L, -1) == LUA_TSTRING) path = lua_tostring(L, -1);
    lua_settop(L, base);
    return path;
}

// "a -> b -> a" when `path` is a body still running on the requiring side (`requirer`
// innermost), else empty.
std::string CycleThrough(const VmState* vm, const std::string& requirer, const std::string& path) {
    std::vector<const std::string*> chain;
    for (const RequiringBody& b : g_requiringBodies)
        if (b.vm == vm) chain.push_back(&b.path);
    chain.push_back(&requirer);
    for (size_t i = 0; i < chain.size(); ++i) {
        if (chain[i]->empty() || *chain[i] != path) continue;
        std::string text;
        for (size_t k = i; k < chain.size(); ++k)
            if (!chain[k]->empty()) text += *chain[k] + " -> ";
        return text + path;
    }
    return {};
}

// The thread whose body a require runs under: the thread that started the requiring
// one's line of coroutines (argument 2, from the prelude) while that body still runs
// (yielded, or resuming others), else the requiring one. A task or coroutine a script
// starts then cannot run that script a second time either.
lua_State* RequiringThread(lua_State* L) {
    if (lua_type(L, 2) != LUA_TTHREAD) return L;
    lua_State* from = lua_tothread(L, 2);
    lua_Debug ar;
    const int status = lua_status(from);
    return status == LUA_YIELD || (status == 0 && lua_getstack(from, 0, &ar)) ? from : L;
}

// The chunk name of the script that called require (two levels up: require, then it).
std::string CallerChunk(lua_State* L) {
    lua_Debug ar;
    for (int level = 2; lua_getstack(L, level, &ar); ++level) {
        if (!lua_getinfo(L, "S", &ar)) break;
        if (ar.what && std::string(ar.what) == "C") continue;
        const char* src = ar.source ? ar.source : "";
        if (*src == '=' || *src == '@') ++src;
        if (std::string(src) == "prelude") continue;
        return src;
    }
    return {};
}

int RequirePath(lua_State* L) {
    VmState* vm = LiveVmOf(L);
    size_t len = 0;
    const char* name = luaL_checklstring(L, 1, &len);
    RequirePathCallback cb = P().startup.requirePathCallback;
    if (cb == nullptr) {
        lua_pushvalue(L, 1);
        return 1;
    }
    std::string from = CallerChunk(L);
    const int base = lua_gettop(L);
    {
        LimitPause pause(*vm);
        cb(vm->context, reinterpret_cast<void*>(HandleOf(*vm, L)), from.data(), static_cast<int32_t>(from.size()),
           name, static_cast<int32_t>(len));
    }
    if (lua_gettop(L) <= base || lua_type(L, -1) != LUA_TSTRING) {
        lua_settop(L, base);
        return luaL_error(L, "could not resolve the path of module '%s'", name);
    }
    return 1;  // the path the host pushed last
}

int RequireThread(lua_State* L) {
    VmState* vm = LiveVmOf(L);
    size_t len = 0;
    const char* path = luaL_checklstring(L, 1, &len);
    RequireCallback cb = P().startup.requireCallback;
    if (cb == nullptr) return luaL_error(L, "modules cannot be loaded here (no require handler)");
    // The host runs a new module's body as it makes its thread, so a script that leads
    // back to itself is refused before the host is asked: it would run a second time.
    const std::string module(path, len);
    const std::string requirer = PathOfChunk(*vm, L, RunningBodyChunk(*vm, RequiringThread(L)));
    const std::string cycle = CycleThrough(vm, requirer, module);
    if (!cycle.empty()) {
        lua_pushfstring(L, "cyclic require: %s", cycle.c_str());
        return lua_error(L);
    }
    void* handle = nullptr;
    ThreadRecord* record = nullptr;
    lua_State* co = nullptr;
    std::string failure;
    {
        RequiringScope scope(vm, requirer);
        {
            LimitPause pause(*vm);
            handle = cb(vm->context, reinterpret_cast<void*>(HandleOf(*vm, L)), path, static_cast<int32_t>(len));
        }
        if (handle != nullptr) {
            std::string error;
            co = ResolveThread(handle, &record, &error);
            if (co == nullptr) failure = "module '" + module + "': " + error;
            else if (record->vm != vm) failure = "module '" + module + "' was loaded into the other script context";
            else if (!record->started) ResumeScript(*vm, co, 0, reinterpret_cast<uint64_t>(handle));
        }
    }
    // The module's body (or what the host ran with it) used up this script's time too.
    if (vm->outOfTime) {
        PushTimeout(*vm, L);
        return lua_error(L);
    }
    if (handle == nullptr) {
        lua_pushnil(L);
        lua_pushfstring(L, "could not load module '%s'", path);
        return 2;
    }
    if (!failure.empty()) {
        lua_pushlstring(L, failure.data(), failure.size());
        return lua_error(L);
    }
    auto h = reinterpret_cast<uint64_t>(handle);
    record = RecordOf(h);
    const int status = lua_status(co);
    if ((record && record->errored) || (status != 0 && status != LUA_YIELD)) {
        std::string why = record ? record->lastError : std::string();
        return luaL_error(L, "error while loading module '%s'%s%s", path, why.empty() ? "" : ": ", why.c_str());
    }
    if (status == LUA_YIELD) {
        // The module waits for something; the requiring script waits for the module.
        record->pendingModule = true;
        lua_pushlightuserdata(L, PendingMarker());
        lua_pushthread(co);
        lua_xmove(co, L, 1);
        return 2;
    }
    lua_pushboolean(L, 1);
    if (lua_gettop(co) >= 1) {
        lua_pushvalue(co, 1);
        lua_xmove(co, L, 1);
    } else {
        lua_pushnil(L);
    }
    return 2;
}

// body_path(thread): the require path of the script body the thread runs, or nil.
int BodyPath(lua_State* L) {
    VmState* vm = VmOf(L);
    luaL_checktype(L, 1, LUA_TTHREAD);
    lua_State* co = lua_tothread(L, 1);
    const std::string path = vm ? PathOfChunk(*vm, L, RunningBodyChunk(*vm, co)) : std::string();
    if (path.empty()) lua_pushnil(L);
    else lua_pushlstring(L, path.data(), path.size());
    return 1;
}

char kPending;

}  // namespace

void* PendingMarker() { return &kPending; }

void RegisterRequirePrimitives(VmState& /*vm*/, lua_State* L, int prim) {
    lua_pushlightuserdata(L, &kPending);
    lua_setfield(L, prim, "PENDING");
    lua_pushcfunction(L, RequirePath);
    lua_setfield(L, prim, "require_path");
    lua_pushcfunction(L, RequireThread);
    lua_setfield(L, prim, "require_thread");
    lua_pushcfunction(L, BodyPath);
    lua_setfield(L, prim, "body_path");
}

}  // namespace corvend::plugin
