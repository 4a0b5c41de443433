-- assorted checks
local function check(c, msg) if not c then error("FAIL " .. msg, 2) end end
-- semicolons and empty statements
;;; local a = 1;;
check(a == 1, "semi")
-- nested functions and upvalues in loops
local fns = {}
for i = 1, 3 do fns[i] = function() return i end end
check(fns[1]() + fns[3]() == 4, "loop upvalues")
-- while with break inside repeat with continue
local out = {}
local i = 0
repeat
  i += 1
  if i == 2 then continue end
  local j = 0
  while true do j += 1 if j > 2 then break end end
  out[#out + 1] = i * 10 + j
until i >= 4
check(table.concat(out, ",") == "13,33,43", "repeat/while " .. table.concat(out, ","))
-- continue in nested repeat in for
local s = 0
for k = 1, 3 do
  local n = 0
  repeat
    n += 1
    if n % 2 == 0 then continue end
    s += n
  until n >= 5
end
check(s == 27, "nested repeat " .. s)
-- method definitions with generics and type packs
local Class = {}
Class.__index = Class
function Class.new<T>(v: T): typeof(setmetatable({} :: {v: T}, Class))
  return setmetatable({v = v}, Class)
end
function Class:get<U...>(...: U...): (any, U...)
  return self.v, ...
end
local obj = Class.new(5)
local x, y = obj:get(6)
check(x == 5 and y == 6, "class")
-- string interpolation with method calls and nested quotes
local name = "w"
check(`{name:upper()}-{("q"):rep(2)}-{#name}` == "W-qq-1", "interp methods")
-- if-expression precedence
local v = 1 + if true then 2 else 3
check(v == 3, "ifexpr precedence")
local w = if false then 1 else 2 + 3
check(w == 5, "ifexpr else extends")
-- compound with string keys and nested indices
local t = {a = {b = {1, 2}}}
t.a.b[2] += 5
check(t.a.b[2] == 7, "nested compound")
-- floor div of negative zero & inf
check(1 // math.huge == 0, "floor inf")
check(-1 // math.huge == 0, "floor -inf")
-- numeric for with float
local cnt = 0
for q = 1, 2, 0.5 do cnt += 1 end
check(cnt == 3, "float for")
-- generalized iteration order: array part first
local order = {}
for k in {1, 2, 3} do order[#order+1] = k end
check(table.concat(order) == "123", "iter order")
-- iterate a table with __index but no __iter: raw
local proxy = setmetatable({z = 1}, {__index = function() return 5 end})
local keys = 0
for k, v in proxy do keys += 1 end
check(keys == 1, "raw iteration")
-- __iter returning a next-style triple
local it = setmetatable({}, {__iter = function(t) return next, {a = 1, b = 2} end})
local sum = 0
for k, v in it do sum += v end
check(sum == 3, "__iter next")
-- attributes on methods
@native function Class:fast() return 1 end
check(obj:fast() == 1, "attr method")
-- typeof in casts
local val = (5 :: any) :: typeof(x)
check(val == 5, "cast")
-- string with all escapes
check("\a\b\f\n\r\t\v\\\"\'" == string.char(7, 8, 12, 10, 13, 9, 11, 92, 34, 39), "escapes")
check("\u{7FF}" == "\223\191" and "\u{FFFF}" == "\239\191\191" and "\u{10FFFF}" == "\244\143\191\191", "utf8")
-- numbers
check(0xA == 10 and 0b_1111 == 15 and 1_0.5 == 10.5 and 1e-3 == 0.001, "numbers")
-- multiple returns through ret helper keep all values
local function three() return 1, 2, 3 end
local function pass() return three() end
check(select("#", pass()) == 3, "ret multi")
local function none() end
local function passnone() return none() end
check(select("#", passnone()) == 0, "ret none")
-- goto as field, method, global
goto = 7
check(goto == 7, "goto global")
local g = {}
function g.goto(x) return x end
check(g.goto(3) == 3, "goto field fn")
-- varargs in if-expressions within vararg functions
local function pick(...)
  return if select("#", ...) == 0 then "none" else (...)
end
check(pick() == "none" and pick("a", "b") == "a", "vararg ifexpr")
-- comparison chains with types-looking syntax
local lt, gt = 1, 2
local r1 = lt < gt
local r2 = (lt < gt) == true
check(r1 and r2, "compare")
return "ok"
