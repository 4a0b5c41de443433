#include "plugin/embedded.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace corvend::plugin {

EmbeddedText TextOf(EmbeddedChunk chunk) {
    using luau::TimeCheckSource;
    switch (chunk) {
        case EmbeddedChunk::Prelude: return {"=prelude", PreludeSource(), TimeCheckSource::Library};
        case EmbeddedChunk::Helpers: return {"=helpers", luau::RuntimeHelpersSource(), TimeCheckSource::Library};
        case EmbeddedChunk::ValueTypes: return {"=valuetypes", ValueTypesSource(), TimeCheckSource::Library};
        // Checked as any loaded chunk, tail calls included: it calls scripts' handlers.
        case EmbeddedChunk::Components: return {"=components", ComponentsSource(), TimeCheckSource::Untrusted};
    }
    return {"=?", {}, TimeCheckSource::Untrusted};
}

int LoadEmbeddedText(lua_State* L, EmbeddedChunk chunk) {
    const EmbeddedText t = TextOf(chunk);
    std::string checked, error;
    if (!luau::AddTimeChecks(t.text, checked, error, t.checks)) {
        lua_pushlstring(L, error.data(), error.size());
        return LUA_ERRSYNTAX;
    }
    return luaL_loadbufferx(L, checked.data(), checked.size(), t.chunkName, "t");
}

std::string DumpFunction(lua_State* L) {
    std::string out;
    lua_dump(
        L,
        [](lua_State*, const void* p, size_t size, void* ud) {
            static_cast<std::string*>(ud)->append(static_cast<const char*>(p), size);
            return 0;
        },
        &out);
    return out;
}

int LoadProbe(lua_State* L) {
    // Statements and expressions of every kind the parser turns into different
    // instructions: constants of each type, upvalues, varargs, all loops, goto, calls of
    // each form, table constructors, arithmetic, comparisons and tests. No constructor has
    // two constant keys: a dump writes those in the order of the state's seeded string
    // hash, which differs from one process to the next.
    static constexpr char kProbe[] = R"LUA(
local a, b, c = 1, 2.5, "s"
local t = { 1, 2, x = 3, [c] = false, ... }
local u = { f(), g(...) }
local function up(x, ...)
  local n = select("#", ...)
  a = a + x * n - b / 2 % 3 ^ 2
  return -x, not x, #t, x .. c .. "k", ...
end
for i = 1, 10, 2 do t[i] = i end
for k, v in pairs(t) do a = a + (v and 1 or 0) end
for k, v in next, t do b = k end
while a < 100 do a = a * 2 end
repeat b = b - 1 until b <= 0
if a == 1 then c = nil elseif a ~= "s" then c = true elseif a == nil then c = false end
if a < b or a <= 2 or a > 3.5 or b >= a and not c then a = 0 end
if c == "s" or c ~= 7 or c == true then b = 1 end
::top::
if b > 0 then b = b - 1; goto top end
t.x, t[1], t[a] = t.y, t[2], t[b]
local o = { m = function(self, ...) return self, ... end }
o:m(1, 2)
o.m(o, up(1, 2, 3))
print(string.format("%d", a), -0.0, 0x7fffffff, 1e300, 2^53)
do local z = 1; local function cl() z = z + 1; return z end; cl() end
return up(a, b, c), function(...) return ... end
)LUA";
    return luaL_loadbufferx(L, kProbe, sizeof kProbe - 1, "=probe", "t");
}

bool BytecodeMatches(lua_State* L, std::string_view probeBytecode) {
    if (LoadProbe(L) != 0) {
        lua_pop(L, 1);
        return false;
    }
    const bool same = DumpFunction(L) == probeBytecode;
    lua_pop(L, 1);
    return same;
}

}  // namespace corvend::plugin
