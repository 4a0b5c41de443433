-- Runs once per VM state with the real LuaJIT libraries in reach and builds what scripts
-- may see. Scripts never get this chunk's environment, the real globals or any function
-- below that is not put into `env`. Argument: the primitive table filled by C.
local prim = ...

local raw_type, raw_tostring, raw_tonumber = type, tostring, tonumber
local raw_getmetatable, raw_setmetatable = debug.getmetatable, setmetatable
local raw_getfenv, raw_setfenv = getfenv, setfenv
local raw_rawset, raw_rawget, raw_rawequal, raw_next = rawset, rawget, rawequal, next
local raw_pcall, raw_xpcall, raw_error, raw_select, raw_unpack = pcall, xpcall, error, select, unpack
local raw_create, raw_resume, raw_yield, raw_status, raw_running, raw_wrap =
    coroutine.create, coroutine.resume, coroutine.yield, coroutine.status, coroutine.running, coroutine.wrap
local raw_getinfo, raw_traceback, raw_getupvalue = debug.getinfo, debug.traceback, debug.getupvalue
local str_format, str_sub, str_byte, str_char, str_find, str_rep, str_gsub =
    string.format, string.sub, string.byte, string.char, string.find, string.rep, string.gsub
local tconcat, tinsert, tremove, tsort = table.concat, table.insert, table.remove, table.sort
local floor, huge = math.floor, math.huge
local bit = require("bit")
local ffi = require("ffi")  -- the library's own FFI calls into the host; no cdata reaches a script
local table_new = require("table.new")
local table_clear = require("table.clear")

local numtostr = prim.numtostr
local HOSTYIELD, HOSTERROR = prim.HOSTYIELD, prim.HOSTERROR

local env = {}
local internal = { env = env }
local privileged = { [raw_getfenv(1)] = true }
-- Thread the host starts -> owner object id (set by the host, once, as it makes the thread).
local script_threads = setmetatable({}, { __mode = "k" })
-- Coroutine -> its line: the record, shared by every coroutine descended from one thread,
-- of that thread's owner and of the thread itself (require tells a script's own tasks from
-- others by it). One entry per coroutine: a new one costs a look-up and a store. The line
-- holds its starter weakly, so a task never keeps its starter alive; the starter's own
-- entry names the line it heads.
local line_of = setmetatable({}, { __mode = "k" })
local LINE_MT = { __mode = "v" }
local function started_by(co)
    local line = line_of[co]
    local starter = line and line.starter
    if starter ~= co then return starter end
end
-- Resumes nested now, for Luau's bound on them (coroutines.lua). A wrapped coroutine's
-- resume returns to its caller without passing through this library, so whatever yields
-- for a script takes its resume off the count before yielding; resumes that do come back
-- through the library (and every entry from the host) put back the count they found.
local resume_depth = 0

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
