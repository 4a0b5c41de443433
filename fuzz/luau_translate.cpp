// libFuzzer target: the Luau front end must never crash, hang or run away on any input;
// what it accepts must come out as a well-formed container whose source LuaJIT parses.
#include <luajit-2.1/lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "plugin/compiler/compiler.h"

namespace {

// LuaJIT's own size limits (registers, upvalues, nesting) can refuse a translation that
// is correct; any other load error is a front-end bug.
bool IsLuaJitLimit(std::string_view message) {
    for (const char* limit : {"too many syntax levels", "too complex", "has more than", "too many local variables",
                              "control structure too long", "constant table overflow"}) {
        if (message.find(limit) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    corvend::luau::TranslateResult result = corvend::luau::Compile(source, "fuzz");
    if (!result.ok) {
        if (result.error.rfind("fuzz:", 0) != 0) std::abort();
        return 0;
    }
    corvend::luau::Container container;
    std::string error;
    if (!corvend::luau::ReadContainer(result.source, container, error)) std::abort();
    static lua_State* L = luaL_newstate();
    if (luaL_loadbufferx(L, container.source.data(), container.source.size(), "=fuzz", "t") != 0) {
        const char* message = lua_tostring(L, -1);
        if (!IsLuaJitLimit(message ? message : "")) {
            std::fprintf(stderr, "LuaJIT refused the translation: %s\n", message ? message : "?");
            std::abort();
        }
    }
    lua_settop(L, 0);
    return 0;
}
