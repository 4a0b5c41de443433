local frozen, guarded_rawset, newproxy_luau, look_through, FROZEN_MT, check_writable, setmetatable_luau = (function()
-- newproxy metatables may not carry finalizers: script code never runs inside the collector
-- (where hooks, and so the time limit, are off). The only userdata a script can give a
-- metatable of its own are proxies; a proxy's metatable refuses "__gc" through its own
-- metatable, which is locked (neither replaced nor removed, nor handed out), and rawset.
local proxy_metatables = setmetatable({}, { __mode = "k" })
local frozen
local function guarded_rawset(t, k, v)
    if frozen[t] then raw_error("attempt to modify a readonly table", 2) end
    if k == "__gc" and proxy_metatables[t] then raw_error("__gc is not supported", 2) end
    return raw_rawset(t, k, v)
end
local PROXY_META_MT = {
    __newindex = function(t, k, v)
        if k == "__gc" then raw_error("__gc is not supported", 2) end
        raw_rawset(t, k, v)
    end,
}
local raw_newproxy = newproxy
local function newproxy_luau(withmt)
    local u = raw_newproxy(withmt and true or false)
    if withmt then
        local mt = raw_getmetatable(u)
        proxy_metatables[mt] = true
        raw_setmetatable(mt, PROXY_META_MT)
    end
    return u
end

-- Frozen tables: new keys are refused through a metatable, rawset and every library
-- function here refuse them. A script's own frozen table keeps its keys in itself (the
-- host and LuaJIT's built-ins read tables raw), so writes to its existing keys cannot be
-- stopped.
frozen = setmetatable({}, { __mode = "k" })
-- The standard libraries are empty proxies in front of the tables holding their
-- functions (see seal_libraries): existing keys are protected too. Reads that would see
-- the empty proxy (next, pairs, rawget, table.clone) look through it; `#` is 0 either way.
-- getmetatable answers nil for a frozen table whose metatable is ours (HIDDEN_MT).
local look_through = {
    library_of = setmetatable({}, { __mode = "k" }),  -- proxy -> its functions
    HIDDEN_MT = {},
}
local FROZEN_MT = {
    __newindex = function() raw_error("attempt to modify a readonly table", 2) end,
    __metatable = look_through.HIDDEN_MT,
}
PROXY_META_MT.__metatable = look_through.HIDDEN_MT  -- locked, and not seen
do
    local library_of, HIDDEN_MT = look_through.library_of, look_through.HIDDEN_MT
    local raw_pairs, visible_getmetatable = pairs, getmetatable
    local function next_luau(t, k)
        local lib = library_of[t]
        if lib then t = lib end
        return raw_next(t, k)
    end
    look_through.next = next_luau
    function look_through.pairs(t)
        if library_of[t] then return next_luau, t, nil end
        return raw_pairs(t)
    end
    function look_through.rawget(t, k)
        local lib = library_of[t]
        if lib then t = lib end
        return raw_rawget(t, k)
    end
    function look_through.getmetatable(v)
        local mt = visible_getmetatable(v)
        if mt == HIDDEN_MT then return nil end
        return mt
    end
end
local function check_writable(t, level)
    if frozen[t] then raw_error("attempt to modify a readonly table", level or 3) end
end
local function setmetatable_luau(t, mt)
    if frozen[t] then raw_error("attempt to modify a readonly table", 2) end
    return raw_setmetatable(t, mt)
end
return frozen, guarded_rawset, newproxy_luau, look_through, FROZEN_MT, check_writable, setmetatable_luau
end)()
