-- ---- math ------------------------------------------------------------------------------
do
-- The fast functions LuaJIT compiles stay its own where they give Luau's results.
local math_lib = {}
for _, k in ipairs({ "abs", "acos", "asin", "atan", "atan2", "ceil", "cos", "cosh", "deg", "exp",
    "floor", "fmod", "frexp", "ldexp", "log", "log10", "modf", "pow", "rad",
    "randomseed", "sin", "sinh", "sqrt", "tan", "tanh" }) do
    math_lib[k] = math[k]
end
math_lib.pi, math_lib.huge = math.pi, huge
-- LuaJIT's floor and ceil called with no argument at all answer a stale number (a slot
-- past the arguments is read); through a parameter they get nil, which they refuse.
do
    local raw_ceil = math.ceil
    math_lib.floor = function(x) return floor(x) end
    math_lib.ceil = function(x) return raw_ceil(x) end
end
math_lib.tau = 6.28318530717958647692
math_lib.e = 2.71828182845904523536
math_lib.phi = 1.61803398874989484820
math_lib.sqrt2 = 1.41421356237309504880
math_lib.nan = 0 / 0
-- min and max keep the first argument unless a later one compares below (above) it, so a
-- NaN is kept only in front; LuaJIT's own answer depends on the operand order the other way.
function math_lib.min(...)
    local a, b = ...
    local n = raw_select("#", ...)
    if n == 2 and raw_type(a) == "number" and raw_type(b) == "number" then
        if b < a then return b end
        return a
    end
    local r = num_arg(a, 1, "min", n, 2)
    for i = 2, n do
        local d = num_arg((raw_select(i, ...)), i, "min", n, 2)
        if d < r then r = d end
    end
    return r
end
function math_lib.max(...)
    local a, b = ...
    local n = raw_select("#", ...)
    if n == 2 and raw_type(a) == "number" and raw_type(b) == "number" then
        if b > a then return b end
        return a
    end
    local r = num_arg(a, 1, "max", n, 2)
    for i = 2, n do
        local d = num_arg((raw_select(i, ...)), i, "max", n, 2)
        if d > r then r = d end
    end
    return r
end
function math_lib.clamp(...)
    local x, lo, hi = ...
    if raw_type(x) ~= "number" or raw_type(lo) ~= "number" or raw_type(hi) ~= "number" then
        local n = raw_select("#", ...)
        x, lo, hi = num_arg(x, 1, "clamp", n, 2), num_arg(lo, 2, "clamp", n, 2), num_arg(hi, 3, "clamp", n, 2)
    end
    if not (lo <= hi) then arg_error(3, "clamp", "max must be greater than or equal to min", 2) end
    if x < lo then return lo end
    if x > hi then return hi end
    return x
end
function math_lib.sign(...)
    local x = ...
    if raw_type(x) ~= "number" then x = num_arg(x, 1, "sign", raw_select("#", ...), 2) end
    if x > 0 then return 1 elseif x < 0 then return -1 end
    return 0
end
-- Half away from zero; floor(x + 0.5) would round 0.49999999999999994 up.
local function round_up_half(x)
    local r = floor(x)
    if x - r >= 0.5 then r = r + 1 end
    return r
end
function math_lib.round(...)
    local x = ...
    if raw_type(x) ~= "number" then x = num_arg(x, 1, "round", raw_select("#", ...), 2) end
    if x >= 0 then return round_up_half(x) end
    return -round_up_half(-x)
end
local function number_test(name, test)
    return function(...)
        local x = ...
        if raw_type(x) ~= "number" then x = num_arg(x, 1, name, raw_select("#", ...), 2) end
        return test(x)
    end
end
math_lib.isnan = number_test("isnan", function(x) return x ~= x end)
math_lib.isinf = number_test("isinf", function(x) return x == huge or x == -huge end)
math_lib.isfinite = number_test("isfinite", function(x) return x == x and x ~= huge and x ~= -huge end)
-- Integer bounds as Luau takes them (truncated), and an empty interval is an error.
local raw_random = math.random
local function random_bound(v, i)
    local n = raw_type(v) == "number" and v or num_arg(v, i, "random", i, 3)
    if n >= 0 then return floor(n) end
    return -floor(-n)
end
function math_lib.random(...)
    local count = raw_select("#", ...)
    if count == 0 then return raw_random() end
    local a, b = ...
    if count == 1 then
        local u = random_bound(a, 1)
        if u < 1 then arg_error(1, "random", "interval is empty", 2) end
        return raw_random(u)
    elseif count == 2 then
        local l, u = random_bound(a, 1), random_bound(b, 2)
        if l > u then arg_error(2, "random", "interval is empty", 2) end
        return raw_random(l, u)
    end
    raw_error("wrong number of arguments", 2)
end
function math_lib.lerp(...)
    local a, b, t = ...
    if raw_type(a) ~= "number" or raw_type(b) ~= "number" or raw_type(t) ~= "number" then
        local n = raw_select("#", ...)
        a, b, t = num_arg(a, 1, "lerp", n, 2), num_arg(b, 2, "lerp", n, 2), num_arg(t, 3, "lerp", n, 2)
    end
    if t == 1 then return b end
    return a + (b - a) * t
end
function math_lib.map(...)
    local x, inmin, inmax, outmin, outmax = ...
    local n = raw_select("#", ...)
    x, inmin, inmax = num_arg(x, 1, "map", n, 2), num_arg(inmin, 2, "map", n, 2), num_arg(inmax, 3, "map", n, 2)
    outmin, outmax = num_arg(outmin, 4, "map", n, 2), num_arg(outmax, 5, "map", n, 2)
    return outmin + (x - inmin) * (outmax - outmin) / (inmax - inmin)
end
local raw_noise = prim.noise
function math_lib.noise(...)
    local x, y, z = ...
    local n = raw_select("#", ...)
    x = num_arg(x, 1, "noise", n, 2)
    if y ~= nil then y = num_arg(y, 2, "noise", n, 2) end
    if z ~= nil then z = num_arg(z, 3, "noise", n, 2) end
    return raw_noise(x, y or 0, z or 0)
end
env.math = math_lib
end
