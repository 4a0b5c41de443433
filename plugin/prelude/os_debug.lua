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
    -- A wrapped coroutine's base: a protected call (C) under the library's own function.
    if depth - 2 >= from then
        local base = get(depth - 1, "Sf")
        if c_like(base) and frames.wrap_base(base) then depth = depth - 2 end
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
