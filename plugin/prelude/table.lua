-- ---- table -----------------------------------------------------------------------------
do
local function tinsert_luau(...)
    local t, pos = ...
    local n = raw_select("#", ...)
    if raw_type(t) ~= "table" then type_error(1, "insert", "table", t, n, 2) end
    check_writable(t)
    if n == 2 then return tinsert(t, pos) end
    if n ~= 3 then raw_error("wrong number of arguments to 'insert'", 2) end
    pos = int_arg(pos, 2, "insert", n, 2)
    if pos < 1 or pos > #t + 1 then arg_error(2, "insert", "position out of bounds", 2) end
    return tinsert(t, pos, (raw_select(3, ...)))
end
local function tremove_luau(...)
    local t, pos = ...
    local n = raw_select("#", ...)
    if raw_type(t) ~= "table" then type_error(1, "remove", "table", t, n, 2) end
    check_writable(t)
    if pos == nil then return tremove(t) end
    return tremove(t, int_arg(pos, 2, "remove", n, 2))
end
-- Room made ahead for the parts is capped: the range is the script's to choose.
local CONCAT_PREALLOC_MAX = 65536
local function tconcat_luau(...)
    local t, sep, i, j = ...
    local n = raw_select("#", ...)
    if sep == nil then sep = "" elseif raw_type(sep) ~= "string" then sep = str_arg(sep, 2, "concat", n, 2) end
    if raw_type(t) ~= "table" then type_error(1, "concat", "table", t, n, 2) end
    i = opt_int(i, 1, 3, "concat", 2)
    j = opt_int(j, #t, 4, "concat", 2)
    local count = j - i + 1
    local parts = table_new(count > 0 and count <= CONCAT_PREALLOC_MAX and count or 0, 0)
    for k = i, j do
        local v = raw_rawget(t, k)
        local tv = raw_type(v)
        if tv == "number" then v = numtostr(v)
        elseif tv ~= "string" then
            raw_error("invalid value (at index " .. k .. ") in table for 'concat'", 2)
        end
        parts[k - i + 1] = v
    end
    return tconcat(parts, sep)
end
local function tsort_luau(...)
    local t, comp = ...
    local n = raw_select("#", ...)
    if raw_type(t) ~= "table" then type_error(1, "sort", "table", t, n, 2) end
    if comp ~= nil and raw_type(comp) ~= "function" then type_error(2, "sort", "function", comp, n, 2) end
    check_writable(t)
    return tsort(t, comp)
end
local function tcreate(n, v)
    local MAX_ARRAY_SIZE = 2^27  -- LuaJIT's largest array part; table.new takes sizes modulo 2^32
    if raw_type(n) ~= "number" or n < 0 or n >= 2^31 then raw_error("invalid argument #1 to 'create' (size out of range)", 2) end
    if n > MAX_ARRAY_SIZE then raw_error("not enough memory", 0) end
    local t = table_new(n, 0)
    if v ~= nil then for i = 1, n do t[i] = v end end
    return t
end
-- Walks from `init` to the first nil, whatever #t says.
local function tfind(...)
    local t, v, init = ...
    local n = raw_select("#", ...)
    if raw_type(t) ~= "table" then type_error(1, "find", "table", t, n, 2) end
    if n < 2 then raw_error("missing argument #2", 2) end
    local i = opt_int(init, 1, 3, "find", 2)
    if i < 1 then arg_error(3, "find", "index out of range", 2) end
    while true do
        local e = raw_rawget(t, i)
        if e == nil then return nil end
        if e == v then return i end
        i = i + 1
    end
end
local function tclear(...)
    local t = ...
    if raw_type(t) ~= "table" then type_error(1, "clear", "table", t, raw_select("#", ...), 2) end
    check_writable(t)
    table_clear(t)
end
local function tclone(...)
    local t = ...
    if raw_type(t) ~= "table" then type_error(1, "clone", "table", t, raw_select("#", ...), 2) end
    local c = {}
    local lib = look_through.library_of[t]
    if lib then
        for k, v in raw_next, lib do c[k] = v end
        return c
    end
    for k, v in raw_next, t do c[k] = v end
    local mt = raw_getmetatable(t)
    if mt and mt ~= FROZEN_MT then
        if raw_rawget(mt, "__metatable") ~= nil then arg_error(1, "clone", "table has a protected metatable", 2) end
        raw_setmetatable(c, mt)
    end
    return c
end
local function tfreeze(...)
    local t = ...
    if raw_type(t) ~= "table" then type_error(1, "freeze", "table", t, raw_select("#", ...), 2) end
    if frozen[t] then arg_error(1, "freeze", "table is already frozen", 2) end
    local mt = raw_getmetatable(t)
    if mt ~= nil and raw_rawget(mt, "__metatable") ~= nil then
        arg_error(1, "freeze", "table has a protected metatable", 2)
    end
    frozen[t] = true
    if mt == nil then raw_setmetatable(t, FROZEN_MT) end
    return t
end
local function tisfrozen(...)
    local t = ...
    if raw_type(t) ~= "table" then type_error(1, "isfrozen", "table", t, raw_select("#", ...), 2) end
    return frozen[t] == true
end
-- A long range between plain tables is moved by the keys the tables hold, so that its
-- cost follows their size, not the range's.
local MOVE_BY_KEYS_MIN = 65536
local function move_by_keys(a1, f, e, t, a2)
    local moved = {}
    for k, v in raw_next, a1 do
        if raw_type(k) == "number" and k >= f and k <= e and k == floor(k) then moved[k - f] = v end
    end
    local last, cleared, nc = t + (e - f), {}, 0
    for k in raw_next, a2 do
        if raw_type(k) == "number" and k >= t and k <= last and k == floor(k) and moved[k - t] == nil then
            nc = nc + 1; cleared[nc] = k
        end
    end
    for i = 1, nc do a2[cleared[i]] = nil end
    for off, v in raw_next, moved do a2[t + off] = v end
end
local function tmove(...)
    local a1, f, e, t, a2 = ...
    local n = raw_select("#", ...)
    if raw_type(a1) ~= "table" then type_error(1, "move", "table", a1, n, 2) end
    f = int_arg(f, 2, "move", n, 2)
    e = int_arg(e, 3, "move", n, 2)
    t = int_arg(t, 4, "move", n, 2)
    if a2 == nil then a2 = a1 elseif raw_type(a2) ~= "table" then type_error(5, "move", "table", a2, n, 2) end
    if e >= f then
        if not (f > 0 or e < INT_MAX + f) then arg_error(3, "move", "too many elements to move", 2) end
        local count = e - f + 1
        if t > INT_MAX - count + 1 then arg_error(4, "move", "destination wrap around", 2) end
        check_writable(a2)
        if count >= MOVE_BY_KEYS_MIN and raw_getmetatable(a1) == nil and raw_getmetatable(a2) == nil then
            move_by_keys(a1, f, e, t, a2)
        elseif t > e or t <= f or not raw_rawequal(a1, a2) then
            for i = 0, count - 1 do a2[t + i] = a1[f + i] end
        else
            for i = count - 1, 0, -1 do a2[t + i] = a1[f + i] end
        end
    end
    return a2
end
local function unpack_luau(...)
    local t = ...
    if raw_type(t) ~= "table" then type_error(1, "unpack", "table", t, raw_select("#", ...), 2) end
    return raw_unpack(...)
end
local table_lib = {
    concat = tconcat_luau, insert = tinsert_luau, remove = tremove_luau, sort = tsort_luau,
    pack = function(...) return { n = raw_select("#", ...), ... } end,
    unpack = unpack_luau, create = tcreate, find = tfind, clear = tclear, clone = tclone,
    freeze = tfreeze, isfrozen = tisfrozen, move = tmove,
    foreach = function(t, f) return table.foreach(look_through.library_of[t] or t, f) end, foreachi = table.foreachi, getn = table.getn, maxn = table.maxn,
}
env.table = table_lib
env.unpack = unpack_luau
internal.check_writable = check_writable
end
