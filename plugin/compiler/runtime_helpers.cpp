/*
 * Holds, as Lua source text, the helpers that give code running on LuaJIT the behaviour of Luau
 * where the two differ, such as number formatting, lengths, floor division, iteration and table
 * constructors. The chunk takes a table of primitives as its first argument, copies the globals it
 * uses into locals, fills `rt` and returns it. Loading stops at the assert if `numtostr` is
 * absent, while `tostring` falls back to the global. String conversions share `num`, and length,
 * division and iteration look up metamethods through `handler`, which reads with `rawget`, so a
 * metatable's own `__index` is not followed.
 */
#include "plugin/compiler/compiler.h"

namespace corvend::luau {
namespace {

// Run once per VM state in a trusted environment. Every global it needs is captured at
// load time, so later changes to that environment cannot reach the helpers. The raw
// metatable is used where the VM would use it (a __metatable field does not hide __iter).
constexpr std::string_view kHelpers = R"lua(local prim = ...
local numtostr = assert(prim.numtostr, "numtostr primitive missing")
local tostr = prim.tostring or tostring
local type, error, next, tonumber, rawget, getmetatable = type, error, next, tonumber, rawget, getmetatable
local floor = math.floor
local getmt = (debug and debug.getmetatable) or getmetatable

local rt = {}

-- Integers below 1e14 print the same in LuaJIT's own conversion (14 significant digits),
-- which the JIT compiles; everything else takes the shortest round-trip form.
local function num(v)
  if v % 1 == 0 and v < 1e14 and v > -1e14 then return v .. "" end
  return numtostr(v)
end

-- operand of '..': numbers read as Luau prints them
function rt.s(v)
  if type(v) == "number" then return num(v) end
  return v
end

-- value inside an interpolated string
function rt.ts(v)
  local t = type(v)
  if t == "string" then return v end
  if t == "number" then return num(v) end
  return tostr(v)
end

local function arith(v)
  local t = type(v)
  if t == "number" then return v end
  if t == "string" then return tonumber(v) end
  return nil
end

local function handler(v, event)
  local mt = getmt(v)
  if type(mt) == "table" then return rawget(mt, event) end
  return nil
end

-- __len as Luau calls it: a value that cannot be called fails as the call would, at the
-- '#', and the result must be a number
local function call_len(h, v)
  if type(h) ~= "function" and handler(h, "__call") == nil then
    error("attempt to call a " .. type(h) .. " value", 3)
  end
  local n = h(v)
  if type(n) ~= "number" then error("'__len' must return a number", 3) end
  return n
end

-- #v: LuaJIT's own # ignores __len on tables, Luau's does not
function rt.len(v)
  local t = type(v)
  if t == "string" then return #v end
  if t == "table" then
    if getmetatable(v) ~= nil then
      local h = handler(v, "__len")
      if h ~= nil then
        local n = call_len(h, v)
        return n
      end
    end
    return #v
  end
  local h = handler(v, "__len")
  if h ~= nil then
    local n = call_len(h, v)
    return n
  end
  error("attempt to get length of a " .. t .. " value", 2)
end

-- a // b
function rt.idiv(a, b)
  if type(a) == "number" and type(b) == "number" then return floor(a / b) end
  local na, nb = arith(a), arith(b)
  if na and nb then return floor(na / nb) end
  local h = handler(a, "__idiv") or handler(b, "__idiv")
  if h then return (h(a, b)) end
  local ta, tb = type(a), type(b)
  if ta == tb then error("attempt to perform arithmetic (idiv) on " .. ta, 2) end
  error("attempt to perform arithmetic (idiv) on " .. ta .. " and " .. tb, 2)
end

-- for ... in x: functions as they are; a value with __iter through it; tables in next
-- order; anything with __call as an iterator function
function rt.iter(f, s, c)
  local t = type(f)
  if t == "function" then return f, s, c end
  local it = handler(f, "__iter")
  if it ~= nil then
    local f2, s2, c2 = it(f)
    return f2, s2, c2
  end
  if handler(f, "__call") ~= nil then return f, s, c end
  if t == "table" then return next, f, nil end
  error("attempt to iterate over a " .. t .. " value", 2)
end

-- obj:name(...); the runtime may replace it to route host objects. Errors name the
-- caller's line, as a plain method call would.
function rt.mc(o, k, ...)
  if o == nil then error("attempt to index nil with '" .. k .. "'", 2) end
  local f = o[k]
  if f == nil then error("attempt to call a nil value", 2) end
  return f(o, ...)
end

-- the step of a numeric for loop: 0 counts down, as -0 does in LuaJIT's loop
local mzero = -0.0
function rt.fstep(s)
  if s == 0 or (type(s) == "string" and tonumber(s) == 0) then return mzero end
  return s
end

-- a table constructor stored field by field in the order written: each call of the
-- builder stores `count` key/value pairs, then its further values at base, base + 1...;
-- a call without arguments answers the table
local select = select
local function fill(t, count, base, ...)
  for i = 1, count do
    local k, v = select(2 * i - 1, ...)
    if k == nil then error("table index is nil", 3) end
    if k ~= k then error("table index is NaN", 3) end
    t[k] = v
  end
  local n = select("#", ...)
  for i = 2 * count + 1, n do
    t[base + i - 2 * count - 1] = (select(i, ...))
  end
end
function rt.tnew()
  local t = {}
  local function put(count, base, ...)
    if count == nil then return t end
    fill(t, count, base, ...)
    return put
  end
  return put
end

-- return f(...): the call is not a tail call, as in Luau
function rt.ret(...)
  return ...
end

-- type(), for the test before a small function's body written out at a call
rt.ty = type

return rt
)lua";

}  // namespace

// The view points into a string literal, so it stays valid for the whole run and the caller frees
// nothing. When editing the text, keep the call depth: `error` level 2 blames the caller of an
// `rt` function, and level 3 does the same from `call_len` and `fill`, one frame deeper. That is
// why `rt.len` stores the result of `call_len` in a local first; `return call_len(h, v)` would be
// a tail call, dropping a frame and shifting the blame. In `fill`, put(1, 1, "x", 10, 20, 30) sets
// t.x = 10, then t[1] = 20 and t[2] = 30.
std::string_view RuntimeHelpersSource() { return kHelpers; }

}  // namespace corvend::luau
