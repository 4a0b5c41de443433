#pragma once

// Loading a translated chunk into LuaJIT, text mode only. Header-only so that the front end
// library itself keeps no LuaJIT dependency; whoever includes this links LuaJIT.

#include <luajit-2.1/lua.hpp>

#include <string>
#include <string_view>

#include "plugin/compiler/compiler.h"

namespace corvend::luau {
namespace detail {

// What the last paused load of a state allocated, in KiB, by the state's allocator data
// (its own for every state: LuaJIT's allocator and the plugin's alike). A state that reuses
// a closed one's allocator data inherits at most one load's charge; more states than slots
// share the oldest slot.
struct LoadCharge {
    void* key = nullptr;
    int kib = 0;
};
inline int& LoadChargeOf(lua_State* L) {
    static thread_local LoadCharge slots[8];
    static thread_local unsigned next = 0;
    void* key = nullptr;
    lua_getallocf(L, &key);
    for (LoadCharge& s : slots)
        if (s.key == key) return s.kib;
    LoadCharge& s = slots[next++ % 8];
    s = LoadCharge{key, 0};
    return s.kib;
}

}  // namespace detail

// luaL_loadbufferx in text mode, of the text with the time limit's checks put in
// (AddTimeChecks; text that cannot take them fails as a syntax error), with the collector
// paused for the parse. A load only builds the new function; everything it allocates
// stays alive until it returns, so incremental steps during it re-mark a growing heap for
// nothing (on a large chunk they cost a good part of the load). The state's allocator still enforces its memory limit: if the
// paused collector let garbage push the load over it, the garbage is collected and the
// load is tried once more with the collector running, so no load fails that would have
// passed unpaused. Same results and messages as luaL_loadbufferx.
//
// A restarted collector counts nothing allocated while it was stopped, so the collector is
// charged for it in steps, as if it had run then: when the state starts its next load, at the
// pace LuaJIT's own steps keep. Without the charge a state that mostly loads (a game starting
// up, a script reloading its modules) never collected the garbage of earlier loads until it
// reached its memory limit. Charged then rather than right after the load, the steps do not
// mark the chunk just loaded, which may be garbage itself by then (run once and dropped).
inline int LoadTranslated(lua_State* L, std::string_view text, const char* chunkName) {
    std::string checked, error;
    if (!AddTimeChecks(text, checked, error)) {
        const char* name = chunkName + (chunkName[0] == '=' || chunkName[0] == '@');
        lua_pushfstring(L, "%s:%s", name, error.c_str());
        return LUA_ERRSYNTAX;
    }
    const std::string_view source = checked;
    if (lua_gc(L, LUA_GCISRUNNING, 0) == 0) return luaL_loadbufferx(L, source.data(), source.size(), chunkName, "t");
    int& charge = detail::LoadChargeOf(L);
    if (charge > 0) lua_gc(L, LUA_GCSTEP, charge);
    charge = 0;
    const int before = lua_gc(L, LUA_GCCOUNT, 0);
    lua_gc(L, LUA_GCSTOP, 0);
    int status = luaL_loadbufferx(L, source.data(), source.size(), chunkName, "t");
    lua_gc(L, LUA_GCRESTART, 0);
    if (status == LUA_ERRMEM) {
        lua_pop(L, 1);
        lua_gc(L, LUA_GCCOLLECT, 0);
        return luaL_loadbufferx(L, source.data(), source.size(), chunkName, "t");
    }
    charge = lua_gc(L, LUA_GCCOUNT, 0) - before;
    return status;
}

}  // namespace corvend::luau
