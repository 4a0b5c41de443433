-- ---- bit32 -----------------------------------------------------------------------------
do
local band, bor, bxor, bnot, lshift, rshift, arshift, rol, ror, tobit, bswap =
    bit.band, bit.bor, bit.bxor, bit.bnot, bit.lshift, bit.rshift, bit.arshift, bit.rol, bit.ror,
    bit.tobit, bit.bswap
local TWO32 = 4294967296
local function u32(x)
    if x < 0 then return x + TWO32 end
    return x
end
-- A number as C turns a double into an unsigned 32-bit value: toward zero, then modulo
-- 2^32; NaN and the infinities give 0.
local function arg32(v, i, name, given, level)
    if raw_type(v) ~= "number" then v = num_arg(v, i, name, given, level + 1) end
    if v ~= floor(v) then
        if v ~= v then return 0 end
        if v >= 0 then v = floor(v) else v = -floor(-v) end
    elseif v == huge or v == -huge then
        return 0
    end
    return tobit(v % TWO32)
end
local function fold(op, init, name, ...)
    local n = raw_select("#", ...)
    local r = init
    for i = 1, n do r = op(r, arg32((raw_select(i, ...)), i, name, n, 3)) end
    return r
end
-- Shifts by 32 or more (either way) leave nothing; LuaJIT's shifts take the count modulo 32.
local function shift(x, n)
    if n >= 32 or n <= -32 then return 0 end
    if n < 0 then return u32(rshift(x, -n)) end
    return u32(lshift(x, n))
end
local function value_and_count(name, ...)
    local x, n = ...
    local given = raw_select("#", ...)
    return arg32(x, 1, name, given, 3), int_arg(n, 2, name, given, 3)
end
local function field_args(name, f, w, farg, given)
    f = int_arg(f, farg, name, given, 3)
    w = opt_int(w, 1, farg + 1, name, 3)
    if f < 0 then arg_error(farg, name, "field cannot be negative", 3) end
    if w <= 0 then arg_error(farg + 1, name, "width must be positive", 3) end
    if f + w > 32 then raw_error("trying to access non-existent bits", 3) end
    return f, w
end
local function count_zeros(x, from_top)
    if x == 0 then return 32 end
    local n = 0
    if from_top then
        while band(x, 0x80000000) == 0 do n = n + 1; x = lshift(x, 1) end
    else
        while band(x, 1) == 0 do n = n + 1; x = rshift(x, 1) end
    end
    return n
end
env.bit32 = {
    band = function(...) return u32(fold(band, -1, "band", ...)) end,
    bor = function(...) return u32(fold(bor, 0, "bor", ...)) end,
    bxor = function(...) return u32(fold(bxor, 0, "bxor", ...)) end,
    btest = function(...) return fold(band, -1, "btest", ...) ~= 0 end,
    bnot = function(...) return u32(bnot(arg32((...), 1, "bnot", raw_select("#", ...), 2))) end,
    lshift = function(...)
        local x, n = value_and_count("lshift", ...)
        return shift(x, n)
    end,
    rshift = function(...)
        local x, n = value_and_count("rshift", ...)
        return shift(x, -n)
    end,
    arshift = function(...)
        local x, n = value_and_count("arshift", ...)
        if n < 0 or x >= 0 then return shift(x, -n) end
        if n >= 32 then return 4294967295 end
        return u32(arshift(x, n))
    end,
    lrotate = function(...)
        local x, n = value_and_count("lrotate", ...)
        return u32(rol(x, n % 32))
    end,
    rrotate = function(...)
        local x, n = value_and_count("rrotate", ...)
        return u32(ror(x, n % 32))
    end,
    extract = function(...)
        local x, f, w = ...
        local given = raw_select("#", ...)
        x = arg32(x, 1, "extract", given, 2)
        f, w = field_args("extract", f, w, 2, given)
        return u32(band(rshift(x, f), w == 32 and -1 or lshift(1, w) - 1))
    end,
    replace = function(...)
        local x, v, f, w = ...
        local given = raw_select("#", ...)
        x, v = arg32(x, 1, "replace", given, 2), arg32(v, 2, "replace", given, 2)
        f, w = field_args("replace", f, w, 3, given)
        local mask = w == 32 and -1 or lshift(1, w) - 1
        return u32(bor(band(x, bnot(lshift(mask, f))), lshift(band(v, mask), f)))
    end,
    countlz = function(...) return count_zeros(arg32((...), 1, "countlz", raw_select("#", ...), 2), true) end,
    countrz = function(...) return count_zeros(arg32((...), 1, "countrz", raw_select("#", ...), 2), false) end,
    byteswap = function(...) return u32(bswap(arg32((...), 1, "byteswap", raw_select("#", ...), 2))) end,
}
end
