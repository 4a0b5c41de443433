local safe_env, getfenv_luau, setfenv_luau = (function()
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
return safe_env, getfenv_luau, setfenv_luau
end)()
