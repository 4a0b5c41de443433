// require: the host resolves the path (RequirePathCallback) and makes the module thread
// (RequireCallback); the module's first return value is the require result. The Lua side
// (prelude.lua) keeps the per-state module cache and refuses cyclic requires.

#include <string>

#include "plugin/runtime.h"

namespace corvend::plugin {
namespace {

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
    VmState* vm = VmOf(L);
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
    VmState* vm = VmOf(L);
    size_t len = 0;
    const char* path = luaL_checklstring(L, 1, &len);
    RequireCallback cb = P().startup.requireCallback;
    if (cb == nullptr) return luaL_error(L, "modules cannot be loaded here (no require handler)");
    void* handle = nullptr;
    {
        LimitPause pause(*vm);
        handle = cb(vm->context, reinterpret_cast<void*>(HandleOf(*vm, L)), path, static_cast<int32_t>(len));
    }
    if (handle == nullptr) {
        lua_pushnil(L);
        lua_pushfstring(L, "could not load module '%s'", path);
        return 2;
    }
    ThreadRecord* record = nullptr;
    std::string error;
    lua_State* co = ResolveThread(handle, &record, &error);
    if (co == nullptr) return luaL_error(L, "module '%s': %s", path, error.c_str());
    if (record->vm != vm) return luaL_error(L, "module '%s' was loaded into the other script context", path);
    auto h = reinterpret_cast<uint64_t>(handle);
    if (!record->started) ResumeScript(*vm, co, 0, h);
    record = RecordOf(h);
    int status = lua_status(co);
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
}

}  // namespace corvend::plugin
