do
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
    resume_depth = resume_depth - 1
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
    local ok, a, b = raw_pcall(require_thread, path, started_by(me))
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
end
