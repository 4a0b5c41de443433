#pragma once

// Loading a translated chunk into LuaJIT, text mode only. Header-only so that the front end
// library itself keeps no LuaJIT dependency; whoever includes this links LuaJIT.

#include <luajit-2.1/lua.hpp>

#include <string_view>

namespace corvend::luau {

// luaL_loadbufferx in text mode, with the collector paused for the parse. A load only
// builds the new function; everything it allocates stays alive until it returns, so
// incremental steps during it re-mark a growing heap for nothing (on a large chunk they
// cost a good part of the load). The state's allocator still enforces its memory limit: if the
// paused collector let garbage push the load over it, the garbage is collected and the
// load is tried once more with the collector running, so no load fails that would have
// passed unpaused. Same results and messages as luaL_loadbufferx.
//
// Afterwards the collector is charged for what the load allocated, in steps as if it had
// run during it. A restarted collector counts nothing allocated while it was stopped, so
// without that charge a state that mostly loads (a game starting up, a script reloading its
// modules) would never collect the garbage of earlier loads until it reached its memory limit,
// and would fault in fresh memory for every load.
inline int LoadTranslated(lua_State* L, std::string_view source, const char* chunkName) {
    if (lua_gc(L, LUA_GCISRUNNING, 0) == 0) return luaL_loadbufferx(L, source.data(), source.size(), chunkName, "t");
    const int before = lua_gc(L, LUA_GCCOUNT, 0);
    lua_gc(L, LUA_GCSTOP, 0);
    int status = luaL_loadbufferx(L, source.data(), source.size(), chunkName, "t");
    lua_gc(L, LUA_GCRESTART, 0);
    if (status == LUA_ERRMEM) {
        lua_pop(L, 1);
        lua_gc(L, LUA_GCCOLLECT, 0);
        return luaL_loadbufferx(L, source.data(), source.size(), chunkName, "t");
    }
    const int grown = lua_gc(L, LUA_GCCOUNT, 0) - before;
    if (grown > 0) lua_gc(L, LUA_GCSTEP, grown);
    return status;
}

}  // namespace corvend::luau
