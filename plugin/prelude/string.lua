do
-- ---- string ----------------------------------------------------------------------------
-- %q quotes as Luau does: only these characters are escaped (LuaJIT escapes every
-- control character in its own way).
local QUOTED = { ["\0"] = "\\000", ["\n"] = "\\\n", ["\r"] = "\\r", ['"'] = '\\"', ["\\"] = "\\\\" }
-- Walks the directives itself: "%%" is literal text, "%s" and "%*" take any value through
-- Luau's tostring (numbers in their shortest form), "%d"/"%i" need an integral number.
local FLOAT_CONVERSIONS = { e = true, E = true, f = true, F = true, g = true, G = true, a = true, A = true }
local POSITIVE_NAN = 0 / 0
if str_byte(str_format("%f", POSITIVE_NAN), 1) == 45 then POSITIVE_NAN = -POSITIVE_NAN end
local function format_luau(fmt, ...)
    local n = raw_select("#", ...)
    local args, rewritten
    local i, pos = 0, 1
    while true do
        local at = str_find(fmt, "%", pos, true)
        if at == nil then break end
        if str_byte(fmt, at + 1) == 37 then
            pos = at + 2
        else
            -- At most five flags and two digits of width and of precision, as Luau reads them.
            local _, flags_end = str_find(fmt, "^[-+ #0]*", at + 1)
            if flags_end - at >= 6 then raise("invalid format (repeated flags)") end
            local _, spec_end = str_find(fmt, "^%d?%d?", flags_end + 1)
            if str_byte(fmt, spec_end + 1) == 46 then _, spec_end = str_find(fmt, "^%d?%d?", spec_end + 2) end
            local next_byte = str_byte(fmt, spec_end + 1)
            if next_byte and next_byte >= 48 and next_byte <= 57 then
                raise("invalid format (width or precision too long)")
            end
            local conv = str_sub(fmt, spec_end + 1, spec_end + 1)
            i = i + 1
            if conv == "*" then
                if spec_end >= at + 1 then raw_error("'%*' does not take a form", 2) end
                if i > n then raw_error("bad argument #" .. (i + 1) .. " to 'format' (missing argument)", 2) end
                rewritten = rewritten or {}
                rewritten[#rewritten + 1] = at
            elseif conv == "q" and spec_end < at + 1 and i <= n then
                local v = raw_select(i, ...)
                local tv = raw_type(v)
                if tv == "number" then v = tostring_luau(v)
                elseif tv ~= "string" then
                    raw_error("bad argument #" .. (i + 1) .. " to 'format' (string expected, got " .. type_luau(v) .. ")", 2)
                end
                args = args or { ... }
                args[i] = '"' .. str_gsub(v, '[%z\n\r"\\]', QUOTED) .. '"'
                rewritten = rewritten or {}
                rewritten[#rewritten + 1] = at
            end
            if (conv == "s" or conv == "*") and i <= n then
                args = args or { ... }
                args[i] = tostring_luau(args[i])
            elseif FLOAT_CONVERSIONS[conv] and i <= n then
                local v = raw_select(i, ...)
                if v ~= v then  -- any NaN prints as "nan", as tostring prints it
                    args = args or { ... }
                    args[i] = POSITIVE_NAN
                end
            elseif (conv == "d" or conv == "i") and raw_type((raw_select(i, ...))) == "number" then
                local v = raw_select(i, ...)
                if v ~= floor(v) then
                    raw_error("invalid argument #" .. (i + 1) .. " to 'format' (number has no integer representation)", 2)
                end
            end
            pos = spec_end + 2
        end
    end
    if rewritten then
        local parts, from = {}, 1
        for k = 1, #rewritten do
            parts[#parts + 1] = str_sub(fmt, from, rewritten[k]) .. "s"
            from = rewritten[k] + 2
        end
        parts[#parts + 1] = str_sub(fmt, from)
        fmt = tconcat(parts)
    end
    if args then return str_format(fmt, raw_unpack(args, 1, n)) end
    return str_format(fmt, ...)
end

-- Patterns run in the plugin's matcher, which the time limit can stop. A plain find (or
-- one without special characters) of a short needle stays LuaJIT's, which the JIT
-- compiles: LuaJIT compares the whole needle wherever its first byte occurs, which is
-- linear only while the needle is short, and the plugin's plain search is linear for any.
-- The wrappers only tail-call, so errors still name the script's call.
local JIT_FIND_MAX_NEEDLE = 32
local pattern_find, has_specials = prim.pattern_find, prim.pattern_has_specials
local gmatch_state, gmatch_step = prim.pattern_gmatch, prim.pattern_gmatch_step
local simple_patterns, simple_count = {}, 0
local function find_luau(...)
    local s, p, init, plain = ...
    if raw_type(s) == "string" and raw_type(p) == "string" and #p <= JIT_FIND_MAX_NEEDLE then
        if plain then return str_find(s, p, init, true) end
        local simple = simple_patterns[p]
        if simple == nil then
            simple = not has_specials(p)
            if simple_count >= 256 then table_clear(simple_patterns) simple_count = 0 end
            simple_patterns[p], simple_count = simple, simple_count + 1
        end
        if simple then return str_find(s, p, init, true) end
    end
    return pattern_find(...)
end
-- One Lua closure per iterator around one C step function: the JIT handles many closures
-- of one function well, and many C closures badly.
local function gmatch_luau(...)
    local s, p = ...
    local ts, tp = raw_type(s), raw_type(p)
    if (ts ~= "string" and ts ~= "number") or (tp ~= "string" and tp ~= "number") then
        return gmatch_state(...)  -- raises the argument error
    end
    local subject, pattern, state = gmatch_state(s, p)
    return function() return gmatch_step(state, subject, pattern) end
end

local function split(s, sep)
    sep = sep or ","
    local out, n = {}, 0
    if sep == "" then
        for i = 1, #s do n = n + 1; out[n] = str_sub(s, i, i) end
        return out
    end
    -- Long separators take the plugin's linear search (see find_luau).
    local str_find = (raw_type(sep) == "string" and #sep > JIT_FIND_MAX_NEEDLE) and pattern_find or str_find
    local start = 1
    while true do
        local a, b = str_find(s, sep, start, true)
        if not a then break end
        n = n + 1; out[n] = str_sub(s, start, a - 1)
        start = b + 1
    end
    n = n + 1; out[n] = str_sub(s, start)
    return out
end

local string_lib = {
    byte = string.byte, char = string.char, find = find_luau, format = format_luau,
    gmatch = gmatch_luau, gsub = prim.pattern_gsub, len = string.len, lower = string.lower,
    match = prim.pattern_match, rep = string.rep, reverse = string.reverse, sub = string.sub,
    upper = string.upper, split = split,
    pack = prim.pack, unpack = prim.unpack, packsize = prim.packsize,
}
-- LuaJIT's own rep turns counts of 2^31 and more into nothing; Luau refuses results
-- past its largest string. Smaller results grow in the VM's memory, under its limit.
do
    local MAX_STRING_SIZE = 2^30
    function string_lib.rep(s, n)
        if raw_type(s) == "number" then s = tostring_luau(s) end
        if raw_type(s) == "string" and raw_type(n) == "number" and n >= 1 and #s * n > MAX_STRING_SIZE then
            raw_error("resulting string too large", 2)
        end
        return str_rep(s, n)
    end
end
env.string = string_lib
local string_mt = raw_getmetatable("")
string_mt.__index = string_lib
string_mt.__metatable = "The metatable is locked"
end
