#include "plugin/embedded.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace corvend::plugin {

int LoadEmbedded(lua_State* L, EmbeddedChunk chunk) {
    // Once per process, on the first state opened (a thread-safe static).
    static const bool matches = BytecodeMatches(L, ProbeBytecode());
    if (matches) {
        const std::string_view bc = BytecodeOf(chunk);
        if (luaL_loadbufferx(L, bc.data(), bc.size(), TextOf(chunk).chunkName, "b") == 0) return 0;
        lua_pop(L, 1);
    }
    return LoadEmbeddedText(L, chunk);
}

}  // namespace corvend::plugin
