-- Runs once per VM state with the real LuaJIT libraries in reach and builds what scripts
-- may see. Scripts never get this chunk's environment, the real globals or any function
-- below that is not put into `env`. Argument: the primitive table filled by C.
local prim = ...

local raw_type, raw_tostring, raw_tonumber = type, tostring, tonumber
local raw_getmetatable, raw_setmetatable = debug.getmetatable, setmetatable
local raw_getfenv, raw_setfenv = getfenv, setfenv
local raw_rawset, raw_rawget, raw_rawequal, raw_next = rawset, rawget, rawequal, next
local raw_pcall, raw_xpcall, raw_error, raw_select, raw_unpack = pcall, xpcall, error, select, unpack
local raw_create, raw_resume, raw_yield, raw_status, raw_running =
    coroutine.create, coroutine.resume, coroutine.yield, coroutine.status, coroutine.running
local raw_getinfo, raw_traceback = debug.getinfo, debug.traceback
local str_format, str_sub, str_byte, str_char, str_find, str_rep, str_gsub =
    string.format, string.sub, string.byte, string.char, string.find, string.rep, string.gsub
local tconcat, tinsert, tremove, tsort = table.concat, table.insert, table.remove, table.sort
local floor, huge = math.floor, math.huge
local bit = require("bit")
local table_new = require("table.new")
local table_clear = require("table.clear")

local numtostr = prim.numtostr
local HOSTYIELD, HOSTERROR = prim.HOSTYIELD, prim.HOSTERROR

local env = {}
local internal = { env = env }
local privileged = { [raw_getfenv(1)] = true }
local script_threads = setmetatable({}, { __mode = "k" })  -- coroutine -> owner object id
-- coroutine -> the thread that started its line of coroutines (require tells a script's own
-- tasks from others by it); weak both ways, so a task never keeps its starter alive.
local started_by = setmetatable({}, { __mode = "kv" })

-- The library raises its errors as Luau's C functions do (see the frames below).
local raise, frames

local function tostring_luau(v)
    local t = raw_type(v)
    if t == "number" then return numtostr(v) end
    if t == "string" then return v end
    local s = raw_tostring(v)
    if raw_type(s) ~= "string" then raise("'__tostring' must return a string") end
    return s
end

-- ---- frames and chunk names as scripts see them -----------------------------------------
-- Where Luau has C functions, this library has Lua functions of this chunk and of the
-- other trusted chunks (all with the privileged environment). Scripts see a run of such
-- frames as one C frame: debug.info, tracebacks, error levels and getfenv/setfenv levels
-- never show their source, lines or (unless it is a library function the script can
-- reach anyway) their function value.
frames = {
    names = setmetatable({}, { __mode = "k" }),   -- script-visible library function -> name
    bodies = setmetatable({}, { __mode = "k" }),  -- a script's or chunk's main function -> true
    loaded = setmetatable({}, { __mode = "k" }),  -- loadstring's function -> its chunk
}
do
    local names = frames.names

    local function c_like(info)
        return info.what == "C" or privileged[raw_getfenv(info.func)] == true
    end

    -- The frame `level` levels up, where level 1 is the frame `from` levels above this
    -- function's own (never tail-call it). A run of C-like frames up to and including a
    -- library function counts as one frame (that function's); the info of its outermost
    -- frame and whether it is C-like.
    local function frame_at(level, from)
        local r, n = from, 1
        local info = raw_getinfo(r, "Sf")
        while info do
            local c = c_like(info)
            if c then
                while names[info.func] == nil do
                    local nxt = raw_getinfo(r + 1, "Sf")
                    if not nxt or not c_like(nxt) then break end
                    r, info = r + 1, nxt
                end
            end
            if n >= level then
                info = raw_getinfo(r, "Slnuf")
                -- A name the library's own code called a script function by is not the script's.
                if not c and info.name ~= nil then
                    local up = raw_getinfo(r + 1, "Sf")
                    if up and c_like(up) then info.name = nil end
                end
                return info, c
            end
            n, r = n + 1, r + 1
            info = raw_getinfo(r, "Sf")
        end
        return nil
    end

    -- Luau's display form of a chunk name (its LUA_IDSIZE is 256): "=name" and "@name"
    -- show the name (a long "@" name its tail after "..."), any other name shows as
    -- [string "..."], cut at its first line break.
    local CHUNK_ID_SIZE = 256
    local function chunk_id(source)
        local l = #source
        local c = str_byte(source, 1)
        if c == 61 then
            return str_sub(source, 2, CHUNK_ID_SIZE)
        elseif c == 64 then
            if l <= CHUNK_ID_SIZE then return str_sub(source, 2) end
            return "..." .. str_sub(source, l - (CHUNK_ID_SIZE - 4) + 1)
        end
        local len = (str_find(source, "[\n\r]") or l + 1) - 1
        local room = CHUNK_ID_SIZE - #'[string "..."]' - 1
        if len > room then len = room end
        if len < l then return '[string "' .. str_sub(source, 1, len) .. '..."]' end
        return '[string "' .. source .. '"]'
    end

    -- "chunk:line: " for a frame, or "" where Luau has none (C frames, no line).
    local function frame_where(info, c)
        if not info or c or (info.currentline or 0) <= 0 then return "" end
        return chunk_id(info.source) .. ":" .. info.currentline .. ": "
    end

    -- Raises msg with the position of the frame that called the library function; called
    -- from anywhere inside that function.
    function raise(msg)
        raw_error(frame_where(frame_at(2, 2)) .. msg, 0)
    end

    function frames.error(msg, level)
        if level == nil then level = 1
        else
            local n = raw_tonumber(level)
            if n == nil then
                raise("invalid argument #2 to 'error' (number expected, got " .. raw_type(level) .. ")")
            end
            level = floor(n)
        end
        local tm = raw_type(msg)
        if level > 0 and (tm == "string" or tm == "number") then
            if tm == "number" then msg = numtostr(msg) end
            msg = frame_where(frame_at(level + 1, 2)) .. msg
        end
        raw_error(msg, 0)
    end

    -- The missing-argument check of Luau's basic functions.
    function frames.missing(n, ...)
        if raw_select("#", ...) < n then raise("missing argument #" .. n) end
    end

    frames.c_like, frames.at, frames.chunk_id = c_like, frame_at, chunk_id
end

-- ---- host calls ----------------------------------------------------------------------
-- A C primitive answers with exactly one value: the host's only result, NONE when there
-- is none, or MORE when the host gave several results or asked the thread to wait; then
-- `stashed` hands over the results, or HOSTYIELD, and the thread yields here, in Lua,
-- because a C frame cannot be resumed. Host failures are raised by the primitives.
-- One fixed-size answer per call, with the arguments passed one by one, lets the JIT
-- stitch its trace across the C call; a call with a variable count of arguments or
-- results would send every call back to the interpreter.
local function after_resume(a, ...)
    if a == HOSTERROR then raw_error((...), 0) end
    return a, ...
end
local function finish(a, ...)
    if a == HOSTYIELD then return after_resume(raw_yield()) end
    return a, ...
end
internal.finish = finish

local hostcall, staticcall, construct = prim.hostcall, prim.staticcall, prim.construct
-- The same for arguments that are all numbers, which the C side then reads as such.
local hostcall_n, staticcall_n, construct_n = prim.hostcall_numbers, prim.staticcall_numbers, prim.construct_numbers
local getprop, setprop, getstatic, setstatic = prim.getprop, prim.setprop, prim.getstatic, prim.setstatic
local stashed, NONE, MORE = prim.stashed, prim.NONE, prim.MORE
local OBJECT_MT = prim.OBJECT_MT
local CLASS_MT = {}
local class_names = setmetatable({}, { __mode = "k" })

-- The call itself stays in one vararg function. Fixed-arity helpers reached by tail calls
-- would let the trace stitched after the C call return into its caller and link back to
-- the caller's loop (a few ns less per call in a single hot loop), but such a trace
-- guards the caller it returned to, and calls from other places then pile up side exits
-- (the call benchmarks, which load their script anew each run, got nearly twice as slow);
-- from a vararg function the stitched trace always returns to the interpreter.
-- The type tests cost compiled code nothing: a trace knows the types it runs with.
local function host_call(call, numbers, target, k, ...)
    local n = raw_select("#", ...)
    local r
    if n == 0 then r = call(target, k)
    elseif n == 1 then
        local a = ...
        if raw_type(a) == "number" then r = numbers(target, k, a) else r = call(target, k, a) end
    elseif n == 2 then
        local a, b = ...
        if raw_type(a) == "number" and raw_type(b) == "number" then r = numbers(target, k, a, b)
        else r = call(target, k, a, b) end
    elseif n == 3 then
        local a, b, c = ...
        if raw_type(a) == "number" and raw_type(b) == "number" and raw_type(c) == "number" then
            r = numbers(target, k, a, b, c)
        else
            r = call(target, k, a, b, c)
        end
    else
        r = call(target, k, ...)
    end
    if r == NONE then return end
    if r == MORE then return finish(stashed()) end
    return r
end

-- Reads and writes never wait on the host: their primitives answer the value itself.
-- A flat value (vector, quaternion, colour, rect) comes as its kind code and its numbers
-- (a plain answer is one value), and its table is built here, in compiled code; the
-- metatables arrive with the value types.
local FLAT_VECTOR2, FLAT_VECTOR3, FLAT_VECTOR4 = prim.FLAT_VECTOR2, prim.FLAT_VECTOR3, prim.FLAT_VECTOR4
local FLAT_QUATERNION, FLAT_COLOR, FLAT_RECT = prim.FLAT_QUATERNION, prim.FLAT_COLOR, prim.FLAT_RECT
local VECTOR2_MT, VECTOR3_MT, VECTOR4_MT, QUATERNION_MT, COLOR_MT, RECT_MT = {}, {}, {}, {}, {}, {}
function internal.set_value_mts()
    VECTOR2_MT, VECTOR3_MT, VECTOR4_MT = internal.Vector2_mt, internal.Vector3_mt, internal.Vector4_mt
    QUATERNION_MT, COLOR_MT, RECT_MT = internal.Quaternion_mt, internal.Color_mt, internal.Rect_mt
end
-- Table constructors as the value types use them; the C side builds its tables with the
-- same history (room for one key, then field by field), so that pairs() walks a value in
-- the same order however it was made.
-- No `return setmetatable(...)`: a tail call of a built-in returns below the frame the
-- trace stitched after the C call started in, which the JIT cannot compile.
local function flat_value(v, a, b, c, d)
    local t, mt
    if v == FLAT_VECTOR3 then t, mt = { x = a, y = b, z = c }, VECTOR3_MT
    elseif v == FLAT_QUATERNION then t, mt = { x = a, y = b, z = c, w = d }, QUATERNION_MT
    elseif v == FLAT_VECTOR2 then t, mt = { x = a, y = b }, VECTOR2_MT
    elseif v == FLAT_COLOR then t, mt = { r = a, g = b, b = c, a = d }, COLOR_MT
    elseif v == FLAT_VECTOR4 then t, mt = { x = a, y = b, z = c, w = d }, VECTOR4_MT
    elseif v == FLAT_RECT then t, mt = { x = a, y = b, width = c, height = d }, RECT_MT
    else return v end
    raw_setmetatable(t, mt)
    return t
end
-- Reads and calls the host answers with numbers alone (see FlatReadEntry and
-- FlatCallEntry) are one FFI call each, which compiled code makes without leaving its
-- trace; any other read or call, and every refusal or failure, takes the primitives
-- above. The FFI stays in this chunk, and no cdata ever reaches a script: the calls
-- answer numbers and the values are read out as numbers.
local namecall
do
    local ffi = require("ffi")
    local flat_read = ffi.cast("int32_t (*)(void *, void *, const char *, size_t, double *)", prim.flatread)
    local flat_call = ffi.cast("int32_t (*)(void *, void *, const char *, size_t, int32_t, double, double, double, double *)",
        prim.flatcall)
    local flat_state = ffi.cast("void *", prim.VM)
    local flat_values = ffi.new("double[4]")
    local FLAT_NUMBER, FLAT_BOOL = prim.FLAT_NUMBER, prim.FLAT_BOOL

    -- Only member names that the host answered with numbers (or nothing, for a call) try
    -- the FFI first, so that other reads and calls pay nothing for it (an FFI call is slow
    -- outside compiled code). A name holds the declines it may still meet in a row; at
    -- none it stops trying. Names made at run time could fill the tables: they are
    -- emptied then.
    local read_names, call_names, name_counts = {}, {}, {}
    local function remember(names, k)
        local count = (name_counts[names] or 0) + 1
        if count > 4096 then
            table_clear(names)
            count = 1
        end
        name_counts[names] = count
        names[k] = 8
    end

    OBJECT_MT.__index = function(o, k)
        local tries = read_names[k]
        if tries and tries > 0 then
            local kind = flat_read(flat_state, o, k, #k, flat_values)
            if kind >= 0 then
                if tries < 8 then read_names[k] = 8 end
                if kind == FLAT_NUMBER then return flat_values[0] end
                local t = flat_value(kind, flat_values[0], flat_values[1], flat_values[2], flat_values[3])
                return t
            end
            read_names[k] = tries - 1
        end
        local v, a, b, c, d = getprop(o, k)
        if a == nil then
            if tries == nil and raw_type(v) == "number" and raw_type(k) == "string" then remember(read_names, k) end
            return v
        end
        if tries == nil and raw_type(k) == "string" then remember(read_names, k) end
        local t = flat_value(v, a, b, c, d)
        return t
    end

    -- A 3-vector is written as its three numbers: the JIT reads the fields, and the C side
    -- need not look them up by name.
    local setvector3 = prim.setvector3
    OBJECT_MT.__newindex = function(o, k, v)
        if raw_getmetatable(v) == VECTOR3_MT then
            setvector3(o, k, v.x, v.y, v.z)
        else
            setprop(o, k, v)
        end
    end
    OBJECT_MT.__type = "userdata"
    OBJECT_MT.__metatable = "The metatable is locked"

    local function flat_answer(kind)
        if kind == FLAT_NUMBER then return flat_values[0] end
        if kind == FLAT_BOOL then return flat_values[0] ~= 0 end
    end
    -- A method call on a host object; one with up to three numbers as host_call makes it.
    local function object_call(o, k, ...)
        local n = raw_select("#", ...)
        if n > 3 then return host_call(hostcall, hostcall_n, o, k, ...) end
        local a, b, c = ...
        if (n > 0 and raw_type(a) ~= "number") or (n > 1 and raw_type(b) ~= "number")
            or (n > 2 and raw_type(c) ~= "number") then
            return host_call(hostcall, hostcall_n, o, k, ...)
        end
        local tries = call_names[k]
        if tries and tries > 0 then
            local kind = flat_call(flat_state, o, k, #k, n, a or 0, b or 0, c or 0, flat_values)
            if kind >= 0 then
                if tries < 8 then call_names[k] = 8 end
                return flat_answer(kind)
            end
            call_names[k] = tries - 1
        end
        local r
        if n == 0 then r = hostcall(o, k)
        elseif n == 1 then r = hostcall_n(o, k, a)
        elseif n == 2 then r = hostcall_n(o, k, a, b)
        else r = hostcall_n(o, k, a, b, c) end
        if r == MORE then return finish(stashed()) end
        if tries == nil and raw_type(k) == "string" and (r == NONE or raw_type(r) == "number" or raw_type(r) == "boolean") then
            remember(call_names, k)
        end
        if r == NONE then return end
        return r
    end

    function namecall(o, k, ...)
        local mt = raw_getmetatable(o)
        if mt == OBJECT_MT then return object_call(o, k, ...) end
        if mt == CLASS_MT then return host_call(staticcall, staticcall_n, class_names[o], k, ...) end
        if o == nil then raw_error("attempt to index nil with '" .. k .. "'", 2) end
        local f = o[k]
        if f == nil then raw_error("attempt to call a nil value", 2) end
        return f(o, ...)
    end
end

CLASS_MT.__index = function(c, k)
    local name = class_names[c]
    if k == "new" then
        local ctor = function(...) return host_call(construct, construct_n, name, "new", ...) end
        raw_rawset(c, "new", ctor)
        return ctor
    end
    local v, a, b, c, d = getstatic(name, k)
    if a == nil then return v end
    local t = flat_value(v, a, b, c, d)
    return t
end
CLASS_MT.__newindex = function(c, k, v) setstatic(class_names[c], k, v) end
CLASS_MT.__tostring = function(c) return class_names[c] end
CLASS_MT.__metatable = "The metatable is locked"

-- ---- coroutines ----------------------------------------------------------------------
-- A thread waiting on the host yields no values, so coroutines need no filtering.
local closed = setmetatable({}, { __mode = "k" })
-- The time limit's error passes through every protected call: a script cannot catch it.
-- Once the limit has fired, any failure is that error, whatever became of its value on
-- the way (a message handler's "error in error handling", a position added to it).
local TIMEOUT = prim.TIMEOUT
local timed_out = prim.timed_out
local function rethrow_timeout(ok, ...)
    if not ok and ((...) == TIMEOUT or timed_out()) then raw_error(TIMEOUT, 0) end
    return ok, ...
end
local function co_create(f)
    local co = raw_create(f)
    local parent = raw_running()
    local owner = script_threads[parent]
    if owner then script_threads[co] = owner end
    started_by[co] = started_by[parent] or parent
    return co
end
-- Each resume nests the VM on the C stack; scripts get Luau's error instead of running
-- out of it. Every path that resumes a coroutine for a script goes through here; a
-- resume refused for depth leaves the coroutine as it was.
local resume_nested, coroutine_lib
do
    local MAX_RESUME_DEPTH = 200
    local STACK_OVERFLOW = "C stack overflow"
    -- coroutine -> the error it died with (NO_ERROR_VALUE standing for nil), for close.
    local died_with = setmetatable({}, { __mode = "k" })
    local NO_ERROR_VALUE = {}
    local resume_depth = 0
    local function resumed(co, ok, ...)
        resume_depth = resume_depth - 1
        if not ok then
            local e = ...
            died_with[co] = e == nil and NO_ERROR_VALUE or e
        end
        return ok, ...
    end
    function resume_nested(co, ...)
        if resume_depth >= MAX_RESUME_DEPTH then return false, STACK_OVERFLOW end
        resume_depth = resume_depth + 1
        return resumed(co, raw_resume(co, ...))
    end
    -- coroutine.resume and wrapped coroutines count their depth themselves, in as few calls
    -- as they can: the interpreter runs every resume (LuaJIT compiles none), so each call
    -- on the way costs every resume.
    local function resume_finish(co, ok, ...)
        resume_depth = resume_depth - 1
        if not ok then
            local e = ...
            died_with[co] = e == nil and NO_ERROR_VALUE or e
            if e == TIMEOUT or timed_out() then raw_error(TIMEOUT, 0) end
        end
        return ok, ...
    end
    local function co_resume(co, ...)
        if closed[co] then return false, "cannot resume dead coroutine" end
        if resume_depth >= MAX_RESUME_DEPTH then
            if timed_out() then raw_error(TIMEOUT, 0) end
            return false, STACK_OVERFLOW
        end
        resume_depth = resume_depth + 1
        return resume_finish(co, raw_resume(co, ...))
    end
    -- A failure inside a wrapped coroutine is raised in its caller, a message with the
    -- caller's position as Luau adds it (the tail call leaves the caller at level 2).
    local function wrap_finish(co, ok, ...)
        resume_depth = resume_depth - 1
        if ok then return ... end
        local e = ...
        died_with[co] = e == nil and NO_ERROR_VALUE or e
        if e == TIMEOUT or timed_out() then raw_error(TIMEOUT, 0) end
        if raw_type(e) == "string" then raw_error(e, 2) end
        raw_error(e, 0)
    end
    local function co_wrap(f)
        if raw_type(f) ~= "function" then
            raw_error("invalid argument #1 to 'wrap' (function expected, got " .. raw_type(f) .. ")", 2)
        end
        local co = co_create(f)
        return function(...)
            if closed[co] then raw_error("cannot resume dead coroutine", 2) end
            if resume_depth >= MAX_RESUME_DEPTH then
                if timed_out() then raw_error(TIMEOUT, 0) end
                raw_error(STACK_OVERFLOW, 2)
            end
            resume_depth = resume_depth + 1
            return wrap_finish(co, raw_resume(co, ...))
        end
    end
    -- C functions that call back into scripts (gsub, sort) cannot be yielded across; the
    -- protected calls can.
    local function co_isyieldable()
        local co, main = raw_running()
        if co == nil or main then return false end
        local level = 2
        while true do
            local info = raw_getinfo(level, "Sf")
            if info == nil then return true end
            if info.what == "C" and info.func ~= raw_pcall and info.func ~= raw_xpcall then return false end
            level = level + 1
        end
    end
    coroutine_lib = {
        create = co_create,
        resume = co_resume,
        yield = raw_yield,
        running = raw_running,
        status = function(co)
            if closed[co] then return "dead" end
            return raw_status(co)
        end,
        wrap = co_wrap,
        isyieldable = co_isyieldable,
        close = function(co)
            local s = raw_status(co)
            if s == "running" or s == "normal" then raw_error("cannot close a " .. s .. " coroutine", 2) end
            closed[co] = true
            internal.cancel_task(co)
            local e = died_with[co]
            if e == nil then return true end
            died_with[co] = nil  -- closing resets the coroutine: its error is reported once
            if e == NO_ERROR_VALUE then e = nil end
            return false, e
        end,
    }
end
internal.co_create = co_create
internal.script_threads = script_threads

-- ---- environment helpers ---------------------------------------------------------------
-- A thread's globals as scripts see them: threads the host starts carry the privileged
-- environment, which stands for the script globals.
local function safe_env(e)
    if privileged[e] then return env end
    return e
end

local getfenv_luau, setfenv_luau
do
-- The function getfenv/setfenv act on, or false for a C-like one (Luau's C functions),
-- or nil for level 0 (the thread). Frame levels are counted from the caller of the
-- library function, as in Luau.
local function env_target(f, name, optional)
    if raw_type(f) == "function" then
        local info = raw_getinfo(f, "S")
        if info.what == "C" or privileged[raw_getfenv(f)] then return false end
        return f
    end
    if f == nil and optional then f = 1 end
    local level = raw_tonumber(f)
    if level == nil then
        if f == nil then raise("missing argument #1 to '" .. name .. "' (number expected)") end
        raise("invalid argument #1 to '" .. name .. "' (number expected, got " .. raw_type(f) .. ")")
    end
    level = floor(level)
    if level < 0 then raise("invalid argument #1 to '" .. name .. "' (level must be non-negative)") end
    if level == 0 then return nil end
    local info, c = frames.at(level + 1, 3)
    if not info then raise("invalid argument #1 to '" .. name .. "' (invalid level)") end
    if c then return false end
    return info.func
end
function getfenv_luau(f)
    local target = env_target(f, "getfenv", true)
    if not target then return safe_env(raw_getfenv(0)) end
    return safe_env(raw_getfenv(target))
end
function setfenv_luau(f, t)
    if raw_type(t) ~= "table" then
        if t == nil then raise("missing argument #2 to 'setfenv' (table expected)") end
        raise("invalid argument #2 to 'setfenv' (table expected, got " .. raw_type(t) .. ")")
    end
    local target = env_target(f, "setfenv", false)
    if target == nil then
        raw_setfenv(0, t)
        return
    end
    if not target then raise("'setfenv' cannot change environment of given object") end
    raw_setfenv(target, t)
    return target
end
end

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
local function make_entry(chunk, fenv)
    raw_setfenv(chunk, fenv or env)
    local rt = internal.rt
    local bodies = frames.bodies
    return function(...)
        local body = chunk()
        bodies[body] = true
        return body(rt, ...)
    end
end
internal.make_entry = make_entry

-- The function loadstring returns is the chunk as scripts see it: its environment is the
-- one getfenv answers and setfenv changes, and the chunk runs with it. It is made with
-- that environment (not the privileged one), so it counts as a script function.
function frames.chunk_function(chunk, rt)
    local f
    f = function(...)
        raw_setfenv(chunk, raw_getfenv(f))
        local body = chunk()
        frames.bodies[body] = true
        return body(rt, ...)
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
    local f = make(chunk, internal.rt)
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
env.pcall = function(f, ...) return rethrow_timeout(raw_pcall(f, ...)) end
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

-- ---- os, debug -------------------------------------------------------------------------
env.os = { clock = prim.clock, time = os.time, date = os.date, difftime = os.difftime }

do
local library_names, c_like, chunk_id = frames.names, frames.c_like, frames.chunk_id
-- A frame or function as scripts see it: C-like ones as C functions, loadstring's
-- functions as their chunks.
local function script_info(info, c)
    if c then
        local f = info.func
        local name = library_names[f]
        if name == nil and info.what == "C" and info.namewhat ~= "" then name = info.name end
        return { source = "=[C]", what = "C", currentline = -1, linedefined = -1, name = name,
            nparams = 0, isvararg = true, func = library_names[f] ~= nil and f or nil }
    end
    if frames.bodies[info.func] then info.what = "main" end
    local chunk = frames.loaded[info.func]
    if chunk then
        local real = raw_getinfo(chunk, "Su")
        info.source, info.what, info.linedefined = real.source, "main", real.linedefined
        info.nparams, info.isvararg = 0, true
    end
    return info
end

local function info_luau(a, b, c)
    local co, target, opts
    if raw_type(a) == "thread" then co, target, opts = a, b, c else target, opts = a, b end
    if raw_type(opts) ~= "string" then
        if opts == nil then raise("missing argument #" .. (co and 3 or 2) .. " to 'info' (string expected)") end
        raise("invalid argument #" .. (co and 3 or 2) .. " to 'info' (string expected, got " .. type_luau(opts) .. ")")
    end
    local info, cl
    if raw_type(target) == "number" then
        if target < 0 then raise("invalid argument #" .. (co and 2 or 1) .. " to 'info' (level can't be negative)") end
        target = floor(target)
        if co and co ~= raw_running() then
            info = raw_getinfo(co, target, "Slnuf")
            if info then cl = c_like(info) end
        elseif target == 0 then
            info, cl = raw_getinfo(1, "Slnuf"), true
        else
            info, cl = frames.at(target + 1, 2)
        end
    elseif raw_type(target) == "function" then
        info = raw_getinfo(target, "Slnuf")
        cl = c_like(info)
        if not cl then info.name = nil end  -- a function value has no call-site name
    else
        raise("invalid argument #" .. (co and 2 or 1) .. " to 'info' (function or level expected)")
    end
    if not info then return nil end
    info = script_info(info, cl)
    local out, n = {}, 0
    for k = 1, #opts do
        local o = str_sub(opts, k, k)
        if o == "s" then
            n = n + 1; out[n] = chunk_id(info.source)
        elseif o == "l" then
            n = n + 1; out[n] = info.currentline or -1
        elseif o == "n" then
            n = n + 1; out[n] = info.name
        elseif o == "a" then
            n = n + 1; out[n] = info.nparams or 0
            n = n + 1; out[n] = info.isvararg or false
        elseif o == "f" then
            n = n + 1; out[n] = info.func
        else
            raise("invalid argument #" .. (co and 3 or 2) .. " to 'info' (invalid option)")
        end
    end
    return raw_unpack(out, 1, n)
end

-- A traceback in LuaJIT's layout with the frames as scripts see them, from level `from`
-- of `co` (of the current thread: 1 is the caller of debug.traceback).
local TRACEBACK_HEAD, TRACEBACK_TAIL = 12, 10
local function traceback_luau(co, msg, from)
    -- In the current thread, level 1 (the caller of debug.traceback) is 3 above `get`.
    if co == nil or co == raw_running() then co, from = raw_running(), from + 3 end
    local function get(r, what)
        local info = raw_getinfo(co, r, what)
        return info
    end
    local depth = from
    if get(from + TRACEBACK_HEAD + TRACEBACK_TAIL, "S") then
        local lo, hi = from + TRACEBACK_HEAD + TRACEBACK_TAIL, from + 2 * (TRACEBACK_HEAD + TRACEBACK_TAIL)
        while get(hi, "S") do lo, hi = hi, hi * 2 end
        while hi - lo > 1 do
            local mid = floor((lo + hi) / 2)
            if get(mid, "S") then lo = mid else hi = mid end
        end
        depth = hi
    else
        while get(depth, "S") do depth = depth + 1 end
    end
    local parts, n = { "stack traceback:" }, 1
    if msg ~= nil then parts[1] = msg .. "\nstack traceback:" end
    local r = from
    local skipped = false
    while r < depth do
        if not skipped and r >= from + TRACEBACK_HEAD and depth - r > TRACEBACK_TAIL + 1 then
            n = n + 1; parts[n] = "\n\t..."
            r, skipped = depth - TRACEBACK_TAIL, true
        end
        local info = get(r, "Slnf")
        local c = c_like(info)
        if c then
            while library_names[info.func] == nil and r + 1 < depth do
                local nxt = get(r + 1, "Slnf")
                if not c_like(nxt) then break end
                r, info = r + 1, nxt
            end
        elseif info.name ~= nil and r + 1 < depth and c_like(get(r + 1, "Sf")) then
            info.name = nil  -- the name the library's own code called it by
        end
        info = script_info(info, c)
        local line = "\n\t" .. chunk_id(info.source) .. ":"
        if (info.currentline or 0) > 0 then line = line .. info.currentline .. ":" end
        if info.name then line = line .. " in function '" .. info.name .. "'"
        elseif info.what == "main" then line = line .. " in main chunk"
        elseif info.what == "C" then line = line .. " ?"
        else line = line .. " in function <" .. chunk_id(info.source) .. ":" .. info.linedefined .. ">" end
        n = n + 1; parts[n] = line
        r = r + 1
    end
    return tconcat(parts)
end
internal.traceback = function(co) return traceback_luau(co, nil, 0) end

env.debug = {
    info = info_luau,
    traceback = function(a, b, c)
        local co = nil
        if raw_type(a) == "thread" then co, a, b = a, b, c end
        if a ~= nil and raw_type(a) ~= "string" and raw_type(a) ~= "number" then return a end
        if raw_type(a) == "number" then a = numtostr(a) end
        local level = raw_tonumber(b) or (co and 0 or 1)
        if level < 0 then level = 0 end
        local text = traceback_luau(co, a, floor(level))
        return text
    end,
}

end

-- Every function a script can reach in the library, by the name Luau gives it; called
-- once the state is built, before any script runs.
function internal.name_library()
    local library_names = frames.names
    for k, v in raw_next, env do
        if raw_type(v) == "function" and raw_type(k) == "string" then library_names[v] = k end
    end
    for _, lib in raw_next, env do
        lib = look_through.library_of[lib] or lib  -- a sealed library's own functions
        if raw_type(lib) == "table" and lib ~= env then
            for k, v in raw_next, lib do
                if raw_type(v) == "function" and raw_type(k) == "string" and library_names[v] == nil then
                    library_names[v] = k
                end
            end
        end
    end
end

-- ---- buffer ----------------------------------------------------------------------------
env.buffer = prim.buffer

-- ---- tasks (scheduler.cpp drives step) -------------------------------------------------
local deferred, deferred_n = {}, 0
local heap, heap_n = {}, 0       -- entries { wake, seq, co, mode, args, start }
local seq = 0
local cancelled = setmetatable({}, { __mode = "k" })
local clock = 0
local report = prim.report_error

local function heap_less(a, b)
    if a[1] ~= b[1] then return a[1] < b[1] end
    return a[2] < b[2]
end
local function heap_push(e)
    heap_n = heap_n + 1
    local i = heap_n
    heap[i] = e
    while i > 1 do
        local p = floor(i / 2)
        if heap_less(heap[i], heap[p]) then heap[i], heap[p] = heap[p], heap[i]; i = p else break end
    end
end
local function heap_pop()
    local top = heap[1]
    heap[1] = heap[heap_n]
    heap[heap_n] = nil
    heap_n = heap_n - 1
    local i = 1
    while true do
        local l, r, m = i * 2, i * 2 + 1, i
        if l <= heap_n and heap_less(heap[l], heap[m]) then m = l end
        if r <= heap_n and heap_less(heap[r], heap[m]) then m = r end
        if m == i then break end
        heap[i], heap[m] = heap[m], heap[i]
        i = m
    end
    return top
end

local waiting = setmetatable({}, { __mode = "k" })  -- loading module coroutine -> { path, waiters... }
local function run(co, ...)
    if cancelled[co] or closed[co] or raw_status(co) ~= "suspended" then return end
    local ok, err = resume_nested(co, ...)
    -- Refused for nesting too deep (it never ran): that fails the one who asked for it.
    if not ok and raw_status(co) == "suspended" then raw_error(err, 3) end
    if not ok then
        report(co, err)
        if waiting[co] then internal.module_done(co, false, err) end
        if err == TIMEOUT or timed_out() then raw_error(TIMEOUT, 0) end  -- see internal.step
    elseif waiting[co] and raw_status(co) == "dead" then
        internal.module_done(co, true, err)
    end
end
internal.run = run

local function as_thread(f)
    if raw_type(f) == "thread" then return f end
    if raw_type(f) ~= "function" then raw_error("bad argument #1 (function or thread expected)", 3) end
    return co_create(f)
end
local task_lib = {}
function task_lib.spawn(f, ...)
    local co = as_thread(f)
    run(co, ...)
    return co
end
function task_lib.defer(f, ...)
    local co = as_thread(f)
    deferred_n = deferred_n + 1
    deferred[deferred_n] = { co, raw_select("#", ...), ... }
    return co
end
function task_lib.delay(t, f, ...)
    local co = as_thread(f)
    if not (raw_type(t) == "number" and t > 0) then t = 0 end  -- nil, negative and NaN wait no time
    seq = seq + 1
    heap_push({ clock + t, seq, co, false, { n = raw_select("#", ...), ... } })
    return co
end
function task_lib.wait(t)
    local co, main = raw_running()
    if main or not co then raw_error("attempt to yield from outside a coroutine", 2) end
    if not (raw_type(t) == "number" and t > 0) then t = 0 end
    seq = seq + 1
    heap_push({ clock + t, seq, co, true, nil, clock })
    return raw_yield()
end
function task_lib.cancel(co)
    if raw_type(co) ~= "thread" then raw_error("bad argument #1 to 'cancel' (thread expected)", 2) end
    cancelled[co] = true
    closed[co] = true
end
internal.cancel_task = function(co) cancelled[co] = true end
env.task = task_lib

-- A task that runs out of time ends the step with the time limit's error (the C side
-- needs it to restore the profiler); deferred tasks not yet run stay queued.
function internal.step(now)
    clock = now
    if deferred_n > 0 then
        local batch, n = deferred, deferred_n
        deferred, deferred_n = {}, 0
        for i = 1, n do
            local e = batch[i]
            batch[i] = false
            local ok, err = raw_pcall(run, e[1], raw_unpack(e, 3, e[2] + 2))
            if not ok then
                for k = i + 1, n do
                    deferred_n = deferred_n + 1
                    deferred[deferred_n] = batch[k]
                end
                raw_error(err, 0)
            end
        end
    end
    -- Only what was scheduled before this step runs in it: a task that waits again
    -- (task.wait(), task.delay(0, ...)) runs next step, never again in this one. New
    -- entries wake at or after now, so they sort after every older due entry.
    local limit = seq
    while heap_n > 0 and heap[1][1] <= now and heap[1][2] <= limit do
        local e = heap_pop()
        if e[4] then run(e[3], now - e[6]) else run(e[3], raw_unpack(e[5], 1, e[5].n)) end
    end
    -- A time-out that some handler turned into another error still ends the step here.
    if timed_out() then raw_error(TIMEOUT, 0) end
end
function internal.pending()
    local nxt = -1
    if heap_n > 0 then nxt = heap[1][1] end
    return deferred_n + heap_n, nxt, deferred_n
end
function internal.set_clock(now) clock = now end

-- ---- require ---------------------------------------------------------------------------
local loaded, loading = {}, {}
local pending = {}                 -- path -> module coroutine still loading (it yielded)
-- What keeps a thread from going on, to refuse a wait that would never end: the module
-- coroutine it waits for, or the path it is loading right now (the host runs that body
-- inside the require).
local waits_on = setmetatable({}, { __mode = "k" })   -- thread -> module coroutine
local requiring = setmetatable({}, { __mode = "k" })  -- thread -> path
local body_paths = setmetatable({}, { __mode = "k" }) -- thread -> path of its script body, or false
local require_path, require_thread, body_path_of = prim.require_path, prim.require_thread, prim.body_path
local PENDING = prim.PENDING

local function body_path(co)
    local p = body_paths[co]
    if p == nil then
        p = body_path_of(co) or false
        body_paths[co] = p
    end
    return p
end

-- The thread running the body of the module at `path` that a synchronous load started:
-- `me`, or a thread that is itself loading a module; nil when the body handed control to
-- some other coroutine (which can wait without holding it up).
local function body_thread(path, me)
    if me and body_path(me) == path then return me end
    for co in raw_next, requiring do
        if body_path(co) == path then return co end
    end
    return nil
end

-- Whether `x` cannot go on before `me` does: it waits for a module, or loads one, whose
-- body leads on to `me`. The paths on the way are appended to `chain`.
local function held_by(x, me, chain)
    local seen = {}
    while x and not seen[x] do
        if x == me then return true end
        seen[x] = true
        local nxt = waits_on[x]
        if nxt then
            local w = waiting[nxt]
            if not w then return false end
            chain[#chain + 1] = w[1]
            x = nxt
        else
            local p = requiring[x]
            if not p then return false end
            chain[#chain + 1] = p
            x = body_thread(p, me)
        end
    end
    return false
end

local function refuse_cycle(chain, path)
    chain[#chain + 1] = path
    raw_error("cyclic require: " .. tconcat(chain, " -> "), 4)  -- the line of the require
end

-- Waiting for `mco` (the module at `path`) would never end when it is held by the thread
-- that asks: the cycle is refused as one without waits is.
local function check_wait(mco, path, me)
    local chain = { path }
    if held_by(mco, me, chain) then refuse_cycle(chain, path) end
end

-- A script body at `path` that is waiting for something held by `me` (the main module
-- waiting for a module that requires it back) would be run a second time by a load.
local function check_load(path, me)
    if raw_next(waits_on) == nil then return end
    for co in raw_next, waits_on do
        if co ~= me and body_path(co) == path then
            local chain = { path }
            if held_by(co, me, chain) then refuse_cycle(chain, path) end
        end
    end
end

local function woken(me, ...)
    if me then waits_on[me] = nil end
    return after_resume(...)
end
local function wait_for(mco, me)
    local w = waiting[mco]
    w[#w + 1] = me
    if me then waits_on[me] = mco end
    return woken(me, raw_yield())
end

-- A module that waits while it loads (task.wait, a host call) makes its requirers wait
-- until it returns; called when such a module coroutine ends.
function internal.module_done(mco, ok, value)
    local w = waiting[mco]
    if not w then return end
    waiting[mco] = nil
    local path = w[1]
    pending[path] = nil
    if ok then loaded[path] = { value } end
    for i = 2, #w do waits_on[w[i]] = nil end
    for i = 2, #w do
        if ok then run(w[i], value)
        else run(w[i], HOSTERROR, "error while loading module '" .. path .. "': " .. tostring_luau(value)) end
    end
end

local function require_luau(name)
    if raw_type(name) ~= "string" then raw_error("bad argument #1 to 'require' (string expected)", 2) end
    local path = require_path(name)
    local cached = loaded[path]
    if cached ~= nil then return cached[1] end
    local me = raw_running()
    local mco = pending[path]
    if mco then
        check_wait(mco, path, me)
        return wait_for(mco, me)
    end
    if loading[path] then
        local chain = {}
        for p in raw_next, loading do chain[#chain + 1] = p end
        tsort(chain, function(x, y) return loading[x] < loading[y] end)
        chain[#chain + 1] = path
        raw_error("cyclic require: " .. tconcat(chain, " -> "), 2)
    end
    check_load(path, me)
    seq = seq + 1
    loading[path] = seq
    if me then requiring[me] = path end
    -- The script that started this coroutine, if any, counts as requiring too.
    local ok, a, b = raw_pcall(require_thread, path, started_by[me])
    if me then requiring[me] = nil end
    loading[path] = nil
    if not ok then
        if a == TIMEOUT then raw_error(TIMEOUT, 0) end
        raw_error(a, 2)
    end
    if a == nil then raw_error(b or ("could not load module '" .. path .. "'"), 2) end
    if a == PENDING then
        pending[path] = b
        waiting[b] = { path }
        check_wait(b, path, me)
        return wait_for(b, me)
    end
    local value = b
    loaded[path] = { value }
    return value
end
env.require = require_luau
internal.loading = loading
function internal.cache_module(path, value) loaded[path] = { value } end
function internal.cached_module(path)
    local e = loaded[path]
    if e then return true, e[1] end
    return false, nil
end

-- ---- read-only libraries -----------------------------------------------------------------
-- Run once the state's libraries are complete. Each library becomes an empty proxy whose
-- reads fall through to the table holding its functions, which no script can reach: the
-- string metatable's __index keeps the table itself, so method calls on strings cost no
-- more, and the functions stay the built-in ones the JIT compiles.
function internal.seal_libraries()
    local names = { "string", "math", "table", "bit32", "utf8", "buffer", "coroutine", "os", "task", "debug", "vector" }
    local next_luau, library_of = look_through.next, look_through.library_of
    local function library_iter(p) return next_luau, p, nil end
    for i = 1, #names do
        local lib = raw_rawget(env, names[i])
        if raw_type(lib) == "table" and not library_of[lib] then
            local proxy = raw_setmetatable({}, {
                __index = lib, __newindex = FROZEN_MT.__newindex, __iter = library_iter,
                __metatable = look_through.HIDDEN_MT,
            })
            library_of[proxy] = lib
            frozen[proxy] = true
            raw_rawset(env, names[i], proxy)
        end
    end
end

-- ---- values of the engine, vectors -------------------------------------------------------
internal.value_types = value_type_names
internal.CLASS_MT = CLASS_MT
function internal.add_class(name)
    if env[name] ~= nil then return end
    local c = raw_setmetatable({}, CLASS_MT)
    class_names[c] = name
    env[name] = c
end

-- The module helper table comes from the front end; states.cpp builds it with these
-- primitives and adds `namecall` (host objects get CallMethodCallback there).
internal.namecall = namecall
internal.helper_primitives = { numtostr = numtostr, tostring = tostring_luau }
return internal
