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
    -- Translated code reads coroutine.yield without the proxy while the global is this one.
    local co = raw_rawget(env, "coroutine")
    if library_of[co] then
        internal.rt.cyp = co
        internal.rt.cyf = library_of[co].yield
    end
end
