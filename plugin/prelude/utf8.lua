-- ---- utf8 ------------------------------------------------------------------------------
do
local band = bit.band
local MAX_UNICODE = 0x10FFFF
local function utf8_encode(c)
    if c < 0x80 then return str_char(c) end
    if c < 0x800 then return str_char(0xC0 + floor(c / 64), 0x80 + c % 64) end
    if c < 0x10000 then
        return str_char(0xE0 + floor(c / 4096), 0x80 + floor(c / 64) % 64, 0x80 + c % 64)
    end
    return str_char(0xF0 + floor(c / 262144), 0x80 + floor(c / 4096) % 64, 0x80 + floor(c / 64) % 64, 0x80 + c % 64)
end
-- Decodes the sequence at byte i as Luau does: the lead byte's high bits give the count of
-- continuation bytes (at most 3), over-long forms and values past U+10FFFF are invalid
-- (surrogates are not). Returns the code point and the next index, or nil.
local UTF8_FLOOR = { [0] = 0xFF, 0x7F, 0x7FF, 0xFFFF }
local function utf8_decode(s, i)
    local c = str_byte(s, i)
    if not c then return nil end
    if c < 0x80 then return c, i + 1 end
    local count, res = 0, 0
    while band(c, 0x40) ~= 0 do
        count = count + 1
        local cc = str_byte(s, i + count)
        if not cc or band(cc, 0xC0) ~= 0x80 then return nil end
        res = res * 64 + band(cc, 0x3F)
        c = c * 2
    end
    if count > 3 then return nil end
    res = res + band(c, 0x7F) * 2 ^ (count * 5)
    if res > MAX_UNICODE or res <= UTF8_FLOOR[count] then return nil end
    return res, i + count + 1
end
local function upos(i, len)
    if i >= 0 then return i end
    if -i > len then return 0 end
    return len + i + 1
end
local function is_cont(s, p)
    local b = str_byte(s, p)
    return b ~= nil and b >= 0x80 and b < 0xC0
end
local function utf8_codes_step(str, i)
    local len = #str
    local n = i - 1
    if n < 0 then
        n = 0
    elseif n < len then
        n = n + 1
        while is_cont(str, n + 1) do n = n + 1 end
    end
    if n >= len then return nil end
    local c, nx = utf8_decode(str, n + 1)
    if not c or is_cont(str, nx) then raw_error("invalid UTF-8 code", 2) end
    return n + 1, c
end
env.utf8 = {
    charpattern = "[\0-\x7F\xC2-\xF4][\x80-\xBF]*",
    char = function(...)
        local n = raw_select("#", ...)
        local parts = table_new(n, 0)
        for k = 1, n do
            local c = int_arg((raw_select(k, ...)), k, "char", n, 2)
            if c < 0 or c > MAX_UNICODE then arg_error(k, "char", "value out of range", 2) end
            parts[k] = utf8_encode(c)
        end
        return tconcat(parts)
    end,
    codepoint = function(...)
        local s, i, j = ...
        local given = raw_select("#", ...)
        s = str_arg(s, 1, "codepoint", given, 2)
        local len = #s
        i = upos(opt_int(i, 1, 2, "codepoint", 2), len)
        j = upos(opt_int(j, i, 3, "codepoint", 2), len)
        if i < 1 then arg_error(2, "codepoint", "out of range", 2) end
        if j > len then arg_error(3, "codepoint", "out of range", 2) end
        if i > j then return end
        local out, n = {}, 0
        while i <= j do
            local c, nx = utf8_decode(s, i)
            if not c then raw_error("invalid UTF-8 code", 2) end
            n = n + 1; out[n] = c; i = nx
        end
        return raw_unpack(out, 1, n)
    end,
    len = function(...)
        local s, i, j = ...
        local given = raw_select("#", ...)
        s = str_arg(s, 1, "len", given, 2)
        local len = #s
        i = upos(opt_int(i, 1, 2, "len", 2), len)
        j = upos(opt_int(j, -1, 3, "len", 2), len)
        if i < 1 or i - 1 > len then arg_error(2, "len", "initial position out of string", 2) end
        if j > len then arg_error(3, "len", "final position out of string", 2) end
        local n = 0
        while i <= j do
            local c, nx = utf8_decode(s, i)
            if not c then return nil, i end
            n = n + 1; i = nx
        end
        return n
    end,
    offset = function(...)
        local s, n, i = ...
        local given = raw_select("#", ...)
        s = str_arg(s, 1, "offset", given, 2)
        n = int_arg(n, 2, "offset", given, 2)
        local len = #s
        i = upos(opt_int(i, n >= 0 and 1 or len + 1, 3, "offset", 2), len)
        if i < 1 or i - 1 > len then arg_error(3, "offset", "position out of range", 2) end
        if n == 0 then
            while i > 1 and is_cont(s, i) do i = i - 1 end
            return i
        end
        if is_cont(s, i) then raw_error("initial position is a continuation byte", 2) end
        if n < 0 then
            while n < 0 and i > 1 do
                repeat i = i - 1 until i <= 1 or not is_cont(s, i)
                n = n + 1
            end
        else
            n = n - 1
            while n > 0 and i <= len do
                repeat i = i + 1 until not is_cont(s, i)
                n = n - 1
            end
        end
        if n == 0 then return i end
        return nil
    end,
    codes = function(...)
        local s = ...
        s = str_arg(s, 1, "codes", raw_select("#", ...), 2)
        return utf8_codes_step, s, 0
    end,
}
end
