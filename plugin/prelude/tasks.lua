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
    resume_depth = resume_depth - 1
    return raw_yield()
end
function task_lib.cancel(co)
    if raw_type(co) ~= "thread" then raw_error("bad argument #1 to 'cancel' (thread expected)", 2) end
    cancelled[co] = true
    mark_closed(co)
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
