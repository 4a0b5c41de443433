local closed, mark_closed, TIMEOUT, timed_out, rethrow_timeout, co_create, resume_nested, coroutine_lib = (function()
-- ---- coroutines ----------------------------------------------------------------------
-- A thread waiting on the host yields no values, so coroutines need no filtering.
-- Coroutines closed (or cancelled as tasks) are marked here, through mark_closed only:
-- until the first one, a resume skips the look-up (a table keyed by threads is a call
-- out of the interpreter, on every resume).
local closed = setmetatable({}, { __mode = "k" })
local any_closed = false
local function mark_closed(co)
    any_closed = true
    closed[co] = true
end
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
    local function resumed_finish(co, ok, ...)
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
        return resumed_finish(co, raw_resume(co, ...))
    end
    -- coroutine.resume and wrapped coroutines count their depth themselves, in as few calls
    -- as they can: the interpreter runs every resume (LuaJIT compiles none), so each call
    -- on the way costs every resume. The *_finish handlers take no time check of their
    -- own on the way in (they never call back into a script): the library's text is
    -- checked as TimeCheckSource::Library.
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
        if any_closed and closed[co] then return false, "cannot resume dead coroutine" end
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
            if any_closed and closed[co] then raw_error("cannot resume dead coroutine", 2) end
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
            mark_closed(co)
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
return closed, mark_closed, TIMEOUT, timed_out, rethrow_timeout, co_create, resume_nested, coroutine_lib
end)()
