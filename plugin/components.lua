-- Script components and signals, run after the prelude with its internal table.
-- A component is one instance of a script class per (scene-object id, component id);
-- a signal is keyed by (owner id, member-name hash). The C side (components.cpp)
-- converts host records to values and calls the functions below, host-driven event
-- runs going through a worker coroutine so that handlers may yield.
local internal, prim = ...

local raw_type, raw_tostring, raw_setmetatable, raw_getmetatable = type, tostring, setmetatable, debug.getmetatable
local raw_rawget, raw_rawset, raw_next = rawget, rawset, next
local raw_pcall = pcall
local raw_xpcall, raw_traceback, raw_yield, raw_running, raw_error =
    xpcall, debug.traceback, coroutine.yield, coroutine.running, error
local raw_unpack = unpack

local TIMEOUT = prim.TIMEOUT
local WORKER_DONE, WORKER_RESTART = prim.WORKER_DONE, prim.WORKER_RESTART
local report_component_error = prim.component_error
local set_enabled_callback = prim.set_enabled
local script_threads = internal.script_threads

-- Method names by update-type code: the event names without the "Corvend" prefix.
local METHOD = {
    [0] = "Update", "OnEnable", "OnDisable", "LateUpdate", "FixedUpdate", "Start", "Awake", "OnDestroy",
    "OnCollisionEnter", "OnCollisionStay", "OnCollisionExit",
    "OnCollisionEnter2D", "OnCollisionStay2D", "OnCollisionExit2D",
    "OnTriggerEnter", "OnTriggerStay", "OnTriggerExit",
    "OnTriggerEnter2D", "OnTriggerStay2D", "OnTriggerExit2D",
}
internal.component_methods = METHOD

-- No script code runs while an error is handled: a __tostring there could not be stopped.
local function error_text(v)
    local t = raw_type(v)
    if t == "string" then return v end
    if t == "number" or t == "boolean" or t == "nil" then return raw_tostring(v) end
    return "(error object is a " .. t .. " value)"
end

-- Message handler: the traceback is taken where the error was raised.
local timed_out = false
local function with_traceback(e)
    -- The time limit raises inside the running function itself, so its frame is level 1.
    if e == TIMEOUT then
        timed_out = true
        return raw_traceback(e, 1)
    end
    return raw_traceback(error_text(e), 2)
end

-- ---- the worker -------------------------------------------------------------------------
-- One host-driven run = one call on an idle worker coroutine. Runs nest (a handler's
-- host call may start another), so the running workers form a stack; `current_worker`
-- is its top. A handler that yields gives its worker away (the scheduler or the host
-- resumes it later): the C side pops it with worker_lost, and the loop that ran on it
-- stops after that handler because it is no longer on top.
local workers, workers_n = {}, 0
local current_worker = nil
local worker_main
local function worker_finish(me, depth, ...)
    if workers[depth] == me then
        workers[depth] = nil
        workers_n = depth - 1
        current_worker = workers[workers_n]
    end
    return worker_main(raw_yield(WORKER_DONE, ...))
end
worker_main = function(f, ...)
    local me = raw_running()
    workers_n = workers_n + 1
    workers[workers_n] = me
    current_worker = me
    return worker_finish(me, workers_n, f(...))
end
internal.worker_main = worker_main

-- Calls one handler protected; false after reporting its error on the component's
-- thread. A handler stopped by the time limit ends the whole worker run: only an error
-- caught by the C side puts LuaJIT's profiler back in service, so the C side goes on
-- with the next component on a fresh worker.
local function call_handler(rec, f, a, b)
    -- Prints and tasks of the handler belong to the component's owner.
    local w = current_worker
    if w ~= nil then script_threads[w] = rec.owner end
    local ok, err = raw_xpcall(f, with_traceback, rec.inst, a, b)
    if ok then return true end
    report_component_error(rec.thread, rec.owner, err)
    if timed_out then
        timed_out = false
        raw_error(WORKER_RESTART, 0)
    end
    return false
end

-- ---- components -------------------------------------------------------------------------
local by_object = {}    -- scene-object id -> { component id -> record }
local order = {}        -- records in registration order (a context's stable run order)
local order_n = 0
local holes = 0         -- removed records still in `order`
local enabled_of = setmetatable({}, { __mode = "k" })  -- instance -> record
-- values.cpp sends an instance passed to the host as its (sid, cid) through this map.
internal.component_records = enabled_of

local function find(sid, cid)
    local objs = by_object[sid]
    return objs and objs[cid]
end
internal.find_component = find

-- A method of the class or of a class it derives from (__index tables), found without
-- running any script code: the host asks outside of any script call.
local function class_method(class, name)
    local t = class
    for _ = 1, 64 do
        local v = raw_rawget(t, name)
        if v ~= nil then return raw_type(v) == "function" and v or nil end
        local mt = raw_getmetatable(t)
        local idx = mt and raw_rawget(mt, "__index")
        if raw_type(idx) ~= "table" or idx == t then return nil end
        t = idx
    end
    return nil
end

-- The handlers by update type, looked up once the instance is set up.
local function methods_of(class)
    local m = {}
    for kind = 0, #METHOD do m[kind] = class_method(class, METHOD[kind]) or false end
    return m
end

-- Instances see their class through a metatable of their own so that `enabled` is a
-- property: reading it gives the component's state, writing it reaches the host.
local instance_mts = setmetatable({}, { __mode = "k" })  -- class -> metatable of its instances
local function instance_mt(class)
    local mt = instance_mts[class]
    if mt then return mt end
    mt = {
        __index = function(t, k)
            if k == "enabled" then
                local rec = enabled_of[t]
                return rec ~= nil and rec.enabled
            end
            return class[k]
        end,
        __newindex = function(t, k, v)
            if k == "enabled" then
                local rec = enabled_of[t]
                if rec == nil then raw_rawset(t, k, v); return end
                local on = v and true or false
                if rec.enabled ~= on and not rec.removed then
                    rec.enabled = on
                    set_enabled_callback(rec.sid, rec.cid, on)
                end
                return
            end
            raw_rawset(t, k, v)
        end,
        __tostring = raw_rawget(class, "__tostring") or function()
            local name = raw_rawget(class, "__name") or raw_rawget(class, "name")
            return raw_type(name) == "string" and name or "CorvendComponent"
        end,
    }
    instance_mts[class] = mt
    return mt
end

-- A component module returns its class, or a table of exports holding it as `default`.
local function class_of(module)
    if raw_type(module) ~= "table" then return nil end
    local d = raw_rawget(module, "default")
    if raw_type(d) == "table" then return d end
    return module
end

function internal.component_prewarm(sid, cid, module, thread, owner, transform)
    local class = class_of(module)
    if class == nil then
        return "the component's script did not return a class (got " .. raw_type(module) .. ")"
    end
    local objs = by_object[sid]
    if objs == nil then objs = {}; by_object[sid] = objs end
    if objs[cid] ~= nil then return "component " .. cid .. " of scene object " .. sid .. " already exists" end
    local inst = raw_setmetatable({}, instance_mt(class))
    local rec = { sid = sid, cid = cid, class = class, inst = inst, thread = thread, owner = owner,
                  enabled = false, removed = false, initialized = false, m = methods_of(class) }
    if transform ~= nil then raw_rawset(inst, "transform", transform) end
    enabled_of[inst] = rec
    objs[cid] = rec
    order_n = order_n + 1
    order[order_n] = rec
    return nil
end

-- Runs on the worker: the constructor (when the class has one), then the properties.
function internal.component_initialize(sid, cid, n, names, values)
    local rec = find(sid, cid)
    if rec == nil then return false end
    if not rec.initialized then
        rec.initialized = true
        local ctor = class_method(rec.class, "constructor")
        if ctor then call_handler(rec, ctor) end
        rec.m = methods_of(rec.class)
    end
    local inst = rec.inst
    for i = 1, n do inst[names[i]] = values[i] end
    return true
end

function internal.component_write(sid, cid, name, value)
    local rec = find(sid, cid)
    if rec == nil then return false end
    rec.inst[name] = value
    return true
end

function internal.component_remove(sid, cid)
    local objs = by_object[sid]
    local rec = objs and objs[cid]
    if rec == nil then return false end
    objs[cid] = nil
    if raw_next(objs) == nil then by_object[sid] = nil end
    rec.removed = true
    holes = holes + 1
    return true
end

local function compact()
    local j = 0
    for i = 1, order_n do
        local rec = order[i]
        if not rec.removed then
            j = j + 1
            order[j] = rec
        end
    end
    for i = j + 1, order_n do order[i] = nil end
    order_n, holes = j, 0
end

function internal.component_set_enabled(sid, cid, on)
    local rec = find(sid, cid)
    if rec == nil then return false end
    rec.enabled = on
    return true
end

function internal.component_instance(sid, cid)
    local rec = find(sid, cid)
    return rec and rec.inst
end

function internal.component_has_method(sid, cid, kind)
    local rec = find(sid, cid)
    if rec == nil then return nil end
    return rec.m[kind] ~= false
end

-- Runs on the worker: one event of one component, with its argument.
function internal.component_event(sid, cid, kind, arg)
    local rec = find(sid, cid)
    if rec == nil then return false end
    local f = rec.m[kind]
    if f then call_handler(rec, f, arg) end
    return true
end

-- Workers the host pinned while they ran: no further handler of the run goes on them.
local pinned_workers = setmetatable({}, { __mode = "k" })
function internal.worker_pinned(co) pinned_workers[co] = true end

-- Runs on the worker: one event on every enabled component of the state, in
-- registration order. Components added meanwhile run from the next call on. When a
-- handler keeps the worker (it yielded), the C side goes on from `resume_at` with
-- another worker, up to the same end.
local resume_at, resume_n, updating = 0, 0, 0
function internal.component_update_all(kind, dt, start, n)
    if start == nil then
        if holes > 0 and updating == 0 and holes * 4 >= order_n then compact() end
        start, n = 1, order_n
    end
    resume_n = n
    local me = raw_running()
    updating = updating + 1
    for i = start, n do
        local rec = order[i]
        if rec.enabled and not rec.removed then
            local f = rec.m[kind]
            if f then
                resume_at = i + 1
                call_handler(rec, f, dt)
                if current_worker ~= me then return end
                if pinned_workers[me] and i < n then
                    -- The host kept this worker: the C side goes on from here on another.
                    updating = updating - 1
                    resume_at = 0
                    return i + 1, n
                end
            end
        end
    end
    updating = updating - 1
    resume_at = 0
    return 0, n
end

-- The C side lost the worker to a yield inside a handler: where an update goes on.
function internal.worker_lost()
    if workers_n > 0 then
        workers[workers_n] = nil
        workers_n = workers_n - 1
        current_worker = workers[workers_n]
    end
    local at = resume_at
    if at > 0 then updating = updating - 1 end
    resume_at = 0
    return at, resume_n
end

function internal.component_enabled(sid, cid)
    local rec = find(sid, cid)
    if rec == nil then return nil end
    return rec.enabled
end

function internal.component_count() return order_n - holes end

-- ---- signals ----------------------------------------------------------------------------
local run, co_create = internal.run, internal.co_create
local signals = {}  -- owner id -> { hash key -> signal }
local SIGNAL = {}
SIGNAL.__index = SIGNAL
SIGNAL.__metatable = "The metatable is locked"
SIGNAL.__tostring = function() return "Signal" end
local CONNECTION = {}
CONNECTION.__index = function(c, k)
    if k == "Connected" then return c._signal ~= nil and c._signal._listeners[c] ~= nil end
    return CONNECTION[k]
end
CONNECTION.__tostring = function() return "Connection" end
CONNECTION.__metatable = "The metatable is locked"

local function new_signal()
    return raw_setmetatable({ _listeners = {}, _order = {}, _n = 0, _waiting = {} }, SIGNAL)
end

local function check_signal(s, what)
    if raw_getmetatable(s) ~= SIGNAL then raw_error("expected ':' not '.' calling member function " .. what, 3) end
end

local function connect(s, f, once)
    if raw_type(f) ~= "function" then raw_error("bad argument #1 to 'Connect' (function expected)", 3) end
    local c = raw_setmetatable({ _signal = s, _f = f, _once = once }, CONNECTION)
    s._listeners[c] = true
    s._n = s._n + 1
    s._order[s._n] = c
    return c
end

function SIGNAL.Connect(s, f) check_signal(s, "Connect"); return connect(s, f, false) end
function SIGNAL.Once(s, f) check_signal(s, "Once"); return connect(s, f, true) end
function SIGNAL.Wait(s)
    check_signal(s, "Wait")
    local co, main = raw_running()
    if main or not co then raw_error("attempt to yield from outside a coroutine", 2) end
    local w = s._waiting
    w[#w + 1] = co
    return raw_yield()
end
function SIGNAL.DisconnectAll(s)
    check_signal(s, "DisconnectAll")
    for c in raw_next, s._listeners do c._signal = nil end
    s._listeners, s._order, s._n = {}, {}, 0
end
function CONNECTION.Disconnect(c)
    local s = c._signal
    if s == nil then return end
    c._signal = nil
    s._listeners[c] = nil
end

local function listeners_left(s)
    return raw_next(s._listeners) ~= nil or #s._waiting > 0
end

-- A listener that runs out of time has been reported by the scheduler's run; the emit
-- stops there (the C side restores the profiler) and the rest hear the next one.
local function fire_one(co, ...)
    local ok, err = raw_pcall(run, co, ...)
    if not ok then
        if err == TIMEOUT then raw_error(WORKER_RESTART, 0) end
        raw_error(err, 0)
    end
end

function internal.signal_push(owner, key)
    local per = signals[owner]
    if per == nil then per = {}; signals[owner] = per end
    local s = per[key]
    if s ~= nil then return s, false end
    s = new_signal()
    per[key] = s
    return s, true
end

-- Runs on the worker. Each listener runs as its own task (it may wait); waiters resume
-- with the values. The answer is whether anyone still listens.
function internal.signal_emit(owner, key, ...)
    local per = signals[owner]
    local s = per and per[key]
    if s == nil then return false end
    local list, n = s._order, s._n
    local j = 0
    for i = 1, n do
        local c = list[i]
        if s._listeners[c] then
            j = j + 1
            list[j] = c
        end
    end
    for i = j + 1, n do list[i] = nil end
    s._n = j
    -- Listeners connected while firing wait for the next emit.
    local fire = { raw_unpack(list, 1, j) }
    for i = 1, j do
        local c = fire[i]
        if c._signal == s then
            if c._once then c:Disconnect() end
            fire_one(co_create(c._f), ...)
        end
    end
    local waiting = s._waiting
    if #waiting > 0 then
        s._waiting = {}
        for i = 1, #waiting do fire_one(waiting[i], ...) end
    end
    return listeners_left(s)
end

function internal.signal_destroy(owner)
    local per = signals[owner]
    if per == nil then return end
    signals[owner] = nil
    for _, s in raw_next, per do SIGNAL.DisconnectAll(s); s._waiting = {} end
end

function internal.signal_count()
    local n = 0
    for _, per in raw_next, signals do
        for _ in raw_next, per do n = n + 1 end
    end
    return n
end
