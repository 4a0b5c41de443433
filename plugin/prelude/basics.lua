local value_type_names, type_luau, arg_error, type_error, num_arg, INT_MAX, int_arg, opt_int, str_arg = (function()
-- ---- basic functions -------------------------------------------------------------------
local print_prim = prim.print
local function join_args(...)
    local n = raw_select("#", ...)
    if n == 1 then return tostring_luau((...)) end
    local parts = table_new(n, 0)
    for i = 1, n do parts[i] = tostring_luau((raw_select(i, ...))) end
    return tconcat(parts, "\t")
end

local value_type_names = {}
local BUFFER_MT = prim.BUFFER_MT
-- Luau honours __type only on host values: host objects, buffers, blobs and the value
-- types (tables here); a script's own metatable or a newproxy's names nothing.
frames.host_mts = { [OBJECT_MT] = true, [BUFFER_MT] = true, [prim.BLOB_MT] = true }
local function typeof(...)
    local v = ...
    local t = raw_type(v)
    if t == "table" then
        local mt = raw_getmetatable(v)
        if mt ~= nil then
            local n = value_type_names[mt]
            if n ~= nil then return n end
        end
    elseif t == "userdata" then
        local mt = raw_getmetatable(v)
        if frames.host_mts[mt] then
            local n = raw_rawget(mt, "__type")
            if raw_type(n) == "string" then return n end
        end
    elseif v == nil then
        frames.missing(1, ...)
    end
    return t
end
local function type_luau(...)
    local v = ...
    local t = raw_type(v)
    if t == "userdata" and raw_getmetatable(v) == BUFFER_MT then return "buffer" end
    if v == nil then frames.missing(1, ...) end
    return t
end

-- Argument errors in Luau's words. `level` counts from the caller of the function that
-- calls the helper (2 names the script line that called the library function); `given`
-- is how many arguments the script passed, which tells a missing one from a nil.
local function arg_type(v)
    local t = raw_type(v)
    if t == "table" and raw_getmetatable(v) == VECTOR3_MT then return "vector" end
    if t == "userdata" and raw_getmetatable(v) == BUFFER_MT then return "buffer" end
    return t
end
local function arg_error(i, name, msg, level)
    raw_error("invalid argument #" .. i .. " to '" .. name .. "' (" .. msg .. ")", level + 1)
end
local function type_error(i, name, expected, v, given, level)
    if i > given then
        raw_error("missing argument #" .. i .. " to '" .. name .. "' (" .. expected .. " expected)", level + 1)
    end
    raw_error("invalid argument #" .. i .. " to '" .. name .. "' (" .. expected .. " expected, got " .. arg_type(v) .. ")", level + 1)
end
-- A number argument as Luau reads one: numbers, and strings that convert.
local function num_arg(v, i, name, given, level)
    if raw_type(v) == "number" then return v end
    local n = raw_type(v) == "string" and raw_tonumber(v) or nil
    if n == nil then type_error(i, name, "number", v, given, level + 1) end
    return n
end
-- An integer argument: converted as C converts a double to int (toward zero; out of the
-- int range it becomes INT_MIN, as this hardware does).
local INT_MAX, INT_MIN = 2147483647, -2147483648
local function to_int(n)
    if not (n > -2147483649 and n < 2147483648) then return INT_MIN end
    if n >= 0 then return floor(n) end
    return -floor(-n)
end
local function int_arg(v, i, name, given, level)
    if raw_type(v) ~= "number" then v = num_arg(v, i, name, given, level + 1) end
    return to_int(v)
end
-- (No tail calls below: a tail call would take its frame out of the levels counted.)
local function opt_int(v, default, i, name, level)
    if v == nil then return default end
    local n = int_arg(v, i, name, i, level + 1)
    return n
end
local function str_arg(v, i, name, given, level)
    local t = raw_type(v)
    if t == "string" then return v end
    if t == "number" then return numtostr(v) end
    type_error(i, name, "string", v, given, level + 1)
end
internal.arg_error, internal.type_error, internal.num_arg = arg_error, type_error, num_arg

local loadtext = prim.loadtext
local compile = prim.compile
-- Each chunk gets its own copy of the front end's helpers: the table reaches the chunk as
-- a plain value, so text loaded as it stands could otherwise replace a helper for every
-- chunk that runs after it.
local function helpers_copy()
    local copy = {}
    for k, v in raw_next, internal.rt do copy[k] = v end
    return copy
end
local function make_entry(chunk, fenv)
    raw_setfenv(chunk, fenv or env)
    local bodies = frames.bodies
    return function(...)
        local body = chunk()
        bodies[body] = true
        return body(helpers_copy(), ...)
    end
end
internal.make_entry = make_entry

-- The function loadstring returns is the chunk as scripts see it: its environment is the
-- one getfenv answers and setfenv changes, and the chunk runs with it. It is made with
-- that environment (not the privileged one), so it counts as a script function.
function frames.chunk_function(chunk)
    local f
    f = function(...)
        raw_setfenv(chunk, raw_getfenv(f))
        local body = chunk()
        frames.bodies[body] = true
        return body(helpers_copy(), ...)
    end
    return f
end
local function loadstring_luau(src, chunkname)
    if raw_type(src) ~= "string" then
        if raw_type(src) == "number" then src = numtostr(src)
        elseif src == nil then raise("missing argument #1 to 'loadstring' (string expected)")
        else raise("invalid argument #1 to 'loadstring' (string expected, got " .. type_luau(src) .. ")") end
    end
    if chunkname == nil then chunkname = src
    elseif raw_type(chunkname) == "number" then chunkname = numtostr(chunkname)
    elseif raw_type(chunkname) ~= "string" then
        raise("invalid argument #2 to 'loadstring' (string expected, got " .. type_luau(chunkname) .. ")")
    end
    local name = "=" .. frames.chunk_id(chunkname)
    local translated, err = compile(src, name)
    if not translated then return nil, err end
    local chunk, lerr = loadtext(translated, str_sub(name, 2))
    if not chunk then return nil, lerr end
    -- New chunks get the thread's globals, as in Luau (setfenv(0, t) changes them).
    local fenv = safe_env(raw_getfenv(0))
    local make = frames.chunk_function
    raw_setfenv(make, fenv)
    local f = make(chunk)
    raw_setfenv(make, raw_getfenv(1))
    frames.loaded[f] = chunk
    return f
end

local function collectgarbage_luau(opt)
    opt = opt or "collect"
    if opt == "count" then return collectgarbage("count") end
    if opt == "collect" then collectgarbage("collect"); return 0 end
    raise("collectgarbage must be called with 'count' or 'collect'")
end

local function rawlen(v)
    local t = raw_type(v)
    if t == "table" or t == "string" then return #v end
    raise("table or string expected")
end

local function select_luau(n, ...)
    if n == "#" then return raw_select("#", ...) end
    if raw_type(n) ~= "number" then
        local k = raw_tonumber(n)
        if k == nil then
            if n == nil then raise("missing argument #1 to 'select' (number expected)") end
            raise("invalid argument #1 to 'select' (number expected, got " .. type_luau(n) .. ")")
        end
        n = k
    end
    if n < 0 then
        n = raw_select("#", ...) + floor(n) + 1
        if n < 1 then raise("invalid argument #1 to 'select' (index out of range)") end
    elseif n < 1 then
        raise("invalid argument #1 to 'select' (index out of range)")
    end
    return raw_select(n, ...)
end

local function assert_luau(...)
    local v, msg = ...
    if not v then
        if raw_select("#", ...) == 0 then raise("missing argument #1") end
        if msg == nil then msg = "assertion failed!"
        elseif raw_type(msg) == "number" then msg = numtostr(msg)
        elseif raw_type(msg) ~= "string" then
            raise("invalid argument #2 to 'assert' (string expected, got " .. type_luau(msg) .. ")")
        end
        raise(msg)
    end
    return ...
end

env._G = env
env._VERSION = "Luau"
env.assert = assert_luau
env.error = frames.error
env.getfenv = getfenv_luau
env.setfenv = setfenv_luau
env.getmetatable = look_through.getmetatable
env.setmetatable = setmetatable_luau
env.ipairs, env.pairs, env.next = ipairs, look_through.pairs, look_through.next
env.newproxy = newproxy_luau
env.pcall = function(f, ...) return pcall_finish(raw_pcall(f, ...)) end
-- The handler runs once: an error inside it is "error in error handling". (LuaJIT runs
-- a handler again for its own error once a pcall inside it has returned.)
env.xpcall = function(f, handler, ...)
    if raw_type(handler) ~= "function" then
        raw_error("invalid argument #2 to 'xpcall' (function expected, got " .. type_luau(handler) .. ")", 2)
    end
    local handling = false
    local function on_error(e)
        if e == TIMEOUT or timed_out() then return TIMEOUT end
        if handling then return "error in error handling" end
        note_failed_yield(e)
        handling = true
        local r = handler(e)
        handling = false
        return r
    end
    return rethrow_timeout(raw_xpcall(f, on_error, ...))
end
env.rawequal, env.rawget, env.rawset, env.rawlen = raw_rawequal, look_through.rawget, guarded_rawset, rawlen
env.select = select_luau
env.tonumber = raw_tonumber
env.tostring = function(...)
    if raw_select("#", ...) == 0 then raise("missing argument #1") end
    local s = tostring_luau((...))  -- no tail call: this frame is the one scripts see
    return s
end
env.type = type_luau
env.typeof = typeof
env.gcinfo = function() return floor(collectgarbage("count")) end
env.loadstring = loadstring_luau
env.collectgarbage = collectgarbage_luau
env.print = function(...) print_prim(0, join_args(...)) end
env.warn = function(...) print_prim(1, join_args(...)) end
env.coroutine = coroutine_lib
return value_type_names, type_luau, arg_error, type_error, num_arg, INT_MAX, int_arg, opt_int, str_arg
end)()
