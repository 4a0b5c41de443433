#pragma once

// Test support: a bare LuaJIT state with the front end's helpers, for running translated
// Luau until the plugin runtime runs it for real.

#include <lua.hpp>

#include <string>
#include <string_view>

#include "plugin/compiler/compiler.h"

namespace corvend::luau::test {

class TestVm {
public:
    TestVm() {
        L_ = luaL_newstate();
        luaL_openlibs(L_);
        lua_pushcfunction(L_, &NumToStr);
        lua_setglobal(L_, "__numtostr");
        // tostring that prints numbers as Luau does, like the plugin's own
        luaL_dostring(L_, "local n, t = __numtostr, tostring "
                          "tostring = function(v) if type(v) == 'number' then return n(v) end return t(v) end");
        std::string_view helpers = RuntimeHelpersSource();
        if (luaL_loadbuffer(L_, helpers.data(), helpers.size(), "=helpers") != 0) return;
        lua_newtable(L_);
        lua_pushcfunction(L_, &NumToStr);
        lua_setfield(L_, -2, "numtostr");
        lua_getglobal(L_, "tostring");
        lua_setfield(L_, -2, "tostring");
        if (lua_pcall(L_, 1, 1, 0) != 0) return;
        helpersRef_ = luaL_ref(L_, LUA_REGISTRYINDEX);
    }
    ~TestVm() { lua_close(L_); }
    TestVm(const TestVm&) = delete;
    TestVm& operator=(const TestVm&) = delete;

    bool Ready() const { return helpersRef_ != LUA_NOREF; }
    lua_State* State() const { return L_; }

    // Translates and runs a chunk; returns its results joined by ", " (numbers in Luau's
    // form), "error: <message>" when it raises, or "compile: <message>".
    std::string Run(std::string_view source, std::string_view chunkName = "test") {
        TranslateResult t = Translate(source, chunkName);
        if (!t.ok) return "compile: " + t.error;
        return RunTranslated(t.source, chunkName);
    }

    std::string RunTranslated(std::string_view translated, std::string_view chunkName) {
        lua_settop(L_, 0);
        std::string name = "=" + std::string(chunkName);
        if (luaL_loadbufferx(L_, translated.data(), translated.size(), name.c_str(), "t") != 0) {
            return "load: " + std::string(lua_tostring(L_, -1));
        }
        if (lua_pcall(L_, 0, 1, 0) != 0) return "error: " + std::string(lua_tostring(L_, -1));
        lua_rawgeti(L_, LUA_REGISTRYINDEX, helpersRef_);
        if (lua_pcall(L_, 1, LUA_MULTRET, 0) != 0) {
            const char* msg = lua_tostring(L_, -1);
            return "error: " + std::string(msg ? msg : "(non-string error)");
        }
        std::string out;
        int n = lua_gettop(L_);
        for (int i = 1; i <= n; ++i) {
            if (i > 1) out += ", ";
            if (lua_type(L_, i) == LUA_TNUMBER) {
                out += FormatNumber(lua_tonumber(L_, i));
            } else {
                lua_getglobal(L_, "tostring");
                lua_pushvalue(L_, i);
                lua_call(L_, 1, 1);
                out += lua_tostring(L_, -1);
                lua_pop(L_, 1);
            }
        }
        return out;
    }

private:
    static int NumToStr(lua_State* L) {
        std::string s = FormatNumber(luaL_checknumber(L, 1));
        lua_pushlstring(L, s.data(), s.size());
        return 1;
    }

    lua_State* L_ = nullptr;
    int helpersRef_ = LUA_NOREF;
};

}  // namespace corvend::luau::test
