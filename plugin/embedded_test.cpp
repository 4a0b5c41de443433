/*
 * Compares each embedded chunk's bytecode with its checked text compiled in this process, and
 * checks that the probe comparison rejects altered bytes. The first test stacks a Lua comparer,
 * the function from text and the function from bytecode, then calls the comparer on the two; it
 * answers "same" or where they first differ. The second feeds changed copies of the probe dump to
 * BytecodeMatches. Both end by checking that the Lua stack is empty.
 */
#include "plugin/embedded.h"

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace corvend::plugin {
namespace {

// Two functions' prototypes, compared through jit.util: instructions, constants, line
// numbers, upvalue names and nested prototypes. A dump itself cannot be compared: it
// writes a constructor's constant keys in the order of the state's seeded string hash.
constexpr char kSameFunction[] = R"LUA(
local util = require("jit.util")
local function same_table(a, b)
  for k, v in pairs(a) do if b[k] ~= v then return false end end
  for k, v in pairs(b) do if a[k] ~= v then return false end end
  return true
end
local function same(a, b, where)
  local ia, ib = util.funcinfo(a), util.funcinfo(b)
  for _, f in ipairs({ "linedefined", "lastlinedefined", "stackslots", "params", "bytecodes",
                       "gcconsts", "nconsts", "upvalues", "isvararg", "source", "children" }) do
    if ia[f] ~= ib[f] then return where .. ": " .. f .. " " .. tostring(ia[f]) .. " ~= " .. tostring(ib[f]) end
  end
  for pc = 1, ia.bytecodes - 1 do
    if util.funcbc(a, pc) ~= util.funcbc(b, pc)
       or util.funcinfo(a, pc).currentline ~= util.funcinfo(b, pc).currentline then
      return where .. ": instruction " .. pc
    end
  end
  for i = 0, ia.nconsts - 1 do
    local x, y = util.funck(a, i), util.funck(b, i)
    if x ~= y and not (x ~= x and y ~= y) then return where .. ": number " .. i end
  end
  for i = 0, ia.upvalues - 1 do
    if util.funcuvname(a, i) ~= util.funcuvname(b, i) then return where .. ": upvalue " .. i end
  end
  for i = -1, -ia.gcconsts, -1 do
    local x, y = util.funck(a, i), util.funck(b, i)
    if type(x) ~= type(y) then return where .. ": constant " .. i end
    if type(x) == "table" then
      if not same_table(x, y) then return where .. ": table constant " .. i end
    elseif type(x) == "proto" then
      local e = same(x, y, where .. "/" .. util.funcinfo(x).linedefined)
      if e then return e end
    elseif x ~= y then
      return where .. ": constant " .. i
    end
  end
end
local a, b = ...
return same(a, b, "main") or "same"
)LUA";

struct State {
    lua_State* L = luaL_newstate();
    // The comparer calls require("jit.util"), so a bare state would not be enough.
    State() { luaL_openlibs(L); }
    ~State() { lua_close(L); }
};

// The bytecode in the plugin is what its checked text compiles to here: a stale build
// step or a text loaded unchecked would differ. It keeps the chunk's name.
TEST(EmbeddedChunks, BytecodeIsTheCheckedTextCompiled) {
    State s;
    for (EmbeddedChunk chunk : kEmbeddedChunks) {
        SCOPED_TRACE(TextOf(chunk).chunkName);
        // The comparer goes in first because lua_pcall expects the function beneath its arguments.
        ASSERT_EQ(luaL_loadstring(s.L, kSameFunction), 0) << lua_tostring(s.L, -1);
        ASSERT_EQ(LoadEmbeddedText(s.L, chunk), 0) << lua_tostring(s.L, -1);
        const std::string_view bc = BytecodeOf(chunk);
        // The name given here differs from the chunk's on purpose: the source read below must then
        // come from the bytecode itself.
        ASSERT_EQ(luaL_loadbufferx(s.L, bc.data(), bc.size(), "=?", "b"), 0) << lua_tostring(s.L, -1);
        lua_Debug ar;
        // lua_getinfo with ">" pops the function it inspects, so it gets a copy and the original
        // stays as the comparer's second argument.
        lua_pushvalue(s.L, -1);
        ASSERT_TRUE(lua_getinfo(s.L, ">S", &ar));
        EXPECT_STREQ(ar.source, TextOf(chunk).chunkName);
        ASSERT_EQ(lua_pcall(s.L, 2, 1, 0), 0) << lua_tostring(s.L, -1);
        EXPECT_STREQ(lua_tostring(s.L, -1), "same");
        lua_pop(s.L, 1);
        // Passes whether LoadEmbedded takes the bytecode or falls back to the text; only loading
        // is checked.
        ASSERT_EQ(LoadEmbedded(s.L, chunk), 0) << lua_tostring(s.L, -1);
        lua_pop(s.L, 1);
        EXPECT_EQ(lua_gettop(s.L), 0);
    }
}

TEST(EmbeddedChunks, ProbeTellsAnotherBytecodeApart) {
    State s;
    const std::string probe(ProbeBytecode());
    // The probe was dumped in another process, so this also needs its dump not to vary with the
    // string hash seed.
    EXPECT_TRUE(BytecodeMatches(s.L, probe));
    for (size_t at : {size_t{4}, probe.size() / 2, probe.size() - 1}) {
        std::string other = probe;
        // Flipping the lowest bit always changes the byte, whatever it held.
        other[at] = static_cast<char>(other[at] ^ 1);
        EXPECT_FALSE(BytecodeMatches(s.L, other)) << "byte " << at;
    }
    // A dump cut one byte short agrees in every byte it has, so only its length gives it away.
    EXPECT_FALSE(BytecodeMatches(s.L, probe.substr(0, probe.size() - 1)));
    EXPECT_EQ(lua_gettop(s.L), 0);
}

}  // namespace
}  // namespace corvend::plugin
