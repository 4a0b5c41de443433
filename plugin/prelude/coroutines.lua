local closed, mark_closed, TIMEOUT, timed_out, rethrow_timeout, pcall_finish, note_failed_yield, co_create, resume_nested, coroutine_lib = (function()
-- ---- coroutines ----------------------------------------------------------------------
-- A thread waiting on the host yields no values, so coroutines need no filtering.
-- Coroutines closed (or cancelled as tasks) are marked here, through mark_closed only:
-- until the first one, a resume skips the look-up (a table keyed by threads is a call
-- out of the interpreter, on every resume).
local closed = setmetatable({}, { __mode = "k" })
local any_closed = false
local kill_wrapped  -- a wrapped coroutine answers as dead from then on (below)
local function mark_closed(co)
    any_closed = true
    closed[co] = true
    kill_wrapped(co)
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
-- Whatever yields for a script takes its resume off the count first (see start.lua); a
-- yield that fails (across a C function, or outside a coroutine) has done so all the
-- same, so the protected call that catches its error puts the resume back.
local YIELD_FAILED = "attempt to yield across C-call boundary"
local function note_failed_yield(e)
    if raw_type(e) == "string" and str_find(e, YIELD_FAILED, -#YIELD_FAILED, true) then
        resume_depth = resume_depth + 1
    end
end
local function pcall_finish(ok, ...)
    if not ok then
        local e = ...
        if e == TIMEOUT or timed_out() then raw_error(TIMEOUT, 0) end
        note_failed_yield(e)
    end
    return ok, ...
end
-- A new coroutine belongs to the script whose thread made it.
local function note_created(co)
    local parent = raw_running()
    if parent == nil then return end  -- the main thread: the library's own, no line
    local line = line_of[parent]
    if line == nil then
        line = raw_setmetatable({ owner = script_threads[parent], starter = parent }, LINE_MT)
        line_of[parent] = line
    end
    line_of[co] = line
end
local function co_create(f)
    local co = raw_create(f)
    note_created(co)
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
    -- A net under the count, for any way of ending a resume that it misses: every 32nd
    -- resume also asks how much of the thread's C stack is left.
    -- The check is an FFI call (StackLowEntry), which compiled code makes without leaving
    -- its trace; no cdata leaves this block.
    local raw_stack_low = ffi.cast("bool (*)(void *)", prim.stacklow)
    local stack_state = ffi.cast("void *", prim.VM)
    local STACK_CHECK_EVERY = 32
    local resumes = 0
    local function stack_checked()
        resumes = 0
        return raw_stack_low(stack_state)
    end
    local function deeper()
        resumes = resumes + 1
        return resume_depth >= MAX_RESUME_DEPTH or (resumes >= STACK_CHECK_EVERY and stack_checked())
    end
    local function resumed_finish(depth, co, ok, ...)
        resume_depth = depth
        if not ok then
            local e = ...
            died_with[co] = e == nil and NO_ERROR_VALUE or e
        end
        return ok, ...
    end
    function resume_nested(co, ...)
        local depth = resume_depth
        if deeper() then return false, STACK_OVERFLOW end
        resume_depth = depth + 1
        return resumed_finish(depth, co, raw_resume(co, ...))
    end
    -- coroutine.resume and wrapped coroutines count their depth themselves, in as few calls
    -- as they can: the interpreter runs every resume (LuaJIT compiles none), so each call
    -- on the way costs every resume. The *_finish handlers take no time check of their
    -- own on the way in (they never call back into a script): the library's text is
    -- checked as TimeCheckSource::Library.
    local function resume_finish(depth, co, ok, ...)
        resume_depth = depth
        if not ok then
            local e = ...
            died_with[co] = e == nil and NO_ERROR_VALUE or e
            if e == TIMEOUT or timed_out() then raw_error(TIMEOUT, 0) end
        end
        return ok, ...
    end
    local function co_resume(co, ...)
        if any_closed and closed[co] then return false, "cannot resume dead coroutine" end
        local depth = resume_depth
        if deeper() then
            if timed_out() then raw_error(TIMEOUT, 0) end
            return false, STACK_OVERFLOW
        end
        resume_depth = depth + 1
        return resume_finish(depth, co, raw_resume(co, ...))
    end
    local function co_yield(...)
        resume_depth = resume_depth - 1
        return raw_yield(...)
    end
    -- A wrapped coroutine is LuaJIT's own, resumed by a tail call: nothing of the library
    -- stays between the caller and the coroutine, and its values go both ways untouched
    -- (LuaJIT's wrap adds the caller's position to a string message, as Luau's does). Its
    -- yields take the resume off the count; its body runs in a protected call that takes
    -- it off at the end, notes how it ended and passes a failure on to the caller.
    -- The base of every wrapped coroutine's stack, which scripts do not see (frames.lua).
    local function wrap_body(f, body_finish)
        return function(...) return body_finish(raw_pcall(f, ...)) end
    end
    local body_line = raw_getinfo(wrap_body(), "S").linedefined
    function frames.wrap_base(info)
        return info.linedefined == body_line and info.source == "=prelude"
    end
    -- What a wrapped coroutine resumes once it has ended or been closed. It loops nowhere,
    -- so the wrapper's unchecked tail call (the raw_ name) stays sound.
    local function dead_resume()
        resume_depth = resume_depth - 1
        raw_error("cannot resume dead coroutine", 2)
    end
    -- Closing a wrapped coroutine calls its body's finish with KILL. The finish is found
    -- through the coroutine's stack, whose base is the body, rather than kept in a table at
    -- every wrap: a script only ever holds a wrapped coroutine that has started (it has
    -- none but what coroutine.running gives inside it).
    local KILL = {}
    function kill_wrapped(co)
        local base
        local level = 0
        while true do
            local info = raw_getinfo(co, level, "Sf")
            if info == nil then break end
            base, level = info, level + 1
        end
        if base and frames.wrap_base(base) then
            local name, finish = raw_getupvalue(base.func, 1)
            if name == "body_finish" then finish(KILL) end
        end
    end
    -- The rare ends of a wrapped resume, shared: every wrap makes three closures of its own,
    -- and each upvalue they keep costs every wrap.
    local function body_failed(e)
        died_with[raw_running()] = e == nil and NO_ERROR_VALUE or e
        raw_error(e, 0)
    end
    local function wrap_refused()
        if timed_out() then raw_error(TIMEOUT, 0) end
        raw_error(STACK_OVERFLOW, 3)
    end
    local function co_wrap(f)
        if raw_type(f) ~= "function" then
            raw_error("invalid argument #1 to 'wrap' (function expected, got " .. raw_type(f) .. ")", 2)
        end
        local raw_wrapped
        local function body_finish(ok, ...)
            raw_wrapped = dead_resume
            if ok == KILL then return end
            resume_depth = resume_depth - 1
            if ok then return ... end
            return body_failed((...))
        end
        raw_wrapped = raw_wrap(wrap_body(f, body_finish))
        local _, co = raw_getupvalue(raw_wrapped, 1)
        note_created(co)
        -- deeper(), written out: a call here would cost every resume (and the bounds as
        -- literals, MAX_RESUME_DEPTH and STACK_CHECK_EVERY, as upvalues cost every wrap).
        return function(...)
            local depth = resume_depth
            resumes = resumes + 1
            if depth >= 200 or (resumes >= 32 and stack_checked()) then wrap_refused() end
            resume_depth = depth + 1
            return raw_wrapped(...)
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
        yield = co_yield,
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
-- The host reads and puts back the count through this function's one upvalue.
function internal.resume_depth() return resume_depth end
internal.co_create = co_create
internal.script_threads, internal.line_of = script_threads, line_of
return closed, mark_closed, TIMEOUT, timed_out, rethrow_timeout, pcall_finish, note_failed_yield, co_create, resume_nested, coroutine_lib
end)()
