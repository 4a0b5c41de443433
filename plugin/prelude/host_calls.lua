-- set_value_mts replaces these when the value types arrive: they stay outside the function.
local VECTOR2_MT, VECTOR3_MT, VECTOR4_MT, QUATERNION_MT, COLOR_MT, RECT_MT = {}, {}, {}, {}, {}, {}
local after_resume, OBJECT_MT, CLASS_MT, class_names, namecall = (function()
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
    if a == HOSTYIELD then
        resume_depth = resume_depth - 1
        return after_resume(raw_yield())
    end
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
return after_resume, OBJECT_MT, CLASS_MT, class_names, namecall
end)()
